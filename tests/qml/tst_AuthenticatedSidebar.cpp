/*
 * Loads the sidebar into a small QML scene and checks what it shows and what its clicks do, with
 * two QML objects standing in for the controller and the status service. Each test builds its own
 * harness from the same body text, then reads properties off items found by object name or drives
 * them with the mouse. Calls from QML land in a recorder on the window, and links opened by the
 * sidebar land in a C++ URL handler, so nothing leaves the process. The doubles are themselves
 * compared with the real classes' meta-objects, which ties their property names to the
 * application's.
 */
#include "QmlDoubles.h"
#include "QmlHarness.h"
#include "Translation.h"

#include "content/SystemStatusViewModel.h"
#include "runtime/AppController.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QQuickStyle>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Members added to the harness window. The sidebar gets that window as hostWindow, so a click that
// asks for the account shows up as the entry "openAccount" in the recorded calls.
const QByteArray windowMembers = QmlHarness::callRecorder() + QByteArrayLiteral(R"(
    function openAccount() { record("openAccount") }
)");

// The two games differ in each state the buttons draw: the first is selected, enabled and has a
// launch strategy, the second is none of these. The status items also differ, in indent (0 and 1)
// and in online state. selectGame() only records its argument and leaves selectedGameId alone, so
// a test that wants another selection sets the property itself.
const QByteArray body = QByteArrayLiteral(R"(
    QtObject {
        id: controller
        objectName: "controller"
        property var gameProfiles: [
            { id: "varnoke-2006", displayName: "Halvern", enabled: true, launchStrategy: "inject-x86" },
            { id: "modern", displayName: "Varnoke", enabled: false, launchStrategy: "none" }
        ]
        property string selectedGameId: "varnoke-2006"
        property bool developmentMode: false
        signal profilesChanged()
        function selectGame(id) { window.record("selectGame:" + id) }
    }
    QtObject {
        id: status
        objectName: "status"
        property string text: "ALL SYSTEMS ONLINE"
        property bool systemsOnline: true
        property var items: [{ label: "Login", indent: 0, online: true },
                             { label: "Stable channel", indent: 1, online: false }]
    }
    AuthenticatedSidebar {
        objectName: "sidebar"
        width: 260
        height: 680
        hostWindow: window
        launcherController: controller
        statusController: status
    }
)");

// Receives links in place of the desktop's browser. QDesktopServices calls the handler by slot
// name, so open() has to stay a slot that takes a QUrl and the class needs Q_OBJECT.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace

class tst_AuthenticatedSidebar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void doublesMatchTheRealServices();
    void gameButtons();
    void clicks();
    void pulsesOnlyWhereShown();
    void statusTooltipRows();
    void texts_data();
    void texts();
    void developmentBadge_data();
    void developmentBadge();

private:
    bool load(QmlHarness &harness) { return harness.load(body, windowMembers); }
};

void tst_AuthenticatedSidebar::initTestCase()
{
    // The style has to be chosen before the first QML that imports Qt Quick Controls is loaded, so
    // it is set here and not in load(). The version set next to it is the one that texts() expects
    // to read in the sidebar.
    QQuickStyle::setStyle(u"Basic"_s);
    QCoreApplication::setApplicationVersion(u"0.1.20"_s);
}

void tst_AuthenticatedSidebar::doublesMatchTheRealServices()
{
    QmlHarness harness;
    QVERIFY(load(harness));
    // Only the static meta-objects are needed, so neither real service is created. An empty list
    // means the double declares nothing that its real class lacks.
    QCOMPARE(membersMissingFrom(harness.find<QObject>(u"controller"_s), AppController::staticMetaObject), QStringList());
    QCOMPARE(membersMissingFrom(harness.find<QObject>(u"status"_s), SystemStatusViewModel::staticMetaObject), QStringList());
}

