#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/BuildConfig.h"
#include "core/StructuredLogger.h"
#include "runtime/AppController.h"
#include "runtime/LauncherCommandLine.h"
#include "runtime/LauncherEngine.h"
#include "runtime/LauncherNetworkAccessManagerFactory.h"
#include "runtime/LauncherRuntime.h"
#include "runtime/LauncherUrlProtocol.h"
#include "runtime/MainWindowActivation.h"
#include "runtime/QmlInteractionValidation.h"
#include "runtime/SingleInstanceGuard.h"
#include "runtime/UpdateAcknowledgement.h"

using namespace Qt::StringLiterals;

// The module lives in a static library: referencing its registration keeps
// it in the program.
void qml_register_types_Halvern_Launcher();

namespace {

constexpr int notifyPrimaryTimeoutMs = 2000;

QString instanceServerName(const LauncherCommandLine &commandLine)
{
    // A validation run never meets, or disturbs, a launcher the user runs.
    if (commandLine.isValidationRun())
        return u"Halvern.Tarnwick.QmlValidation.%1"_s.arg(QCoreApplication::applicationPid());
    return u"Halvern.Tarnwick.v1"_s;
}

// The primary instance from the runtime on; the translator, the engine and
// then the runtime are destroyed in that order when it returns.
int runPrimary(const LauncherCommandLine &commandLine, SingleInstanceGuard &guard)
{
    if (!commandLine.isValidationRun()) {
        QString error;
        if (!registerLauncherUrlProtocol(QCoreApplication::applicationFilePath(), error))
            qWarning().noquote() << "launcher.protocol_registration_failed" << error;
    }
    qInfo() << "launcher.started" << QCoreApplication::applicationVersion();

    LauncherRuntime runtime(!commandLine.isValidationRun());
    AppController *controller = runtime.appController();
    // Declared before the engine, so it outlives every manager the engine
    // made with it; it is destroyed on return, after the engine.
    LauncherNetworkAccessManagerFactory networkFactory(controller->apiBaseUrl(),
                                                       controller->installationId().toLatin1());

    QQmlApplicationEngine engine;
    engine.setNetworkAccessManagerFactory(&networkFactory);
    const std::unique_ptr<QObject> signInPictures = preloadSignInPictures(&engine);
    QTranslator translator;
    applyLanguage(qApp, controller, &engine, &translator);
    QObject::connect(controller, &AppController::settingsChanged, qApp,
                     [controller, &engine, &translator] { applyLanguage(qApp, controller, &engine, &translator); });
    QQmlContext *context = engine.rootContext();
    context->setContextProperty(u"appController"_s, controller);
    context->setContextProperty(u"authService"_s, runtime.authenticationService());
    context->setContextProperty(u"contentModel"_s, runtime.contentModel());
    context->setContextProperty(u"systemStatusModel"_s, runtime.systemStatusModel());
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, qApp,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    loadMainWindow(&engine);
    if (engine.rootObjects().isEmpty())
        return 1;

    // The validation runs check every part of the window; the window creates
    // some of them only after its first frame, which a validation run, never
    // shown, does not draw.
    if (commandLine.validateQml || commandLine.validateQmlInteractions) {
        QVariant created;
        QMetaObject::invokeMethod(engine.rootObjects().constFirst(), "createDeferredParts",
                                  Q_RETURN_ARG(QVariant, created));
        if (!created.toBool())
            return 1;
    }
    if (commandLine.validateQmlInteractions)
        return validateQmlInteractions(engine.rootObjects().constFirst(), runtime.repairService(),
                                       runtime.backendMetadataService())
            ? 0
            : 1;
    if (commandLine.validateQml)
        return 0;

    if (!commandLine.acknowledgementPath.isEmpty() && !writeUpdateAcknowledgement(commandLine.acknowledgementPath)) {
        qCritical("launcher.update_acknowledgement_failed");
        return 1;
    }

    // The window's system-menu and minimise styles have no counterpart on
    // this platform; the frameless window is used as it is.
    QObject *rootObject = engine.rootObjects().constFirst();
    QWindow *window = qobject_cast<QWindow *>(rootObject);
    QObject::connect(&guard, &SingleInstanceGuard::activationRequested, qApp, [window] { raiseMainWindow(window); });
    const LauncherUrlContext urlContext{window, rootObject, runtime.contentModel()};
    QObject::connect(&guard, &SingleInstanceGuard::urlActivationRequested, qApp,
                     [urlContext](const QUrl &url) { handleLauncherUrl(urlContext, url); });
    if (commandLine.launcherUrl) {
        const QUrl url = *commandLine.launcherUrl;
        QTimer::singleShot(0, qApp, [urlContext, url] { handleLauncherUrl(urlContext, url); });
    }

    return QGuiApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Standard error stands in for the debugger output, which never ends the
    // program: a reader of it that went away must fail the write, not end the
    // launcher. Qt ignores the signal itself only once it writes to a socket,
    // and resets it in the programs it starts.
    std::signal(SIGPIPE, SIG_IGN);
    limitMallocArenas();
    QCoreApplication::setApplicationName(u"Halvern Launcher"_s);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Halvern::BuildConfig::launcherVersion));
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setOrganizationDomain(u"launcher.halvern.local"_s);
    QGuiApplication app(argc, argv);
    volatile auto registerModule = &qml_register_types_Halvern_Launcher;
    Q_UNUSED(registerModule);

    const LauncherCommandLine commandLine = LauncherCommandLine::parse(QCoreApplication::arguments());

    applyLauncherStyle();
    limitTextureAtlas();

    if (commandLine.validateFonts)
        return QGuiApplication::font().family().compare("Arial"_L1, Qt::CaseInsensitive) == 0 ? 0 : 1;

    QIcon icon;
    for (const auto *path : {":/assets/halvern-icon-32.png", ":/assets/halvern-icon-64.png", ":/assets/halvern-icon-128.png"})
        icon.addFile(QString::fromLatin1(path));
    QGuiApplication::setWindowIcon(icon);

    // Standard error stands in for the debugger output.
    QString logError;
    if (!StructuredLogger::install(logError))
        std::fprintf(stderr, "%s\n", qPrintable(logError));

    SingleInstanceGuard guard(instanceServerName(commandLine));
    if (!guard.tryBecomePrimary()) {
        const bool notified = commandLine.launcherUrl ? guard.notifyPrimary(*commandLine.launcherUrl, notifyPrimaryTimeoutMs)
                                                      : guard.notifyPrimary(notifyPrimaryTimeoutMs);
        qInfo() << "launcher.secondary_instance" << "notified=" << notified;
        return notified ? 0 : 1;
    }
    return runPrimary(commandLine, guard);
}
