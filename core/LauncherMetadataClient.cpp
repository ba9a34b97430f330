/*
 * Builds the three GET requests for launcher configuration, latest release and game manifest, and
 * turns each outcome into a signal. The public fetch methods differ only in URL, limits and
 * EnvelopeKind; fetchEnvelope() sends them all and uses the kind to choose the signal. No record
 * of running requests is kept: the request id and kind travel inside the callback, so several
 * fetches may overlap and finish in any order.
 */
#include "core/LauncherMetadataClient.h"

#include <QList>
#include <QPair>
#include <QUrl>

#include "core/BuildConfig.h"
#include "core/HttpTransport.h"
#include "core/LauncherApiError.h"

using namespace Qt::StringLiterals;

namespace {

// The manifest gets 15 seconds and 12 MiB (12 * 1048576 bytes), the two smaller documents 10
// seconds and 1 MiB each.
constexpr int documentTimeoutMs = 10000;
constexpr qint64 documentMaxBytes = 1048576;
constexpr int manifestTimeoutMs = 15000;
constexpr qint64 manifestMaxBytes = 12582912;


QString launcherVersion()
{
    return QString::fromLatin1(Halvern::BuildConfig::launcherVersion);
}

// Fields not set here keep the defaults of HttpRequestSpec.
HttpRequestSpec getSpec(const QUrl &url, int timeoutMs, qint64 maxBytes)
{
    HttpRequestSpec spec;
    spec.method = QByteArrayLiteral("GET");
    spec.url = url;
    spec.timeoutMs = timeoutMs;
    spec.maxResponseBytes = maxBytes;
    return spec;
}

} // namespace

// The transport is borrowed, not owned, and must stay alive as long as fetches are made. The
// assertion disappears in release builds, so a null pointer would only show at the first use.
LauncherMetadataClient::LauncherMetadataClient(HttpTransport *transport, QObject *parent)
    : QObject(parent)
    , m_transport(transport)
{
    Q_ASSERT(m_transport);
}

bool LauncherMetadataClient::isConfigured() const
{
    return m_transport->isConfigured();
}

void LauncherMetadataClient::fetchConfiguration(const QString &locale, qulonglong requestId)
{
    const QUrl url = HttpTransport::endpointUrl(m_transport->baseUrl(), u"/api/v1/configuration"_s,
                                                {{u"launcherVersion"_s, launcherVersion()},
                                                 {u"platform"_s, u"windows"_s},
                                                 {u"architecture"_s, u"x86_64"_s},
                                                 {u"locale"_s, locale}});
    fetchEnvelope(getSpec(url, documentTimeoutMs, documentMaxBytes), requestId, EnvelopeKind::Configuration);
}

void LauncherMetadataClient::fetchLatestRelease(const QString &channel, qulonglong requestId)
{
    const QUrl url = HttpTransport::endpointUrl(m_transport->baseUrl(), u"/api/v1/launcher/releases/latest"_s,
                                                {{u"channel"_s, channel},
                                                 {u"platform"_s, u"windows"_s},
                                                 {u"architecture"_s, u"x86_64"_s},
                                                 {u"currentVersion"_s, launcherVersion()}});
    fetchEnvelope(getSpec(url, documentTimeoutMs, documentMaxBytes), requestId, EnvelopeKind::Release);
}

void LauncherMetadataClient::fetchManifest(const QString &gameId, const QString &channel, qulonglong requestId)
{
    // The game id is one path segment whatever it holds: "/" and "%" are
    // encoded like every other character outside the unreserved set.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(gameId));
    // The segment goes in as the encoded tail: game id "a/b" becomes "a%2Fb" and the path ends in
    // "games/a%2Fb/manifest". As part of the decoded path its "%" would be encoded a second time.
    const QUrl url = HttpTransport::endpointUrl(m_transport->baseUrl(), u"/api/v1/games/"_s,
                                                {{u"channel"_s, channel}}, segment + "/manifest"_L1);
    fetchEnvelope(getSpec(url, manifestTimeoutMs, manifestMaxBytes), requestId, EnvelopeKind::Manifest);
}

// The failure signal can fire before the fetch method returns, both here when nothing is
// configured and when the transport refuses the request. Callers must therefore connect their
// slots and note the request id before they fetch.
void LauncherMetadataClient::fetchEnvelope(HttpRequestSpec spec, qulonglong requestId, EnvelopeKind kind)
{
    if (!m_transport->isConfigured()) {
        emitFailure(kind, requestId, LauncherApiError::unknownErrorMessage());
        return;
    }
    // Passing this as context is what makes capturing it sound: the transport drops the callback
    // once the client is destroyed.
    m_transport->send(spec, this, [this, requestId, kind](const HttpResponse &response) {
        if (response.error.isEmpty() && response.statusCode >= 200 && response.statusCode <= 299) {
            switch (kind) {
            case EnvelopeKind::Manifest:
                Q_EMIT manifestReceived(requestId, response.body);
                return;
            case EnvelopeKind::Configuration:
                Q_EMIT configurationReceived(requestId, response.body);
                return;
            case EnvelopeKind::Release:
                Q_EMIT releaseReceived(requestId, response.body);
                return;
            }
        }
        // A 404 counts as "nothing published" only together with the backend's own code. A bare
        // 404, say from a wrong path, remains a failure.
        if (kind == EnvelopeKind::Release && response.statusCode == 404
            && LauncherApiError::parse(response) == "release_not_found"_L1) {
            Q_EMIT releaseNotPublished(requestId);
            return;
        }
        emitFailure(kind, requestId, LauncherApiError::userMessage(response));
    });
}

// There is no default branch, so compilers that check enum switches can point out a kind added
// without a signal.
void LauncherMetadataClient::emitFailure(EnvelopeKind kind, qulonglong requestId, const QString &message)
{
    switch (kind) {
    case EnvelopeKind::Manifest:
        Q_EMIT manifestRequestFailed(requestId, message);
        return;
    case EnvelopeKind::Configuration:
        Q_EMIT configurationRequestFailed(requestId, message);
        return;
    case EnvelopeKind::Release:
        Q_EMIT releaseRequestFailed(requestId, message);
        return;
    }
}
