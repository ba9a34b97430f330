// The helper's root copy stays inside the installation: it refuses folders
// that others may change, does nothing when pkexec started it without
// --elevated, creates a missing root, updates only the folder it runs from,
// and never changes anything outside while an unprivileged user swaps
// folders for links.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "FakeHelperPlatform.h"
#include "HelperFixture.h"
#include "helper/HelperRun.h"

using namespace Qt::StringLiterals;
using HelperFixture::Repair;

namespace {

using Snapshot = QMap<QString, QPair<QByteArray, int>>;

const QString untrusted = u"The game installation folder may be changed by users other than root."_s;
constexpr uint nobody = 65534;

struct Run
{
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

Run runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    return run;
}

bool changeOwner(const QString &path, uint user, bool recursive = false)
{
    QStringList arguments;
    if (recursive)
        arguments.append(u"-R"_s);
    arguments << u"%1:%1"_s.arg(user) << path;
    return QProcess::execute(u"chown"_s, arguments) == 0;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A fresh folder below the root-closed one that every user may enter.
std::unique_ptr<QTemporaryDir> openWorkDirectory()
{
    auto base = HelperFixture::workDirectory();
    if (base && !setMode(base->path(), 0755))
        return nullptr;
    return base;
}

QStringList elevatedRepair(const Repair &repair)
{
    return {u"--apply-game-repair"_s, u"--plan"_s, repair.planPath, u"--elevated"_s};
}

QStringList updateArguments(const QString &installation, const QString &package, const QString &acknowledgement)
{
    return {u"--apply-update"_s, u"--install-root"_s, installation, u"--staged-root"_s, package,
            u"--parent-pid"_s, u"1"_s, u"--version"_s, u"0.2.0"_s, u"--ack"_s, acknowledgement};
}

QJsonObject outcomeLine(const Run &run)
{
    return QJsonDocument::fromJson(run.standardOutput.trimmed()).object();
}

// A root-owned folder outside every installation, with files root would
// lose if it followed a swapped link.
struct Victim
{
    QString root;
    Snapshot before;

    bool build(const QString &base)
    {
        root = base + u"/victim"_s;
        const bool written = HelperFixture::writeFile(root + u"/install/Varnoke.exe"_s, "precious client")
            && HelperFixture::writeFile(root + u"/install/Fennrow"_s, "precious helper")
            && HelperFixture::writeFile(root + u"/install/Data/sounds/a.snd"_s, "precious sound")
            && HelperFixture::writeFile(root + u"/staging/files/Data/sounds/a.snd"_s, "precious staged");
        before = HelperFixture::snapshot(root);
        return written;
    }
    bool unchanged() const { return HelperFixture::snapshot(root) == before; }
};

} // namespace

class HelperConfinementTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void startedByPkexecWithoutElevated_data();
    void startedByPkexecWithoutElevated();
    void foldersOthersMayChange_data();
    void foldersOthersMayChange();
    void freshRootThroughElevation();
    void updateOnlyOfTheRunningHelpersFolder();
    void swappedFolders_data();
    void swappedFolders();
};

void HelperConfinementTest::init()
{
    if (::geteuid() != 0)
        QSKIP("only root runs the helper's root copy");
    if (HelperFixture::rootClosedDirectory().isEmpty())
        QSKIP(HelperFixture::noRootClosedDirectory);
}

void HelperConfinementTest::startedByPkexecWithoutElevated_data()
{
    QTest::addColumn<bool>("update");
    QTest::addColumn<int>("code");
    QTest::newRow("repair") << false << 20;
    QTest::newRow("update") << true << 3;
}

void HelperConfinementTest::startedByPkexecWithoutElevated()
{
    QFETCH(bool, update);
    QFETCH(int, code);

    const auto base = openWorkDirectory();
    QVERIFY(base);
    Repair repair = HelperFixture::standardRepair(base->path());
    QVERIFY(repair.build());
    const QString acknowledgement = base->filePath(u"ack"_s);
    QVERIFY(HelperFixture::writeFile(acknowledgement, "written by someone"));
    const QString helper = HelperFixture::installHelper(repair.root);
    QVERIFY(!helper.isEmpty());
    const Snapshot before = HelperFixture::snapshot(repair.root);

    // pkexec lets its caller choose every argument.
    const QStringList arguments = update ? updateArguments(repair.root, repair.staging, acknowledgement)
                                         : QStringList{u"--apply-game-repair"_s, u"--plan"_s, repair.planPath};
    const Run run = runProgram(HelperFixture::pkexecDouble(), QStringList{helper} + arguments);
    QCOMPARE(run.exitCode, code);
    QVERIFY(run.standardOutput.isEmpty());
    QCOMPARE(HelperFixture::snapshot(repair.root), before);
    QVERIFY(!QFileInfo::exists(repair.staging + u"/result.json"_s));
    QCOMPARE(HelperFixture::readFile(acknowledgement), QByteArray("written by someone"));
}

