#include "runtime/AppController.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QLocale>
#include <QTimer>
#include <QVersionNumber>

#include <cmath>

#include "accounts/AuthenticationService.h"
#include "accounts/BackendMetadataService.h"
#include "content/ContentViewModel.h"
#include "content/SystemStatusViewModel.h"
#include "core/BuildConfig.h"
#include "core/GameProfile.h"
#include "core/GameProfileCatalog.h"
#include "core/HttpTransport.h"
#include "core/LauncherSettings.h"
#include "core/SignatureVerifier.h"
#include "core/StructuredLogger.h"
#include "diagnostics/ClientTelemetryUploadService.h"
#include "integrity/LauncherUpdateService.h"
#include "integrity/RepairService.h"
#include "runtime/GameProcessService.h"

using namespace Qt::StringLiterals;

namespace {

const QString initialGameId = u"varnoke-2006"_s;

QVersionNumber runningVersion()
{
    return QVersionNumber::fromString(QString::fromLatin1(Halvern::BuildConfig::launcherVersion));
}

int compareWithRunning(const QString &version)
{
    return QVersionNumber::compare(runningVersion(), QVersionNumber::fromString(version));
}

QString localeTag()
{
    return QLocale().name().replace(u'_', u'-');
}

// Rows: from; columns: to; in the order of AppController::LauncherState.
constexpr bool transitionAllowed[7][7] = {
    // ready  checking repairing updating starting running error
    {false, true, true, true, true, false, true},    // ready
    {true, false, true, false, true, false, true},   // checking
    {true, false, false, false, false, false, true},  // repairing
    {true, false, false, false, false, false, true},  // updating
    {true, true, false, false, false, true, true},    // starting
    {true, true, false, false, false, false, true},   // running
    {true, true, true, true, true, false, false},     // error
};

} // namespace

AppController::AppController(LauncherSettings *settings, GameProfileCatalog *profileCatalog, HttpTransport *transport,
                             AuthenticationService *authService, ContentViewModel *contentModel,
                             SystemStatusViewModel *systemStatusModel,
                             ClientTelemetryUploadService *telemetryService, SignatureVerifier *signatureVerifier,
                             BackendMetadataService *metadataService, LauncherUpdateService *launcherUpdateService,
                             RepairService *repairService, GameProcessService *gameProcessService,
                             bool startNetwork, QObject *parent)
    : QObject(parent)
    , settings(settings)
    , profileCatalog(profileCatalog)
    , transport(transport)
    , authService(authService)
    , contentModel(contentModel)
    , systemStatusModel(systemStatusModel)
    , telemetryService(telemetryService)
    , signatureVerifier(signatureVerifier)
    , metadataService(metadataService)
    , launcherUpdateService(launcherUpdateService)
    , repairService(repairService)
    , gameProcessService(gameProcessService)
    , m_selectedGameId(initialGameId)
    // The first text is shown before any catalogue could be chosen.
    , m_statusText(u"Ready to play"_s)
{
    systemStatusModel->setGameContext(m_selectedGameId, deploymentChannel());

    launcherCompatible = settings->developmentMode();
    releaseChecked = settings->developmentMode();
    lastAuthenticated = authService->authenticated();
    lastRelaxedFileChecks = authService->relaxedFileChecks();

    connect(authService, &AuthenticationService::changed, this, &AppController::onAuthenticationChanged);
    connect(contentModel, &ContentViewModel::nonBlockingError, this, &AppController::onNonBlockingError);
    connect(systemStatusModel, &SystemStatusViewModel::playAvailabilityChecked, this,
            &AppController::onPlayAvailabilityChecked);
    connect(authService, &AuthenticationService::gameLoginTicketReceived, this,
            &AppController::onGameLoginTicketReceived);
    connect(authService, &AuthenticationService::gameLoginTicketFailed, this,
            &AppController::onGameLoginTicketFailed);
    connect(settings, &LauncherSettings::settingsChanged, this, &AppController::onSettingsChanged);
    connect(profileCatalog, &GameProfileCatalog::changed, this, &AppController::onProfilesChanged);
    connect(repairService, &RepairService::progressChanged, this, [this](double progress, const QString &message) {
        if (!integrityOperationAbandoned)
            onOperationProgress(progress, message);
    });
    connect(repairService, &RepairService::verifiedForLaunch, this, &AppController::handleVerifiedForLaunch);
    connect(repairService, &RepairService::updateAvailabilityChecked, this,
            &AppController::onUpdateAvailabilityChecked);
    connect(repairService, &RepairService::installationRequired, this, &AppController::onInstallationRequired);
    connect(repairService, &RepairService::repairCompleted, this, &AppController::onRepairCompleted);
    connect(repairService, &RepairService::failed, this, &AppController::handleIntegrityFailure);
    connect(repairService, &RepairService::updateCompleted, this, &AppController::onGameUpdateCompleted);
    connect(launcherUpdateService, &LauncherUpdateService::progressChanged, this, &AppController::onOperationProgress);
    connect(launcherUpdateService, &LauncherUpdateService::handedOff, this,
            &AppController::onLauncherUpdateHandedOff);
    connect(launcherUpdateService, &LauncherUpdateService::failed, this, &AppController::onLauncherUpdateFailed);
    connect(gameProcessService, &GameProcessService::bootstrapStarted, this, &AppController::onBootstrapStarted);
    connect(gameProcessService, &GameProcessService::clientStarted, this, &AppController::onClientStarted);
    connect(gameProcessService, &GameProcessService::launchFailed, this, &AppController::onLaunchFailed);
    connect(gameProcessService, &GameProcessService::clientExited, this, &AppController::onClientExited);
    connect(systemStatusModel, &SystemStatusViewModel::versionHintsReceived, this,
            &AppController::handleVersionHints);
    connect(metadataService, &BackendMetadataService::configurationAccepted, this,
            &AppController::handleConfigurationAccepted);
    connect(metadataService, &BackendMetadataService::refreshStarted, this,
            &AppController::onMetadataRefreshStarted);
    connect(metadataService, &BackendMetadataService::releaseAccepted, this, &AppController::handleReleaseAccepted);
    connect(metadataService, &BackendMetadataService::releaseNotPublished, this,
            &AppController::onReleaseNotPublished);
    connect(metadataService, &BackendMetadataService::configurationFailed, this,
            &AppController::handleConfigurationFailed);
    connect(metadataService, &BackendMetadataService::releaseFailed, this, &AppController::handleReleaseFailed);

    if (settings->developmentMode()) {
        qWarning().noquote()
            << "launcher development mode is enabled; explicit integrity bypasses are permitted";
        setStatusText(tr("Development mode"));
    } else if (!signatureVerifier->hasTrustedKeys()) {
        setStatusText(tr("The launcher needs to be reinstalled."));
    }

    if (startNetwork) {
        if (transport->isConfigured()) {
            systemStatusModel->refresh();
            refreshMetadata();
        }
        QTimer::singleShot(0, authService, &AuthenticationService::restoreRememberedSession);
    }
}

