/*
 * Asks the backend for news, market data and polls, and sends orders, checkouts, poll answers and
 * news clicks. Every request method takes the same path: check the arguments, fill an
 * HttpRequestSpec, send it, test the status, let a document reader judge the body, then emit a
 * signal. News goes straight to the transport without a token; the rest pass through
 * sendAuthenticated(). The only members are the transport and the authentication service, so
 * whatever a reply needs, such as the request id, travels in the lambda that handles it.
 */
#include "content/LauncherContentClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "accounts/AuthenticatedRequest.h"
#include "content/ContentJson.h"
#include "content/MarketDocument.h"
#include "content/NewsDocument.h"
#include "content/PollDocument.h"
#include "core/HttpTransport.h"
#include "core/LauncherApiError.h"

using namespace Qt::StringLiterals;

namespace {

// The caps are in bytes: 1048576 is 1024 * 1024, or 1 MiB, and the two below are 256 KiB and 64
// KiB. A reader that starts to accept longer documents may need its cap raised as well.
constexpr qint64 newsResponseCap = 1048576;
constexpr qint64 largeResponseCap = 262144;
constexpr qint64 smallResponseCap = 65536;
constexpr int fetchTimeoutMs = 10000;
// Used by the order and checkout calls, which get 5 seconds more than the other requests.
constexpr int purchaseTimeoutMs = 15000;

// Both tests are needed, because an exchange can carry an error text whatever its status code
// says. Only 200 to 299 passes, so a 304 takes the failure path.
bool isSuccess(const HttpResponse &response)
{
    return response.error.isEmpty() && response.statusCode >= 200 && response.statusCode <= 299;
}

QByteArray compactJson(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, which is the order the backend expects.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Queued signal connections look argument types up at run time, so the records and lists that the
// signals carry are registered before the first emit. Registering a type again returns the same
// id, which makes it harmless to construct several clients.
void registerMetaTypes()
{
    qRegisterMetaType<LauncherNewsContentBlock>();
    qRegisterMetaType<LauncherNewsItem>();
    qRegisterMetaType<QList<LauncherNewsItem>>();
    qRegisterMetaType<LauncherMarketOffer>();
    qRegisterMetaType<LauncherMarketCurrency>();
    qRegisterMetaType<LauncherMarketPurchaseOption>();
    qRegisterMetaType<LauncherMarketItem>();
    qRegisterMetaType<QList<LauncherMarketItem>>();
    qRegisterMetaType<LauncherMarketCharacter>();
    qRegisterMetaType<QList<LauncherMarketCharacter>>();
    qRegisterMetaType<LauncherPollOption>();
    qRegisterMetaType<LauncherPoll>();
    qRegisterMetaType<QList<LauncherPoll>>();
}

} // namespace

LauncherContentClient::LauncherContentClient(HttpTransport *transport, QObject *parent)
    : QObject(parent)
    , m_transport(transport)
{
    registerMetaTypes();
}

// Only the pointer is stored and ownership stays with the caller. It is read anew for each
// authenticated request, so a change affects the requests sent after it.
void LauncherContentClient::setAuthenticationService(AuthenticationService *authenticationService)
{
    m_authenticationService = authenticationService;
}

// A null transport counts as not configured. Every request method tests this first, since the code
// after the test dereferences m_transport without another check.
bool LauncherContentClient::isConfigured() const
{
    return m_transport && m_transport->isConfigured();
}

// Call this only after isConfigured() returned true, as it reads the base URL through m_transport.
QUrl LauncherContentClient::endpointUrl(const QString &path, const QList<std::pair<QString, QString>> &query) const
{
    return HttpTransport::endpointUrl(m_transport->baseUrl(), path, query);
}

// The one way out for requests that carry a bearer token. The spec and the handler are moved on
// and must not be used here afterwards.
void LauncherContentClient::sendAuthenticated(HttpRequestSpec spec, ReplyHandler handler)
{
    AuthenticatedRequest::send(m_transport, m_authenticationService, std::move(spec), this, std::move(handler));
}

// Needs no access token. The request id comes back in whichever of the two signals answers, so the
// caller can tell a late reply from the current one.
void LauncherContentClient::fetchNews(const QString &gameId, const QString &locale, qulonglong requestId)
{
    if (!isConfigured()) {
        Q_EMIT newsRequestFailed(requestId, LauncherApiError::unknownErrorMessage());
        return;
    }
    HttpRequestSpec spec;
    spec.method = "GET";
    // The limit of 3 is a request to the backend; the number of items is not checked again in this
    // method.
    spec.url = endpointUrl(u"/api/v1/news"_s, {{u"gameId"_s, gameId}, {u"locale"_s, locale}, {u"limit"_s, u"3"_s}});
    spec.timeoutMs = fetchTimeoutMs;
    spec.maxResponseBytes = newsResponseCap;
    // gameId is captured by value because the parameter is a reference that may be gone when the
    // reply arrives.
    m_transport->send(spec, this, [this, gameId, requestId](HttpResponse response) {
        if (!isSuccess(response)) {
            Q_EMIT newsRequestFailed(requestId, LauncherApiError::userMessage(response));
            return;
        }
        QList<LauncherNewsItem> items;
        // A 2xx reply with an unreadable body is reported as a failure with the general message,
        // so an empty news list always means that the document was accepted.
        if (!NewsDocument::parse(response.body, gameId, response.url, items)) {
            Q_EMIT newsRequestFailed(requestId, LauncherApiError::unknownErrorMessage());
            return;
        }
        Q_EMIT newsReceived(gameId, requestId, items);
    });
}

// Fire and forget: a refused call returns silently and the reply is dropped, so no caller can
// learn whether the click was counted.
void LauncherContentClient::recordNewsClick(const QString &newsId, const QString &accessToken)
{
    // newsId is pasted into the path below without encoding, so it has to pass the id check first.
    if (!isConfigured() || accessToken.isEmpty() || !ContentJson::isContentId(newsId))
        return;
    HttpRequestSpec spec;
    spec.method = "POST";
    spec.path = u"/api/v1/news/"_s + newsId + u"/clicks"_s;
    spec.bearerToken = accessToken;
    spec.timeoutMs = fetchTimeoutMs;
    spec.maxResponseBytes = smallResponseCap;
    sendAuthenticated(spec, [](const HttpResponse &) {});
}

// A missing token and an unconfigured transport give the same message, and in both cases the
// signal is emitted before this method returns.
void LauncherContentClient::fetchMarket(const QString &gameId, const QString &locale, const QString &accessToken,
                                        qulonglong requestId)
{
    if (!isConfigured() || accessToken.isEmpty()) {
        Q_EMIT marketRequestFailed(requestId, tr("The market is available after signing in."));
        return;
    }
    HttpRequestSpec spec;
    spec.method = "GET";
    spec.url = endpointUrl(u"/api/v1/market"_s, {{u"gameId"_s, gameId}, {u"locale"_s, locale}});
    spec.bearerToken = accessToken;
    spec.timeoutMs = fetchTimeoutMs;
    spec.maxResponseBytes = largeResponseCap;
    sendAuthenticated(spec, [this, gameId, requestId](HttpResponse response) {
        if (!isSuccess(response)) {
            Q_EMIT marketRequestFailed(requestId, LauncherApiError::userMessage(response));
            return;
        }
        LauncherMarketCurrency currency;
        QList<LauncherMarketItem> items;
        // The reply's own URL goes along because the reader resolves the items' image paths
        // against it.
        if (!MarketDocument::parseMarket(response.body, gameId, response.url, currency, items)) {
            Q_EMIT marketRequestFailed(requestId, LauncherApiError::unknownErrorMessage());
            return;
        }
        Q_EMIT marketReceived(gameId, requestId, currency, items);
    });
}

// Lists the characters of one game account. Account ids start at 1, so a 0 or a negative id is
// refused before anything is sent.
void LauncherContentClient::fetchMarketCharacters(int gameAccountId, const QString &accessToken, qulonglong requestId)
{
    if (!isConfigured() || accessToken.isEmpty() || gameAccountId < 1) {
        Q_EMIT marketCharactersFailed(requestId, tr("Select a game account before choosing a character."));
        return;
    }
    HttpRequestSpec spec;
    spec.method = "GET";
    spec.url = endpointUrl(u"/api/v1/market/characters"_s, {{u"gameAccountId"_s, QString::number(gameAccountId)}});
    spec.bearerToken = accessToken;
    spec.timeoutMs = fetchTimeoutMs;
    spec.maxResponseBytes = smallResponseCap;
    sendAuthenticated(spec, [this, requestId](HttpResponse response) {
        if (!isSuccess(response)) {
            Q_EMIT marketCharactersFailed(requestId, LauncherApiError::userMessage(response));
            return;
        }
        QList<LauncherMarketCharacter> characters;
        if (!MarketDocument::parseCharacters(response.body, characters)) {
            Q_EMIT marketCharactersFailed(requestId, LauncherApiError::unknownErrorMessage());
            return;
        }
        Q_EMIT marketCharactersReceived(requestId, characters);
    });
}

// Buys an item for one character. The idempotency key is the caller's and is sent unchanged; no
// key is made here, so whoever repeats an order decides whether it carries the old key or a new
// one.
void LauncherContentClient::createMarketOrder(const QString &gameId, const QString &itemId, int gameAccountId,
                                              int characterId, int quantity, const QString &idempotencyKey,
                                              const QString &accessToken, qulonglong requestId)
{
    // Quantity must lie between 1 and maximumQuantity, the same bounds the market reader applies
    // to purchase options, so an option taken from a parsed market passes this test.
    if (!isConfigured() || accessToken.isEmpty() || gameAccountId < 1 || characterId < 1 || quantity < 1
        || quantity > MarketDocument::maximumQuantity || itemId.isEmpty() || idempotencyKey.isEmpty()) {
        // The final false tells the caller that the order cannot have taken effect, as nothing was
        // sent.
        Q_EMIT marketOrderFailed(requestId, tr("Choose a character before buying this item."), false);
        return;
    }
    HttpRequestSpec spec;
    spec.method = "POST";
    spec.path = u"/api/v1/market/orders"_s;
    spec.body = compactJson(QJsonObject{{u"characterId"_s, characterId},
                                        {u"gameAccountId"_s, gameAccountId},
                                        {u"gameId"_s, gameId},
                                        {u"idempotencyKey"_s, idempotencyKey},
                                        {u"itemId"_s, itemId},
                                        {u"quantity"_s, quantity}});
    spec.contentType = "application/json";
    spec.bearerToken = accessToken;
    spec.timeoutMs = purchaseTimeoutMs;
    spec.maxResponseBytes = smallResponseCap;
    sendAuthenticated(spec, [this, requestId](HttpResponse response) {
        if (!isSuccess(response)) {
            // Only a 4xx is a refusal; anything else may have reached the backend.
            const bool refused = response.statusCode >= 400 && response.statusCode <= 499;
            // A 409 makes refused true and is reported with outcomeUnknown false; a 503 falls
            // outside 400 to 499 and is reported with true.
            Q_EMIT marketOrderFailed(requestId, LauncherApiError::userMessage(response), !refused);
            return;
        }
        qint64 balance = 0;
        QString status;
        if (!MarketDocument::parseOrder(response.body, balance, status)) {
            // The backend answered with a 2xx, so the order may well exist although its reply
            // cannot be read; hence outcomeUnknown is true.
            Q_EMIT marketOrderFailed(requestId, LauncherApiError::unknownErrorMessage(), true);
            return;
        }
        Q_EMIT marketOrderCreated(requestId, balance, status);
    });
}

// Starts the purchase of a coin offer. Success yields a URL, which is handed to the caller in the
// signal; nothing is opened here.
void LauncherContentClient::createMarketCheckout(const QString &gameId, const QString &offerId,
                                                 const QString &accessToken, qulonglong requestId)
{
    if (!isConfigured() || accessToken.isEmpty()) {
        Q_EMIT marketCheckoutFailed(requestId, tr("The market is available after signing in."));
        return;
    }
    HttpRequestSpec spec;
    spec.method = "POST";
    spec.path = u"/api/v1/market/checkouts"_s;
    spec.body = compactJson(QJsonObject{{u"gameId"_s, gameId}, {u"offerId"_s, offerId}});
    spec.contentType = "application/json";
    spec.bearerToken = accessToken;
    spec.timeoutMs = purchaseTimeoutMs;
    spec.maxResponseBytes = smallResponseCap;
    sendAuthenticated(spec, [this, requestId](HttpResponse response) {
        if (!isSuccess(response)) {
            Q_EMIT marketCheckoutFailed(requestId, LauncherApiError::userMessage(response));
            return;
        }
        QUrl checkoutUrl;
        // The reader accepts only an https URL with a host, so marketCheckoutCreated() does not
        // carry an empty or relative one.
        if (!MarketDocument::parseCheckout(response.body, checkoutUrl)) {
            Q_EMIT marketCheckoutFailed(requestId, LauncherApiError::unknownErrorMessage());
            return;
        }
        Q_EMIT marketCheckoutCreated(requestId, checkoutUrl);
    });
}

// Follows the pattern of fetchMarket(), but pollsReceived() carries no game id, so a caller has to
// match the reply by its request id.
void LauncherContentClient::fetchPolls(const QString &gameId, const QString &locale, const QString &accessToken,
                                       qulonglong requestId)
{
    if (!isConfigured() || accessToken.isEmpty()) {
        Q_EMIT pollFetchFailed(requestId, tr("Polls are available after signing in."));
        return;
    }
    HttpRequestSpec spec;
    spec.method = "GET";
    spec.url = endpointUrl(u"/api/v1/polls"_s, {{u"gameId"_s, gameId}, {u"locale"_s, locale}});
    spec.bearerToken = accessToken;
    spec.timeoutMs = fetchTimeoutMs;
    spec.maxResponseBytes = largeResponseCap;
    sendAuthenticated(spec, [this, requestId](HttpResponse response) {
        if (!isSuccess(response)) {
            Q_EMIT pollFetchFailed(requestId, LauncherApiError::userMessage(response));
            return;
        }
        QList<LauncherPoll> polls;
        if (!PollDocument::parse(response.body, polls)) {
            Q_EMIT pollFetchFailed(requestId, LauncherApiError::unknownErrorMessage());
            return;
        }
        Q_EMIT pollsReceived(requestId, polls);
    });
}

// Sends the chosen options and the feedback text of one poll. The choices are not checked against
// the poll's minimum and maximum here, so that is up to the caller or the backend.
void LauncherContentClient::submitPollResponse(const QString &pollId, const QStringList &optionIds,
                                               const QString &feedback, const QString &accessToken,
                                               qulonglong requestId)
{
    if (!isConfigured() || accessToken.isEmpty() || !ContentJson::isContentId(pollId)) {
        // Both poll submission signals take the request id last, whereas the other signals that
        // carry a message put it first.
        Q_EMIT pollSubmissionFailed(tr("The poll response could not be prepared."), requestId);
        return;
    }
    HttpRequestSpec spec;
    spec.method = "POST";
    spec.path = u"/api/v1/polls/"_s + pollId + u"/responses"_s;
    // An empty option list is sent as an empty JSON array and an empty feedback as an empty
    // string; neither key is left out.
    spec.body = compactJson(QJsonObject{{u"feedback"_s, feedback},
                                        {u"selectedOptionIds"_s, QJsonArray::fromStringList(optionIds)}});
    spec.contentType = "application/json";
    spec.bearerToken = accessToken;
    spec.timeoutMs = fetchTimeoutMs;
    spec.maxResponseBytes = largeResponseCap;
    sendAuthenticated(spec, [this, pollId, requestId](HttpResponse response) {
        if (!isSuccess(response)) {
            Q_EMIT pollSubmissionFailed(LauncherApiError::userMessage(response), requestId);
            return;
        }
        // A 2xx alone does not count as success: the body must also be accepted for this very poll
        // id, which is why pollId is captured.
        if (!PollDocument::isAcceptedResponse(response.body, pollId)) {
            Q_EMIT pollSubmissionFailed(LauncherApiError::unknownErrorMessage(), requestId);
            return;
        }
        Q_EMIT pollSubmitted(pollId, requestId);
    });
}
