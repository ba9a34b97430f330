/*
 * Plays a scripted HTTP backend for tests on top of QAbstractHttpServer. For each request,
 * handleRequest() records what arrived, picks a route from m_routes, announces the request by
 * signal, asks the route's handler for an Answer and gives that to an AnswerWriter. The writer
 * formats the response by hand on the raw socket, which is what lets it stall, drip or cut off a
 * body. Both sides of route matching split paths on "/" in the same way before comparing, so
 * pathSegments() and addRoute() must stay in step.
 */
#include "BackendDouble.h"

#include "TestCertificateAuthority.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

#include "support/TestSigning.h"

using namespace Qt::StringLiterals;

namespace {

// How much may wait in the socket's write buffer while a body is streamed.
constexpr qint64 writeWindow = 1024 * 1024;
// The window is checked before a piece is added, so the queue can pass writeWindow by nearly one
// chunk: just under 1 MiB waiting plus 256 KiB more.
constexpr qint64 fileChunk = 256 * 1024;

// The names are upper case because matches() compares methods byte for byte with the upper-cased
// ones that addRoute() stores.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // A status outside the list still gives a complete status line, for example "HTTP/1.1 418
    // Status".
    default: return "Status";
    }
}

// Sends one scripted answer on a connection. It is a child of the socket, so
// it goes away with a connection that the client closed.
class AnswerWriter : public QObject
{
public:
    AnswerWriter(QTcpSocket *socket, BackendDouble::Answer answer)
        : QObject(socket)
        , m_socket(socket)
        , m_answer(std::move(answer))
    {
    }

    // May run twice: the first call finds the gate closed and only subscribes, the second comes
    // from opened() and passes. The delay therefore counts from the opening of the gate, not from
    // the arrival of the request.
    void start()
    {
        if (m_answer.gate && !m_answer.gate->isOpen()) {
            // With this as receiver, the connection ends if the client leaves and the socket takes
            // the writer with it. Single-shot keeps a second open() from sending the answer again.
            connect(m_answer.gate.get(), &AnswerGate::opened, this, &AnswerWriter::start, Qt::SingleShotConnection);
            return;
        }
        if (m_answer.delayMs > 0)
            QTimer::singleShot(m_answer.delayMs, this, &AnswerWriter::begin);
        else
            begin();
    }

private:
    void begin()
    {
        if (m_answer.closeWithoutAnswer) {
            closeConnection();
            return;
        }
        // The file is opened before the head is written, so a file that cannot be opened ends the
        // connection without even a status line.
        if (!m_answer.bodyFile.isEmpty()) {
            m_file = std::make_unique<QFile>(m_answer.bodyFile);
            if (!m_file->open(QIODevice::ReadOnly)) {
                qWarning("BackendDouble: cannot open %s", qPrintable(m_answer.bodyFile));
                closeConnection();
                return;
            }
            // The size is fixed here and announced as Content-Length; bytes added to the file
            // afterwards are not sent.
            m_bodySize = m_file->size();
        } else {
            m_bodySize = m_answer.body.size();
        }

        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_answer.status) + ' '
            + reasonPhrase(m_answer.status) + "\r\n";
        for (const auto &[name, value] : std::as_const(m_answer.headers))
            head += name + ": " + value + "\r\n";
        if (m_answer.unannouncedLength)
            head += "Connection: close\r\n\r\n";
        else
            head += "Content-Length: " + QByteArray::number(m_bodySize) + "\r\n\r\n";
        m_socket->write(head);

