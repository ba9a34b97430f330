/*
 * Drives ContentViewModel with a real client and sign-in service against a test backend and checks
 * the properties, messages and signals it offers the user interface. init() sets a default answer
 * for each content route and then builds settings, client and model. A test replaces the routes it
 * cares about before the call that should meet them. After signIn() the model starts its own
 * requests, the client turns the answers into signals, and settle() waits until the model has
 * taken them in. Delays and gates fix the order in which answers arrive, so that late answers,
 * changes of game or account and repeated orders can be played through.
 */
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

#include "accounts/AuthenticationFixture.h"
#include "content/BundledNewsCatalog.h"
#include "content/ContentViewModel.h"
#include "content/LauncherContentClient.h"
#include "core/LauncherSettings.h"
#include "support/GameAccountBackend.h"

using namespace Qt::StringLiterals;

// Lets an Answer be stored in a QVariant, which the data tables need for their columns of backend
// answers.
Q_DECLARE_METATYPE(BackendDouble::Answer)

namespace {

// The model starts with the first of these games, so tests that never call setGameId() expect its
// content. The second is known to the settings as well; the third isn't, and marks() shows that
// nothing is stored for it.
const QString classicGame = u"varnoke-2006"_s;
const QString modernGame = u"varnoke-current"_s;
const QString otherGame = u"varnoke-other"_s;
const QString password = u"correct horse"_s;
const QUrl checkoutUrl(u"https://pay.example.com/s?x=1"_s);

const QString newsPath = u"/api/v1/news"_s;
const QString marketPath = u"/api/v1/market"_s;
const QString pollsPath = u"/api/v1/polls"_s;
const QString ordersPath = u"/api/v1/market/orders"_s;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds a news answer with the items in the order of the ids; the first one counts as the latest
// news. An empty list gives a valid document without items, which newsAnswers() uses.
QByteArray newsDocument(const QStringList &ids)
{
    QJsonArray items;
    for (const QString &id : ids)
        items.append(QJsonObject{{u"id"_s, id}, {u"title"_s, u"Title of "_s + id}, {u"summary"_s, u"About "_s + id}});
    return compact(QJsonObject{{u"schemaVersion"_s, 1}, {u"items"_s, items}});
}

// Builds a poll with the options a, b and c. Its mode is "single" only when both limits are 1:
// limits of 1 and 2 give "multiple", though one answer would do.
QJsonObject pollObject(const QString &id, const QString &gameId, int minimum = 1, int maximum = 1,
                       bool allowFeedback = true, bool answered = false)
{
    QJsonArray options;
    for (const QString &option : {u"a"_s, u"b"_s, u"c"_s})
        options.append(QJsonObject{{u"id"_s, option}, {u"label"_s, u"Answer "_s + option}});
    return QJsonObject{{u"id"_s, id},
                       {u"gameId"_s, gameId},
                       {u"question"_s, u"Which one?"_s},
                       {u"selectionMode"_s, minimum == 1 && maximum == 1 ? u"single"_s : u"multiple"_s},
                       {u"minimumChoices"_s, minimum},
                       {u"maximumChoices"_s, maximum},
                       {u"allowFeedback"_s, allowFeedback},
                       {u"answered"_s, answered},
                       {u"options"_s, options}};
}

QByteArray pollsDocument(const QJsonArray &polls)
{
    return compact(QJsonObject{{u"schemaVersion"_s, 1}, {u"items"_s, polls}});
}

// Each quantity becomes one purchase option at 25 coins apiece, so a quantity of 5 costs 125, the
// price maps() expects.
QJsonObject marketItem(const QString &id, const QString &gameId, bool enabled, const QList<int> &quantities)
{
    QJsonArray options;
    for (int quantity : quantities)
        options.append(QJsonObject{{u"quantity"_s, quantity}, {u"coinPrice"_s, quantity * 25}});
    return QJsonObject{{u"id"_s, id},           {u"gameId"_s, gameId},      {u"name"_s, u"Name of "_s + id},
                       {u"description"_s, u"A thing"_s}, {u"category"_s, u"misc"_s}, {u"purchaseEnabled"_s, enabled},
                       {u"purchaseOptions"_s, options}};
}

// A disabled "potion" before an enabled one of the same id, and an "elixir".
QByteArray marketDocument(const QString &gameId, const QString &itemId = QString(), qint64 balance = 40)
{
    QJsonArray items;
    // Without an item id the full list is built. With one, the document holds just that item,
    // which lets a test tell from the items shown which answer they came from.
    if (itemId.isEmpty()) {
        items = {marketItem(u"potion"_s, gameId, false, {1, 5}), marketItem(u"potion"_s, gameId, true, {1, 10}),
                 marketItem(u"elixir"_s, gameId, true, {1, 2})};
    } else {
        items = {marketItem(itemId, gameId, true, {1})};
    }
    // The default balance is 40 coins. One elixir costs 25, which leaves the 15 that the order
    // answers report as the new balance.
    const QJsonObject offer{{u"id"_s, u"coins-500"_s},
                            {u"gameId"_s, gameId},
                            {u"coinAmount"_s, 500},
                            {u"priceMinor"_s, 499},
                            {u"priceCurrency"_s, u"eur"_s}};
    const QJsonObject currency{{u"code"_s, u"halvern-coins"_s},
                               {u"balance"_s, balance},
                               {u"checkoutEnabled"_s, true},
                               {u"offers"_s, QJsonArray{offer}}};
    return compact(QJsonObject{{u"schemaVersion"_s, 1}, {u"currency"_s, currency}, {u"items"_s, items}});
}

// Works on its own copy of the answer, so the one passed in stays without a delay.
BackendDouble::Answer delayed(BackendDouble::Answer answer, int delayMs)
{
    answer.delayMs = delayMs;
    return answer;
}

// Keeps the order of the list, so a comparison also checks which entry comes first. An entry
// without an id shows up as an empty string.
QStringList ids(const QVariantList &maps)
{
    QStringList list;
    for (const QVariant &map : maps)
        list.append(map.toMap().value(u"id"_s).toString());
    return list;
}

// Comparing the complete key list catches a key too many as well as one too few, which looking up
// single values would not.
QStringList sortedKeys(const QVariant &map)
{
    QStringList keys = map.toMap().keys();
    keys.sort();
    return keys;
}

// Reads the mark through a QSettings object of its own, so a test sees what was stored and not
// what the model or its settings object remember. A missing mark reads as an empty string.
QString storedMark(const QString &gameId, const QString &name)
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s)
        .value(LauncherSettings::gameKey(gameId, name))
        .toString();
}

// Takes the checkout pages that QDesktopServices would give the browser.
class BrowserDouble : public QObject
{
    Q_OBJECT

public:
    // Holds the pages in the order they were opened, repeats included, so a page opened twice
    // shows.
    QList<QUrl> urls;

public Q_SLOTS:
    // QDesktopServices calls this slot by its name, given as "open" when the handler is set, so a
    // new name or parameter list must be carried over to there.
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

class ContentViewModelTest : public QObject
{
    Q_OBJECT

private:
    // Declared in the order in which they are built, so the members further down, which hold plain
    // pointers to earlier ones, are destroyed first. cleanup() keeps to the same rule.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<AuthenticationFixture> f;
    std::unique_ptr<GameAccountBackend> games;
    std::unique_ptr<LauncherSettings> settings;
    std::unique_ptr<LauncherContentClient> client;
    std::unique_ptr<ContentViewModel> model;
    QString accountId;

    // Counts from init() on, so a test that has already signed in takes the number first and
    // compares with that number plus what it expects.
    int countTo(const QString &path) const { return int(f->requestsTo(path).size()); }

    // Signs in with a selected game account; the view model starts its requests.
    bool signIn()
    {
        // Signing in and choosing a game account are two steps: the game accounts are fetched only
        // after the sign-in worked, and the result is true only once one of them is selected.
        // Orders carry that game account's id.
        if (!f->signIn(u"mira"_s, password, false))
            return false;
        f->service->refreshGameAccounts();
        return f->waitIdle() && f->service->selectedGameAccountId() > 0;
    }

    // Every request of the current game answered.
    bool settle(const QString &gameId = classicGame)
    {
        // Idle flags alone would be true even before the first request. The first news id ends in
        // "-1" only when the item came from the default news route, so it proves that an answer
        // for this very game was taken in. A test with other news must keep that id first, as
        // maps() does, or wait by other means.
        return QTest::qWaitFor(
            [&] {
                return !model->marketBusy() && !model->pollBusy() && !model->newsItems().isEmpty()
                    && model->newsItems().constFirst().toMap().value(u"id"_s) == gameId + u"-1"_s;
            },
            20000);
    }

    bool loadCharacters()
    {
        // The default answer lists the characters 4 and 7, and the model selects the first one by
        // itself, so the id 4 also tells that the answer has arrived.
        model->refreshMarketCharacters();
        return QTest::qWaitFor([&] { return model->selectedMarketCharacterId() == 4; }, 20000);
    }

    // Needs at least one order to have reached the backend, as there is no last element in an
    // empty list.
    QJsonObject lastOrder() const { return AuthenticationFixture::bodyOf(f->requestsTo(ordersPath).constLast()); }

private Q_SLOTS:
    void initTestCase()
    {
        // Sent as the locale of every request; the C locale would give "C".
        QLocale::setDefault(QLocale(u"de_DE"_s));
    }

    void init()
    {
        // The order of steps matters: QSettings gets its folder before the first LauncherSettings
        // is made, so a run neither reads nor changes the user's own settings, and the backend
        // runs before the service and client send anything.
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder->filePath(u"config"_s));
        f = std::make_unique<AuthenticationFixture>();
        QVERIFY(f->start());
        games = std::make_unique<GameAccountBackend>(&f->accounts);
        accountId = f->addAccount(u"mira"_s, password);
        // Gives the account exactly one game account. charactersOfAnotherGameAccount() adds a
        // second one before it signs in.
        games->addGameAccount(accountId, u"MiraGame"_s);

