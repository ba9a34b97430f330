// Pictures of the launcher's window in its main states, in English and in
// French, written as PNG files for people to look at. The window is the real
// one over the backend double; every state is reached the way a user reaches
// it, except where noted. The "sample-" states are those of scripts/run's
// sample backend, as a newcomer meets them (the README shows two of them).
// Runs under Xvfb: the offscreen platform's software scene graph leaves out
// items that carry a layer effect (the shadows).
#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "accounts/AuthenticationService.h"
#include "core/BuildConfig.h"
#include "content/ContentViewModel.h"
#include "content/SystemStatusViewModel.h"
#include "integrity/RepairService.h"
#include "runtime/AppController.h"
#include "runtime/LauncherEngine.h"
#include "support/GameAccountBackend.h"
#include "support/RegistrationBackend.h"
#include "SampleFixture.h"
#include "WindowFixture.h"

using namespace Qt::StringLiterals;

namespace {

// Under the sanitizers, with software GL and every core busy, a sign-in or a
// popup's first frame can take long.
constexpr int patience = 90000;


QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Used twice: as the imageUrl inside the news document and as the route that serveContent()
// answers. Both have to be the same string, or the cards and the article would ask for a picture
// that has no route. All three news items share it, so one route is enough.
const QString newsImagePath = u"/api/v1/news-assets/%1.png"_s.arg(QString(64, u'a'));

// Encodes a plain one-colour picture in memory, so the test needs no image file.
QByteArray png(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    // A QImage made from a size has uninitialised pixels, so the fill is what gives it defined
    // content.
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The three items differ only in id and title ("news-1" with "Patch notes 1", up to 3). They share
// one content array: a paragraph with a bold and a plain span, a captioned image, and a closing
// paragraph. The article that the news-reader scene opens therefore shows each kind of block.
QByteArray newsDocument()
{
    const QJsonArray content{
        QJsonObject{{u"type"_s, u"paragraph"_s},
                    {u"spans"_s, QJsonArray{QJsonObject{{u"text"_s, u"Spring season. "_s}, {u"bold"_s, true}},
                                            QJsonObject{{u"text"_s, u"Three new dungeons open, and the "
                                                                    "market gains seasonal potions."_s}}}}},
        QJsonObject{{u"type"_s, u"image"_s},
                    {u"imageUrl"_s, newsImagePath},
                    {u"alt"_s, u"The new dungeon gate"_s},
                    {u"caption"_s, u"The gate of the first dungeon."_s}},
        QJsonObject{{u"type"_s, u"paragraph"_s},
                    {u"spans"_s, QJsonArray{QJsonObject{{u"text"_s, u"Balance changes and fixes follow in "
                                                                    "the patch notes."_s}}}}}};
    QJsonArray items;
    for (int i = 1; i <= 3; ++i)
        items.append(QJsonObject{{u"id"_s, u"news-%1"_s.arg(i)},
                                 {u"title"_s, u"Patch notes %1"_s.arg(i)},
                                 {u"summary"_s, u"Balance changes and fixes for the spring season."_s},
                                 {u"imageUrl"_s, newsImagePath},
                                 {u"content"_s, content}});
    return compact(QJsonObject{{u"schemaVersion"_s, 1}, {u"items"_s, items}});
}

// The game id comes from the request's own query, so the poll belongs to whichever game the
// launcher asked about. The poll is open and accepts feedback, because the poll-feedback scene
// types into the feedback field. One or two of the three options may be chosen, so a single click
// makes a valid choice.
QByteArray pollsDocument(const QString &gameId)
{
    QJsonArray options;
    const QStringList labels{u"More dungeons"_s, u"A new class"_s, u"Guild housing"_s};
    for (qsizetype i = 0; i < labels.size(); ++i)
        options.append(QJsonObject{{u"id"_s, u"option-%1"_s.arg(i)}, {u"label"_s, labels.at(i)}});
    const QJsonObject poll{{u"id"_s, u"poll-1"_s},
                           {u"gameId"_s, gameId},
                           {u"question"_s, u"What should the next season bring?"_s},
                           {u"selectionMode"_s, u"multiple"_s},
                           {u"minimumChoices"_s, 1},
                           {u"maximumChoices"_s, 2},
                           {u"allowFeedback"_s, true},
                           {u"answered"_s, false},
                           {u"options"_s, options}};
    return compact(QJsonObject{{u"schemaVersion"_s, 1}, {u"items"_s, QJsonArray{poll}}});
}

// One purchase option is made for each quantity, at 25 coins a piece: quantities {1, 10} give
// prices of 25 and 250.
QJsonObject marketItem(const QString &id, const QString &gameId, const QString &name, const QList<int> &quantities)
{
    QJsonArray options;
    for (int quantity : quantities)
        options.append(QJsonObject{{u"quantity"_s, quantity}, {u"coinPrice"_s, quantity * 25}});
    return QJsonObject{{u"id"_s, id},
                       {u"gameId"_s, gameId},
                       {u"name"_s, name},
                       {u"description"_s, u"Restores health over ten seconds."_s},
                       {u"category"_s, u"consumable"_s},
                       {u"purchaseEnabled"_s, true},
                       {u"purchaseOptions"_s, options}};
}

QByteArray marketDocument(const QString &gameId)
{
    const QJsonObject offer{{u"id"_s, u"coins-500"_s},
                            {u"gameId"_s, gameId},
                            {u"coinAmount"_s, 500},
                            {u"priceMinor"_s, 499},
                            {u"priceCurrency"_s, u"eur"_s}};
    const QJsonObject currency{{u"code"_s, u"halvern-coins"_s},
                               {u"balance"_s, 1234},
                               {u"checkoutEnabled"_s, true},
                               {u"offers"_s, QJsonArray{offer}}};
    // The market-confirmation scene waits for exactly two market items and expects a quantity
    // selector, so a change of the item count here has to be made there too. The dearest option
    // costs 250 coins, well within the balance of 1234.
    const QJsonArray items{marketItem(u"healing-potion"_s, gameId, u"Healing potion"_s, {1, 10}),
                           marketItem(u"elixir"_s, gameId, u"Elixir"_s, {1})};
    return compact(QJsonObject{{u"schemaVersion"_s, 1}, {u"currency"_s, currency}, {u"items"_s, items}});
}

// One world with one channel is enough: the scenes only wait until the status model is no longer
// empty.
QByteArray statusDocument()
{
    const QJsonObject channel{{u"id"_s, 1}, {u"players"_s, 12}, {u"online"_s, true}};
    const QJsonObject world{{u"id"_s, 1}, {u"online"_s, true}, {u"gameServers"_s, QJsonArray{channel}}};
    return compact(QJsonObject{{u"schemaVersion"_s, 1},
                               {u"loginServer"_s, QJsonObject{{u"online"_s, true}}},
                               {u"worldServers"_s, QJsonArray{world}}});
}

QString screenshotDirectory()
{
    return QString::fromUtf8(HALVERN_SCREENSHOT_DIR);
}

// The sample's first news title in each language.
QString sampleNewsTitle(const QString &language)
{
    return language == u"fr"_s ? u"La fête des lanternes de braise illumine Halvern"_s
                               : u"The Ember Lantern Festival lights up Halvern"_s;
}

} // namespace

// Qt Test runs init(), shot() and cleanup() once for each row of shot_data(), so each scene gets a
// window and a backend of its own. A row uses one of two sets of helpers: the game account and
// registration backends with the routes of serveContent(), or the sample backend alone.
class tst_WindowScreenshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void shot_data();
    void shot();

private:
    // Gives false at once if there is no such popup. A popup counts as "opened" only when its
    // enter transition has finished, so a picture taken after this does not catch it half faded
    // in.
    bool waitOpened(const QString &popupName) const
    {
        QObject *found = m_fixture->popup(popupName);
        return found && QTest::qWaitFor([found] { return found->property("opened").toBool(); }, patience);
    }
    bool signIn();
    void serveContent();
    // The window over scripts/run's sample, which starts its network as the
    // launcher does.
    void startSample();
    // The sample's news in the system language of the picture, each card
    // with its picture.
    bool sampleNewsShown(const QString &language);

