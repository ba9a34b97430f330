/*
 * Drives the game settings popup in a loaded QML scene, with a small QML object in the place of
 * AppController. The controller double reports each call through window.record, and the tests read
 * the list back with calls() and compare it whole, so order and unwanted calls count too. The
 * popup takes its choices from the controller when prepareAndOpen runs, so a test sets the
 * controller's channel or game name before that and reads the popup's items after it. Each test
 * builds its own harness, so no scene carries over to the next row.
 */
#include "QmlDoubles.h"
#include "QmlHarness.h"
#include "Translation.h"

#include "runtime/AppController.h"

#include <QQuickStyle>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Loaded together with the body below, whose functions rely on window.record being there.
const QByteArray windowMembers = QmlHarness::callRecorder();

// The setters record their argument and answer with rootAccepted or channelAccepted, so a test can
// make either one refuse. They do not store the value: after a save, installationRoot and channel
// still read as before. A member added here must also exist in AppController, or
// doubleMatchesTheRealController fails, unless it is exempted there.
const QByteArray body = QByteArrayLiteral(R"(
    QtObject {
        id: controller
        objectName: "controller"
        property string selectedGameName: "Halvern"
        property string installationRoot: "/games/halvern"
        property string channel: "stable"
        property bool rootAccepted: true
        property bool channelAccepted: true
        signal settingsChanged()
        function setInstallationRoot(path) { window.record("setInstallationRoot:" + path); return rootAccepted }
        function setChannel(value) { window.record("setChannel:" + value); return channelAccepted }
        function openLogDirectory() { window.record("openLogDirectory") }
    }
    GameSettingsPopup {
        objectName: "popup"
        launcherController: controller
        theme: window
    }
)");

} // namespace

class tst_GameSettingsPopup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void doubleMatchesTheRealController();
    void prepareAndOpenFillsTheChoices_data();
    void prepareAndOpenFillsTheChoices();
    void save_data();
    void save();
    void openLogsKeepsThePopupOpen();
    void folderDialog_data();
    void folderDialog();
    void closes_data();
    void closes();
    void texts_data();
    void texts();
    void gameNameShownAsWritten();
    void channelMarksOnWholePixels_data();
    void channelMarksOnWholePixels();

private:
    // Sets the channel between loading and prepareAndOpen, because a change made after opening
    // would no longer reach the popup's choices. A false result means that the scene did not load
    // or the popup did not open, so callers wrap it in QVERIFY.
    bool open(QmlHarness &harness, const QString &channel = u"stable"_s)
    {
        if (!harness.load(body, windowMembers))
            return false;
        harness.find<QObject>(u"controller"_s)->setProperty("channel", channel);
        return harness.openPopup(u"popup"_s, "prepareAndOpen");
    }
};

void tst_GameSettingsPopup::initTestCase()
{
    // Qt Quick Controls fixes its style when the first controls are loaded, so this has to run
    // before any harness loads a scene.
    QQuickStyle::setStyle(u"Basic"_s);
}

void tst_GameSettingsPopup::doubleMatchesTheRealController()
{
    QmlHarness harness;
    QVERIFY(harness.load(body, windowMembers));
    QObject *controller = harness.find<QObject>(u"controller"_s);
    // Holds the members of the double that the real controller lacks. A renamed or removed
    // AppController member shows up here, where otherwise the popup would go on passing against an
    // outdated double.
    QStringList missing = membersMissingFrom(controller, AppController::staticMetaObject);
    // The double's own switches for the setters' answers.
    for (const QString &own : {u"rootAccepted"_s, u"channelAccepted"_s}) {
        missing.removeAll(own);
        // QML gives every declared property a change signal, so rootAccepted brings
        // rootAcceptedChanged with it, and both have to be taken out.
        missing.removeAll(own + u"Changed"_s);
    }
    QCOMPARE(missing, QStringList());
}

void tst_GameSettingsPopup::prepareAndOpenFillsTheChoices_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<bool>("stableChecked");
    QTest::addColumn<bool>("betaChecked");
    QTest::newRow("stable") << u"stable"_s << true << false;
    // The controller's value for the beta button is "preview", not "beta"; save() expects the same
    // word on the way back.
    QTest::newRow("preview") << u"preview"_s << false << true;
}

