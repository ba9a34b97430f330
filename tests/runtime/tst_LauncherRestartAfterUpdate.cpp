// A launcher update as it ends in real life: the helper program replaces
// the installed launcher with a complete package holding this build's
// launcher, starts it with "--update-ack", and the restarted launcher writes
// "ready" once its window exists. The helper then removes its work folder.
// And the whole road with the real programs: the running launcher's update
// service downloads, checks and extracts the signed package and starts the
// package's helper, which installs it once that launcher has ended and
// starts the new one.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>

#include "HelperFixture.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int processTimeoutMs = 120000;

const QFileDevice::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

bool copyExecutable(const QString &from, const QString &to)
{
    return QDir().mkpath(QFileInfo(to).absolutePath()) && QFile::copy(from, to) && QFile::setPermissions(to, executable);
}

qint64 endedProcessId()
{
    QProcess process;
    process.start(u"/bin/true"_s, QStringList());
    if (!process.waitForStarted())
        return 0;
    const qint64 processId = process.processId();
    process.waitForFinished();
    return processId;
}

// The process id in the log line "launcher.started" of the restarted
// launcher, or 0.
qint64 startedLauncher()
{
    QDirIterator files(qEnvironmentVariable("XDG_DATA_HOME"), {u"launcher.jsonl"_s}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.contains("launcher.started"))
                continue;
            const qsizetype key = line.indexOf("\"processId\":");
            if (key >= 0)
                return line.mid(key + 12, line.indexOf(',', key) - key - 12).toLongLong();
        }
    }
    return 0;
}

// Reaps the processes this one adopted as a subreaper, with their exit codes
// (-1 for one ended by a signal); true once none is left.
bool adoptedProcessesEnded(QList<int> &exitCodes)
{
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) {
            if (errno == EINTR)
                continue;
            return errno == ECHILD;
        }
        if (info.si_pid == 0)
            return false;
        exitCodes.append(info.si_code == CLD_EXITED ? info.si_status : -1);
    }
}

// The files of that name below folder.
QStringList filesNamed(const QString &folder, const QString &name)
{
    QStringList found;
    QDirIterator files(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        found.append(files.next());
    return found;
}

} // namespace

class LauncherRestartAfterUpdateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void helperRestartsTheUpdatedLauncher();
    void updateFromTheRunningLauncher_data();
    void updateFromTheRunningLauncher();
};

void LauncherRestartAfterUpdateTest::helperRestartsTheUpdatedLauncher()
{
    // The restarted launcher is the helper's child; once the helper has
    // ended it becomes ours, and the test ends it by its process id.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);

    QTemporaryDir base(QDir::tempPath() + u"/u-XXXXXX"_s);
    QVERIFY(base.isValid());
    const QString installation = base.filePath(u"launcher"_s);
    const QString package = base.filePath(u"updates/0.1.21"_s);
    const QString acknowledgement = base.filePath(u"updates/0.1.21.ack"_s);
    QVERIFY(HelperFixture::writeFile(installation + u"/Tarnwick"_s, "old launcher"));
    QVERIFY(HelperFixture::writeFile(installation + u"/Fennrow"_s, "old helper"));
    QVERIFY(copyExecutable(QStringLiteral(TARNWICK), package + u"/Tarnwick"_s));
    QVERIFY(copyExecutable(QStringLiteral(FENNROW), package + u"/Fennrow"_s));
    QVERIFY(HelperFixture::sealLauncherPackage(package, u"0.1.21"_s));

    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QStringLiteral(FENNROW),
                 {u"--apply-update"_s, u"--install-root"_s, installation, u"--staged-root"_s, package,
                  u"--parent-pid"_s, QString::number(endedProcessId()), u"--version"_s, u"0.1.21"_s, u"--ack"_s,
                  acknowledgement});
    QVERIFY(helper.waitForFinished(processTimeoutMs));
    const qint64 launcher = startedLauncher();
    const auto endLauncher = qScopeGuard([launcher] {
        if (launcher > 0 && ::kill(pid_t(launcher), SIGTERM) == 0)
            ::waitpid(pid_t(launcher), nullptr, 0);
    });
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);

    QCOMPARE(HelperFixture::readFile(acknowledgement), QByteArray("ready"));
    QCOMPARE(HelperFixture::readFile(installation + u"/Tarnwick"_s), HelperFixture::readFile(QStringLiteral(TARNWICK)));
    QVERIFY(!QFileInfo::exists(installation + u"/.halvern-update/0.1.21"_s));
    // Still running, and ours now.
    QVERIFY(launcher > 0);
    QCOMPARE(::kill(pid_t(launcher), 0), 0);
    QCOMPARE(QFileInfo(u"/proc/%1/stat"_s.arg(launcher)).exists(), true);
}

void LauncherRestartAfterUpdateTest::updateFromTheRunningLauncher_data()
{
    QTest::addColumn<bool>("delta");
    QTest::newRow("complete package") << false;
    QTest::newRow("delta from the running version") << true;
}