    // Stays in place after cleanup(), until the next init() replaces it, so whatever the window
    // writes while it closes still has its directory.
    std::unique_ptr<QTemporaryDir> m_settings;
    // Owns the backend double and the accounts that the two helpers below are built on, so it has
    // to be created before them.
    std::unique_ptr<WindowFixture> m_fixture;
    std::unique_ptr<GameAccountBackend> m_gameAccounts;
    std::unique_ptr<RegistrationBackend> m_registration;
    // Null except in the "sample-" rows. shot() tests it to decide whether the default locale has
    // to follow the language.
    std::unique_ptr<SampleFixture> m_sample;
};

// The version set here is the constant that shot() later expects in the sidebar. mkpath() also
// succeeds when the directory is already there, so repeated runs write over the earlier pictures.
void tst_WindowScreenshots::initTestCase()
{
    // As the launcher sets itself up before its window exists.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Halvern::BuildConfig::launcherVersion));
    applyLauncherStyle();
    QVERIFY(QDir().mkpath(screenshotDirectory()));
}

void tst_WindowScreenshots::init()
{
    // Settings of their own for every picture: a registration that one left
    // pending would open the next on the code form.
    m_settings = std::make_unique<QTemporaryDir>();
    QVERIFY(m_settings->isValid());
    // QSettings::setPath() does not affect QSettings objects that already exist, so this has to
    // come before the window fixture is made.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings->path());
    WindowFixture::failOnModuleWarnings();
    // The row's tag equals its scene name, so the prefix alone picks the backend: a new scene
    // named "sample-..." gets the sample without further changes here. The early return leaves the
    // game account and registration backends null.
    if (QString::fromLatin1(QTest::currentDataTag()).startsWith(u"sample-"_s)) {
        startSample();
        return;
    }
    m_fixture = std::make_unique<WindowFixture>();
    const QString accountId = m_fixture->addPlayer();
    m_gameAccounts = std::make_unique<GameAccountBackend>(&m_fixture->accounts());
    // The account-popup scenes wait for exactly two entries in the game account list, which are
    // these two.
    m_gameAccounts->addGameAccount(accountId, u"MiraHero"_s);
    m_gameAccounts->addGameAccount(accountId, u"MiraAlt"_s);
    m_registration = std::make_unique<RegistrationBackend>(&m_fixture->backend(), &m_fixture->accounts());
    // The routes are registered here, before shot() starts the window, so that the first requests
    // already find their answers.
    serveContent();
}