void tst_GameSettingsPopup::prepareAndOpenFillsTheChoices()
{
    QFETCH(QString, channel);
    QFETCH(bool, stableChecked);
    QFETCH(bool, betaChecked);

    QmlHarness harness;
    QVERIFY(open(harness, channel));
    QCOMPARE(textOf(harness, u"installationDirectoryField"_s), u"/games/halvern"_s);
    // Being read-only, the field cannot be typed into; folderDialog() covers how the user changes
    // it.
    QVERIFY(harness.find(u"installationDirectoryField"_s)->property("readOnly").toBool());
    QCOMPARE(harness.find(u"stableChannelButton"_s)->property("checked").toBool(), stableChecked);
    QCOMPARE(harness.find(u"betaChannelButton"_s)->property("checked").toBool(), betaChecked);

    // While open the choices do not follow the controller.
    harness.find<QObject>(u"controller"_s)->setProperty("installationRoot", u"/elsewhere"_s);
    // No wait is needed: a field bound to installationRoot would have changed within setProperty,
    // so the old path here shows that the popup holds a copy.
    QCOMPARE(textOf(harness, u"installationDirectoryField"_s), u"/games/halvern"_s);
}

void tst_GameSettingsPopup::save_data()
{
    QTest::addColumn<bool>("rootAccepted");
    QTest::addColumn<bool>("channelAccepted");
    QTest::addColumn<bool>("closes");
    // The popup closes only if both setters return true. A single refusal has to leave it open
    // with the user's choice intact.
    QTest::newRow("both accepted") << true << true << true;
    QTest::newRow("root refused") << false << true << false;
    QTest::newRow("channel refused") << true << false << false;
}

void tst_GameSettingsPopup::save()
{
    QFETCH(bool, rootAccepted);
    QFETCH(bool, channelAccepted);
    QFETCH(bool, closes);

    QmlHarness harness;
    QVERIFY(open(harness));
    QObject *controller = harness.find<QObject>(u"controller"_s);
    // The switches can still be changed after opening, since the setters read them only when they
    // are called.
    controller->setProperty("rootAccepted", rootAccepted);
    controller->setProperty("channelAccepted", channelAccepted);

    harness.click(harness.find(u"betaChannelButton"_s));
    // The choice lives in the popup's selectedChannel until it is saved. The two buttons exclude
    // each other, so checking beta must also uncheck stable.
    QTRY_COMPARE(harness.find<QObject>(u"popup"_s)->property("selectedChannel").toString(), u"preview"_s);
    QVERIFY(harness.find(u"betaChannelButton"_s)->property("checked").toBool());
    QVERIFY(!harness.find(u"stableChannelButton"_s)->property("checked").toBool());

    harness.click(harness.find(u"saveSettingsButton"_s));
    // The list is the same in all three rows: the root goes first, and a refused root does not
    // keep the channel from being sent. It also proves that clicking beta alone called nothing, as
    // that call would stand in front.
    QTRY_COMPARE(calls(harness),
                 (QStringList{u"setInstallationRoot:/games/halvern"_s, u"setChannel:preview"_s}));
    QObject *popup = harness.find<QObject>(u"popup"_s);
    if (closes) {
        // A popup stays visible until its exit transition has ended, hence the wait.
        QTRY_VERIFY(!popup->property("visible").toBool());
    } else {
        // Unlike visible, opened turns false as soon as an exit transition starts, so a popup that
        // is on its way out does not pass as open.
        QVERIFY(popup->property("opened").toBool());
        QCOMPARE(popup->property("selectedChannel").toString(), u"preview"_s);
    }
}

void tst_GameSettingsPopup::openLogsKeepsThePopupOpen()
{
    QmlHarness harness;
    QVERIFY(open(harness));
    harness.click(harness.find(u"openLogsButton"_s));
    QTRY_COMPARE(calls(harness), QStringList{u"openLogDirectory"_s});
    QVERIFY(harness.find<QObject>(u"popup"_s)->property("opened").toBool());
}