QString AppController::stateName(int state)
{
    switch (state) {
    case Ready:
        return u"ready"_s;
    case Checking:
        return u"checking"_s;
    case Repairing:
        return u"repairing"_s;
    case Updating:
        return u"updating"_s;
    case Starting:
        return u"starting"_s;
    case Running:
        return u"running"_s;
    default:
        return u"error"_s;
    }
}

// Properties.

QString AppController::selectedGameId() const
{
    return m_selectedGameId;
}

QString AppController::selectedGameName() const
{
    return profileCatalog->displayName(m_selectedGameId);
}

QVariantList AppController::gameProfiles() const
{
    return profileCatalog->visibleProfiles();
}

QVariantMap AppController::selectedGameProfile() const
{
    return profileCatalog->profileMap(m_selectedGameId);
}

QString AppController::launcherState() const
{
    return stateName(m_state);
}

QString AppController::statusText() const
{
    return m_statusText;
}

bool AppController::busy() const
{
    return m_state == Checking || m_state == Repairing || m_state == Updating || m_state == Starting;
}

bool AppController::clientRunning() const
{
    return m_state == Running;
}

bool AppController::canPlay() const
{
    return profileCatalog->isLaunchable(m_selectedGameId) && m_state == Ready && authService->authenticated()
        && launcherCompatible && releaseChecked && !m_launcherUpdateMandatory && !m_gameUpdateAvailable
        && authService->selectedGameAccountId() > 0;
}

bool AppController::canGameAction() const
{
    if (busy() || clientRunning() || !selectedGameInjects())
        return false;
    if (gameAction() == u"play"_s)
        return canPlay();
    return profileCatalog->profileMap(m_selectedGameId).value(u"supportsRepair"_s).toBool();
}

QString AppController::gameAction() const
{
    if (installationRequired)
        return u"install"_s;
    if (m_gameUpdateAvailable)
        return u"update"_s;
    if (m_repairRequired)
        return u"repair"_s;
    return u"play"_s;
}

bool AppController::repairRequired() const
{
    return m_repairRequired;
}

bool AppController::canReinstallLauncher() const
{
    return launcherReinstallRequired && releaseChecked && !acceptedRelease.version.isEmpty()
        && acceptedRelease.size > 0 && acceptedRelease.sha256.size() == 32
        && (m_state == Ready || m_state == Error);
}

bool AppController::gameUpdateAvailable() const
{
    return m_gameUpdateAvailable;
}

qlonglong AppController::gameUpdateGeneration() const
{
    return m_gameUpdateGeneration;
}

double AppController::operationProgress() const
{
    return m_operationProgress;
}

QString AppController::installationRoot() const
{
    return settings->installationRootFor(m_selectedGameId);
}

QString AppController::channel() const
{
    return settings->channelFor(m_selectedGameId);
}

QString AppController::language() const
{
    return settings->language();
}

bool AppController::developmentMode() const
{
    return settings->developmentMode();
}

bool AppController::firstLaunch() const
{
    return settings->firstLaunch();
}

bool AppController::launcherUpdateAvailable() const
{
    return m_launcherUpdateAvailable;
}

bool AppController::launcherUpdateMandatory() const
{
    return m_launcherUpdateMandatory;
}

QString AppController::launcherUpdateVersion() const
{
    return acceptedRelease.version;
}

QUrl AppController::apiBaseUrl() const
{
    return settings->backendUrl();
}

QString AppController::installationId() const
{
    return settings->installationId();
}

// Shared steps.

