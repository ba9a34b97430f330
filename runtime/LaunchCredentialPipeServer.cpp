#include "runtime/LaunchCredentialPipeServer.h"
#include "platform/SystemCall.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLocalSocket>
#include <QTimer>
#include <QUuid>
#include <QtEndian>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>

#include "core/TextPatterns.h"
#include "platform/InstanceLock.h"
#include "platform/PeerCredentials.h"

using namespace Qt::StringLiterals;

namespace {

// Writes the whole frame straight to the socket, past QLocalSocket's own
// write buffer, so that a credential frame exists only in the one buffer the
// caller wipes. The answer is far smaller than a fresh socket's send buffer.
bool sendAll(int descriptor, const QByteArray &frame)
{
    qsizetype sent = 0;
    while (sent < frame.size()) {
        const ssize_t written = Platform::retryInterrupted([&] {
            return ::send(descriptor, frame.constData() + sent, static_cast<size_t>(frame.size() - sent), MSG_NOSIGNAL);
        });
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entry{descriptor, POLLOUT, 0};
            const int ready = ::poll(&entry, 1, 1000);
            // A signal while waiting for room is no reason to drop the answer:
            // the send is tried again.
            if (ready == 0 || (ready < 0 && errno != EINTR))
                return false;
            continue;
        }
        if (written <= 0)
            return false;
        sent += written;
    }
    return true;
}

} // namespace

LaunchCredentialPipeServer::LaunchCredentialPipeServer(QObject *parent, Clock clock, int connectionTimeoutMs)
    : QObject(parent)
    , clock(std::move(clock))
    , connectionTimeoutMs(connectionTimeoutMs)
{
    server.setSocketOptions(QLocalServer::UserAccessOption);
    server.setMaxPendingConnections(GameSidePrograms::MaxPendingConnections);
    connect(&server, &QLocalServer::newConnection, this, &LaunchCredentialPipeServer::onNewConnection);
    name = QString::fromLatin1(GameSidePrograms::CredentialPipePrefix)
        + QString::number(QCoreApplication::applicationPid()) + u'.'
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // Qt puts a plain name below the temporary folder. One too deep for a
    // socket address would leave no socket and refuse every launch; the
    // socket then lies in the user's short private folder, and the client is
    // given its full path instead of the name.
    const QString namedPath = QDir::cleanPath(QDir::tempPath()) + u'/' + name;
    int error = 0;
    const QString path = Platform::InstanceLock::socketPath(namedPath, error);
    if (!path.isEmpty() && path != namedPath)
        name = path;
    if (!server.listen(name))
        qCritical().noquote() << "launcher credential pipe could not listen:" << server.errorString();
}

LaunchCredentialPipeServer::~LaunchCredentialPipeServer()
{
    // The open sockets are children of the server and announce their
    // disconnection while it is destroyed, after the members their handlers
    // use are gone: cut those handlers first.
    for (QLocalSocket *socket : server.findChildren<QLocalSocket *>())
        socket->disconnect(this);
    for (auto launch = pendingLaunches.begin(); launch != pendingLaunches.end(); ++launch)
        wipe(launch->ticket);
    pendingLaunches.clear();
    authorizedClients.clear();
    server.close();
    receiveBuffers.clear();
    incompleteConnections.clear();
}

bool LaunchCredentialPipeServer::isListening() const
{
    return server.isListening();
}

bool LaunchCredentialPipeServer::ensureListening()
{
    if (server.isListening())
        return true;
    qWarning().noquote() << "launcher credential pipe stopped listening:" << server.errorString();
    if (server.listen(name))
        return true;
    qCritical().noquote() << "launcher credential pipe could not listen:" << server.errorString();
    return false;
}

QString LaunchCredentialPipeServer::serverName() const
{
    return name;
}

QString LaunchCredentialPipeServer::registerLaunch(const QString &accountName, const QString &ticket,
                                                   const QString &language)
{
    purgeExpiredLaunches();
    if (!ensureListening() || pendingLaunches.size() >= GameSidePrograms::MaxPendingLaunches)
        return {};
    const QString launchId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    PendingLaunch launch;
    launch.accountName = accountName;
    // A buffer of our own: the caller's string may be shared, and a wipe must
    // reach the bytes this server keeps, not a fresh copy of them.
    launch.ticket = QString(ticket.constData(), ticket.size());
    launch.language = language;
    launch.expiresAtMs = now() + GameSidePrograms::CredentialExpiryMs;
    pendingLaunches.insert(launchId, std::move(launch));
    return launchId;
}