// The window goes first, while the helper backends that serve it are still there. Which of them
// exist depends on the row; resetting a null pointer does nothing.
void tst_WindowScreenshots::cleanup()
{
    m_fixture.reset();
    m_registration.reset();
    m_gameAccounts.reset();
    m_sample.reset();
}

// A failed QVERIFY returns only from this function, not from init(). That is enough, as init()
// returns right after the call and Qt Test does not run shot() for a row whose init() failed.
void tst_WindowScreenshots::startSample()
{
    m_fixture = std::make_unique<WindowFixture>(true);
    m_sample = std::make_unique<SampleFixture>(m_fixture.get());
    QVERIFY(m_sample->create());
}

// Waits in two steps: first for the right articles in the model, then for their cards to be fully
// painted.
bool tst_WindowScreenshots::sampleNewsShown(const QString &language)
{
    ContentViewModel *content = m_fixture->runtime().contentModel();
    const bool arrived = QTest::qWaitFor(
        [content, language] {
            // The count alone would not do: after the change from English to French, the three
            // English items may still be in the model. The first title tells which language has
            // arrived.
            return content->newsItems().size() == 3
                && content->newsItems().constFirst().toMap().value(u"title"_s).toString() == sampleNewsTitle(language);
        },
        patience);
    // The cards are looked up only after the items have arrived, since the lookup's result is used
    // without a check for null.
    return arrived && QTest::qWaitFor(
               [this] {
                   for (int i = 0; i < 3; ++i) {
                       QQuickItem *picture =
                           m_fixture->item(u"newsCard%1"_s.arg(i))->findChild<QQuickItem *>(u"newsImage"_s);
                       // Status 1 is Image.Ready. The opacity is checked as well, because a loaded
                       // picture that is still fading in would come out pale in the screenshot. A
                       // picture that does not exist yet just means another round of waiting.
                       if (!picture || picture->property("status").toInt() != 1
                           || picture->property("opacity").toReal() < 1)
                           return false;
                   }
                   return true;
               },
               patience);
}