        // The news route is a plain one, while the market, poll and order routes go through the
        // account backend, which hands their handlers the account that asks. The ids are made from
        // the game in the request, so one route serves all games and still shows which game was
        // asked for.
        f->backend.addRoute("GET", newsPath, [](const BackendDouble::Request &request) {
            const QString gameId = request.queryValue(u"gameId"_s);
            return BackendDouble::Answer::json(200, newsDocument({gameId + u"-1"_s, gameId + u"-2"_s}));
        });
        f->accounts.addAuthenticatedRoute("GET", marketPath,
                                          [](const BackendDouble::Request &request, const AccountBackend::Account &) {
                                              return BackendDouble::Answer::json(
                                                  200, marketDocument(request.queryValue(u"gameId"_s)));
                                          });
        f->accounts.addAuthenticatedRoute(
            "GET", pollsPath, [](const BackendDouble::Request &request, const AccountBackend::Account &) {
                // The poll's id contains the game's id, so a poll left over from another game
                // would be recognised at once.
                const QString gameId = request.queryValue(u"gameId"_s);
                return BackendDouble::Answer::json(200, pollsDocument({pollObject(u"poll-"_s + gameId, gameId)}));
            });
        f->accounts.addAuthenticatedRoute(
            "GET", u"/api/v1/market/characters"_s, [](const BackendDouble::Request &, const AccountBackend::Account &) {
                // Two characters, so that selecting the first by default can be told from
                // selecting a certain one; acceptedOrders() switches to the second.
                return BackendDouble::Answer::json(
                    200, "{\"schemaVersion\":1,\"characters\":[{\"characterId\":4,\"lobbySlot\":0,\"name\":\"Mira\","
                         "\"class\":1,\"level\":30},{\"characterId\":7,\"lobbySlot\":1,\"name\":\"Ash\",\"class\":2,"
                         "\"level\":12}]}");
            });
        // Answers every order alike, whatever item it names. Tests that need the balance to follow
        // an order replace this route and the market route together.
        f->accounts.addAuthenticatedRoute(
            "POST", ordersPath, [](const BackendDouble::Request &, const AccountBackend::Account &) {
                return BackendDouble::Answer::json(
                    200, "{\"schemaVersion\":1,\"balance\":15,\"order\":{\"id\":\"o-1\",\"status\":\"delivered\"}}");
            });
        f->accounts.addAuthenticatedRoute(
            "POST", u"/api/v1/market/checkouts"_s, [](const BackendDouble::Request &, const AccountBackend::Account &) {
                return BackendDouble::Answer::json(
                    200, compact(QJsonObject{{u"schemaVersion"_s, 1}, {u"checkoutUrl"_s, checkoutUrl.toString()}}));
            });
        // The braces stand for one path segment, and the handler reads it back as the first
        // capture. Echoing the poll's id lets the client match the acceptance to the poll it
        // submitted.
        f->accounts.addAuthenticatedRoute(
            "POST", u"/api/v1/polls/{}/responses"_s,
            [](const BackendDouble::Request &request, const AccountBackend::Account &) {
                return BackendDouble::Answer::json(200, compact(QJsonObject{{u"schemaVersion"_s, 1},
                                                                            {u"accepted"_s, true},
                                                                            {u"pollId"_s, request.captures.value(0)}}));
            });

        // Built after the routes, from the inside out: the client needs the transport and the
        // service, and the model needs all three of settings, client and service.
        settings = std::make_unique<LauncherSettings>();
        client = std::make_unique<LauncherContentClient>(f->transport.get());
        client->setAuthenticationService(f->service.get());
        model = std::make_unique<ContentViewModel>(settings.get(), client.get(), f->service.get());
    }

    void cleanup()
    {
        // Taken down in the reverse order, the model first, since it holds plain pointers to the
        // others. The folder goes last, because the settings kept in it must outlive their users.
        model.reset();
        client.reset();
        settings.reset();
        games.reset();
        f.reset();
        folder.reset();
    }

    void builtInNewsWhileSignedOut()
    {
        QVERIFY(model->newsItems().isEmpty());
        QVERIFY(!model->latestNewsUnread());
        QSignalSpy items(model.get(), &ContentViewModel::newsItemsChanged);
        QSignalSpy readState(model.get(), &ContentViewModel::newsReadStateChanged);

        // Neither an empty id nor the id of the game already shown may change the news, so no
        // signal is expected from these two calls.
        model->setGameId(QString());
        model->setGameId(classicGame);
        QCOMPARE(items.size(), 0);

        model->setGameId(modernGame);
        // The second game has one built-in item, so the list and the unread state each change
        // exactly once.
        QCOMPARE(items.size(), 1);
        QCOMPARE(readState.size(), 1);
        const QVariantMap paragraph{{u"type"_s, u"paragraph"_s},
                                    {u"styledText"_s, u"Support for the modern client is planned for a later release."_s},
                                    {u"plainText"_s, u"Support for the modern client is planned for a later release."_s}};
        const QVariantMap expected{{u"id"_s, u"bundled-current-profile"_s},
                                   {u"title"_s, u"Current client profile"_s},
                                   {u"summary"_s, u"Support for the modern client is planned for a later release."_s},
                                   {u"publishedAt"_s, u"COMING LATER"_s},
                                   {u"content"_s, QVariantList{paragraph}}};
        QCOMPARE(model->newsItems(), QVariantList{expected});
        QVERIFY(model->latestNewsUnread());

        // Refreshing while signed out gives the same built-in item again; as nothing differs, no
        // signal goes out.
        model->refreshNews();
        QCOMPARE(items.size(), 1);
        QCOMPARE(readState.size(), 1);

        model->setGameId(classicGame);
        QVERIFY(model->newsItems().isEmpty());
        QCOMPARE(items.size(), 2);
        QCOMPARE(readState.size(), 2);
        // Holds for the whole test: while signed out, not even a refresh asks the backend for
        // anything.
        QVERIFY(f->backend.requests().isEmpty());
    }

    void bundledParagraphEscapes()
    {
        // Contains the four characters with a meaning in markup: ampersand, both angle brackets
        // and the double quote. They must be escaped in the styled text, or the news text could
        // bring its own tags, while the plain text keeps them as written.
        const QString text = u"Tom & Jerry <b>\"quoted\"</b>"_s;
        const QVariantMap block = BundledNewsCatalog::paragraphBlock(text);
        QCOMPARE(block.value(u"styledText"_s).toString(),
                 u"Tom &amp; Jerry &lt;b&gt;&quot;quoted&quot;&lt;/b&gt;"_s);
        QCOMPARE(block.value(u"plainText"_s).toString(), text);
        // Content handed to newsItem() is passed on as it is, even when the block has no more than
        // a type.
        const QVariantMap given{{u"type"_s, u"image"_s}};
        QCOMPARE(BundledNewsCatalog::newsItem(u"x"_s, u"t"_s, u"s"_s, u"p"_s, {given}).value(u"content"_s),
                 QVariant(QVariantList{given}));
    }

    void frenchTexts()
    {
        QTranslator translator;
        // Checked before the translator is installed: should the catalogue be missing, the test
        // ends here and leaves the application in English.
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCoreApplication::installTranslator(&translator);
        const QVariantMap item = BundledNewsCatalog::newsItems(modernGame).constFirst().toMap();
        // Needs no sign-in, as the cancelled message is shown in either state. The text is made
        // while the French catalogue is installed and copied out before that is taken away.
        model->handleCheckoutResult(u"cancelled"_s);
        const QString cancelled = model->marketMessage();
        QCoreApplication::removeTranslator(&translator);

        const QString summary = u"La prise en charge du client moderne est prévue pour une prochaine version."_s;
        QCOMPARE(item.value(u"summary"_s).toString(), summary);
        // Title and date label read the same in both languages, while the summary and the
        // paragraph built from it are translated.
        QCOMPARE(item.value(u"title"_s).toString(), u"Current client profile"_s);
        QCOMPARE(item.value(u"publishedAt"_s).toString(), u"COMING LATER"_s);
        QCOMPARE(item.value(u"content"_s).toList().constFirst().toMap().value(u"plainText"_s).toString(), summary);
        QCOMPARE(cancelled, u"Paiement annulé. Aucun Halvern Coin n'a été acheté."_s);
        // Translated at each call: English again without the catalogue.
        QCOMPARE(BundledNewsCatalog::newsItems(modernGame).constFirst().toMap().value(u"summary"_s).toString(),
                 u"Support for the modern client is planned for a later release."_s);
    }

    void signInRoad()
    {
        QVERIFY(!model->marketBusy());
        QVERIFY(!model->pollBusy());
        QVERIFY(signIn());
        QVERIFY(settle());
        // Sign-in and the choice of a game account are two changes of the service, yet each kind
        // of content is asked for only once.
        QCOMPARE(countTo(newsPath), 1);
        QCOMPARE(countTo(marketPath), 1);
        QCOMPARE(countTo(pollsPath), 1);
        QCOMPARE(f->requestsTo(newsPath).constFirst().queryValue(u"locale"_s), u"de-DE"_s);
        QCOMPARE(f->requestsTo(pollsPath).constFirst().queryValue(u"locale"_s), u"de-DE"_s);
        QCOMPARE(model->activePoll().value(u"id"_s).toString(), u"poll-varnoke-2006"_s);
        QCOMPARE(model->marketItems().size(), 3);

        // A token refresh is a change while signed in: it starts nothing.
        f->accounts.expireAccessTokens();
        // The two flags start with the values that would fail, so a callback that never runs can't
        // pass for a good result.
        bool refreshed = false;
        bool busyAfterRefresh = true;
        f->service->refreshAccessToken([&](bool ok) {
            refreshed = ok;
            // Looked at inside the callback: a request started by the token change would already
            // show as busy here, long before its answer could hide it again.
            busyAfterRefresh = model->marketBusy() || model->pollBusy();
        });
        QTRY_VERIFY_WITH_TIMEOUT(refreshed, 20000);
        QVERIFY(!busyAfterRefresh);

        QSignalSpy newsChanged(model.get(), &ContentViewModel::newsItemsChanged);
        f->service->signOut();
        // Market and poll belong to the account and vanish in the same call as the sign-out. The
        // news aren't personal: they stay, and no change is signalled.
        QVERIFY(model->marketItems().isEmpty());
        QVERIFY(model->marketCurrency().isEmpty());
        QVERIFY(model->activePoll().isEmpty());
        QVERIFY(!model->pollAvailable());
        QCOMPARE(ids(model->newsItems()), (QStringList{u"varnoke-2006-1"_s, u"varnoke-2006-2"_s}));
        QCOMPARE(newsChanged.size(), 0);

        QVERIFY(signIn());
        // The old news are still shown, so settle() could be content before the new requests have
        // begun. Waiting for the second news request first closes that gap.
        QTRY_COMPARE_WITH_TIMEOUT(countTo(newsPath), 2, 20000);
        QVERIFY(settle());
        QTRY_COMPARE(model->activePoll().value(u"id"_s).toString(), u"poll-varnoke-2006"_s);
        QCOMPARE(countTo(newsPath), 2);
        QCOMPARE(countTo(marketPath), 2);
        QCOMPARE(countTo(pollsPath), 2);
    }

    // Signed in, but the content service has no backend to ask: nothing is
    // asked for, and the news are the built-in ones.
    void signedInWithoutContentService()
    {
        // The model of the fixture must go, since it would react to the sign-in as well and its
        // requests would spoil the counts of zero at the end.
        model.reset();
        // This transport has no backend address, while the sign-in service keeps using the
        // fixture's own. That makes the player signed in although the content client has nobody to
        // ask.
        HttpTransport unconfigured;
        LauncherContentClient idleClient(&unconfigured);
        idleClient.setAuthenticationService(f->service.get());
        ContentViewModel idle(settings.get(), &idleClient, f->service.get());
        QSignalSpy news(&idleClient, &LauncherContentClient::newsRequestFailed);
        QSignalSpy market(&idleClient, &LauncherContentClient::marketRequestFailed);
        QSignalSpy characters(&idleClient, &LauncherContentClient::marketCharactersFailed);
        QSignalSpy polls(&idleClient, &LauncherContentClient::pollFetchFailed);
        QVERIFY(signIn());
        QVERIFY(f->service->authenticated());

        // Done before the next three spies are made, as the change to the built-in item is wanted
        // here and shouldn't count among the signals of the calls below.
        idle.setGameId(modernGame);
        QCOMPARE(ids(idle.newsItems()), QStringList{u"bundled-current-profile"_s});
        QSignalSpy marketChanged(&idle, &ContentViewModel::marketChanged);
        QSignalSpy pollChanged(&idle, &ContentViewModel::pollChanged);
        QSignalSpy newsChanged(&idle, &ContentViewModel::newsItemsChanged);
        idle.refreshNews();
        idle.refreshMarket();
        idle.refreshMarketCharacters();
        idle.refreshPoll();
        // Even a credited payment stays silent: without a market to fetch there is no balance to
        // refresh, so no message promises it.
        idle.handleCheckoutResult(u"credited"_s);
        QCOMPARE(marketChanged.size(), 0);
        QCOMPARE(pollChanged.size(), 0);
        QCOMPARE(newsChanged.size(), 0);
        QVERIFY(!idle.marketBusy() && !idle.pollBusy());
        QVERIFY(idle.marketMessage().isEmpty());
        // The calls must not end as failures either, so the failure signals of the client are
        // counted too.
        QCOMPARE(news.size() + market.size() + characters.size() + polls.size(), 0);
        QCOMPARE(countTo(newsPath) + countTo(marketPath) + countTo(pollsPath), 0);
    }

