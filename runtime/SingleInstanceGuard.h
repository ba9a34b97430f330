#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QUrl>

#include "platform/InstanceLock.h"

class QLocalSocket;

// Keeps one launcher per user. The first launcher holds the instance lock
// and listens on the local server; a later one sends it "ACTIVATE" or
// "OPEN <url>" over that server and exits. Both the lock file and the
// server's socket live in the user's private runtime folder.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT

public:
    // A whole command line, line feed included.
    static constexpr qsizetype MaximumCommandBytes = 4096;
    // A connected client that has not completed its line by then is dropped.
    static constexpr int ConnectionTimeoutMs = 5000;
    // Connections that have not completed their command. At the cap a new
    // connection closes the oldest of them, so idle connections cannot keep
    // a second launcher's notification out until it gives up.
    static constexpr int MaximumConnections = 16;

    // What the bytes a connection sent so far ask for.
    struct Command
    {
        enum class Kind {
            // No line feed yet.
            Incomplete,
            // More than MaximumCommandBytes, which is dropped whatever they hold.
            TooLong,
            // A complete line that is no command.
            Unknown,
            Activate,
            Open,
        };
        Kind kind = Kind::Incomplete;
        // Open: the URL as sent, read strictly; it may be invalid.
        QUrl url;
    };
    static Command readCommand(const QByteArray &received);
    // The line a later launcher sends: "ACTIVATE", or "OPEN <url>" for a
    // valid URL; line feed included.
    static QByteArray commandLine(const QUrl &url);

    explicit SingleInstanceGuard(const QString &serverName, QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    bool tryBecomePrimary();
    bool notifyPrimary(int timeoutMs);
    bool notifyPrimary(const QUrl &url, int timeoutMs);

    QString serverName() const { return m_serverName; }

public Q_SLOTS:
    void acceptConnections();

Q_SIGNALS:
    void activationRequested();
    void urlActivationRequested(QUrl url);

private:
    void handleSocket(QLocalSocket *socket);
    void finishSocket(QLocalSocket *socket);
    QString serverPath(const QString &runtimeDirectory) const;

    QString m_serverName;
    QLocalServer m_server;
    Platform::InstanceLock m_lock;
    // Not yet handled, oldest first.
    QList<QLocalSocket *> m_idleConnections;
};
