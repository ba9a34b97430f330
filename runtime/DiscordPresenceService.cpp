#include "runtime/DiscordPresenceService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>

#include "platform/PeerCredentials.h"
#include "runtime/DiscordIpcFrame.h"

using namespace Qt::StringLiterals;

namespace {

// The Discord client creates its sockets in the first of these directories
// that is set; the service looks in the same one.
QString discordSocketDirectory()
{
    for (const char *variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const QString directory = qEnvironmentVariable(variable);
        if (!directory.isEmpty())
            return directory;
    }
    return u"/tmp"_s;
}

QString discordSocketPath(int index)
{
    QString directory = discordSocketDirectory();
    if (!directory.endsWith(u'/'))
        directory += u'/';
    return directory + u"discord-ipc-%1"_s.arg(index);
}

// Built in rather than translated: the presence follows the language the
// client was launched in, not the launcher's.
QString characterClassName(quint8 characterClass, bool french)
{
    switch (characterClass) {
    case 0:
        return french ? u"Aventurier"_s : u"Adventurer"_s;
    case 1:
        return french ? u"Épéiste"_s : u"Swordsman"_s;
    case 2:
        return u"Archer"_s;
    case 3:
        return u"Mage"_s;
    }
    return QString();
}

} // namespace

DiscordPresenceService::DiscordPresenceService(QObject *parent, DiscordPresenceTimings timings)
    : QObject(parent)
{
    reconnectTimer.setSingleShot(true);
    reconnectTimer.setInterval(timings.reconnectIntervalMs);
    connect(&reconnectTimer, &QTimer::timeout, this, [this] { retriedAfterLoss = false; });
    connect(&reconnectTimer, &QTimer::timeout, this, &DiscordPresenceService::connectToDiscord);
    publishTimer.setInterval(timings.publishIntervalMs);
    connect(&publishTimer, &QTimer::timeout, this, [this] {
        if (ready)
            retriedAfterLoss = false;
    });
    connect(&publishTimer, &QTimer::timeout, this, &DiscordPresenceService::publishPresence);
    publishTimer.start();

    connect(&socket, &QLocalSocket::connected, this, &DiscordPresenceService::onConnected);
    connect(&socket, &QLocalSocket::readyRead, this, &DiscordPresenceService::readFrames);
    connect(&socket, &QLocalSocket::disconnected, this, &DiscordPresenceService::onDisconnected);
    connect(&socket, &QLocalSocket::errorOccurred, this, &DiscordPresenceService::onErrorOccurred);

    connectToDiscord();
}

DiscordPresenceService::~DiscordPresenceService()
{
    reconnectTimer.stop();
    publishTimer.stop();
    socket.disconnect(this);
    socket.abort();
}

void DiscordPresenceService::updateCharacter(uint processId, const QString &pseudonym, ushort level,
                                             uchar characterClass, ushort morph, const QString &language)
{
    if (processId == 0 || pseudonym.isEmpty() || level < 1 || level > 99 || characterClass > 3)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    auto entry = characters.find(processId);
    if (entry == characters.end()) {
        entry = characters.insert(processId, CharacterPresence());
        entry->startedAtSeconds = now / 1000;
    }
    entry->pseudonym = pseudonym;
    entry->language = language;
    entry->level = level;
    entry->morph = morph;
    entry->characterClass = characterClass;
    entry->updatedAtMs = now;
    publishPending = true;
    publishPresence();
}

void DiscordPresenceService::clearCharacter(uint processId)
{
    characters.remove(processId);
    publishPending = true;
    publishPresence();
}

void DiscordPresenceService::connectToDiscord()
{
    if (socket.state() != QLocalSocket::UnconnectedState)
        return;
    if (pipeIndex < PipeCount) {
        // Counted before connecting: a failure is reported from inside
        // connectToServer, and its handler must move on to the next name.
        const int index = pipeIndex++;
        socket.connectToServer(discordSocketPath(index), QIODevice::ReadWrite);
        // A local socket connects or fails at once, unless the listener's
        // queue of connections it has not yet taken is full (EAGAIN).
        // QLocalSocket then retries whenever the socket may be written to,
        // which an unconnected socket always may: a busy loop for up to half
        // a minute. A Discord that takes no connections fails this attempt.
        if (socket.state() == QLocalSocket::ConnectingState) {
            socket.abort();
            onErrorOccurred(QLocalSocket::SocketResourceError);
        }
        return;
    }
    pipeIndex = 0;
    reconnectTimer.start();
}

void DiscordPresenceService::onConnected()
{
    // In a shared fallback directory such as /tmp anyone can create the
    // socket; the character is only told to a Discord of this user.
    if (!peerIsCurrentUser()) {
        socket.abort();
        onErrorOccurred(QLocalSocket::ConnectionRefusedError);
        return;
    }
    sendHandshake();
}

bool DiscordPresenceService::peerIsCurrentUser()
{
    Platform::PeerCredentials peer;
    int error = 0;
    return Platform::peerCredentials(int(socket.socketDescriptor()), peer, error)
        && peer.userId == Platform::currentUserId();
}

