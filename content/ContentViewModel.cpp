/*
 * Keeps the news, market and poll of one game at a time as variant maps and lists, and announces
 * changes by signals. A refresh or order takes the next request id of its kind and hands it to
 * LauncherContentClient; the answer comes back through the signals connected in the constructor
 * and is dropped if its id is no longer the latest. A game change or sign-out moves the ids on and
 * resets the busy flags together, since a dropped answer doesn't clear them. Records of unsettled
 * orders outlive a game change but not a sign-out.
 */
#include "content/ContentViewModel.h"

#include <QDesktopServices>
#include <QLocale>
#include <QTimer>
#include <QUuid>

#include "accounts/AuthenticationService.h"
#include "content/BundledNewsCatalog.h"
#include "content/LauncherContentClient.h"
#include "core/LauncherSettings.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int newsItemLimit = 3;
// Counted in UTF-16 code units of the trimmed text. The number also stands in a message of
// submitPoll(), so the two change together.
constexpr qsizetype feedbackMaxLength = 2000;

// The operating system's locale, whatever the launcher's language.
QString localeTag()
{
    // name() joins language and territory with an underscore, so "de_DE" goes out as "de-DE".
    return QLocale().name().replace(u'_', u'-');
}

// Any type other than "paragraph" gets the image keys, so a new kind of block needs its own branch
// here. The caption key is absent, not empty, when there is none.
QVariantMap contentBlockToMap(const LauncherNewsContentBlock &block)
{
    QVariantMap map{{u"type"_s, block.type}};
    if (block.type == u"paragraph"_s) {
        map.insert(u"styledText"_s, block.styledText);
        map.insert(u"plainText"_s, block.plainText);
        return map;
    }
    map.insert(u"imageUrl"_s, block.imageUrl);
    map.insert(u"alt"_s, block.alt);
    if (!block.caption.isEmpty())
        map.insert(u"caption"_s, block.caption);
    return map;
}

// The three address keys are left out when empty, so their presence tells whether there is a
// picture or link. The other keys match those of BundledNewsCatalog::newsItem(), apart from
// gameId, which bundled items lack.
QVariantMap newsItemToMap(const LauncherNewsItem &item)
{
    QVariantList content;
    content.reserve(item.content.size());
    for (const LauncherNewsContentBlock &block : item.content)
        content.append(contentBlockToMap(block));
    QVariantMap map{
        {u"id"_s, item.id},
        {u"gameId"_s, item.gameId},
        {u"title"_s, item.title},
        {u"summary"_s, item.summary},
        {u"publishedAt"_s, item.publishedAt},
        {u"content"_s, content},
    };
    if (!item.imageUrl.isEmpty())
        map.insert(u"imageUrl"_s, item.imageUrl);
    if (!item.cardImageUrl.isEmpty())
        map.insert(u"cardImageUrl"_s, item.cardImageUrl);
    if (!item.actionUrl.isEmpty())
        map.insert(u"actionUrl"_s, item.actionUrl);
    return map;
}

// submitPoll() later reads the choice limits, allowFeedback and the option ids back from this map,
// so its keys must stay in step with that method.
QVariantMap pollToMap(const LauncherPoll &poll)
{
    QVariantList options;
    options.reserve(poll.options.size());
    for (const LauncherPollOption &option : poll.options)
        options.append(QVariantMap{{u"id"_s, option.id}, {u"label"_s, option.label}});
    return QVariantMap{
        {u"id"_s, poll.id},
        {u"gameId"_s, poll.gameId},
        {u"question"_s, poll.question},
        {u"description"_s, poll.description},
        {u"selectionMode"_s, poll.selectionMode},
        {u"minimumChoices"_s, poll.minimumChoices},
        {u"maximumChoices"_s, poll.maximumChoices},
        {u"allowFeedback"_s, poll.allowFeedback},
        {u"feedbackPrompt"_s, poll.feedbackPrompt},
        {u"publishedAt"_s, poll.publishedAt},
        {u"closesAt"_s, poll.closesAt},
        {u"answered"_s, poll.answered},
        {u"options"_s, options},
    };
}

QVariantMap marketOfferToMap(const LauncherMarketOffer &offer)
{
    return QVariantMap{
        {u"id"_s, offer.id},
        {u"gameId"_s, offer.gameId},
        {u"coinAmount"_s, QVariant::fromValue<qint64>(offer.coinAmount)},
        {u"priceMinor"_s, QVariant::fromValue<qint64>(offer.priceMinor)},
        {u"priceCurrency"_s, offer.priceCurrency},
    };
}

