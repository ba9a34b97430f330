// Start-up cost of the launcher's window against the smallest Qt Quick
// window.
//
// Every trial is a child process of this program: "--child bare" shows a
// 1240x720 Qt Quick window holding one Text, "--child full" the launcher's
// window over the backend double (its own process) with nothing remembered,
// so the start-up restore ends at once and the window shows. A child times
// from the engine's creation to its timed frame and reads its peak resident
// size (VmHWM) at that frame: the bare window's first frame; the full
// window's first frame that shows the sign-in page's background and logo
// decoded (both Image.status Ready). The full child also reports when the
// engine's load returned and when its first frame was swapped. A first
// start of each kind fills the shared shader cache and is reported apart;
// then trials alternate, three of each; the best time and the lowest peak of
// each kind count. Last line: the full window's time over the bare one's
// (target at most 2); before it the memory ratio (target at most 1.5).
// Needs an X display with GL: run it under xvfb-run.
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTranslator>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "bench/BackendDoubleProcess.h"
#include "bench/ProcessMemory.h"
#include "runtime/AppController.h"
#include "runtime/LauncherEngine.h"
#include "runtime/LauncherNetworkAccessManagerFactory.h"
#include "runtime/LauncherRuntime.h"

using namespace Qt::StringLiterals;

void qml_register_types_Halvern_Launcher();

namespace {

constexpr int trialsPerKind = 3;
constexpr int childTimeoutMs = 120000;

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "bench_qml_window: %s\n", qPrintable(message));
    std::exit(1);
}

// Reports, once the child's timed frame has been swapped: the seconds since
// timer started to that frame, to the end of the engine's load and to the
// first swapped frame, and the peak resident size at the timed frame; then
// ends the child. The timed frame is the first whose synchronisation found
// ready() true, so it shows what ready() waits for. The render loop may
// synchronise and swap on its own thread; the window's thread is blocked
// while it synchronises, so ready() may read the items then.
class FrameReport : public QObject
{
public:
    FrameReport(QQuickWindow *window, const QElapsedTimer &timer, double loadedSeconds,
                std::function<bool()> ready)
        : QObject(window)
        , m_timer(timer)
        , m_loadedSeconds(loadedSeconds)
        , m_ready(std::move(ready))
    {
        connect(window, &QQuickWindow::beforeSynchronizing, this, [this] {
            if (m_readyFrameState.load() == NotSynchronized && m_ready())
                m_readyFrameState.store(Synchronized);
        }, Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, this, [this] { swapped(); }, Qt::DirectConnection);
    }

private:
    enum FrameState { NotSynchronized, Synchronized, Reported };

    void swapped()
    {
        const double seconds = m_timer.nsecsElapsed() / 1e9;
        double expected = 0;
        m_firstFrameSeconds.compare_exchange_strong(expected, seconds);
        int state = Synchronized;
        if (!m_readyFrameState.compare_exchange_strong(state, Reported))
            return;
        const qint64 peakKiB = ProcessMemory::statusKiB("VmHWM");
        std::printf("seconds: %.6f\nloaded_seconds: %.6f\nfirst_frame_seconds: %.6f\npeak_kib: %lld\n", seconds,
                    m_loadedSeconds, m_firstFrameSeconds.load(), static_cast<long long>(peakKiB));
        std::fflush(stdout);
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }

    const QElapsedTimer m_timer;
    const double m_loadedSeconds;
    const std::function<bool()> m_ready;
    std::atomic_int m_readyFrameState{NotSynchronized};
    std::atomic<double> m_firstFrameSeconds{0};
};

QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

int runBare()
{
    QElapsedTimer timer;
    timer.start();
    QQmlApplicationEngine engine;
    engine.loadData(QByteArrayLiteral("import QtQuick\n"
                                      "Window { width: 1240; height: 720; visible: true; color: \"#2c2c2e\"\n"
                                      "    Text { anchors.centerIn: parent; text: \"Halvern\"; color: \"white\" }\n"
                                      "}\n"));
    const double loadedSeconds = timer.nsecsElapsed() / 1e9;
    auto *window = engine.rootObjects().isEmpty() ? nullptr
                                                  : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 2;
    // The bare window's timed frame is its first.
    new FrameReport(window, timer, loadedSeconds, [] { return true; });
    return QGuiApplication::exec();
}

