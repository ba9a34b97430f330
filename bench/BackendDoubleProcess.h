#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

// Starts the backend double as a child process on a port the system picks
// and returns the base URL it announces, or an empty URL with the reason in
// error.
inline QUrl startBackendDouble(QProcess &server, const QString &program, const QStringList &arguments,
                               QString &error, int startTimeoutMs = 10000)
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    if (!server.waitForStarted() || !server.waitForReadyRead(startTimeoutMs)) {
        error = QStringLiteral("the backend double did not start");
        return {};
    }
    const QByteArray line = server.readLine().trimmed();
    const QByteArray prefix = QByteArrayLiteral("listening: ");
    if (!line.startsWith(prefix)) {
        error = QStringLiteral("unexpected answer of the backend double: %1").arg(QString::fromUtf8(line));
        return {};
    }
    return QUrl::fromEncoded(line.mid(prefix.size()));
}
