#include "core/ArtifactDownload.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include "core/HttpTransport.h"

using namespace Qt::StringLiterals;

ArtifactDownload::ArtifactDownload(QNetworkReply *reply, bool allowLoopbackHttp, QObject *parent)
    : QObject(parent)
    , m_reply(reply)
    , m_allowLoopbackHttp(allowLoopbackHttp)
    , m_redirectsLeft(reply->request().maximumRedirectsAllowed())
{
    connect(m_reply, &QNetworkReply::readyRead, this, &ArtifactDownload::readAvailable);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &ArtifactDownload::checkAnnouncedRedirect);
    connect(m_reply, &QNetworkReply::redirected, this, &ArtifactDownload::checkRedirect);
    connect(m_reply, &QNetworkReply::finished, this, &ArtifactDownload::finish);
}

ArtifactDownload::~ArtifactDownload()
{
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

void ArtifactDownload::cancel(const QString &reason)
{
    if (!m_reply)
        return;
    m_cancelReason = reason.trimmed().isEmpty() ? tr("Artifact download was cancelled.") : reason;
    m_reply->abort();
}

void ArtifactDownload::readAvailable()
{
    // An aborted reply is closed and has nothing more to give.
    if (!m_reply || !m_reply->isOpen())
        return;
    const QByteArray chunk = m_reply->readAll();
    if (!chunk.isEmpty())
        Q_EMIT chunkReceived(chunk);
}

void ArtifactDownload::checkAnnouncedRedirect()
{
    // The network layer reports a redirect it follows only after it has
    // already queued the request to the new target, and an abort does not
    // always stop that request. The redirect answer's head comes first, so a
    // target that the policy refuses is refused here, before it is contacted.
    // Redirects that the network layer refuses on its own (one too many, to
    // another scheme, or from https down to http) are left to it and end
    // with its error.
    if (!m_reply || m_redirectsLeft <= 0)
        return;
    switch (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        break;
    default:
        return;
    }
    const QByteArray location = m_reply->rawHeader("Location");
    if (location.isEmpty())
        return;
    const QUrl current = m_reply->url();
    const QUrl target = current.resolved(QUrl::fromEncoded(location));
    const QString scheme = target.scheme().toLower();
    if (scheme != "https"_L1
        && (scheme != "http"_L1 || current.scheme().compare("https"_L1, Qt::CaseInsensitive) == 0))
        return;
    if (!HttpTransport::isAllowedUrl(target, m_allowLoopbackHttp))
        cancel(tr("Artifact download redirected outside the allowed URL policy."));
}

void ArtifactDownload::checkRedirect(const QUrl &url)
{
    --m_redirectsLeft;
    const QUrl target = m_reply ? m_reply->url().resolved(url) : url;
    if (m_reply && !HttpTransport::isAllowedUrl(target, m_allowLoopbackHttp))
        cancel(tr("Artifact download redirected outside the allowed URL policy."));
}

void ArtifactDownload::finish()
{
    if (!m_reply)
        return;
    readAvailable();
    QString error = m_cancelReason;
    if (error.isEmpty() && m_reply->error() != QNetworkReply::NoError)
        error = tr("Artifact download failed: %1").arg(m_reply->errorString());
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    Q_EMIT finished(error);
}
