// The launcher error popup and the password popup of the launcher's window.
#include <QQmlContext>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QtTest>

#include "accounts/AuthenticationService.h"
#include "runtime/AppController.h"
#include "WindowFixture.h"

using namespace Qt::StringLiterals;

// Drives the launcher's popups in a live window: which messages the error popup accepts, how it
// and the password popup close, and how texts and frames are laid out. Tests find popups by object
// name through the fixture, call their QML methods by name, read the outcome back as properties,
// and send mouse and key events to the window. Input that is meant for a popup waits until its
// "opened" property is true. Qt Test runs init() and cleanup() around each data row, so a row
// starts with a new window and inherits no open popup, text or focus.
class tst_LauncherPopups : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void showMessage_data();
    void showMessage();
    void launcherErrorOnlyWhileSignedIn();
    void errorPopupClosesOnEscapeOnly();
    void longMessageStaysInside_data();
    void longMessageStaysInside();
    void withdrawnReinstallTakesNoKeys();
    void passwordPopupRules_data();
    void passwordPopupRules();
    void frenchTexts();
    void framesOnWholePixels_data();
    void framesOnWholePixels();

private:

    // Owns the window of the current row. Popup and item pointers taken from it are good only
    // until cleanup(), so none are kept in the class.
    std::unique_ptr<WindowFixture> m_fixture;
};

void tst_LauncherPopups::init()
{
    // Comes before the fixture is built, so that it is already in force while the window is
    // created and started.
    WindowFixture::failOnModuleWarnings();
    m_fixture = std::make_unique<WindowFixture>();
    QVERIFY(m_fixture->start());
}

void tst_LauncherPopups::cleanup()
{
    // Qt Test calls this after a failed row as well, so a popup left open by a failure goes with
    // its window and cannot disturb the next row.
    m_fixture.reset();
}

void tst_LauncherPopups::showMessage_data()
{
    // One row may call showMessage several times, hence a list; "shown" is the message property
    // after the last call.
    QTest::addColumn<QVariantList>("messages");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("shown");

    // An invalid QVariant arrives in QML as undefined, which has to be treated like an empty text
    // and not shown as a word.
    QTest::newRow("absent") << QVariantList{QVariant()} << false << QString();
    QTest::newRow("empty") << QVariantList{u""_s} << false << QString();
    QTest::newRow("blanks") << QVariantList{u"  \n\t "_s} << false << QString();
    QTest::newRow("trimmed") << QVariantList{u"\n  Files are damaged.  \n"_s} << true << u"Files are damaged."_s;
    QTest::newRow("second message") << QVariantList{u"First."_s, u"Second."_s} << true << u"Second."_s;
    // A blank text is ignored altogether: it neither clears the message on show nor closes the
    // popup, so "First." remains.
    QTest::newRow("blank after a message") << QVariantList{u"First."_s, u" "_s} << true << u"First."_s;
    QTest::newRow("markup as written") << QVariantList{u"<b>bold</b>"_s} << true << u"<b>bold</b>"_s;
}

void tst_LauncherPopups::showMessage()
{
    QFETCH(QVariantList, messages);
    QFETCH(bool, opened);
    QFETCH(QString, shown);

    QObject *errorPopup = m_fixture->popup(u"launcherErrorPopup"_s);
    // Untyped parameters of a QML function are QVariants to the meta-object system, so the
    // argument is passed as a QVariant even when it holds a string. The returned bool only tells
    // that the method was found and called; the effect is read from the properties below.
    for (const QVariant &message : messages)
        QVERIFY(QMetaObject::invokeMethod(errorPopup, "showMessage", Q_ARG(QVariant, message)));
    // While an enter transition runs, a popup is visible but not yet opened, so either property
    // counts as open. For the three rows without a usable text both must be false.
    QCOMPARE(errorPopup->property("opened").toBool() || errorPopup->property("visible").toBool(), opened);
    QCOMPARE(errorPopup->property("message").toString(), shown);
    if (opened) {
        QTRY_VERIFY(errorPopup->property("opened").toBool());
        QQuickItem *text = m_fixture->popupItem(u"launcherErrorPopup"_s, u"launcherErrorMessage"_s);
        QCOMPARE(text->property("textFormat").toInt(), 0); // Text.PlainText
        // Accessible is an attached type, so property() cannot read its name. QQmlProperty can,
        // given the item's QML context in which "Accessible" is resolved.
        QCOMPARE(QQmlProperty(text, u"Accessible.name"_s, qmlContext(text)).read().toString(),
                 u"Launcher error: %1"_s.arg(shown));
    }
}

