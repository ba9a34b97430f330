#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

#include "content/LauncherMarketItem.h"
#include "content/LauncherNewsItem.h"
#include "content/LauncherPoll.h"

class AuthenticationService;
class LauncherContentClient;
class LauncherSettings;

// What the launcher shows from the backend's content service for the selected
// game ("contentModel" in QML): the latest news with their read mark, the
// market with its delivery characters, orders and coin checkouts, and the
// community poll the player has not answered yet.
//
// Each kind of request has its own id counter, advanced before the request;
// only the answer carrying the current id is applied. A game change and a
// sign-out advance every counter, so whatever is still in flight is dropped.
// News and market answers must also be for the current game.
class ContentViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList newsItems READ newsItems NOTIFY newsItemsChanged)
    Q_PROPERTY(QVariantList marketItems READ marketItems NOTIFY marketItemsChanged)
    Q_PROPERTY(QVariantMap marketCurrency READ marketCurrency NOTIFY marketChanged)
    Q_PROPERTY(bool marketBusy READ marketBusy NOTIFY marketChanged)
    Q_PROPERTY(bool marketCheckoutBusy READ marketCheckoutBusy NOTIFY marketChanged)
    Q_PROPERTY(QString marketMessage READ marketMessage NOTIFY marketChanged)
    Q_PROPERTY(QVariantList marketCharacters READ marketCharacters NOTIFY marketChanged)
    Q_PROPERTY(int selectedMarketCharacterId READ selectedMarketCharacterId NOTIFY marketChanged)
    Q_PROPERTY(bool marketOrderBusy READ marketOrderBusy NOTIFY marketChanged)
    Q_PROPERTY(bool latestNewsUnread READ latestNewsUnread NOTIFY newsReadStateChanged)
    Q_PROPERTY(QVariantMap activePoll READ activePoll NOTIFY pollChanged)
    Q_PROPERTY(bool pollAvailable READ pollAvailable NOTIFY pollChanged)
    Q_PROPERTY(bool pollNotificationVisible READ pollNotificationVisible NOTIFY pollChanged)
    Q_PROPERTY(bool pollBusy READ pollBusy NOTIFY pollChanged)
    Q_PROPERTY(QString pollMessage READ pollMessage NOTIFY pollChanged)

public:
    // The three collaborators must outlive the view model. Sends nothing.
    ContentViewModel(LauncherSettings *settings, LauncherContentClient *client,
                     AuthenticationService *authentication, QObject *parent = nullptr);

    QVariantList newsItems() const;
    QVariantList marketItems() const;
    QVariantMap marketCurrency() const;
    bool marketBusy() const;
    bool marketCheckoutBusy() const;
    QString marketMessage() const;
    QVariantList marketCharacters() const;
    int selectedMarketCharacterId() const;
    bool marketOrderBusy() const;
    bool latestNewsUnread() const;
    QVariantMap activePoll() const;
    bool pollAvailable() const;
    bool pollNotificationVisible() const;
    bool pollBusy() const;
    QString pollMessage() const;

    // The game whose content is shown; an empty or unchanged id does nothing.
    void setGameId(const QString &gameId);
    // The "status" of an accepted payment callback; invokable, since the
    // launcher's URL handling reaches it by name.
    Q_INVOKABLE void handleCheckoutResult(const QString &status);

    Q_INVOKABLE void refreshNews();
    Q_INVOKABLE void markNewsRead(const QString &newsId);
    Q_INVOKABLE void recordNewsClick(const QString &newsId);
    Q_INVOKABLE void refreshMarket();
    Q_INVOKABLE void startMarketCurrencyCheckout(const QString &offerId);
    Q_INVOKABLE void refreshMarketCharacters();
    Q_INVOKABLE void selectMarketCharacter(int characterId);
    Q_INVOKABLE void purchaseMarketItem(const QString &itemId, int quantity);
    Q_INVOKABLE void dismissPollNotification();
    Q_INVOKABLE void refreshPoll();
    Q_INVOKABLE void submitPoll(const QString &pollId, const QVariantList &selectedOptionIds, const QString &feedback);

Q_SIGNALS:
    void newsItemsChanged();
    void marketItemsChanged();
    void marketChanged();
    void newsReadStateChanged();
    void pollChanged();
    void pollSubmitted();
    // A failure that needs no popup: the news of the current game could not be fetched.
    void nonBlockingError(const QString &message);