void tst_AuthenticatedSidebar::gameButtons()
{
    QmlHarness harness;
    QVERIFY(load(harness));
    QQuickItem *launchable = nullptr;
    QQuickItem *other = nullptr;
    // The buttons may not exist yet when load() returns, so the lookup is repeated until both are
    // found. The assignments inside the condition leave the pointers set for the rest of the test.
    QTRY_VERIFY((launchable = harness.find(u"gameNavButton0"_s)) && (other = harness.find(u"gameNavButton1"_s)));

    QVERIFY(launchable->property("selected").toBool());
    QVERIFY(!other->property("selected").toBool());
    QCOMPARE(launchable->property("accentColor").value<QColor>(), QColor(u"#0c70db"_s));
    QCOMPARE(other->property("accentColor").value<QColor>(), QColor(u"#8cbbd2"_s));
    QVERIFY(launchable->property("systemStatusEnabled").toBool());
    QVERIFY(!other->property("systemStatusEnabled").toBool());
    QCOMPARE(launchable->property("systemStatusColor").value<QColor>(), QColor(u"#69dc72"_s));
    // The accessible name is put together from the game's display name, the status text of the
    // double and the hint to click, in that order.
    QCOMPARE(accessibleName(launchable), u"Halvern. ALL SYSTEMS ONLINE. Click to select."_s);

    // The disabled, non-launchable game: grey letter, dim subtitle, no status row.
    QCOMPARE(QmlHarness::findIn<QQuickItem>(other, u"gameNavLetter"_s)->property("color").value<QColor>(),
             QColor(u"#77837a"_s));
    QCOMPARE(QmlHarness::findIn<QQuickItem>(other, u"gameNavSubtitle"_s)->property("color").value<QColor>(),
             QColor(u"#5593a8"_s));
    QVERIFY(QmlHarness::findIn<QQuickItem>(other, u"gameNavSubtitle"_s)->isVisible());
    QVERIFY(!QmlHarness::findIn<QQuickItem>(other, u"gameNavStatus"_s)->isVisible());
    QVERIFY(QmlHarness::findIn<QQuickItem>(launchable, u"gameNavStatus"_s)->isVisible());

    // Bindings follow a property change at once, so the new colour is compared directly, without
    // waiting. The status row stays in use, and only its colour goes from green to the grey of the
    // disabled game's letter.
    harness.find<QObject>(u"status"_s)->setProperty("systemsOnline", false);
    QCOMPARE(launchable->property("systemStatusColor").value<QColor>(), QColor(u"#77837a"_s));

    harness.find<QObject>(u"controller"_s)->setProperty("selectedGameId", u"modern"_s);
    QVERIFY(!launchable->property("selected").toBool());
    QVERIFY(other->property("selected").toBool());
}

void tst_AuthenticatedSidebar::clicks()
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(u"https"_s, &recorder, "open");
    // Declared after the recorder and therefore destroyed before it: the handler is taken away
    // while its object still exists, also when a failed check returns early.
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(u"https"_s); });

    QmlHarness harness;
    QVERIFY(load(harness));
    QQuickItem *other = nullptr;
    QTRY_VERIFY(other = harness.find(u"gameNavButton1"_s));
    harness.click(other);
    // The recorded calls add up over the test, so each comparison lists all clicks so far. A click
    // that fired twice or reached the wrong button would show as an extra entry.
    QTRY_COMPARE(calls(harness), QStringList{u"selectGame:modern"_s});
    harness.click(harness.find(u"accountButton"_s));
    QTRY_COMPARE(calls(harness), (QStringList{u"selectGame:modern"_s, u"openAccount"_s}));
    harness.click(harness.find(u"discordButton"_s));
    QTRY_COMPARE(recorder.urls.size(), 1);
    QCOMPARE(recorder.urls.first().scheme(), u"https"_s);
    // Compared with the sidebar's own property, so the address is kept in one place. The handler
    // is registered for https alone, so a link with another scheme would not arrive in the
    // recorder.
    QCOMPARE(recorder.urls.first(), harness.find(u"sidebar"_s)->property("discordInviteUrl").toUrl());
}

// The pulses of the selected game's glow and of the status dots: running
// only where they show, without a word from the animations when a game is
// selected, shown or hidden.
void tst_AuthenticatedSidebar::pulsesOnlyWhereShown()
{
    QTest::failOnWarning(QRegularExpression(u"GameNavButton\\.qml"_s));
    QmlHarness harness;
    QVERIFY(load(harness));
    QQuickItem *launchable = nullptr;
    QQuickItem *other = nullptr;
    QTRY_VERIFY((launchable = harness.find(u"gameNavButton0"_s)) && (other = harness.find(u"gameNavButton1"_s)));
    // Counts the animations below a button that are running and not paused. They are recognised by
    // class name because the class is private to Qt Quick, and they are found as QObject children
    // since an animation is not an item.
    const auto pulsing = [](QQuickItem *button) {
        int count = 0;
        for (QObject *child : button->findChildren<QObject *>()) {
            if (qstrcmp(child->metaObject()->className(), "QQuickSequentialAnimation") == 0
                && child->property("running").toBool() && !child->property("paused").toBool())
                ++count;
        }
        return count;
    };
    // The launchable game's glow and status dot.
    QCOMPARE(pulsing(launchable), 2);
    QCOMPARE(pulsing(other), 0);

    QObject *controller = harness.find<QObject>(u"controller"_s);
    controller->setProperty("selectedGameId", u"modern"_s);
    // The glow moves with the selection while the status dot stays with the launchable game: from
    // 2 and 0 to 1 and 1.
    QCOMPARE(pulsing(launchable), 1);
    QCOMPARE(pulsing(other), 1);

    // Hidden (signed out), a game selected meanwhile has its glow wait.
    QQuickItem *sidebar = harness.find(u"sidebar"_s);
    sidebar->setVisible(false);
    // Changing the selection while hidden is the delicate case: the glow has to start on the first
    // button, but not before the sidebar shows again. Both counts stay 0 here and become 2 and 0
    // after setVisible(true).
    controller->setProperty("selectedGameId", u"varnoke-2006"_s);
    QCOMPARE(pulsing(launchable), 0);
    QCOMPARE(pulsing(other), 0);

    sidebar->setVisible(true);
    QCOMPARE(pulsing(launchable), 2);
    QCOMPARE(pulsing(other), 0);
}

