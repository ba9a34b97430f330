/*
 * Exercises the loaded window by calling its functions and emitting the services' signals, then
 * reads properties back to judge the reaction. Calls and emissions run synchronously, and a pass
 * of processEvents() lets queued work finish before the result is examined. The sequence stops at
 * the first failure. Its order matters, because the steps share one window: popups are closed
 * again between steps, and the error popup found early on is used until the end.
 */
#include "runtime/QmlInteractionValidation.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "accounts/BackendMetadataService.h"
#include "core/BackendLauncherRelease.h"
#include "integrity/RepairService.h"

using namespace Qt::StringLiterals;

namespace {

QObject *findNamed(QObject *root, const QString &name)
{
    // Searches the QObject descendants by objectName; root itself is not considered and must not
    // be null.
    return root->findChild<QObject *>(name, Qt::FindChildrenRecursively);
}

bool isOpened(const QObject *popup)
{
    // A missing popup or property reads as not open. Qt Quick sets opened only after the enter
    // transition has ended, so a popup still animating counts as closed as well.
    return popup && popup->property("opened").toBool();
}

// Reaches signals as well as functions, by name and argument count. The argument goes as a
// QVariant because that is the type of an untyped QML parameter; a false result means a null
// target or no matching method.
bool invoke(QObject *target, const char *method, const std::optional<QVariant> &argument = std::nullopt)
{
    if (!target)
        return false;
    if (argument)
        return QMetaObject::invokeMethod(target, method, Qt::DirectConnection, Q_ARG(QVariant, *argument));
    return QMetaObject::invokeMethod(target, method, Qt::DirectConnection);
}

} // namespace

bool validatePopupInteraction(QObject *target, QObject *searchRoot, const char *method, const QString &popupName,
                              const std::optional<QVariant> &argument)
{
    if (!invoke(target, method, argument)) {
        qCritical() << "launcher.qml_interaction_missing" << method;
        return false;
    }
    QCoreApplication::processEvents();
    // Looked up only after the call and its events, so a popup created on demand is found too. The
    // search starts at searchRoot because the popup need not be a descendant of target.
    QObject *popup = findNamed(searchRoot, popupName);
    if (isOpened(popup))
        return invoke(popup, "close");
    qCritical().noquote() << "launcher.qml_popup_did_not_open" << popupName;
    return false;
}

bool validateMarketPurchaseInteraction(QObject *root, bool withTwoOptions)
{
    if (!invoke(root, "openMarket")) {
        qCritical("launcher.qml_market_open_missing");
        return false;
    }
    QCoreApplication::processEvents();
    QObject *market = findNamed(root, u"marketPopup"_s);
    if (!isOpened(market)) {
        qCritical("launcher.qml_market_did_not_open");
        return false;
    }
    // One option (1 for 25) must leave the quantity selector hidden; adding a second (10 for 200)
    // must show it.
    QVariantList options{QVariantMap{{u"quantity"_s, 1}, {u"coinPrice"_s, 25}}};
    if (withTwoOptions)
        options << QVariantMap{{u"quantity"_s, 10}, {u"coinPrice"_s, 200}};
    const QVariantMap item{{u"id"_s, u"validation-sample-item"_s},
                           {u"name"_s, u"Validation sample item"_s},
                           {u"purchaseEnabled"_s, true},
                           {u"purchaseOptions"_s, options}};
    if (!invoke(market, "requestMarketPurchase", QVariant(item))) {
        qCritical("launcher.qml_market_confirmation_missing");
        return false;
    }
    QCoreApplication::processEvents();
    QObject *confirmation = findNamed(root, u"marketPurchaseConfirmation"_s);
    QObject *selector = findNamed(root, u"marketPurchaseQuantitySelector"_s);
    // Evaluated before the popups close, since an item inside a closed popup no longer reads as
    // visible.
    const bool passed = isOpened(confirmation) && selector && selector->property("visible").toBool() == withTwoOptions;
    if (!passed)
        qCritical() << "launcher.qml_market_confirmation_invalid" << withTwoOptions;
    // Both popups are closed even when the check failed, the confirmation before the market that
    // opened it.
    if (confirmation)
        invoke(confirmation, "close");
    invoke(market, "close");
    return passed;
}

