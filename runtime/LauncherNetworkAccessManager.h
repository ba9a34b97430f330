#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QUrl>

// The network access of the QML documents: requests to the backend's origin
// carry the installation id and follow redirects only within that origin;
// nothing else is added or refused.
class LauncherNetworkAccessManager : public QNetworkAccessManager
{
public:
    LauncherNetworkAccessManager(const QUrl &backendUrl, const QByteArray &installationId, QObject *parent = nullptr);
    ~LauncherNetworkAccessManager() override;

    // Same scheme and host ignoring case, same port where an absent port
    // counts as -1, so an explicit default port on one side only differs.
    static bool sameOrigin(const QUrl &url, const QUrl &backendUrl);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

private:
    QUrl m_backendUrl;
    QByteArray m_installationId;
};