void tst_WindowScreenshots::serveContent()
{
    BackendDouble &backend = m_fixture->backend();
    AccountBackend &accounts = m_fixture->accounts();
    backend.addRoute("GET", u"/api/v1/status"_s, BackendDouble::Answer::json(200, statusDocument()));
    backend.addRoute("GET", u"/api/v1/news"_s, BackendDouble::Answer::json(200, newsDocument()));
    // Built by hand rather than with Answer::json(), since the body is PNG data and needs its own
    // content type.
    BackendDouble::Answer image;
    image.headers = {{"Content-Type", "image/png"}};
    image.body = png(QSize(800, 400), QColor(u"#37617c"_s));
    backend.addRoute("GET", newsImagePath, image);
    // An update that is under way: its signed manifest never arrives.
    BackendDouble::Answer pending = BackendDouble::Answer::json(200, "{}");
    // Ten minutes, against a patience of 90 seconds: no single wait in a scene can outlast it.
    // This keeps the game-updating scene in its updating state, so the delay has to stay well
    // above the patience.
    pending.delayMs = 600000;
    backend.addRoute("GET", u"/api/v1/games/{}/manifest"_s, pending);
    // Answered by a function rather than a fixed body, because the document has to name the game
    // in the request's query. The signed-in account makes no difference to the answer.
    accounts.addAuthenticatedRoute("GET", u"/api/v1/market"_s,
                                   [](const BackendDouble::Request &request, const AccountBackend::Account &) {
                                       return BackendDouble::Answer::json(
                                           200, marketDocument(request.queryValue(u"gameId"_s)));
                                   });
    accounts.addAuthenticatedRoute("GET", u"/api/v1/polls"_s,
                                   [](const BackendDouble::Request &request, const AccountBackend::Account &) {
                                       return BackendDouble::Answer::json(
                                           200, pollsDocument(request.queryValue(u"gameId"_s)));
                                   });
    // The market-confirmation scene waits for exactly these two characters and then for a selected
    // character id above zero, which both ids, 4 and 7, satisfy.
    accounts.addAuthenticatedRoute(
        "GET", u"/api/v1/market/characters"_s, [](const BackendDouble::Request &, const AccountBackend::Account &) {
            return BackendDouble::Answer::json(
                200, "{\"schemaVersion\":1,\"characters\":[{\"characterId\":4,\"lobbySlot\":0,\"name\":\"Mira\","
                     "\"class\":1,\"level\":30},{\"characterId\":7,\"lobbySlot\":1,\"name\":\"Ash\",\"class\":2,"
                     "\"level\":12}]}");
        });
}

bool tst_WindowScreenshots::signIn()
{
    return m_fixture->signInPlayer(patience);
}

