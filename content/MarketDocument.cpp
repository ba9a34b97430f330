/*
 * Reads the market, character, order and checkout replies into records, checking every value
 * against a range or form before it is used. A broken envelope or currency makes a whole market
 * document fail, while a bad item, offer or character is dropped alone. The parse functions check
 * the envelope first and write to the caller's variables only after that, so a false return leaves
 * them unchanged. Image paths are resolved against the reply's URL and must stay on its origin.
 */
#include "content/MarketDocument.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include "content/ContentJson.h"
#include "core/TextPatterns.h"

using namespace Qt::StringLiterals;

namespace {

// Fills offer before judging it, so its contents mean something only when this returns true. The
// fallback of -1 lies below the lower bound of 1, which makes a missing amount or price fail the
// range test.
bool readOffer(const QJsonObject &entry, const QString &gameId, LauncherMarketOffer &offer)
{
    static const QRegularExpression currencyPattern = wholeValuePattern(u"[a-z]{3}"_s);
    offer.id = ContentJson::trimmedText(entry, u"id"_s);
    offer.gameId = ContentJson::trimmedText(entry, u"gameId"_s);
    offer.coinAmount = ContentJson::integer(entry, u"coinAmount"_s, -1);
    offer.priceMinor = ContentJson::integer(entry, u"priceMinor"_s, -1);
    offer.priceCurrency = ContentJson::trimmedText(entry, u"priceCurrency"_s);
    return ContentJson::isContentId(offer.id) && offer.gameId == gameId && offer.coinAmount >= 1
        && offer.coinAmount <= MarketDocument::maximumAmount && offer.priceMinor >= 1
        && offer.priceMinor <= MarketDocument::maximumAmount && currencyPattern.match(offer.priceCurrency).hasMatch();
}

// Returns true with an empty list when the value is missing or not an array, as options are
// optional. One bad entry returns false and costs the caller the whole item; options may then be
// partly filled.
bool readOptions(const QJsonValue &value, QList<LauncherMarketPurchaseOption> &options)
{
    const QJsonArray entries = value.isArray() ? value.toArray() : QJsonArray();
    if (entries.size() > MarketDocument::maximumPurchaseOptions)
        return false;
    // Each quantity may occur once, so a quantity identifies one price within an item.
    QSet<int> quantities;
    for (const QJsonValue entryValue : entries) {
        if (!entryValue.isObject())
            return false;
        const QJsonObject entry = entryValue.toObject();
        const LauncherMarketPurchaseOption option{ContentJson::integer32(entry, u"quantity"_s, 0),
                                                  ContentJson::integer(entry, u"coinPrice"_s, 0)};
        if (option.quantity < 1 || option.quantity > MarketDocument::maximumQuantity || option.coinPrice < 1
            || option.coinPrice > MarketDocument::maximumAmount || quantities.contains(option.quantity))
            return false;
        quantities.insert(option.quantity);
        options.append(option);
    }
    return true;
}

// Reads one item and returns false if it must be dropped. The order matters: options first, then
// the substitute option, then the checks, which rely on both.
bool readItem(const QJsonObject &entry, const QString &gameId, const QUrl &replyUrl, LauncherMarketItem &item)
{
    item.id = ContentJson::trimmedText(entry, u"id"_s);
    const QString itemGameId = ContentJson::trimmedText(entry, u"gameId"_s);
    item.name = ContentJson::trimmedText(entry, u"name"_s);
    item.description = ContentJson::trimmedText(entry, u"description"_s);
    item.category = ContentJson::trimmedText(entry, u"category"_s);
    item.icon = ContentJson::trimmedText(entry, u"icon"_s);
    const QString imageUrl = ContentJson::trimmedText(entry, u"imageUrl"_s);
    item.purchaseEnabled = ContentJson::flag(entry, u"purchaseEnabled"_s);
    const qint64 coinPrice = ContentJson::integer(entry, u"coinPrice"_s, 0);
    if (!readOptions(entry.value("purchaseOptions"_L1), item.purchaseOptions))
        return false;
    // An item on sale without options gets one made from its own price. With coinPrice 50 and
    // itemQuantity 5 that is 5 pieces for 50 coins; an itemQuantity of 0 is raised to 1. A price
    // above maximumAmount is still caught by the check below, which rejects the item.
    if (item.purchaseOptions.isEmpty() && item.purchaseEnabled && coinPrice > 0) {
        const qint64 quantity = ContentJson::integer(entry, u"itemQuantity"_s, 1);
        const int bounded = int(qBound(qint64(1), quantity, qint64(MarketDocument::maximumQuantity)));
        item.purchaseOptions.append(LauncherMarketPurchaseOption{bounded, coinPrice});
    }
    // Lengths are in UTF-16 units, so an emoji in icon usually takes two or more of the 8. An
    // empty icon is allowed, and so is an item without options as long as it is not for sale.
    if (!ContentJson::isContentId(item.id) || itemGameId != gameId || item.name.isEmpty() || item.name.size() > 120
        || item.description.isEmpty() || item.description.size() > 500 || item.category.isEmpty()
        || item.category.size() > 40 || item.icon.size() > 8 || coinPrice < 0
        || coinPrice > MarketDocument::maximumAmount || (item.purchaseEnabled && item.purchaseOptions.isEmpty()))
        return false;
    item.gameId = gameId;
    // An image path that is not accepted becomes an empty string and does not cost the item.
    item.imageUrl = resolveMarketAssetUrl(imageUrl, replyUrl);
    // The first option in document order sets the price, not the cheapest one: with a document
    // price of 80 and options of 100 and 400 coins, the result is 100.
    item.coinPrice = item.purchaseOptions.isEmpty() ? coinPrice : item.purchaseOptions.constFirst().coinPrice;
    return true;
}

// Unlike a bad offer, a bad currency record returns false and makes parseMarket() reject the
// document.
bool readCurrency(const QJsonValue &value, const QString &gameId, LauncherMarketCurrency &currency)
{
    const QJsonObject object = value.toObject();
    currency.code = ContentJson::trimmedText(object, u"code"_s);
    currency.balance = ContentJson::integer(object, u"balance"_s, -1);
    currency.checkoutEnabled = ContentJson::flag(object, u"checkoutEnabled"_s);
    const QJsonValue offers = object.value("offers"_L1);
    if (!value.isObject() || currency.code != "halvern-coins"_L1 || currency.balance < 0
        || currency.balance > MarketDocument::maximumBalance || !offers.isArray())
        return false;
    const QJsonArray entries = offers.toArray();
    currency.offers.reserve(MarketDocument::maximumOffers);
    for (const QJsonValue entry : entries) {
        // An entry that is not an object ends the list and keeps the offers before it, while an
        // object that fails readOffer() is skipped and reading goes on.
        if (currency.offers.size() >= MarketDocument::maximumOffers || !entry.isObject())
            break;
        LauncherMarketOffer offer;
        if (readOffer(entry.toObject(), gameId, offer))
            currency.offers.append(offer);
    }
    return true;
}

} // namespace