void tst_GameSettingsPopup::folderDialog_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("fieldText");

    QTest::newRow("accepted") << u"/srv/games/halvern"_s << true << u"file:///srv/games/halvern"_s;
    // The field shows the URL in readable form. Percent-encoded, this row would read
    // "Mes%20jeux/Halvern%20%C3%A9" and fail.
    QTest::newRow("accepted, space and accent")
        << u"/home/mira/Mes jeux/Halvern é"_s << true << u"file:///home/mira/Mes jeux/Halvern é"_s;
    QTest::newRow("cancelled") << u"/srv/games/halvern"_s << false << u"/games/halvern"_s;
}

void tst_GameSettingsPopup::folderDialog()
{
    QFETCH(QString, folder);
    QFETCH(bool, accepted);
    QFETCH(QString, fieldText);

    QmlHarness harness;
    QVERIFY(open(harness));
    harness.click(harness.find(u"browseButton"_s));
    QObject *dialog = harness.find<QObject>(u"installationFolderDialog"_s);
    QTRY_VERIFY(dialog->property("visible").toBool());
    // What a user's choice in Qt's own folder dialog leaves behind.
    const QUrl chosen = QUrl::fromLocalFile(folder);
    // setProperty returns false for a property that the dialog does not declare, so a misspelt
    // name fails here instead of only adding a dynamic property.
    QVERIFY(dialog->setProperty("currentFolder", chosen));
    // This is set in the cancelled row too. The field must keep "/games/halvern" there, which
    // shows that it changes on acceptance and not as soon as selectedFolder does.
    QVERIFY(dialog->setProperty("selectedFolder", chosen));
    // Ends the dialog by the name of its method; invokeMethod returns false if there is no such
    // method.
    QVERIFY(QMetaObject::invokeMethod(dialog, accepted ? "accept" : "reject"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(textOf(harness, u"installationDirectoryField"_s), fieldText);

    // The field's text is what SAVE hands over; the controller takes both forms.
    harness.click(harness.find(u"saveSettingsButton"_s));
    // Both values are sent on every save, so "stable" appears although the channel was not
    // touched. In the cancelled row the root is the old path.
    QTRY_COMPARE(calls(harness), (QStringList{u"setInstallationRoot:"_s + fieldText, u"setChannel:stable"_s}));
}

void tst_GameSettingsPopup::closes_data()
{
    QTest::addColumn<QmlHarness::Dismissal>("how");
    QTest::newRow("close button") << QmlHarness::Dismissal::Button;
    QTest::newRow("escape") << QmlHarness::Dismissal::Escape;
    QTest::newRow("press outside") << QmlHarness::Dismissal::PressOutside;
}

void tst_GameSettingsPopup::closes()
{
    QFETCH(QmlHarness::Dismissal, how);

    QmlHarness harness;
    QVERIFY(open(harness));
    QVERIFY(harness.closePopup(harness.find<QObject>(u"popup"_s), how, u"gameSettingsCloseButton"_s));
    // Whichever way the popup is dismissed, neither setter may run; only the save button hands
    // values over.
    QCOMPARE(calls(harness), QStringList());
}

void tst_GameSettingsPopup::texts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts");
    // The lists are compared by position, so a text added here needs its counterpart at the same
    // place in the French row and in the actual list of texts(). "Halvern" comes from the double's
    // selectedGameName.
    QTest::newRow("en") << u"en"_s
                        << QStringList{u"GAME SETTINGS"_s, u"Close settings"_s,
                                       u"Installation and version channel for Halvern"_s,
                                       u"Halvern installation directory"_s, u"BROWSE"_s,
                                       u"Browse installation directory"_s, u"Stable"_s, u"Beta"_s, u"OPEN LOGS"_s,
                                       u"Open launcher logs"_s, u"SAVE"_s,
                                       u"Choose the Halvern installation directory"_s};
    QTest::newRow("fr") << u"fr"_s
                        << QStringList{u"PARAMÈTRES DU JEU"_s, u"Fermer les paramètres"_s,
                                       u"Installation et canal de version pour Halvern"_s,
                                       u"Dossier d'installation de Halvern"_s, u"PARCOURIR"_s,
                                       u"Parcourir le dossier d'installation"_s, u"Stable"_s, u"Bêta"_s,
                                       u"OUVRIR LES JOURNAUX"_s, u"Ouvrir les journaux du lanceur"_s, u"ENREGISTRER"_s,
                                       u"Choisir le dossier d'installation de Halvern"_s};
}

void tst_GameSettingsPopup::texts()
{
    QFETCH(QString, language);
    QFETCH(QStringList, texts);

    // Declared ahead of the harness, so the translation is there when the scene loads and is
    // destroyed only after it.
    const Translation translation(language);
    QVERIFY(translation.isReady());

    QmlHarness harness;
    QVERIFY(open(harness));
    QObject *dialog = harness.find<QObject>(u"installationFolderDialog"_s);
    QVERIFY(dialog);
    const QStringList actual{textOf(harness, u"gameSettingsTitle"_s),
                             accessibleName(harness.find(u"gameSettingsCloseButton"_s)),
                             textOf(harness, u"gameSettingsIntro"_s),
                             accessibleName(harness.find(u"installationDirectoryField"_s)),
                             textOf(harness, u"browseButton"_s), accessibleName(harness.find(u"browseButton"_s)),
                             textOf(harness, u"stableChannelButton"_s), textOf(harness, u"betaChannelButton"_s),
                             textOf(harness, u"openLogsButton"_s), accessibleName(harness.find(u"openLogsButton"_s)),
                             textOf(harness, u"saveSettingsButton"_s), dialog->property("title").toString()};
    QCOMPARE(actual, texts);
}

void tst_GameSettingsPopup::gameNameShownAsWritten()
{
    QmlHarness harness;
    // open() is not used here, because the name has to be set between loading and opening.
    QVERIFY(harness.load(body, windowMembers));
    // The name comes from the signed game list; as markup it would break
    // the line into three.
    const QString name = u"<b>Wick</b><br><br>end"_s;
    harness.find<QObject>(u"controller"_s)->setProperty("selectedGameName", name);
    QVERIFY(harness.openPopup(u"popup"_s, "prepareAndOpen"));
    QQuickItem *intro = harness.find(u"gameSettingsIntro"_s);
    QCOMPARE(intro->property("text").toString(), u"Installation and version channel for "_s + name);
    // The text property returns the raw string whether or not it is shown as markup, so the check
    // above cannot tell the two apart; the line count can.
    QCOMPARE(intro->property("lineCount").toInt(), 1);
}

// The channel marks lie on whole pixels of the popup: half a pixel off,
// their two-pixel borders and the dot of the checked one are drawn blurred
// across an extra row.
void tst_GameSettingsPopup::channelMarksOnWholePixels_data()
{
    QTest::addColumn<QString>("channel");

    QTest::newRow("stable") << u"stable"_s;
    QTest::newRow("preview") << u"preview"_s;
}

void tst_GameSettingsPopup::channelMarksOnWholePixels()
{
    QFETCH(QString, channel);

    QmlHarness harness;
    QVERIFY(open(harness, channel));
    // Rectangles are measured against the popup's content item, so the popup's own position in the
    // window does not enter into the result.
    auto *content = qobject_cast<QQuickItem *>(harness.find<QObject>(u"popup"_s)->property("contentItem").value<QObject *>());
    QVERIFY(content);
    // Layouts place their items during polish. Measured earlier, the marks could still have
    // positions that are never drawn.
    QVERIFY(QQuickTest::qWaitForPolish(content->window()));
    for (const QString &name : {u"stableChannelButton"_s, u"betaChannelButton"_s}) {
        auto *mark = qobject_cast<QQuickItem *>(harness.find(name)->property("indicator").value<QObject *>());
        QVERIFY(mark);
        // Hidden children are left out, as nothing of them is drawn. Running once per channel
        // gives each button its turn as the checked one.
        QList<QQuickItem *> drawn{mark};
        for (QQuickItem *child : mark->childItems()) {
            if (child->isVisible())
                drawn.append(child);
        }
        for (QQuickItem *item : drawn) {
            const QRectF rect = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
            // toRect rounds position and size to integers, so the two are equal only if all four
            // values are whole. A mark at y 10.5 rounds to 11 and fails, and the message gives the
            // unrounded numbers.
            QVERIFY2(QRectF(rect.toRect()) == rect,
                     qPrintable(u"%1: drawn at %2, %3 size %4 x %5"_s.arg(name).arg(rect.x()).arg(rect.y())
                                    .arg(rect.width()).arg(rect.height())));
        }
    }
}

QTEST_MAIN(tst_GameSettingsPopup)
#include "tst_GameSettingsPopup.moc"
