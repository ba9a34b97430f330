// The title bar inside the launcher's window, signed in over the real
// account service, with doubles of the controller and the content view
// model so that every notification state can be set: badge, label, menu
// entries, their actions, and how the two menus open and close.
#include <QQmlContext>
#include <QtTest/QtTest>

#include "AppControllerDouble.h"
#include "ContentModelDouble.h"
#include "KeyboardFocus.h"
#include "QmlDoubles.h"
#include "WindowFixture.h"
#include "accounts/AuthenticationService.h"
#include "content/ContentViewModel.h"
#include "runtime/AppController.h"

using namespace Qt::StringLiterals;

// Puts the title bar into chosen notification and language states and checks what it shows and
// which actions it calls. One window, signed in once, serves all tests; two doubles stand in its
// QML context for the controller and the content model. A test sets properties on the doubles, the
// bindings follow, and after the clicks or keys the calls recorded by the doubles are compared.
// Translation still goes through the fixture's real controller, so the double's language drives
// only the language button and its check marks. As the window is shared, init() resets the doubles
// and cleanup() closes the menus and restores English.
class tst_LauncherTitleBarStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void doublesMatchTheRealClasses();
    void notificationStates_data();
    void notificationStates();
    void notificationActions_data();
    void notificationActions();
    void disabledUpdateEntryDoesNothing();
    void dismissedRowKeepsNoFocus_data();
    void dismissedRowKeepsNoFocus();
    void closePolicies_data();
    void closePolicies();
    void languageEntries_data();
    void languageEntries();

private:
    QObject *menu(const QString &name) const { return m_fixture->popup(name); }
    QQuickItem *menuItem(const QString &menuName, const QString &name) const
    {
        // findChild follows QObject ownership, which need not match the visual tree. An entry not
        // found that way is looked for among the child items of the menu's content. The result is
        // null when both searches fail.
        if (QQuickItem *found = menu(menuName)->findChild<QQuickItem *>(name))
            return found;
        return findIn(menu(menuName)->property("contentItem").value<QQuickItem *>(), name);
    }
    // Searches depth first, testing a child's name before going down into it, and returns the
    // first match or null. The parent is used at once, so it must not be null.
    static QQuickItem *findIn(QQuickItem *parent, const QString &name)
    {
        for (QQuickItem *child : parent->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = findIn(child, name))
                return found;
        }
        return nullptr;
    }
    // Relies on a naming rule of the QML: the button is called like its entry with "Dismiss"
    // added, as in "latestNewsEntryDismiss". The same name rule lets one test serve both kinds of
    // row.
    QQuickItem *dismissButton(const QString &entry) const
    {
        return findIn(menuItem(u"notificationMenu"_s, entry), entry + u"Dismiss"_s);
    }
    // Returns false if the menu has not fully opened within the default wait. The notification
    // menu has to be closed beforehand, because a click on the bell while it is open closes it.
    bool openMenu(const QString &buttonName, const QString &menuName)
    {
        m_fixture->click(m_fixture->item(buttonName));
        return QTest::qWaitFor([&] { return menu(menuName)->property("opened").toBool(); });
    }
    // Calls close on both menus whichever is open; on a closed popup this has no effect. It does
    // not wait, so the caller must, as cleanup() does.
    void closeMenus()
    {
        for (const QString &name : {u"notificationMenu"_s, u"languageMenu"_s})
            QMetaObject::invokeMethod(menu(name), "close");
    }
    // Sets doubles' properties; the MEMBER properties emit their own change signals.
    static void set(QObject *object, const QVariantMap &values)
    {
        // setProperty returns false for a name the class does not declare and would merely attach
        // a dynamic property that no binding sees. Checking the result turns a mistyped name into
        // a failure. The map is walked in key order, not in the order written, so "busy" is set
        // before "clientRunning".
        for (auto value = values.cbegin(); value != values.cend(); ++value)
            QVERIFY2(object->setProperty(value.key().toUtf8().constData(), value.value()), qPrintable(value.key()));
    }

    // Declared before the fixture and therefore destroyed after it, since members go in reverse
    // order. The window's bindings must not outlive the objects they read.
    AppControllerDouble m_controller;
    ContentModelDouble m_content;
    std::unique_ptr<WindowFixture> m_fixture;
};

