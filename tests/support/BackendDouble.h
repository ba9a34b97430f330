#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpSocket;

// Holds back the answers that carry it until the test opens it, so that a
// test can let an answer arrive exactly after something else happened.
class AnswerGate : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool isOpen() const { return m_open; }
    // Lets every held answer go (each after its own delay); later ones pass at once.
    void open()
    {
        m_open = true;
        Q_EMIT opened();
    }

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

// The backend as the tests meet it: a real HTTP server on loopback that
// answers from scripts and records every request it receives. Answers can be
// delayed, dripped, cut off mid-body, larger than any cap, redirects, error
// bodies, files streamed from disk in small pieces, or documents signed with
// the test keys.
//
// Endpoints are added with addRoute() and nothing else; later services add
// theirs the same way.
class BackendDouble : public QAbstractHttpServer
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        // Path as it arrived, still percent-encoded, and the decoded path.
        QByteArray encodedPath;
        QString path;
        QByteArray encodedQuery;
        QUrlQuery query;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Decoded values of the route's "{}" segments, in order.
        QStringList captures;

        // Case-insensitive; empty when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        QString queryValue(const QString &key) const;
    };

    struct Answer
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // When set, the body is this file, read and sent piece by piece.
        QString bodyFile;
        // Nothing is sent before this delay has passed.
        int delayMs = 0;
        // When set, nothing is sent before the gate is open.
        std::shared_ptr<AnswerGate> gate;
        // When both are set, the body goes out dripBytes at a time every
        // dripIntervalMs.
        qint64 dripBytes = 0;
        int dripIntervalMs = 0;
        // The connection is closed once this many body bytes went out
        // (0: right after the head); -1 sends the whole body.
        qint64 closeAfterBodyBytes = -1;
        // The connection is closed without any answer.
        bool closeWithoutAnswer = false;
        // No Content-Length: the body ends when the connection closes, so
        // the client cannot know its size before it has it all.
        bool unannouncedLength = false;

        static Answer json(int status, const QByteArray &body);
        static Answer error(int status, const QString &code, const QString &message = QString());
        static Answer redirect(const QUrl &location, int status = 302);
        static Answer file(const QString &path);
        // 200 with a signed envelope of payload as the backend serves it,
        // signed with the test key keyId of tests/keys (the default test key
        // when empty). A key that does not exist gives a 500 answer with
        // the code "test_key_missing", so the mistake shows in the test.
        static Answer signedEnvelope(const QByteArray &payload, const QString &keyId = QString());
    };

    using Handler = std::function<Answer(const Request &)>;

    explicit BackendDouble(QObject *parent = nullptr);
    ~BackendDouble() override;

    // Serves HTTPS with the test authority's server certificate from the
    // next listen() on, and makes this process trust that authority
    // (tests/support/TestCertificateAuthority.h). Call before listen().
    void enableHttps();
    bool isHttps() const { return m_https; }

    // Listens on address (127.0.0.1 unless told otherwise); port 0 picks a free one.
    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    quint16 port() const;
    // "http://<address>:<port>" (https once enabled) followed by path.
    QUrl url(const QString &path = QString()) const;

    // Adds an endpoint. The pattern is compared with the request's path
    // segment by segment; a segment written "{}" takes any one segment (an
    // encoded "/" stays inside it) and hands its decoded value over in
    // Request::captures. Where several routes match, the one with the most
    // literal segments answers. A later route for the same method and pattern
    // replaces the earlier one. Unknown paths get 404 "not_found".
    void addRoute(const QByteArray &method, const QString &pattern, Handler handler);
    void addRoute(const QByteArray &method, const QString &pattern, const Answer &answer);

    QList<Request> requests() const;
    void clearRequests();

Q_SIGNALS:
    // Emitted before the answer is started; index into requests().
    void requestReceived(int index);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Route
    {
        QByteArray method;
        QStringList segments;
        Handler handler;
    };

    static bool matches(const Route &route, const QByteArray &method, const QList<QByteArray> &segments,
                        QStringList &captures);

    QList<Route> m_routes;
    QList<Request> m_requests;
    QHostAddress m_address;
    quint16 m_port = 0;
    bool m_https = false;
};
