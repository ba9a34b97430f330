/*
 * Makes the first process to take a lock listen on a local socket, and lets a later process hand
 * it one line of text. tryBecomePrimary takes the lock before it touches the socket path, and the
 * destructor undoes the two in reverse. On the listening side acceptConnections checks the peer,
 * handleSocket gathers bytes until readCommand can decide, and finishSocket drops the socket; what
 * is known of a connection travels as dynamic properties on its socket. On the sending side
 * notifyPrimary retries until it reads "OK" or its time runs out.
 */
#include "runtime/SingleInstanceGuard.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <cstring>

#include "platform/PeerCredentials.h"

using namespace Qt::StringLiterals;

namespace {

// Caps the connect wait and the write wait of one attempt; the wait for the answer may use all the
// time that is left.
constexpr int AttemptStepMs = 250;
constexpr int RetryPauseMs = 40;
constexpr qint64 MaximumAnswerBytes = 64;
constexpr char CommandProperty[] = "halvernCommand";
constexpr char HandledProperty[] = "halvernHandled";

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(serverName)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::acceptConnections);
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    // The server goes first: closing it removes its socket file, which must
    // not happen once the lock is free and a new launcher may have put its
    // own socket there.
    const QList<QLocalSocket *> sockets = m_server.findChildren<QLocalSocket *>();
    // Deleting a connected socket can emit disconnected, which would run handleSocket in a guard
    // that is being destroyed, so the connections to the guard are cut first.
    for (QLocalSocket *socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
    m_server.close();
    m_lock.release();
}

QString SingleInstanceGuard::serverPath(const QString &runtimeDirectory) const
{
    return runtimeDirectory + u'/' + m_serverName;
}

bool SingleInstanceGuard::tryBecomePrimary()
{
    if (m_lock.isHeld())
        return true;
    int error = 0;
    const QString directory = Platform::InstanceLock::privateRuntimeDirectory(error);
    if (directory.isEmpty())
        return false;
    if (m_lock.acquire(serverPath(directory) + u".Mutex"_s, error) != Platform::InstanceLock::Result::Acquired)
        return false;
    // Holding the lock, any socket of this name is a crashed launcher's.
    const QString path = Platform::InstanceLock::socketPath(serverPath(directory), error);
    if (path.isEmpty()) {
        m_lock.release();
        return false;
    }
    QLocalServer::removeServer(path);
    if (m_server.listen(path))
        return true;
    // Without the release, a later call would return true at the isHeld check although nothing
    // listens.
    m_lock.release();
    return false;
}

void SingleInstanceGuard::acceptConnections()
{
    // One signal may stand for several waiting connections, so the queue is emptied until it
    // returns null.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        // The folder and the socket are the user's own, but the kernel's word
        // on who connected is what counts.
        Platform::PeerCredentials peer;
        int error = 0;
        const bool ours = Platform::peerCredentials(int(socket->socketDescriptor()), peer, error)
            && peer.userId == Platform::currentUserId();
        if (!ours) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // With 16 unfinished connections, the 17th pushes out the first. finishSocket cuts the
        // signals before abort, so the closing does not come back into handleSocket.
        if (m_idleConnections.size() >= MaximumConnections) {
            QLocalSocket *oldest = m_idleConnections.takeFirst();
            oldest->setProperty(HandledProperty, true);
            finishSocket(oldest);
            oldest->abort();
        }
        m_idleConnections.append(socket);
        // 4097 bytes are enough to tell that a command is too long, so no more is buffered.
        socket->setReadBufferSize(MaximumCommandBytes + 1);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { handleSocket(socket); });
        // A client may send its line and close at once: what is still unread is handled before the
        // socket is given up.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            handleSocket(socket);
            finishSocket(socket);
        });
        // The socket is the timer's context, so a socket deleted earlier takes the timer with it.
        // Marking it handled first keeps the disconnected handler from reading a late command.
        QTimer::singleShot(ConnectionTimeoutMs, socket, [socket] {
            socket->setProperty(HandledProperty, true);
            socket->abort();
        });
        // Bytes that came before readyRead was connected may not be announced again.
        if (socket->bytesAvailable() > 0)
            handleSocket(socket);
    }
}

void SingleInstanceGuard::finishSocket(QLocalSocket *socket)
{
    // This can run inside one of the socket's own signals, hence deleteLater rather than delete.
    socket->disconnect(this);
    m_idleConnections.removeOne(socket);
    socket->deleteLater();
}