void tst_LauncherTitleBarStates::initTestCase()
{
    WindowFixture::failOnModuleWarnings();
    m_fixture = std::make_unique<WindowFixture>();
    m_fixture->addPlayer();
    // Both doubles are put in before start(), so the window's bindings are made against them from
    // the beginning.
    m_fixture->replaceContextObject(u"appController"_s, &m_controller);
    m_fixture->replaceContextObject(u"contentModel"_s, &m_content);
    QVERIFY(m_fixture->start());
    QVERIFY(m_fixture->signInPlayer());
    // The bell is hidden while signed out, and most tests here begin with a click on it.
    QTRY_VERIFY(m_fixture->item(u"notificationButton"_s)->isVisible());
}

void tst_LauncherTitleBarStates::cleanupTestCase()
{
    // The window goes while the doubles, members of this object, still exist.
    m_fixture.reset();
}

void tst_LauncherTitleBarStates::init()
{
    WindowFixture::failOnModuleWarnings();
    set(&m_controller, {{u"launcherUpdateAvailable"_s, false}, {u"launcherUpdateMandatory"_s, false},
                        {u"gameUpdateAvailable"_s, false}, {u"busy"_s, false}, {u"clientRunning"_s, false},
                        {u"launcherUpdateVersion"_s, u"2.4.0"_s}, {u"gameUpdateGeneration"_s, 17},
                        {u"language"_s, u"en"_s}});
    set(&m_content, {{u"newsItems"_s, QVariantList{QVariantMap{{u"id"_s, u"spring-patch"_s}}}},
                     {u"latestNewsUnread"_s, false}, {u"pollNotificationVisible"_s, false}});
    // Cleared after the properties are reset, so that a call caused by the reset itself is not
    // counted in the row.
    m_controller.calls.clear();
    m_content.calls.clear();
}

void tst_LauncherTitleBarStates::cleanup()
{
    closeMenus();
    // Waits for the closing to finish. With the menu still open, the next row's click on the bell
    // would close it instead of opening it.
    QTRY_VERIFY(!menu(u"notificationMenu"_s)->property("visible").toBool());
    QTRY_VERIFY(!menu(u"languageMenu"_s)->property("visible").toBool());
    // notificationStates() leaves the real controller in French. It is put back here and not
    // there, so that it also happens when a row fails halfway.
    if (m_fixture->runtime().appController()->language() != u"en"_s)
        QVERIFY(m_fixture->runtime().appController()->setLanguage(u"en"_s));
}

void tst_LauncherTitleBarStates::doublesMatchTheRealClasses()
{
    // Guards the other tests: if a member were renamed in the real class, they could go on passing
    // against a double that no longer resembles it. Comparing with an empty list makes a failure
    // print the names.
    QCOMPARE(membersMissingFrom(&m_controller, AppController::staticMetaObject), QStringList());
    QCOMPARE(membersMissingFrom(&m_content, ContentViewModel::staticMetaObject), QStringList());
}