void tst_WindowScreenshots::shot_data()
{
    QTest::addColumn<QString>("scene");
    // True where the sign-in window's form is in the picture; it switches on the pixel checks of
    // the form's edge at the end of shot().
    QTest::addColumn<bool>("signInForm");

    // Nineteen scenes, each in two languages, make 38 pictures. A name that shot() has no branch
    // for is signed in and pictured as the plain signed-in window, so a new scene that shows the
    // form needs a branch of its own before that general one.
    const QList<std::pair<QString, bool>> scenes{
        {u"sign-in"_s, true},
        {u"create-account-messages"_s, true},
        {u"check-your-email"_s, true},
        {u"language-menu"_s, true},
        {u"notification-menu"_s, false},
        {u"launcher-error-reinstall"_s, false},
        {u"password-popup"_s, false},
        {u"sidebar-tooltip"_s, false},
        {u"account-popup"_s, false},
        {u"add-game-account-popup"_s, false},
        {u"settings-popup"_s, false},
        {u"market-confirmation"_s, false},
        {u"poll-feedback"_s, false},
        {u"game-ready"_s, false},
        {u"game-updating"_s, false},
        {u"game-repair"_s, false},
        {u"news-reader"_s, false},
        {u"sample-sign-in"_s, true},
        {u"sample-game-news"_s, false},
    };
    // The scene serves as the tag too, which init() reads to choose the backend.
    for (const auto &[scene, signInForm] : scenes)
        QTest::newRow(qPrintable(scene)) << scene << signInForm;
}

