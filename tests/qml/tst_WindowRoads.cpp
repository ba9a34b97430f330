// Whole roads through the launcher's window: the real content view model and
// the real controller behind the documents, the backend double behind them,
// driven by mouse clicks.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlContext>
#include <QQmlProperty>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "accounts/AuthenticationService.h"
#include "accounts/CredentialStore.h"
#include "content/BundledNewsCatalog.h"
#include "content/ContentViewModel.h"
#include "content/SystemStatusViewModel.h"
#include "integrity/RepairService.h"
#include "runtime/AppController.h"
#include "runtime/LauncherEngine.h"
#include "support/GameAccountBackend.h"
#include "SampleFixture.h"
#include "WindowFixture.h"

using namespace Qt::StringLiterals;

namespace {

// The waits return as soon as their condition holds, so this two-minute ceiling costs time only
// when something fails. It serves the roads over the sample. The others wait 20000 ms for backend
// answers and Qt Test's default of five seconds for the rest.
constexpr int roadTimeoutMs = 120000;
// These paths serve both as route keys and as filters for requestsTo(), so a route and the count
// of its requests can't drift apart.
const QString ordersPath = u"/api/v1/market/orders"_s;
const QString marketPath = u"/api/v1/market"_s;
// The poll id inside this path has to equal the id in pollsDocument(). The route itself is
// registered with a placeholder and accepts whatever id the launcher sends.
const QString pollResponsesPath = u"/api/v1/polls/poll-road/responses"_s;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Any two of three answers.
QByteArray pollsDocument(const QString &gameId)
{
    QJsonArray options;
    for (const QString &option : {u"a"_s, u"b"_s, u"c"_s})
        options.append(QJsonObject{{u"id"_s, option}, {u"label"_s, u"Answer "_s + option}});
    // The game id comes from the launcher's own query, so the poll belongs to whichever game is
    // selected. The document stays unanswered at each fetch, unlike the sample's poll, which
    // remembers its answer.
    const QJsonObject poll{{u"id"_s, u"poll-road"_s},       {u"gameId"_s, gameId},
                           {u"question"_s, u"Which ones?"_s}, {u"selectionMode"_s, u"multiple"_s},
                           {u"minimumChoices"_s, 1},         {u"maximumChoices"_s, 2},
                           {u"allowFeedback"_s, false},      {u"answered"_s, false},
                           {u"options"_s, options}};
    return compact(QJsonObject{{u"schemaVersion"_s, 1}, {u"items"_s, QJsonArray{poll}}});
}

// One item sold by one (at the given price) or by ten.
QByteArray marketDocument(const QString &gameId, int priceOfOne = 25)
{
    // Only the price of a single potion varies. Ten cost 200 in each version of the document, so a
    // changed priceOfOne leaves the second option as it was.
    const QJsonArray options{QJsonObject{{u"quantity"_s, 1}, {u"coinPrice"_s, priceOfOne}},
                             QJsonObject{{u"quantity"_s, 10}, {u"coinPrice"_s, 200}}};
    const QJsonObject item{{u"id"_s, u"potion"_s},          {u"gameId"_s, gameId},
                           {u"name"_s, u"Potion"_s},        {u"description"_s, u"Heals."_s},
                           {u"category"_s, u"misc"_s},      {u"purchaseEnabled"_s, true},
                           {u"purchaseOptions"_s, options}};
    // A balance of 400 covers one potion at 25 or at 250 and ten at 200, so the roads that buy
    // here never run short of coins.
    const QJsonObject currency{{u"code"_s, u"halvern-coins"_s},
                               {u"balance"_s, 400},
                               {u"checkoutEnabled"_s, false},
                               {u"offers"_s, QJsonArray()}};
    return compact(QJsonObject{{u"schemaVersion"_s, 1}, {u"currency"_s, currency}, {u"items"_s, QJsonArray{item}}});
}

// A body that is not a JSON object gives an empty object, so a comparison on one of its fields
// fails with a readable value instead of crashing.
QJsonObject bodyOf(const BackendDouble::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

// Each road, and each data row of a road, gets its own window and backend from init() and loses
// them in cleanup(). Most roads run against hand-made routes on the backend double; three run
// against SampleFixture and prepare themselves through startSampleAndSignIn().
class tst_WindowRoads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void gamePageBesideTheSidebar();
    void newsCardOpensTheReader();
    void pollAnswerInSelectionOrder();
    void purchaseOfTheSecondOption();
    void priceChangeWhileConfirming();
    void paymentCallback_data();
    void paymentCallback();
    void marketOpenedBeforeTheSessionIsRestored();
    void repairRequiredFailure_data();
    void repairRequiredFailure();
    void chosenFolderIsSavedAsALocalPath();
    void shortcuts_data();
    void shortcuts();
    void settingsShortcutStaysBehindAPopup_data();
    void settingsShortcutStaysBehindAPopup();
    void gameActionShortcutStaysBehindAPopup_data();
    void gameActionShortcutStaysBehindAPopup();
    void newUserInstallsAndPlays();
    void newcomerWalksTheSample();

private:
    // Requests are matched by path alone, whatever their method, and come back as a fresh list in
    // the order the backend recorded them. A QTRY macro that repeats the call therefore sees
    // requests that arrived in the meantime.
    QList<BackendDouble::Request> requestsTo(const QString &path) const
    {
        QList<BackendDouble::Request> matching;
        for (const BackendDouble::Request &request : m_fixture->backend().requests()) {
            if (request.path == path)
                matching.append(request);
        }
        return matching;
    }
    // Clicks a control once it has been laid out and can take the click.
    bool clickWhenReady(const QString &objectName)
    {
        // The item is looked up again on each turn of the wait, because a list may create or
        // replace its delegates while the window settles. When the wait succeeds, the pointer is
        // the one that just passed the checks, so the click can't reach an item found earlier.
        QQuickItem *control = nullptr;
        const bool ready = QTest::qWaitFor([&] {
            control = m_fixture->item(objectName);
            return control && control->isVisible() && control->isEnabled() && control->width() > 0;
        });
        // A control that never becomes ready gets no click, and false lets the caller fail at its
        // own line. True means that the click was delivered, not that the control did anything
        // with it.
        if (ready)
            m_fixture->click(control);
        return ready;
    }

    // Opens the poll, clicks the options in this order and submits.
    bool answerPoll(const QStringList &options)
    {
        if (!clickWhenReady(u"pollButton"_s))
            return false;
        QObject *poll = m_fixture->popup(u"pollPopup"_s);
        if (!QTest::qWaitFor([poll] { return poll->property("opened").toBool(); }))
            return false;
        // The order of the list is the order of the clicks, which pollAnswerInSelectionOrder()
        // later finds in the request. An option the popup refuses still counts as clicked here.
        for (const QString &option : options) {
            if (!clickWhenReady(option))
                return false;
        }
        return clickWhenReady(u"pollSubmitButton"_s);
    }
    // The controller's states from now on, each once as it is entered.
    QStringList &recordStates()
    {
        // Call this once per road, since each call adds another connection. A repeated signal for
        // the same state is dropped, so ready, ready, starting is kept as ready, starting. After a
        // clear() the next signal is recorded whatever its state.
        AppController *controller = m_fixture->runtime().appController();
        connect(controller, &AppController::stateChanged, this, [this, controller] {
            if (m_states.isEmpty() || m_states.constLast() != controller->launcherState())
                m_states.append(controller->launcherState());
        });
        // The caller gets a reference to the member itself, so clearing it restarts the recording,
        // and states entered later show up in it without another call.
        return m_states;
    }
    // The window over scripts/run's sample, in the sample's environment,
    // signed in through the page as the sample's player.
    bool startSampleAndSignIn();
    // POST to the sample with the player's token; the reply's status.
    int postAsPlayer(const QString &path, const QByteArray &body, QByteArray *reply = nullptr);

    // Members are destroyed in reverse order of declaration, which would take m_sample away before
    // the window. cleanup() therefore releases them by hand, the window first.
    std::unique_ptr<WindowFixture> m_fixture;
    QStringList m_states;
    std::unique_ptr<GameAccountBackend> m_gameAccounts;
    QString m_playerId;
    // The sample roads' own backend and environment; it goes after the
    // window, whose requests it answers to the end.
    std::unique_ptr<SampleFixture> m_sample;
};

void tst_WindowRoads::init()
{
    // This stands before the early returns so that the roads over the sample get it too.
    WindowFixture::failOnModuleWarnings();
    m_states.clear();
    // The new user's road starts the launcher in the sample's environment itself.
    if (QTest::currentTestFunction() == "newUserInstallsAndPlays"_L1
        || QTest::currentTestFunction() == "gameActionShortcutStaysBehindAPopup"_L1
        || QTest::currentTestFunction() == "newcomerWalksTheSample"_L1)
        return;
    // Qt Test runs init() before each data row as well, and currentTestFunction() names the
    // function without its row. A road with three rows thus builds three windows and three
    // backends.
    m_fixture = std::make_unique<WindowFixture>();
    m_gameAccounts = std::make_unique<GameAccountBackend>(&m_fixture->accounts());
    m_playerId = m_fixture->addPlayer();
    m_gameAccounts->addGameAccount(m_playerId, u"MiraGame"_s);

    AccountBackend &accounts = m_fixture->accounts();
    // The routes are in place before the window starts, so that its first fetches find them. News
    // are registered without authentication, and the id road-1 is what later tells this item from
    // the built-in news.
    m_fixture->backend().addRoute(
        "GET", u"/api/v1/news"_s,
        BackendDouble::Answer::json(
            200, "{\"schemaVersion\":1,\"items\":[{\"id\":\"road-1\",\"title\":\"Road\",\"summary\":\"News\"}]}"));
    accounts.addAuthenticatedRoute("GET", marketPath,
                                   [](const BackendDouble::Request &request, const AccountBackend::Account &) {
                                       return BackendDouble::Answer::json(
                                           200, marketDocument(request.queryValue(u"gameId"_s)));
                                   });
    accounts.addAuthenticatedRoute("GET", u"/api/v1/polls"_s,
                                   [](const BackendDouble::Request &request, const AccountBackend::Account &) {
                                       return BackendDouble::Answer::json(
                                           200, pollsDocument(request.queryValue(u"gameId"_s)));
                                   });
    // Character 4 is the delivery target: its name, class and level make up the text in the
    // market's character box, and its id must come back in the body of each order.
    accounts.addAuthenticatedRoute(
        "GET", u"/api/v1/market/characters"_s, [](const BackendDouble::Request &, const AccountBackend::Account &) {
            return BackendDouble::Answer::json(200, "{\"schemaVersion\":1,\"characters\":[{\"characterId\":4,"
                                                    "\"lobbySlot\":0,\"name\":\"Mira\",\"class\":1,\"level\":30}]}");
        });
    // The answer is the same for any order, with a balance of 200 left from 400. The roads
    // therefore check the request's body to learn what was really ordered.
    accounts.addAuthenticatedRoute("POST", ordersPath, [](const BackendDouble::Request &, const AccountBackend::Account &) {
        return BackendDouble::Answer::json(
            200, "{\"schemaVersion\":1,\"balance\":200,\"order\":{\"id\":\"o-1\",\"status\":\"delivered\"}}");
    });
    // The braces stand for a part of the path that varies, here the news id. The road counts
    // requests to the full path, which shows that the right id was filled in.
    accounts.addAuthenticatedRoute("POST", u"/api/v1/news/{}/clicks"_s,
                                   [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                       return BackendDouble::Answer::json(204, QByteArray());
                                   });
    // The first capture is the poll id from the path, and the answer repeats it, so the launcher
    // reads an acceptance for the very poll it answered.
    accounts.addAuthenticatedRoute("POST", u"/api/v1/polls/{}/responses"_s,
                                   [](const BackendDouble::Request &request, const AccountBackend::Account &) {
                                       return BackendDouble::Answer::json(
                                           200, compact(QJsonObject{{u"schemaVersion"_s, 1},
                                                                    {u"accepted"_s, true},
                                                                    {u"pollId"_s, request.captures.value(0)}}));
                                   });

    // That road starts the window itself, signed out.
    if (QTest::currentTestFunction() == "marketOpenedBeforeTheSessionIsRestored"_L1)
        return;
    // The steps build on one another: a window, a session, a selected game account, then the
    // content. If one of them fails in init(), Qt Test skips the road itself, so a broken start
    // shows up here and not as an odd failure later.
    QVERIFY(m_fixture->start());
    QVERIFY(m_fixture->signInPlayer());
    AuthenticationService *auth = m_fixture->runtime().authenticationService();
    auth->refreshGameAccounts();
    QTRY_VERIFY_WITH_TIMEOUT(auth->selectedGameAccountId() > 0 && !auth->busy(), 20000);
    ContentViewModel *content = m_fixture->runtime().contentModel();
    // Waiting for poll, market and news together lets a road begin with its content loaded. The
    // check for road-1 matters because the built-in news could fill the list first. An empty list
    // gives an empty map here, so the wait simply goes on.
    QTRY_VERIFY_WITH_TIMEOUT(content->pollAvailable() && !content->marketItems().isEmpty()
                                 && content->newsItems().value(0).toMap().value(u"id"_s) == u"road-1"_s,
                             20000);
}

// Qt Test calls this after a failed road too, and a reset on an empty pointer does nothing. A road
// that stopped halfway or never made a sample needs no special case.
void tst_WindowRoads::cleanup()
{
    // The window goes first, while the helpers that serve its backend still exist.
    m_fixture.reset();
    m_gameAccounts.reset();
    m_sample.reset();
}

void tst_WindowRoads::gamePageBesideTheSidebar()
{
    QQuickItem *sidebar = m_fixture->item(u"authenticatedSidebar"_s);
    QQuickItem *page = m_fixture->item(u"authenticatedGamePage"_s);
    QTRY_VERIFY(page->isVisible() && page->width() > 0);
    // The two items may have different parents, so their rectangles are compared in scene
    // coordinates, where both are measured from the window's corner.
    const QRectF sidebarRect = sidebar->mapRectToScene(sidebar->boundingRect());
    const QRectF pageRect = page->mapRectToScene(page->boundingRect());
    // The row leaves 4 around it and the title bar's 34 above.
    QCOMPARE(pageRect.left(), sidebarRect.right());
    // In numbers the page ends at x = 1236, starts at y = 38 and ends at y = 716. A change to the
    // window's size, the title bar or the margin has to be followed here.
    QCOMPARE(pageRect.right(), 1240.0 - 4);
    QCOMPARE(pageRect.top(), 34.0 + 4);
    QCOMPARE(pageRect.bottom(), 720.0 - 4);
    // Its buttons reach the window's own functions.
    QVERIFY(clickWhenReady(u"gameSettingsButton"_s));
    QTRY_VERIFY(m_fixture->popup(u"gameSettingsPopup"_s)->property("opened").toBool());
    // Playing, repairing and updating all go through the one gameActionButton, so no separate
    // button for them may be left in the window.
    for (const QString &name : {u"playButton"_s, u"repairButton"_s, u"gameUpdateButton"_s})
        QVERIFY2(!m_fixture->window()->findChild<QObject *>(name), qPrintable(name));
}

void tst_WindowRoads::newsCardOpensTheReader()
{
    // The backend's item is shown, marked as the unread latest one.
    QTRY_COMPARE(m_fixture->property(u"newsCard0"_s, "title").toString(), u"Road"_s);
    // The mark is checked before the click, because opening the item is what clears it.
    QVERIFY(m_fixture->property(u"newsCard0"_s, "latestUnread").toBool());
    QVERIFY(clickWhenReady(u"newsCard0"_s));

    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(u"/api/v1/news/road-1/clicks"_s).size(), 1, 20000);
    QVERIFY(!m_fixture->runtime().contentModel()->latestNewsUnread());
    QObject *reader = m_fixture->popup(u"newsArticlePopup"_s);
    // The popup being open is not enough: the reader also reports when its content is ready to be
    // shown, and the title is read only after both.
    QTRY_VERIFY_WITH_TIMEOUT(reader->property("opened").toBool() && reader->property("preparedForReveal").toBool(),
                             20000);
    QCOMPARE(m_fixture->property(u"newsArticleTitle"_s, "text").toString(), u"Road"_s);
}

