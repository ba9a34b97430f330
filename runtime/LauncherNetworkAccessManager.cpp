#include "runtime/LauncherNetworkAccessManager.h"

#include <QNetworkReply>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

LauncherNetworkAccessManager::LauncherNetworkAccessManager(const QUrl &backendUrl, const QByteArray &installationId,
                                                           QObject *parent)
    : QNetworkAccessManager(parent)
    , m_backendUrl(backendUrl)
    , m_installationId(installationId)
{
}

LauncherNetworkAccessManager::~LauncherNetworkAccessManager() = default;

bool LauncherNetworkAccessManager::sameOrigin(const QUrl &url, const QUrl &backendUrl)
{
    return url.isValid() && backendUrl.isValid()
        && url.scheme().compare(backendUrl.scheme(), Qt::CaseInsensitive) == 0
        && url.host(QUrl::FullyDecoded).compare(backendUrl.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && url.port(-1) == backendUrl.port(-1);
}

QNetworkReply *LauncherNetworkAccessManager::limitSize(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > maximumReplyBytes || total > maximumReplyBytes)
            reply->abort();
    });
    return reply;
}

QNetworkReply *LauncherNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest &request,
                                                           QIODevice *outgoingData)
{
    if (m_lessSafeTargets.remove(request.url())) {
        // A loader following a backend redirect from https to plain http,
        // which Qt refuses when it follows a redirect itself. Loaded from
        // the cache only, which this manager does not have: it fails
        // without being sent.
        QNetworkRequest refused(request);
        refused.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysCache);
        return limitSize(QNetworkAccessManager::createRequest(operation, refused, outgoingData));
    }
    if (!sameOrigin(request.url(), m_backendUrl))
        return limitSize(QNetworkAccessManager::createRequest(operation, request, outgoingData));

    QNetworkRequest extended(request);
    extended.setRawHeader(QByteArrayLiteral("Halvern-Installation-Id"), m_installationId);
    // Qt would follow a redirect with a copy of this request, headers
    // included, without coming back here. Left to the engine's image
    // loaders instead, which follow it with a new request through this
    // manager: the id goes only to the backend's origin, and an image the
    // backend sends elsewhere still loads.
    extended.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = limitSize(QNetworkAccessManager::createRequest(operation, extended, outgoingData));
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (!target.isValid())
            return;
        const QUrl from = reply->url();
        const QUrl to = from.resolved(target.toUrl());
        if (from.scheme().compare("https"_L1, Qt::CaseInsensitive) == 0
            && to.scheme().compare("https"_L1, Qt::CaseInsensitive) != 0) {
            // Followed right after the reply ends; a target never followed
            // (past the loader's redirect limit) stays in a set kept small.
            if (m_lessSafeTargets.size() >= lessSafeTargetLimit)
                m_lessSafeTargets.clear();
            m_lessSafeTargets.insert(to);
        }
    });
    return reply;
}