QVariantMap marketCurrencyToMap(const LauncherMarketCurrency &currency)
{
    QVariantList offers;
    offers.reserve(currency.offers.size());
    for (const LauncherMarketOffer &offer : currency.offers)
        offers.append(marketOfferToMap(offer));
    return QVariantMap{
        {u"code"_s, currency.code},
        {u"balance"_s, QVariant::fromValue<qint64>(currency.balance)},
        {u"checkoutEnabled"_s, currency.checkoutEnabled},
        {u"offers"_s, offers},
    };
}

// purchaseMarketItem() decides from purchaseEnabled and purchaseOptions in this map whether an
// order may be sent.
QVariantMap marketItemToMap(const LauncherMarketItem &item)
{
    QVariantList options;
    options.reserve(item.purchaseOptions.size());
    for (const LauncherMarketPurchaseOption &option : item.purchaseOptions) {
        options.append(QVariantMap{{u"quantity"_s, option.quantity},
                                   {u"coinPrice"_s, QVariant::fromValue<qint64>(option.coinPrice)}});
    }
    return QVariantMap{
        {u"id"_s, item.id},
        {u"gameId"_s, item.gameId},
        {u"name"_s, item.name},
        {u"description"_s, item.description},
        {u"category"_s, item.category},
        {u"icon"_s, item.icon},
        {u"imageUrl"_s, item.imageUrl},
        {u"purchaseEnabled"_s, item.purchaseEnabled},
        {u"coinPrice"_s, QVariant::fromValue<qint64>(item.coinPrice)},
        {u"purchaseOptions"_s, options},
    };
}

QVariantMap marketCharacterToMap(const LauncherMarketCharacter &character)
{
    return QVariantMap{
        {u"characterId"_s, character.characterId},
        {u"lobbySlot"_s, character.lobbySlot},
        {u"name"_s, character.name},
        {u"class"_s, character.characterClass},
        {u"level"_s, character.level},
    };
}

} // namespace

// Compares what is ordered and for whom, but not the idempotency key, since this serves the search
// for a key to reuse. Two of an item and three of it are different orders, as are the same two for
// another character.
bool ContentViewModel::OrderAttempt::sameOrderAs(const OrderAttempt &other) const
{
    return gameId == other.gameId && gameAccountId == other.gameAccountId && itemId == other.itemId
        && quantity == other.quantity && characterId == other.characterId;
}

