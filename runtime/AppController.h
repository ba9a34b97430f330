#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

#include "core/BackendConfiguration.h"
#include "core/BackendLauncherRelease.h"
#include "content/LauncherVersionHints.h"

class AuthenticationService;
class BackendMetadataService;
class ClientTelemetryUploadService;
class ContentViewModel;
class GameProcessService;
class GameProfileCatalog;
class HttpTransport;
class LauncherSettings;
class LauncherUpdateService;
class RepairService;
class SignatureVerifier;
class SystemStatusViewModel;
enum class IntegrityOperation : int;

// The launcher's state machine and the hub that QML sees as "appController".
// It is the only object that drives the services: it listens to their
// signals and calls their operations, and none of them knows it. Everything
// runs on the GUI thread and every connection is direct, so a service may
// answer inside the very call that asked it; every handler reads the flags as
// they are at that moment.
class AppController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedGameId READ selectedGameId NOTIFY selectedGameChanged)
    Q_PROPERTY(QString selectedGameName READ selectedGameName NOTIFY selectedGameChanged)
    Q_PROPERTY(QVariantList gameProfiles READ gameProfiles NOTIFY profilesChanged)
    Q_PROPERTY(QVariantMap selectedGameProfile READ selectedGameProfile NOTIFY selectedGameChanged)
    Q_PROPERTY(QString launcherState READ launcherState NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool clientRunning READ clientRunning NOTIFY stateChanged)
    Q_PROPERTY(bool canPlay READ canPlay NOTIFY stateChanged)
    Q_PROPERTY(bool canGameAction READ canGameAction NOTIFY stateChanged)
    Q_PROPERTY(QString gameAction READ gameAction NOTIFY gameActionChanged)
    Q_PROPERTY(bool repairRequired READ repairRequired NOTIFY stateChanged)
    Q_PROPERTY(bool canReinstallLauncher READ canReinstallLauncher NOTIFY stateChanged)
    Q_PROPERTY(bool gameUpdateAvailable READ gameUpdateAvailable NOTIFY gameUpdateChanged)
    Q_PROPERTY(qlonglong gameUpdateGeneration READ gameUpdateGeneration NOTIFY gameUpdateChanged)
    Q_PROPERTY(double operationProgress READ operationProgress NOTIFY stateChanged)
    Q_PROPERTY(QString installationRoot READ installationRoot NOTIFY settingsChanged)
    Q_PROPERTY(QString channel READ channel NOTIFY settingsChanged)
    Q_PROPERTY(QString language READ language NOTIFY settingsChanged)
    Q_PROPERTY(bool developmentMode READ developmentMode CONSTANT)
    Q_PROPERTY(bool firstLaunch READ firstLaunch CONSTANT)
    Q_PROPERTY(bool launcherUpdateAvailable READ launcherUpdateAvailable NOTIFY launcherUpdateChanged)
    Q_PROPERTY(bool launcherUpdateMandatory READ launcherUpdateMandatory NOTIFY launcherUpdateChanged)
    Q_PROPERTY(QString launcherUpdateVersion READ launcherUpdateVersion NOTIFY launcherUpdateChanged)

public:
    enum LauncherState : int {
        Ready = 0,
        Checking = 1,
        Repairing = 2,
        Updating = 3,
        Starting = 4,
        Running = 5,
        Error = 6,
    };

    // Every pointer is borrowed and must outlive the controller.
    AppController(LauncherSettings *settings, GameProfileCatalog *profileCatalog, HttpTransport *transport,
                  AuthenticationService *authService, ContentViewModel *contentModel,
                  SystemStatusViewModel *systemStatusModel, ClientTelemetryUploadService *telemetryService,
                  SignatureVerifier *signatureVerifier, BackendMetadataService *metadataService,
                  LauncherUpdateService *launcherUpdateService, RepairService *repairService,
                  GameProcessService *gameProcessService, bool startNetwork, QObject *parent = nullptr);

    // "ready", "checking", …; any value outside the enumeration gives "error".
    static QString stateName(int state);

    QString selectedGameId() const;
    QString selectedGameName() const;
    QVariantList gameProfiles() const;
    QVariantMap selectedGameProfile() const;
    QString launcherState() const;
    QString statusText() const;
    bool busy() const;
    bool clientRunning() const;
    bool canPlay() const;
    bool canGameAction() const;
    QString gameAction() const;
    bool repairRequired() const;
    bool canReinstallLauncher() const;
    bool gameUpdateAvailable() const;
    qlonglong gameUpdateGeneration() const;
    double operationProgress() const;
    QString installationRoot() const;
    QString channel() const;
    QString language() const;
    bool developmentMode() const;
    bool firstLaunch() const;
    bool launcherUpdateAvailable() const;
    bool launcherUpdateMandatory() const;
    QString launcherUpdateVersion() const;

    // For main(): the QML engine's network access.
    QUrl apiBaseUrl() const;
    QString installationId() const;

    Q_INVOKABLE void selectGame(const QString &gameId);
    Q_INVOKABLE void play();
    Q_INVOKABLE void repair();
    Q_INVOKABLE void updateGame();
    Q_INVOKABLE void activateGameAction();
    Q_INVOKABLE void updateLauncher();
    Q_INVOKABLE void reinstallLauncher();
    Q_INVOKABLE bool setInstallationRoot(const QString &path);
    Q_INVOKABLE bool setChannel(const QString &value);
    Q_INVOKABLE bool setLanguage(const QString &value);
    Q_INVOKABLE void openLogDirectory();
    Q_INVOKABLE void clearError();

Q_SIGNALS:
    void selectedGameChanged();
    void profilesChanged();
    void stateChanged();
    void settingsChanged();
    void launcherUpdateChanged();
    void gameUpdateChanged();
    void gameActionChanged();
    void errorPresented(QString message);

