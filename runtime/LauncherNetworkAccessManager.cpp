#include "runtime/LauncherNetworkAccessManager.h"

#include <QNetworkRequest>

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

QNetworkReply *LauncherNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest &request,
                                                           QIODevice *outgoingData)
{
    QNetworkRequest extended(request);
    if (sameOrigin(request.url(), m_backendUrl)) {
        extended.setRawHeader(QByteArrayLiteral("Halvern-Installation-Id"), m_installationId);
        // A redirect is followed with a copy of this request, headers
        // included, without coming back here: it may not leave the origin.
        extended.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    }
    return QNetworkAccessManager::createRequest(operation, extended, outgoingData);
}
