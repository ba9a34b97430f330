#pragma once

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
    // Connections served at the same time; further ones are closed at once.
    static constexpr int MaximumConnections = 16;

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
    int m_openConnections = 0;
};