void tst_AuthenticatedSidebar::statusTooltipRows()
{
    QmlHarness harness;
    QVERIFY(load(harness));
    QQuickItem *launchable = nullptr;
    QTRY_VERIFY(launchable = harness.find(u"gameNavButton0"_s));
    auto *tip = launchable->findChild<QObject *>(u"gameNavStatusTip"_s);
    QVERIFY(tip);
    harness.hover(launchable);
    QTRY_VERIFY(tip->property("opened").toBool());
    // The tooltip's rows hang below its content item, not below the button, so they are looked up
    // from there. Children with another object name are skipped, since a repeater is an item among
    // its own rows.
    auto *tipContent = qvariant_cast<QQuickItem *>(tip->property("contentItem"));
    QVERIFY(tipContent);
    QList<QQuickItem *> indents;
    for (QQuickItem *row : tipContent->childItems()) {
        if (row->objectName() == "gameNavStatusRow"_L1)
            indents << QmlHarness::findIn<QQuickItem>(row, u"gameNavStatusIndent"_s);
    }
    QCOMPARE(indents.size(), 2);
    // The indent of each status item becomes the width of a spacer: indent 0 gives 0 and indent 1
    // gives 14, in the order of the double's items.
    QCOMPARE(indents.at(0)->width(), 0.0);
    QCOMPARE(indents.at(1)->width(), 14.0);

    // A point well outside the sidebar, which is 260 wide and 680 high, so that the hover ends and
    // the tooltip goes.
    QTest::mouseMove(harness.window(), QPoint(1000, 700));
    QTRY_VERIFY(!tip->property("visible").toBool());
}

void tst_AuthenticatedSidebar::texts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("accountName");
    QTest::addColumn<QString>("discord");
    QTest::addColumn<QString>("gameName");

    // The status text comes from the double and not from a translation, so it reads the same in
    // both rows while the words around it change.
    QTest::newRow("en") << u"en"_s << u"LAUNCHER 0.1.20"_s << u"ACCOUNT"_s << u"Manage launcher account"_s
                        << u"JOIN DISCORD"_s << u"Halvern. ALL SYSTEMS ONLINE. Click to select."_s;
    QTest::newRow("fr") << u"fr"_s << u"LANCEUR 0.1.20"_s << u"COMPTE"_s << u"Gérer le compte du lanceur"_s
                        << u"REJOINDRE DISCORD"_s << u"Halvern. ALL SYSTEMS ONLINE. Cliquez pour sélectionner."_s;
}

void tst_AuthenticatedSidebar::texts()
{
    QFETCH(QString, language);
    QFETCH(QString, version);
    QFETCH(QString, account);
    QFETCH(QString, accountName);
    QFETCH(QString, discord);
    QFETCH(QString, gameName);

    // Installed before the scene is loaded, so that its texts are translated from the start, and
    // destroyed after the harness.
    const Translation translation(language);
    QVERIFY(translation.isReady());

    QmlHarness harness;
    QVERIFY(load(harness));
    QCOMPARE(harness.find(u"launcherVersion"_s)->property("text").toString(), version);
    QCOMPARE(harness.find(u"accountButton"_s)->property("text").toString(), account);
    QCOMPARE(accessibleName(harness.find(u"accountButton"_s)), accountName);
    QCOMPARE(harness.find(u"discordButton"_s)->property("text").toString(), discord);
    QCOMPARE(accessibleName(harness.find(u"discordButton"_s)), discord);
    QQuickItem *launchable = nullptr;
    QTRY_VERIFY(launchable = harness.find(u"gameNavButton0"_s));
    QCOMPARE(accessibleName(launchable), gameName);
}

void tst_AuthenticatedSidebar::developmentBadge_data()
{
    QTest::addColumn<bool>("developmentMode");
    QTest::addColumn<qreal>("height");
    QTest::newRow("normal") << false << 0.0;
    QTest::newRow("development") << true << 50.0;
}

void tst_AuthenticatedSidebar::developmentBadge()
{
    QFETCH(bool, developmentMode);
    QFETCH(qreal, height);

    QmlHarness harness;
    QByteArray developmentBody = body;
    // The mode is written into the QML text instead of being set afterwards, so the badge is
    // tested as it starts. The search text has to match the line in the body exactly: if it did
    // not, the development row would load the normal mode and fail on visibility. The shared body
    // stays as it is, because only the copy is changed.
    developmentBody.replace("property bool developmentMode: false",
                            developmentMode ? "property bool developmentMode: true" : "property bool developmentMode: false");
    QVERIFY(harness.load(developmentBody, windowMembers));
    auto *badge = harness.find(u"developmentBadge"_s);
    QCOMPARE(badge->isVisible(), developmentMode);
    // Visibility is right at once, while the height is waited for: 50 with the badge shown and 0
    // without, so that a hidden badge takes up no room.
    QTRY_COMPARE(badge->height(), height);
}

QTEST_MAIN(tst_AuthenticatedSidebar)
#include "tst_AuthenticatedSidebar.moc"
