/*
 * Creates a separate manager on every call, because a QNetworkAccessManager belongs to the thread
 * that creates it; what the managers have in common is the backend URL and installation id kept
 * here.
 */
#include "runtime/LauncherNetworkAccessManagerFactory.h"

#include "runtime/LauncherNetworkAccessManager.h"

LauncherNetworkAccessManagerFactory::LauncherNetworkAccessManagerFactory(const QUrl &backendUrl,
                                                                         const QByteArray &installationId)
    : m_backendUrl(backendUrl)
    , m_installationId(installationId)
{
}

LauncherNetworkAccessManagerFactory::~LauncherNetworkAccessManagerFactory() = default;

QNetworkAccessManager *LauncherNetworkAccessManagerFactory::create(QObject *parent)
{
    return new LauncherNetworkAccessManager(m_backendUrl, m_installationId, parent);
}