        // The first piece leaves at once and the timer sends the rest: 10 bytes with dripBytes 4
        // go out as 4, 4 and 2, the last after two intervals. This path doesn't look at the write
        // window.
        if (m_answer.dripBytes > 0 && m_answer.dripIntervalMs > 0) {
            m_drip = new QTimer(this);
            connect(m_drip, &QTimer::timeout, this, [this] { sendSome(m_answer.dripBytes); });
            m_drip->start(m_answer.dripIntervalMs);
            sendSome(m_answer.dripBytes);
        } else {
            // queuedBytes() adds up two buffers on a TLS socket, so the draining of either one has
            // to trigger a refill.
            connect(m_socket, &QTcpSocket::bytesWritten, this, &AnswerWriter::fillWindow);
            if (auto *tls = qobject_cast<QSslSocket *>(m_socket))
                connect(tls, &QSslSocket::encryptedBytesWritten, this, &AnswerWriter::fillWindow);
            fillWindow();
        }
    }

    void fillWindow()
    {
        // An empty body still passes through sendSome() once, which sends nothing but marks the
        // answer as done and ends the loop.
        while (!m_done && queuedBytes() < writeWindow)
            sendSome(fileChunk);
    }

    // A TLS socket encrypts what it is given at once and queues the result
    // apart from bytesToWrite(); without counting it the whole body would be
    // read and encrypted into memory before the first byte leaves.
    qint64 queuedBytes() const
    {
        const auto *tls = qobject_cast<const QSslSocket *>(m_socket);
        return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
    }

    void sendSome(qint64 maxBytes)
    {
        if (m_done)
            return;
        // limit is where sending stops, m_bodySize is what the head announced. With a body of
        // 1000, closeAfterBodyBytes 300 and pieces of 128, the calls send 128, 128 and 44, then
        // close 700 bytes short.
        qint64 limit = m_bodySize;
        if (m_answer.closeAfterBodyBytes >= 0)
            limit = qMin(limit, m_answer.closeAfterBodyBytes);
        const qint64 count = qMin(maxBytes, limit - m_sent);
        if (count > 0) {
            const QByteArray piece = m_file ? m_file->read(count) : m_answer.body.mid(m_sent, count);
            m_socket->write(piece);
            m_sent += piece.size();
            // The announced length can no longer be met, for instance because the file shrank, so
            // the connection is ended rather than leaving the client waiting.
            if (piece.size() < count) {
                qWarning("BackendDouble: short read from %s", qPrintable(m_answer.bodyFile));
                closeConnection();
                return;
            }
        }
        if (m_sent < limit)
            return;
        m_done = true;
        if (m_drip)
            m_drip->stop();
        // A cut at or beyond the body's end is no cut: the whole announced body went out and the
        // connection stays open.
        if (m_answer.unannouncedLength
            || (m_answer.closeAfterBodyBytes >= 0 && m_answer.closeAfterBodyBytes < m_bodySize))
            closeConnection();
        else
            deleteLater();
    }

    void closeConnection()
    {
        m_done = true;
        // Writes what is queued, then closes: the client sees the connection
        // end before the announced body did.
        m_socket->disconnectFromHost();
    }

    QTcpSocket *m_socket;
    BackendDouble::Answer m_answer;
    std::unique_ptr<QFile> m_file;
    QTimer *m_drip = nullptr;
    qint64 m_bodySize = 0;
    qint64 m_sent = 0;
    bool m_done = false;
};

// Splits before any decoding, so "/a/b%2Fc" gives "a" and "b%2Fc". A trailing slash counts: "/a/"
// gives "a" and an empty segment, and doesn't match the pattern "/a".
QList<QByteArray> pathSegments(const QByteArray &encodedPath)
{
    QList<QByteArray> segments = encodedPath.split('/');
    if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst();
    return segments;
}

} // namespace