bool AppController::transitionTo(LauncherState target)
{
    if (target == m_state)
        return true;
    const int from = m_state;
    const int to = target;
    const bool allowed = from >= Ready && from <= Error && to >= Ready && to <= Error && transitionAllowed[from][to];
    if (!allowed) {
        qCritical().noquote() << "invalid launcher transition from" << stateName(from) << "to" << stateName(to);
        m_statusText = tr("The launcher encountered an unexpected error. Please try again.");
        Q_EMIT stateChanged();
        return false;
    }
    m_state = target;
    qInfo().noquote() << "launcher state" << from << "->" << to;
    Q_EMIT stateChanged();
    return true;
}

void AppController::setStatusText(const QString &text)
{
    m_statusText = text;
    Q_EMIT stateChanged();
    if (m_state == Error && !text.trimmed().isEmpty())
        Q_EMIT errorPresented(text);
}

void AppController::resetLaunchPipeline()
{
    awaitingPlayAvailability = false;
    launchPending = false;
    playAvailabilityAnswered = false;
    serversAvailable = false;
    serverStatusKnown = false;
    configurationAnswered = false;
    releaseAnswered = false;
    launchVerificationStarted = false;
    launchVerificationDeferred = false;
}

void AppController::clearRepairFlags()
{
    if (m_repairRequired) {
        m_repairRequired = false;
        Q_EMIT gameActionChanged();
        Q_EMIT stateChanged();
    }
    if (launcherReinstallRequired) {
        launcherReinstallRequired = false;
        Q_EMIT stateChanged();
    }
}

void AppController::presentError(const QString &text)
{
    setStatusText(text);
    Q_EMIT errorPresented(text);
}

void AppController::clearLaunchPaths()
{
    verifiedClientPath.clear();
    verifiedLibraryPath.clear();
    verifiedCrashReporterPath.clear();
}

void AppController::refreshMetadata()
{
    metadataService->refresh(localeTag(), deploymentChannel());
}

void AppController::startIntegrityOperation(IntegrityOperation operation, const QString &channel)
{
    // While an abandoned check runs, the start is refused inside the call,
    // and that answer is this start's.
    startingIntegrityOperation = true;
    // Unless refused as busy, it looks at the folder saved last, with the
    // checks of the account signed in now.
    const bool relaxed = authService->relaxedFileChecks();
    if (!repairService->isBusy()) {
        savedFolderUnchecked = false;
        operationRelaxedFileChecks = relaxed;
    }
    repairService->start(operation, m_selectedGameId, channel, settings->installationRootFor(m_selectedGameId),
                         settings->bootstrapperPath(), settings->componentEnvelopePath(), relaxed);
    startingIntegrityOperation = false;
}

// Whether a result of the repair service is that of the abandoned check; the
// service runs one operation at a time, so it ends the abandonment.
bool AppController::takeAbandonedResult()
{
    if (!integrityOperationAbandoned || startingIntegrityOperation)
        return false;
    integrityOperationAbandoned = false;
    return true;
}

bool AppController::dropAbandonedResult()
{
    if (!takeAbandonedResult())
        return false;
    qWarning().noquote() << "integrity result of an operation no longer under way; ignored";
    startDeferredVerification();
    checkSavedFolder();
    return true;
}

// The check for launch that waited for an abandoned one to end, if its play
// road is still under way.
void AppController::startDeferredVerification()
{
    if (!launchVerificationDeferred)
        return;
    launchVerificationDeferred = false;
    if (launchPending && launchVerificationStarted && m_state == Starting)
        startIntegrityOperation(IntegrityOperation::VerifyForLaunch, deploymentChannel());
}

// The check that setInstallationRoot queued was refused while the operation
// for the previous folder ran, or while the game started; it runs once that
// operation or that start has ended (a start refused meanwhile reports while
// the operation still runs). Should it be refused then as well (the signed
// metadata that the saved setting asked for again has not answered yet), the
// folder stays unchecked until a later check is scheduled, which the flags
// that the previous folder's result left do not hold back.
void AppController::checkSavedFolder()
{
    if (!savedFolderUnchecked || repairService->isBusy())
        return;
    verifyingAfterLaunchFailure = false;
    if (m_state == Checking) {
        setProgress(0);
        transitionTo(Ready);
    }
    // A check that starts clears savedFolderUnchecked.
    checkGameUpdate();
}

void AppController::setProgress(double progress)
{
    m_operationProgress = progress;
}

QString AppController::deploymentChannel() const
{
    return settings->deploymentDefaultChannel(m_selectedGameId);
}

bool AppController::selectedGameInjects() const
{
    return profileCatalog->launchStrategy(m_selectedGameId) == GameProfile::InjectX86;
}

void AppController::clearError()
{
    if (m_state == Error)
        transitionTo(Ready);
}

// Game actions and the play road.

void AppController::activateGameAction()
{
    if (!canGameAction())
        return;
    const QString action = gameAction();
    if (action == u"update"_s)
        updateGame();
    else if (action == u"install"_s || action == u"repair"_s)
        repair();
    else
        play();
}

void AppController::repair()
{
    if ((m_state != Ready && m_state != Error) || !selectedGameInjects())
        return;
    transitionTo(Ready);
    setProgress(0);
    if (transitionTo(Repairing))
        startIntegrityOperation(IntegrityOperation::Repair, deploymentChannel());
}