void tst_WindowRoads::pollAnswerInSelectionOrder()
{
    // The third answer is refused.
    QVERIFY(answerPoll({u"pollOption2"_s, u"pollOption0"_s, u"pollOption1"_s}));
    QObject *pollPopup = m_fixture->popup(u"pollPopup"_s);

    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(pollResponsesPath).size(), 1, 20000);
    // Options 2, 0 and 1 stand for c, a and b. With at most two choices b is turned away, and
    // comparing the whole array checks both this refusal and the order c, a, which sorting would
    // turn into a, c.
    QCOMPARE(bodyOf(requestsTo(pollResponsesPath).constFirst()).value(u"selectedOptionIds"_s).toArray(),
             (QJsonArray{u"c"_s, u"a"_s}));
    // An accepted answer closes the popup.
    QTRY_VERIFY_WITH_TIMEOUT(!pollPopup->property("visible").toBool(), 20000);
}

void tst_WindowRoads::purchaseOfTheSecondOption()
{
    // openMarket is a function of the window's document and is reached by name. invokeMethod()
    // returns false when there is no such function, so a renamed one fails here.
    QVERIFY(QMetaObject::invokeMethod(m_fixture->window(), "openMarket"));
    QTRY_VERIFY(m_fixture->popup(u"marketPopup"_s)->property("opened").toBool());
    // The buy button waits for the delivery character that opening fetched.
    QVERIFY(clickWhenReady(u"marketBuyButton0"_s));
    QTRY_VERIFY(m_fixture->popup(u"marketPurchaseConfirmation"_s)->property("opened").toBool());
    QVERIFY(clickWhenReady(u"marketPurchaseQuantitySelector"_s));
    QVERIFY(clickWhenReady(u"marketQuantityOption1"_s));
    // The index has to change before the confirmation is clicked, or the order could still go out
    // with the first option's quantity of 1.
    QTRY_COMPARE(m_fixture->property(u"marketPurchaseQuantitySelector"_s, "currentIndex").toInt(), 1);
    QVERIFY(clickWhenReady(u"marketConfirmButton"_s));

    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(ordersPath).size(), 1, 20000);
    const QJsonObject order = bodyOf(requestsTo(ordersPath).constFirst());
    QCOMPARE(order.value(u"itemId"_s).toString(), u"potion"_s);
    // The second option is the one at index 1: ten potions for 200. What goes out is the option's
    // quantity, not its index.
    QCOMPARE(order.value(u"quantity"_s).toInt(), 10);
    QCOMPARE(order.value(u"characterId"_s).toInt(), 4);
    // Each market document says 400, so a balance of 200 can only have come from the answer to the
    // order.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_fixture->runtime().contentModel()->marketCurrency().value(u"balance"_s).toLongLong(), 200, 20000);
}