QByteArray BackendDouble::Request::header(const QByteArray &name) const
{
    // When a header is repeated, the first one in arrival order is returned.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

// Tells a header sent with an empty value from one that is absent, which header() cannot.
bool BackendDouble::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString BackendDouble::Request::queryValue(const QString &key) const
{
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

BackendDouble::Answer BackendDouble::Answer::json(int status, const QByteArray &body)
{
    Answer answer;
    answer.status = status;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = body;
    return answer;
}

BackendDouble::Answer BackendDouble::Answer::error(int status, const QString &code, const QString &message)
{
    const QJsonObject error{{u"code"_s, code}, {u"message"_s, message.isEmpty() ? code : message}};
    return json(status, QJsonDocument(QJsonObject{{u"error"_s, error}}).toJson(QJsonDocument::Compact));
}

BackendDouble::Answer BackendDouble::Answer::redirect(const QUrl &location, int status)
{
    Answer answer;
    answer.status = status;
    answer.headers = {{"Location", location.toEncoded()}};
    return answer;
}

// Only the path is kept. The file is opened when the answer begins, after gate and delay, so its
// content at that moment is what gets served.
BackendDouble::Answer BackendDouble::Answer::file(const QString &path)
{
    Answer answer;
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    answer.bodyFile = path;
    return answer;
}

BackendDouble::Answer BackendDouble::Answer::signedEnvelope(const QByteArray &payload, const QString &keyId)
{
    const QString key = keyId.isEmpty() ? TestSigning::defaultKeyId() : keyId;
    const QByteArray envelope = TestSigning::signEnvelope(payload, key);
    if (envelope.isEmpty()) {
        qWarning("BackendDouble: no test key %s", qPrintable(key));
        return error(500, u"test_key_missing"_s, u"No test key %1."_s.arg(key));
    }
    return json(200, envelope);
}

BackendDouble::BackendDouble(QObject *parent)
    : QAbstractHttpServer(parent)
{
}

BackendDouble::~BackendDouble() = default;

void BackendDouble::enableHttps()
{
    const TestCertificateAuthority &authority = TestCertificateAuthority::instance();
    sslSetup(authority.serverCertificate(), authority.serverKey());
    authority.trustInThisProcess();
    m_https = true;
}

bool BackendDouble::listen(const QHostAddress &address, quint16 port)
{
    m_address = address;
    // The base class returns the port it bound, or 0 on failure. This is how a request for port 0
    // learns the chosen port, and url() is only useful after this has succeeded.
    m_port = QAbstractHttpServer::listen(address, port);
    return m_port != 0;
}

quint16 BackendDouble::port() const
{
    return m_port;
}

QUrl BackendDouble::url(const QString &path) const
{
    QUrl url;
    url.setScheme(m_https ? u"https"_s : u"http"_s);
    url.setHost(m_address.toString());
    url.setPort(m_port);
    // setPath() takes decoded text by default, so a "%" in path becomes "%25"; an already encoded
    // path would be encoded twice.
    url.setPath(path);
    return url;
}

void BackendDouble::addRoute(const QByteArray &method, const QString &pattern, Handler handler)
{
    Route route{method.toUpper(), pattern.split(u'/', Qt::KeepEmptyParts), std::move(handler)};
    if (!route.segments.isEmpty() && route.segments.first().isEmpty())
        route.segments.removeFirst();
    // Replacing in place keeps the route's position, which matters because the earlier route wins
    // a tie in handleRequest().
    for (Route &existing : m_routes) {
        if (existing.method == route.method && existing.segments == route.segments) {
            existing = std::move(route);
            return;
        }
    }
    m_routes.append(std::move(route));
}

void BackendDouble::addRoute(const QByteArray &method, const QString &pattern, const Answer &answer)
{
    // Each request gets a copy of the answer, but the copies share one gate, so a single open()
    // releases them all.
    addRoute(method, pattern, [answer](const Request &) { return answer; });
}

QList<BackendDouble::Request> BackendDouble::requests() const
{
    return m_requests;
}

void BackendDouble::clearRequests()
{
    // Indexes sent with requestReceived() start again at 0 after this.
    m_requests.clear();
}

bool BackendDouble::matches(const Route &route, const QByteArray &method, const QList<QByteArray> &segments,
                            QStringList &captures)
{
    if (route.method != method || route.segments.size() != segments.size())
        return false;
    QStringList values;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        // Patterns are compared as decoded text: "/files/{}" against "/files/a%2Fb" captures
        // "a/b". An empty segment also satisfies "{}".
        const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(segments.at(i)));
        if (route.segments.at(i) == "{}"_L1)
            values << decoded;
        else if (route.segments.at(i) != decoded)
            return false;
    }
    // Written only on a full match, so a failed attempt leaves the caller's list untouched.
    captures = values;
    return true;
}

bool BackendDouble::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Request recorded;
    recorded.method = methodName(request.method());
    recorded.encodedPath = request.url().path(QUrl::FullyEncoded).toLatin1();
    recorded.path = QString::fromUtf8(QByteArray::fromPercentEncoding(recorded.encodedPath));
    recorded.encodedQuery = request.url().query(QUrl::FullyEncoded).toLatin1();
    recorded.query = QUrlQuery(QString::fromLatin1(recorded.encodedQuery));
    recorded.headers = request.headers();
    recorded.body = request.body();

    // The route with the most literal segments wins, so a specific endpoint
    // stays reachable beside a "{}" route of the same shape.
    const QList<QByteArray> segments = pathSegments(recorded.encodedPath);
    const Route *route = nullptr;
    // Starts below zero so that a route made only of "{}" can win. For "/users/me", the pattern
    // "/users/me" has 2 literals and beats "/users/{}" with 1.
    qsizetype bestLiterals = -1;
    for (const Route &candidate : std::as_const(m_routes)) {
        QStringList captures;
        if (!matches(candidate, recorded.method, segments, captures))
            continue;
        const qsizetype literals = candidate.segments.size() - candidate.segments.count(u"{}"_s);
        if (literals > bestLiterals) {
            bestLiterals = literals;
            route = &candidate;
            recorded.captures = captures;
        }
    }

    m_requests.append(recorded);
    // Copied before the signal, because a slot may call addRoute() and thereby move or replace the
    // entry that route points to.
    const Handler handler = route ? route->handler : Handler();
    // A slot may run an event loop in which the client disconnects and the socket is deleted; the
    // guard then turns null and no answer is attempted.
    QPointer<QTcpSocket> guard(socket);
    Q_EMIT requestReceived(int(m_requests.size() - 1));
    if (!guard)
        return true;

    // The handler runs right away, even for a gated or delayed answer: gate and delay are part of
    // its result and hold back only the sending.
    const Answer answer = handler ? handler(recorded) : Answer::error(404, u"not_found"_s, u"No such endpoint."_s);
    auto *writer = new AnswerWriter(socket, answer);
    writer->start();
    return true;
}

void BackendDouble::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    // handleRequest answers every request; this only runs if it ever declines.
    socket->disconnectFromHost();
}
