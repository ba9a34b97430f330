// The launcher window's title bar: language menu, notification button and
// the French catalogue, driven by the mouse over the real controller.
#include <QQmlContext>
#include <QtTest/QtTest>

#include "accounts/AuthenticationService.h"
#include "runtime/AppController.h"
#include "WindowFixture.h"

using namespace Qt::StringLiterals;

// Works the title bar as a user would and compares what it shows with the state of the real
// controller and authentication service. A language choice goes from the clicked menu entry to the
// controller and comes back as a new title and new accessible names; a sign-out goes from the
// service to the bell, its menu and the keyboard focus. Each data row has its own fixture, built
// in init() and destroyed in cleanup(). The two tests that switch to French end in English again.
class tst_LauncherTitleBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void signedOutHidesNotifications();
    void signOutTakesTheBellAway_data();
    void signOutTakesTheBellAway();
    void languageMenuByMouse();
    void pluralCatalogue_data();
    void pluralCatalogue();

private:
    QString accessibleName(const QString &objectName) const
    {
        return WindowFixture::accessibleName(m_fixture->item(objectName));
    }

    // Replaced for each row, so items and popups found through it must not be used beyond that
    // row.
    std::unique_ptr<WindowFixture> m_fixture;
};

void tst_LauncherTitleBar::init()
{
    WindowFixture::failOnModuleWarnings();
    m_fixture = std::make_unique<WindowFixture>();
    QVERIFY(m_fixture->start());
}

void tst_LauncherTitleBar::cleanup()
{
    m_fixture.reset();
}

void tst_LauncherTitleBar::signedOutHidesNotifications()
{
    QQuickItem *bar = m_fixture->item(u"launcherTitleBar"_s);
    QCOMPARE(bar->height(), 34.0);
    // Signed out, the bell takes no width at all, so the bar has no gap where it would stand.
    QCOMPARE(m_fixture->item(u"notificationButton"_s)->width(), 0.0);
    QCOMPARE(bar->property("notificationLabel").toString(), u"No notifications"_s);
    // Language, minimise and close fill the right edge, 4 from it.
    QQuickItem *close = m_fixture->item(u"closeButton"_s);
    QCOMPARE(close->mapToScene(QPointF(close->width(), 0)), QPointF(1236, 4));
    // The three widths follow each other without gaps: 1236 - 42 - 42 - 44 puts the language
    // button's left edge at 1108.
    QCOMPARE(m_fixture->item(u"languageButton"_s)->mapToScene(QPointF(0, 0)).x(), 1236.0 - 42 - 42 - 44);
}

void tst_LauncherTitleBar::signOutTakesTheBellAway_data()
{
    QTest::addColumn<bool>("menuOpen");
    // A click leaves the keyboard focus on the bell.
    QTest::newRow("bell focused") << false;
    // Its update entries would stay at hand over the sign-in page.
    QTest::newRow("menu open") << true;
}