void AppController::updateGame()
{
    if (!m_gameUpdateAvailable || (m_state != Ready && m_state != Error) || !selectedGameInjects())
        return;
    transitionTo(Ready);
    setProgress(0);
    if (transitionTo(Updating))
        startIntegrityOperation(IntegrityOperation::Update, deploymentChannel());
}

void AppController::play()
{
    if (!canPlay()) {
        if (!selectedGameInjects())
            setStatusText(tr("The current client is not available yet."));
        return;
    }
    setProgress(0);
    if (!transitionTo(Starting))
        return;
    launchPending = true;
    awaitingPlayAvailability = true;
    playAvailabilityAnswered = false;
    serversAvailable = false;
    serverStatusKnown = false;
    configurationAnswered = false;
    releaseAnswered = false;
    launchVerificationStarted = false;
    refreshMetadata();
    setStatusText(tr("Checking server availability…"));
    systemStatusModel->checkPlayAvailability();
}

void AppController::onPlayAvailabilityChecked(bool available, bool statusKnown)
{
    if (!awaitingPlayAvailability || m_state != Starting)
        return;
    awaitingPlayAvailability = false;
    playAvailabilityAnswered = true;
    serversAvailable = available;
    serverStatusKnown = statusKnown;
    continueLaunch();
}

void AppController::continueLaunch()
{
    if (!launchPending || m_state != Starting || !playAvailabilityAnswered || !configurationAnswered
        || !releaseAnswered)
        return;
    const bool enabled = profileCatalog->isEnabled(m_selectedGameId);
    const bool fit = launcherCompatible && !m_launcherUpdateMandatory && enabled;
    if (launchVerificationStarted) {
        // A refresh that a settings change started while the check ran has
        // answered. Answers that would have closed the gate end Play as its
        // failure would: its check must not start the game.
        if (fit) {
            // The check ended first and left its paths.
            if (!verifiedClientPath.isEmpty())
                startVerifiedLaunch();
            return;
        }
        abandonPlay();
        showUnfitLauncher(enabled);
        checkSavedFolder();
        return;
    }
    setProgress(0.1);
    if (fit) {
        launchVerificationStarted = true;
        setStatusText(tr("Checking the installation…"));
        // The check of a play road that has ended still runs: the service
        // would refuse a second one as busy, so this one waits for its end.
        if (integrityOperationAbandoned && repairService->isBusy()) {
            launchVerificationDeferred = true;
            return;
        }
        startIntegrityOperation(IntegrityOperation::VerifyForLaunch, deploymentChannel());
        return;
    }
    resetLaunchPipeline();
    transitionTo(Ready);
    showUnfitLauncher(enabled);
}

void AppController::showUnfitLauncher(bool gameEnabled)
{
    if (m_launcherUpdateMandatory && !acceptedRelease.version.isEmpty())
        setStatusText(tr("Mandatory launcher update %1 is available.").arg(acceptedRelease.version));
    else if (gameEnabled)
        setStatusText(tr("A launcher update is required."));
    else
        setStatusText(tr("This game is currently unavailable."));
}

void AppController::handleVerifiedForLaunch(const QString &clientPath, const QString &dllPath,
                                            const QString &crashReporterPath)
{
    if (launcherReinstallRequired) {
        launcherReinstallRequired = false;
        Q_EMIT stateChanged();
    }
    // Only this play's own check, or the one after a failed launch, may lead
    // anywhere. A check whose play road has already ended (a metadata failure
    // in the meantime, a refused operation, a later play) would otherwise
    // start the game past whatever ended that road.
    if (takeAbandonedResult() || (!launchVerificationStarted && !verifyingAfterLaunchFailure)) {
        qWarning().noquote() << "installation verified for a launch that is no longer under way; ignored";
        startDeferredVerification();
        checkSavedFolder();
        return;
    }
    if (verifyingAfterLaunchFailure) {
        verifyingAfterLaunchFailure = false;
        setProgress(0);
        transitionTo(Ready);
        presentError(tr("Halvern could not start, but the installation looks correct. Please try again. If the "
                        "problem continues, open the launcher logs."));
        return;
    }
    if (launchPending && !serversAvailable) {
        const bool statusWasKnown = serverStatusKnown;
        resetLaunchPipeline();
        setProgress(0);
        transitionTo(Ready);
        presentError(statusWasKnown ? tr("The game servers are currently unavailable, likely due to maintenance. "
                                         "Please try again shortly.")
                                    : tr("The server status could not be checked. Check your connection and try "
                                         "again."));
        checkSavedFolder();
        return;
    }
    verifiedClientPath = clientPath;
    verifiedLibraryPath = dllPath;
    verifiedCrashReporterPath = crashReporterPath;
    // A refresh that a settings change started while the check ran has not
    // answered yet: the game starts once it has, if it lets this launcher.
    if (launchPending && (!configurationAnswered || !releaseAnswered))
        return;
    startVerifiedLaunch();
}

void AppController::startVerifiedLaunch()
{
    resetLaunchPipeline();
    if (!transitionTo(Starting)) {
        clearLaunchPaths();
        return;
    }
    setProgress(0.85);
    setStatusText(tr("Preparing the game…"));
    requestGameLogin();
}

