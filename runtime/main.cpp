#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QWindow>

#include <cstdio>
#include <optional>

#include "core/BuildConfig.h"
#include "core/StructuredLogger.h"
#include "runtime/AppController.h"
#include "runtime/LauncherCommandLine.h"
#include "runtime/LauncherRuntime.h"
#include "runtime/LauncherUrlProtocol.h"
#include "runtime/MainWindowActivation.h"
#include "runtime/SingleInstanceGuard.h"
#include "runtime/UpdateAcknowledgement.h"

using namespace Qt::StringLiterals;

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

    QQmlApplicationEngine engine;
    QTranslator translator;
    AppController *controller = runtime.appController();
    if (controller->language() == "fr"_L1) {
        if (translator.load(u":/i18n/tarnwick_fr.qm"_s))
            QCoreApplication::installTranslator(&translator);
        else
            qWarning() << "launcher.translation_load_failed" << controller->language();
    }
    QQmlContext *context = engine.rootContext();
    context->setContextProperty(u"appController"_s, controller);
    context->setContextProperty(u"authService"_s, runtime.authenticationService());
    context->setContextProperty(u"contentModel"_s, runtime.contentModel());
    context->setContextProperty(u"systemStatusModel"_s, runtime.systemStatusModel());
    // Qt 6.4 cannot load a type from a module by name: the module's main
    // document is loaded by its resource path.
    engine.load(QUrl(u"qrc:/qt/qml/Halvern/Launcher/qml/Main.qml"_s));
    if (engine.rootObjects().isEmpty())
        return 1;

    // The interaction self-validation is not built yet: such a run fails.
    if (commandLine.validateQmlInteractions)
        return 1;
    if (commandLine.validateQml)
        return 0;

    if (!commandLine.acknowledgementPath.isEmpty() && !writeUpdateAcknowledgement(commandLine.acknowledgementPath)) {
        qCritical("launcher.update_acknowledgement_failed");
        return 1;
    }

    // The window's system-menu and minimise styles have no counterpart on
    // this platform; the frameless window is used as it is.
    QWindow *window = qobject_cast<QWindow *>(engine.rootObjects().constFirst());
    QObject::connect(&guard, &SingleInstanceGuard::activationRequested, qApp, [window] { raiseMainWindow(window); });
    // Payment callbacks reach the content model with the market screens;
    // until then a forwarded URL, like one from the command line, only
    // brings the window to the front.
    QObject::connect(&guard, &SingleInstanceGuard::urlActivationRequested, qApp,
                     [window](const QUrl &) { raiseMainWindow(window); });
    if (commandLine.launcherUrl)
        QTimer::singleShot(0, qApp, [window] { raiseMainWindow(window); });

    return QGuiApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(u"Halvern Launcher"_s);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Halvern::BuildConfig::launcherVersion));
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setOrganizationDomain(u"launcher.halvern.local"_s);
    QGuiApplication app(argc, argv);

    const LauncherCommandLine commandLine = LauncherCommandLine::parse(QCoreApplication::arguments());

    QQuickStyle::setStyle(u"Basic"_s);
    QFont font = QGuiApplication::font();
    font.setFamily(u"Arial"_s);
    QGuiApplication::setFont(font);

    if (commandLine.validateFonts)
        return QGuiApplication::font().family().compare("Arial"_L1, Qt::CaseInsensitive) == 0 ? 0 : 1;

    // The window's images come with the window itself; until then it has
    // no icon.
    QGuiApplication::setWindowIcon(QIcon());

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
