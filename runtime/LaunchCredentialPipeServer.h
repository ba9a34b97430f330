#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "platform/ProcessWatch.h"
#include "runtime/CredentialPipeFrame.h"
#include "runtime/GameSidePrograms.h"

class QLocalSocket;

// Hands the game login ticket of a launch, once, to the client process that
// the bootstrapper created for it, and turns the character presence that the
// running client reports into presenceUpdated(). The pipe is a local socket
// that only this user can open; every message is checked against the
// connecting process as the kernel reports it, not as the message claims.
class LaunchCredentialPipeServer : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;

    // clock gives milliseconds on a clock that only moves forward (the
    // system's monotonic clock when empty, never the wall clock);
    // connectionTimeoutMs bounds the life of every connection.
    explicit LaunchCredentialPipeServer(QObject *parent = nullptr,
                                        Clock clock = {},
                                        int connectionTimeoutMs = GameSidePrograms::CredentialConnectionTimeoutMs);
    ~LaunchCredentialPipeServer() override;

    bool isListening() const;
    // Listens again under the same name when the server stopped: Qt closes
    // it for good when one connection cannot be accepted (no descriptor to
    // be had). True when it listens.
    bool ensureListening();
    // What the client is given to connect to: the socket's name below the
    // temporary folder, or its full path where that folder is too deep.
    QString serverName() const;

    QString registerLaunch(const QString &accountName, const QString &ticket, const QString &language);
    bool bindLaunch(const QString &launchId, quint32 processId);
    void revokeLaunch(const QString &launchId);
    void clearPresence(quint32 processId);

Q_SIGNALS:
    // The hand-over point of the presence: the Discord presence connects here.
    void presenceUpdated(uint processId, const QString &pseudonym, ushort level, uchar characterClass,
                         ushort morph, const QString &language);
    void presenceCleared(uint processId);

private:
    struct PendingLaunch
    {
        QString accountName;
        QString ticket; // the only copy; wiped in place before the entry goes
        QString language;
        quint32 boundProcessId = 0;
        // The bound process itself, when it could be opened: its id names it
        // only while it runs, and may be given to another process after.
        std::shared_ptr<Platform::ProcessHandle> boundProcess;
        qint64 expiresAtMs = 0;
    };
    struct AuthorizedClient
    {
        quint32 processId = 0;
        QString language;
    };

    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);
    void handleCredentialRequest(QLocalSocket *socket, quint32 callerProcessId, const QString &launchId);
    void handlePresenceUpdate(QLocalSocket *socket, quint32 callerProcessId, const CredentialPipeFrame &frame);
    void sendResponse(QLocalSocket *socket, quint16 type, CredentialPipeStatus status,
                      const PendingLaunch *credentials = nullptr);
    static QByteArray frameHeader(quint16 type, quint32 payloadLength);
    void purgeExpiredLaunches();
    void forgetConnection(QLocalSocket *socket);
    void dropPendingLaunch(QHash<QString, PendingLaunch>::iterator launch);
    static void wipe(QString &text);
    qint64 now() const;

    QLocalServer server;
    QHash<QString, PendingLaunch> pendingLaunches;
    QHash<QString, AuthorizedClient> authorizedClients;
    QHash<QLocalSocket *, QByteArray> receiveBuffers;
    // The sockets of receiveBuffers, oldest first.
    QList<QLocalSocket *> incompleteConnections;
    QString name;
    Clock clock;
    int connectionTimeoutMs;
};