// The account service runs one request at a time and refuses a ticket while
// another one is out, as if no game account were selected. Such a request is
// the player's own (the account popup reloads the game accounts, a game
// account is added) and ends by itself: the ticket is asked for once it has.
void AppController::requestGameLogin()
{
    if (authService->authenticated() && authService->busy()) {
        gameLoginDeferred = true;
        return;
    }
    gameLoginDeferred = false;
    authService->prepareGameLogin();
}

// Queued after the account service has ended its request: from inside its
// signal, a new request would come before the rest of the service's answer
// (a first game account it goes on to create).
void AppController::resumeGameLogin()
{
    if (!gameLoginDeferred || authService->busy())
        return;
    if (m_state != Starting || verifiedClientPath.isEmpty()) {
        gameLoginDeferred = false;
        return;
    }
    requestGameLogin();
}

void AppController::onGameLoginTicketReceived(const QString &username, const QString &token)
{
    if (m_state != Starting || verifiedClientPath.isEmpty() || verifiedLibraryPath.isEmpty()
        || verifiedCrashReporterPath.isEmpty())
        return;
    const QString clientPath = verifiedClientPath;
    const QString libraryPath = verifiedLibraryPath;
    const QString crashReporterPath = verifiedCrashReporterPath;
    clearLaunchPaths();
    launchedGameId = m_selectedGameId;
    gameProcessService->launchClient(settings->bootstrapperPath(), clientPath, libraryPath, crashReporterPath,
                                     username, token, settings->language());
}

void AppController::onGameLoginTicketFailed(const QString &message)
{
    recordLauncherFailure(u"game.login"_s, message);
    qWarning().noquote() << "game login preparation failed:" << message;
    clearLaunchPaths();
    setProgress(0);
    transitionTo(Ready);
    presentError(message);
    checkSavedFolder();
}

void AppController::onBootstrapStarted()
{
    // A bootstrapper that cannot start reports the failure first; the
    // re-verification that follows keeps its own text and progress.
    if (m_state != Starting)
        return;
    setProgress(0.9);
    setStatusText(tr("Starting Halvern…"));
}

void AppController::onClientStarted(uint)
{
    setProgress(1.0);
    transitionTo(Running);
    setStatusText(tr("Halvern is running"));
}

void AppController::onLaunchFailed(const QString &message)
{
    const QString gameId = launchedGameId.isEmpty() ? m_selectedGameId : launchedGameId;
    launchedGameId.clear();
    recordLauncherFailure(u"game.launch"_s, gameId, message);
    qWarning().noquote() << "client launch failed:" << message;
    // Another game may have been selected while this one ran; a re-check of
    // that one would say nothing about the game that failed.
    handleLaunchFailure(gameId == m_selectedGameId);
}

void AppController::onClientExited()
{
    launchedGameId.clear();
    if (telemetryService)
        telemetryService->uploadPending();
    setProgress(0);
    transitionTo(Ready);
    setStatusText(tr("Halvern closed"));
    scheduleUpdateCheck();
}

void AppController::recordLauncherFailure(const QString &operation, const QString &message)
{
    recordLauncherFailure(operation, m_selectedGameId, message);
}

void AppController::recordLauncherFailure(const QString &operation, const QString &gameId, const QString &message)
{
    if (telemetryService)
        telemetryService->recordLauncherFailure(operation, gameId, message);
}

void AppController::handleLaunchFailure(bool recheck)
{
    resetLaunchPipeline();
    clearLaunchPaths();
    setProgress(0);
    if (recheck) {
        verifyingAfterLaunchFailure = true;
        if (transitionTo(Checking)) {
            setStatusText(tr("Halvern could not start. Checking the installation…"));
            startIntegrityOperation(IntegrityOperation::VerifyForLaunch, settings->channelFor(m_selectedGameId));
            return;
        }
    }
    verifyingAfterLaunchFailure = false;
    transitionTo(Error);
    setStatusText(tr("Halvern could not start. Please try again."));
}

void AppController::onOperationProgress(double progress, const QString &message)
{
    setProgress(std::isnan(progress) ? 0.0 : qBound(0.0, progress, 1.0));
    setStatusText(message);
}

void AppController::onUpdateAvailabilityChecked(bool updateAvailable, qlonglong generation)
{
    if (dropAbandonedResult())
        return;
    resetLaunchPipeline();
    verifyingAfterLaunchFailure = false;
    installationRequired = false;
    m_gameUpdateAvailable = updateAvailable;
    m_gameUpdateGeneration = generation;
    Q_EMIT gameActionChanged();
    clearRepairFlags();
    setProgress(0);
    transitionTo(Ready);
    setStatusText(updateAvailable ? tr("Game update available") : tr("Ready to play"));
    Q_EMIT gameUpdateChanged();
    checkSavedFolder();
}

void AppController::onInstallationRequired(qlonglong generation)
{
    if (dropAbandonedResult())
        return;
    resetLaunchPipeline();
    verifyingAfterLaunchFailure = false;
    installationRequired = true;
    m_gameUpdateAvailable = false;
    m_gameUpdateGeneration = generation;
    clearRepairFlags();
    setProgress(0);
    transitionTo(Ready);
    setStatusText(tr("Halvern is ready to install."));
    Q_EMIT gameActionChanged();
    Q_EMIT gameUpdateChanged();
    checkSavedFolder();
}

