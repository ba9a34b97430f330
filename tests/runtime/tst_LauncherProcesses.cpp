// The launcher program itself, started as a real process under the offscreen
// platform: its command line, exit codes, the update acknowledgement and the
// single instance. Every launcher here has settings, data and runtime folders
// of its own, since CTest runs tests side by side and two launchers sharing a
// runtime folder would meet on one instance channel.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Generous: the launcher loads its window under the sanitizers on busy cores.
constexpr int processTimeoutMs = 120000;

const QString paymentCallback = u"halvern-launcher://market/payment-complete?status=credited"_s;

// A user's folders for one or more launchers.
class LauncherHome
{
public:
    LauncherHome()
    {
        for (const char *name : {"config", "data", "runtime", "work"})
            QDir(m_root.path()).mkpath(QString::fromLatin1(name));
        QFile::setPermissions(path(u"runtime"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path(const QString &relative) const { return QDir(m_root.path()).absoluteFilePath(relative); }
    // The launcher's working directory.
    QString work() const { return path(u"work"_s); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_CONFIG_HOME"_s, path(u"config"_s));
        environment.insert(u"XDG_DATA_HOME"_s, path(u"data"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, path(u"runtime"_s));
        return environment;
    }

    std::unique_ptr<QProcess> start(const QStringList &arguments,
                                    QProcess::ProcessChannelMode errors = QProcess::ForwardedErrorChannel) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setWorkingDirectory(work());
        process->setProcessChannelMode(errors);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QStringLiteral(TARNWICK), arguments);
        return process;
    }

    // A launcher whose standard error is a pipe that nobody reads any more:
    // its reading end is closed before the launcher starts, as when the
    // program that started it has ended. Null when no pipe could be made.
    std::unique_ptr<QProcess> startWithErrorReaderGone(const QStringList &arguments,
                                                       const QProcessEnvironment &environment) const
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return nullptr;
        ::close(ends[0]);
        const int writeEnd = ends[1];
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(work());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDERR_FILENO); });
        process->start(QStringLiteral(TARNWICK), arguments);
        ::close(writeEnd);
        return process;
    }

    struct Ended
    {
        int exitCode = -1;
        qint64 processId = 0;
        QString errorOutput;
    };

    // Runs a launcher that ends by itself: its exit code (-1 when it did not
    // end normally) and its process id, for its log lines.
    Ended run(const QStringList &arguments) const
    {
        Ended ended;
        const std::unique_ptr<QProcess> process = start(arguments, QProcess::SeparateChannels);
        if (!process->waitForStarted(processTimeoutMs))
            return ended;
        ended.processId = process->processId();
        if (process->waitForFinished(processTimeoutMs) && process->exitStatus() == QProcess::NormalExit)
            ended.exitCode = process->exitCode();
        ended.errorOutput = QString::fromUtf8(process->readAllStandardError());
        // Still shown, for the reader of a failed run.
        fputs(qPrintable(ended.errorOutput), stderr);
        return ended;
    }

    // A launcher that has made its window and runs its event loop: its
    // acknowledgement "first-ack" is the sign. Null when it ended instead.
    std::unique_ptr<QProcess> startRunning() const
    {
        std::unique_ptr<QProcess> process = start({u"--update-ack"_s, u"first-ack"_s});
        const QString acknowledgement = QDir(work()).absoluteFilePath(u"first-ack"_s);
        const bool settled = QTest::qWaitFor(
            [&] { return QFileInfo::exists(acknowledgement) || process->state() == QProcess::NotRunning; },
            processTimeoutMs);
        if (!settled || process->state() != QProcess::Running || !QFileInfo::exists(acknowledgement))
            return nullptr;
        return process;
    }

    // Every log line of every launcher of this home.
    QStringList logLines() const
    {
        QStringList lines;
        QDirIterator files(path(u"data"_s), {u"launcher.jsonl"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                lines += QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        }
        return lines;
    }

    bool hasLog() const { return !logLines().isEmpty(); }

    // The log lines of one process that carry text.
    QStringList logLinesWith(const QString &text, qint64 processId = -1) const
    {
        QStringList matching;
        const QString processKey = u"\"processId\":%1,"_s.arg(processId);
        for (const QString &line : logLines()) {
            if (line.contains(text) && (processId < 0 || line.contains(processKey)))
                matching << line;
        }
        return matching;
    }

    bool schemeRegistered() const
    {
        return QFileInfo::exists(path(u"data/applications/halvern-launcher.desktop"_s));
    }

    QStringList workEntries() const
    {
        return QDir(work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QStringList runtimeEntries() const
    {
        return QDir(path(u"runtime"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private:
    // Short: the instance channel's socket path must fit in sun_path.
    QTemporaryDir m_root{QDir::tempPath() + u"/l-XXXXXX"_s};
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Ends a launcher that runs its event loop.
void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(processTimeoutMs)) {
        process.kill();
        process.waitForFinished(processTimeoutMs);
    }
}

} // namespace

class LauncherProcessesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exitCodes_data();
    void exitCodes();
    void acknowledgementIsWrittenRelativeToTheWorkingDirectory();
    void acknowledgementOptionLastIsIgnored();
    void secondStartForwardsToTheFirst_data();
    void secondStartForwardsToTheFirst();
    void secondStartWithoutAnswerFails();
    void validationRunBesideARunningLauncher();
    void errorReaderGone_data();
    void errorReaderGone();
};

void LauncherProcessesTest::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // The font check returns before the log, the guard and the window.
    QTest::addColumn<bool>("logged");
    QTest::addColumn<bool>("schemeRegistered");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("fonts") << QStringList{u"--validate-fonts"_s} << 0 << false << false << QString();
    QTest::newRow("fonts before everything else")
        << QStringList{u"--validate-qml"_s, u"--update-ack"_s, u"ack"_s, u"--validate-fonts"_s, paymentCallback}
        << 0 << false << false << QString();
    QTest::newRow("qml") << QStringList{u"--validate-qml"_s} << 0 << true << false << u"launcher.started"_s;
    QTest::newRow("qml writes no acknowledgement")
        << QStringList{u"--update-ack"_s, u"ack"_s, u"--validate-qml"_s} << 0 << true << false << QString();
    QTest::newRow("interactions") << QStringList{u"--validate-qml-interactions"_s} << 0 << true << false << QString();
    QTest::newRow("interactions with qml") << QStringList{u"--validate-qml"_s, u"--validate-qml-interactions"_s} << 0
                                           << true << false << QString();
    QTest::newRow("acknowledgement folder missing")
        << QStringList{u"--update-ack"_s, u"missing/ack"_s} << 1 << true << true
        << u"launcher.update_acknowledgement_failed"_s;
    QTest::newRow("acknowledgement path begins with a colon")
        << QStringList{u"--update-ack"_s, u":ack"_s} << 1 << true << true << u"launcher.update_acknowledgement_failed"_s;
    QTest::newRow("acknowledgement is a folder")
        << QStringList{u"--update-ack"_s, u"."_s} << 1 << true << true << u"launcher.update_acknowledgement_failed"_s;
    QTest::newRow("options are case-sensitive")
        << QStringList{u"--VALIDATE-FONTS"_s, u"--update-ack"_s, u"missing/ack"_s} << 1 << true << true
        << u"launcher.update_acknowledgement_failed"_s;
}

void LauncherProcessesTest::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, logged);
    QFETCH(bool, schemeRegistered);
    QFETCH(QString, logLine);

    const LauncherHome home;
    const LauncherHome::Ended ended = home.run(arguments);
    QVERIFY2(ended.exitCode == exitCode, qPrintable(home.logLines().join(u'\n')));
    // A window that loads cleanly says nothing about its documents.
    if (exitCode == 0)
        QVERIFY2(!ended.errorOutput.contains(u"qrc:/qt/qml/Halvern/Launcher/"_s), qPrintable(ended.errorOutput));
    QCOMPARE(home.hasLog(), logged);
    QCOMPARE(home.schemeRegistered(), schemeRegistered);
    QVERIFY(!QFileInfo::exists(QDir(home.work()).absoluteFilePath(u"ack"_s)));
    // A launcher that ended leaves no instance file behind; validation runs
    // have instance names of their own, one per run.
    QCOMPARE(home.runtimeEntries(), QStringList());
    if (!logLine.isEmpty())
        QVERIFY2(!home.logLinesWith(logLine).isEmpty(), qPrintable(home.logLines().join(u'\n')));
    // The window's documents load and react without a complaint from QML.
    QCOMPARE(home.logLinesWith(u"qrc:/qt/qml/Halvern/Launcher/"_s), QStringList());
}

