/*
 * Gives the tests' drives a blank image file and runs the system tools on it: prepare() comes
 * first, then runTool() for each formatting or mounting step, and both put the reason in error
 * when they return false.
 */
#include "DiskImage.h"

#include "ReadOnlyMount.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

bool DiskImage::prepare(const QString &path, const QString &target, QString &error)
{
    if (!ReadOnlyMount::isAvailable()) {
        error = u"no private mount namespace"_s;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(64 * 1024 * 1024)) {
        error = file.errorString();
        return false;
    }
    QDir().mkpath(target);
    return true;
}

bool DiskImage::runTool(const QString &name, const QStringList &arguments, QString &error, QString *output)
{
    // Given a folder list, findExecutable() ignores PATH, which often leaves out the sbin folders
    // for ordinary users.
    const QString program = QStandardPaths::findExecutable(name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s});
    if (program.isEmpty()) {
        error = name + u" not found"_s;
        return false;
    }
    QProcess process;
    process.start(program, arguments);
    // A tool that cannot start or runs past 120 seconds fails here too, perhaps with nothing after
    // the colon in error.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        error = name + u": "_s + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return true;
}
