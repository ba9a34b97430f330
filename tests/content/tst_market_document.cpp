/*
 * Feeds hand-built JSON replies to the market parsers and checks what they accept, tidy up, skip
 * or refuse. The builders return valid objects, with() changes one key, and document() wraps them
 * in a version 1 envelope, so a case differs from a valid reply just where it says so. Three
 * outcomes are kept apart: a broken envelope or currency refuses the whole document, a bad entry
 * is skipped, and a non-object ends the offer and item lists. Qt Test runs a slot once per row of
 * the _data slot with the same name. The slots share only the constants at the top, so their order
 * does not matter.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "content/MarketDocument.h"

using namespace Qt::StringLiterals;

namespace {

// Root-relative asset paths are resolved against this address, so the scheme, host and port here
// reappear in the expected image URLs while the path and query do not.
const QUrl replyUrl(u"http://127.0.0.1:8123/api/v1/market?gameId=varnoke-2006"_s);
// Goes both into the built entries and into the parser call. The two must match, because an offer
// or item with another gameId is skipped.
const QString gameId = u"varnoke-2006"_s;

// A valid offer. The currency is in lower case on purpose: offers() shows that "EUR" gets an offer
// skipped.
QJsonObject offer(const QString &id)
{
    return QJsonObject{{u"id"_s, id}, {u"gameId"_s, gameId}, {u"coinAmount"_s, 500}, {u"priceMinor"_s, 499},
                       {u"priceCurrency"_s, u"eur"_s}};
}

// A valid item that passes unchanged, with two distinct quantities. Tests of the generated option
// must first remove purchaseOptions, since the list given here is otherwise used as it stands.
QJsonObject item(const QString &id)
{
    return QJsonObject{{u"id"_s, id},
                       {u"gameId"_s, gameId},
                       {u"name"_s, u"Potion"_s},
                       {u"description"_s, u"Heals."_s},
                       {u"category"_s, u"Consumables"_s},
                       {u"purchaseEnabled"_s, true},
                       {u"coinPrice"_s, 10},
                       {u"purchaseOptions"_s, QJsonArray{QJsonObject{{u"quantity"_s, 1}, {u"coinPrice"_s, 10}},
                                                         QJsonObject{{u"quantity"_s, 5}, {u"coinPrice"_s, 45}}}}};
}

// A valid currency object. The offers key is present even when the list is empty, because a
// missing key refuses the whole document.
QJsonObject currency(const QJsonArray &offers = {})
{
    return QJsonObject{{u"code"_s, u"halvern-coins"_s}, {u"balance"_s, 120}, {u"checkoutEnabled"_s, true},
                       {u"offers"_s, offers}};
}

QByteArray document(const QJsonObject &currencyObject, const QJsonArray &items)
{
    return QJsonDocument(QJsonObject{{u"schemaVersion"_s, 1}, {u"currency"_s, currencyObject}, {u"items"_s, items}})
        .toJson();
}

// For tests about single entries, where the document itself has to be accepted. A refusal is a
// broken test setup, so qFatal aborts the whole run instead of failing one row, and callers may
// read the result without checking for it.
QList<LauncherMarketItem> parseItems(const QJsonArray &items)
{
    LauncherMarketCurrency parsedCurrency;
    QList<LauncherMarketItem> parsed;
    if (!MarketDocument::parseMarket(document(currency(), items), gameId, replyUrl, parsedCurrency, parsed))
        qFatal("document refused");
    return parsed;
}

// Takes the object by value, so the caller's copy stays as it was and calls can be nested to
// change several keys. An undefined value removes the key, which is how the "missing" rows are
// made; a key that is already absent is left absent.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

} // namespace

class MarketDocumentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void currencyRoundTrip()
    {
        LauncherMarketCurrency parsed;
        QList<LauncherMarketItem> items;
        QVERIFY(MarketDocument::parseMarket(document(with(currency({offer(u"small"_s)}), u"code"_s, u" halvern-coins "_s), {}),
                                            gameId, replyUrl, parsed, items));
        // The code was sent with a space on each side and is expected without them, so the parser
        // trims before it checks and stores the value.
        const LauncherMarketCurrency expected{u"halvern-coins"_s, 120, true,
                                              {{u"small"_s, gameId, 500, 499, u"eur"_s}}};
        QCOMPARE(parsed, expected);
        QVERIFY(items.isEmpty());
    }

    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Each currency row below changes one key of this valid object, so a refusal can be put
        // down to that key alone.
        const QJsonObject good = currency();
        QTest::newRow("not json") << QByteArray("nope");
        QTest::newRow("version 2") << QJsonDocument(QJsonObject{{u"schemaVersion"_s, 2}, {u"currency"_s, good}, {u"items"_s, QJsonArray()}}).toJson();
        QTest::newRow("items missing") << QJsonDocument(QJsonObject{{u"schemaVersion"_s, 1}, {u"currency"_s, good}}).toJson();
        QTest::newRow("currency missing") << QJsonDocument(QJsonObject{{u"schemaVersion"_s, 1}, {u"items"_s, QJsonArray()}}).toJson();
        QTest::newRow("upper-case code") << document(with(good, u"code"_s, u"Halvern-coins"_s), {});
        QTest::newRow("negative balance") << document(with(good, u"balance"_s, -1), {});
        // Balances must be whole JSON numbers: 1.5 is not rounded, and the string "5" in the next
        // row is not converted.
        QTest::newRow("fractional balance") << document(with(good, u"balance"_s, 1.5), {});
        QTest::newRow("string balance") << document(with(good, u"balance"_s, u"5"_s), {});
        // One above the highest accepted balance. Written as a double, which still holds this
        // whole number exactly, since doubles are exact up to 2^53.
        QTest::newRow("balance too large") << document(with(good, u"balance"_s, 1000000000001.0), {});
        QTest::newRow("balance missing") << document(with(good, u"balance"_s, QJsonValue::Undefined), {});
        // Within the currency, offers is required and must be an array. An empty array is fine,
        // but a missing key or an object refuses the document instead of counting as no offers.
        QTest::newRow("offers missing") << document(with(good, u"offers"_s, QJsonValue::Undefined), {});
        QTest::newRow("offers object") << document(with(good, u"offers"_s, QJsonObject()), {});
    }

    void refusedDocuments()
    {
        QFETCH(QByteArray, body);
        // Recognisable starting values: if the parser wrote the currency before it had finished
        // checking, the code would no longer read "kept" after a refusal.
        LauncherMarketCurrency parsed{u"kept"_s, 7, false, {}};
        QList<LauncherMarketItem> items;
        QVERIFY(!MarketDocument::parseMarket(body, gameId, replyUrl, parsed, items));
        QCOMPARE(parsed.code, u"kept"_s);
    }

    // Both ends of the range are included: 0 and 1000000000000 pass, while -1 and 1000000000001
    // are refused in the table above.
    void balanceLimits()
    {
        LauncherMarketCurrency parsed;
        QList<LauncherMarketItem> items;
        QVERIFY(MarketDocument::parseMarket(document(with(currency(), u"balance"_s, 0), {}), gameId, replyUrl, parsed, items));
        QCOMPARE(parsed.balance, 0);
        QVERIFY(MarketDocument::parseMarket(document(with(currency(), u"balance"_s, 1000000000000.0), {}), gameId, replyUrl, parsed, items));
        QCOMPARE(parsed.balance, 1000000000000);
    }

    void offers()
    {
        // The first four entries have one bad field each and are skipped. The padded one is kept,
        // with its id and currency trimmed. The number 7 then ends the list, so the valid
        // "after-end" offer is not reached and exactly one offer remains.
        const QJsonArray offers{with(offer(u"other-game"_s), u"gameId"_s, u"other"_s),
                                with(offer(u"upper"_s), u"priceCurrency"_s, u"EUR"_s),
                                with(offer(u"free"_s), u"priceMinor"_s, 0),
                                with(offer(u"huge"_s), u"coinAmount"_s, 1000000001),
                                with(offer(u" padded "_s), u"priceCurrency"_s, u" usd "_s),
                                7,
                                offer(u"after-end"_s)};
        LauncherMarketCurrency parsed;
        QList<LauncherMarketItem> items;
        QVERIFY(MarketDocument::parseMarket(document(currency(offers), {}), gameId, replyUrl, parsed, items));
        QCOMPARE(parsed.offers.size(), 1);
        QCOMPARE(parsed.offers.constFirst().id, u"padded"_s);
        QCOMPARE(parsed.offers.constFirst().priceCurrency, u"usd"_s);

        QJsonArray many;
        for (int index = 0; index < 25; ++index)
            many.append(offer(u"o"_s + QString::number(index)));
        QVERIFY(MarketDocument::parseMarket(document(currency(many), {}), gameId, replyUrl, parsed, items));
        // All 25 offers are valid, so the cap of 20 is the only thing that can shorten the list.
        QCOMPARE(parsed.offers.size(), 20);
    }

    void itemRoundTrip()
    {
        // Adds the two optional fields that item() leaves out. The icon is padded to show
        // trimming, and the image is a path that must come back as a full URL on the reply's host
        // and port.
        const LauncherMarketItem parsed =
            parseItems({with(with(item(u"potion"_s), u"icon"_s, u" ✚ "_s), u"imageUrl"_s, u"/api/v1/market-assets/tesk/12345.png"_s)})
                .constFirst();
        LauncherMarketItem expected;
        expected.id = u"potion"_s;
        expected.gameId = gameId;
        expected.name = u"Potion"_s;
        expected.description = u"Heals."_s;
        expected.category = u"Consumables"_s;
        expected.icon = u"✚"_s;
        expected.imageUrl = u"http://127.0.0.1:8123/api/v1/market-assets/tesk/12345.png"_s;
        expected.purchaseEnabled = true;
        expected.coinPrice = 10;
        expected.purchaseOptions = {{1, 10}, {5, 45}};
        QCOMPARE(parsed, expected);
    }

    // Shows the difference between skipping and ending: the item with a foreign gameId is passed
    // over and "b" is still read, but the string after it stops the loop, so "c" is lost. The
    // result is "a" and "b".
    void nonObjectEndsItems()
    {
        const QList<LauncherMarketItem> items = parseItems({item(u"a"_s), with(item(u"bad"_s), u"gameId"_s, u"x"_s),
                                                            item(u"b"_s), u"stop"_s, item(u"c"_s)});
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(1).id, u"b"_s);
    }

    void itemLimit()
    {
        QJsonArray many;
        for (int index = 0; index < 25; ++index)
            many.append(item(u"i"_s + QString::number(index)));
        const QList<LauncherMarketItem> items = parseItems(many);
        QCOMPARE(items.size(), 20);
        // Items are kept in document order and the surplus is cut from the end: i0 to i19 stay,
        // i20 to i24 go.
        QCOMPARE(items.last().id, u"i19"_s);
    }

    void skippedItems_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        // The quantities 1 to 21 are all different and in range, so the row using this list fails
        // on the number of options and not on a repeated quantity.
        QJsonArray manyOptions;
        for (int index = 1; index <= 21; ++index)
            manyOptions.append(QJsonObject{{u"quantity"_s, index}, {u"coinPrice"_s, 1}});
        // One bad option drops the whole item, not just that option. Here quantity 2 occurs twice,
        // with prices 1 and 3, which would leave its price undecided.
        QTest::newRow("repeated quantity") << with(item(u"x"_s), u"purchaseOptions"_s, QJsonArray{QJsonObject{{u"quantity"_s, 2}, {u"coinPrice"_s, 1}}, QJsonObject{{u"quantity"_s, 2}, {u"coinPrice"_s, 3}}});
        // A listed quantity above 9999 is rejected, whereas an itemQuantity above 9999 is lowered
        // to the limit, as madeOption() shows.
        QTest::newRow("quantity 10000") << with(item(u"x"_s), u"purchaseOptions"_s, QJsonArray{QJsonObject{{u"quantity"_s, 10000}, {u"coinPrice"_s, 1}}});
        QTest::newRow("option price 0") << with(item(u"x"_s), u"purchaseOptions"_s, QJsonArray{QJsonObject{{u"quantity"_s, 1}, {u"coinPrice"_s, 0}}});
        QTest::newRow("option non-object") << with(item(u"x"_s), u"purchaseOptions"_s, QJsonArray{1});
        QTest::newRow("21 options") << with(item(u"x"_s), u"purchaseOptions"_s, manyOptions);
        // Without options the parser has to build one from coinPrice, and a price of 0 gives
        // nothing to sell. The same item with purchaseEnabled false is kept, see
        // notPurchasableKeptWithoutOption().
        QTest::newRow("purchasable, price 0, no options") << with(with(item(u"x"_s), u"purchaseOptions"_s, QJsonValue::Undefined), u"coinPrice"_s, 0);
        // Overlong text gets an item skipped, not shortened. This row and the next three each
        // exceed their field's length by their own text alone.
        QTest::newRow("icon 9") << with(item(u"x"_s), u"icon"_s, u"123456789"_s);
        QTest::newRow("name 121") << with(item(u"x"_s), u"name"_s, QString(121, u'n'));
        QTest::newRow("description 501") << with(item(u"x"_s), u"description"_s, QString(501, u'd'));
        QTest::newRow("category 41") << with(item(u"x"_s), u"category"_s, QString(41, u'c'));
        QTest::newRow("no name") << with(item(u"x"_s), u"name"_s, QJsonValue::Undefined);
        QTest::newRow("other game") << with(item(u"x"_s), u"gameId"_s, u"other"_s);
        // The "X" passed to item() is replaced at once, so the id under test is "-x", with its
        // leading hyphen.
        QTest::newRow("bad id") << with(item(u"X"_s), u"id"_s, u"-x"_s);
        // Purchasing is switched off so that the sign of the price is what gets the item skipped:
        // 0 is allowed for such an item, -1 is not.
        QTest::newRow("negative price") << with(with(item(u"x"_s), u"purchaseEnabled"_s, false), u"coinPrice"_s, -1);
    }

    void skippedItems()
    {
        QFETCH(QJsonObject, entry);
        // The valid item behind the bad one proves that the parser moved on to the next entry
        // instead of ending the list or refusing the document.
        const QList<LauncherMarketItem> items = parseItems({entry, item(u"after"_s)});
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.constFirst().id, u"after"_s);
    }

    // When an item has no purchaseOptions, one is made from itemQuantity and coinPrice. The
    // quantity is brought into the range 1 to 9999: 0 and a missing value become 1, 20000 becomes
    // 9999, and 7 stays 7.
    void madeOption_data()
    {
        QTest::addColumn<QJsonValue>("itemQuantity");
        QTest::addColumn<int>("quantity");
        QTest::newRow("zero") << QJsonValue(0) << 1;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 1;
        QTest::newRow("twenty thousand") << QJsonValue(20000) << 9999;
        QTest::newRow("seven") << QJsonValue(7) << 7;
    }

    void madeOption()
    {
        QFETCH(QJsonValue, itemQuantity);
        QFETCH(int, quantity);
        const QJsonObject entry = with(with(with(item(u"x"_s), u"purchaseOptions"_s, QJsonValue::Undefined),
                                            u"coinPrice"_s, 25), u"itemQuantity"_s, itemQuantity);
        const LauncherMarketItem parsed = parseItems({entry}).constFirst();
        // The price is taken over as it is and not multiplied: for quantity 7 the option still
        // costs 25, so coinPrice is the price of the whole bundle.
        QCOMPARE(parsed.purchaseOptions, (QList<LauncherMarketPurchaseOption>{{quantity, 25}}));
        QCOMPARE(parsed.coinPrice, 25);
    }

    // An item that is not for sale may have price 0 and no options. It stays in the list, and no
    // option is made for it.
    void notPurchasableKeptWithoutOption()
    {
        const QJsonObject entry = with(with(with(item(u"x"_s), u"purchaseOptions"_s, QJsonValue::Undefined),
                                            u"coinPrice"_s, 0), u"purchaseEnabled"_s, false);
        const LauncherMarketItem parsed = parseItems({entry}).constFirst();
        QVERIFY(parsed.purchaseOptions.isEmpty());
        QCOMPARE(parsed.coinPrice, 0);
        QVERIFY(!parsed.purchaseEnabled);
    }

    // An empty expected value means the path was refused. The accepted form is a root-relative
    // .png path with a short run of digits as its name: five digits pass, eleven do not.
    void assetUrls_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("five digits") << u"/api/v1/market-assets/tesk/12345.png"_s << u"http://127.0.0.1:8123/api/v1/market-assets/tesk/12345.png"_s;
        QTest::newRow("eleven digits") << u"/api/v1/market-assets/tesk/12345678901.png"_s << QString();
        QTest::newRow("jpg") << u"/api/v1/market-assets/tesk/1.jpg"_s << QString();
        QTest::newRow("absolute") << u"https://cdn.example.com/api/v1/market-assets/tesk/1.png"_s << QString();
        // In a regular expression, "$" also matches just before a final line feed, so this row
        // guards the check that the whole value matches.
        QTest::newRow("line feed") << u"/api/v1/market-assets/tesk/1.png\n"_s << QString();
        QTest::newRow("too long") << u"/api/v1/market-assets/tesk/1.png"_s + QString(250, u' ') << QString();
    }

    void assetUrls()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(resolveMarketAssetUrl(value, replyUrl), expected);
    }

    // The image is optional decoration: a URL that cannot be used leaves the field empty but does
    // not cost the item its place.
    void itemKeptWithUnusableImage()
    {
        const LauncherMarketItem parsed = parseItems({with(item(u"x"_s), u"imageUrl"_s, u"https://cdn.example.com/a.png"_s)}).constFirst();
        QVERIFY(parsed.imageUrl.isEmpty());
    }

    void characters()
    {
        auto character = [](int id, int slot, const QJsonValue &name, int characterClass, int level) {
            return QJsonObject{{u"characterId"_s, id}, {u"lobbySlot"_s, slot}, {u"name"_s, name}, {u"class"_s, characterClass}, {u"level"_s, level}};
        };
        // Only the first of these seven entries is valid. The others have, in order, slot 4, level
        // 0, a name of 33 characters, no class, id 0, and a non-object. The valid one also shows
        // that class 3 and level 99 are accepted and that the name is trimmed.
        QJsonArray entries{character(1, 0, u" Mira "_s, 3, 99),
                           character(2, 4, u"Slot"_s, 0, 1),
                           character(3, 0, u"Zero"_s, 0, 0),
                           character(4, 0, QString(33, u'n'), 0, 1),
                           with(character(5, 0, u"NoClass"_s, 0, 1), u"class"_s, QJsonValue::Undefined),
                           character(0, 0, u"NoId"_s, 0, 1),
                           u"text"_s};
        // These come after the string entry on purpose: in this list a non-object is skipped and
        // does not end the reading. They share slot 3 and have names of exactly 32 characters, so
        // neither is a reason to skip.
        for (int index = 0; index < 30; ++index)
            entries.append(character(100 + index, 3, QString(32, u'c'), 1, 50));
        QList<LauncherMarketCharacter> parsed;
        QVERIFY(MarketDocument::parseCharacters(QJsonDocument(QJsonObject{{u"schemaVersion"_s, 1}, {u"characters"_s, entries}}).toJson(), parsed));
        // Mira plus the 30 appended characters. The limit of 20 that holds for items and offers
        // does not apply here.
        QCOMPARE(parsed.size(), 31);
        QCOMPARE(parsed.constFirst(), (LauncherMarketCharacter{1, 0, u"Mira"_s, 3, 99}));
        QVERIFY(!MarketDocument::parseCharacters(R"({"schemaVersion":1})", parsed));
        QVERIFY(!MarketDocument::parseCharacters(R"({"schemaVersion":1,"characters":{}})", parsed));
    }

    void orders_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        // A balance of 0 is a real value and must be told apart from a missing one, which the next
        // row refuses.
        QTest::newRow("accepted") << QByteArray(R"({"schemaVersion":1,"balance":0,"order":{"id":"o1","status":"delivered"}})") << true;
        QTest::newRow("balance missing") << QByteArray(R"({"schemaVersion":1,"order":{"id":"o1","status":"delivered"}})") << false;
        QTest::newRow("balance string") << QByteArray(R"({"schemaVersion":1,"balance":"5","order":{"id":"o1","status":"delivered"}})") << false;
        QTest::newRow("status missing") << QByteArray(R"({"schemaVersion":1,"balance":5,"order":{"id":"o1"}})") << false;
        QTest::newRow("id empty") << QByteArray(R"({"schemaVersion":1,"balance":5,"order":{"id":"","status":"x"}})") << false;
        QTest::newRow("order string") << QByteArray(R"({"schemaVersion":1,"balance":5,"order":"o1"})") << false;
        QTest::newRow("version 2") << QByteArray(R"({"schemaVersion":2,"balance":5,"order":{"id":"o1","status":"x"}})") << false;
    }

    void orders()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        // A value that no accepted order can leave behind, so the later comparison with 0 proves
        // that the parser wrote the balance.
        qint64 balance = -5;
        QString status;
        QCOMPARE(MarketDocument::parseOrder(body, balance, status), accepted);
        if (accepted) {
            QCOMPARE(balance, 0);
            QCOMPARE(status, u"delivered"_s);
        }
    }

    // A checkout address needs https and a host, and must not carry a user name. Unlike a news
    // action link, it may have a fragment.
    void checkouts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https with query and fragment") << u"https://pay.example.com/c?s=1#x"_s << true;
        QTest::newRow("http") << u"http://pay.example.com/c"_s << false;
        QTest::newRow("user") << u"https://me@pay.example.com/c"_s << false;
        QTest::newRow("no host") << u"https:///c"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void checkouts()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QUrl parsed;
        const QByteArray body = QJsonDocument(QJsonObject{{u"schemaVersion"_s, 1}, {u"checkoutUrl"_s, url}}).toJson();
        QCOMPARE(MarketDocument::parseCheckout(body, parsed), accepted);
        if (accepted)
            QCOMPARE(parsed, QUrl(url));
        // The same address without schemaVersion is refused in each row, including the row whose
        // URL is fine, so the version check does not depend on the address.
        QUrl unversioned;
        QVERIFY(!MarketDocument::parseCheckout(QJsonDocument(QJsonObject{{u"checkoutUrl"_s, url}}).toJson(), unversioned));
    }
};

// Q_OBJECT is used inside a .cpp file, so the generated .moc must be included after the class;
// without it the meta-object code is missing at link time. The guiless main sets up a
// QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(MarketDocumentTest)
#include "tst_market_document.moc"
