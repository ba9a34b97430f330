#pragma once

#include <QByteArray>
#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

// Gives the QML engine managers that identify the installation to the
// backend. The engine may call create() from its loader threads; the two
// members never change after construction.
class LauncherNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    LauncherNetworkAccessManagerFactory(const QUrl &backendUrl, const QByteArray &installationId);
    ~LauncherNetworkAccessManagerFactory() override;

    QNetworkAccessManager *create(QObject *parent) override;

private:
    const QUrl m_backendUrl;
    const QByteArray m_installationId;
};