void HelperConfinementTest::foldersOthersMayChange_data()
{
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("mode");
    QTest::newRow("owned by another user") << nobody << 0755u;
    // As a root:games 0775 folder is for a player outside that group.
    QTest::newRow("group may write") << 0u << 0775u;
    QTest::newRow("others may write") << 0u << 0757u;
    QTest::newRow("sticky, open to all") << 0u << 01777u;
}

void HelperConfinementTest::foldersOthersMayChange()
{
    QFETCH(uint, owner);
    QFETCH(uint, mode);

    const auto base = openWorkDirectory();
    QVERIFY(base);
    const QString ancestor = base->filePath(u"games"_s);
    Repair repair = HelperFixture::standardRepair(ancestor);
    QVERIFY(repair.build());
    QVERIFY(changeOwner(ancestor, owner));
    QVERIFY(setMode(ancestor, mode));
    const Snapshot before = HelperFixture::snapshot(repair.root);

    const Run run = runProgram(HelperFixture::helperProgram(), elevatedRepair(repair));
    QCOMPARE(run.exitCode, 21);
    QCOMPARE(outcomeLine(run).value(u"code"_s).toInt(), 21);
    QCOMPARE(outcomeLine(run).value(u"message"_s).toString(), untrusted);
    QCOMPARE(HelperFixture::snapshot(repair.root), before);
    QVERIFY(!QFileInfo::exists(repair.staging + u"/result.json"_s));

    // The same folder is the root itself.
    Repair below = HelperFixture::standardRepair(base->filePath(u"other"_s));
    QVERIFY(below.build());
    QVERIFY(changeOwner(below.root, owner));
    QVERIFY(setMode(below.root, mode));
    const Run onRoot = runProgram(HelperFixture::helperProgram(), elevatedRepair(below));
    QCOMPARE(onRoot.exitCode, 21);
    QCOMPARE(outcomeLine(onRoot).value(u"message"_s).toString(), untrusted);
}

void HelperConfinementTest::freshRootThroughElevation()
{
    // Part of the way exists; the installation folder and its parent do not.
    const auto base = openWorkDirectory();
    QVERIFY(base);
    Repair repair = HelperFixture::standardRepair(base->path());
    repair.root = base->filePath(u"launcher/games/Varnoke2006"_s);
    repair.plan.insert(u"installationRoot"_s, repair.root);
    for (HelperFixture::RepairFile &file : repair.files)
        file.installed.clear();
    repair.files.removeLast();
    QVERIFY(QDir().mkpath(base->filePath(u"launcher"_s)));
    QVERIFY(repair.build());
    QVERIFY(QDir(repair.root).removeRecursively());
    QVERIFY(QDir().rmdir(base->filePath(u"launcher/games"_s)));

    // The user's copy is refused the folder and elevates, as a player's
    // first install into a root-owned launcher does.
    FakeHelperPlatform platform;
    const int result =
        runHelper({HelperFixture::helperProgram(), u"--apply-game-repair"_s, u"--plan"_s, repair.planPath}, platform);
    QCOMPARE(result, 0);
    QCOMPARE(platform.starts, 1);
    const QJsonObject written =
        QJsonDocument::fromJson(HelperFixture::readFile(repair.staging + u"/result.json"_s)).object();
    QCOMPARE(written.value(u"errorCode"_s).toInt(-1), 0);
    for (const HelperFixture::RepairFile &file : std::as_const(repair.files))
        QCOMPARE(HelperFixture::readFile(repair.root + u'/' + file.path), file.signedContent);
    for (const QString &folder : {base->filePath(u"launcher/games"_s), repair.root, repair.root + u"/Data/maps"_s}) {
        struct stat info;
        QVERIFY(::lstat(QFile::encodeName(folder).constData(), &info) == 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, 0u);
        QCOMPARE(info.st_mode & 07777, mode_t(0755));
    }
}

void HelperConfinementTest::updateOnlyOfTheRunningHelpersFolder()
{
    const auto base = openWorkDirectory();
    QVERIFY(base);
    const QString running = base->filePath(u"running"_s);
    const QString other = base->filePath(u"other"_s);
    const QString helper = HelperFixture::installHelper(running);
    QVERIFY(!helper.isEmpty());
    QVERIFY(HelperFixture::writeFile(other + u"/Tarnwick"_s, "other launcher"));
    QVERIFY(HelperFixture::writeFile(other + u"/Fennrow"_s, "other helper"));
    const Snapshot otherBefore = HelperFixture::snapshot(other);
    const Snapshot runningBefore = HelperFixture::snapshot(running);

    const Run run = runProgram(helper, updateArguments(other, base->filePath(u"package"_s), base->filePath(u"ack"_s))
                                           + QStringList{u"--elevated"_s});
    QCOMPARE(run.exitCode, 6);
    QCOMPARE(QString::fromUtf8(run.standardError).trimmed(),
             u"launcher update failed: Launcher update paths are invalid."_s);
    QCOMPARE(HelperFixture::snapshot(other), otherBefore);
    QCOMPARE(HelperFixture::snapshot(running), runningBefore);
}