// Returns the absolute form of an image path, or an empty string if any test fails. The value has
// to be a bare path in one fixed directory, ending in 1 to 10 digits and ".png", so a query,
// another host or a parent directory step does not match.
QString resolveMarketAssetUrl(const QString &value, const QUrl &replyUrl)
{
    if (value.size() > 256)
        return {};
    static const QRegularExpression assetPath =
        wholeValuePattern(u"/api/v1/market-assets/tesk/[0-9]{1,10}\\.png"_s);
    if (!assetPath.match(value).hasMatch())
        return {};
    // The path starts with "/", so it replaces the reply's path and query while scheme, host and
    // port come from the reply.
    const QUrl resolved = replyUrl.resolved(QUrl(value));
    // Guards the origin independently of the pattern, should that ever be widened. User info is
    // inherited from the reply's URL, so a reply URL that contains a user name gives no image.
    if (!resolved.isValid() || resolved.scheme().compare(replyUrl.scheme(), Qt::CaseInsensitive) != 0
        || resolved.host().compare(replyUrl.host(), Qt::CaseInsensitive) != 0 || resolved.port() != replyUrl.port()
        || !resolved.userName().isEmpty() || !resolved.password().isEmpty() || resolved.hasFragment())
        return {};
    return resolved.toString(QUrl::FullyEncoded);
}