// The new launcher is the launcher double, which acknowledges at once: the
// helper's own limit on the acknowledgement is not what this road tests.
void LauncherRestartAfterUpdateTest::updateFromTheRunningLauncher()
{
    QFETCH(bool, delta);
    // The helper is started detached: it becomes ours once its starter has
    // ended, and so does the new launcher once the helper has.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);

    QTemporaryDir base(QDir::tempPath() + u"/r-XXXXXX"_s);
    QVERIFY(base.isValid());
    const QString installation = base.filePath(u"launcher"_s);
    // Unchanged by the delta, and larger than its plan: the delta is the
    // smaller package.
    const QByteArray readme(20000, 'r');
    QVERIFY(HelperFixture::writeFile(installation + u"/Tarnwick"_s, "old launcher"));
    QVERIFY(HelperFixture::writeFile(installation + u"/Fennrow"_s, "old helper"));
    QVERIFY(HelperFixture::writeFile(installation + u"/readme.txt"_s, readme));
    QVERIFY(HelperFixture::writeFile(installation + u"/old.dat"_s, "obsolete"));

    const QString release = base.filePath(u"release"_s);
    const QString package = release + u"/package"_s;
    QVERIFY(copyExecutable(HelperFixture::launcherDouble(), package + u"/Tarnwick"_s));
    QVERIFY(copyExecutable(QStringLiteral(FENNROW), package + u"/Fennrow"_s));
    const QByteArray launcher = HelperFixture::readFile(HelperFixture::launcherDouble());
    const QByteArray helper = HelperFixture::readFile(QStringLiteral(FENNROW));
    if (delta) {
        const QJsonObject plan{{u"schemaVersion"_s, 1},
                               {u"fromVersion"_s, u"0.1.20"_s},
                               {u"toVersion"_s, u"0.2.0"_s},
                               {u"files"_s, QJsonArray{HelperFixture::planFile(u"Tarnwick"_s, launcher),
                                                       HelperFixture::planFile(u"Fennrow"_s, helper),
                                                       HelperFixture::planFile(u"readme.txt"_s, readme)}},
                               {u"replace"_s, QJsonArray{u"Tarnwick"_s, u"Fennrow"_s}},
                               {u"remove"_s, QJsonArray{u"old.dat"_s}}};
        QVERIFY(HelperFixture::writeFile(package + u"/launcher-update-plan.json"_s, QJsonDocument(plan).toJson()));
    } else {
        QVERIFY(HelperFixture::writeFile(package + u"/readme.txt"_s, readme));
    }
    // A delta release signs a complete package that is not served: falling
    // back to it would fail the update.
    QVERIFY(HelperFixture::sealLauncherPackage(package, u"0.2.0"_s, delta ? u"0.1.20"_s : QString()));

    // A data folder of this row's own, for the running launcher and the
    // helper and new launcher it starts, which inherit it.
    const QString dataFolder = base.filePath(u"data"_s);
    QVERIFY(QDir().mkpath(dataFolder));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_DATA_HOME"_s, dataFolder);
    environment.remove(u"HALVERN_LAUNCHER_DOUBLE"_s);

    QProcess runningLauncher;
    runningLauncher.setProcessEnvironment(environment);
    runningLauncher.setProcessChannelMode(QProcess::ForwardedChannels);
    runningLauncher.start(QStringLiteral(LAUNCHER_UPDATE_DRIVER), {installation, release});
    QVERIFY(runningLauncher.waitForFinished(processTimeoutMs));
    QCOMPARE(runningLauncher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runningLauncher.exitCode(), 0);

    QList<int> exitCodes;
    QTRY_VERIFY_WITH_TIMEOUT(adoptedProcessesEnded(exitCodes), processTimeoutMs);
    // The helper, and the new launcher unless the helper reaped it itself.
    QVERIFY(!exitCodes.isEmpty());
    QCOMPARE(exitCodes, QList<int>(exitCodes.size(), 0));
    const QStringList acknowledgements = filesNamed(dataFolder, u"started.ok"_s);
    QCOMPARE(acknowledgements.size(), 1);
    QCOMPARE(HelperFixture::readFile(acknowledgements.constFirst()), QByteArray("started"));
    QCOMPARE(HelperFixture::readFile(acknowledgements.constFirst() + u".args"_s),
             "--update-ack " + QFile::encodeName(acknowledgements.constFirst()) + '\n');
    QCOMPARE(HelperFixture::readFile(installation + u"/Tarnwick"_s), launcher);
    QCOMPARE(HelperFixture::readFile(installation + u"/Fennrow"_s), helper);
    QCOMPARE(HelperFixture::readFile(installation + u"/readme.txt"_s), readme);
    // The complete package removes nothing; the delta what its plan says.
    QCOMPARE(QFileInfo::exists(installation + u"/old.dat"_s), !delta);
    QVERIFY(QDir(installation + u"/.halvern-update"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

QTEST_GUILESS_MAIN(LauncherRestartAfterUpdateTest)
#include "tst_LauncherRestartAfterUpdate.moc"