// The fixture is started but no player signs in. The window's own showLauncherError must then drop
// the message entirely: with the text kept in the popup, an old error could still turn up after a
// later sign-in.
void tst_LauncherPopups::launcherErrorOnlyWhileSignedIn()
{
    QObject *root = m_fixture->window();
    QVERIFY(QMetaObject::invokeMethod(root, "showLauncherError", Q_ARG(QVariant, u"A launcher error occurred."_s)));
    QVERIFY(!m_fixture->popup(u"launcherErrorPopup"_s)->property("visible").toBool());
    QCOMPARE(m_fixture->popup(u"launcherErrorPopup"_s)->property("message").toString(), QString());
}

void tst_LauncherPopups::errorPopupClosesOnEscapeOnly()
{
    QObject *errorPopup = m_fixture->popup(u"launcherErrorPopup"_s);
    QVERIFY(QMetaObject::invokeMethod(errorPopup, "showMessage", Q_ARG(QVariant, u"Broken."_s)));
    QTRY_VERIFY(errorPopup->property("opened").toBool());
    // The point is near the window's left edge, outside the dialog. The press comes first because
    // Escape, once accepted, closes the dialog and ends what can be tried.
    QTest::mouseClick(m_fixture->window(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 700));
    QVERIFY(errorPopup->property("visible").toBool());
    QTest::keyClick(m_fixture->window(), Qt::Key_Escape);
    QTRY_VERIFY(!errorPopup->property("visible").toBool());
}

// Long texts stay inside the dialog: more than five lines end in an
// ellipsis, and a word longer than a line (a path in a "not found" message)
// is broken where it must be.
void tst_LauncherPopups::longMessageStaysInside_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("cut");

    // Twelve copies of a 46-character sentence make 552 characters, enough to need more than five
    // lines.
    QTest::newRow("many lines") << u"The launcher could not verify the game files. "_s.repeated(12) << true;
    // The path holds no space to wrap at. It has to be broken inside the word and still fit the
    // allowed lines, so nothing is cut.
    QTest::newRow("one long path") << (u"Wickrest32.exe was not found:\n"_s
        + u"C:\\Users\\PlayerWithALongName\\AppData\\Local\\Programs\\HalvernLauncher\\Games\\"
          u"Varnoke2006Client\\Binaries\\Win32\\Release\\Wickrest32.exe"_s) << false;
}

void tst_LauncherPopups::longMessageStaysInside()
{
    QFETCH(QString, message);
    QFETCH(bool, cut);

    QObject *errorPopup = m_fixture->popup(u"launcherErrorPopup"_s);
    QVERIFY(QMetaObject::invokeMethod(errorPopup, "showMessage", Q_ARG(QVariant, message)));
    QTRY_VERIFY(errorPopup->property("opened").toBool());
    QQuickItem *text = m_fixture->popupItem(u"launcherErrorPopup"_s, u"launcherErrorMessage"_s);
    // Qt Quick lays items out when they are polished, before a frame. Sizes read earlier could
    // still be those of the layout before the message.
    QVERIFY(QQuickTest::qWaitForPolish(m_fixture->window()));
    auto *popupItem = qobject_cast<QQuickItem *>(errorPopup->property("contentItem").value<QObject *>());
    QVERIFY(popupItem);
    // contentWidth and contentHeight measure the text as laid out, not the item's box, so a line
    // running out beyond its own item is noticed too.
    const QRectF drawn = text->mapRectToItem(popupItem, QRectF(0, 0, text->property("contentWidth").toReal(),
                                                                text->property("contentHeight").toReal()));
    // Leaves a margin of 24 on all four sides: in a popup 400 wide the text must lie between x =
    // 24 and x = 376.
    QVERIFY2(QRectF(24, 24, popupItem->width() - 48, popupItem->height() - 48).contains(drawn),
             qPrintable(u"drawn from %1 to %2"_s.arg(drawn.left()).arg(drawn.right())));
    QCOMPARE(text->property("truncated").toBool(), cut);
}