bool LaunchCredentialPipeServer::bindLaunch(const QString &launchId, quint32 processId)
{
    purgeExpiredLaunches();
    const auto launch = pendingLaunches.find(launchId);
    if (launch == pendingLaunches.end() || processId == 0 || launch->boundProcessId != 0)
        return false;
    launch->boundProcessId = processId;
    int error = 0;
    Platform::ProcessHandle process = Platform::ProcessHandle::open(processId, error);
    if (process.isValid())
        launch->boundProcess = std::make_shared<Platform::ProcessHandle>(std::move(process));
    return true;
}

void LaunchCredentialPipeServer::revokeLaunch(const QString &launchId)
{
    const auto launch = pendingLaunches.find(launchId);
    if (launch != pendingLaunches.end())
        dropPendingLaunch(launch);
}

void LaunchCredentialPipeServer::clearPresence(quint32 processId)
{
    if (processId == 0)
        return;
    for (auto client = authorizedClients.begin(); client != authorizedClients.end();) {
        if (client->processId == processId)
            client = authorizedClients.erase(client);
        else
            ++client;
    }
    Q_EMIT presenceCleared(processId);
}

void LaunchCredentialPipeServer::onNewConnection()
{
    while (QLocalSocket *socket = server.nextPendingConnection()) {
        // Only this user can connect, but any of their processes can: a flood
        // of silent connections must not hold file handles or keep the game
        // client out until each one's cut-off.
        if (incompleteConnections.size() >= GameSidePrograms::MaxIncompleteConnections) {
            QLocalSocket *oldest = incompleteConnections.constFirst();
            forgetConnection(oldest);
            oldest->abort();
        }
        receiveBuffers.insert(socket, QByteArray());
        incompleteConnections.append(socket);
        // Qt need not take in more than one byte past what may be buffered.
        socket->setReadBufferSize(CredentialPipeFrame::MaxBufferedBytes + 1);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            forgetConnection(socket);
            socket->deleteLater();
        });
        QTimer::singleShot(connectionTimeoutMs, socket, [socket] {
            if (socket->state() != QLocalSocket::UnconnectedState)
                socket->abort();
        });
    }
}

void LaunchCredentialPipeServer::onReadyRead(QLocalSocket *socket)
{
    const auto buffer = receiveBuffers.find(socket);
    if (buffer == receiveBuffers.end()) {
        socket->abort();
        return;
    }
    buffer->append(socket->readAll());

    CredentialPipeFrame frame;
    quint16 answerType = CredentialPipeFrame::CredentialResponse;
    switch (CredentialPipeFrame::read(*buffer, frame, answerType)) {
    case CredentialPipeFrame::ReadState::Incomplete:
        return;
    case CredentialPipeFrame::ReadState::Rejected:
        sendResponse(socket, answerType, CredentialPipeStatus::Malformed);
        return;
    case CredentialPipeFrame::ReadState::Complete:
        break;
    }

    // The process on the other end as the kernel recorded it at connect
    // time, of our own user; a message naming any other process is refused.
    Platform::PeerCredentials peer;
    int error = 0;
    const bool identified = isLowerCaseUuidV4(frame.launchId)
        && Platform::peerCredentials(int(socket->socketDescriptor()), peer, error)
        && peer.processId != 0 && peer.userId == Platform::currentUserId()
        && peer.processId == qint64(frame.processId);
    if (!identified) {
        sendResponse(socket, answerType, CredentialPipeStatus::IdentityMismatch);
        return;
    }

    if (frame.messageType == CredentialPipeFrame::CredentialRequest)
        handleCredentialRequest(socket, frame.processId, frame.launchId);
    else
        handlePresenceUpdate(socket, frame.processId, frame);
}

