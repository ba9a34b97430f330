#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QSet>
#include <QUrl>

// The network access of the QML documents: requests to the backend's origin
// carry the installation id, and their redirects are followed by the
// engine's loaders through this manager, so that the id stays with that
// origin; a redirect of theirs from https to plain http is refused, as Qt
// refuses it elsewhere. Nothing else is added or refused.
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
    static constexpr qsizetype lessSafeTargetLimit = 64;

    QUrl m_backendUrl;
    QByteArray m_installationId;
    // Redirect targets of backend replies that leave https, until a loader
    // asks for them.
    QSet<QUrl> m_lessSafeTargets;
};
