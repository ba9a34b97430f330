// A launcher update as it ends in real life: the helper program replaces
// the installed launcher with a complete package holding this build's
// launcher, starts it with "--update-ack", and the restarted launcher writes
// "ready" once its window exists. The helper then removes its work folder.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class LauncherRestartAfterUpdateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void helperRestartsTheUpdatedLauncher();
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

QTEST_GUILESS_MAIN(LauncherRestartAfterUpdateTest)
#include "tst_LauncherRestartAfterUpdate.moc"