void HelperConfinementTest::swappedFolders_data()
{
    QTest::addColumn<bool>("update");
    QTest::addColumn<QString>("swapped");
    QTest::addColumn<bool>("installationBelowUser");
    // What the swapped folder is, relative to the test's folder.
    QTest::newRow("repair: the installation's ancestor") << false << u"user/game"_s << true;
    QTest::newRow("repair: a staging folder") << false << u"game/staging/files/Data"_s << false;
    QTest::newRow("update: the installation's ancestor") << true << u"user/game"_s << true;
}

void HelperConfinementTest::swappedFolders()
{
    QFETCH(bool, update);
    QFETCH(QString, swapped);
    QFETCH(bool, installationBelowUser);

    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    const QString bash = QStandardPaths::findExecutable(u"bash"_s);
    if (setpriv.isEmpty() || bash.isEmpty())
        QSKIP("needs setpriv and bash");

    const auto base = openWorkDirectory();
    QVERIFY(base);
    Victim victim;
    QVERIFY(victim.build(base->path()));
    QVERIFY(QDir().mkpath(base->filePath(u"user"_s)));
    QVERIFY(changeOwner(base->filePath(u"user"_s), nobody));

    // The installation is root's own; only the folder above it, or the
    // staging folder, is the user's.
    const QString game = base->filePath(installationBelowUser ? u"user/game"_s : u"game"_s);
    Repair repair = HelperFixture::standardRepair(game);
    QVERIFY(repair.build());
    QVERIFY(changeOwner(repair.staging, nobody, true));
    // A journal planted there names the victim's files by the same relative
    // paths: its recovery would remove them.
    if (installationBelowUser)
        QVERIFY(HelperFixture::writeFile(
            repair.root + u"/.halvern-repair-transaction.json"_s,
            R"({"schemaVersion":1,"generation":7,"entries":[{"target":"Varnoke.exe","backup":".halvern-backup/7/Varnoke.exe","hadOriginal":false}]})"));
    const QString helper = HelperFixture::installHelper(repair.root);
    QVERIFY(!helper.isEmpty());
    const QString acknowledgement = base->filePath(u"user/ack"_s);

    // The unprivileged user swaps the folder for a link to the victim's
    // same-named folder, and back, until it is told to stop or a minute
    // passes. It stops between two rounds: killed, it could leave a
    // command of a round behind that still moves the folder away.
    const QString target = installationBelowUser ? victim.root : victim.root + u"/staging/files/Data"_s;
    const QString folder = base->filePath(swapped);
    const QString stop = base->filePath(u"stop-racer"_s);
    QProcess racer;
    racer.start(setpriv,
                {u"--reuid=%1"_s.arg(nobody), u"--regid=%1"_s.arg(nobody), u"--clear-groups"_s, bash, u"-c"_s,
                 uR"(while [ $SECONDS -lt 60 ] && [ ! -e "$3" ]; do
                         mv -T "$1" "$1.real" && ln -s "$2" "$1" && rm "$1" && mv -T "$1.real" "$1"
                     done)"_s,
                 u"racer"_s, folder, target, stop});
    QVERIFY(racer.waitForStarted());

    QDeadlineTimer deadline(20000);
    int runs = 0;
    int started = 0;
    while (runs < 30 && !deadline.hasExpired()) {
        const QStringList arguments = update
            ? updateArguments(repair.root, repair.staging, acknowledgement) + QStringList{u"--elevated"_s}
            : elevatedRepair(repair);
        // Started while the link stands, the installed helper is the
        // victim's file, which does not run.
        const Run run = runProgram(update ? helper : HelperFixture::helperProgram(), arguments);
        ++runs;
        if (run.exitCode >= 0)
            ++started;
        // Below a user's folder the run is refused before any change.
        if (installationBelowUser)
            QVERIFY2(run.exitCode != 0, run.standardOutput.constData());
        QVERIFY(victim.unchanged());
    }
    QVERIFY(HelperFixture::writeFile(stop, QByteArray()));
    QVERIFY(racer.waitForFinished(-1));
    // Put the swapped folder back if a round of the racer failed half-way.
    if (!QFileInfo::exists(folder) || QFileInfo(folder).isSymLink()) {
        QFile::remove(folder);
        QVERIFY(QFile::rename(folder + u".real"_s, folder));
    }
    QVERIFY(started > 0);
    QVERIFY(victim.unchanged());
    // The installation holds each file's old or new bytes, never another's.
    for (const HelperFixture::RepairFile &file : std::as_const(repair.files)) {
        const QString path = repair.root + u'/' + file.path;
        const QByteArray bytes = HelperFixture::readFile(path);
        const bool absentAsBefore = file.installed.isEmpty() && !QFileInfo::exists(path);
        QVERIFY2(bytes == file.installed || bytes == file.signedContent || absentAsBefore,
                 qPrintable(file.path));
    }
}

QTEST_GUILESS_MAIN(HelperConfinementTest)
#include "tst_helper_confinement.moc"