    void staleAnswersAreDropped_data()
    {
        // Each kind picks one branch below, and each branch makes an outdated answer arrive at a
        // moment when the model must no longer take it.
        QTest::addColumn<QString>("kind");
        QTest::newRow("news for the previous game") << u"news game"_s;
        QTest::newRow("older news request") << u"news id"_s;
        QTest::newRow("market after a game change") << u"market"_s;
        QTest::newRow("poll fetch that outlives a sign-out") << u"poll"_s;
    }

    void staleAnswersAreDropped()
    {
        QFETCH(QString, kind);
        QVERIFY(signIn());
        QVERIFY(settle());

        if (kind == u"news game"_s) {
            // The answer for the game left behind comes last.
            f->backend.addRoute("GET", newsPath, [](const BackendDouble::Request &request) {
                // The answer for the game left behind waits 1500 ms and the one for the new game
                // none, so the outdated answer comes in after the right one is already shown.
                const bool old = request.queryValue(u"gameId"_s) == classicGame;
                return delayed(BackendDouble::Answer::json(200, newsDocument({old ? u"old-1"_s : u"new-1"_s})),
                               old ? 1500 : 0);
            });
            QSignalSpy answers(client.get(), &LauncherContentClient::newsReceived);
            QSignalSpy changed(model.get(), &ContentViewModel::newsItemsChanged);
            model->refreshNews();
            model->setGameId(modernGame);
            // Waits for both answers at the client. Checking after only one could pass before the
            // outdated one had a chance to do harm.
            QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 20000);
            QCOMPARE(ids(model->newsItems()), QStringList{u"new-1"_s});
            // The built-in item of the new game, then its backend news.
            QCOMPARE(changed.size(), 2);
        } else if (kind == u"news id"_s) {
            // Both requests ask for the same game and look alike, so they are told apart by
            // counting: the first one served gets the old news 1500 ms late, the second the new
            // news at once.
            int served = 0;
            f->backend.addRoute("GET", newsPath, [&served](const BackendDouble::Request &) {
                const bool first = served++ == 0;
                return delayed(BackendDouble::Answer::json(200, newsDocument({first ? u"old-1"_s : u"new-1"_s})),
                               first ? 1500 : 0);
            });
            QSignalSpy answers(client.get(), &LauncherContentClient::newsReceived);
            QSignalSpy changed(model.get(), &ContentViewModel::newsItemsChanged);
            model->refreshNews();
            model->refreshNews();
            QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 20000);
            QCOMPARE(ids(model->newsItems()), QStringList{u"new-1"_s});
            // One change only: the later request's answer. The older one must not replace it, even
            // though its game is still the one shown.
            QCOMPARE(changed.size(), 1);
        } else if (kind == u"market"_s) {
            f->accounts.addAuthenticatedRoute(
                "GET", marketPath, [](const BackendDouble::Request &request, const AccountBackend::Account &) {
                    const QString gameId = request.queryValue(u"gameId"_s);
                    const bool old = gameId == classicGame;
                    // The other way round from the news: here the outdated answer comes first and
                    // the wanted one takes 1500 ms, so the model is still waiting when it has to
                    // drop the wrong one.
                    return delayed(BackendDouble::Answer::json(
                                       200, marketDocument(gameId, old ? u"stale-item"_s : u"fresh-item"_s)),
                                   old ? 0 : 1500);
                });
            QSignalSpy answers(client.get(), &LauncherContentClient::marketReceived);
            bool currentFirst = false;
            bool busyAtStale = false;
            connect(client.get(), &LauncherContentClient::marketReceived, this, [&](const QString &gameId) {
                if (gameId == classicGame) {
                    // The spy was connected before this lambda, so its size counts the present
                    // signal already: 1 means the outdated answer came first, 2 that the current
                    // one was there before it.
                    currentFirst = answers.size() > 1;
                    busyAtStale = model->marketBusy();
                }
            });
            model->refreshMarket();
            model->setGameId(modernGame);
            // Made after the change of game, so emptying the old list isn't counted and exactly
            // one change, the fresh item, is left.
            QSignalSpy itemsChanged(model.get(), &ContentViewModel::marketItemsChanged);
            QVERIFY(model->marketBusy());
            QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 20000);
            // The network gives no firm order. If the outdated answer came first, the model must
            // still have been busy with its own request; if it came second, only the final state
            // can be checked.
            QVERIFY(currentFirst || busyAtStale);
            QVERIFY(!model->marketBusy());
            QCOMPARE(ids(model->marketItems()), QStringList{u"fresh-item"_s});
            QCOMPARE(itemsChanged.size(), 1);
        } else {
            f->accounts.addAuthenticatedRoute(
                "GET", pollsPath, [](const BackendDouble::Request &, const AccountBackend::Account &) {
                    return delayed(BackendDouble::Answer::json(200, pollsDocument({pollObject(u"late"_s, classicGame)})),
                                   500);
                });
            QSignalSpy answers(client.get(), &LauncherContentClient::pollsReceived);
            model->refreshPoll();
            QVERIFY(model->pollBusy());
            f->service->signOut();
            // Signing out ends the busy state at once and doesn't wait for the answer on its way.
            QVERIFY(!model->pollBusy());
            QSignalSpy changed(model.get(), &ContentViewModel::pollChanged);
            // The answer still reaches the client, so the checks that follow show that the model
            // ignores it and not merely that it never came.
            QVERIFY(answers.wait(20000));
            QVERIFY(model->activePoll().isEmpty());
            QVERIFY(!model->pollBusy());
            QCOMPARE(changed.size(), 0);
        }
    }

    void newsAnswers()
    {
        QVERIFY(signIn());
        QVERIFY(settle());
        QSignalSpy changed(model.get(), &ContentViewModel::newsItemsChanged);
        QSignalSpy errors(model.get(), &ContentViewModel::nonBlockingError);
        QSignalSpy answers(client.get(), &LauncherContentClient::newsReceived);

        // A valid answer without items is no reason to empty the page: the news shown before stay,
        // and no change is signalled.
        f->backend.addRoute("GET", newsPath, BackendDouble::Answer::json(200, newsDocument({})));
        model->refreshNews();
        QVERIFY(answers.wait(20000));
        QCOMPARE(ids(model->newsItems()), (QStringList{u"varnoke-2006-1"_s, u"varnoke-2006-2"_s}));
        QCOMPARE(changed.size(), 0);

        f->backend.addRoute("GET", newsPath, BackendDouble::Answer::error(404, u"news_not_found"_s));
        model->refreshNews();
        QVERIFY(errors.wait(20000));
        // The failure is reported through nonBlockingError and leaves the two items in place.
        // There is no busy flag to wait for, so the test waits for the error itself.
        QCOMPARE(errors.constFirst().constFirst().toString(), u"The requested news content is no longer available."_s);
        QCOMPARE(model->newsItems().size(), 2);
        QCOMPARE(changed.size(), 0);
    }

    void maps()
    {
        const QString image = u"https://cdn.example.com/a.png"_s;
        // The first item has every optional field and the second only id and title, so both shapes
        // of the map are covered. The first id is the one settle() waits for and can't be changed
        // freely.
        f->backend.addRoute(
            "GET", newsPath,
            BackendDouble::Answer::json(
                200, compact(QJsonObject{
                         {u"schemaVersion"_s, 1},
                         {u"items"_s,
                          QJsonArray{QJsonObject{{u"id"_s, u"varnoke-2006-1"_s},
                                                 {u"title"_s, u"Patch"_s},
                                                 {u"imageUrl"_s, image},
                                                 {u"actionUrl"_s, u"https://example.com/patch"_s},
                                                 {u"content"_s,
                                                  QJsonArray{QJsonObject{{u"type"_s, u"paragraph"_s},
                                                                         {u"spans"_s, QJsonArray{QJsonObject{
                                                                                          {u"text"_s, u"Hi"_s},
                                                                                          {u"bold"_s, true}}}}},
                                                             QJsonObject{{u"type"_s, u"image"_s},
                                                                         {u"imageUrl"_s, image},
                                                                         {u"alt"_s, u"Alt"_s},
                                                                         {u"caption"_s, u"Cap"_s}},
                                                             QJsonObject{{u"type"_s, u"image"_s},
                                                                         {u"imageUrl"_s, image},
                                                                         {u"alt"_s, u"Bare"_s}}}}},
                                     QJsonObject{{u"id"_s, u"plain"_s}, {u"title"_s, u"Plain"_s}}}}})));
        QVERIFY(signIn());
        QVERIFY(settle());
        QVERIFY(loadCharacters());

        const QVariantList news = model->newsItems();
        QCOMPARE(sortedKeys(news.at(0)),
                 (QStringList{u"actionUrl"_s, u"cardImageUrl"_s, u"content"_s, u"gameId"_s, u"id"_s, u"imageUrl"_s,
                              u"publishedAt"_s, u"summary"_s, u"title"_s}));
        // An item without image and action lacks these keys altogether and doesn't carry empty
        // values, so a reader can test for the key. The plain texts are there even when the
        // backend sent none.
        QCOMPARE(sortedKeys(news.at(1)),
                 (QStringList{u"content"_s, u"gameId"_s, u"id"_s, u"publishedAt"_s, u"summary"_s, u"title"_s}));
        QCOMPARE(news.at(0).toMap().value(u"gameId"_s).toString(), classicGame);
        const QVariantList blocks = news.at(0).toMap().value(u"content"_s).toList();
        QCOMPARE(blocks.size(), 3);
        QCOMPARE(blocks.at(0).toMap(), (QVariantMap{{u"type"_s, u"paragraph"_s},
                                                    {u"styledText"_s, u"<b>Hi</b>"_s},
                                                    {u"plainText"_s, u"Hi"_s}}));
        // The caption is present only if the backend gave one: the third block has the same image
        // but no caption key.
        QCOMPARE(blocks.at(1).toMap(), (QVariantMap{{u"type"_s, u"image"_s},
                                                    {u"imageUrl"_s, image},
                                                    {u"alt"_s, u"Alt"_s},
                                                    {u"caption"_s, u"Cap"_s}}));
        QCOMPARE(blocks.at(2).toMap(),
                 (QVariantMap{{u"type"_s, u"image"_s}, {u"imageUrl"_s, image}, {u"alt"_s, u"Bare"_s}}));

        const QVariantMap currency = model->marketCurrency();
        QCOMPARE(sortedKeys(currency), (QStringList{u"balance"_s, u"checkoutEnabled"_s, u"code"_s, u"offers"_s}));
        // The type is checked apart from the value, as QVariant treats an int and a 64-bit number
        // of equal value as equal. Without this line a change to 32 bits would go unnoticed.
        QCOMPARE(currency.value(u"balance"_s).typeId(), QMetaType::LongLong);
        QCOMPARE(currency.value(u"balance"_s).toLongLong(), 40);
        const QVariantMap offer = currency.value(u"offers"_s).toList().constFirst().toMap();
        QCOMPARE(offer, (QVariantMap{{u"id"_s, u"coins-500"_s},
                                     {u"gameId"_s, classicGame},
                                     {u"coinAmount"_s, qint64(500)},
                                     {u"priceMinor"_s, qint64(499)},
                                     {u"priceCurrency"_s, u"eur"_s}}));
        QCOMPARE(offer.value(u"coinAmount"_s).typeId(), QMetaType::LongLong);
        QCOMPARE(offer.value(u"priceMinor"_s).typeId(), QMetaType::LongLong);

        // The first entry is the disabled potion: it is listed like the others, and only its flag
        // tells that it can't be bought.
        const QVariantMap item = model->marketItems().constFirst().toMap();
        QCOMPARE(sortedKeys(item),
                 (QStringList{u"category"_s, u"coinPrice"_s, u"description"_s, u"gameId"_s, u"icon"_s, u"id"_s,
                              u"imageUrl"_s, u"name"_s, u"purchaseEnabled"_s, u"purchaseOptions"_s}));
        QCOMPARE(item.value(u"coinPrice"_s).typeId(), QMetaType::LongLong);
        QCOMPARE(item.value(u"purchaseEnabled"_s), QVariant(false));
        // The second option of that potion is the quantity 5 at 5 * 25 = 125 coins. Quantities are
        // plain ints, prices 64-bit numbers.
        const QVariantMap option = item.value(u"purchaseOptions"_s).toList().at(1).toMap();
        QCOMPARE(option, (QVariantMap{{u"quantity"_s, 5}, {u"coinPrice"_s, qint64(125)}}));
        QCOMPARE(option.value(u"quantity"_s).typeId(), QMetaType::Int);
        QCOMPARE(option.value(u"coinPrice"_s).typeId(), QMetaType::LongLong);

        QCOMPARE(model->marketCharacters().constFirst().toMap(), (QVariantMap{{u"characterId"_s, 4},
                                                                              {u"lobbySlot"_s, 0},
                                                                              {u"name"_s, u"Mira"_s},
                                                                              {u"class"_s, 1},
                                                                              {u"level"_s, 30}}));

        const QVariantMap poll = model->activePoll();
        // Description, closing date and feedback prompt appear in the map although pollObject()
        // leaves them out, so a poll always has the same keys, unlike a news item.
        QCOMPARE(sortedKeys(poll),
                 (QStringList{u"allowFeedback"_s, u"answered"_s, u"closesAt"_s, u"description"_s, u"feedbackPrompt"_s,
                              u"gameId"_s, u"id"_s, u"maximumChoices"_s, u"minimumChoices"_s, u"options"_s,
                              u"publishedAt"_s, u"question"_s, u"selectionMode"_s}));
        QCOMPARE(poll.value(u"minimumChoices"_s).typeId(), QMetaType::Int);
        QCOMPARE(poll.value(u"options"_s).toList().constFirst().toMap(),
                 (QVariantMap{{u"id"_s, u"a"_s}, {u"label"_s, u"Answer a"_s}}));
    }

    void marks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("gameId");
        // False marks a game the settings don't know: no mark is kept for it, so its news stay
        // unread and its poll notification stays visible whatever the player does.
        QTest::addColumn<bool>("known");
        QTest::newRow("news, known game") << u"news"_s << modernGame << true;
        QTest::newRow("news, unknown game") << u"news"_s << otherGame << false;
        QTest::newRow("poll, known game") << u"poll"_s << modernGame << true;
        QTest::newRow("poll, unknown game") << u"poll"_s << otherGame << false;
    }

    void marks()
    {
        QFETCH(QString, kind);
        QFETCH(QString, gameId);
        QFETCH(bool, known);
        QVERIFY(signIn());
        QVERIFY(settle());
        model->setGameId(gameId);
        QVERIFY(settle(gameId));
        QTRY_VERIFY(model->pollAvailable());

        if (kind == u"news"_s) {
            const QString key = u"lastReadNewsId"_s;
            QSignalSpy readState(model.get(), &ContentViewModel::newsReadStateChanged);
            QVERIFY(model->latestNewsUnread());
            // Only the first, latest item decides about the unread state. Marking the second one
            // stores nothing and sends no signal.
            model->markNewsRead(gameId + u"-2"_s);
            QCOMPARE(readState.size(), 0);
            QVERIFY(storedMark(gameId, key).isEmpty());

            model->markNewsRead(gameId + u"-1"_s);
            // The second call with the same id must be without effect, so one signal is expected
            // for the known game and not two.
            model->markNewsRead(gameId + u"-1"_s);
            QCOMPARE(readState.size(), known ? 1 : 0);
            QCOMPARE(storedMark(gameId, key), known ? gameId + u"-1"_s : QString());
            QCOMPARE(model->latestNewsUnread(), !known);
            if (!known)
                return;
            // The mark holds an id, not a yes or no, so a newer first item makes the news unread
            // again without anything being reset.
            f->backend.addRoute("GET", newsPath, BackendDouble::Answer::json(200, newsDocument({u"fresh"_s})));
            model->refreshNews();
            QTRY_COMPARE_WITH_TIMEOUT(ids(model->newsItems()), QStringList{u"fresh"_s}, 20000);
            QVERIFY(model->latestNewsUnread());
        } else {
            const QString key = u"dismissedPollNotificationId"_s;
            QSignalSpy changed(model.get(), &ContentViewModel::pollChanged);
            QVERIFY(model->pollNotificationVisible());
            // Called twice for the same reason as the news mark: dismissing a poll again must not
            // signal a change.
            model->dismissPollNotification();
            model->dismissPollNotification();
            QCOMPARE(changed.size(), known ? 1 : 0);
            QCOMPARE(storedMark(gameId, key), known ? u"poll-"_s + gameId : QString());
            QCOMPARE(model->pollNotificationVisible(), !known);
            // Dismissing hides the notification only; the poll itself can still be answered.
            QVERIFY(model->pollAvailable());
            if (!known)
                return;
            // A poll with another id isn't covered by the stored one, so its notification shows
            // again.
            f->accounts.addAuthenticatedRoute(
                "GET", pollsPath, [gameId](const BackendDouble::Request &, const AccountBackend::Account &) {
                    return BackendDouble::Answer::json(200, pollsDocument({pollObject(u"poll-next"_s, gameId)}));
                });
            model->refreshPoll();
            QTRY_COMPARE_WITH_TIMEOUT(model->activePoll().value(u"id"_s).toString(), u"poll-next"_s, 20000);
            QVERIFY(model->pollNotificationVisible());
        }
    }

    // The reader keeps the first 160 characters of a news id, which may end in a blank.
    void newsMarkOfAnIdCutAtABlank()
    {
        // 159 letters and then a blank: the first 160 characters end in that blank, and "tail" is
        // cut off.
        const QString documentId = QString(159, u'a') + u" tail"_s;
        QVERIFY(signIn());
        QVERIFY(settle());
        model->setGameId(modernGame);
        QVERIFY(settle(modernGame));
        f->backend.addRoute("GET", newsPath, BackendDouble::Answer::json(200, newsDocument({documentId, u"older"_s})));
        model->refreshNews();
        const QString id = documentId.left(160);
        // The shown id must keep its final blank. Were it trimmed to 159 letters, it would be
        // another id than the one the reader cut.
        QTRY_COMPARE_WITH_TIMEOUT(ids(model->newsItems()), (QStringList{id, u"older"_s}), 20000);
        QVERIFY(model->latestNewsUnread());

        QSignalSpy readState(model.get(), &ContentViewModel::newsReadStateChanged);
        model->markNewsRead(id);
        QCOMPARE(readState.size(), 1);
        QVERIFY(!model->latestNewsUnread());

        // The mark read back by a later launcher still covers the news.
        settings = std::make_unique<LauncherSettings>();
        // The new model reads the mark back through new settings, where a text ending in a blank
        // could lose it; the id would then no longer match and the news would count as unread.
        model = std::make_unique<ContentViewModel>(settings.get(), client.get(), f->service.get());
        model->setGameId(modernGame);
        QTRY_COMPARE_WITH_TIMEOUT(ids(model->newsItems()), (QStringList{id, u"older"_s}), 20000);
        QVERIFY(!model->latestNewsUnread());
    }

    void pollChoice_data()
    {
        // Each row gives the limits of the poll, what the player enters, the message expected
        // right after submitting, and whether a request goes out with which feedback.
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<bool>("allowFeedback");
        QTest::addColumn<QString>("pollId");
        QTest::addColumn<QVariantList>("selection");
        QTest::addColumn<QString>("feedback");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("sentFeedback");

        const QString poll = u"poll-q"_s;
        const QString sending = u"Sending your feedback..."_s;
        const QString valid = u"Choose valid answers before submitting."_s;
        const QString tooLong = u"Written feedback must contain at most 2000 characters."_s;
        // Two entries lie within the limits of 1 to 3, but they are the same option, so the choice
        // is invalid and not counted as two answers.
        QTest::newRow("repeated option") << 1 << 3 << true << poll << QVariantList{u"a"_s, u"a"_s} << QString()
                                         << valid << false << QString();
        QTest::newRow("unknown option") << 1 << 3 << true << poll << QVariantList{u"z"_s} << QString() << valid
                                        << false << QString();
        QTest::newRow("one required") << 1 << 1 << true << poll << QVariantList{} << QString()
                                      << u"Choose one answer before submitting."_s << false << QString();
        // With equal limits the message names the one number needed; the next two rows have
        // different limits and get the range, both for too few and for too many answers.
        QTest::newRow("two required") << 2 << 2 << true << poll << QVariantList{u"a"_s} << QString()
                                      << u"Choose 2 answers before submitting."_s << false << QString();
        QTest::newRow("range") << 2 << 3 << true << poll << QVariantList{u"a"_s} << QString()
                               << u"Choose between 2 and 3 answers."_s << false << QString();
        QTest::newRow("above the range") << 1 << 2 << true << poll << QVariantList{u"a"_s, u"b"_s, u"c"_s}
                                         << QString() << u"Choose between 1 and 2 answers."_s << false << QString();
        // Feedback on a poll that takes none gets the same text as feedback that is too long.
        QTest::newRow("feedback not allowed") << 1 << 1 << false << poll << QVariantList{u"a"_s} << u"nice"_s
                                              << tooLong << false << QString();
        // 2001 characters are one more than allowed. The last row sends 2000, which is the longest
        // that passes.
        QTest::newRow("feedback too long") << 1 << 1 << true << poll << QVariantList{u"a"_s}
                                           << QString(2001, u'x') << tooLong << false << QString();
        // A poll id that isn't the active one is dropped without message or signal.
        QTest::newRow("not the active poll") << 1 << 1 << true << u"poll-other"_s << QVariantList{u"a"_s}
                                             << QString() << QString() << false << QString();
        // The blanks are trimmed before the check, so this counts as no feedback and passes even
        // though the poll takes none.
        QTest::newRow("blank feedback goes out empty")
            << 1 << 1 << false << poll << QVariantList{u"b"_s} << u" \t "_s << sending << true << QString();
        // The blanks around the text don't count toward the limit: exactly 2000 characters are
        // left and sent. The options are picked as c, then a, to see that their order is kept.
        QTest::newRow("trimmed feedback at the limit") << 2 << 3 << true << poll << QVariantList{u"c"_s, u"a"_s}
                                                       << u"  "_s + QString(2000, u'y') + u"\n"_s << sending
                                                       << true << QString(2000, u'y');
    }

    void pollChoice()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(bool, allowFeedback);
        QFETCH(QString, pollId);
        QFETCH(QVariantList, selection);
        QFETCH(QString, feedback);
        QFETCH(QString, message);
        QFETCH(bool, sent);
        QFETCH(QString, sentFeedback);
        // Set before the sign-in, so the first poll the model fetches is already the one with this
        // row's limits.
        f->accounts.addAuthenticatedRoute(
            "GET", pollsPath, [=](const BackendDouble::Request &, const AccountBackend::Account &) {
                return BackendDouble::Answer::json(
                    200, pollsDocument({pollObject(u"poll-q"_s, classicGame, minimum, maximum, allowFeedback)}));
            });
        QVERIFY(signIn());
        QVERIFY(settle());
        QCOMPARE(model->activePoll().value(u"id"_s).toString(), u"poll-q"_s);

        QSignalSpy changed(model.get(), &ContentViewModel::pollChanged);
        model->submitPoll(pollId, selection, feedback);
        QCOMPARE(model->pollMessage(), message);
        // Counted straight after the call, before an answer can come in: one signal if a message
        // was set, none if the call was ignored.
        QCOMPARE(changed.size(), message.isEmpty() ? 0 : 1);
        QCOMPARE(model->pollBusy(), sent);
        if (!sent)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!model->pollBusy(), 20000);
        const QJsonObject body = AuthenticationFixture::bodyOf(f->requestsTo(u"/api/v1/polls/poll-q/responses"_s).constFirst());
        // Checked apart from the text, because a missing or null value would also read as an empty
        // string in the next line.
        QVERIFY(body.value(u"feedback"_s).isString());
        QCOMPARE(body.value(u"feedback"_s).toString(), sentFeedback);
        QCOMPARE(body.value(u"selectedOptionIds"_s).toArray().toVariantList(), selection);
    }

    void acceptedSubmissionFetchesTheNextPoll()
    {
        QVERIFY(signIn());
        QVERIFY(settle());
        f->accounts.addAuthenticatedRoute(
            "GET", pollsPath, [](const BackendDouble::Request &, const AccountBackend::Account &) {
                // Only the third poll is fit to be shown: the first has been answered already and
                // the second belongs to another game.
                return BackendDouble::Answer::json(
                    200, pollsDocument({pollObject(u"poll-old"_s, classicGame, 1, 1, true, true),
                                        pollObject(u"poll-other-game"_s, modernGame),
                                        pollObject(u"poll-next"_s, classicGame)}));
            });
        const int fetches = countTo(pollsPath);
        QStringList events;
        bool busyAtSubmitted = true;
        // Both kinds of signal go into one list, as their order is what counts here: a listener of
        // pollSubmitted must find the model already up to date.
        connect(model.get(), &ContentViewModel::pollChanged, this, [&] { events.append(u"pollChanged"_s); });
        connect(model.get(), &ContentViewModel::pollSubmitted, this, [&] {
            events.append(u"pollSubmitted"_s);
            busyAtSubmitted = model->pollBusy();
        });
        QSignalSpy submitted(model.get(), &ContentViewModel::pollSubmitted);
        model->submitPoll(u"poll-varnoke-2006"_s, {u"a"_s}, QString());
        QVERIFY(submitted.wait(20000));
        // First the start of the submission, then the removal of the answered poll together with
        // the thanks, and last the news of the success, when the busy state is over.
        QCOMPARE(events, (QStringList{u"pollChanged"_s, u"pollChanged"_s, u"pollSubmitted"_s}));
        QVERIFY(!busyAtSubmitted);
        QVERIFY(model->activePoll().isEmpty());
        QCOMPARE(model->pollMessage(), u"Thanks. Your feedback has been sent."_s);

        // The next poll arrives by one fetch that the acceptance starts on its own, and its
        // arrival clears the thanks.
        QTRY_COMPARE_WITH_TIMEOUT(model->activePoll().value(u"id"_s).toString(), u"poll-next"_s, 20000);
        QCOMPARE(countTo(pollsPath), fetches + 1);
        QVERIFY(model->pollMessage().isEmpty());
    }

    void submissionFailureAfterGameChange()
    {
        QVERIFY(signIn());
        QVERIFY(settle());
        // The refusal takes 300 ms and the new game's poll 2500 ms, so the refusal is meant to
        // come while the fetch for the new game is still running.
        f->backend.addRoute("POST", u"/api/v1/polls/{}/responses"_s,
                            delayed(BackendDouble::Answer::error(409, u"poll_closed"_s), 300));
        f->accounts.addAuthenticatedRoute(
            "GET", pollsPath, [](const BackendDouble::Request &, const AccountBackend::Account &) {
                return delayed(BackendDouble::Answer::json(200, pollsDocument({pollObject(u"poll-new"_s, modernGame)})),
                               2500);
            });
        QSignalSpy failures(client.get(), &LauncherContentClient::pollSubmissionFailed);
        QSignalSpy fetched(client.get(), &LauncherContentClient::pollsReceived);
        bool fetchDone = false;
        bool busyAtFailure = false;
        QString messageAtFailure;
        // The state is recorded at the moment of the failure, since the poll that arrives later
        // would clear a wrong message and hide it from the checks at the end.
        connect(client.get(), &LauncherContentClient::pollSubmissionFailed, this, [&] {
            fetchDone = !fetched.isEmpty();
            busyAtFailure = model->pollBusy();
            messageAtFailure = model->pollMessage();
        });
        model->submitPoll(u"poll-varnoke-2006"_s, {u"a"_s}, QString());
        QVERIFY(model->pollBusy());
        model->setGameId(modernGame);
        // Busy has another cause now: the submission belongs to the game left behind, and the
        // model waits for the new game's poll.
        QVERIFY(model->pollBusy());
        QVERIFY(failures.wait(20000));
        // The failure must not end the new fetch's busy state. Only if that fetch was already done
        // may the model be idle here.
        QVERIFY(fetchDone || busyAtFailure);
        QVERIFY(messageAtFailure.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(model->activePoll().value(u"id"_s).toString(), u"poll-new"_s, 20000);
        QVERIFY(model->pollMessage().isEmpty());
    }

    void submissionFailureIsShown()
    {
        QVERIFY(signIn());
        QVERIFY(settle());
        f->backend.addRoute("POST", u"/api/v1/polls/{}/responses"_s,
                            BackendDouble::Answer::error(409, u"poll_already_answered"_s));
        model->submitPoll(u"poll-varnoke-2006"_s, {u"a"_s}, QString());
        QTRY_VERIFY_WITH_TIMEOUT(!model->pollBusy(), 20000);
        // With the game unchanged, the refusal is shown in the client's words, and the poll stays
        // so that the player can see what it was about.
        QCOMPARE(model->pollMessage(), u"You have already answered this poll."_s);
        QCOMPARE(model->activePoll().value(u"id"_s).toString(), u"poll-varnoke-2006"_s);
    }

    // The backend accepted the poll's answer for the account that signed
    // out; the next account was offered the same poll meanwhile.
    void lateSubmissionAnswerOfAnEndedSession()
    {
        f->addAccount(u"ash"_s, password);
        QVERIFY(signIn());
        QVERIFY(settle());
        // The answer is held back until the test opens the gate, which gives a firm order where a
        // delay would only make it likely. The route's handler shares it, so neither has to
        // outlive the other.
        const auto gate = std::make_shared<AnswerGate>();
        f->accounts.addAuthenticatedRoute(
            "POST", u"/api/v1/polls/{}/responses"_s,
            [gate](const BackendDouble::Request &request, const AccountBackend::Account &) {
                BackendDouble::Answer answer = BackendDouble::Answer::json(
                    200, compact(QJsonObject{{u"schemaVersion"_s, 1},
                                             {u"accepted"_s, true},
                                             {u"pollId"_s, request.captures.value(0)}}));
                answer.gate = gate;
                return answer;
            });
        model->submitPoll(u"poll-varnoke-2006"_s, {u"a"_s}, QString());
        // The request must have reached the backend before the player signs out, as the test is
        // about an answer that is already due.
        QTRY_COMPARE_WITH_TIMEOUT(countTo(u"/api/v1/polls/poll-varnoke-2006/responses"_s), 1, 20000);
        f->service->signOut();
        // Uses the fixture's plain sign-in, because this account has no game account and signIn()
        // would fail for it. The poll needs only the session.
        QVERIFY(f->signIn(u"ash"_s, password, false));
        QTRY_VERIFY_WITH_TIMEOUT(!model->pollBusy() && model->pollAvailable(), 20000);
        QCOMPARE(model->activePoll().value(u"id"_s).toString(), u"poll-varnoke-2006"_s);

        QSignalSpy answers(client.get(), &LauncherContentClient::pollSubmitted);
        QSignalSpy submitted(model.get(), &ContentViewModel::pollSubmitted);
        gate->open();
        QVERIFY(answers.wait(20000));
        // The poll id matches the poll now shown, so the id alone can't tell the answers apart:
        // the acceptance belongs to the ended session and must not count for the new account.
        QCOMPARE(submitted.size(), 0);
        QCOMPARE(model->activePoll().value(u"id"_s).toString(), u"poll-varnoke-2006"_s);
        QVERIFY(model->pollMessage().isEmpty());
        QVERIFY(!model->pollBusy());
    }

    void submissionAnsweredDuringTheNextSession_data()
    {
        QTest::addColumn<bool>("endedAccepted");
        // The two rows swap which account is accepted. Either way the first answer to arrive
        // belongs to the ended session and must change nothing.
        QTest::newRow("ended session's acceptance, this one's refusal") << true;
        QTest::newRow("ended session's refusal, this one's acceptance") << false;
    }

    // The account that signed out answered the poll; the next account was
    // offered it and answered it too before the first answer came back.
    void submissionAnsweredDuringTheNextSession()
    {
        QFETCH(bool, endedAccepted);
        f->addAccount(u"ash"_s, password);
        QVERIFY(signIn());
        QVERIFY(settle());
        const auto endedGate = std::make_shared<AnswerGate>();
        // One gate for each session, so that the test opens the ended session's answer first and
        // checks the state before the current one may follow.
        const auto currentGate = std::make_shared<AnswerGate>();
        f->accounts.addAuthenticatedRoute(
            "POST", u"/api/v1/polls/{}/responses"_s,
            [=](const BackendDouble::Request &request, const AccountBackend::Account &account) {
                const bool ended = account.username == u"mira"_s;
                // The comparison swaps the roles: if endedAccepted is true, the first account is
                // accepted and the second refused; if it is false, the first one gives true ==
                // false and is refused, while the second is accepted.
                BackendDouble::Answer answer = ended == endedAccepted
                    ? BackendDouble::Answer::json(200, compact(QJsonObject{{u"schemaVersion"_s, 1},
                                                                           {u"accepted"_s, true},
                                                                           {u"pollId"_s, request.captures.value(0)}}))
                    : BackendDouble::Answer::error(409, u"poll_closed"_s);
                answer.gate = ended ? endedGate : currentGate;
                return answer;
            });
        const QString responsesPath = u"/api/v1/polls/poll-varnoke-2006/responses"_s;
        model->submitPoll(u"poll-varnoke-2006"_s, {u"a"_s}, QString());
        QTRY_COMPARE_WITH_TIMEOUT(countTo(responsesPath), 1, 20000);
        f->service->signOut();
        QVERIFY(f->signIn(u"ash"_s, password, false));
        QTRY_VERIFY_WITH_TIMEOUT(!model->pollBusy() && model->pollAvailable(), 20000);
        model->submitPoll(u"poll-varnoke-2006"_s, {u"b"_s}, QString());
        // Both submissions are now at the backend and both are held back; only the account that
        // sent them tells one from the other.
        QTRY_COMPARE_WITH_TIMEOUT(countTo(responsesPath), 2, 20000);
        QVERIFY(model->pollBusy());

        QSignalSpy accepted(client.get(), &LauncherContentClient::pollSubmitted);
        QSignalSpy refused(client.get(), &LauncherContentClient::pollSubmissionFailed);
        QSignalSpy submitted(model.get(), &ContentViewModel::pollSubmitted);
        endedGate->open();
        // The sum is used because the row decides whether the first answer is an acceptance or a
        // refusal.
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size() + refused.size(), 1, 20000);
        // Still this session's own answer that is awaited.
        QCOMPARE(submitted.size(), 0);
        QCOMPARE(model->pollMessage(), u"Sending your feedback..."_s);
        // The ended session's answer must leave everything as it was: message, busy state and poll
        // all belong to the second submission.
        QVERIFY(model->pollBusy());
        QCOMPARE(model->activePoll().value(u"id"_s).toString(), u"poll-varnoke-2006"_s);

        currentGate->open();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size() + refused.size(), 2, 20000);
        // Now the current session's own answer counts. It is the refusal in this row, so its
        // message is shown and the poll stays.
        if (endedAccepted) {
            QVERIFY(!model->pollBusy());
            QCOMPARE(model->pollMessage(), u"This poll is closed."_s);
            QCOMPARE(model->activePoll().value(u"id"_s).toString(), u"poll-varnoke-2006"_s);
            QCOMPARE(submitted.size(), 0);
        } else {
            QCOMPARE(submitted.size(), 1);
        }
    }

    void purchase_data()
    {
        QTest::addColumn<QString>("itemId");
        QTest::addColumn<int>("quantity");
        QTest::addColumn<bool>("withCharacter");
        QTest::addColumn<bool>("sent");
        // Two entries share the id potion. The quantity 10 is offered only by the second, enabled
        // one, so the search must not stop at the first match.
        QTest::newRow("enabled entry after a disabled one") << u"potion"_s << 10 << true << true;
        // The quantity 5 exists only in the disabled entry, which must not lend it to the enabled
        // one.
        QTest::newRow("quantity only the disabled entry offers") << u"potion"_s << 5 << true << false;
        QTest::newRow("quantity not offered") << u"elixir"_s << 3 << true << false;
        QTest::newRow("unknown item") << u"wand"_s << 1 << true << false;
        // Item and quantity are fine here; the order is held back only because no character is
        // selected to receive it.
        QTest::newRow("no character") << u"elixir"_s << 1 << false << false;
        QTest::newRow("offered") << u"elixir"_s << 2 << true << true;
    }

    void purchase()
    {
        QFETCH(QString, itemId);
        QFETCH(int, quantity);
        QFETCH(bool, withCharacter);
        QFETCH(bool, sent);
        QVERIFY(signIn());
        QVERIFY(settle());
        if (withCharacter)
            QVERIFY(loadCharacters());
        QSignalSpy changed(model.get(), &ContentViewModel::marketChanged);
        model->purchaseMarketItem(itemId, quantity);
        // Checked directly after the call: an order that may go out makes the model busy at once
        // with one signal, a refused one leaves no trace.
        QCOMPARE(model->marketOrderBusy(), sent);
        QCOMPARE(changed.size(), sent ? 1 : 0);
        if (!sent)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!model->marketOrderBusy(), 20000);
        const QJsonObject order = lastOrder();
        QCOMPARE(order.value(u"itemId"_s).toString(), itemId);
        QCOMPARE(order.value(u"quantity"_s).toInt(), quantity);
        // The player chose no character, so this is the first of the list, which the model
        // selected itself.
        QCOMPARE(order.value(u"characterId"_s).toInt(), 4);
        QCOMPARE(order.value(u"gameAccountId"_s).toInt(), f->service->selectedGameAccountId());
        QCOMPARE(order.value(u"gameId"_s).toString(), classicGame);
        // Expects a random UUID in lower case without braces: the third group starts with the
        // version 4, the fourth with 8, 9, a or b.
        static const QRegularExpression uuid(u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);
        QVERIFY(uuid.match(order.value(u"idempotencyKey"_s).toString()).hasMatch());
    }

    // The characters were fetched for the game account selected before; the
    // player then selected another one of the same launcher account.
    void charactersOfAnotherGameAccount_data()
    {
        // Covers both ways for the wrong characters to stay: they are shown already, or their
        // answer arrives only after the switch.
        QTest::addColumn<bool>("answerOnTheWay");
        QTest::newRow("characters shown") << false;
        QTest::newRow("characters answer still on the way") << true;
    }

    void charactersOfAnotherGameAccount()
    {
        QFETCH(bool, answerOnTheWay);
        // Added before the sign-in, so that the service gets both game accounts with its first
        // list.
        const int second = games->addGameAccount(accountId, u"MiraAlt"_s);
        QVERIFY(signIn());
        QVERIFY(settle());
        const int first = games->gameAccountsOf(accountId).constFirst().id;
        // Selected by hand so that the later switch to the second is a real change, whichever one
        // the service would have picked itself.
        f->service->selectGameAccount(first);
        QCOMPARE(f->service->selectedGameAccountId(), first);
        if (answerOnTheWay) {
            const auto gate = std::make_shared<AnswerGate>();
            f->accounts.addAuthenticatedRoute(
                "GET", u"/api/v1/market/characters"_s,
                [gate](const BackendDouble::Request &, const AccountBackend::Account &) {
                    BackendDouble::Answer answer = BackendDouble::Answer::json(
                        200, "{\"schemaVersion\":1,\"characters\":[{\"characterId\":4,\"lobbySlot\":0,"
                             "\"name\":\"Mira\",\"class\":1,\"level\":30}]}");
                    answer.gate = gate;
                    return answer;
                });
            QSignalSpy answers(client.get(), &LauncherContentClient::marketCharactersReceived);
            model->refreshMarketCharacters();
            // The request is at the backend, still for the first game account, when the other one
            // gets selected. Only then is the answer let go.
            QTRY_COMPARE_WITH_TIMEOUT(countTo(u"/api/v1/market/characters"_s), 1, 20000);
            f->service->selectGameAccount(second);
            gate->open();
            QVERIFY(answers.wait(20000));
        } else {
            QVERIFY(loadCharacters());
            f->service->selectGameAccount(second);
        }
        QCOMPARE(f->service->selectedGameAccountId(), second);
        // The id 0 means that no character is selected. An order sent now would name a character
        // of the wrong game account, so none may go out.
        QCOMPARE(model->selectedMarketCharacterId(), 0);
        QVERIFY(model->marketCharacters().isEmpty());
        model->purchaseMarketItem(u"elixir"_s, 1);
        QVERIFY(!model->marketOrderBusy());
        QCOMPARE(countTo(ordersPath), 0);
    }

    void acceptedOrders()
    {
        QVERIFY(signIn());
        QVERIFY(settle());
        QVERIFY(loadCharacters());
        model->selectMarketCharacter(7);
        // No character has the id 99; the call is ignored and the earlier choice of 7 stays.
        model->selectMarketCharacter(99);
        QCOMPARE(model->selectedMarketCharacterId(), 7);
        // Copied before the order, so the later comparison shows that only the balance changed and
        // the offers and other fields were kept.
        QVariantMap expected = model->marketCurrency();
        const QVariantList items = model->marketItems();
        const int marketFetches = countTo(marketPath);

        model->purchaseMarketItem(u"elixir"_s, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!model->marketOrderBusy(), 20000);
        // The new balance comes from the order's own answer: 40 less 25 for one elixir makes 15.
        expected.insert(u"balance"_s, qint64(15));
        QCOMPARE(model->marketCurrency(), expected);
        QCOMPARE(model->marketCurrency().value(u"balance"_s).typeId(), QMetaType::LongLong);
        QCOMPARE(model->marketItems(), items);
        QCOMPARE(model->marketMessage(),
                 u"Purchase accepted. The item will appear now if the character is online, or at the next login."_s);
        model->purchaseMarketItem(u"elixir"_s, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!model->marketOrderBusy(), 20000);

        const auto orders = f->requestsTo(ordersPath);
        QCOMPARE(orders.size(), 2);
        const QString first = AuthenticationFixture::bodyOf(orders.at(0)).value(u"idempotencyKey"_s).toString();
        const QString second = AuthenticationFixture::bodyOf(orders.at(1)).value(u"idempotencyKey"_s).toString();
        // Buying the same thing twice is two purchases once the first was accepted; with the same
        // key the backend could take the second for a repeat.
        QVERIFY(first != second);
        QCOMPARE(AuthenticationFixture::bodyOf(orders.at(0)).value(u"characterId"_s).toInt(), 7);
        // An accepted order brings its own balance, so the market isn't fetched again.
        QCOMPARE(countTo(marketPath), marketFetches);

        // A new characters answer selects its first character again.
        model->refreshMarketCharacters();
        // The refresh empties list and selection at once, before the answer is there, so no order
        // can be placed with a character that may be out of date. The earlier choice of 7 isn't
        // restored.
        QCOMPARE(model->selectedMarketCharacterId(), 0);
        QVERIFY(model->marketCharacters().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(model->selectedMarketCharacterId(), 4, 20000);
    }

    // A market request runs while an order is placed; the backend wrote its
    // answer before the order took the coins, and that answer comes last.
    void marketAnswerOlderThanAnOrder_data()
    {
        QTest::addColumn<int>("orderStatus");
        QTest::newRow("accepted order") << 200;
        QTest::newRow("order of unknown outcome") << 503;
    }

    void marketAnswerOlderThanAnOrder()
    {
        QFETCH(int, orderStatus);
        QVERIFY(signIn());
        QVERIFY(settle());
        QVERIFY(loadCharacters());
        // Stands for the account's coins at the backend: the order route lowers them and the
        // market route writes them into its document.
        const auto balance = std::make_shared<qint64>(40);
        const auto gate = std::make_shared<AnswerGate>();
        f->accounts.addAuthenticatedRoute(
            "GET", marketPath, [balance, gate](const BackendDouble::Request &request, const AccountBackend::Account &) {
                // The balance is written into the document when the request comes in, not when the
                // gate opens. The first answer therefore says 40, although the order has lowered
                // it to 15 by the time it is delivered.
                BackendDouble::Answer answer =
                    BackendDouble::Answer::json(200, marketDocument(request.queryValue(u"gameId"_s), QString(), *balance));
                answer.gate = gate;
                return answer;
            });
        f->accounts.addAuthenticatedRoute(
            "POST", ordersPath, [balance, orderStatus](const BackendDouble::Request &, const AccountBackend::Account &) {
                // The coins are taken even when the answer does not say so.
                *balance = 15;
                // In the 503 row the model isn't told about the 15 coins, so it can learn of them
                // only from a market answer written after the order.
                if (orderStatus != 200)
                    return BackendDouble::Answer::error(orderStatus, u"unavailable"_s);
                return BackendDouble::Answer::json(
                    200, "{\"schemaVersion\":1,\"balance\":15,\"order\":{\"id\":\"o-1\",\"status\":\"delivered\"}}");
            });
        const int fetches = countTo(marketPath);
        model->refreshMarket();
        // Makes sure the backend has already written the old balance into its answer before the
        // order is placed.
        QTRY_COMPARE_WITH_TIMEOUT(countTo(marketPath), fetches + 1, 20000);
        model->purchaseMarketItem(u"elixir"_s, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!model->marketOrderBusy(), 20000);

        QSignalSpy answers(client.get(), &LauncherContentClient::marketReceived);
        gate->open();
        QVERIFY(answers.wait(20000));
        // Waits until no market request is left, as the model may need a further one to get a
        // balance it can rely on.
        QTRY_VERIFY_WITH_TIMEOUT(!model->marketBusy(), 20000);
        // Would read 40 if the held answer were taken as the current state.
        QCOMPARE(model->marketCurrency().value(u"balance"_s).toLongLong(), qint64(15));
    }

    void retryKeepsTheKeyOfAnUnknownOutcome_data()
    {
        // Each row gives the first answer, the quantity of the second try, whether that try must
        // repeat the key, and the text shown at the failure.
        QTest::addColumn<BackendDouble::Answer>("firstAnswer");
        QTest::addColumn<int>("retryQuantity");
        QTest::addColumn<bool>("sameKey");
        QTest::addColumn<QString>("message");

        const QString unreachable = u"The launcher service could not be reached. Check your connection and try again."_s;
        BackendDouble::Answer noReply;
        // The connection is closed without a reply, so the launcher can't know whether the order
        // was carried out.
        noReply.closeWithoutAnswer = true;
        // Longer than the order's transfer time-out.
        const BackendDouble::Answer late = delayed(
            BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"balance\":15,\"order\":{\"id\":\"o\",\"status\":\"s\"}}"),
            60000);
        // In the rows that keep the key the first order may have gone through. Repeating it with
        // the same key lets the backend recognise it, so the player doesn't pay twice.
        QTest::newRow("time-out") << late << 1 << true << unreachable;
        QTest::newRow("no reply") << noReply << 1 << true << unreachable;
        QTest::newRow("503") << BackendDouble::Answer::error(503, u"unavailable"_s) << 1 << true
                             << u"The launcher service rejected the request. Please check your details and try again."_s;
        // A success status with a body that can't be read leaves the outcome as open as no answer
        // at all.
        QTest::newRow("unreadable 2xx") << BackendDouble::Answer::json(200, "{\"schemaVersion\":1}") << 1 << true
                                        << u"An unknown error occurred. Please contact us."_s;
        // Another quantity is another order: it gets a key of its own even though the first one's
        // outcome is still unknown.
        QTest::newRow("changed order after a time-out") << late << 2 << false << unreachable;
        // A clear refusal settles the order, so a further try counts as a new purchase with a new
        // key.
        QTest::newRow("insufficient coins") << BackendDouble::Answer::error(409, u"insufficient_market_currency"_s) << 1
                                            << false << u"You do not have enough Halvern Coins for this item."_s;
    }

    void retryKeepsTheKeyOfAnUnknownOutcome()
    {
        QFETCH(BackendDouble::Answer, firstAnswer);
        QFETCH(int, retryQuantity);
        QFETCH(bool, sameKey);
        QFETCH(QString, message);
        QVERIFY(signIn());
        QVERIFY(settle());
        QVERIFY(loadCharacters());
        const bool refused = firstAnswer.status == 409;
        f->backend.addRoute("POST", ordersPath, firstAnswer);
        const int marketFetches = countTo(marketPath);
        QString messageAtFailure;
        bool marketBusyAtFailure = false;
        // Message and busy state are recorded at the failure itself, because the market request
        // that follows an unknown outcome clears the text when its answer arrives.
        connect(client.get(), &LauncherContentClient::marketOrderFailed, this, [&] {
            messageAtFailure = model->marketMessage();
            marketBusyAtFailure = model->marketBusy();
        });

        model->purchaseMarketItem(u"elixir"_s, 1);
        // The longer wait leaves room for the row in which the order first has to run into its
        // transfer time-out.
        QTRY_VERIFY_WITH_TIMEOUT(!model->marketOrderBusy(), 60000);
        QCOMPARE(messageAtFailure, message);
        // An unknown outcome fetches the balance again; its answer clears the text.
        QCOMPARE(marketBusyAtFailure, !refused);
        if (!refused) {
            QTRY_VERIFY_WITH_TIMEOUT(!model->marketBusy(), 20000);
            // Exactly one more market request, to learn whether the coins were taken.
            QCOMPARE(countTo(marketPath), marketFetches + 1);
            QVERIFY(model->marketMessage().isEmpty());
        } else {
            QCOMPARE(model->marketMessage(), message);
        }

        // The network layer may send a request again on its own after a
        // closed connection; every copy carries the same key.
        const int firstAttempts = countTo(ordersPath);
        f->backend.addRoute("POST", ordersPath,
                            BackendDouble::Answer::json(
                                200, "{\"schemaVersion\":1,\"balance\":15,\"order\":{\"id\":\"o\",\"status\":\"s\"}}"));
        model->purchaseMarketItem(u"elixir"_s, retryQuantity);
        QTRY_VERIFY_WITH_TIMEOUT(!model->marketOrderBusy(), 20000);
        // A third purchase, after the second was accepted, to see that its key isn't used again.
        model->purchaseMarketItem(u"elixir"_s, retryQuantity);
        QTRY_VERIFY_WITH_TIMEOUT(!model->marketOrderBusy(), 20000);

        QStringList keys;
        for (const BackendDouble::Request &request : f->requestsTo(ordersPath))
            keys.append(AuthenticationFixture::bodyOf(request).value(u"idempotencyKey"_s).toString());
        QCOMPARE(keys.size(), firstAttempts + 2);
        // Compares the first part of the list with as many copies of the first key, so each
        // attempt of the first order is covered.
        QCOMPARE(keys.mid(0, firstAttempts), QStringList(firstAttempts, keys.constFirst()));
        // The entry right after the first attempts is the player's own retry, which repeats the
        // key or not as the row demands.
        QCOMPARE(keys.at(firstAttempts) == keys.constFirst(), sameKey);
        // After an accepted order the next one is a new purchase.
        QVERIFY(keys.constLast() != keys.at(firstAttempts));
    }

    // Order A first, then something in between, then A once more: A's key
    // comes back as long as no answer settled A's outcome.
    void unsettledKeysOutliveOtherEvents_data()
    {
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<QString>("between");
        QTest::addColumn<bool>("sameKey");
        // Each row names the first order's status, what happens before the same order is placed
        // again, and whether its key must return. Only a sign-out or a settled outcome may drop
        // it.
        QTest::newRow("unknown, another order accepted in between") << 503 << u"other order"_s << true;
        QTest::newRow("unknown, a sign-out in between") << 503 << u"sign-out"_s << false;
        QTest::newRow("unknown answer after a game change") << 503 << u"game change"_s << true;
        QTest::newRow("accepted answer after a game change") << 200 << u"game change"_s << false;
    }

    void unsettledKeysOutliveOtherEvents()
    {
        QFETCH(int, firstStatus);
        QFETCH(QString, between);
        QFETCH(bool, sameKey);
        QVERIFY(signIn());
        QVERIFY(settle());
        QVERIFY(loadCharacters());
        const BackendDouble::Answer accepted = BackendDouble::Answer::json(
            200, "{\"schemaVersion\":1,\"balance\":15,\"order\":{\"id\":\"o\",\"status\":\"s\"}}");
        f->backend.addRoute("POST", ordersPath,
                            firstStatus == 200 ? accepted : BackendDouble::Answer::error(firstStatus, u"unavailable"_s));
        // Watches the client and not the model, because after a change of game the model no longer
        // shows an order whose end could be waited for.
        QSignalSpy answers(client.get(), &LauncherContentClient::marketOrderCreated);
        QSignalSpy failures(client.get(), &LauncherContentClient::marketOrderFailed);

        model->purchaseMarketItem(u"elixir"_s, 1);
        QVERIFY(model->marketOrderBusy());
        if (between == u"game change"_s) {
            // The answer comes for a game no longer shown.
            model->setGameId(modernGame);
            // The answer must be in before the route is replaced and the first game is chosen
            // again. Although its game isn't shown, it still decides whether the key is settled.
            QTRY_COMPARE_WITH_TIMEOUT(answers.size() + failures.size(), 1, 20000);
            f->backend.addRoute("POST", ordersPath, accepted);
            model->setGameId(classicGame);
            QVERIFY(settle());
            // The characters must be loaded again after the change of game, as an order needs a
            // selected one.
            QVERIFY(loadCharacters());
        } else {
            // An unknown outcome also starts a market request, so both flags have to clear before
            // the next order.
            QTRY_VERIFY_WITH_TIMEOUT(!model->marketOrderBusy() && !model->marketBusy(), 20000);
            f->backend.addRoute("POST", ordersPath, accepted);
            if (between == u"other order"_s) {
                // Another item with an outcome of its own: its acceptance must not settle the
                // elixir order that is still open.
                model->purchaseMarketItem(u"potion"_s, 10);
                QTRY_VERIFY_WITH_TIMEOUT(!model->marketOrderBusy(), 20000);
            } else {
                // The keys belong to the session. After a sign-out even the same player starts
                // with a new one.
                f->service->signOut();
                QVERIFY(signIn());
                QVERIFY(settle());
                QVERIFY(loadCharacters());
            }
        }
        model->purchaseMarketItem(u"elixir"_s, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!model->marketOrderBusy(), 20000);
        // Settled by its acceptance: the next one is a new purchase.
        model->purchaseMarketItem(u"elixir"_s, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!model->marketOrderBusy(), 20000);

        QList<QJsonObject> orders;
        for (const BackendDouble::Request &request : f->requestsTo(ordersPath))
            orders.append(AuthenticationFixture::bodyOf(request));
        // Three elixir orders, and one potion between the first two in the row that asks for it.
        QCOMPARE(orders.size(), between == u"other order"_s ? 4 : 3);
        const QString first = orders.constFirst().value(u"idempotencyKey"_s).toString();
        // The second elixir order is always the last but one, whether or not a potion came before
        // it.
        const QString again = orders.at(orders.size() - 2).value(u"idempotencyKey"_s).toString();
        QCOMPARE(orders.at(orders.size() - 2).value(u"itemId"_s).toString(), u"elixir"_s);
        QCOMPARE(again == first, sameKey);
        QVERIFY(orders.constLast().value(u"idempotencyKey"_s).toString() != again);
        // The potion order is the second in the list, and it must not have borrowed the key that
        // was waiting for the elixir.
        if (between == u"other order"_s)
            QVERIFY(orders.at(1).value(u"idempotencyKey"_s).toString() != first);
    }

    void checkout_data()
    {
        // An empty message stands for a start that is ignored: nothing is sent, shown or
        // signalled. The browser column decides whether a handler takes the page.
        QTest::addColumn<QString>("offerId");
        QTest::addColumn<bool>("browser");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("checkoutEnabled");
        QTest::newRow("opened") << u"coins-500"_s << true
                                << u"Payment opened in your browser. The launcher will refresh automatically after checkout."_s
                                << true;
        // Without a handler the offscreen platform refuses every URL.
        QTest::newRow("no browser") << u"coins-500"_s << false << u"The payment page could not be opened."_s << true;
        // This offer isn't in the market document, so there is nothing to buy. The backend isn't
        // asked to decide that.
        QTest::newRow("offer not offered") << u"coins-900"_s << true << QString() << true;
        QTest::newRow("no offer") << QString() << true << QString() << true;
        QTest::newRow("checkout disabled") << u"coins-500"_s << true << QString() << false;
    }

    void checkout()
    {
        QFETCH(QString, offerId);
        QFETCH(bool, browser);
        QFETCH(QString, message);
        QFETCH(bool, checkoutEnabled);
        QVERIFY(signIn());
        QVERIFY(settle());
        if (!checkoutEnabled) {
            // Changes only the flag in the default document. The offer remains and is checked
            // below, so the flag alone must be what stops the checkout.
            QJsonObject document = QJsonDocument::fromJson(marketDocument(classicGame)).object();
            QJsonObject currency = document.value(u"currency"_s).toObject();
            currency.insert(u"checkoutEnabled"_s, false);
            document.insert(u"currency"_s, currency);
            f->backend.addRoute("GET", marketPath, BackendDouble::Answer::json(200, compact(document)));
            model->refreshMarket();
            QTRY_VERIFY_WITH_TIMEOUT(!model->marketBusy(), 20000);
            QCOMPARE(model->marketCurrency().value(u"checkoutEnabled"_s), QVariant(false));
            QCOMPARE(model->marketCurrency().value(u"offers"_s).toList().size(), 1);
        }
        BrowserDouble double_;
        if (browser)
            QDesktopServices::setUrlHandler(u"https"_s, &double_, "open");
        // Runs when the test is left at whatever point, a failed check included, and before the
        // browser double is destroyed, since it was declared later. No handler is left pointing at
        // an object that is gone.
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(u"https"_s); });
        QSignalSpy changed(model.get(), &ContentViewModel::marketChanged);
        model->startMarketCurrencyCheckout(offerId);
        // Read right after the call: the busy state begins at once for a valid offer and not at
        // all for the others.
        QCOMPARE(model->marketCheckoutBusy(), !message.isEmpty());
        if (message.isEmpty()) {
            QVERIFY(model->marketMessage().isEmpty());
            QVERIFY(changed.isEmpty());
            return;
        }
        // A second start while the first runs sends nothing.
        model->startMarketCurrencyCheckout(offerId);
        // The busy state lasts until the page was handed over or refused, so the message checked
        // below is the final one.
        QTRY_VERIFY_WITH_TIMEOUT(!model->marketCheckoutBusy(), 20000);
        QCOMPARE(countTo(u"/api/v1/market/checkouts"_s), 1);
        QCOMPARE(model->marketMessage(), message);
        // The page arrives exactly as the backend named it and just once, despite the second call;
        // without a handler the list stays empty.
        QCOMPARE(double_.urls, browser ? QList<QUrl>{checkoutUrl} : QList<QUrl>{});
        QCOMPARE(AuthenticationFixture::bodyOf(f->requestsTo(u"/api/v1/market/checkouts"_s).constFirst()),
                 (QJsonObject{{u"gameId"_s, classicGame}, {u"offerId"_s, offerId}}));
    }

    // A refused market, characters, checkout or poll request ends its busy
    // state with the client's text and keeps what was shown, except the
    // characters and their selection.
    void requestFailures_data()
    {
        // The kind selects the request that fails. Most kinds have both a refusal with an error
        // code and an answer that can't be read, as the two get their texts in different ways.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<BackendDouble::Answer>("answer");
        QTest::addColumn<QString>("message");
        const QString unknownError = u"An unknown error occurred. Please contact us."_s;
        QTest::newRow("market refused") << u"market"_s
            << BackendDouble::Answer::error(404, u"market_item_not_available"_s)
            << u"This market item is no longer available."_s;
        QTest::newRow("market unreadable") << u"market"_s
            << BackendDouble::Answer::json(200, "{\"schemaVersion\":1}") << unknownError;
        QTest::newRow("characters refused") << u"characters"_s
            << BackendDouble::Answer::error(403, u"invalid_market_character"_s)
            << u"Select a valid character for this purchase."_s;
        QTest::newRow("characters unreadable") << u"characters"_s
            << BackendDouble::Answer::json(200, "{\"schemaVersion\":1}") << unknownError;
        QTest::newRow("checkout refused") << u"checkout"_s
            << BackendDouble::Answer::error(503, u"market_checkout_unavailable"_s)
            << u"Paid currency checkout is temporarily unavailable."_s;
        // The answer is complete but its page isn't https, so it counts as unreadable and must not
        // be opened.
        QTest::newRow("checkout to a plain http page") << u"checkout"_s
            << BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"checkoutUrl\":\"http://pay.example.com/s\"}")
            << unknownError;
        QTest::newRow("poll fetch refused") << u"poll"_s << BackendDouble::Answer::error(404, u"poll_not_found"_s)
                                            << u"This poll is no longer available."_s;
        QTest::newRow("poll fetch unreadable") << u"poll"_s
            << BackendDouble::Answer::json(200, "{\"schemaVersion\":1}") << unknownError;
    }

    void requestFailures()
    {
        QFETCH(QString, kind);
        QFETCH(BackendDouble::Answer, answer);
        QFETCH(QString, message);
        QVERIFY(signIn());
        QVERIFY(settle());
        QVERIFY(loadCharacters());
        // The state before the failure, fully loaded, so that the comparison below has something
        // to lose.
        const QVariantList items = model->marketItems();
        const QVariantMap currency = model->marketCurrency();
        const QVariantMap poll = model->activePoll();
        BrowserDouble browser;
        QDesktopServices::setUrlHandler(u"https"_s, &browser, "open");
        // The plain http scheme is caught as well: should the model open such a page after all, it
        // would land in the list that must stay empty.
        QDesktopServices::setUrlHandler(u"http"_s, &browser, "open");
        const auto unset = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler(u"https"_s);
            QDesktopServices::unsetUrlHandler(u"http"_s);
        });

        if (kind == u"market"_s) {
            f->backend.addRoute("GET", marketPath, answer);
            model->refreshMarket();
            QVERIFY(model->marketBusy());
            QTRY_VERIFY_WITH_TIMEOUT(!model->marketBusy(), 20000);
        } else if (kind == u"characters"_s) {
            f->backend.addRoute("GET", u"/api/v1/market/characters"_s, answer);
            model->refreshMarketCharacters();
            // Loading characters has no busy flag here, so the test waits for the message itself.
            QTRY_COMPARE_WITH_TIMEOUT(model->marketMessage(), message, 20000);
        } else if (kind == u"checkout"_s) {
            f->backend.addRoute("POST", u"/api/v1/market/checkouts"_s, answer);
            model->startMarketCurrencyCheckout(u"coins-500"_s);
            QVERIFY(model->marketCheckoutBusy());
            QTRY_VERIFY_WITH_TIMEOUT(!model->marketCheckoutBusy(), 20000);
        } else {
            f->backend.addRoute("GET", pollsPath, answer);
            model->refreshPoll();
            QVERIFY(model->pollBusy());
            QTRY_VERIFY_WITH_TIMEOUT(!model->pollBusy(), 20000);
        }

        // Poll failures have a message of their own; the other three kinds share the market
        // message.
        QCOMPARE(kind == u"poll"_s ? model->pollMessage() : model->marketMessage(), message);
        QCOMPARE(model->marketItems(), items);
        QCOMPARE(model->marketCurrency(), currency);
        QCOMPARE(model->activePoll(), poll);
        QVERIFY(!model->marketBusy() && !model->marketCheckoutBusy() && !model->pollBusy());
        QVERIFY(browser.urls.isEmpty());
        // Fetching characters empties the list first, so after a failure none are left to order
        // for. The other kinds leave both characters and the selection of 4 alone.
        if (kind == u"characters"_s) {
            QVERIFY(model->marketCharacters().isEmpty());
            QCOMPARE(model->selectedMarketCharacterId(), 0);
        } else {
            QCOMPARE(model->marketCharacters().size(), 2);
            QCOMPARE(model->selectedMarketCharacterId(), 4);
        }
        // A refusal such as 403 concerns only the one request and must not end the session.
        QVERIFY(f->service->authenticated());
    }

    void newsClick()
    {
        QVERIFY(signIn());
        QVERIFY(settle());
        const QString clickPath = u"/api/v1/news/varnoke-2006-1/clicks"_s;
        // Answers with 204 and no body, which must count as success: a click is sent on the side
        // and the player shouldn't hear of it.
        f->backend.addRoute("POST", u"/api/v1/news/{}/clicks"_s, BackendDouble::Answer::json(204, QByteArray()));
        QSignalSpy anything(model.get(), &ContentViewModel::nonBlockingError);
        model->recordNewsClick(u"varnoke-2006-1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(countTo(clickPath), 1, 20000);
        const BackendDouble::Request click = f->requestsTo(clickPath).constFirst();
        QCOMPARE(click.method, QByteArray("POST"));
        // The news themselves come from a route without an account, but the click carries the
        // access token of the session.
        QCOMPARE(click.header("Authorization"), "Bearer " + f->service->accessToken().toUtf8());
        QVERIFY(anything.isEmpty());
    }

    void paymentCallback_data()
    {
        // Each row gives the state before the payment's return, its status, the message expected
        // at once, and how many market requests the whole row may cause.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("marketRunning");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("newFetches");
        QTest::newRow("cancelled while signed out")
            << false << u"cancelled"_s << false << u"Payment cancelled. No Halvern Coins were purchased."_s << 0;
        // A signed-out player has no balance to refresh, so the credited result stays silent,
        // whereas the cancelled one above is told in either state.
        QTest::newRow("credited while signed out") << false << u"credited"_s << false << QString() << 0;
        // The one request counted is the one already running when the result comes in; the result
        // doesn't add a second.
        QTest::newRow("credited during a market request")
            << true << u"credited"_s << true << u"Payment confirmed. Refreshing your Halvern Coin balance…"_s << 1;
        QTest::newRow("pending") << true << u"pending"_s << false
                                 << u"Stripe is still processing the payment. Your balance will update after confirmation."_s
                                 << 1;
        QTest::newRow("failed") << true << u"failed"_s << false
                                << u"Payment confirmation is temporarily unavailable. Your balance will still update through Stripe."_s
                                << 1;
    }

    void paymentCallback()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, status);
        QFETCH(bool, marketRunning);
        QFETCH(QString, message);
        QFETCH(int, newFetches);
        if (signedIn) {
            QVERIFY(signIn());
            QVERIFY(settle());
        }
        // Counted before the running request is started, so that this request is part of
        // newFetches.
        const int fetches = countTo(marketPath);
        if (marketRunning) {
            f->accounts.addAuthenticatedRoute(
                "GET", marketPath, [](const BackendDouble::Request &request, const AccountBackend::Account &) {
                    // Held back for 500 ms so that the market is still busy when the payment's
                    // result is handed in.
                    return delayed(BackendDouble::Answer::json(200, marketDocument(request.queryValue(u"gameId"_s))),
                                   500);
                });
            model->refreshMarket();
            QVERIFY(model->marketBusy());
        }
        QSignalSpy changed(model.get(), &ContentViewModel::marketChanged);
        model->handleCheckoutResult(status);
        QCOMPARE(model->marketMessage(), message);
        QCOMPARE(changed.isEmpty(), message.isEmpty());
        if (!signedIn)
            return;
        // Whether started by the result or running before it, a market request is under way now,
        // and its answer clears the message again.
        QVERIFY(model->marketBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!model->marketBusy(), 20000);
        QVERIFY(model->marketMessage().isEmpty());
        QCOMPARE(countTo(marketPath), fetches + newFetches);
    }
};

// Needs the GUI application, since QDesktopServices belongs to Qt's GUI module. The moc file
// covers both Q_OBJECT classes of this source file.
QTEST_MAIN(ContentViewModelTest)
#include "tst_content_view_model.moc"
