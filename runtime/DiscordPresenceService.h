#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QTimer>

// How often the presence is published and how long a failed cycle of
// connection attempts waits. The defaults are the launcher's; tests shorten
// them.
struct DiscordPresenceTimings
{
    int publishIntervalMs = 1000;
    int reconnectIntervalMs = 5000;
};

// Publishes the character of a running game client as the user's rich
// presence in the local Discord client, over Discord's IPC socket
// "discord-ipc-N" (N from 0 to 9) in the user's runtime directory.
// Discord is optional: without it the service keeps trying quietly.
class DiscordPresenceService : public QObject
{
    Q_OBJECT

public:
    // The launcher's Discord application, sent in the handshake.
    static constexpr char ApplicationId[] = "1185047123886247936";
    static constexpr int PipeCount = 10;

    explicit DiscordPresenceService(QObject *parent = nullptr,
                                    DiscordPresenceTimings timings = DiscordPresenceTimings());
    ~DiscordPresenceService() override;

public Q_SLOTS:
    void updateCharacter(uint processId, const QString &pseudonym, ushort level, uchar characterClass,
                         ushort morph, const QString &language);
    void clearCharacter(uint processId);

private:
    struct CharacterPresence
    {
        QString pseudonym;
        QString language;
        quint16 level = 0;
        quint16 morph = 0; // kept, not published
        quint8 characterClass = 0;
        qint64 startedAtSeconds = 0;
        qint64 updatedAtMs = 0;
    };

    void connectToDiscord();
    void onConnected();
    void readFrames();
    void onDisconnected();
    void onErrorOccurred(QLocalSocket::LocalSocketError error);
    void sendHandshake();
    void handleFrame(quint32 opcode, const QByteArray &payload);
    void publishPresence();
    uint presenceProcessId() const;
    QJsonObject activityPayload(uint processId, const CharacterPresence &presence);
    QJsonObject clearActivityPayload(uint processId);
    void writeFrame(quint32 opcode, const QByteArray &payload);
    bool peerIsCurrentUser();

    QLocalSocket socket;
    QTimer reconnectTimer;
    QTimer publishTimer;
    QHash<uint, CharacterPresence> characters;
    QByteArray readBuffer;
    quint64 nonceCounter = 0;
    uint publishedProcessId = 0;
    int pipeIndex = 0;
    bool ready = false;
    bool publishPending = true;
    // A lost connection was just retried at once. Until a cycle after the
    // reconnect wait, or a connection that stays ready until the next
    // publish, another loss waits for the next cycle: a Discord that ends
    // every connection at once is not called again without a pause.
    bool retriedAfterLoss = false;
};