void AppController::onRepairCompleted()
{
    if (dropAbandonedResult())
        return;
    installationRequired = false;
    m_gameUpdateAvailable = false;
    Q_EMIT gameActionChanged();
    clearRepairFlags();
    setProgress(1.0);
    transitionTo(Ready);
    setStatusText(tr("Installation repaired and verified"));
    Q_EMIT gameUpdateChanged();
    checkSavedFolder();
}

void AppController::onGameUpdateCompleted(qlonglong generation)
{
    if (dropAbandonedResult())
        return;
    m_gameUpdateAvailable = false;
    m_gameUpdateGeneration = generation;
    Q_EMIT gameActionChanged();
    clearRepairFlags();
    setProgress(1.0);
    transitionTo(Ready);
    setStatusText(tr("Game updated"));
    Q_EMIT gameUpdateChanged();
    checkSavedFolder();
}

void AppController::handleIntegrityFailure(const QString &message, bool repairRequired,
                                           bool launcherReinstallRequired)
{
    if (dropAbandonedResult())
        return;
    resetLaunchPipeline();
    qWarning().noquote() << "integrity operation failed:" << message;
    const LauncherState failedIn = m_state;
    recordLauncherFailure(failedIn == Repairing ? u"game.repair"_s
                          : failedIn == Updating ? u"game.update"_s
                                                 : u"game.installation_check"_s,
                          message);
    verifyingAfterLaunchFailure = false;
    setProgress(0);
    if (repairRequired != m_repairRequired) {
        m_repairRequired = repairRequired;
        Q_EMIT gameActionChanged();
        Q_EMIT stateChanged();
    }
    if (launcherReinstallRequired != this->launcherReinstallRequired) {
        this->launcherReinstallRequired = launcherReinstallRequired;
        Q_EMIT stateChanged();
    }
    transitionTo(Error);
    if (launcherReinstallRequired)
        setStatusText(tr("A launcher file is missing or damaged. Reinstall or update the launcher."));
    else if (failedIn == Repairing)
        setStatusText(tr("The game could not be repaired. Please try again."));
    else if (failedIn == Updating)
        setStatusText(tr("The game update could not be installed. Please try again."));
    else if (repairRequired)
        setStatusText(tr("Some game files are missing or damaged. Run Repair before playing."));
    else
        setStatusText(tr("The installation could not be checked. Please try again."));
    checkSavedFolder();
}

bool AppController::updateCheckPossible() const
{
    return (m_state == Ready || m_state == Error) && !repairService->isBusy() && launcherCompatible
        && releaseChecked && !m_launcherUpdateMandatory && authService->authenticated()
        && profileCatalog->isEnabled(m_selectedGameId);
}

void AppController::checkGameUpdate()
{
    if (!updateCheckPossible() || !selectedGameInjects())
        return;
    setProgress(0);
    if (transitionTo(Checking))
        startIntegrityOperation(IntegrityOperation::CheckForUpdate, deploymentChannel());
}

void AppController::scheduleUpdateCheck()
{
    // What a result said about a folder that has since been replaced does not
    // make a check of the saved one needless.
    if (updateCheckScheduled || (!savedFolderUnchecked && (installationRequired || m_gameUpdateAvailable))
        || !updateCheckPossible())
        return;
    updateCheckScheduled = true;
    QTimer::singleShot(0, this, [this] {
        updateCheckScheduled = false;
        checkGameUpdate();
    });
}

// Metadata, versions and the launcher update.

void AppController::onMetadataRefreshStarted()
{
    if (settings->developmentMode())
        return;
    launcherCompatible = false;
    releaseChecked = false;
    // A play request waits for this refresh's answers: what the superseded
    // ones said has just been withdrawn.
    configurationAnswered = false;
    releaseAnswered = false;
    profileCatalog->resetProfiles();
    setStatusText(tr("Checking launcher updates…"));
}

void AppController::handleConfigurationAccepted(const BackendConfiguration &configuration)
{
    launcherCompatible = compareWithRunning(configuration.minimumLauncherVersion) >= 0;
    profileCatalog->applyServerProfiles(configuration);
    if (launcherCompatible) {
        if (profileCatalog->isEnabled(m_selectedGameId)) {
            Q_EMIT stateChanged();
            if (!launchPending)
                scheduleUpdateCheck();
        } else {
            setStatusText(tr("This game is currently unavailable."));
        }
    } else {
        setStatusText(tr("A launcher update is required."));
    }
    if (launchPending) {
        configurationAnswered = true;
        continueLaunch();
    }
}

void AppController::handleConfigurationFailed(const QString &message)
{
    recordLauncherFailure(u"launcher.configuration"_s, message);
    qWarning().noquote() << "signed backend metadata rejected:" << message;
    const QString text = tr("The launcher could not verify its configuration. Please try again later.");
    if (endPlayRequest(text) || settings->developmentMode())
        return;
    launcherCompatible = false;
    showMetadataFailure(text);
}