// The player confirms a purchase when the browser comes back from a coin
// payment: the market's new answer puts another price on the item, and the
// confirmation of the old price goes away instead of ordering at the new one.
void tst_WindowRoads::priceChangeWhileConfirming()
{
    ContentViewModel *content = m_fixture->runtime().contentModel();
    QVERIFY(QMetaObject::invokeMethod(m_fixture->window(), "openMarket"));
    QTRY_VERIFY(m_fixture->popup(u"marketPopup"_s)->property("opened").toBool());
    QVERIFY(clickWhenReady(u"marketBuyButton0"_s));
    QObject *confirmation = m_fixture->popup(u"marketPurchaseConfirmation"_s);
    QTRY_VERIFY(confirmation->property("opened").toBool());
    // The expected price is formatted with the default locale, as the page's is: 25.00 in English,
    // 25,00 in French. A fixed string would tie the road to one system language.
    QCOMPARE(m_fixture->property(u"marketConfirmPrice"_s, "text").toString(),
             u"%1 COINS"_s.arg(QLocale().toString(25.0, 'f', 2)));

    // The price of one goes from 25 to 250, which the balance of 400 still covers. A lack of coins
    // therefore can't be what closes the confirmation.
    m_fixture->accounts().addAuthenticatedRoute("GET", marketPath,
                                                [](const BackendDouble::Request &request, const AccountBackend::Account &) {
                                                    return BackendDouble::Answer::json(
                                                        200, marketDocument(request.queryValue(u"gameId"_s), 250));
                                                });
    // The market was already fetched during init(), so the road counts from here and asks for
    // exactly one more.
    const qsizetype marketFetches = requestsTo(marketPath).size();
    // The callback is handed over by a direct call, so neither a browser nor a URL scheme
    // registered with the system is needed.
    handleLauncherUrl({m_fixture->window(), m_fixture->window(), content},
                      QUrl(u"halvern-launcher://market/payment-complete?status=credited"_s));
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(marketPath).size(), marketFetches + 1, 20000);
    // The count shows only that the request reached the backend. The model stops being busy once
    // it has dealt with the answer, and the new price matters from then on.
    QTRY_VERIFY_WITH_TIMEOUT(!content->marketBusy(), 20000);
    QTRY_VERIFY(!confirmation->property("visible").toBool());
    // Only the confirmation goes away. The player stays in the market and can look at the new
    // price, and nothing has been ordered.
    QVERIFY(m_fixture->popup(u"marketPopup"_s)->property("opened").toBool());
    QVERIFY(requestsTo(ordersPath).isEmpty());
}