void tst_LauncherTitleBarStates::notificationStates_data()
{
    // The two maps are laid over the defaults from init(), so a row names only what differs from
    // "nothing pending".
    QTest::addColumn<QVariantMap>("content");
    QTest::addColumn<QVariantMap>("controller");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("french");
    // The complete list of entries that show in this state; the test requires all others to be
    // hidden.
    QTest::addColumn<QStringList>("entries");
    // Looked at only for update entries that are shown. Rows without one carry true, which has no
    // effect.
    QTest::addColumn<bool>("updatesEnabled");

    const QVariantMap none;
    const QVariantMap news{{u"latestNewsUnread"_s, true}};
    const QVariantMap newsAndPoll{{u"latestNewsUnread"_s, true}, {u"pollNotificationVisible"_s, true}};
    const QVariantMap bothUpdates{{u"launcherUpdateAvailable"_s, true}, {u"gameUpdateAvailable"_s, true}};
    const QStringList updates{u"launcherUpdateEntry"_s, u"gameUpdateEntry"_s};
    const QStringList all{u"latestNewsEntry"_s, u"communityPollEntry"_s, u"launcherUpdateEntry"_s, u"gameUpdateEntry"_s};

    QTest::newRow("nothing pending") << none << none << 0 << u"No notifications"_s << u"Aucune notification"_s
                                     << QStringList{u"noNotificationsEntry"_s} << true;
    QTest::newRow("latest news") << news << none << 1 << u"1 notification(s)"_s << u"1 notification"_s
                                 << QStringList{u"latestNewsEntry"_s} << true;
    QTest::newRow("poll") << QVariantMap{{u"pollNotificationVisible"_s, true}} << none << 1 << u"1 notification(s)"_s
                          << u"1 notification"_s << QStringList{u"communityPollEntry"_s} << true;
    QTest::newRow("news and poll") << newsAndPoll << none << 2 << u"2 notification(s)"_s << u"2 notifications"_s
                                   << QStringList{u"latestNewsEntry"_s, u"communityPollEntry"_s} << true;
    QTest::newRow("two updates") << none << bothUpdates << 2 << u"2 notification(s)"_s << u"2 notifications"_s
                                 << updates << true;
    // A mandatory launcher update is neither counted nor listed here, even though it is available.
    // News and the game update make 2, not 3.
    QTest::newRow("game update, launcher update mandatory")
        << news
        << QVariantMap{{u"launcherUpdateAvailable"_s, true}, {u"launcherUpdateMandatory"_s, true},
                       {u"gameUpdateAvailable"_s, true}}
        << 2 << u"2 notification(s)"_s << u"2 notifications"_s
        << QStringList{u"latestNewsEntry"_s, u"gameUpdateEntry"_s} << true;
    // With nothing else pending, the mandatory update leaves the count at 0 and the menu shows its
    // "no notifications" entry.
    QTest::newRow("only a mandatory update")
        << none << QVariantMap{{u"launcherUpdateAvailable"_s, true}, {u"launcherUpdateMandatory"_s, true}} << 0
        << u"No notifications"_s << u"Aucune notification"_s << QStringList{u"noNotificationsEntry"_s} << true;
    QTest::newRow("three") << news << bothUpdates << 3 << u"3 notification(s)"_s << u"3 notifications"_s
                           << QStringList{u"latestNewsEntry"_s, u"launcherUpdateEntry"_s, u"gameUpdateEntry"_s} << true;
    QTest::newRow("all four") << newsAndPoll << bothUpdates << 4 << u"4 notification(s)"_s << u"4 notifications"_s
                              << all << true;
    // While the controller is busy, updates are still counted and listed, so the count stays 2,
    // but their entries are disabled. A running game, in the next row, has the same effect.
    QVariantMap busy = bothUpdates;
    busy.insert(u"busy"_s, true);
    QTest::newRow("busy") << none << busy << 2 << u"2 notification(s)"_s << u"2 notifications"_s << updates << false;
    QVariantMap running = bothUpdates;
    running.insert(u"clientRunning"_s, true);
    QTest::newRow("game running") << none << running << 2 << u"2 notification(s)"_s << u"2 notifications"_s << updates
                                  << false;
    // A generation numbered by its publication time, beyond 32 bits.
    QTest::newRow("game update of a large generation")
        << none << QVariantMap{{u"gameUpdateAvailable"_s, true}, {u"gameUpdateGeneration"_s, qlonglong(20261218093000)}}
        << 1 << u"1 notification(s)"_s << u"1 notification"_s << QStringList{u"gameUpdateEntry"_s} << true;
}