void tst_LauncherPopups::withdrawnReinstallTakesNoKeys()
{
    QObject *errorPopup = m_fixture->popup(u"launcherErrorPopup"_s);
    // The signal is declared in QML and the popup is known here only as a QObject, so there is no
    // member pointer to connect to; the string form finds the signal by name.
    QSignalSpy reinstall(errorPopup, SIGNAL(reinstallRequested()));
    QVERIFY(QMetaObject::invokeMethod(errorPopup, "showMessage", Q_ARG(QVariant, u"A launcher file is damaged."_s)));
    QTRY_VERIFY(errorPopup->property("opened").toBool());
    QVERIFY(errorPopup->setProperty("reinstallAvailable", true));
    QQuickItem *button = m_fixture->popupItem(u"launcherErrorPopup"_s, u"reinstallLauncherButton"_s);
    QTRY_VERIFY(button->isVisible());
    QTest::keyClick(m_fixture->window(), Qt::Key_Tab);
    // The button must hold the focus before the offer goes. Otherwise the Space below would miss
    // it for the wrong reason and the test would prove nothing.
    QTRY_VERIFY(button->hasActiveFocus());

    // The controller withdraws the offer (it is no longer idle, say): the
    // hidden button must not reinstall nor close the dialog on Space.
    QVERIFY(errorPopup->setProperty("reinstallAvailable", false));
    QVERIFY(!button->isVisible());
    QTest::keyClick(m_fixture->window(), Qt::Key_Space);
    QCOMPARE(reinstall.size(), 0);
    QVERIFY(errorPopup->property("visible").toBool());
    // With the focused button hidden, the dialog must still receive keys, or the user could not
    // close it with Escape.
    QTest::keyClick(m_fixture->window(), Qt::Key_Escape);
    QTRY_VERIFY(!errorPopup->property("visible").toBool());
}

void tst_LauncherPopups::passwordPopupRules_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("ten-character code, twenty-character password")
        << u"abcdefghij"_s << u"abcdefghij0123456789"_s << u"abcdefghij0123456789"_s << true;
    // The field drops the final "x", leaving the same twenty characters as the confirmation, so
    // the button is enabled. Were all twenty-one kept, the two texts would differ and the button
    // would stay disabled.
    QTest::newRow("twenty-first character refused")
        << u"abcdefghij"_s << u"abcdefghij0123456789x"_s << u"abcdefghij0123456789"_s << true;
    // This row and the two after it each break one rule and keep the others, so a failure points
    // to that rule: a code of 9 characters, a password of 7, or two passwords of equal length that
    // differ in the last character.
    QTest::newRow("nine-character code") << u"abcdefghi"_s << u"password1"_s << u"password1"_s << false;
    QTest::newRow("seven-character password") << u"abcdefghij"_s << u"passwor"_s << u"passwor"_s << false;
    QTest::newRow("confirmation differs") << u"abcdefghij"_s << u"password1"_s << u"password2"_s << false;
}

void tst_LauncherPopups::passwordPopupRules()
{
    QFETCH(QString, code);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(bool, enabled);

    QObject *passwordPopup = m_fixture->popup(u"passwordResetPopup"_s);
    QVERIFY(QMetaObject::invokeMethod(passwordPopup, "open"));
    QTRY_VERIFY(passwordPopup->property("opened").toBool());
    m_fixture->typeInto(m_fixture->popupItem(u"passwordResetPopup"_s, u"passwordPopupResetCode"_s), code);
    m_fixture->typeInto(m_fixture->popupItem(u"passwordResetPopup"_s, u"newPassword"_s), password);
    m_fixture->typeInto(m_fixture->popupItem(u"passwordResetPopup"_s, u"confirmPassword"_s), confirm);
    // Checked for every row, though only the twenty-one character password can exceed the limit.
    QVERIFY(m_fixture->popupItem(u"passwordResetPopup"_s, u"newPassword"_s)->property("text").toString().size() <= 20);
    QCOMPARE(m_fixture->popupItem(u"passwordResetPopup"_s, u"confirmButton"_s)->isEnabled(), enabled);

    // A press outside does not close it; Escape does.
    QTest::mouseClick(m_fixture->window(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 700));
    QVERIFY(passwordPopup->property("visible").toBool());
    QTest::keyClick(m_fixture->window(), Qt::Key_Escape);
    QTRY_VERIFY(!passwordPopup->property("visible").toBool());
}