private:
    friend class AppControllerTestAccess;

    // Shared steps.
    bool transitionTo(LauncherState target);
    void setStatusText(const QString &text);
    void resetLaunchPipeline();
    void clearRepairFlags();
    void presentError(const QString &text);
    void clearLaunchPaths();
    void refreshMetadata();
    void startIntegrityOperation(IntegrityOperation operation, const QString &channel);
    bool takeAbandonedResult();
    bool dropAbandonedResult();
    void startDeferredVerification();
    void checkSavedFolder();
    void setProgress(double progress);
    QString deploymentChannel() const;
    bool selectedGameInjects() const;

    // Game actions and the play road.
    void continueLaunch();
    void showUnfitLauncher(bool gameEnabled);
    bool updateCheckPossible() const;
    void checkGameUpdate();
    void scheduleUpdateCheck();
    void recordLauncherFailure(const QString &operation, const QString &message);
    void recordLauncherFailure(const QString &operation, const QString &gameId, const QString &message);
    void handleLaunchFailure(bool recheck);
    void onPlayAvailabilityChecked(bool available, bool statusKnown);
    void onGameLoginTicketReceived(const QString &username, const QString &token);
    void onGameLoginTicketFailed(const QString &message);
    void onOperationProgress(double progress, const QString &message);
    void handleVerifiedForLaunch(const QString &clientPath, const QString &dllPath,
                                 const QString &crashReporterPath);
    void startVerifiedLaunch();
    void requestGameLogin();
    void resumeGameLogin();
    void onUpdateAvailabilityChecked(bool updateAvailable, qlonglong generation);
    void onInstallationRequired(qlonglong generation);
    void onRepairCompleted();
    void handleIntegrityFailure(const QString &message, bool repairRequired, bool launcherReinstallRequired);
    void onGameUpdateCompleted(qlonglong generation);
    void onBootstrapStarted();
    void onClientStarted(uint processId);
    void onLaunchFailed(const QString &message);
    void onClientExited();

    // Metadata, versions, settings and the launcher update.
    void startLauncherUpdate();
    void onAuthenticationChanged();
    void onSettingsChanged();
    void onProfilesChanged();
    void onLauncherUpdateHandedOff();
    void onLauncherUpdateFailed(const QString &message);
    void handleVersionHints(const LauncherVersionHints &hints);
    void handleConfigurationAccepted(const BackendConfiguration &configuration);
    void onMetadataRefreshStarted();
    void handleReleaseAccepted(const BackendLauncherRelease &release);
    void onReleaseNotPublished();
    void handleConfigurationFailed(const QString &message);
    void handleReleaseFailed(const QString &message);
    void abandonPlay();
    bool endPlayRequest(const QString &text);
    void endPlayOfEndedSession();
    void showMetadataFailure(const QString &text);
    void onNonBlockingError(const QString &message);

    LauncherSettings *settings;
    GameProfileCatalog *profileCatalog;
    HttpTransport *transport;
    AuthenticationService *authService;
    ContentViewModel *contentModel;
    SystemStatusViewModel *systemStatusModel;
    ClientTelemetryUploadService *telemetryService;
    SignatureVerifier *signatureVerifier;
    BackendMetadataService *metadataService;
    LauncherUpdateService *launcherUpdateService;
    RepairService *repairService;
    GameProcessService *gameProcessService;
    LauncherState m_state = Ready;
    QString m_selectedGameId;
    QString m_statusText;
    QString verifiedClientPath;
    QString verifiedLibraryPath;
    QString verifiedCrashReporterPath;
    // The game whose client was last handed to the game process service,
    // until it exits or fails; empty before the first launch.
    QString launchedGameId;
    double m_operationProgress = 0;
    bool launcherCompatible = false;
    bool releaseChecked = false;
    bool m_launcherUpdateMandatory = false;
    bool m_launcherUpdateAvailable = false;
    bool m_gameUpdateAvailable = false;
    qint64 m_gameUpdateGeneration = 0;
    bool installationRequired = false;
    bool m_repairRequired = false;
    bool launcherReinstallRequired = false;
    bool awaitingPlayAvailability = false;
    bool updateCheckScheduled = false;
    bool launchPending = false;
    bool playAvailabilityAnswered = false;
    bool serversAvailable = false;
    bool serverStatusKnown = false;
    bool configurationAnswered = false;
    bool releaseAnswered = false;
    bool launchVerificationStarted = false;
    bool verifyingAfterLaunchFailure = false;
    // A check for launch whose play road ended runs on in the repair service;
    // what it reports and its result must not act on whatever the launcher
    // does meanwhile.
    bool integrityOperationAbandoned = false;
    // Play's check for launch is due while such an abandoned check still
    // runs: it starts once that one has ended.
    bool launchVerificationDeferred = false;
    // A folder was saved while an integrity operation ran for the previous
    // one, or while the game started: once that operation ends, or that start
    // ends before the game runs, the saved folder is checked. Any operation
    // that starts on the saved folder takes the place of that check. The same
    // holds for an account whose files are checked otherwise than the running
    // check does.
    bool savedFolderUnchecked = false;
    // The account flag that the integrity operation under way was started with.
    bool operationRelaxedFileChecks = false;
    // Inside RepairService::start: a result given there answers that start.
    bool startingIntegrityOperation = false;
    // The installation is verified for launch, and the login ticket waits
    // for the account service to end the request it is busy with.
    bool gameLoginDeferred = false;
    bool lastAuthenticated = false;
    bool lastRelaxedFileChecks = false;
    BackendLauncherRelease acceptedRelease;
};
