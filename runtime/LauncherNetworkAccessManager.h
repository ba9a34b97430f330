#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QSet>
#include <QUrl>

// The network access of the QML documents: requests to the backend's origin
// carry the installation id, and their redirects are followed by the
// engine's loaders through this manager, so that the id stays with that
// origin; a redirect of theirs from https to plain http is refused, as Qt
// refuses it elsewhere. Replies are kept to a picture's size; nothing else
// is added or refused.
class LauncherNetworkAccessManager : public QNetworkAccessManager
{
public:
    LauncherNetworkAccessManager(const QUrl &backendUrl, const QByteArray &installationId, QObject *parent = nullptr);
    ~LauncherNetworkAccessManager() override;

    // The engine's image loaders keep a whole reply in memory before they
    // decode it, so a reply announced or grown beyond this is aborted: the
    // picture fails as a missing one does. Even an uncompressed RGBA PNG of
    // the program's largest picture (2497 x 1347, about 12.8 MiB) fits.
    static constexpr qint64 maximumReplyBytes = 16 * 1024 * 1024;

    // Same scheme and host ignoring case, same port where an absent port
    // counts as -1, so an explicit default port on one side only differs.
    static bool sameOrigin(const QUrl &url, const QUrl &backendUrl);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

private:
    static QNetworkReply *limitSize(QNetworkReply *reply);

    static constexpr qsizetype lessSafeTargetLimit = 64;

    QUrl m_backendUrl;
    QByteArray m_installationId;
    // Redirect targets of backend replies that leave https, until a loader
    // asks for them.
    QSet<QUrl> m_lessSafeTargets;
};