void tst_LauncherTitleBarStates::notificationStates()
{
    QFETCH(QVariantMap, content);
    QFETCH(QVariantMap, controller);
    QFETCH(int, count);
    QFETCH(QString, english);
    QFETCH(QString, french);
    QFETCH(QStringList, entries);
    QFETCH(bool, updatesEnabled);

    set(&m_content, content);
    set(&m_controller, controller);
    // Read straight after the properties were set: their change signals update the bindings within
    // the call, so no wait is needed.
    QCOMPARE(m_fixture->window()->property("notificationCount").toInt(), count);

    QQuickItem *bell = m_fixture->item(u"notificationButton"_s);
    QQuickItem *badge = m_fixture->item(u"notificationBadge"_s);
    QCOMPARE(badge->isVisible(), count > 0);
    if (count > 0) {
        // The digit's item is not looked up by name; any item inside the badge whose text equals
        // the count will do.
        const auto texts = badge->findChildren<QQuickItem *>();
        const bool digitShown = std::any_of(texts.cbegin(), texts.cend(), [&](QQuickItem *text) {
            return text->property("text").toString() == QString::number(count);
        });
        QVERIFY(digitShown);
        // One digit is narrower than 16 - 7.
        QCOMPARE(badge->width(), 16.0);
        // The badge's right edge is one unit inside the bell's: on a bell 40 wide it would lie at
        // 39.
        QCOMPARE(badge->mapToItem(bell, QPointF(badge->width(), 0)).x(), bell->width() - 1);
    }
    QCOMPARE(WindowFixture::accessibleName(bell), english);

    QVERIFY(openMenu(u"notificationButton"_s, u"notificationMenu"_s));
    // All five entries exist in every state. Those that do not apply are hidden with height 0,
    // since an entry that was only invisible would leave a gap of 40 in the menu.
    const QStringList names{u"latestNewsEntry"_s, u"communityPollEntry"_s, u"launcherUpdateEntry"_s,
                            u"gameUpdateEntry"_s, u"noNotificationsEntry"_s};
    for (const QString &name : names) {
        QQuickItem *entry = menuItem(u"notificationMenu"_s, name);
        QVERIFY2(entry, qPrintable(name));
        QCOMPARE(entry->isVisible(), entries.contains(name));
        QCOMPARE(entry->height(), entries.contains(name) ? 40.0 : 0.0);
    }
    for (const QString &name : {u"launcherUpdateEntry"_s, u"gameUpdateEntry"_s}) {
        if (entries.contains(name))
            QCOMPARE(menuItem(u"notificationMenu"_s, name)->isEnabled(), updatesEnabled);
    }
    // This entry is only a text. It must be disabled in every state, also when it is the one entry
    // on show.
    QVERIFY(!menuItem(u"notificationMenu"_s, u"noNotificationsEntry"_s)->isEnabled());
    if (entries.contains(u"launcherUpdateEntry"_s))
        QCOMPARE(menuItem(u"notificationMenu"_s, u"launcherUpdateEntry"_s)->property("text").toString(),
                 u"Launcher update 2.4.0 available"_s);
    // Read as a 64-bit number: 20261218093000 is far above 2147483647, the largest 32-bit int, and
    // the entry must show all of its digits.
    const qlonglong generation = m_controller.property("gameUpdateGeneration").toLongLong();
    if (entries.contains(u"gameUpdateEntry"_s))
        QCOMPARE(menuItem(u"notificationMenu"_s, u"gameUpdateEntry"_s)->property("text").toString(),
                 u"Game update %1 available"_s.arg(generation));

    // The same state in French, through the real catalogue.
    QVERIFY(m_fixture->runtime().appController()->setLanguage(u"fr"_s));
    // The menu is still open, so its entries and the bell's name must change in place. The
    // double's language stays "en" meanwhile, which shows that the texts follow the catalogue and
    // not that property.
    QCOMPARE(WindowFixture::accessibleName(bell), french);
    if (entries.contains(u"launcherUpdateEntry"_s))
        QCOMPARE(menuItem(u"notificationMenu"_s, u"launcherUpdateEntry"_s)->property("text").toString(),
                 u"Mise à jour 2.4.0 du lanceur disponible"_s);
    if (entries.contains(u"gameUpdateEntry"_s))
        QCOMPARE(menuItem(u"notificationMenu"_s, u"gameUpdateEntry"_s)->property("text").toString(),
                 u"Mise à jour %1 du jeu disponible"_s.arg(generation));
}