void LauncherProcessesTest::acknowledgementIsWrittenRelativeToTheWorkingDirectory()
{
    const LauncherHome home;
    QDir(home.work()).mkpath(u"updates"_s);
    const std::unique_ptr<QProcess> launcher = home.start({u"--update-ack"_s, u"updates/ack"_s});
    const QString acknowledgement = QDir(home.work()).absoluteFilePath(u"updates/ack"_s);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(acknowledgement) || launcher->state() == QProcess::NotRunning,
                             processTimeoutMs);
    QCOMPARE(launcher->state(), QProcess::Running);
    QCOMPARE(fileBytes(acknowledgement), QByteArray("ready"));
    // Whole or absent: nothing else was left beside it.
    QCOMPARE(QDir(home.work()).entryList({u"*"_s}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
             QStringList{u"updates"_s});
    QCOMPARE(QDir(home.path(u"work/updates"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{u"ack"_s});
    stop(*launcher);
}

void LauncherProcessesTest::acknowledgementOptionLastIsIgnored()
{
    const LauncherHome home;
    const std::unique_ptr<QProcess> launcher = home.start({u"--update-ack"_s});
    QVERIFY(launcher->waitForStarted(processTimeoutMs));
    // Once it logged its start it holds the instance.
    QTRY_VERIFY_WITH_TIMEOUT(!home.logLinesWith(u"launcher.started"_s, launcher->processId()).isEmpty()
                                 || launcher->state() == QProcess::NotRunning,
                             processTimeoutMs);
    // A second start is answered only once the first runs its event loop,
    // which is after the acknowledgement would have been written; until
    // then a second start gives up and ends with 1.
    QTRY_VERIFY_WITH_TIMEOUT(home.run({}).exitCode == 0 || launcher->state() == QProcess::NotRunning, processTimeoutMs);
    QCOMPARE(launcher->state(), QProcess::Running);
    QCOMPARE(home.workEntries(), QStringList());
    stop(*launcher);
}

void LauncherProcessesTest::secondStartForwardsToTheFirst_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("activation") << QStringList();
    QTest::newRow("payment callback") << QStringList{paymentCallback};
    // A second start never writes an acknowledgement; only a primary does.
    QTest::newRow("with acknowledgement") << QStringList{u"--update-ack"_s, u"second-ack"_s};
}

void LauncherProcessesTest::secondStartForwardsToTheFirst()
{
    QFETCH(QStringList, arguments);
    const LauncherHome home;
    const std::unique_ptr<QProcess> first = home.startRunning();
    QVERIFY(first);

    const LauncherHome::Ended second = home.run(arguments);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(home.logLinesWith(u"launcher.secondary_instance notified= true"_s, second.processId).size(), 1);
    QCOMPARE(home.logLinesWith(u"launcher.started"_s).size(), 1);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(home.workEntries(), QStringList{u"first-ack"_s});
    stop(*first);
}

void LauncherProcessesTest::secondStartWithoutAnswerFails()
{
    const LauncherHome home;
    const std::unique_ptr<QProcess> first = home.startRunning();
    QVERIFY(first);

    // A stopped first launcher holds the instance but cannot answer.
    QCOMPARE(::kill(pid_t(first->processId()), SIGSTOP), 0);
    const LauncherHome::Ended second = home.run({});
    ::kill(pid_t(first->processId()), SIGCONT);
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(home.logLinesWith(u"launcher.secondary_instance notified= false"_s, second.processId).size(), 1);
    stop(*first);
}

void LauncherProcessesTest::validationRunBesideARunningLauncher()
{
    const LauncherHome home;
    const std::unique_ptr<QProcess> launcher = home.startRunning();
    QVERIFY(launcher);

    // The validation run is a primary of its own: it loads its window and
    // ends, instead of handing its start to the running launcher.
    const LauncherHome::Ended validation = home.run({u"--validate-qml"_s, u"--update-ack"_s, u"ack"_s});
    QCOMPARE(validation.exitCode, 0);
    QCOMPARE(home.logLinesWith(u"launcher.started"_s, validation.processId).size(), 1);
    QCOMPARE(home.logLinesWith(u"launcher.secondary_instance"_s, validation.processId).size(), 0);

    // The running launcher still holds its instance and answers.
    QCOMPARE(launcher->state(), QProcess::Running);
    QCOMPARE(home.run({}).exitCode, 0);
    QCOMPARE(home.workEntries(), QStringList{u"first-ack"_s});
    stop(*launcher);
}

void LauncherProcessesTest::errorReaderGone_data()
{
    QTest::addColumn<bool>("logFolderBlocked");
    QTest::addColumn<bool>("runtimeFolderSet");
    QTest::addColumn<bool>("logged");

    // The log's error text and then every message go to standard error.
    QTest::newRow("log folder cannot be made") << true << true << false;
    // Qt complains before the log is installed.
    QTest::newRow("no runtime folder named") << false << false << true;
}

void LauncherProcessesTest::errorReaderGone()
{
    QFETCH(bool, logFolderBlocked);
    QFETCH(bool, runtimeFolderSet);
    QFETCH(bool, logged);

    const LauncherHome home;
    QProcessEnvironment environment = home.environment();
    if (!runtimeFolderSet)
        environment.remove(u"XDG_RUNTIME_DIR"_s);
    if (logFolderBlocked) {
        // A file where the folder above the log folder belongs.
        QFile blocker(home.path(u"data/Halvern"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    const std::unique_ptr<QProcess> launcher =
        home.startWithErrorReaderGone({u"--update-ack"_s, u"first-ack"_s}, environment);
    QVERIFY(launcher);
    const QString acknowledgement = QDir(home.work()).absoluteFilePath(u"first-ack"_s);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(acknowledgement) || launcher->state() == QProcess::NotRunning,
                             processTimeoutMs);
    // A launcher killed by SIGPIPE ends with the signal's number as its code.
    QVERIFY2(launcher->state() == QProcess::Running,
             qPrintable(u"ended: status %1, code %2"_s.arg(launcher->exitStatus()).arg(launcher->exitCode())));
    QCOMPARE(fileBytes(acknowledgement), QByteArray("ready"));
    QCOMPARE(home.hasLog(), logged);
    stop(*launcher);
}

QTEST_GUILESS_MAIN(LauncherProcessesTest)
#include "tst_LauncherProcesses.moc"
