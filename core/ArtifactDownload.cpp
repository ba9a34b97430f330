#include "core/ArtifactDownload.h"

#include <QNetworkReply>

#include "core/HttpTransport.h"

ArtifactDownload::ArtifactDownload(QNetworkReply *reply, bool allowLoopbackHttp, QObject *parent)
    : QObject(parent)
    , m_reply(reply)
    , m_allowLoopbackHttp(allowLoopbackHttp)
{
    connect(m_reply, &QNetworkReply::readyRead, this, &ArtifactDownload::readAvailable);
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

void ArtifactDownload::checkRedirect(const QUrl &url)
{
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