void tst_LauncherTitleBarStates::notificationActions_data()
{
    QTest::addColumn<QVariantMap>("content");
    QTest::addColumn<QVariantMap>("controller");
    QTest::addColumn<QString>("entry");
    // True clicks the dismiss button inside the row, false clicks the entry itself.
    QTest::addColumn<bool>("dismiss");
    QTest::addColumn<QStringList>("controllerCalls");
    // Each recorded call is a list of the method's name followed by its arguments, so a call
    // without arguments has one element.
    QTest::addColumn<QList<QVariantList>>("contentCalls");

    // Two news items, to make sure that the id passed on is that of the first one, "spring-patch",
    // and not "older".
    QTest::newRow("dismiss latest news")
        << QVariantMap{{u"latestNewsUnread"_s, true},
                       {u"newsItems"_s, QVariantList{QVariantMap{{u"id"_s, u"spring-patch"_s}},
                                                    QVariantMap{{u"id"_s, u"older"_s}}}}}
        << QVariantMap() << u"latestNewsEntry"_s << true << QStringList()
        << QList<QVariantList>{{u"markNewsRead"_s, u"spring-patch"_s}};
    // An item without an id still leads to the call, with an empty string in place of the missing
    // value.
    QTest::newRow("dismiss latest news without id")
        << QVariantMap{{u"latestNewsUnread"_s, true}, {u"newsItems"_s, QVariantList{QVariantMap{{u"title"_s, u"x"_s}}}}}
        << QVariantMap() << u"latestNewsEntry"_s << true << QStringList()
        << QList<QVariantList>{{u"markNewsRead"_s, QString()}};
    QTest::newRow("dismiss poll") << QVariantMap{{u"pollNotificationVisible"_s, true}} << QVariantMap()
                                  << u"communityPollEntry"_s << true << QStringList()
                                  << QList<QVariantList>{{u"dismissPollNotification"_s}};
    QTest::newRow("launcher update") << QVariantMap() << QVariantMap{{u"launcherUpdateAvailable"_s, true}}
                                     << u"launcherUpdateEntry"_s << false << QStringList{u"updateLauncher"_s}
                                     << QList<QVariantList>();
    QTest::newRow("game update") << QVariantMap() << QVariantMap{{u"gameUpdateAvailable"_s, true}}
                                 << u"gameUpdateEntry"_s << false << QStringList{u"updateGame"_s}
                                 << QList<QVariantList>();
}

void tst_LauncherTitleBarStates::notificationActions()
{
    QFETCH(QVariantMap, content);
    QFETCH(QVariantMap, controller);
    QFETCH(QString, entry);
    QFETCH(bool, dismiss);
    QFETCH(QStringList, controllerCalls);
    QFETCH(QList<QVariantList>, contentCalls);

    set(&m_content, content);
    set(&m_controller, controller);
    QVERIFY(openMenu(u"notificationButton"_s, u"notificationMenu"_s));
    QObject *notificationMenu = menu(u"notificationMenu"_s);
    if (dismiss) {
        m_fixture->click(dismissButton(entry));
        // The double only records the call and leaves its properties alone, so the row is still
        // shown afterwards. What happens when the property changes is left to
        // dismissedRowKeepsNoFocus().
        QCOMPARE(m_content.calls, contentCalls);
        // A row's dismiss button leaves the menu open.
        QVERIFY(notificationMenu->property("opened").toBool());
    } else {
        m_fixture->click(menuItem(u"notificationMenu"_s, entry));
        QTRY_COMPARE(m_controller.calls, controllerCalls);
        // Choosing an entry closes the menu, unlike dismissing a row.
        QTRY_VERIFY(!notificationMenu->property("visible").toBool());
    }
    // Both lists are compared in both cases, so a dismissal that also started an update, or an
    // update that also touched the notifications, would be caught.
    QCOMPARE(m_controller.calls, controllerCalls);
    QCOMPARE(m_content.calls, contentCalls);
}