void AppController::handleReleaseAccepted(const BackendLauncherRelease &release)
{
    const bool newer = compareWithRunning(release.version) < 0;
    acceptedRelease = release;
    m_launcherUpdateAvailable = newer;
    releaseChecked = true;
    m_launcherUpdateMandatory =
        compareWithRunning(release.minimumSupportedVersion) < 0 || (newer && release.mandatory);
    if (m_launcherUpdateMandatory)
        setStatusText(tr("Mandatory launcher update %1 is available.").arg(release.version));
    else if (newer)
        setStatusText(tr("Launcher update %1 is available.").arg(release.version));
    else
        Q_EMIT stateChanged();
    if (!launchPending)
        scheduleUpdateCheck();
    Q_EMIT launcherUpdateChanged();
    if (launchPending) {
        releaseAnswered = true;
        continueLaunch();
    }
}

void AppController::onReleaseNotPublished()
{
    releaseChecked = true;
    m_launcherUpdateMandatory = false;
    m_launcherUpdateAvailable = false;
    acceptedRelease = BackendLauncherRelease();
    Q_EMIT launcherUpdateChanged();
    Q_EMIT stateChanged();
    if (!launchPending)
        scheduleUpdateCheck();
    if (launchPending) {
        releaseAnswered = true;
        continueLaunch();
    }
}

void AppController::handleReleaseFailed(const QString &message)
{
    recordLauncherFailure(u"launcher.update_check"_s, message);
    qWarning().noquote() << "signed launcher release metadata unavailable:" << message;
    const QString text = tr("The launcher could not check for updates. Please try again later.");
    if (endPlayRequest(text) || settings->developmentMode())
        return;
    releaseChecked = false;
    m_launcherUpdateAvailable = false;
    acceptedRelease = BackendLauncherRelease();
    Q_EMIT launcherUpdateChanged();
    showMetadataFailure(text);
}

// Ends a Play that has not asked for its login ticket yet; a check still
// running is abandoned, so that its result starts nothing.
void AppController::abandonPlay()
{
    if (launchVerificationStarted && repairService->isBusy())
        integrityOperationAbandoned = true;
    gameLoginDeferred = false;
    clearLaunchPaths();
    resetLaunchPipeline();
    setProgress(0);
    transitionTo(Ready);
}

bool AppController::endPlayRequest(const QString &text)
{
    if (!launchPending)
        return false;
    abandonPlay();
    presentError(text);
    checkSavedFolder();
    return true;
}

// Play asked for by an account whose session has ended, before its login
// ticket: a session that begins before its check ends is not the one that
// asked, and no game starts for it. Nobody is signed in to be told. The
// session may also end with the request that held the ticket back.
void AppController::endPlayOfEndedSession()
{
    abandonPlay();
    setStatusText(tr("Ready to play"));
    checkSavedFolder();
}

void AppController::showMetadataFailure(const QString &text)
{
    // Only an idle launcher falls into Error: during a game, a repair or an
    // update, Error would let a second operation start beside the running
    // one, and would be left over a game that then starts.
    if (m_state == Ready || m_state == Error) {
        transitionTo(Error);
        setStatusText(text);
    } else {
        presentError(text);
    }
}

void AppController::handleVersionHints(const LauncherVersionHints &hints)
{
    if (launchPending)
        return;
    if (!hints.launcherVersion.isEmpty()
        && (!launcherCompatible || !releaseChecked || hints.launcherVersion != acceptedRelease.version
            || hints.launcherMandatory != acceptedRelease.mandatory)
        && transport->isConfigured())
        refreshMetadata();
    if (!hints.gameId.isEmpty() && !hints.channel.isEmpty() && hints.generation > 0
        && hints.gameId == m_selectedGameId && hints.channel == deploymentChannel()
        && hints.generation != m_gameUpdateGeneration)
        scheduleUpdateCheck();
}

void AppController::updateLauncher()
{
    if (m_launcherUpdateAvailable && (m_state == Ready || m_state == Error))
        startLauncherUpdate();
}

void AppController::reinstallLauncher()
{
    if (canReinstallLauncher())
        startLauncherUpdate();
}

void AppController::startLauncherUpdate()
{
    transitionTo(Ready);
    setProgress(0);
    if (transitionTo(Updating))
        launcherUpdateService->startUpdate(acceptedRelease, QCoreApplication::applicationDirPath());
}

void AppController::onLauncherUpdateHandedOff()
{
    setStatusText(tr("Launcher update is being installed…"));
    QCoreApplication::quit();
}

void AppController::onLauncherUpdateFailed(const QString &message)
{
    recordLauncherFailure(u"launcher.update"_s, message);
    qWarning().noquote() << "launcher update failed:" << message;
    setProgress(0);
    transitionTo(Error);
    setStatusText(tr("The launcher update could not be installed. Please try again."));
}

// Sign-in, settings, game selection.