void tst_WindowRoads::paymentCallback_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("balanceFetched");

    QTest::newRow("credited") << u"halvern-launcher://market/payment-complete?status=credited"_s
                              << u"Payment confirmed. Refreshing your Halvern Coin balance…"_s << true;
    QTest::newRow("pending")
        << u"halvern-launcher://market/payment-complete?status=pending"_s
        << u"Stripe is still processing the payment. Your balance will update after confirmation."_s << true;
    // A cancelled payment changes no balance, so this row expects the message and the open market
    // but no new fetch. The messages are compared as whole strings, punctuation included.
    QTest::newRow("cancelled") << u"halvern-launcher://market/payment-cancelled?status=cancelled"_s
                               << u"Payment cancelled. No Halvern Coins were purchased."_s << false;
}

void tst_WindowRoads::paymentCallback()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    QFETCH(bool, balanceFetched);

    ContentViewModel *content = m_fixture->runtime().contentModel();
    const qsizetype marketFetches = requestsTo(marketPath).size();
    handleLauncherUrl({m_fixture->window(), m_fixture->window(), content}, QUrl(url));
    // The status reached the view model before the market opened.
    QCOMPARE(content->marketMessage(), message);
    QTRY_VERIFY(m_fixture->popup(u"marketPopup"_s)->property("opened").toBool());
    // The market is open by now, so the cancelled row also shows that opening it does not fetch
    // the market by itself. The other two rows wait for exactly one fetch more than before.
    if (balanceFetched)
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(marketPath).size(), marketFetches + 1, 20000);
    else
        QCOMPARE(requestsTo(marketPath).size(), marketFetches);
}

// The browser's payment callback starts the launcher, which opens the market
// while it still restores the remembered session. Once the session is back,
// the market offers the player's character to deliver to, as it does when
// it is opened signed in, without being closed and opened again.
void tst_WindowRoads::marketOpenedBeforeTheSessionIsRestored()
{
    {
        // Remembered by an earlier run.
        const QJsonObject session = QJsonDocument::fromJson(m_fixture->accounts().issueSession(m_playerId)).object();
        // The store lives only in this block and is gone before the window loads, so the launcher
        // finds the session in storage as it would after a restart.
        CredentialStore store;
        QString error;
        QVERIFY2(store.saveProtectedSession(session.value(u"refreshToken"_s).toString(), u"mira@example.net"_s, error),
                 qPrintable(error));
    }
    // init() left this road before start() and the sign-in. load() brings up the runtime and the
    // window, and the test decides when the restore and the callback happen.
    QVERIFY(m_fixture->load());
    AuthenticationService *auth = m_fixture->runtime().authenticationService();
    ContentViewModel *content = m_fixture->runtime().contentModel();
    // The launcher's first turn: the restore goes out, then the callback.
    auth->restoreRememberedSession();
    // This proves the premise of the road: the restore is under way but not finished when the
    // callback arrives. Were the player already signed in, the road would pass without testing
    // anything new.
    QVERIFY(auth->busy() && !auth->authenticated());
    handleLauncherUrl({m_fixture->window(), m_fixture->window(), content},
                      QUrl(u"halvern-launcher://market/payment-complete?status=credited"_s));
    QObject *market = m_fixture->popup(u"marketPopup"_s);
    QTRY_VERIFY(market->property("opened").toBool());

    QTRY_VERIFY_WITH_TIMEOUT(auth->authenticated() && auth->selectedGameAccountId() > 0 && !auth->busy(), 20000);
    // The window was only loaded so far, so the road waits until it is on screen before it clicks
    // anything.
    QVERIFY(QTest::qWaitForWindowExposed(m_fixture->window()));
    QTRY_VERIFY_WITH_TIMEOUT(!content->marketItems().isEmpty() && !content->marketBusy(), 20000);
    // The text is put together from the character's document: name Mira, class 1, level 30. It
    // appears here although the market was opened before anyone was signed in.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture->property(u"marketCharacterBox"_s, "displayText").toString(),
                              u"Mira  -  class 1  -  Lv. 30"_s, 20000);
    QVERIFY(clickWhenReady(u"marketBuyButton0"_s));
    QTRY_VERIFY(m_fixture->popup(u"marketPurchaseConfirmation"_s)->property("opened").toBool());
    QCOMPARE(m_fixture->property(u"marketConfirmDelivery"_s, "text").toString(), u"Deliver to Mira"_s);
    QVERIFY(clickWhenReady(u"marketConfirmButton"_s));
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(ordersPath).size(), 1, 20000);
    // The id of the character shown in the box has to reach the order as well, so the check does
    // not stop at the displayed text.
    QCOMPARE(bodyOf(requestsTo(ordersPath).constFirst()).value(u"characterId"_s).toInt(), 4);
    QVERIFY(market->property("opened").toBool());
}