bool validateQmlInteractions(QObject *root, RepairService *repairService, BackendMetadataService *metadataService)
{
    if (!validatePopupInteraction(root, root, "openSettings", u"gameSettingsPopup"_s)
        || !validatePopupInteraction(root, root, "openMarket", u"marketPopup"_s)
        || !validatePopupInteraction(root, root, "openAccount", u"accountPopup"_s)
        || !validateMarketPurchaseInteraction(root, false) || !validateMarketPurchaseInteraction(root, true))
        return false;

    QObject *errorPopup = findNamed(root, u"launcherErrorPopup"_s);
    const QString message = QCoreApplication::translate("LauncherRuntime", "A launcher error occurred.");
    if (!errorPopup || !invoke(root, "showLauncherError", QVariant(message))) {
        qCritical("launcher.qml_error_interaction_missing");
        return false;
    }
    QCoreApplication::processEvents();
    // Here an open popup is the failure: without a signed-in user, showLauncherError on the root
    // must leave it closed. The next step calls showMessage on the popup itself, which must open
    // it.
    if (isOpened(errorPopup)) {
        qCritical("launcher.qml_unauthenticated_error_popup_opened");
        return false;
    }
    if (!validatePopupInteraction(errorPopup, root, "showMessage", u"launcherErrorPopup"_s, QVariant(message)))
        return false;

    QObject *accountPopup = findNamed(root, u"accountPopup"_s);
    if (!accountPopup
        || !validatePopupInteraction(accountPopup, root, "addGameAccountRequested", u"addGameAccountPopup"_s)
        || !validatePopupInteraction(accountPopup, root, "passwordChangeRequested", u"passwordResetPopup"_s))
        return false;

    const QString repairText = QCoreApplication::translate("LauncherRuntime", "Game files need repair.");
    // Only the signal is emitted; no repair runs. The flags true, false must turn the action
    // button to repair, while false, true further down must make the error popup offer a
    // reinstall.
    if (!QMetaObject::invokeMethod(
            repairService, [&] { Q_EMIT repairService->failed(repairText, true, false); }, Qt::DirectConnection)) {
        qCritical("launcher.qml_repair_error_signal_missing");
        return false;
    }
    QCoreApplication::processEvents();
    QObject *actionButton = findNamed(root, u"gameActionButton"_s);
    // One action button has to serve all states, so finding a separate button under one of these
    // names fails the check.
    const bool forbiddenNames = findNamed(root, u"playButton"_s) || findNamed(root, u"repairButton"_s)
        || findNamed(root, u"gameUpdateButton"_s);
    // The expected text goes through the same translation lookup, so the comparison is not tied to
    // English.
    if (!actionButton
        || actionButton->property("text").toString()
            != QCoreApplication::translate("AuthenticatedGamePage", "REPAIR")
        || !actionButton->property("primary").toBool() || forbiddenNames) {
        qCritical("launcher.qml_repair_action_state_invalid");
        return false;
    }
    // Closes whatever the first failure signal may have opened before the second one is emitted.
    invoke(errorPopup, "close");

    BackendLauncherRelease release;
    // The release carries the running version as both its own and the minimum, so it describes no
    // newer launcher. Its host is under the reserved .invalid domain, which never resolves, and
    // the digest has the 32 bytes of a raw SHA-256.
    release.version = QCoreApplication::applicationVersion();
    release.minimumSupportedVersion = release.version;
    release.url = QUrl(u"https://downloads.invalid/launcher/validation.zip"_s);
    release.size = 100;
    release.sha256 = QByteArray(32, 'a');
    release.releaseNotesUrl = QUrl(u"https://downloads.invalid/launcher/notes"_s);
    release.mandatory = false;
    const bool accepted = QMetaObject::invokeMethod(
        metadataService, [&] { Q_EMIT metadataService->releaseAccepted(release); }, Qt::DirectConnection);
    // The release is announced before the failure, so the window already knows of it when the
    // popup's reinstall state is checked; if that emission fails, the second is not tried.
    if (!accepted
        || !QMetaObject::invokeMethod(
            repairService, [&] { Q_EMIT repairService->failed(repairText, false, true); }, Qt::DirectConnection)) {
        qCritical("launcher.qml_reinstall_recovery_signal_missing");
        return false;
    }
    QCoreApplication::processEvents();
    if (errorPopup->property("reinstallAvailable").toBool()) {
        invoke(errorPopup, "close");
        return true;
    }
    qCritical("launcher.qml_reinstall_action_unavailable");
    return false;
}
