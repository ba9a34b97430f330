#pragma once

#include <QStringList>

#include <cerrno>

#include "HelperFixture.h"
#include "helper/ElevatedCopy.h"
#include "helper/HelperPlatform.h"

// The operating system as the outer copy of a non-root user would see it:
// the installation refuses the probe and the process is not elevated. The
// elevated copy is started as a plain child, by default the helper under
// test itself.
class FakeHelperPlatform : public HelperPlatform
{
public:
    FakeHelperPlatform() : HelperPlatform(HelperFixture::pkexecDouble()) {}

    bool elevated = false;
    bool probeWrites = false;
    bool probeDenied = true;
    bool trusted = true;
    bool spawnFails = false;
    // What runs instead of "pkexec <helper>"; empty: the pkexec double with
    // the helper under test.
    QStringList program;
    int starts = 0;
    QStringList startedArguments;
    QString startedProgram;

    bool isProcessElevated() override { return elevated; }
    bool probeDirectoryWriteAccess(const QString &, bool &accessDenied) override
    {
        accessDenied = !probeWrites && probeDenied;
        return probeWrites;
    }
    QString executablePath() override { return HelperFixture::helperProgram(); }
    bool isTrustedForElevation(const QString &) override { return trusted; }
    bool startElevated(const QString &programPath, const QStringList &arguments, ElevatedCopy &copy,
                       int &error) override
    {
        ++starts;
        startedProgram = programPath;
        startedArguments = arguments;
        if (spawnFails) {
            error = ENOENT;
            return false;
        }
        const QStringList prefix =
            program.isEmpty() ? QStringList{HelperFixture::pkexecDouble(), HelperFixture::helperProgram()} : program;
        return copy.spawn(prefix + arguments, error);
    }
};