void tst_LauncherPopups::frenchTexts()
{
    QVERIFY(QMetaObject::invokeMethod(m_fixture->popup(u"launcherErrorPopup"_s), "showMessage",
                                      Q_ARG(QVariant, u"x"_s)));
    QQuickItem *text = m_fixture->popupItem(u"launcherErrorPopup"_s, u"launcherErrorMessage"_s);
    QQuickItem *close = m_fixture->popupItem(u"launcherErrorPopup"_s, u"closeLauncherErrorButton"_s);
    // Reads both names anew at each call, so the comparisons see what the bindings give after each
    // language change while the popup stays open.
    const auto names = [&] {
        return QStringList{QQmlProperty(text, u"Accessible.name"_s, qmlContext(text)).read().toString(),
                           QQmlProperty(close, u"Accessible.name"_s, qmlContext(close)).read().toString()};
    };
    QCOMPARE(names(), (QStringList{u"Launcher error: x"_s, u"Close launcher error"_s}));
    QVERIFY(m_fixture->runtime().appController()->setLanguage(u"fr"_s));
    QCOMPARE(names(), (QStringList{u"Erreur du lanceur : x"_s, u"Fermer l’erreur du lanceur"_s}));
    QVERIFY(m_fixture->runtime().appController()->setLanguage(u"en"_s));
    QCOMPARE(names(), (QStringList{u"Launcher error: x"_s, u"Close launcher error"_s}));
}

// Every popup's frame lies on whole pixels of the window: half a pixel off,
// each of its two-pixel bevel lines and every one-pixel border inside it is
// drawn across three rows at partial strength, a blurred double line.
void tst_LauncherPopups::framesOnWholePixels_data()
{
    // The popups of a row are opened in this order, and the last one is measured.
    QTest::addColumn<QStringList>("popupNames");

    for (const QString &name : {u"accountPopup"_s, u"addGameAccountPopup"_s, u"passwordResetPopup"_s,
                                u"gameSettingsPopup"_s, u"launcherErrorPopup"_s, u"marketPopup"_s, u"pollPopup"_s,
                                u"newsArticlePopup"_s})
        QTest::newRow(qPrintable(name)) << QStringList{name};
    // The confirmation opens over the market only.
    QTest::newRow("marketPurchaseConfirmation") << QStringList{u"marketPopup"_s, u"marketPurchaseConfirmation"_s};
}

void tst_LauncherPopups::framesOnWholePixels()
{
    QFETCH(QStringList, popupNames);

    QObject *popup = nullptr;
    for (const QString &name : popupNames) {
        popup = m_fixture->popup(name);
        QVERIFY2(popup, qPrintable(name));
        QVERIFY(QMetaObject::invokeMethod(popup, "open"));
        // Each popup is fully open before the next is asked to open, so the confirmation finds the
        // market beneath it. After the loop the variable holds the last popup.
        QTRY_VERIFY(popup->property("opened").toBool());
    }
    QVERIFY(QQuickTest::qWaitForPolish(m_fixture->window()));
    // No padding: the content covers the whole popup, frame included.
    QCOMPARE(popup->property("padding").toReal(), 0.0);
    auto *content = qobject_cast<QQuickItem *>(popup->property("contentItem").value<QObject *>());
    QVERIFY(content);
    const QRectF drawn = content->mapRectToScene(QRectF(0, 0, content->width(), content->height()));
    const QString where = u"drawn at %1, %2 size %3 x %4"_s.arg(drawn.x()).arg(drawn.y()).arg(drawn.width())
                              .arg(drawn.height());
    // Mapping to the scene includes any scaling, so a scale left over from an opening animation
    // would show up as a different size.
    QCOMPARE(drawn.size(), QSizeF(popup->property("width").toReal(), popup->property("height").toReal()));
    QVERIFY2(QRectF(QPointF(0, 0), m_fixture->window()->size()).contains(drawn), qPrintable(where));
    // Rounding changes the rectangle unless position and size are whole numbers. A popup 401 wide
    // centred in a window 1240 wide would start at 419.5 and fail here.
    QVERIFY2(QRectF(drawn.toRect()) == drawn, qPrintable(where));
}

QTEST_MAIN(tst_LauncherPopups)
#include "tst_LauncherPopups.moc"
