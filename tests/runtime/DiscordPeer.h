#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>

#include "support/LocalSocketOrder.h"

// Stands in for the local Discord client: listens on "discord-ipc-N" in the
// runtime directory and records every frame that comes in. Frames are cut
// and built here by hand, apart from the launcher's codec.
class DiscordPeer : public QObject
{
public:
    struct Frame
    {
        quint32 opcode = 0;
        QByteArray payload;
        QJsonObject json() const;
    };

    // directory empty: $XDG_RUNTIME_DIR.
    explicit DiscordPeer(int index, const QString &directory = QString());

    static QString socketPath(int index, const QString &directory = QString());
    static QByteArray frame(quint32 opcode, const QByteArray &payload, qint64 declaredLength = -1);
    static QByteArray readyEvent();

    bool isListening() const { return server.isListening(); }
    bool isConnected() const { return connection && connection->state() == QLocalSocket::ConnectedState; }
    void send(const QByteArray &bytes);
    void sendFrame(quint32 opcode, const QByteArray &payload) { send(frame(opcode, payload)); }
    void sendReady() { send(readyEvent()); }
    // Bytes sent that the launcher has not read yet (see LocalSocketOrder.h).
    int unreadByLauncher() const { return connection ? unreadByPeer(*connection) : -1; }
    // The Discord client going away.
    void dropConnection();

    // Answer every handshake with READY, as Discord does.
    bool answerHandshakes = false;
    // Then end the connection, with the close frame Discord sends when it
    // turns a client away.
    bool closeAfterHandshake = false;
    int connections = 0;
    // When each connection came in, in milliseconds since the peer started.
    QList<qint64> connectedAtMs;
    QList<Frame> frames;

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);

    QString path;
    QElapsedTimer clock;
    QLocalServer server;
    QPointer<QLocalSocket> connection;
    QByteArray buffer;
};