void tst_WindowRoads::repairRequiredFailure_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");

    QTest::newRow("en") << u"en"_s << u"REPAIR"_s;
    QTest::newRow("fr") << u"fr"_s << u"RÉPARER"_s;
}

void tst_WindowRoads::repairRequiredFailure()
{
    QFETCH(QString, language);
    QFETCH(QString, text);

    AppController *controller = m_fixture->runtime().appController();
    QVERIFY(controller->setLanguage(language));
    // The repair service's failure signal is emitted from outside, so the road needs no damaged
    // game files. The controller's action is compared without a wait, which means the signal has
    // to be handled before the emit returns.
    Q_EMIT m_fixture->runtime().repairService()->failed(u"Game files need repair."_s, true, false);
    QCOMPARE(controller->gameAction(), u"repair"_s);
    QQuickItem *button = m_fixture->item(u"gameActionButton"_s);
    QTRY_COMPARE(button->property("text").toString(), text);
    QVERIFY(button->property("primary").toBool());
    // The width is the same for REPAIR and the longer RÉPARER, so a translation does not stretch
    // the button.
    QCOMPARE(button->width(), 292.0);
    QCOMPARE(button->property("actionIcon").toString(), u"\u2692"_s);
    // The error reaches the signed-in user in the error popup.
    QTRY_VERIFY(m_fixture->popup(u"launcherErrorPopup"_s)->property("opened").toBool());
}

void tst_WindowRoads::chosenFolderIsSavedAsALocalPath()
{
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    // The space and the accent are there on purpose. A URL saved by mistake would contain
    // Mes%20jeux%20%C3%A9 and would not equal the folder's plain path at the end.
    const QString folder = parent.filePath(u"Mes jeux é"_s);
    QVERIFY(QDir().mkpath(folder));

    QVERIFY(QMetaObject::invokeMethod(m_fixture->window(), "openSettings"));
    QObject *settings = m_fixture->popup(u"gameSettingsPopup"_s);
    QTRY_VERIFY(settings->property("opened").toBool());
    QVERIFY(clickWhenReady(u"browseButton"_s));
    QObject *dialog = m_fixture->popup(u"installationFolderDialog"_s);
    QTRY_VERIFY(dialog->property("visible").toBool());
    // The choice is set on the dialog and then accepted by name, in place of clicks inside the
    // dialog, whose contents depend on the platform.
    QVERIFY(dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder)));
    QVERIFY(dialog->setProperty("selectedFolder", QUrl::fromLocalFile(folder)));
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    // Before saving, the field is compared as a URL, the form in which the dialog hands over the
    // folder. Only after saving must the controller hold a plain local path.
    QTRY_COMPARE(m_fixture->property(u"installationDirectoryField"_s, "text").toUrl(), QUrl::fromLocalFile(folder));

    QVERIFY(clickWhenReady(u"saveSettingsButton"_s));
    // The popup closes as part of saving, so the stored folder is read only after that.
    QTRY_VERIFY(!settings->property("visible").toBool());
    QCOMPARE(m_fixture->runtime().appController()->installationRoot(), folder);
}

void tst_WindowRoads::shortcuts_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("settingsOpen");
    // Signed in: a request to the backend; signed out: the built-in news.
    QTest::addColumn<bool>("newsFetched");

    // Ctrl+, opens the settings only for a signed-in player, while F5 renews the news in both
    // cases. Each key has a row for both, so neither rule can change unnoticed.
    QTest::newRow("Ctrl+, signed in") << true << int(Qt::Key_Comma) << true << false;
    QTest::newRow("Ctrl+, signed out") << false << int(Qt::Key_Comma) << false << false;
    QTest::newRow("F5 signed in") << true << int(Qt::Key_F5) << false << true;
    QTest::newRow("F5 signed out") << false << int(Qt::Key_F5) << false << true;
}

void tst_WindowRoads::shortcuts()
{
    QFETCH(bool, signedIn);
    QFETCH(int, key);
    QFETCH(bool, settingsOpen);
    QFETCH(bool, newsFetched);

    AuthenticationService *auth = m_fixture->runtime().authenticationService();
    if (!signedIn) {
        auth->signOut();
        // Signing out takes time, and a key pressed too early would still meet the signed-in
        // window.
        QTRY_VERIFY_WITH_TIMEOUT(!auth->authenticated() && !auth->busy(), 20000);
    }
    // Shortcuts are delivered to the active window, so without this step the key press could be
    // lost and the rows that expect nothing would pass for the wrong reason.
    m_fixture->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_fixture->window()));
    const qsizetype newsFetches = requestsTo(u"/api/v1/news"_s).size();
    QTest::keyClick(m_fixture->window(), Qt::Key(key), key == Qt::Key_Comma ? Qt::ControlModifier : Qt::NoModifier);
    if (signedIn) {
        // The flag adds 0 or 1 to the count. F5 has to bring exactly one more request, and Ctrl+,
        // has to leave the number as it was.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(u"/api/v1/news"_s).size(), newsFetches + int(newsFetched), 20000);
    } else {
        // Signed out, news are the built-in ones; the backend's stay until asked again.
        ContentViewModel *content = m_fixture->runtime().contentModel();
        // The backend's item is still in the list after signing out. After F5 the list has to
        // equal the built-in one, after Ctrl+, it must still differ, and in neither case may the
        // backend be asked.
        const QVariantList builtIn = BundledNewsCatalog::newsItems(m_fixture->runtime().appController()->selectedGameId());
        QCOMPARE(content->newsItems() == builtIn, newsFetched);
        QCOMPARE(requestsTo(u"/api/v1/news"_s).size(), newsFetches);
    }
    if (settingsOpen)
        QTRY_VERIFY(m_fixture->popup(u"gameSettingsPopup"_s)->property("opened").toBool());
    else
        QVERIFY(!m_fixture->popup(u"gameSettingsPopup"_s)->property("visible").toBool());
}

void tst_WindowRoads::settingsShortcutStaysBehindAPopup_data()
{
    // A click on this control opens the popup.
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("popupName");

    QTest::newRow("account popup") << u"accountButton"_s << u"accountPopup"_s;
    QTest::newRow("news reader") << u"newsCard0"_s << u"newsArticlePopup"_s;
}

