#include "core/HttpTransport.h"

#include <QIODevice>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <cstring>
#include <memory>

#include "core/ArtifactDownload.h"
#include "core/BuildConfig.h"
#include "core/TextPatterns.h"

using namespace Qt::StringLiterals;

namespace {

const char tooLargeProperty[] = "halvernResponseTooLarge";

QString freshUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// Reads what the reply has without letting the buffer grow past one byte
// over the cap: one byte more is all it takes to know the answer is too large.
void appendCapped(QNetworkReply *reply, QByteArray &buffer, qint64 maxBytes)
{
    const qint64 room = maxBytes + 1 - buffer.size();
    if (room <= 0)
        return;
    const qint64 available = reply->bytesAvailable();
    if (available > 0)
        buffer.append(reply->read(qMin(available, room)));
}

// Methods that the server may carry out twice to the same effect.
bool isIdempotent(const QByteArray &method)
{
    for (const char *verb : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"}) {
        if (method == verb)
            return true;
    }
    return false;
}

// The body of a request, readable once. Given a byte array, the network
// layer reads the body again and sends the whole request anew whenever the
// connection closes before an answer came, so a server that took a POST
// and dropped the connection receives it twice or more, new accounts and
// checkouts included. Unable to go back, the network layer reports the
// closed connection instead. Only a redirect that keeps the method and the
// body (307, 308) may read it again, once per redirect answer.
class SingleSendBody : public QIODevice
{
public:
    explicit SingleSendBody(const QByteArray &body)
        : m_body(body)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void allowOneRewind() { m_rewindAllowed = true; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_body.size() - m_read + QIODevice::bytesAvailable(); }
    bool reset() override
    {
        if (!m_rewindAllowed)
            return false;
        m_rewindAllowed = false;
        m_read = 0;
        return true;
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(m_body.size()) - m_read);
        if (count > 0)
            std::memcpy(data, m_body.constData() + m_read, size_t(count));
        m_read += qMax<qint64>(count, 0);
        return qMax<qint64>(count, 0);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_body;
    qint64 m_read = 0;
    bool m_rewindAllowed = false;
};

} // namespace

HttpTransport::HttpTransport(QObject *parent)
    : HttpTransport(QUrl(), QString(), parent)
{
}

HttpTransport::HttpTransport(const QUrl &baseUrl, const QString &installationId, QObject *parent)
    : QObject(parent)
    , m_installationId(freshUuid())
{
    if (isAllowedBaseUrl(baseUrl))
        m_baseUrl = baseUrl;
    const QString id = installationId.trimmed().toLower();
    if (isLowerCaseUuidV4(id))
        m_installationId = id;
}

HttpTransport::~HttpTransport() = default;

bool HttpTransport::isConfigured() const
{
    return m_baseUrl.isValid() && !m_installationId.isEmpty();
}

QUrl HttpTransport::baseUrl() const
{
    return m_baseUrl;
}

bool HttpTransport::isLoopbackHost(const QString &host)
{
    const QString normalized = host.trimmed().toLower();
    return normalized == "localhost"_L1 || normalized == "127.0.0.1"_L1 || normalized == "::1"_L1;
}

QUrl HttpTransport::endpointUrl(const QUrl &baseUrl, const QString &decodedPath, const QueryItems &query,
                                const QString &encodedTail)
{
    QUrl url = baseUrl;
    QString prefix = baseUrl.path(QUrl::FullyDecoded);
    if (prefix.endsWith(u'/'))
        prefix.chop(1);
    url.setPath(prefix + decodedPath, QUrl::DecodedMode);
    if (!encodedTail.isEmpty())
        url.setPath(url.path(QUrl::FullyEncoded) + encodedTail, QUrl::TolerantMode);

    QStringList pairs;
    for (const auto &[key, value] : query)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value));
    url.setQuery(pairs.join(u'&'), QUrl::TolerantMode);
    return url;
}

