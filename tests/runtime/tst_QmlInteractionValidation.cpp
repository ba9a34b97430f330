// The interaction self-validation on small window documents: each broken
// document fails at its own step with its own log line.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTest>

#include <memory>

#include "runtime/LauncherRuntime.h"
#include "runtime/QmlInteractionValidation.h"

using namespace Qt::StringLiterals;

namespace {

// A window stand-in that passes every step; the rows break one thing each.
const QString passingDocument = uR"(
import QtQuick
Item {
    id: root
    function openSettings() { settings.opened = true }
    function openMarket() { market.opened = true }
    function openAccount() { account.opened = true }
    function showLauncherError(message) { %ERROR% }
    component FakePopup: QtObject {
        property bool opened: false
        function close() { opened = false }
    }
    FakePopup { id: settings; objectName: "gameSettingsPopup" }
    FakePopup {
        id: market
        objectName: "marketPopup"
        function requestMarketPurchase(item) {
            confirmation.opened = true
            selector.visible = item.purchaseOptions.length > 1
        }
    }
    FakePopup { id: confirmation; objectName: "marketPurchaseConfirmation" }
    Item { id: selector; objectName: "%SELECTOR%" }
    FakePopup {
        id: account
        objectName: "accountPopup"
        signal addGameAccountRequested()
        signal passwordChangeRequested()
        onAddGameAccountRequested: addAccount.opened = true
        onPasswordChangeRequested: password.opened = true
    }
    FakePopup { id: addAccount; objectName: "addGameAccountPopup" }
    FakePopup { id: password; objectName: "passwordResetPopup" }
    FakePopup {
        id: errorPopup
        objectName: "launcherErrorPopup"
        property bool reinstallAvailable: true
        function showMessage(message) { opened = true }
    }
    Item { objectName: "gameActionButton"; property string text: "REPAIR"; property bool primary: true }
    Item { objectName: "%EXTRA%" }
}
)"_s;

} // namespace

// Qt Test pairs the two slots by name: steps_data() fills the table, then steps() runs once per
// row with a document, engine and runtime of its own, so no row sees popups opened by another.
class tst_QmlInteractionValidation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void steps_data();
    void steps();
};

void tst_QmlInteractionValidation::steps_data()
{
    // Pasted as the body of showLauncherError(); an empty string leaves a function that does
    // nothing.
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("extra");
    // Also decides the expected result: an empty key means the validation must return true, any
    // other key means false.
    QTest::addColumn<QString>("logKey");

    QTest::newRow("passing") << QString() << u"marketPurchaseQuantitySelector"_s << u"other"_s << QString();
    // Only the objectName changes. The id stays "selector", so requestMarketPurchase() still runs
    // without a reference error and just the lookup by name can miss.
    QTest::newRow("no quantity selector") << QString() << u"other"_s << u"other"_s
                                          << u"launcher.qml_market_confirmation_invalid false"_s;
    // Here showLauncherError() opens the popup itself, without going through showMessage().
    QTest::newRow("error popup opens signed out") << u"errorPopup.opened = true"_s
                                                  << u"marketPurchaseQuantitySelector"_s << u"other"_s
                                                  << u"launcher.qml_unauthenticated_error_popup_opened"_s;
    QTest::newRow("a play button") << QString() << u"marketPurchaseQuantitySelector"_s << u"playButton"_s
                                   << u"launcher.qml_repair_action_state_invalid"_s;
}

void tst_QmlInteractionValidation::steps()
{
    QFETCH(QString, error);
    QFETCH(QString, selector);
    QFETCH(QString, extra);
    QFETCH(QString, logKey);

    LauncherRuntime runtime(false, QUrl(u"https://127.0.0.1:9"_s));
    QQmlEngine engine;
    QQmlComponent component(&engine);
    QString document = passingDocument;
    // The constant is shared by the rows, so a copy is edited. Each replace() changes it in place
    // and returns it, which lets the calls chain.
    document.replace(u"%ERROR%"_s, error).replace(u"%SELECTOR%"_s, selector).replace(u"%EXTRA%"_s, extra);
    component.setData(document.toUtf8(), QUrl(u"file:///fixture/Window.qml"_s));
    // Declared after the engine, so the root object is destroyed before the engine it depends on.
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));

    // Must be set up before the validation runs, and fails the row if the message never comes. The
    // key's dots are escaped and only its start is anchored, so further details may follow:
    // "launcher.qml_repair_action_state_invalid" also matches with values after it.
    if (!logKey.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^"_s + QRegularExpression::escape(logKey)));
    QCOMPARE(validateQmlInteractions(root.get(), runtime.repairService(), runtime.backendMetadataService()),
             logKey.isEmpty());
}

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(tst_QmlInteractionValidation)
#include "tst_QmlInteractionValidation.moc"