void tst_LauncherTitleBarStates::disabledUpdateEntryDoesNothing()
{
    set(&m_controller, {{u"launcherUpdateAvailable"_s, true}, {u"gameUpdateAvailable"_s, true}, {u"busy"_s, true}});
    QVERIFY(openMenu(u"notificationButton"_s, u"notificationMenu"_s));
    m_fixture->click(menuItem(u"notificationMenu"_s, u"launcherUpdateEntry"_s));
    m_fixture->click(menuItem(u"notificationMenu"_s, u"gameUpdateEntry"_s));
    // An enabled entry would have closed the menu and recorded a call, as in
    // notificationActions(). Disabled ones must swallow both clicks, leaving the menu open.
    QVERIFY(menu(u"notificationMenu"_s)->property("opened").toBool());
    QCOMPARE(m_controller.calls, QStringList());
}

void tst_LauncherTitleBarStates::dismissedRowKeepsNoFocus_data()
{
    QTest::addColumn<QString>("entry");
    // The content property that shows the row. The test sets it to false itself to play the view
    // model's answer, as the double does not change it on the call.
    QTest::addColumn<QString>("shownBy");
    QTest::addColumn<QVariantList>("call");
    QTest::addColumn<bool>("byKeys");
    QTest::addColumn<QString>("then");

    // Two entries, each dismissed in two ways and followed by three sequences, give twelve rows.
    for (const auto &[entry, shownBy, call] :
         {std::tuple{u"latestNewsEntry"_s, u"latestNewsUnread"_s, QVariantList{u"markNewsRead"_s, u"spring-patch"_s}},
          std::tuple{u"communityPollEntry"_s, u"pollNotificationVisible"_s,
                     QVariantList{u"dismissPollNotification"_s}}}) {
        for (const bool byKeys : {true, false}) {
            const char *focused = byKeys ? "Tab and Space" : "click";
            // Space reached the hidden button.
            QTest::addRow("%s, %s, hidden", qPrintable(entry), focused)
                << entry << shownBy << call << byKeys << u"hidden"_s;
            // The next notification of its kind showed the row with the focus
            // still on its button: Space dismissed it unseen.
            QTest::addRow("%s, %s, shown again", qPrintable(entry), focused)
                << entry << shownBy << call << byKeys << u"shown again"_s;
            // Opened again, the menu gave the focus back to the hidden button.
            QTest::addRow("%s, %s, hidden while closed", qPrintable(entry), focused)
                << entry << shownBy << call << byKeys << u"hidden while closed"_s;
        }
    }
}