bool HttpTransport::isAllowedUrl(const QUrl &url, bool allowLoopbackHttp)
{
    if (!url.isValid() || url.host(QUrl::FullyDecoded).isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https"_L1)
        return true;
    return scheme == "http"_L1 && allowLoopbackHttp && isLoopbackHost(url.host());
}

bool HttpTransport::isAllowedBaseUrl(const QUrl &url)
{
    return isAllowedUrl(url, true);
}

bool HttpTransport::isSameOrigin(const QUrl &url) const
{
    if (!isConfigured() || !url.isValid() || !url.userInfo().isEmpty())
        return false;
    return url.scheme().compare(m_baseUrl.scheme(), Qt::CaseInsensitive) == 0
        && url.host(QUrl::FullyDecoded).compare(m_baseUrl.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && url.port(-1) == m_baseUrl.port(-1);
}

QUrl HttpTransport::targetFor(const HttpRequestSpec &spec) const
{
    if (!spec.url.isEmpty())
        return spec.url;
    if (!isConfigured() || !spec.path.startsWith(u'/'))
        return QUrl();
    QUrl target = m_baseUrl;
    QString prefix = m_baseUrl.path(QUrl::FullyDecoded);
    if (prefix.endsWith(u'/'))
        prefix.chop(1);
    target.setPath(prefix + spec.path, QUrl::DecodedMode);
    return target;
}

QNetworkRequest HttpTransport::buildRequest(const QUrl &url) const
{
    const QByteArray version(Halvern::BuildConfig::launcherVersion);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("HalvernTarnwick/" + version));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Halvern-Launcher-Version", version);
    // The backend serves the game build by these values, whatever system the
    // launcher itself runs on.
    request.setRawHeader("Halvern-Platform", "windows");
    request.setRawHeader("Halvern-Architecture", "x86_64");
    request.setRawHeader("Halvern-Installation-Id", m_installationId.toLatin1());
    request.setRawHeader("Halvern-Request-Id", freshUuid().toLatin1());
    // Another origin would receive the bearer token and the installation id,
    // and its answer would pass for the backend's.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

void HttpTransport::send(const HttpRequestSpec &spec, QObject *context, std::function<void(HttpResponse)> callback)
{
    Q_ASSERT(callback);
    const QUrl target = targetFor(spec);
    if (spec.maxResponseBytes < 0 || !context || !isSameOrigin(target) || spec.timeoutMs <= 0) {
        HttpResponse refused;
        refused.error = tr("The launcher request is invalid.");
        callback(refused);
        return;
    }

    QNetworkRequest request = buildRequest(target);
    request.setTransferTimeout(spec.timeoutMs);
    if (!spec.contentType.isEmpty())
        request.setRawHeader("Content-Type", spec.contentType);
    if (!spec.bearerToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + spec.bearerToken.toUtf8());

    QNetworkReply *reply = nullptr;
    if (isIdempotent(spec.method)) {
        // Sent again by the network layer on a new connection when a kept-
        // alive one closes under it, which changes nothing on the server.
        reply = m_network.sendCustomRequest(request, spec.method, spec.body);
    } else {
        // Streamed from a body that cannot be read twice (see
        // SingleSendBody); the length goes in the header as the network
        // layer would put it.
        request.setHeader(QNetworkRequest::ContentLengthHeader, spec.body.size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto *body = new SingleSendBody(spec.body);
        reply = m_network.sendCustomRequest(request, spec.method, body);
        body->setParent(reply);
        // The answer's head reaches this thread before the network layer asks
        // for the body again to follow the redirect.
        connect(reply, &QNetworkReply::metaDataChanged, body, [reply, body] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 307 || status == 308)
                body->allowOneRewind();
        });
    }
    auto buffer = std::make_shared<QByteArray>();
    const qint64 maxBytes = spec.maxResponseBytes;

    // Deleted however the request ends, also when its context is gone.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // A request whose context is destroyed can never answer anyone: stop it so
    // that it neither keeps downloading into memory nor lingers until the
    // transport goes. Its handlers are cut first, because the context is
    // already half destroyed when it announces it.
    connect(context, &QObject::destroyed, reply, [reply, context] {
        QObject::disconnect(reply, nullptr, context, nullptr);
        reply->abort();
    });

    connect(reply, &QNetworkReply::readyRead, context, [reply, buffer, maxBytes] {
        appendCapped(reply, *buffer, maxBytes);
        if (buffer->size() > maxBytes) {
            reply->setProperty(tooLargeProperty, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, context, [reply, buffer, maxBytes, callback = std::move(callback)] {
        appendCapped(reply, *buffer, maxBytes);
        HttpResponse response;
        response.url = reply->url();
        if (reply->property(tooLargeProperty).toBool() || buffer->size() > maxBytes) {
            response.error = HttpTransport::tr("Launcher backend response exceeded its size limit.");
        } else {
            response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            response.body = *buffer;
            if (reply->error() != QNetworkReply::NoError)
                response.error = HttpTransport::tr("Launcher backend request failed: %1").arg(reply->errorString());
        }
        reply->deleteLater();
        callback(std::move(response));
    });
}

ArtifactDownload *HttpTransport::download(const QUrl &url, int timeoutMs, QObject *parent, int maxRedirects,
                                          bool allowLoopbackHttp)
{
    if (!isAllowedUrl(url, allowLoopbackHttp) || timeoutMs <= 0 || maxRedirects < 0 || !parent)
        return nullptr;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setMaximumRedirectsAllowed(maxRedirects);
    // Left alone, the network layer offers every encoding it knows and then
    // refuses a body that expands more than it allows, so a server that
    // compresses a large, regular file as offered could never deliver it.
    // The file is checked by its own size and digest; it is asked for as
    // it is.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = m_network.get(request);
    // Without a bound the network layer reads the socket as fast as it can
    // and keeps whatever the receiver has not taken yet: a slow disk would
    // have the whole artifact in memory. With one, it stops reading the
    // socket while this much waits.
    reply->setReadBufferSize(1024 * 1024);
    return new ArtifactDownload(reply, allowLoopbackHttp, parent);
}