void AppController::onAuthenticationChanged()
{
    const bool authenticated = authService->authenticated();
    const bool relaxed = authService->relaxedFileChecks();
    const bool justSignedIn = authenticated && !lastAuthenticated;
    const bool signedOut = !authenticated && lastAuthenticated;
    const bool accountFlagChanged = authenticated && lastAuthenticated && relaxed != lastRelaxedFileChecks;
    lastAuthenticated = authenticated;
    lastRelaxedFileChecks = relaxed;
    Q_EMIT stateChanged();
    if (signedOut && (launchPending || gameLoginDeferred))
        endPlayOfEndedSession();
    // A check under way looks at the files as the account it started for has
    // them checked. Another account, or this one with its flag changed, would
    // be shown what it was not asked about, and its own check is refused as
    // busy: the running one's result is dropped and the installation is
    // checked again once it ends, as after a folder is saved.
    if ((justSignedIn || accountFlagChanged) && relaxed != operationRelaxedFileChecks && repairService->isBusy()) {
        if (m_state == Checking || integrityOperationAbandoned) {
            integrityOperationAbandoned = true;
            savedFolderUnchecked = true;
        } else if (launchPending && launchVerificationStarted) {
            // Play's own check: the game starts only over files checked as
            // this account has them checked now, so Play checks again once
            // the running check has ended.
            integrityOperationAbandoned = true;
            launchVerificationDeferred = true;
        }
    }
    if (gameLoginDeferred && !authService->busy())
        QTimer::singleShot(0, this, &AppController::resumeGameLogin);
    if (!authenticated)
        return;
    if (!transport->isConfigured())
        return;
    if (telemetryService)
        telemetryService->uploadPending();
    if (!authService->busy() && !authService->gameAccountsLoaded())
        authService->refreshGameAccounts();
    if (justSignedIn || accountFlagChanged)
        scheduleUpdateCheck();
}

void AppController::onSettingsChanged()
{
    Q_EMIT settingsChanged();
    if (transport->isConfigured()) {
        refreshMetadata();
        authService->restoreRememberedSession();
    }
}

void AppController::onProfilesChanged()
{
    Q_EMIT profilesChanged();
    Q_EMIT selectedGameChanged();
    Q_EMIT stateChanged();
}

void AppController::onNonBlockingError(const QString &message)
{
    qWarning().noquote() << message;
    if (m_state == Ready)
        setStatusText(message);
}

void AppController::selectGame(const QString &gameId)
{
    if (!profileCatalog->contains(gameId) || gameId == m_selectedGameId || busy())
        return;
    m_selectedGameId = gameId;
    installationRequired = false;
    m_gameUpdateAvailable = false;
    m_gameUpdateGeneration = 0;
    Q_EMIT gameUpdateChanged();
    Q_EMIT gameActionChanged();
    if (m_repairRequired) {
        m_repairRequired = false;
        Q_EMIT gameActionChanged();
        Q_EMIT stateChanged();
    }
    systemStatusModel->setGameContext(m_selectedGameId, deploymentChannel());
    systemStatusModel->refresh();
    contentModel->setGameId(m_selectedGameId);
    Q_EMIT selectedGameChanged();
    Q_EMIT settingsChanged();
    if (!selectedGameInjects())
        setStatusText(tr("Support for this game is planned for a later release."));
    else if (m_state == Running)
        setStatusText(tr("Halvern is running"));
    else
        setStatusText(tr("Ready to play"));
}

bool AppController::setInstallationRoot(const QString &path)
{
    QString localPath = path;
    const QUrl url(path, QUrl::TolerantMode);
    if (url.isLocalFile())
        localPath = url.toLocalFile();
    QString error;
    if (!settings->setInstallationRoot(m_selectedGameId, localPath, error)) {
        setStatusText(error);
        return false;
    }
    if (installationRequired) {
        installationRequired = false;
        Q_EMIT gameActionChanged();
    }
    if (m_repairRequired) {
        m_repairRequired = false;
        Q_EMIT gameActionChanged();
        Q_EMIT stateChanged();
    }
    setStatusText(tr("Installation location saved."));
    // An operation under way keeps to the folder it started in, and what it
    // finds is not about the saved one. A repair or an update is let finish;
    // a check of the previous folder says nothing worth showing. A start goes
    // on with the installation it verifies: should it end before the game
    // runs, the saved folder is checked then (once running, the check that
    // follows the game's end sees it).
    if (m_state == Starting || (repairService->isBusy() && m_state != Running)) {
        if (m_state == Checking)
            integrityOperationAbandoned = true;
        savedFolderUnchecked = true;
    }
    QTimer::singleShot(0, this, &AppController::checkGameUpdate);
    return true;
}

bool AppController::setChannel(const QString &value)
{
    QString error;
    if (!settings->setChannel(m_selectedGameId, value, error)) {
        setStatusText(error);
        return false;
    }
    m_gameUpdateAvailable = false;
    m_gameUpdateGeneration = 0;
    Q_EMIT gameUpdateChanged();
    Q_EMIT gameActionChanged();
    systemStatusModel->setGameContext(m_selectedGameId, deploymentChannel());
    systemStatusModel->refresh();
    if (m_repairRequired) {
        m_repairRequired = false;
        Q_EMIT gameActionChanged();
        Q_EMIT stateChanged();
    }
    setStatusText(tr("Update channel changed to %1.").arg(value));
    return true;
}

bool AppController::setLanguage(const QString &value)
{
    QString error;
    if (!settings->setLanguage(value, error)) {
        setStatusText(error);
        return false;
    }
    // The news in the new language.
    contentModel->refreshNews();
    const QString name = value == u"fr"_s ? tr("French") : tr("English");
    setStatusText(tr("Launcher and game language changed to %1.").arg(name));
    return true;
}

void AppController::openLogDirectory()
{
    const QString directory = StructuredLogger::logDirectory();
    if (!directory.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(directory));
}