ContentViewModel::ContentViewModel(LauncherSettings *settings, LauncherContentClient *client,
                                   AuthenticationService *authentication, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_client(client)
    , m_authService(authentication)
    , m_gameId(u"varnoke-2006"_s)
{
    // For the starting game the bundled list is empty like the new member, so no signal is sent.
    // No request goes out from the constructor either; the first ones follow from
    // onAuthenticationChanged() or a later call.
    applyBundledNews();

    connect(m_authService, &AuthenticationService::changed, this, &ContentViewModel::onAuthenticationChanged);
    connect(m_client, &LauncherContentClient::newsReceived, this, &ContentViewModel::applyNews);
    connect(m_client, &LauncherContentClient::newsRequestFailed, this, &ContentViewModel::onNewsRequestFailed);
    connect(m_client, &LauncherContentClient::marketReceived, this, &ContentViewModel::applyMarket);
    connect(m_client, &LauncherContentClient::marketRequestFailed, this, &ContentViewModel::onMarketRequestFailed);
    connect(m_client, &LauncherContentClient::marketCheckoutCreated, this,
            &ContentViewModel::onMarketCheckoutCreated);
    connect(m_client, &LauncherContentClient::marketCheckoutFailed, this, &ContentViewModel::onMarketCheckoutFailed);
    connect(m_client, &LauncherContentClient::marketCharactersReceived, this,
            &ContentViewModel::applyMarketCharacters);
    connect(m_client, &LauncherContentClient::marketCharactersFailed, this,
            &ContentViewModel::onMarketCharactersFailed);
    connect(m_client, &LauncherContentClient::marketOrderCreated, this, &ContentViewModel::onMarketOrderCreated);
    connect(m_client, &LauncherContentClient::marketOrderFailed, this, &ContentViewModel::onMarketOrderFailed);
    connect(m_client, &LauncherContentClient::pollsReceived, this, &ContentViewModel::onPollsReceived);
    connect(m_client, &LauncherContentClient::pollFetchFailed, this, &ContentViewModel::onPollFetchFailed);
    connect(m_client, &LauncherContentClient::pollSubmitted, this, &ContentViewModel::onPollSubmitted);
    connect(m_client, &LauncherContentClient::pollSubmissionFailed, this, &ContentViewModel::onPollSubmissionFailed);
}

QVariantList ContentViewModel::newsItems() const
{
    return m_newsItems;
}

QVariantList ContentViewModel::marketItems() const
{
    return m_marketItems;
}

QVariantMap ContentViewModel::marketCurrency() const
{
    return m_marketCurrency;
}

bool ContentViewModel::marketBusy() const
{
    return m_marketBusy;
}

bool ContentViewModel::marketCheckoutBusy() const
{
    return m_marketCheckoutBusy;
}

QString ContentViewModel::marketMessage() const
{
    return m_marketMessage;
}

QVariantList ContentViewModel::marketCharacters() const
{
    return m_marketCharacters;
}

int ContentViewModel::selectedMarketCharacterId() const
{
    return m_selectedMarketCharacterId;
}

bool ContentViewModel::marketOrderBusy() const
{
    return m_marketOrderBusy;
}

// Only the first item counts as the latest, in the order the list has; unread items behind it
// don't matter.
bool ContentViewModel::latestNewsUnread() const
{
    if (m_newsItems.isEmpty())
        return false;
    const QString id = m_newsItems.constFirst().toMap().value(u"id"_s).toString();
    if (id.isEmpty())
        return false;
    // The mark is stored trimmed; a news id cut at 160 characters may end in a blank.
    return LauncherSettings::contentMarkerValue(id) != m_settings->lastReadNewsId(m_gameId);
}

QVariantMap ContentViewModel::activePoll() const
{
    return m_activePoll;
}

bool ContentViewModel::pollAvailable() const
{
    return !m_activePoll.isEmpty();
}

// The dismissed id is looked up by game. A poll with another id shows its notification again, and
// a dismissed poll can still be answered, as pollAvailable() doesn't look at this mark.
bool ContentViewModel::pollNotificationVisible() const
{
    const QString id = m_activePoll.value(u"id"_s).toString();
    if (id.isEmpty())
        return false;
    return id != m_settings->dismissedPollNotificationId(m_gameId);
}

bool ContentViewModel::pollBusy() const
{
    return m_pollBusy;
}

QString ContentViewModel::pollMessage() const
{
    return m_pollMessage;
}

void ContentViewModel::setGameId(const QString &gameId)
{
    if (gameId.isEmpty() || gameId == m_gameId)
        return;
    // The new game id and the advanced request ids come before anything else, so that late answers
    // for the former game find no match.
    m_gameId = gameId;
    advanceAllRequestIds();

    m_activePoll.clear();
    m_pollMessage.clear();
    // Left set, m_marketBusy and m_pollBusy would make the refreshes at the end return at once.
    // m_unsettledOrders and m_orderKeysInFlight are kept, because an order for the former game may
    // still be charged and answered.
    m_marketRequested = false;
    m_marketBusy = false;
    m_marketCheckoutBusy = false;
    m_marketOrderBusy = false;
    m_pollRequested = false;
    m_pollBusy = false;
    m_pollSubmissionPending = false;

    clearMarketState();
    applyBundledNews();

    Q_EMIT marketItemsChanged();
    Q_EMIT marketChanged();
    Q_EMIT pollChanged();

    refreshNews();
    refreshMarket();
    refreshPoll();
}

// Signed out, this wipes what belonged to the session. Signed in, it drops the characters of
// another game account and starts the first refreshes; the three requested flags remember that,
// since the signal can come again within a session, as when another game account is selected.
void ContentViewModel::onAuthenticationChanged()
{
    if (!m_authService->authenticated()) {
        advanceAllRequestIds();
        m_newsRequested = false;
        m_marketRequested = false;
        m_marketBusy = false;
        m_marketCheckoutBusy = false;
        m_marketOrderBusy = false;
        // A new session starts its orders afresh; answers to this one's are dropped.
        m_unsettledOrders.clear();
        m_orderKeysInFlight.clear();
        clearMarketState();
        Q_EMIT marketItemsChanged();
        Q_EMIT marketChanged();

        m_pollRequested = false;
        m_pollBusy = false;
        m_pollSubmissionPending = false;
        m_pollMessage.clear();
        m_activePoll.clear();
        Q_EMIT pollChanged();
        return;
    }
    // 0 means that no characters have been asked for, so there is nothing to drop.
    if (m_charactersGameAccountId != 0 && m_charactersGameAccountId != m_authService->selectedGameAccountId()) {
        // Another game account was selected: its characters are not these,
        // and an answer still on the way is for the account left behind.
        ++m_charactersRequestId;
        m_charactersGameAccountId = 0;
        m_marketCharacters.clear();
        m_selectedMarketCharacterId = 0;
        Q_EMIT marketChanged();
    }
    // Returning before the flags are set leaves the first refreshes open, so a later change signal
    // makes up for them once the client is configured.
    if (!m_client->isConfigured())
        return;
    if (!m_newsRequested) {
        m_newsRequested = true;
        refreshNews();
    }
    if (!m_marketRequested) {
        m_marketRequested = true;
        refreshMarket();
    }
    if (!m_pollRequested) {
        m_pollRequested = true;
        refreshPoll();
    }
}

void ContentViewModel::refreshNews()
{
    // The id moves on before the test, so that a request still running can't replace the bundled
    // news put in place here.
    const qulonglong requestId = ++m_newsRequestId;
    if (!canRequest()) {
        applyBundledNews();
        return;
    }
    m_client->fetchNews(m_gameId, localeTag(), requestId);
}

void ContentViewModel::applyBundledNews()
{
    const QVariantList items = BundledNewsCatalog::newsItems(m_gameId);
    if (items == m_newsItems)
        return;
    m_newsItems = items;
    Q_EMIT newsItemsChanged();
    Q_EMIT newsReadStateChanged();
}

void ContentViewModel::applyNews(const QString &gameId, qulonglong requestId, const QList<LauncherNewsItem> &items)
{
    if (gameId != m_gameId || requestId != m_newsRequestId)
        return;
    // An empty answer leaves the present list standing, bundled or fetched.
    if (items.isEmpty())
        return;
    QVariantList maps;
    // Takes the first three in the order received: of five items the last two are dropped.
    const qsizetype count = qMin<qsizetype>(items.size(), newsItemLimit);
    maps.reserve(count);
    for (qsizetype index = 0; index < count; ++index)
        maps.append(newsItemToMap(items.at(index)));
    m_newsItems = maps;
    Q_EMIT newsItemsChanged();
    Q_EMIT newsReadStateChanged();
}

// A failure leaves the news as they are and is merely reported, as news have neither a busy flag
// nor a message of their own.
void ContentViewModel::onNewsRequestFailed(qulonglong requestId, const QString &message)
{
    if (requestId != m_newsRequestId)
        return;
    Q_EMIT nonBlockingError(message);
}

void ContentViewModel::markNewsRead(const QString &newsId)
{
    if (m_newsItems.isEmpty())
        return;
    const QString firstId = m_newsItems.constFirst().toMap().value(u"id"_s).toString();
    // Only the first item can be marked, and one already read isn't stored again. The signal
    // follows only when the setter returns true.
    if (newsId != firstId || !latestNewsUnread())
        return;
    if (m_settings->setLastReadNewsId(m_gameId, firstId))
        Q_EMIT newsReadStateChanged();
}

void ContentViewModel::recordNewsClick(const QString &newsId)
{
    if (!signedIn() || newsId.isEmpty())
        return;
    m_client->recordNewsClick(newsId, m_authService->accessToken());
}

void ContentViewModel::refreshMarket()
{
    // A call while a request runs does nothing, as its answer will bring the data. Code that needs
    // an answer newer than the running one has to use replaceRunningMarketRequest().
    if (!canRequest() || m_marketBusy)
        return;
    m_marketRequested = true;
    m_marketBusy = true;
    m_marketMessage.clear();
    Q_EMIT marketChanged();
    sendMarketRequest();
}

// Leaves the busy flag to the callers. Taking a new id makes the answer to an earlier market
// request void.
void ContentViewModel::sendMarketRequest()
{
    const qulonglong requestId = ++m_marketRequestId;
    m_client->fetchMarket(m_gameId, localeTag(), m_authService->accessToken(), requestId);
}

// Say request 7 is running when an order is accepted: request 8 goes out, the answer to 7 is
// dropped, and the busy flag stays set until 8 is answered. With no request running this does
// nothing.
void ContentViewModel::replaceRunningMarketRequest()
{
    // The backend may have written the running request's answer before the
    // order took the coins; that answer would put the old balance back.
    if (m_marketBusy && canRequest())
        sendMarketRequest();
}

void ContentViewModel::applyMarket(const QString &gameId, qulonglong requestId, const LauncherMarketCurrency &currency,
                                   const QList<LauncherMarketItem> &items)
{
    if (gameId != m_gameId || requestId != m_marketRequestId)
        return;
    m_marketBusy = false;
    m_marketMessage.clear();
    // Currency and items are replaced as a whole, so a balance entered by onMarketOrderCreated()
    // lasts until the next answer.
    m_marketCurrency = marketCurrencyToMap(currency);
    QVariantList maps;
    maps.reserve(items.size());
    for (const LauncherMarketItem &item : items)
        maps.append(marketItemToMap(item));
    m_marketItems = maps;
    Q_EMIT marketItemsChanged();
    Q_EMIT marketChanged();
}

void ContentViewModel::onMarketRequestFailed(qulonglong requestId, const QString &message)
{
    if (requestId != m_marketRequestId)
        return;
    m_marketBusy = false;
    m_marketMessage = message;
    Q_EMIT marketChanged();
}

void ContentViewModel::startMarketCurrencyCheckout(const QString &offerId)
{
    if (!signedIn() || m_marketCheckoutBusy || offerId.isEmpty()
        || !m_marketCurrency.value(u"checkoutEnabled"_s).toBool()) {
        return;
    }
    const QVariantList offers = m_marketCurrency.value(u"offers"_s).toList();
    // The id has to be among the offers now held, so one left over from an older list starts no
    // payment.
    const bool offered = std::any_of(offers.cbegin(), offers.cend(), [&offerId](const QVariant &offer) {
        return offer.toMap().value(u"id"_s).toString() == offerId;
    });
    if (!offered)
        return;
    m_marketCheckoutBusy = true;
    m_marketMessage.clear();
    Q_EMIT marketChanged();
    const qulonglong requestId = ++m_checkoutRequestId;
    m_client->createMarketCheckout(m_gameId, offerId, m_authService->accessToken(), requestId);
}

void ContentViewModel::onMarketCheckoutCreated(qulonglong requestId, const QUrl &checkoutUrl)
{
    if (requestId != m_checkoutRequestId)
        return;
    // Opening the page is all that happens here; no coins are added, and the outcome of the
    // payment is taken up by handleCheckoutResult().
    m_marketCheckoutBusy = false;
    if (QDesktopServices::openUrl(checkoutUrl))
        m_marketMessage = tr("Payment opened in your browser. The launcher will refresh automatically after checkout.");
    else
        m_marketMessage = tr("The payment page could not be opened.");
    Q_EMIT marketChanged();
}

void ContentViewModel::onMarketCheckoutFailed(qulonglong requestId, const QString &message)
{
    if (requestId != m_checkoutRequestId)
        return;
    m_marketCheckoutBusy = false;
    m_marketMessage = message;
    Q_EMIT marketChanged();
}

void ContentViewModel::refreshMarketCharacters()
{
    if (!canRequest())
        return;
    // With the list empty and the selection 0, purchaseMarketItem() refuses orders until the new
    // characters have arrived.
    m_marketCharacters.clear();
    m_selectedMarketCharacterId = 0;
    Q_EMIT marketChanged();
    const qulonglong requestId = ++m_charactersRequestId;
    // Remembered so that onAuthenticationChanged() notices when another account is selected and
    // the characters no longer fit.
    m_charactersGameAccountId = m_authService->selectedGameAccountId();
    m_client->fetchMarketCharacters(m_charactersGameAccountId, m_authService->accessToken(), requestId);
}

void ContentViewModel::applyMarketCharacters(qulonglong requestId, const QList<LauncherMarketCharacter> &characters)
{
    if (requestId != m_charactersRequestId)
        return;
    QVariantList maps;
    maps.reserve(characters.size());
    for (const LauncherMarketCharacter &character : characters)
        maps.append(marketCharacterToMap(character));
    m_marketCharacters = maps;
    m_selectedMarketCharacterId = characters.isEmpty() ? 0 : characters.constFirst().characterId;
    Q_EMIT marketChanged();
}

void ContentViewModel::onMarketCharactersFailed(qulonglong requestId, const QString &message)
{
    if (requestId != m_charactersRequestId)
        return;
    m_marketCharacters.clear();
    m_selectedMarketCharacterId = 0;
    m_marketMessage = message;
    Q_EMIT marketChanged();
}

void ContentViewModel::selectMarketCharacter(int characterId)
{
    // Only a character from the list held now can be chosen, which rules out an id from an earlier
    // list.
    const bool known = std::any_of(m_marketCharacters.cbegin(), m_marketCharacters.cend(),
                                   [characterId](const QVariant &character) {
                                       return character.toMap().value(u"characterId"_s).toInt() == characterId;
                                   });
    if (!known || characterId == m_selectedMarketCharacterId)
        return;
    m_selectedMarketCharacterId = characterId;
    Q_EMIT marketChanged();
}

void ContentViewModel::purchaseMarketItem(const QString &itemId, int quantity)
{
    // Needs a session, no order under way and a chosen character; the checks that follow admit an
    // item only if it is listed, enabled and offered in just this quantity. Each refusal is
    // silent.
    if (!signedIn() || m_marketOrderBusy || m_selectedMarketCharacterId <= 0)
        return;
    const auto item = std::find_if(m_marketItems.cbegin(), m_marketItems.cend(), [&itemId](const QVariant &entry) {
        const QVariantMap map = entry.toMap();
        return map.value(u"id"_s).toString() == itemId && map.value(u"purchaseEnabled"_s).toBool();
    });
    if (item == m_marketItems.cend())
        return;
    const QVariantList options = item->toMap().value(u"purchaseOptions"_s).toList();
    const bool offered = std::any_of(options.cbegin(), options.cend(), [quantity](const QVariant &option) {
        return option.toMap().value(u"quantity"_s).toInt() == quantity;
    });
    if (!offered)
        return;

    m_marketOrderBusy = true;
    m_marketMessage.clear();
    Q_EMIT marketChanged();

    OrderAttempt order;
    order.gameId = m_gameId;
    order.gameAccountId = m_authService->selectedGameAccountId();
    order.itemId = itemId;
    order.quantity = quantity;
    order.characterId = m_selectedMarketCharacterId;
    // A fresh key per purchase, except when an earlier order of the same
    // thing has an unknown outcome: the backend then recognises the retry
    // instead of charging a second time, whatever was bought in between.
    const auto unsettled = std::find_if(m_unsettledOrders.cbegin(), m_unsettledOrders.cend(),
                                        [&order](const OrderAttempt &earlier) { return order.sameOrderAs(earlier); });
    // Example: two of an item are ordered with key K and the answer is lost. Ordering the same two
    // again sends K once more, while three of the item get a new key and a record of their own.
    // The record is added before sending, so it also covers an order still in flight after a game
    // change.
    if (unsettled != m_unsettledOrders.cend()) {
        order.idempotencyKey = unsettled->idempotencyKey;
    } else {
        order.idempotencyKey = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        m_unsettledOrders.append(order);
    }

    const qulonglong requestId = ++m_orderRequestId;
    // Ties the request id to the key, so that settleOrder() can find the record when the answer
    // arrives. It must be in place before the call, in case the answer comes from within it.
    m_orderKeysInFlight.insert(requestId, order.idempotencyKey);
    m_client->createMarketOrder(order.gameId, order.itemId, order.gameAccountId, order.characterId, order.quantity,
                                order.idempotencyKey, m_authService->accessToken(), requestId);
}

void ContentViewModel::onMarketOrderCreated(qulonglong requestId, qlonglong balance, const QString &status)
{
    Q_UNUSED(status)
    settleOrder(requestId, true);
    if (requestId != m_orderRequestId)
        return;
    m_marketOrderBusy = false;
    // The answer carries the new balance, so it is entered right away without fetching the market;
    // a fetch already running is replaced below.
    m_marketCurrency.insert(u"balance"_s, QVariant::fromValue<qint64>(balance));
    m_marketMessage =
        tr("Purchase accepted. The item will appear now if the character is online, or at the next login.");
    Q_EMIT marketChanged();
    replaceRunningMarketRequest();
}

void ContentViewModel::onMarketOrderFailed(qulonglong requestId, const QString &message, bool outcomeUnknown)
{
    // A known failure frees the key, so the next try counts as a new purchase; an unknown outcome
    // keeps it for the retry.
    settleOrder(requestId, !outcomeUnknown);
    if (requestId != m_orderRequestId)
        return;
    m_marketOrderBusy = false;
    // The coins may be gone: fetch the balance; its answer clears the text.
    if (outcomeUnknown) {
        // At most one of these two calls sends a request: if a fetch is running the first replaces
        // it and the second returns on the busy flag, otherwise the first does nothing and the
        // second starts one. The message is set after them, because refreshMarket() clears it.
        replaceRunningMarketRequest();
        refreshMarket();
    }
    m_marketMessage = message;
    Q_EMIT marketChanged();
}

void ContentViewModel::settleOrder(qulonglong requestId, bool settled)
{
    // Answers to orders sent before a game change are no longer shown, but
    // they still tell whether their key may go.
    const QString key = m_orderKeysInFlight.take(requestId);
    if (!settled || key.isEmpty())
        return;
    m_unsettledOrders.removeIf([&key](const OrderAttempt &order) { return order.idempotencyKey == key; });
}

void ContentViewModel::handleCheckoutResult(const QString &status)
{
    // A cancelled payment leaves the balance as it was, so it needs neither a session nor a
    // refresh.
    if (status == u"cancelled"_s) {
        m_marketMessage = tr("Payment cancelled. No Halvern Coins were purchased.");
        Q_EMIT marketChanged();
        return;
    }
    if (!canRequest())
        return;
    // Called before the texts below are set, since it clears the message; its answer in
    // applyMarket() later removes them again. A status not named here gets the last text.
    refreshMarket();
    if (status == u"credited"_s)
        m_marketMessage = tr("Payment confirmed. Refreshing your Halvern Coin balance…");
    else if (status == u"pending"_s)
        m_marketMessage = tr("Stripe is still processing the payment. Your balance will update after confirmation.");
    else
        m_marketMessage =
            tr("Payment confirmation is temporarily unavailable. Your balance will still update through Stripe.");
    Q_EMIT marketChanged();
}

void ContentViewModel::dismissPollNotification()
{
    const QString id = m_activePoll.value(u"id"_s).toString();
    // The poll itself stays active; only its notification goes, and the signal waits for the
    // setter to return true.
    if (id.isEmpty() || !pollNotificationVisible())
        return;
    if (m_settings->setDismissedPollNotificationId(m_gameId, id))
        Q_EMIT pollChanged();
}

void ContentViewModel::refreshPoll()
{
    // The busy flag is shared with submitPoll(), so no fetch starts while a submission is under
    // way and could swap the poll meanwhile.
    if (!canRequest() || m_pollBusy)
        return;
    m_pollRequested = true;
    m_pollBusy = true;
    m_pollMessage.clear();
    Q_EMIT pollChanged();
    const qulonglong requestId = ++m_pollRequestId;
    m_client->fetchPolls(m_gameId, localeTag(), m_authService->accessToken(), requestId);
}

void ContentViewModel::onPollsReceived(qulonglong requestId, const QList<LauncherPoll> &polls)
{
    if (requestId != m_pollRequestId)
        return;
    m_pollBusy = false;
    m_activePoll.clear();
    // The first unanswered poll of this game is taken, in the order received; if there is none,
    // the poll stays empty and pollAvailable() turns false.
    const auto offered = std::find_if(polls.cbegin(), polls.cend(), [this](const LauncherPoll &poll) {
        return poll.gameId == m_gameId && !poll.answered;
    });
    if (offered != polls.cend())
        m_activePoll = pollToMap(*offered);
    m_pollMessage.clear();
    Q_EMIT pollChanged();
}

void ContentViewModel::onPollFetchFailed(qulonglong requestId, const QString &message)
{
    if (requestId != m_pollRequestId)
        return;
    m_pollBusy = false;
    setPollMessage(message);
}

void ContentViewModel::submitPoll(const QString &pollId, const QVariantList &selectedOptionIds,
                                  const QString &feedback)
{
    if (m_pollBusy || pollId != m_activePoll.value(u"id"_s).toString() || !signedIn())
        return;
    const int minimum = m_activePoll.value(u"minimumChoices"_s).toInt();
    const int maximum = m_activePoll.value(u"maximumChoices"_s).toInt();
    const bool allowFeedback = m_activePoll.value(u"allowFeedback"_s).toBool();
    QStringList optionIds;
    const QVariantList options = m_activePoll.value(u"options"_s).toList();
    for (const QVariant &option : options)
        optionIds.append(option.toMap().value(u"id"_s).toString());

    QStringList selected;
    for (const QVariant &element : selectedOptionIds) {
        const QString id = element.toString();
        // An id the poll doesn't have, or one given twice, refuses the whole submission rather
        // than being skipped, so the count tested below is of distinct valid answers.
        if (!optionIds.contains(id) || selected.contains(id)) {
            setPollMessage(tr("Choose valid answers before submitting."));
            return;
        }
        selected.append(id);
    }

    // Trimming first makes blank feedback count as none, which passes even where feedback isn't
    // allowed.
    const QString trimmedFeedback = feedback.trimmed();
    const int count = int(selected.size());
    // With limits 1 and 3, four answers give "Choose between 1 and 3 answers."; with 2 and 2, one
    // answer gives "Choose 2 answers before submitting."
    if (count < minimum || count > maximum) {
        if (minimum == maximum && minimum == 1)
            setPollMessage(tr("Choose one answer before submitting."));
        else if (minimum == maximum)
            setPollMessage(tr("Choose %1 answers before submitting.").arg(minimum));
        else
            setPollMessage(tr("Choose between %1 and %2 answers.").arg(minimum).arg(maximum));
        return;
    }
    if (trimmedFeedback.size() > feedbackMaxLength || (!trimmedFeedback.isEmpty() && !allowFeedback)) {
        setPollMessage(tr("Written feedback must contain at most 2000 characters."));
        return;
    }

    m_pollBusy = true;
    // Set before the call: a refused call answers inside it.
    m_pollSubmissionPending = true;
    const qulonglong requestId = ++m_pollSubmissionRequestId;
    setPollMessage(tr("Sending your feedback..."));
    m_client->submitPollResponse(pollId, selected, trimmedFeedback, m_authService->accessToken(), requestId);
}

void ContentViewModel::onPollSubmitted(const QString &pollId, qulonglong requestId)
{
    // Only this session's own submission: the answer to one sent before a
    // sign-out would otherwise close the next account's offer of that poll,
    // or take the place of the answer to the next account's own submission.
    if (!m_pollSubmissionPending || requestId != m_pollSubmissionRequestId
        || pollId != m_activePoll.value(u"id"_s).toString())
        return;
    m_pollSubmissionPending = false;
    m_pollBusy = false;
    m_activePoll.clear();
    m_pollMessage = tr("Thanks. Your feedback has been sent.");
    Q_EMIT pollChanged();
    Q_EMIT pollSubmitted();
    // The next unanswered poll, if any, is offered after this turn.
    QTimer::singleShot(0, this, &ContentViewModel::refreshPoll);
}

void ContentViewModel::onPollSubmissionFailed(const QString &message, qulonglong requestId)
{
    if (!m_pollSubmissionPending || requestId != m_pollSubmissionRequestId)
        return;
    // The poll stays active, so the user can submit it again; m_pollBusy has to fall for that.
    m_pollSubmissionPending = false;
    m_pollBusy = false;
    setPollMessage(message);
}

bool ContentViewModel::signedIn() const
{
    return m_authService->authenticated();
}

// Fetching needs both conditions; recordNewsClick(), checkout, orders and poll answers ask for the
// session alone.
bool ContentViewModel::canRequest() const
{
    return signedIn() && m_client->isConfigured();
}

// Makes answers to the requests sent so far miss their id test, except a poll submission, whose
// counter isn't here; the callers clear m_pollSubmissionPending instead. A caller must also reset
// the busy flags, which those answers no longer clear.
void ContentViewModel::advanceAllRequestIds()
{
    ++m_newsRequestId;
    ++m_marketRequestId;
    ++m_checkoutRequestId;
    ++m_charactersRequestId;
    ++m_orderRequestId;
    ++m_pollRequestId;
}

// Sends no signals: both callers emit marketItemsChanged() and marketChanged() afterwards. The
// requested and busy flags are left to them as well.
void ContentViewModel::clearMarketState()
{
    m_charactersGameAccountId = 0;
    m_marketCharacters.clear();
    m_selectedMarketCharacterId = 0;
    m_marketMessage.clear();
    m_marketItems.clear();
    m_marketCurrency.clear();
}

// Some callers change m_pollBusy first and rely on the signal sent here to publish it along with
// the message, so it goes out even when the text is unchanged.
void ContentViewModel::setPollMessage(const QString &message)
{
    m_pollMessage = message;
    Q_EMIT pollChanged();
}