// Ctrl+, opens no second modal popup over the one the player is in.
void tst_WindowRoads::settingsShortcutStaysBehindAPopup()
{
    QFETCH(QString, opener);
    QFETCH(QString, popupName);

    m_fixture->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_fixture->window()));
    QObject *popup = m_fixture->popup(popupName);
    QVERIFY(clickWhenReady(opener));
    QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), 20000);

    QObject *settings = m_fixture->popup(u"gameSettingsPopup"_s);
    QTest::keyClick(m_fixture->window(), Qt::Key_Comma, Qt::ControlModifier);
    QVERIFY(popup->property("visible").toBool());
    // The check uses visible and not opened. A popup is visible from the start of its opening
    // transition, while opened turns true only at its end, so a popup just beginning to open would
    // slip past the latter.
    QVERIFY(!settings->property("visible").toBool());

    // Closed, the popup gives the shortcut back to the window.
    QTest::keyClick(m_fixture->window(), Qt::Key_Escape);
    QTRY_VERIFY(!popup->property("visible").toBool());
    // The same key now opens the settings, which shows that the popup held it back before and that
    // the key press itself works.
    QTest::keyClick(m_fixture->window(), Qt::Key_Comma, Qt::ControlModifier);
    QTRY_VERIFY(settings->property("opened").toBool());
}

// What a new user does with scripts/run's sample, through the window alone:
// sign in, install the game from the backend's signed manifest, play it (the
// bootstrapper double starts the installed client double, which fetches its
// ticket over the launcher's pipe), and see PLAY again once it has ended.
bool tst_WindowRoads::startSampleAndSignIn()
{
    m_fixture = std::make_unique<WindowFixture>(true);
    // The sample is built on the window's fixture, so the fixture has to exist first. In cleanup()
    // it is the other way round, and the sample outlives the window.
    m_sample = std::make_unique<SampleFixture>(m_fixture.get());
    // The test, not a timer, ends the game session.
    if (!m_sample->create({u"CLIENT_DOUBLE_REPORT="_s + m_sample->filePath(u"client.report"_s),
                           u"CLIENT_DOUBLE_EXIT_WHEN="_s + m_sample->filePath(u"end-session"_s),
                           u"CLIENT_DOUBLE_EXIT_AFTER_MS=0"_s}))
        return false;
    // The window starts only after create() has set up the sample and its environment, because the
    // launcher has to find both when it comes up.
    if (!m_fixture->start())
        return false;
    // Earlier roads may have stored another language.
    if (!m_fixture->runtime().appController()->setLanguage(u"en"_s))
        return false;
    QQuickWindow *window = m_fixture->window();
    if (!QTest::qWaitFor([this] { return m_fixture->item(u"signInUsername"_s)->isVisible(); }, roadTimeoutMs))
        return false;
    m_fixture->typeInto(m_fixture->item(u"signInUsername"_s), SampleBackend::accountUsername);
    // Tab moves the focus from the user name to the password. type() names no item and writes to
    // whatever has the focus, so a change in the page's tab order would break the sign-in here.
    QTest::keyClick(window, Qt::Key_Tab);
    m_fixture->type(SampleBackend::accountPassword);
    QTest::keyClick(window, Qt::Key_Return);
    // Being signed in does not mean that the game accounts or the content have arrived. Roads that
    // need them wait for them on their own.
    return QTest::qWaitFor([this] { return m_fixture->runtime().authenticationService()->authenticated(); },
                           roadTimeoutMs);
}