void SingleInstanceGuard::handleSocket(QLocalSocket *socket)
{
    // A connection carries one command; whatever follows it is ignored.
    if (socket->property(HandledProperty).toBool())
        return;
    QByteArray received = socket->property(CommandProperty).toByteArray();
    // Never take in more than one byte past the limit: that byte already
    // decides that the command is dropped.
    received += socket->read(MaximumCommandBytes + 1 - received.size());
    const Command command = readCommand(received);
    if (command.kind == Command::Kind::Incomplete) {
        socket->setProperty(CommandProperty, received);
        return;
    }
    m_idleConnections.removeOne(socket);
    socket->setProperty(CommandProperty, QByteArray());
    // Set before the signals below: a receiver that runs an event loop could otherwise let the
    // same connection be handled twice.
    socket->setProperty(HandledProperty, true);
    if (command.kind == Command::Kind::Activate || command.kind == Command::Kind::Open) {
        // The answer leaves before the signals are emitted, so the sender does not wait for their
        // receivers. Unknown and too long commands are closed without an answer.
        socket->write("OK\n");
        socket->flush();
        Q_EMIT activationRequested();
        if (command.kind == Command::Kind::Open)
            Q_EMIT urlActivationRequested(command.url);
    }
    socket->disconnectFromServer();
}

SingleInstanceGuard::Command SingleInstanceGuard::readCommand(const QByteArray &received)
{
    Command command;
    // The size counts everything received, so bytes after the line feed can also make a command
    // too long.
    if (received.size() > MaximumCommandBytes) {
        command.kind = Command::Kind::TooLong;
        return command;
    }
    const qsizetype lineEnd = received.indexOf('\n');
    if (lineEnd < 0)
        return command;
    const QByteArray line = received.left(lineEnd);
    // The match is exact: "ACTIVATE" followed by a carriage return is Unknown.
    if (line == "ACTIVATE") {
        command.kind = Command::Kind::Activate;
    } else if (line.startsWith("OPEN ")) {
        command.kind = Command::Kind::Open;
        command.url = QUrl::fromEncoded(line.mid(5), QUrl::StrictMode);
    } else {
        command.kind = Command::Kind::Unknown;
    }
    return command;
}

QByteArray SingleInstanceGuard::commandLine(const QUrl &url)
{
    // Full encoding percent-encodes any line feed in the URL, so the one added here is the only
    // one and ends the command.
    return url.isValid() ? "OPEN " + url.toEncoded(QUrl::FullyEncoded) + '\n' : QByteArray("ACTIVATE\n");
}

bool SingleInstanceGuard::notifyPrimary(int timeoutMs)
{
    return notifyPrimary(QUrl(), timeoutMs);
}

bool SingleInstanceGuard::notifyPrimary(const QUrl &url, int timeoutMs)
{
    // Handing the foreground on to the primary has no counterpart here: the
    // primary raises its own window when asked.
    const QByteArray message = commandLine(url);
    // The primary would drop such a line unanswered, so no attempt is made. Exactly 4096 bytes
    // still pass.
    if (message.size() > MaximumCommandBytes)
        return false;

    int error = 0;
    const QString directory = Platform::InstanceLock::privateRuntimeDirectory(error);
    const QString path =
        directory.isEmpty() ? QString() : Platform::InstanceLock::socketPath(serverPath(directory), error);
    if (path.isEmpty()) {
        qWarning().noquote() << "Could not notify the primary launcher instance:"
                             << QString::fromLocal8Bit(std::strerror(error));
        return false;
    }

    QElapsedTimer elapsed;
    elapsed.start();
    QString lastError;
    // A timeout of zero or less makes no attempt and returns false.
    while (elapsed.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(path, QIODevice::ReadWrite);
        // With a timeout of 2000 ms the first step is 250, and after 1900 ms it is 100. The
        // deadline can pass before this line, and a wait of -1 would have no limit, hence the
        // clamp to zero below.
        const int step = int(qMin<qint64>(timeoutMs - elapsed.elapsed(), AttemptStepMs));
        socket.waitForConnected(qMax(step, 0));
        if (socket.state() == QLocalSocket::ConnectedState && socket.write(message) == message.size()) {
            socket.flush();
            if (socket.bytesToWrite() > 0)
                socket.waitForBytesWritten(qMax(step, 0));
            if (socket.bytesToWrite() == 0) {
                // The command is the primary's now, which reads it however
                // late: sending it again would have it carried out again.
                // Only a connection closed unanswered is tried anew (the
                // wait ends early when the primary closes it).
                const int answerWait = int(timeoutMs - elapsed.elapsed());
                if (socket.bytesAvailable() == 0 && answerWait > 0)
                    socket.waitForReadyRead(answerWait);
                // Trimming takes off the line feed; a closed or silent connection reads as empty
                // and leads to another attempt.
                if (socket.readLine(MaximumAnswerBytes).trimmed() == "OK") {
                    socket.disconnectFromServer();
                    return true;
                }
            }
        }
        lastError = socket.errorString();
        socket.abort();
        // A refused connection fails at once, so without the pause the loop would spin.
        QThread::msleep(RetryPauseMs);
    }
    qWarning().noquote() << "Could not notify the primary launcher instance:" << lastError;
    return false;
}
