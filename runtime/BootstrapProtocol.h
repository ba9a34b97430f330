#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>

// The bootstrapper's final result as the launcher understood it.
struct BootstrapResponse
{
    bool valid = false;
    bool ok = false;
    quint32 processId = 0; // meaningful only when ok
    int errorCode = 0;
    QString message; // the user text when not ok
};

// Reads what the bootstrapper left behind when it ended: its standard output
// (whose last non-blank line is the JSON result), standard error (for the log
// only), exit code and exit status.
class BootstrapProtocol
{
    Q_DECLARE_TR_FUNCTIONS(BootstrapProtocol)

public:
    static BootstrapResponse parseResponse(const QByteArray &standardOutput,
                                           const QByteArray &standardError,
                                           int exitCode,
                                           QProcess::ExitStatus exitStatus);
};