// Set up as the launcher's main() sets up its window.
int runFull(const QUrl &backendUrl)
{
    volatile auto registerModule = &qml_register_types_Halvern_Launcher;
    Q_UNUSED(registerModule);
    LauncherRuntime runtime(true, backendUrl);
    AppController *controller = runtime.appController();
    LauncherNetworkAccessManagerFactory networkFactory(backendUrl, controller->installationId().toLatin1());

    QElapsedTimer timer;
    timer.start();
    QQmlApplicationEngine engine;
    engine.setNetworkAccessManagerFactory(&networkFactory);
    const std::unique_ptr<QObject> signInPictures = preloadSignInPictures(&engine);
    QTranslator translator;
    applyLanguage(qApp, controller, &engine, &translator);
    QQmlContext *context = engine.rootContext();
    context->setContextProperty(u"appController"_s, controller);
    context->setContextProperty(u"authService"_s, runtime.authenticationService());
    context->setContextProperty(u"contentModel"_s, runtime.contentModel());
    context->setContextProperty(u"systemStatusModel"_s, runtime.systemStatusModel());
    loadMainWindow(&engine);
    const double loadedSeconds = timer.nsecsElapsed() / 1e9;
    auto *window = engine.rootObjects().isEmpty() ? nullptr
                                                  : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 2;
    // The timed frame is the first that shows the sign-in page's background
    // and logo, both decoded (Image.status Ready).
    QList<QQuickItem *> pictures;
    for (const QString &name : {u"authenticationBackground"_s, u"authenticationLogo"_s}) {
        QQuickItem *picture = findItem(window->contentItem(), name);
        if (!picture)
            fail(u"the window has no %1"_s.arg(name));
        pictures.append(picture);
    }
    new FrameReport(window, timer, loadedSeconds, [pictures] {
        return std::all_of(pictures.cbegin(), pictures.cend(), [](QQuickItem *picture) {
            return picture->property("status").toInt() == 1; // Image.Ready
        });
    });
    return QGuiApplication::exec();
}

int runChild(const QString &kind, const QUrl &backendUrl)
{
    applyLauncherStyle();
    limitTextureAtlas();
    return kind == u"full"_s ? runFull(backendUrl) : runBare();
}

struct Trial
{
    double seconds = 0;
    double loadedSeconds = 0;
    double firstFrameSeconds = 0;
    qint64 peakKiB = 0;
};

Trial runTrial(const QString &kind, const QUrl &backendUrl, const QTemporaryDir &home)
{
    // A fresh home for every child: no remembered sign-in, no settings. The
    // cache folder is the run's own and shared: it holds the GL driver's and
    // Qt's compiled shaders, which a launcher finds again on every start
    // after its first one.
    QTemporaryDir trialHome(home.path() + u"/trial-XXXXXX"_s);
    if (!trialHome.isValid())
        fail(u"no temporary folder"_s);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *folder : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        environment.insert(QString::fromLatin1(folder), trialHome.filePath(QString::fromLatin1(folder).toLower()));
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"shared-cache"_s));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({u"--child"_s, kind, u"--backend"_s, backendUrl.toString()});
    child.start();
    if (!child.waitForFinished(childTimeoutMs) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        fail(u"the %1 child failed: %2"_s.arg(kind, QString::fromLocal8Bit(child.readAllStandardError().right(2000))));
    Trial trial;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("seconds: "))
            trial.seconds = line.mid(9).toDouble();
        else if (line.startsWith("loaded_seconds: "))
            trial.loadedSeconds = line.mid(16).toDouble();
        else if (line.startsWith("first_frame_seconds: "))
            trial.firstFrameSeconds = line.mid(21).toDouble();
        else if (line.startsWith("peak_kib: "))
            trial.peakKiB = line.mid(10).toLongLong();
    }
    if (trial.seconds <= 0 || trial.peakKiB <= 0)
        fail(u"the %1 child reported no first frame"_s.arg(kind));
    return trial;
}

} // namespace