// Hidden by the sign-out, the bell and its menu are out of the user's reach.
void tst_LauncherTitleBar::signOutTakesTheBellAway()
{
    QFETCH(bool, menuOpen);

    // The account has to exist before the sign-in that follows can succeed.
    m_fixture->addPlayer();
    QVERIFY(m_fixture->signInPlayer());
    QQuickItem *bell = m_fixture->item(u"notificationButton"_s);
    QTRY_VERIFY(bell->isVisible());
    QObject *menu = m_fixture->popup(u"notificationMenu"_s);
    m_fixture->click(bell);
    // The menu is opened in both rows. Closing it again with Escape is what puts the focus on the
    // bell for the "bell focused" row.
    QTRY_VERIFY(menu->property("opened").toBool());
    if (!menuOpen) {
        QTest::keyClick(m_fixture->window(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());
        // Makes sure that the focus really was on the bell; without this, finding it gone after
        // the sign-out would say nothing.
        QTRY_VERIFY(bell->hasActiveFocus());
    }

    AuthenticationService *auth = m_fixture->runtime().authenticationService();
    auth->signOut();
    // Signing out finishes later. Both conditions are needed, as the service may still be busy
    // after it has stopped being authenticated. The wait is at most 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!auth->authenticated() && !auth->busy(), 20000);
    QVERIFY(!bell->isVisible());
    QTRY_VERIFY(!menu->property("visible").toBool());
    QVERIFY(!bell->hasActiveFocus());

    // Space would open the menu at once, on the key's release.
    QTest::keyClick(m_fixture->window(), Qt::Key_Space);
    QVERIFY(!menu->property("visible").toBool());
}

void tst_LauncherTitleBar::languageMenuByMouse()
{
    AppController *controller = m_fixture->runtime().appController();
    QQuickItem *button = m_fixture->item(u"languageButton"_s);
    m_fixture->click(button);
    // A menu is a popup, not an item in the window's visual tree, so it is looked up as a plain
    // QObject.
    QObject *menu = m_fixture->window()->findChild<QObject *>(u"languageMenu"_s);
    QTRY_VERIFY(menu->property("opened").toBool());
    // Right-aligned under its button.
    const QPointF corner = button->mapToScene(QPointF(button->width(), button->height()));
    // The right edge, x plus width, is compared and not x alone, so the check holds whatever the
    // menu's width.
    QCOMPARE(menu->property("x").toReal() + menu->property("width").toReal(), corner.x());
    QCOMPARE(menu->property("y").toReal(), corner.y());

    m_fixture->click(m_fixture->item(u"languageEntryFr"_s));
    QTRY_COMPARE(controller->language(), u"fr"_s);
    QTRY_VERIFY(!menu->property("visible").toBool());
    QCOMPARE(m_fixture->window()->title(), u"Lanceur Halvern"_s);
    QCOMPARE(accessibleName(u"languageButton"_s), u"Changer la langue du lanceur"_s);
    QCOMPARE(accessibleName(u"minimizeButton"_s), u"Réduire le lanceur"_s);
    QCOMPARE(accessibleName(u"closeButton"_s), u"Fermer le lanceur"_s);
    QCOMPARE(m_fixture->item(u"launcherTitleBar"_s)->property("notificationLabel").toString(),
             u"Aucune notification"_s);

    m_fixture->click(button);
    QTRY_VERIFY(menu->property("opened").toBool());
    m_fixture->click(m_fixture->item(u"languageEntryEn"_s));
    QTRY_COMPARE(controller->language(), u"en"_s);
    // Read without waiting: once the controller reports the new language, the texts must already
    // have followed.
    QCOMPARE(m_fixture->window()->title(), u"Halvern Launcher"_s);
    QCOMPARE(accessibleName(u"languageButton"_s), u"Change launcher language"_s);
    QCOMPARE(accessibleName(u"closeButton"_s), u"Close launcher"_s);
}

void tst_LauncherTitleBar::pluralCatalogue_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("french");
    // English shows the source text with only the number filled in, "(s)" included. The French
    // catalogue has separate forms, singular for 1 and plural for 2 and 4.
    QTest::newRow("1") << 1 << u"1 notification(s)"_s << u"1 notification"_s;
    QTest::newRow("2") << 2 << u"2 notification(s)"_s << u"2 notifications"_s;
    QTest::newRow("4") << 4 << u"4 notification(s)"_s << u"4 notifications"_s;
}

void tst_LauncherTitleBar::pluralCatalogue()
{
    QFETCH(int, count);
    QFETCH(QString, english);
    QFETCH(QString, french);
    // For qsTr() the context is the name of the QML file without its ending, so this string must
    // match that name and the source text exactly, or the lookup returns the untranslated text.
    QCOMPARE(QCoreApplication::translate("LauncherTitleBar", "%n notification(s)", nullptr, count), english);
    QVERIFY(m_fixture->runtime().appController()->setLanguage(u"fr"_s));
    QCOMPARE(QCoreApplication::translate("LauncherTitleBar", "%n notification(s)", nullptr, count), french);
    // Translators belong to the application and not to one window, so the language is put back
    // before the test ends.
    QVERIFY(m_fixture->runtime().appController()->setLanguage(u"en"_s));
}

QTEST_MAIN(tst_LauncherTitleBar)
#include "tst_LauncherTitleBar.moc"