private:
    // One order as the backend tells orders apart; its idempotency key is
    // reused only for the very same order.
    struct OrderAttempt
    {
        QString gameId;
        int gameAccountId = 0;
        QString itemId;
        int quantity = 0;
        int characterId = 0;
        QString idempotencyKey;

        bool sameOrderAs(const OrderAttempt &other) const;
    };

    void onAuthenticationChanged();
    void applyBundledNews();
    void applyNews(const QString &gameId, qulonglong requestId, const QList<LauncherNewsItem> &items);
    void onNewsRequestFailed(qulonglong requestId, const QString &message);
    void applyMarket(const QString &gameId, qulonglong requestId, const LauncherMarketCurrency &currency,
                     const QList<LauncherMarketItem> &items);
    void onMarketRequestFailed(qulonglong requestId, const QString &message);
    void sendMarketRequest();
    // After an order: the market request still running, if any, gives way to a new one.
    void replaceRunningMarketRequest();
    void onMarketCheckoutCreated(qulonglong requestId, const QUrl &checkoutUrl);
    void onMarketCheckoutFailed(qulonglong requestId, const QString &message);
    void applyMarketCharacters(qulonglong requestId, const QList<LauncherMarketCharacter> &characters);
    void onMarketCharactersFailed(qulonglong requestId, const QString &message);
    void onMarketOrderCreated(qulonglong requestId, qlonglong balance, const QString &status);
    void onMarketOrderFailed(qulonglong requestId, const QString &message, bool outcomeUnknown);
    // An answer to the order sent as requestId came; settled: the backend
    // accepted or refused it, so its key is not needed again.
    void settleOrder(qulonglong requestId, bool settled);
    void onPollsReceived(qulonglong requestId, const QList<LauncherPoll> &polls);
    void onPollFetchFailed(qulonglong requestId, const QString &message);
    void onPollSubmitted(const QString &pollId, qulonglong requestId);
    void onPollSubmissionFailed(const QString &message, qulonglong requestId);

    bool signedIn() const;
    bool canRequest() const;
    void advanceAllRequestIds();
    void clearMarketState();
    void setPollMessage(const QString &message);

    LauncherSettings *const m_settings;
    LauncherContentClient *const m_client;
    AuthenticationService *const m_authService;

    QString m_gameId;
    QVariantList m_newsItems;
    QVariantList m_marketItems;
    QVariantMap m_marketCurrency;
    QVariantList m_marketCharacters;
    QString m_marketMessage;
    QVariantMap m_activePoll;
    QString m_pollMessage;
    qulonglong m_newsRequestId = 0;
    qulonglong m_marketRequestId = 0;
    qulonglong m_checkoutRequestId = 0;
    qulonglong m_charactersRequestId = 0;
    qulonglong m_orderRequestId = 0;
    qulonglong m_pollRequestId = 0;
    // The latest poll submission. The flag below says that one is out; its
    // id tells its answer from that of a submission sent before a sign-out
    // or a game change, for the same poll, that has not been answered yet.
    qulonglong m_pollSubmissionRequestId = 0;
    int m_selectedMarketCharacterId = 0;
    // The game account whose characters marketCharacters holds or its
    // request asks for; 0 when there is neither.
    int m_charactersGameAccountId = 0;
    bool m_newsRequested = false;
    bool m_marketRequested = false;
    bool m_marketBusy = false;
    bool m_marketCheckoutBusy = false;
    bool m_marketOrderBusy = false;
    bool m_pollRequested = false;
    // A poll fetch or a poll submission runs.
    bool m_pollBusy = false;
    // This object's own submission is out. pollBusy alone cannot tell a
    // submission from a fetch: a failure of a submission sent before a game
    // change or a new sign-in would otherwise end the new fetch early, and
    // its acceptance would withdraw the poll from the next session.
    bool m_pollSubmissionPending = false;
    // Every order of this session whose outcome is not known yet (in flight,
    // or answered with a time-out, a 5xx or an unreadable reply). Their keys
    // are reused by an identical order, so that a retry cannot buy twice.
    QList<OrderAttempt> m_unsettledOrders;
    // The key each order request still waiting for its answer carries.
    QHash<qulonglong, QString> m_orderKeysInFlight;
};
