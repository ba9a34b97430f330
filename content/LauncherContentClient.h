#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <functional>

#include "content/LauncherMarketItem.h"
#include "content/LauncherNewsItem.h"
#include "content/LauncherPoll.h"
#include "core/HttpExchange.h"

class AuthenticationService;
class HttpTransport;

// The launcher's client of the backend's content endpoints. Each call becomes
// one request and is answered by exactly one of its two signals (the click
// report by none); a refused call answers before it returns. The client keeps
// no per-request state: request ids are the caller's, echoed unchanged.
class LauncherContentClient : public QObject
{
    Q_OBJECT

public:
    // transport must outlive the client.
    explicit LauncherContentClient(HttpTransport *transport, QObject *parent = nullptr);

    // Enables the single refresh-and-retry of requests that got a 401.
    void setAuthenticationService(AuthenticationService *authenticationService);
    bool isConfigured() const;

    void fetchNews(const QString &gameId, const QString &locale, qulonglong requestId);
    void recordNewsClick(const QString &newsId, const QString &accessToken);
    void fetchMarket(const QString &gameId, const QString &locale, const QString &accessToken, qulonglong requestId);
    void fetchMarketCharacters(int gameAccountId, const QString &accessToken, qulonglong requestId);
    void createMarketOrder(const QString &gameId, const QString &itemId, int gameAccountId, int characterId,
                           int quantity, const QString &idempotencyKey, const QString &accessToken,
                           qulonglong requestId);
    void createMarketCheckout(const QString &gameId, const QString &offerId, const QString &accessToken,
                              qulonglong requestId);
    void fetchPolls(const QString &gameId, const QString &locale, const QString &accessToken, qulonglong requestId);
    // requestId is echoed by the answer like the other operations' ids: a
    // poll id alone cannot tell two submissions for the same poll apart.
    void submitPollResponse(const QString &pollId, const QStringList &optionIds, const QString &feedback,
                            const QString &accessToken, qulonglong requestId);

Q_SIGNALS:
    void newsReceived(QString gameId, qulonglong requestId, QList<LauncherNewsItem> items);
    void newsRequestFailed(qulonglong requestId, QString message);
    void marketReceived(QString gameId, qulonglong requestId, LauncherMarketCurrency currency,
                        QList<LauncherMarketItem> items);
    void marketRequestFailed(qulonglong requestId, QString message);
    void marketCheckoutCreated(qulonglong requestId, QUrl checkoutUrl);
    void marketCheckoutFailed(qulonglong requestId, QString message);
    void marketCharactersReceived(qulonglong requestId, QList<LauncherMarketCharacter> characters);
    void marketCharactersFailed(qulonglong requestId, QString message);
    void marketOrderCreated(qulonglong requestId, qlonglong balance, QString status);
    // outcomeUnknown: the backend may have carried the order out (no reply,
    // a time-out, a 5xx or a 2xx that could not be read); false when it
    // refused it with a 4xx or the call was refused before anything was sent.
    void marketOrderFailed(qulonglong requestId, QString message, bool outcomeUnknown);
    void pollsReceived(qulonglong requestId, QList<LauncherPoll> items);
    void pollFetchFailed(qulonglong requestId, QString message);
    void pollSubmitted(QString pollId, qulonglong requestId);
    void pollSubmissionFailed(QString message, qulonglong requestId);

private:
    using ReplyHandler = std::function<void(HttpResponse)>;

    void sendAuthenticated(HttpRequestSpec spec, ReplyHandler handler);
    // The base URL's path without one trailing "/", then path, then the query
    // items in order, each value percent-encoded.
    QUrl endpointUrl(const QString &path, const QList<std::pair<QString, QString>> &query) const;

    HttpTransport *m_transport;
    AuthenticationService *m_authenticationService = nullptr;
};