// The row goes once the view model reports the notification dismissed; the
// keyboard stays in the menu and no longer reaches the row's button, also
// when the menu is opened again or the row comes back.
void tst_LauncherTitleBarStates::dismissedRowKeepsNoFocus()
{
    QFETCH(QString, entry);
    QFETCH(QString, shownBy);
    QFETCH(QVariantList, call);
    QFETCH(bool, byKeys);
    QFETCH(QString, then);

    set(&m_content, {{u"latestNewsUnread"_s, true}, {u"pollNotificationVisible"_s, true}});
    // An entry that Space would trigger, had the focus moved to it.
    set(&m_controller, {{u"launcherUpdateAvailable"_s, true}});
    QVERIFY(openMenu(u"notificationButton"_s, u"notificationMenu"_s));
    QObject *notificationMenu = menu(u"notificationMenu"_s);
    // The popup's own item is the visual parent of its content. It is where the focus must rest
    // when no entry holds it, and it is an ancestor of all the entries.
    QQuickItem *menuPopup = notificationMenu->property("contentItem").value<QQuickItem *>()->parentItem();
    QQuickWindow *window = m_fixture->window();
    QQuickItem *dismiss = dismissButton(entry);
    if (byKeys) {
        QVERIFY(tabTo(window, dismiss, 4));
        QTest::keyClick(window, Qt::Key_Space);
    } else {
        m_fixture->click(dismiss);
        // A click must leave the focus on the button, as tabbing to it does, so both ways start
        // the rest of the test from the same state.
        QVERIFY(dismiss->hasActiveFocus());
    }
    // The one call expected in the whole test; the later comparison with the same list shows that
    // Space did not add a second.
    QCOMPARE(m_content.calls, QList<QVariantList>{call});

    // Here the menu is closed before the row is hidden. The popup then holds a remembered focus
    // that it could hand back to the hidden button when it opens again.
    if (then == u"hidden while closed") {
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!notificationMenu->property("visible").toBool());
    }
    set(&m_content, {{shownBy, false}});
    QVERIFY(!dismiss->isVisible());
    if (then == u"shown again") {
        set(&m_content, {{shownBy, true}});
        // The row is back on show in the same open menu, so Space would now dismiss a notification
        // if its button had kept the focus.
        QVERIFY(dismiss->isVisible());
    } else if (then == u"hidden while closed") {
        QVERIFY(openMenu(u"notificationButton"_s, u"notificationMenu"_s));
    }
    // A wrong focus shows itself in one of two ways: still on the dismiss button, Space adds a
    // second content call; moved on to the launcher update entry, it adds a controller call.
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(m_content.calls, QList<QVariantList>{call});
    QCOMPARE(m_controller.calls, QStringList());
    QVERIFY(notificationMenu->property("opened").toBool());
    QVERIFY(!dismiss->hasActiveFocus());
    // The focus must not simply be lost either: it goes to the menu itself, so Escape and Tab
    // still work there.
    QVERIFY(menuPopup->hasActiveFocus());

    // Tab goes on through the menu's shown entries.
    QTest::keyClick(window, Qt::Key_Tab);
    QQuickItem *focused = window->activeFocusItem();
    // activeFocusItem() is null when nothing has the focus, hence the first test. The others
    // refuse a hidden item and one outside the menu.
    QVERIFY(focused && focused->isVisible() && menuPopup->isAncestorOf(focused));
}

void tst_LauncherTitleBarStates::closePolicies_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("menuName");
    // Matches the 88.0 and 250.0 of the rows: Qt Test requires the exact type of the column, so an
    // integer literal would not be accepted.
    QTest::addColumn<qreal>("width");
    QTest::addColumn<QString>("how");

    for (const auto &[button, menuName, width] :
         {std::tuple{u"languageButton"_s, u"languageMenu"_s, 88.0},
          std::tuple{u"notificationButton"_s, u"notificationMenu"_s, 250.0}}) {
        QTest::addRow("%s, Escape", qPrintable(menuName)) << button << menuName << width << u"escape"_s;
        QTest::addRow("%s, release outside", qPrintable(menuName)) << button << menuName << width << u"outside"_s;
    }
    // Only the bell toggles its menu; the language button opens its menu again.
    QTest::newRow("notificationMenu, its button again")
        << u"notificationButton"_s << u"notificationMenu"_s << 250.0 << u"button"_s;
}

void tst_LauncherTitleBarStates::closePolicies()
{
    QFETCH(QString, button);
    QFETCH(QString, menuName);
    QFETCH(qreal, width);
    QFETCH(QString, how);

    QObject *opened = menu(menuName);
    QQuickItem *buttonItem = m_fixture->item(button);
    QVERIFY(openMenu(button, menuName));
    // Right-aligned under its button.
    const QPointF corner = buttonItem->mapToScene(QPointF(buttonItem->width(), buttonItem->height()));
    QCOMPARE(opened->property("width").toReal(), width);
    // Checks the right edge: with the menu 250 wide, its x must be the button's right edge minus
    // 250.
    QCOMPARE(opened->property("x").toReal() + width, corner.x());
    QCOMPARE(opened->property("y").toReal(), corner.y());
    // Because the menu is not modal, a press on its button still reaches the button while the menu
    // is open. The row that clicks the bell a second time depends on it.
    QVERIFY(!opened->property("modal").toBool());

    if (how == u"escape")
        QTest::keyClick(m_fixture->window(), Qt::Key_Escape);
    else if (how == u"outside")
        QTest::mouseClick(m_fixture->window(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 400));
    else
        m_fixture->click(buttonItem);
    QTRY_VERIFY(!opened->property("visible").toBool());
    // Nothing reopens it, and the next click on its button does.
    QCoreApplication::processEvents();
    // Pending events have been run by now. A menu that closed on the press and was opened again by
    // the same click's release would be found open here.
    QVERIFY(!opened->property("opened").toBool());
    QVERIFY(openMenu(button, menuName));
}