int main(int argc, char *argv[])
{
    // The launcher's allocator set-up, for the bare and the full child alike.
    limitMallocArenas();
    QCoreApplication::setApplicationName(u"Halvern Launcher"_s);
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setOrganizationDomain(u"launcher.halvern.local"_s);
    QGuiApplication app(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption childOption(u"child"_s, u"Run one trial: bare or full."_s, u"kind"_s);
    const QCommandLineOption backendOption(u"backend"_s, u"The backend double's URL."_s, u"url"_s);
    parser.addOptions({childOption, backendOption});
    parser.process(app);
    if (parser.isSet(childOption))
        return runChild(parser.value(childOption), QUrl(parser.value(backendOption)));

    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        fail(u"no X display; run it under xvfb-run -a"_s);

    QProcess server;
    QString error;
    const QUrl backendUrl = startBackendDouble(server, QString::fromUtf8(HALVERN_BACKEND_DOUBLE_PROGRAM), {}, error);
    if (backendUrl.isEmpty())
        fail(error);

    QTemporaryDir home;
    if (!home.isValid())
        fail(u"no temporary folder"_s);
    // The first start of each kind fills the shared shader cache; it is
    // shown apart and not counted.
    const Trial coldBare = runTrial(u"bare"_s, backendUrl, home);
    const Trial coldFull = runTrial(u"full"_s, backendUrl, home);
    std::printf("first_start_bare_seconds: %.4f\nfirst_start_full_seconds: %.4f\nfirst_start_time_ratio: %.2f\n",
                coldBare.seconds, coldFull.seconds, coldFull.seconds / coldBare.seconds);

    QList<Trial> bare;
    QList<Trial> full;
    for (int round = 0; round < trialsPerKind; ++round) {
        bare.append(runTrial(u"bare"_s, backendUrl, home));
        full.append(runTrial(u"full"_s, backendUrl, home));
        std::printf("trial_%d_bare_seconds: %.4f\ntrial_%d_bare_peak_mib: %.1f\n", round + 1, bare.last().seconds,
                    round + 1, bare.last().peakKiB / 1024.0);
        std::printf("trial_%d_full_seconds: %.4f\ntrial_%d_full_loaded_seconds: %.4f\n"
                    "trial_%d_full_first_frame_seconds: %.4f\ntrial_%d_full_peak_mib: %.1f\n",
                    round + 1, full.last().seconds, round + 1, full.last().loadedSeconds, round + 1,
                    full.last().firstFrameSeconds, round + 1, full.last().peakKiB / 1024.0);
    }
    server.terminate();
    server.waitForFinished();

    const auto bestTrial = [](const QList<Trial> &trials) {
        return *std::min_element(trials.cbegin(), trials.cend(),
                                 [](const Trial &a, const Trial &b) { return a.seconds < b.seconds; });
    };
    const auto lowestPeak = [](const QList<Trial> &trials) {
        return std::min_element(trials.cbegin(), trials.cend(),
                                [](const Trial &a, const Trial &b) { return a.peakKiB < b.peakKiB; })
            ->peakKiB;
    };
    const double bareSeconds = bestTrial(bare).seconds;
    const Trial bestFull = bestTrial(full);
    const double fullSeconds = bestFull.seconds;
    const qint64 barePeak = lowestPeak(bare);
    const qint64 fullPeak = lowestPeak(full);
    std::printf("bare_seconds: %.4f\n", bareSeconds);
    std::printf("full_seconds: %.4f\n", fullSeconds);
    std::printf("full_loaded_seconds: %.4f\nfull_first_frame_seconds: %.4f\n", bestFull.loadedSeconds,
                bestFull.firstFrameSeconds);
    std::printf("bare_peak_mib: %.1f\n", barePeak / 1024.0);
    std::printf("full_peak_mib: %.1f\n", fullPeak / 1024.0);
    std::printf("memory_ratio: %.2f\n", double(fullPeak) / double(barePeak));
    std::printf("time_ratio: %.2f\n", fullSeconds / bareSeconds);
    return 0;
}