bool MarketDocument::parseMarket(const QByteArray &body, const QString &gameId, const QUrl &replyUrl,
                                 LauncherMarketCurrency &currency, QList<LauncherMarketItem> &items)
{
    QJsonObject document;
    if (!ContentJson::parseObject(body, document) || !ContentJson::hasSchemaVersion1(document)
        || !document.value("items"_L1).isArray())
        return false;
    // Filled locally and copied out at the end, so the caller's currency and items change
    // together.
    LauncherMarketCurrency readCurrencyRecord;
    if (!readCurrency(document.value("currency"_L1), gameId, readCurrencyRecord))
        return false;
    QList<LauncherMarketItem> readItems;
    readItems.reserve(maximumItems);
    const QJsonArray entries = document.value("items"_L1).toArray();
    for (const QJsonValue entry : entries) {
        // The same rule as for offers: the list ends at maximumItems or at the first entry that is
        // not an object.
        if (readItems.size() >= maximumItems || !entry.isObject())
            break;
        LauncherMarketItem item;
        if (readItem(entry.toObject(), gameId, replyUrl, item))
            readItems.append(item);
    }
    currency = readCurrencyRecord;
    items = readItems;
    return true;
}

// Replaces the caller's list once the envelope is accepted. Unusable characters are skipped, so
// true with an empty list is a normal result.
bool MarketDocument::parseCharacters(const QByteArray &body, QList<LauncherMarketCharacter> &characters)
{
    QJsonObject document;
    if (!ContentJson::parseObject(body, document) || !ContentJson::hasSchemaVersion1(document)
        || !document.value("characters"_L1).isArray())
        return false;
    characters.clear();
    const QJsonArray entries = document.value("characters"_L1).toArray();
    for (const QJsonValue value : entries) {
        // An entry that is not an object reads as an empty one, gets character id 0 and is skipped
        // below, without ending the list.
        const QJsonObject entry = value.toObject();
        const LauncherMarketCharacter character{ContentJson::integer32(entry, u"characterId"_s, 0),
                                                ContentJson::integer32(entry, u"lobbySlot"_s, -1),
                                                ContentJson::trimmedText(entry, u"name"_s),
                                                ContentJson::integer32(entry, u"class"_s, -1),
                                                ContentJson::integer32(entry, u"level"_s, 0)};
        if (character.characterId < 1 || character.lobbySlot < 0 || character.lobbySlot > 3
            || character.name.isEmpty() || character.name.size() > 32 || character.characterClass < 0
            || character.characterClass > 3 || character.level < 1 || character.level > 99)
            continue;
        characters.append(character);
    }
    return true;
}

// Gives the balance after the order and the order's status text, which is passed on without being
// compared with known values.
bool MarketDocument::parseOrder(const QByteArray &body, qint64 &balance, QString &status)
{
    QJsonObject document;
    if (!ContentJson::parseObject(body, document) || !ContentJson::hasSchemaVersion1(document))
        return false;
    const qint64 newBalance = ContentJson::integer(document, u"balance"_s, -1);
    const QJsonValue order = document.value("order"_L1);
    const QString orderStatus = ContentJson::text(order.toObject(), u"status"_s);
    // The order id must be present although it is not returned. A balance of 0 is fine; the
    // fallback of -1 marks a missing one.
    if (newBalance < 0 || !order.isObject() || ContentJson::text(order.toObject(), u"id"_s).isEmpty()
        || orderStatus.isEmpty())
        return false;
    balance = newBalance;
    status = orderStatus;
    return true;
}

bool MarketDocument::parseCheckout(const QByteArray &body, QUrl &checkoutUrl)
{
    QJsonObject document;
    if (!ContentJson::parseObject(body, document) || !ContentJson::hasSchemaVersion1(document))
        return false;
    const QUrl url(ContentJson::text(document, u"checkoutUrl"_s), QUrl::TolerantMode);
    // The URL must be absolute https with a host, and one that carries a user name or password is
    // refused.
    if (!url.isValid() || url.scheme() != "https"_L1 || url.host(QUrl::FullyDecoded).isEmpty()
        || !url.userInfo().isEmpty())
        return false;
    checkoutUrl = url;
    return true;
}