// Brings the window into the scene's state once, then takes both pictures of that same state. The
// first chain of branches deals with the form and with signing in, the later ones with what a
// signed-in user opens. Whatever a scene opens has to stay open through the language change.
void tst_WindowScreenshots::shot()
{
    QFETCH(QString, scene);
    QFETCH(bool, signInForm);

    QVERIFY(m_fixture->start());
    QQuickWindow *window = m_fixture->window();
    AppController *controller = m_fixture->runtime().appController();
    const auto item = [this](const QString &name) { return m_fixture->item(name); };
    // The pictures stand for the launcher's own window: its font, and the
    // version that the sidebar names.
    QQuickItem *version = item(u"launcherVersion"_s);
    QCOMPARE(version->property("font").value<QFont>().family(), u"Arial"_s);
    QCOMPARE(version->property("text").toString(),
             u"LAUNCHER %1"_s.arg(QLatin1StringView(Halvern::BuildConfig::launcherVersion)));

    if (scene == u"create-account-messages"_s) {
        m_fixture->click(item(u"createAccountLink"_s));
        // Only the first field is found by name; Tab leads to the others, so the scene depends on
        // the form's focus order. The entries are wrong on purpose: the address has two @ signs,
        // and "shorter" does not repeat "short". The last message is checked without waiting, so
        // it has to appear as the user types.
        m_fixture->typeInto(item(u"createEmail"_s), u"mira@@example"_s);
        QTest::keyClick(window, Qt::Key_Tab);
        m_fixture->type(u"mira-vale"_s);
        QTest::keyClick(window, Qt::Key_Tab);
        m_fixture->type(u"short"_s);
        QTest::keyClick(window, Qt::Key_Tab);
        m_fixture->type(u"shorter"_s);
        QVERIFY(item(u"createPasswordConfirmMessage"_s)->isVisible());
    } else if (scene == u"check-your-email"_s) {
        m_fixture->click(item(u"createAccountLink"_s));
        m_fixture->typeInto(item(u"createEmail"_s), u"new.player@example.net"_s);
        QTest::keyClick(window, Qt::Key_Tab);
        m_fixture->type(u"new_player"_s);
        QTest::keyClick(window, Qt::Key_Tab);
        m_fixture->type(u"password1"_s);
        QTest::keyClick(window, Qt::Key_Tab);
        m_fixture->type(u"password1"_s);
        m_fixture->click(item(u"createAccountButton"_s));
        // The page is waited for first, because the service may not be busy yet just after the
        // click. Only then does "not busy" mean that the request is over. The code field must
        // still be empty in the picture.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->property(u"authenticationPage"_s, "mode").toInt(), 4, patience);
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->runtime().authenticationService()->busy(), patience);
        QCOMPARE(m_fixture->property(u"registrationCode"_s, "text").toString(), QString());
    } else if (scene == u"language-menu"_s) {
        // The menu stays open for both pictures: the loop below sets the language through the
        // controller, not by choosing an entry here.
        m_fixture->click(item(u"languageButton"_s));
        QVERIFY(waitOpened(u"languageMenu"_s));
    } else if (scene == u"sample-game-news"_s) {
        AuthenticationService *auth = m_fixture->runtime().authenticationService();
        // Signs in through the service instead of the form, with the sample's own account.
        auth->signIn(SampleBackend::accountUsername, SampleBackend::accountPassword, false);
        QTRY_VERIFY_WITH_TIMEOUT(auth->authenticated() && !auth->busy(), patience);
        // The game is not installed yet: the first thing a newcomer does.
        QTRY_VERIFY_WITH_TIMEOUT(controller->gameAction() == u"install"_s && controller->launcherState() == u"ready"_s,
                                 patience);
        // No refresh() is needed here, unlike in the branch below: the sample's window starts its
        // network, and the status comes with it.
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->runtime().systemStatusModel()->items().isEmpty(), patience);
    } else if (scene != u"sign-in"_s && scene != u"sample-sign-in"_s) {
        QVERIFY(signIn());
        QTRY_VERIFY(item(u"authenticatedShell"_s)->isVisible());
        // The controller asks for the server status only when it starts its
        // network, which this window's runtime does not.
        SystemStatusViewModel *status = m_fixture->runtime().systemStatusModel();
        status->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!status->items().isEmpty(), patience);
    }

    ContentViewModel *content = m_fixture->runtime().contentModel();
    if (scene == u"notification-menu"_s) {
        // Waits for both the unread news and the poll, since a menu opened earlier could be
        // pictured without one of them.
        QTRY_VERIFY_WITH_TIMEOUT(content->latestNewsUnread() && content->pollNotificationVisible(), patience);
        m_fixture->click(item(u"notificationButton"_s));
        QVERIFY(waitOpened(u"notificationMenu"_s));
    } else if (scene == u"launcher-error-reinstall"_s) {
        // A damaged launcher file that a checked release could replace is
        // hard to reach here; the popup is told the reinstall is available,
        // in place of the controller's binding.
        QObject *errorPopup = m_fixture->popup(u"launcherErrorPopup"_s);
        // The written value lasts only as long as this popup; the next row gets a new window with
        // the binding intact.
        QVERIFY(QQmlProperty::write(errorPopup, u"reinstallAvailable"_s, true, qmlContext(errorPopup)));
        // An untyped parameter of a QML function is a QVariant to the meta-object system, so the
        // text has to be passed as one for the call to find the function.
        QVERIFY(QMetaObject::invokeMethod(
            window, "showLauncherError",
            Q_ARG(QVariant, u"A launcher file is missing or damaged. Reinstall or update the launcher."_s)));
        QVERIFY(waitOpened(u"launcherErrorPopup"_s));
        QTRY_VERIFY(m_fixture->popupItem(u"launcherErrorPopup"_s, u"reinstallLauncherButton"_s)->isVisible());
    } else if (scene == u"password-popup"_s) {
        m_fixture->click(item(u"accountButton"_s));
        QVERIFY(waitOpened(u"accountPopup"_s));
        QQuickItem *change = m_fixture->popupItem(u"accountPopup"_s, u"changePasswordButton"_s);
        // A click on a button that is still disabled would be lost, and the wait for the popup
        // would then run out.
        QTRY_VERIFY_WITH_TIMEOUT(change->isEnabled(), patience);
        m_fixture->click(change);
        QVERIFY(waitOpened(u"passwordResetPopup"_s));
    } else if (scene == u"sidebar-tooltip"_s) {
        // The controller asks for the status only when it starts its
        // network, which this window's runtime does not.
        SystemStatusViewModel *status = m_fixture->runtime().systemStatusModel();
        status->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!status->items().isEmpty(), patience);
        QQuickItem *button = item(u"gameNavButton0"_s);
        // Moves the pointer away first, so that the second move enters the button even if the
        // pointer already rested there. Without an enter event the tooltip would not open.
        QTest::mouseMove(window, QPoint(600, 400));
        QTest::mouseMove(window, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QObject *tip = button->findChild<QObject *>(u"gameNavStatusTip"_s);
        QVERIFY(tip);
        QTRY_VERIFY_WITH_TIMEOUT(tip->property("opened").toBool(), patience);
    } else if (scene == u"account-popup"_s || scene == u"add-game-account-popup"_s) {
        m_fixture->click(item(u"accountButton"_s));
        QVERIFY(waitOpened(u"accountPopup"_s));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_fixture->popupItem(u"accountPopup"_s, u"gameAccountList"_s)->property("count").toInt() == 2, patience);
        if (scene == u"add-game-account-popup"_s) {
            QQuickItem *add = m_fixture->popupItem(u"accountPopup"_s, u"addGameAccountButton"_s);
            QTRY_VERIFY_WITH_TIMEOUT(add->isEnabled(), patience);
            m_fixture->click(add);
            QVERIFY(waitOpened(u"addGameAccountPopup"_s));
            m_fixture->typeInto(m_fixture->popupItem(u"addGameAccountPopup"_s, u"gameAccountUsernameField"_s),
                                u"MiraThird"_s);
        }
    } else if (scene == u"settings-popup"_s) {
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(waitOpened(u"gameSettingsPopup"_s));
    } else if (scene == u"market-confirmation"_s) {
        QVERIFY(QMetaObject::invokeMethod(window, "openMarket"));
        QVERIFY(waitOpened(u"marketPopup"_s));
        // If the wait fails, the model's own message is printed, which says more than the failed
        // condition.
        QTRY_VERIFY2_WITH_TIMEOUT(content->marketItems().size() == 2 && content->marketCharacters().size() == 2,
                                  qPrintable(content->marketMessage()), patience);
        // The purchase is made for a character, so the scene waits until one is selected before it
        // turns to the buy button.
        QTRY_VERIFY_WITH_TIMEOUT(content->selectedMarketCharacterId() > 0, patience);
        QQuickItem *buy = item(u"marketBuyButton0"_s);
        QTRY_VERIFY(buy->isEnabled());
        m_fixture->click(buy);
        QVERIFY(waitOpened(u"marketPurchaseConfirmation"_s));
        QVERIFY(item(u"marketPurchaseQuantitySelector"_s)->isVisible());
    } else if (scene == u"poll-feedback"_s) {
        QTRY_VERIFY_WITH_TIMEOUT(content->pollAvailable(), patience);
        QVERIFY(QMetaObject::invokeMethod(window, "openPoll"));
        QVERIFY(waitOpened(u"pollPopup"_s));
        m_fixture->click(item(u"pollOption1"_s));
        m_fixture->typeInto(item(u"pollFeedbackField"_s), u"Please keep the old maps."_s);
    }

    RepairService *repair = m_fixture->runtime().repairService();
    if (scene == u"game-ready"_s || scene == u"game-updating"_s) {
        // The installation check's answers, as the repair service gives them.
        Q_EMIT repair->updateAvailabilityChecked(scene == u"game-updating"_s, 1);
        QTRY_COMPARE(controller->gameAction(), scene == u"game-ready"_s ? u"play"_s : u"update"_s);
        if (scene == u"game-updating"_s) {
            QQuickItem *action = item(u"gameActionButton"_s);
            QTRY_VERIFY(action->isEnabled());
            // The click starts a real update, which then waits for the delayed manifest. The state
            // thus stays "updating", and the progress emitted below, one half, has no real
            // progress to compete with.
            m_fixture->click(action);
            QTRY_COMPARE(controller->launcherState(), u"updating"_s);
            Q_EMIT repair->progressChanged(0.5, u"Downloading game files…"_s);
            QTRY_VERIFY(item(u"operationProgressFill"_s)->width() > 0);
        }
    } else if (scene == u"game-repair"_s) {
        // The failure opens the error popup over the game page. The scene is about the page with
        // its repair action, so the popup is closed again.
        Q_EMIT repair->failed(u"Game files need repair."_s, true, false);
        QTRY_COMPARE(controller->gameAction(), u"repair"_s);
        QVERIFY(waitOpened(u"launcherErrorPopup"_s));
        m_fixture->click(m_fixture->popupItem(u"launcherErrorPopup"_s, u"closeLauncherErrorButton"_s));
        // Waits for "visible" and not for "opened", which turns false as soon as the exit
        // transition begins, while the popup is still painted.
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->popup(u"launcherErrorPopup"_s)->property("visible").toBool(), patience);
    } else if (scene == u"news-reader"_s) {
        QQuickItem *card = nullptr;
        // The card is looked up anew on each try, as it exists only once the news has arrived. A
        // width above zero means it has been laid out and the click can hit it.
        QTRY_VERIFY_WITH_TIMEOUT((card = item(u"newsCard0"_s)) && card->width() > 0, patience);
        m_fixture->click(card);
        QObject *reader = m_fixture->popup(u"newsArticlePopup"_s);
        // Being open is not enough here: the reader must also report that its article is ready to
        // be revealed.
        QTRY_VERIFY_WITH_TIMEOUT(reader->property("opened").toBool() && reader->property("preparedForReveal").toBool(),
                                 patience);
    }

    // The game page's picture decodes in the background.
    if (item(u"heroImage"_s)->isVisible())
        QTRY_COMPARE_WITH_TIMEOUT(item(u"heroImage"_s)->property("status").toInt(), 1, patience); // Image.Ready

    // The same state in French: the window translates itself in place.
    for (const QString &language : {u"en"_s, u"fr"_s}) {
        // The sample's news follow the system's language, which the
        // language change asks for anew.
        if (m_sample)
            QLocale::setDefault(QLocale(language));
        // The default locale belongs to the whole process, so a sample row leaves it French for
        // the next one. That does no harm, as each sample row sets it again before its first
        // picture, and sampleNewsShown() checks the title's language.
        QVERIFY(controller->setLanguage(language));
        if (scene == u"sample-game-news"_s)
            QVERIFY(sampleNewsShown(language));
        // Signed in, the controller confirms the new language in the error
        // popup; the pictures show the state they were made for.
        QObject *errorPopup = m_fixture->popup(u"launcherErrorPopup"_s);
        // The reinstall scene is left out because this popup is its subject.
        if (scene != u"launcher-error-reinstall"_s && errorPopup->property("visible").toBool()) {
            m_fixture->click(m_fixture->popupItem(u"launcherErrorPopup"_s, u"closeLauncherErrorButton"_s));
            QTRY_VERIFY_WITH_TIMEOUT(!errorPopup->property("visible").toBool(), patience);
        }
        const QImage image = window->grabWindow();
        // The grabbed image is measured in device pixels, so this also fails on a scaled display:
        // a ratio of 2 would give 2480 by 1440. The pixel checks below rely on one image pixel for
        // each scene unit.
        QCOMPARE(image.size(), QSize(1240, 720));
        // For example "game-ready-fr.png"; the suffix also tells QImage which format to write.
        const QString file = QDir(screenshotDirectory()).filePath(u"%1-%2.png"_s.arg(scene, language));
        QVERIFY2(image.save(file), qPrintable(file));

        // The picture is already saved at this point, so a failed check leaves the file to look
        // at.
        if (signInForm) {
            // The form window's outer line is its top edge at y 78: black
            // on two rows, the white inner line right under it, no black
            // above.
            QQuickItem *form = item(u"formPanel"_s);
            // The column through the middle of the form's top edge, away from its corners. Only x
            // follows the form; the rows 77 to 80 are fixed, so a form that moves up or down fails
            // here.
            const int x = qRound(form->mapToScene(QPointF(form->width() / 2, 0)).x());
            QCOMPARE(QColor(image.pixel(x, 78)), QColor(Qt::black));
            QCOMPARE(QColor(image.pixel(x, 79)), QColor(Qt::black));
            QCOMPARE(QColor(image.pixel(x, 80)), QColor(Qt::white));
            QVERIFY(QColor(image.pixel(x, 77)) != QColor(Qt::black));
        }
    }
}

// The class is declared in this source file, so its moc output has to be included here, after the
// declaration.
QTEST_MAIN(tst_WindowScreenshots)
#include "tst_WindowScreenshots.moc"