void tst_LauncherTitleBarStates::languageEntries_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("entry");
    // The double writes its calls as the method's name and the argument joined by a colon.
    QTest::addColumn<QString>("call");
    // The button shows the language in force before the click, not the one chosen: "EN" in the row
    // that picks French while English is set.
    QTest::addColumn<QString>("buttonText");

    QTest::newRow("FR while EN") << u"en"_s << u"languageEntryFr"_s << u"setLanguage:fr"_s << u"EN"_s;
    // Choosing the language already in force is not filtered out by the menu; the call still
    // reaches the controller.
    QTest::newRow("EN again while EN") << u"en"_s << u"languageEntryEn"_s << u"setLanguage:en"_s << u"EN"_s;
    QTest::newRow("EN while FR") << u"fr"_s << u"languageEntryEn"_s << u"setLanguage:en"_s << u"FR"_s;
    QTest::newRow("FR again while FR") << u"fr"_s << u"languageEntryFr"_s << u"setLanguage:fr"_s << u"FR"_s;
}

void tst_LauncherTitleBarStates::languageEntries()
{
    QFETCH(QString, language);
    QFETCH(QString, entry);
    QFETCH(QString, call);
    QFETCH(QString, buttonText);

    set(&m_controller, {{u"language"_s, language}});
    QQuickItem *button = m_fixture->item(u"languageButton"_s);
    // Looks through all items inside the given one for an exact text, so the test need not know
    // which child draws it.
    const auto shows = [](QQuickItem *item, const QString &text) {
        const auto children = item->findChildren<QQuickItem *>();
        return std::any_of(children.cbegin(), children.cend(),
                           [&](QQuickItem *child) { return child->property("text").toString() == text; });
    };
    QVERIFY(shows(button, buttonText));
    QVERIFY(openMenu(u"languageButton"_s, u"languageMenu"_s));
    const QString checkedEntry = language == u"fr"_s ? u"languageEntryFr"_s : u"languageEntryEn"_s;
    // Comparing with the name gives true for one entry and false for the other, so a mark on both
    // or on neither fails.
    for (const QString &name : {u"languageEntryEn"_s, u"languageEntryFr"_s})
        QCOMPARE(menuItem(u"languageMenu"_s, name)->property("checked").toBool(), name == checkedEntry);
    m_fixture->click(menuItem(u"languageMenu"_s, entry));
    QTRY_VERIFY(!menu(u"languageMenu"_s)->property("visible").toBool());
    // The double records the request but keeps its language, which leaves the controller's value
    // and the user's choice apart. In "FR while EN" the mark must therefore stay on English.
    QCOMPARE(m_controller.calls, QStringList{call});
    // The click did not take the check mark off the controller's language.
    for (const QString &name : {u"languageEntryEn"_s, u"languageEntryFr"_s})
        QCOMPARE(menuItem(u"languageMenu"_s, name)->property("checked").toBool(), name == checkedEntry);
    set(&m_controller, {{u"language"_s, language == u"fr"_s ? u"en"_s : u"fr"_s}});
    // The language is now changed on the controller's side, so the mark must move to the other
    // entry. If the click had overwritten the entries' checked state, it would no longer follow.
    for (const QString &name : {u"languageEntryEn"_s, u"languageEntryFr"_s})
        QCOMPARE(menuItem(u"languageMenu"_s, name)->property("checked").toBool(), name != checkedEntry);
}

QTEST_MAIN(tst_LauncherTitleBarStates)
#include "tst_LauncherTitleBarStates.moc"