int tst_WindowRoads::postAsPlayer(const QString &path, const QByteArray &body, QByteArray *reply)
{
    // The reply is declared after the manager and so is destroyed before it. In the opposite order
    // the manager would delete the reply as its child and the pointer would delete it again.
    QNetworkAccessManager network;
    QNetworkRequest request(m_fixture->backend().url(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The token is read from the launcher's own session at the time of the call, so this works
    // only while the player is signed in.
    request.setRawHeader("Authorization",
                         "Bearer " + m_fixture->runtime().authenticationService()->accessToken().toUtf8());
    std::unique_ptr<QNetworkReply> answer(network.post(request, body));
    // The signal is emitted from the event loop, which does not run between the post and this
    // line, so the spy can't miss it. A reply that never finishes gives 0, which is no HTTP status
    // and fails any comparison.
    QSignalSpy finished(answer.get(), &QNetworkReply::finished);
    if (!answer->isFinished() && !finished.wait(roadTimeoutMs))
        return 0;
    // An answer such as 409 counts as an error for the reply, yet its body can still be read, and
    // the caller looks for the error code in it.
    if (reply)
        *reply = answer->readAll();
    return answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void tst_WindowRoads::gameActionShortcutStaysBehindAPopup_data()
{
    // A click on this control opens the popup.
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("popupName");

    // An installation started behind it would meet the folder and channel
    // being chosen.
    QTest::newRow("settings popup") << u"gameSettingsButton"_s << u"gameSettingsPopup"_s;
    QTest::newRow("account popup") << u"accountButton"_s << u"accountPopup"_s;
}

// Ctrl+P runs the game action only where the player could click its button,
// not from behind a popup.
void tst_WindowRoads::gameActionShortcutStaysBehindAPopup()
{
    QFETCH(QString, opener);
    QFETCH(QString, popupName);

    QVERIFY(startSampleAndSignIn());
    AppController *controller = m_fixture->runtime().appController();
    AuthenticationService *auth = m_fixture->runtime().authenticationService();
    QQuickItem *button = m_fixture->item(u"gameActionButton"_s);
    QTRY_COMPARE_WITH_TIMEOUT(button->property("text").toString(), u"INSTALL"_s, roadTimeoutMs);
    // The action has to be possible before the popup opens. Otherwise Ctrl+P would do nothing for
    // another reason, and the check behind the popup would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(controller->canGameAction() && auth->selectedGameAccountId() > 0 && !auth->busy(),
                             roadTimeoutMs);
    QStringList &states = recordStates();
    QQuickWindow *window = m_fixture->window();
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QObject *popup = m_fixture->popup(popupName);
    QVERIFY(clickWhenReady(opener));
    QTRY_VERIFY(popup->property("opened").toBool());

    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    QVERIFY(popup->property("visible").toBool());
    // An installation begins by entering the repairing state. The recording also catches a state
    // that was entered and left again, which a look at the current state would miss.
    QVERIFY2(!states.contains(u"repairing"_s), qPrintable(states.join(u' ')));
    QVERIFY(!controller->busy());

    // Closed, the popup gives the shortcut back to the window.
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!popup->property("visible").toBool());
    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    // The same shortcut now starts the installation, so its silence before was due to the popup.
    QTRY_VERIFY(states.contains(u"repairing"_s));
    // The road waits for the installation to end, so that cleanup() does not take the window away
    // in the middle of it.
    QTRY_COMPARE_WITH_TIMEOUT(button->property("text").toString(), u"PLAY"_s, roadTimeoutMs);
}

void tst_WindowRoads::newUserInstallsAndPlays()
{
    QVERIFY(startSampleAndSignIn());
    AppController *controller = m_fixture->runtime().appController();
    QStringList &states = recordStates();
    const QString report = m_sample->filePath(u"client.report"_s);
    const QString endSession = m_sample->filePath(u"end-session"_s);

    // The game folder is empty: the button offers to install.
    QQuickItem *button = m_fixture->item(u"gameActionButton"_s);
    QTRY_COMPARE_WITH_TIMEOUT(button->property("text").toString(), u"INSTALL"_s, roadTimeoutMs);
    // Starting the recording anew makes the first entry the result of the click and not a state
    // from sign-in. If nothing is recorded, value(0) gives an empty string and the comparison
    // fails without a crash.
    states.clear();
    QVERIFY(clickWhenReady(u"gameActionButton"_s));
    QTRY_COMPARE_WITH_TIMEOUT(button->property("text").toString(), u"PLAY"_s, roadTimeoutMs);
    QCOMPARE(states.value(0), u"repairing"_s);
    QCOMPARE(controller->launcherState(), u"ready"_s);
    const QString installed = QDir(m_sample->filePath(u"sample/game"_s)).filePath(u"Varnoke.exe"_s);
    // The size of the installed file is compared with the file the sample serves, so a partly
    // written download would be noticed.
    QCOMPARE(QFile(installed).size(), QFile(m_sample->filePath(u"sample/files/Varnoke.exe"_s)).size());

    states.clear();
    QVERIFY(clickWhenReady(u"gameActionButton"_s));
    QTRY_COMPARE_WITH_TIMEOUT(button->property("text").toString(), u"RUNNING"_s, roadTimeoutMs);
    QVERIFY(!button->isEnabled());
    // The client fetched the one ticket the backend issued.
    QCOMPARE(requestsTo(u"/api/v1/game-login-tickets"_s).size(), 1);
    // The client double is another process and may not have written its report yet. The file is
    // therefore opened afresh at each call, and a missing one counts as no lines, which keeps the
    // wait going.
    const auto fetches = [&report] {
        QFile file(report);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n').filter(u"fetch "_s)
                                              : QStringList();
    };
    QTRY_COMPARE_WITH_TIMEOUT(fetches().size(), 1, roadTimeoutMs);
    // Success, with the selected game account and a ticket.
    const QString fetch = fetches().constFirst();
    // The spaces around the name are part of the check: an account whose name merely begins with
    // the expected one would not match.
    QVERIFY2(fetch.startsWith(u"fetch 0 "_s)
                 && fetch.contains(u" name "_s + SampleBackend::gameAccountUsername + u" ticket-hex "_s),
             qPrintable(fetch));

    // The session ends: PLAY again, and it can be clicked.
    QVERIFY(QFile(endSession).open(QIODevice::WriteOnly));
    // The file just created is the signal for the client double to end. The road waits for three
    // things, because the process ending, the controller returning to ready and the button being
    // enabled need not happen at the same moment.
    QTRY_VERIFY_WITH_TIMEOUT(!controller->clientRunning() && controller->launcherState() == u"ready"_s
                                 && button->isEnabled(),
                             roadTimeoutMs);
    QCOMPARE(button->property("text").toString(), u"PLAY"_s);
    // Only the first three states since the click are compared, so a later one does not disturb
    // the check. A shorter recording gives a shorter list and fails.
    QCOMPARE(states.mid(0, 3), (QStringList{u"starting"_s, u"running"_s, u"ready"_s}));
}

// What a newcomer meets in scripts/run's sample besides the game, through
// the window: the news with their pictures and the reader, the poll, the
// market, and a game update published once the game is installed.
void tst_WindowRoads::newcomerWalksTheSample()
{
    // The content's language follows the system's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    QVERIFY(startSampleAndSignIn());
    ContentViewModel *content = m_fixture->runtime().contentModel();

    // Three news cards, each with its own picture.
    const QStringList titles{u"The Ember Lantern Festival lights up Halvern"_s, u"The Sunken Vault opens its gate"_s,
                             u"Patch 0.9: the Frostwind Highlands"_s};
    QTRY_COMPARE_WITH_TIMEOUT(content->newsItems().size(), titles.size(), roadTimeoutMs);
    QStringList pictures;
    for (int i = 0; i < titles.size(); ++i) {
        const QString name = u"newsCard%1"_s.arg(i);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->property(name, "title").toString(), titles.at(i), roadTimeoutMs);
        // Each card has a picture of the same name, so the search starts from the card and not
        // from the window.
        QQuickItem *picture = m_fixture->item(name)->findChild<QQuickItem *>(u"newsImage"_s);
        QTRY_COMPARE_WITH_TIMEOUT(picture->property("status").toInt(), 1, roadTimeoutMs); // Image.Ready
        // Only the path is kept, which leaves out the backend's host and port. The set below drops
        // duplicates, so three entries in it mean three different pictures.
        pictures.append(picture->property("source").toUrl().path());
    }
    QCOMPARE(QSet<QString>(pictures.cbegin(), pictures.cend()).size(), 3);
    for (const QString &path : std::as_const(pictures))
        QVERIFY2(path.startsWith(u"/api/v1/news-assets/"_s), qPrintable(path));

    // The reader opens with its header picture and the body's.
    QVERIFY(clickWhenReady(u"newsCard0"_s));
    QObject *reader = m_fixture->popup(u"newsArticlePopup"_s);
    QTRY_VERIFY_WITH_TIMEOUT(reader->property("opened").toBool() && reader->property("preparedForReveal").toBool(),
                             roadTimeoutMs);
    // The reader can also open after giving up on its resources, so an open reader alone does not
    // prove that the pictures arrived.
    QVERIFY(!reader->property("resourceLoadingAbandoned").toBool());
    QCOMPARE(m_fixture->popupItem(u"newsArticlePopup"_s, u"articleImage"_s)->property("status").toInt(), 1);
    QVERIFY(m_fixture->popupItem(u"newsArticlePopup"_s, u"newsArticleBodyText"_s)
                ->property("text")
                .toString()
                .contains(u"How the festival works"_s));
    QTest::keyClick(m_fixture->window(), Qt::Key_Escape);
    QTRY_VERIFY(!reader->property("visible").toBool());

    // The poll is answered; the next fetch has it answered, and the
    // backend refuses a second answer.
    QVERIFY(answerPoll({u"pollOption0"_s, u"pollOption2"_s}));
    QObject *poll = m_fixture->popup(u"pollPopup"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!poll->property("visible").toBool(), roadTimeoutMs);
    // The first request for polls came with signing in, the second follows the answer. Once the
    // model is idle again, its state reflects the second one.
    QTRY_VERIFY_WITH_TIMEOUT(requestsTo(u"/api/v1/polls"_s).size() >= 2 && !content->pollBusy(), roadTimeoutMs);
    QVERIFY(!content->pollAvailable());
    QByteArray refusal;
    // The window no longer offers the poll, so the second answer is posted past it, with the
    // player's own token. The refusal is thus seen to come from the backend and not just from a
    // hidden button.
    QCOMPARE(postAsPlayer(u"/api/v1/polls/%1/responses"_s.arg(SampleContent::pollId),
                          R"({"feedback":"","selectedOptionIds":["fishing"]})", &refusal),
             409);
    QCOMPARE(QJsonDocument::fromJson(refusal).object().value(u"error"_s).toObject().value(u"code"_s).toString(),
             u"poll_already_answered"_s);

    // The market: an item bought lowers the balance; one over the balance
    // is refused, and so is every checkout, each with its text.
    QVERIFY(QMetaObject::invokeMethod(m_fixture->window(), "openMarket"));
    QTRY_VERIFY(m_fixture->popup(u"marketPopup"_s)->property("opened").toBool());
    // Both conditions matter: the items have to be listed, and a delivery character has to be
    // selected before anything can be bought.
    QTRY_VERIFY_WITH_TIMEOUT(content->marketItems().size() == 4 && content->selectedMarketCharacterId() > 0,
                             roadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(u"/api/v1/market-assets/tesk/10421.png"_s).isEmpty(), roadTimeoutMs);
    // The balance is read from the model at each call, so a QTRY macro follows it as it changes.
    const auto balance = [content] { return content->marketCurrency().value(u"balance"_s).toLongLong(); };
    QCOMPARE(balance(), SampleContent::startingBalance);
    // True means only that the purchase was confirmed in the popup. Whether the backend accepted
    // it shows in the balance and the footer, which the road checks after each purchase.
    const auto buy = [this](int item) {
        if (!clickWhenReady(u"marketBuyButton%1"_s.arg(item)))
            return false;
        QObject *confirmation = m_fixture->popup(u"marketPurchaseConfirmation"_s);
        if (!QTest::qWaitFor([confirmation] { return confirmation->property("opened").toBool(); }, roadTimeoutMs))
            return false;
        return clickWhenReady(u"marketConfirmButton"_s);
    };
    const auto footer = [this] { return m_fixture->property(u"marketFooterNote"_s, "text").toString(); };
    QVERIFY(buy(0));
    QTRY_COMPARE_WITH_TIMEOUT(balance(), SampleContent::startingBalance - 25, roadTimeoutMs);
    QCOMPARE(footer(), u"Purchase accepted. The item will appear now if the character is online, or at the next "
                       "login."_s);
    QVERIFY(buy(3));
    // This text differs from the one left by the first purchase, so the wait can't be satisfied by
    // the old note. The balance is compared afterwards, once the refusal has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(footer(), u"You do not have enough Halvern Coins for this item."_s, roadTimeoutMs);
    QCOMPARE(balance(), SampleContent::startingBalance - 25);
    QVERIFY(clickWhenReady(u"marketOffer0"_s));
    QTRY_COMPARE_WITH_TIMEOUT(footer(), u"Paid currency checkout is temporarily unavailable."_s, roadTimeoutMs);
    // The market is closed before the game button is used, since an open popup would stand between
    // the click and the page.
    QVERIFY(clickWhenReady(u"marketFooterClose"_s));
    QTRY_VERIFY(!m_fixture->popup(u"marketPopup"_s)->property("visible").toBool());

    // Generation 1 installed, the sample publishes generation 2; one status
    // refresh later the page offers UPDATE, which installs it.
    QQuickItem *button = m_fixture->item(u"gameActionButton"_s);
    QTRY_COMPARE_WITH_TIMEOUT(button->property("text").toString(), u"INSTALL"_s, roadTimeoutMs);
    QVERIFY(clickWhenReady(u"gameActionButton"_s));
    QTRY_COMPARE_WITH_TIMEOUT(button->property("text").toString(), u"PLAY"_s, roadTimeoutMs);
    QByteArray published;
    QCOMPARE(postAsPlayer(u"/sample/game-update"_s, QByteArray(), &published), 200);
    QCOMPARE(QJsonDocument::fromJson(published).object().value(u"generation"_s).toInt(), 2);
    // The status is refreshed on request, so the road does not depend on when the launcher would
    // next ask by itself.
    m_fixture->runtime().systemStatusModel()->refresh();
    QTRY_COMPARE_WITH_TIMEOUT(button->property("text").toString(), u"UPDATE"_s, roadTimeoutMs);
    QVERIFY(clickWhenReady(u"gameActionButton"_s));
    QTRY_COMPARE_WITH_TIMEOUT(button->property("text").toString(), u"PLAY"_s, roadTimeoutMs);
    const QDir game(m_sample->filePath(u"sample/game"_s));
    QFile marker(game.filePath(u".halvern-manifest-generation"_s));
    QVERIFY(marker.open(QIODevice::ReadOnly));
    // The marker in the game folder names the installed generation. It is trimmed so that a line
    // break at its end does not matter.
    QCOMPARE(marker.readAll().trimmed(), QByteArray("2"));
    QCOMPARE(QFile(game.filePath(u"VarnokeData/highlands.bin"_s)).size(), 64 * 1024);
    // The path contains the generation, so this request shows that the update fetched the file
    // from the second generation.
    QVERIFY(!requestsTo(u"/game/2/VarnokeData/maps.bin"_s).isEmpty());

    // The same sample speaks French to a French system.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // The news are fetched again after the change of locale, and the same first card then carries
    // the French title. The default locale belongs to the whole process, and this road is the last
    // one to run.
    content->refreshNews();
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture->property(u"newsCard0"_s, "title").toString(),
                              u"La fête des lanternes de braise illumine Halvern"_s, roadTimeoutMs);
}

// The macro supplies main() and a single application object for all roads. The moc file is
// included below it because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(tst_WindowRoads)
#include "tst_WindowRoads.moc"
