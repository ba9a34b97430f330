#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <utility>

#include "core/HttpExchange.h"

class ArtifactDownload;
class QNetworkRequest;

// The launcher's only road to its backend. Every request carries the
// identification headers, may not leave the backend's origin (not even by a
// redirect, since the bearer token and the installation id would go along),
// has a capped answer and ends in exactly one callback. Artifact downloads
// start here too but follow their own URL policy and carry no headers.
class HttpTransport : public QObject
{
    Q_OBJECT

public:
    // Not configured, with a fresh installation id; for the meta-type machinery.
    explicit HttpTransport(QObject *parent = nullptr);
    HttpTransport(const QUrl &baseUrl, const QString &installationId, QObject *parent = nullptr);
    ~HttpTransport() override;

    bool isConfigured() const;
    QUrl baseUrl() const;

    // Calls callback exactly once: before returning when the request is
    // refused, later from the event loop otherwise, never after context is
    // destroyed.
    void send(const HttpRequestSpec &spec, QObject *context, std::function<void(HttpResponse)> callback);

    // A running download owned by parent, or null when the arguments are refused.
    ArtifactDownload *download(const QUrl &url, int timeoutMs, QObject *parent, int maxRedirects,
                               bool allowLoopbackHttp);

    static bool isAllowedUrl(const QUrl &url, bool allowLoopbackHttp);
    static bool isLoopbackHost(const QString &host);

    using QueryItems = QList<std::pair<QString, QString>>;
    // An absolute URL below baseUrl: its path prefix (without a trailing "/")
    // followed by decodedPath, then encodedTail as it is (so that a caller's
    // already-encoded segment is not encoded twice). Query keys and values go
    // out exactly as given: every reserved character, "%" and "+" included,
    // is percent-encoded, never read as syntax.
    static QUrl endpointUrl(const QUrl &baseUrl, const QString &decodedPath, const QueryItems &query = {},
                            const QString &encodedTail = QString());

private:
    static bool isAllowedBaseUrl(const QUrl &url);
    bool isSameOrigin(const QUrl &url) const;
    QNetworkRequest buildRequest(const QUrl &url) const;
    QUrl targetFor(const HttpRequestSpec &spec) const;

    QNetworkAccessManager m_network;
    QUrl m_baseUrl;
    QString m_installationId;
};