void LaunchCredentialPipeServer::handleCredentialRequest(QLocalSocket *socket, quint32 callerProcessId,
                                                         const QString &launchId)
{
    purgeExpiredLaunches();
    const auto launch = pendingLaunches.find(launchId);
    if (launch == pendingLaunches.end()) {
        sendResponse(socket, CredentialPipeFrame::CredentialResponse, CredentialPipeStatus::UnknownLaunch);
        return;
    }
    if (launch->boundProcessId == 0) {
        sendResponse(socket, CredentialPipeFrame::CredentialResponse, CredentialPipeStatus::NotBound);
        return;
    }
    // A bound process that has ended cannot be asking: the caller holds an id
    // that the system has handed on.
    int error = 0;
    if (launch->boundProcessId != callerProcessId
        || (launch->boundProcess
            && launch->boundProcess->state(0, error) == Platform::ProcessHandle::State::Exited)) {
        sendResponse(socket, CredentialPipeFrame::CredentialResponse, CredentialPipeStatus::IdentityMismatch);
        return;
    }
    authorizedClients.insert(launchId, AuthorizedClient{callerProcessId, launch->language});
    sendResponse(socket, CredentialPipeFrame::CredentialResponse, CredentialPipeStatus::Ok, &launch.value());
    dropPendingLaunch(launch);
}

void LaunchCredentialPipeServer::handlePresenceUpdate(QLocalSocket *socket, quint32 callerProcessId,
                                                      const CredentialPipeFrame &frame)
{
    const auto client = authorizedClients.constFind(frame.launchId);
    if (client == authorizedClients.constEnd()) {
        sendResponse(socket, CredentialPipeFrame::PresenceAck, CredentialPipeStatus::UnknownLaunch);
        return;
    }
    if (client->processId != callerProcessId) {
        sendResponse(socket, CredentialPipeFrame::PresenceAck, CredentialPipeStatus::IdentityMismatch);
        return;
    }
    CharacterPresence presence;
    if (CredentialPipeFrame::readPresence(frame.payload, presence) != CredentialPipeStatus::Ok) {
        sendResponse(socket, CredentialPipeFrame::PresenceAck, CredentialPipeStatus::Malformed);
        return;
    }
    const QString language = client->language;
    Q_EMIT presenceUpdated(callerProcessId, presence.name, presence.level, presence.characterClass,
                           presence.morph, language);
    sendResponse(socket, CredentialPipeFrame::PresenceAck, CredentialPipeStatus::Ok);
}

void LaunchCredentialPipeServer::sendResponse(QLocalSocket *socket, quint16 type, CredentialPipeStatus status,
                                              const PendingLaunch *credentials)
{
    QByteArray frame;
    if (status == CredentialPipeStatus::Ok && credentials) {
        CredentialPipeFrame::writeCredentialResponse(frame, credentials->accountName, credentials->ticket,
                                                     credentials->language);
    } else {
        frame = frameHeader(type, 4);
        frame.resize(CredentialPipeFrame::HeaderSize + 4);
        qToLittleEndian<quint32>(static_cast<quint32>(status), frame.data() + CredentialPipeFrame::HeaderSize);
    }
    sendAll(int(socket->socketDescriptor()), frame);
    explicit_bzero(frame.data(), size_t(frame.size()));
    forgetConnection(socket);
    socket->disconnectFromServer();
}

void LaunchCredentialPipeServer::forgetConnection(QLocalSocket *socket)
{
    receiveBuffers.remove(socket);
    incompleteConnections.removeOne(socket);
}

QByteArray LaunchCredentialPipeServer::frameHeader(quint16 type, quint32 payloadLength)
{
    return CredentialPipeFrame::header(type, payloadLength);
}

void LaunchCredentialPipeServer::purgeExpiredLaunches()
{
    const qint64 current = now();
    for (auto launch = pendingLaunches.begin(); launch != pendingLaunches.end();) {
        if (launch->expiresAtMs <= current) {
            wipe(launch->ticket);
            launch = pendingLaunches.erase(launch);
        } else {
            ++launch;
        }
    }
}

void LaunchCredentialPipeServer::dropPendingLaunch(QHash<QString, PendingLaunch>::iterator launch)
{
    wipe(launch->ticket);
    pendingLaunches.erase(launch);
}

void LaunchCredentialPipeServer::wipe(QString &text)
{
    // In place: the ticket's buffer is never shared (registerLaunch makes it),
    // so this reaches the only copy; fill() could detach and wipe a new one.
    if (!text.isEmpty())
        explicit_bzero(const_cast<QChar *>(text.constData()), size_t(text.size()) * sizeof(QChar));
}

qint64 LaunchCredentialPipeServer::now() const
{
    if (clock)
        return clock();
    // Not the wall clock: a launch lives 30 s however the time of day is set
    // meanwhile.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