void DiscordPresenceService::readFrames()
{
    readBuffer.append(socket.readAll());
    while (readBuffer.size() >= DiscordIpcFrame::HeaderSize) {
        DiscordIpcFrame frame;
        const DiscordIpcFrame::ReadState state = DiscordIpcFrame::take(readBuffer, frame);
        if (state == DiscordIpcFrame::ReadState::Oversized) {
            socket.abort();
            return;
        }
        if (state == DiscordIpcFrame::ReadState::Incomplete)
            return;
        handleFrame(frame.opcode, frame.payload);
        // A frame's handling may have ended the connection, and with it
        // whatever was buffered from it.
        if (socket.state() != QLocalSocket::ConnectedState)
            return;
    }
}

void DiscordPresenceService::onDisconnected()
{
    ready = false;
    readBuffer.clear();
    publishPending = true;
    if (!reconnectTimer.isActive())
        reconnectTimer.start();
}

void DiscordPresenceService::onErrorOccurred(QLocalSocket::LocalSocketError error)
{
    Q_UNUSED(error)
    // An error on an established connection is its loss; a failed attempt
    // leaves the socket unconnected or still connecting.
    const bool lost =
        socket.state() != QLocalSocket::UnconnectedState && socket.state() != QLocalSocket::ConnectingState;
    ready = false;
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.abort();
    if (lost) {
        if (retriedAfterLoss) {
            // Losing the connection started the reconnect wait.
            if (!reconnectTimer.isActive())
                reconnectTimer.start();
            return;
        }
        retriedAfterLoss = true;
    }
    if (pipeIndex >= PipeCount) {
        pipeIndex = 0;
        if (!reconnectTimer.isActive())
            reconnectTimer.start();
        return;
    }
    QTimer::singleShot(0, this, &DiscordPresenceService::connectToDiscord);
}

void DiscordPresenceService::sendHandshake()
{
    reconnectTimer.stop();
    pipeIndex = 0;
    const QJsonObject handshake{
        {u"client_id"_s, QString::fromLatin1(ApplicationId)},
        {u"v"_s, 1},
    };
    writeFrame(DiscordIpcFrame::Handshake, QJsonDocument(handshake).toJson(QJsonDocument::Compact));
}

void DiscordPresenceService::handleFrame(quint32 opcode, const QByteArray &payload)
{
    if (opcode == DiscordIpcFrame::Ping) {
        writeFrame(DiscordIpcFrame::Pong, payload);
        return;
    }
    if (opcode != DiscordIpcFrame::Frame)
        return;
    const QJsonObject event = QJsonDocument::fromJson(payload).object();
    if (event.value(u"evt"_s) == QJsonValue(u"READY"_s)) {
        ready = true;
        publishPending = true;
        publishPresence();
    }
}

void DiscordPresenceService::publishPresence()
{
    if (!ready)
        return;
    const uint processId = presenceProcessId();
    if (!publishPending && processId == publishedProcessId)
        return;
    QJsonObject command;
    if (processId != 0) {
        command = activityPayload(processId, characters.value(processId));
    } else {
        command = clearActivityPayload(publishedProcessId != 0 ? publishedProcessId
                                                               : uint(QCoreApplication::applicationPid()));
    }
    publishedProcessId = processId;
    publishPending = false;
    writeFrame(DiscordIpcFrame::Frame, QJsonDocument(command).toJson(QJsonDocument::Compact));
}

// On Windows the client whose window is in front wins. This system has no
// general way to ask which process owns the focused window (and none at all
// under Wayland), so the client that reported last is shown.
uint DiscordPresenceService::presenceProcessId() const
{
    uint chosen = 0;
    qint64 latest = 0;
    for (auto it = characters.cbegin(); it != characters.cend(); ++it) {
        if (chosen == 0 || it->updatedAtMs > latest) {
            chosen = it.key();
            latest = it->updatedAtMs;
        }
    }
    return chosen;
}

QJsonObject DiscordPresenceService::activityPayload(uint processId, const CharacterPresence &presence)
{
    const bool french = presence.language == u"fr"_s;
    const QString levelLine = (french ? u"Niveau %1 \u2022 %2"_s : u"Level %1 \u2022 %2"_s)
                                  .arg(presence.level)
                                  .arg(characterClassName(presence.characterClass, french));
    const QJsonObject activity{
        {u"assets"_s, QJsonObject{{u"large_image"_s, u"halvern_logo"_s}, {u"large_text"_s, u"Halvern"_s}}},
        {u"details"_s, presence.pseudonym},
        {u"instance"_s, false},
        {u"state"_s, levelLine},
        {u"timestamps"_s, QJsonObject{{u"start"_s, presence.startedAtSeconds}}},
    };
    return QJsonObject{
        {u"args"_s, QJsonObject{{u"activity"_s, activity}, {u"pid"_s, qint64(processId)}}},
        {u"cmd"_s, u"SET_ACTIVITY"_s},
        {u"nonce"_s, QString::number(++nonceCounter)},
    };
}

QJsonObject DiscordPresenceService::clearActivityPayload(uint processId)
{
    return QJsonObject{
        {u"args"_s, QJsonObject{{u"activity"_s, QJsonValue::Null}, {u"pid"_s, qint64(processId)}}},
        {u"cmd"_s, u"SET_ACTIVITY"_s},
        {u"nonce"_s, QString::number(++nonceCounter)},
    };
}

void DiscordPresenceService::writeFrame(quint32 opcode, const QByteArray &payload)
{
    if (socket.state() != QLocalSocket::ConnectedState || payload.size() > qsizetype(DiscordIpcFrame::MaxPayloadBytes))
        return;
    socket.write(DiscordIpcFrame::encode(opcode, payload));
}
