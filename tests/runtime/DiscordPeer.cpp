/*
 * Bytes from the newest connection gather in one buffer, which is cut into frames: a little-endian
 * opcode and length of four bytes each, then the payload. Recorded frames outlive their
 * connection, the buffer does not. A frame with opcode 0 can set off the scripted answers, READY
 * before the close frame.
 */
#include "DiscordPeer.h"

#include <QJsonDocument>
#include <QtEndian>

using namespace Qt::StringLiterals;

QJsonObject DiscordPeer::Frame::json() const
{
    return QJsonDocument::fromJson(payload).object();
}

DiscordPeer::DiscordPeer(int index, const QString &directory)
    : path(socketPath(index, directory))
{
    clock.start();
    // On Unix a socket file left behind by a crashed run would make listen() fail.
    QLocalServer::removeServer(path);
    connect(&server, &QLocalServer::newConnection, this, &DiscordPeer::onNewConnection);
    server.listen(path);
}

QString DiscordPeer::socketPath(int index, const QString &directory)
{
    const QString base = directory.isEmpty() ? qEnvironmentVariable("XDG_RUNTIME_DIR") : directory;
    return base + u"/discord-ipc-"_s + QString::number(index);
}

QByteArray DiscordPeer::frame(quint32 opcode, const QByteArray &payload, qint64 declaredLength)
{
    char header[8];
    qToLittleEndian<quint32>(opcode, header);
    // A declaredLength of 0 or more goes out as given, so the header can disagree with the
    // payload: 100 announced over 5 bytes leaves a reader waiting for 95 more.
    qToLittleEndian<quint32>(quint32(declaredLength < 0 ? payload.size() : declaredLength), header + 4);
    return QByteArray(header, 8) + payload;
}

QByteArray DiscordPeer::readyEvent()
{
    return frame(1, R"({"cmd":"DISPATCH","data":{"v":1,"config":{}},"evt":"READY","nonce":null})");
}

void DiscordPeer::send(const QByteArray &bytes)
{
    if (!connection)
        return;
    connection->write(bytes);
    connection->flush();
}

void DiscordPeer::dropConnection()
{
    if (connection)
        connection->abort();
}

void DiscordPeer::onNewConnection()
{
    while (QLocalSocket *socket = server.nextPendingConnection()) {
        ++connections;
        connectedAtMs.append(clock.elapsed());
        connection = socket;
        // The start of a frame cut off on the previous connection would otherwise be read as this
        // one's header.
        buffer.clear();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void DiscordPeer::onReadyRead(QLocalSocket *socket)
{
    if (socket != connection)
        return;
    buffer += socket->readAll();
    while (buffer.size() >= 8) {
        const quint32 opcode = qFromLittleEndian<quint32>(buffer.constData());
        const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 4);
        // With 20 bytes buffered and a length of 16, only 12 payload bytes are in: the header
        // stays in the buffer until the next readyRead.
        if (buffer.size() - 8 < qint64(length))
            return;
        frames.append(Frame{opcode, buffer.mid(8, length)});
        buffer.remove(0, 8 + length);
        if (opcode == 0 && answerHandshakes)
            sendReady();
        if (opcode == 0 && closeAfterHandshake) {
            sendFrame(2, R"({"code":4000,"message":"Invalid Client ID"})");
            socket->disconnectFromServer();
            return;
        }
    }
}
