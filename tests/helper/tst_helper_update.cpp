/*
 * Builds a small launcher installation and a sealed update package in a temporary folder, runs the
 * helper on them, and compares the files, exit code, standard error and journal phases it leaves
 * with what should be there. createLauncher() makes the files, updateArguments() the command line,
 * and runHelperProgram() or runPrepared() starts the helper as a child process; elevatedRoad()
 * calls runHelper() in this process instead. The snapshots that serve as "before" and "expected"
 * read the disk, so they must be taken before the helper runs. Mounts for special disks must
 * likewise be in place before the files are written below them. Tests whose mounts, rights or
 * tracing are not to be had are skipped.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "FakeHelperPlatform.h"
#include "FatDriveMount.h"
#include "FuseBindMount.h"
#include "HelperFixture.h"
#include "InjectedFaultRun.h"
#include "PowerCutDisk.h"
#include "ReadOnlyMount.h"
#include "SmallFileSystem.h"
#include "helper/HelperRun.h"

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Snapshot = QMap<QString, QPair<QByteArray, int>>;

// Mode 0755. The modes are part of a snapshot, so an update that lost the execute bits would fail
// the comparison even with the right contents.
const QFileDevice::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// Without permissions the file keeps the mode it was created with. False when either the write or
// the change of mode failed.
bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {})
{
    return HelperFixture::writeFile(path, bytes) && (!permissions || QFile::setPermissions(path, permissions));
}

// Holds paths and no files: a copy names the same folders on the disk, and the files may be
// deleted and made again while the object stays valid.
struct Launcher
{
    QString installation;
    QString package;
    // The file passed as --ack, by which the started launcher tells the helper that it runs. It
    // does not exist until then, except where a test puts a stale one there.
    QString acknowledgement;

    // Reads the disk at each call. The helper's work folders are left out, so that what a
    // rolled-back run keeps there does not count as a change of the installation; phases() looks
    // at them instead.
    Snapshot installed() const { return HelperFixture::snapshot(installation, {u".halvern-update"_s}); }
};

// An installed launcher and a complete package of the next version whose
// "Tarnwick" is the launcher double, with a dot-file and modes to keep.
Launcher createLauncher(const QString &base)
{
    // The package lies one level below "updates" because sealing puts launcher.zip and
    // release.envelope.json into the package's parent folder, where packageRefusals() finds them
    // to tamper with.
    Launcher launcher{base + u"/launcher"_s, base + u"/updates/package"_s, base + u"/ack"_s};
    writeFile(launcher.installation + u"/Tarnwick"_s, "old launcher", executable);
    writeFile(launcher.installation + u"/Fennrow"_s, "old helper", executable);
    writeFile(launcher.installation + u"/lib/libold.so"_s, "old library");
    // No package made here contains this file, so it shows that an update leaves alone what it
    // does not replace.
    writeFile(launcher.installation + u"/notes.txt"_s, "kept");

    QDir().mkpath(launcher.package);
    QFile::copy(HelperFixture::launcherDouble(), launcher.package + u"/Tarnwick"_s);
    // Set explicitly, since a copy takes over the modes of its source and the expected snapshot is
    // read from this file.
    QFile::setPermissions(launcher.package + u"/Tarnwick"_s, executable);
    writeFile(launcher.package + u"/Fennrow"_s, "new helper", executable);
    writeFile(launcher.package + u"/lib/libold.so"_s, "new library");
    writeFile(launcher.package + u"/.config/defaults"_s, "dot-file");
    writeFile(launcher.package + u"/tools/run.sh"_s, "#!/bin/sh\n", executable);
    // Sealing comes last because the release describes the package as it stands at that moment. A
    // test that changes the package afterwards must seal it again, unless the mismatch is what it
    // tests.
    HelperFixture::sealLauncherPackage(launcher.package, u"0.2.0"_s);
    return launcher;
}

Snapshot expectedAfterUpdate(const Launcher &launcher)
{
    Snapshot files = launcher.installed();
    const Snapshot package = HelperFixture::snapshot(launcher.package);
    for (auto it = package.cbegin(); it != package.cend(); ++it)
        files.insert(it.key(), it.value());
    return files;
}

// Keeps the first half of each pair, the bytes, and drops the mode, for file systems that cannot
// store one.
QMap<QString, QByteArray> withoutModes(const Snapshot &snapshot)
{
    QMap<QString, QByteArray> contents;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it)
        contents.insert(it.key(), it.value().first);
    return contents;
}

// A process id for --parent-pid whose process is gone, so that the helper need not wait for its
// parent. Waiting for the child also reaps it; without that it would remain as a zombie that still
// holds the id. Gives 0 when the program could not be started.
qint64 endedProcessId()
{
    QProcess process;
    process.start(u"/bin/true"_s, QStringList());
    if (!process.waitForStarted())
        return 0;
    // Must be read before the wait, because QProcess reports 0 once the process has ended.
    const qint64 processId = process.processId();
    process.waitForFinished();
    return processId;
}

// The arguments without the program's name, which callers put in front where they need it. The
// order matters to packageRefusals(), which overwrites index 4, the value of --staged-root;
// injectedFaults() finds the version by its value "0.2.0".
QStringList updateArguments(const Launcher &launcher, qint64 parent)
{
    return {u"--apply-update"_s, u"--install-root"_s, launcher.installation, u"--staged-root"_s, launcher.package,
            u"--parent-pid"_s, QString::number(parent), u"--version"_s, u"0.2.0"_s, u"--ack"_s,
            launcher.acknowledgement};
}

struct Run
{
    // Stays -1 when the helper crashed or did not end in time, which matches none of the codes the
    // tests expect.
    int exitCode = -1;
    QString standardError;
};

// Runs the helper to its end. The launcher's behaviour is passed in an environment variable, which
// the child gets beside the variables of this process.
Run runHelperProgram(const QStringList &arguments, const QString &launcherMode)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HALVERN_LAUNCHER_DOUBLE"_s, launcherMode);
    process.setProcessEnvironment(environment);
    process.start(HelperFixture::helperProgram(), arguments);
    Run run;
    // Allows two minutes, far more than the roughly 15 s in which the helper polls for an
    // acknowledgement. A helper that hangs fails the test through the -1 rather than blocking it
    // for ever.
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    // Trimmed so that messages compare without their line end, and so that an empty string means
    // that nothing was reported.
    run.standardError = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return run;
}

// The helper on the command line that prepare() returns after putting its
// files in place; with a fault, under strace with that fault injected, and
// prepare() called again before every traced pass. False, with why in error,
// when it could not run to its end.
bool runPrepared(const std::function<QStringList()> &prepare, const QString &launcherMode, const QString &fault,
                 Run &run, QString &error)
{
    if (fault.isEmpty()) {
        // prepare() returns the program as its first element, as the traced run needs it;
        // runHelperProgram() names the program itself, so that element is dropped.
        run = runHelperProgram(prepare().mid(1), launcherMode);
        return true;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HALVERN_LAUNCHER_DOUBLE"_s, launcherMode);
    InjectedFaultRun injected;
    if (!injected.run(prepare, environment, {InjectedFaultRun::parse(fault)})) {
        error = injected.error();
        return false;
    }
    // A killed helper has no exit code of its own to compare. journalWriteKilled(), which expects
    // the kill, uses InjectedFaultRun directly for that reason.
    if (injected.killed()) {
        error = u"the traced helper was killed"_s;
        return false;
    }
    run = {injected.exitCode(), injected.standardError()};
    return true;
}

// The phases of the work folders the runs left.
QStringList phases(const Launcher &launcher)
{
    // One entry for each work folder, in the order of their names. A folder whose journal is
    // missing or not valid JSON gives an empty string, so an empty list says more than "no phase":
    // there is no work folder at all. Plain files, such as the lock file, are passed over.
    QStringList found;
    const QDir root(launcher.installation + u"/.halvern-update"_s);
    for (const QString &folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray journal = HelperFixture::readFile(root.filePath(folder + u"/journal.json"_s));
        found.append(QJsonDocument::fromJson(journal).object().value(u"phase"_s).toString());
    }
    return found;
}

// The pages that the files below folder take on a tmpfs.
qint64 pagesBelow(const QString &folder)
{
    qint64 bytes = 0;
    const Snapshot files = HelperFixture::snapshot(folder);
    // Rounds each file up to whole pages of 4096 bytes: 0 stays 0, 1 and 4096 give 4096, and 4097
    // gives 8192. Iterating over the map yields its values, so first is the file's contents.
    for (const auto &file : files)
        bytes += (file.first.size() + 4095) / 4096 * 4096;
    return bytes;
}

// Where the installation lies. Staging means the same file system as the package; the others mount
// one of their own at the launcher folder.
enum class InstallationDisk { Staging, Own, WithoutRenameFlags, ExFat };

// What the helper reports, with exit code 6, when it rolled back because no valid acknowledgement
// came.
const QString notStarted = u"launcher update failed: The updated launcher did not start successfully."_s;

} // namespace

// Lets QTest carry the enum in a data column. It has to stand outside the unnamed namespace,
// because the macro specializes a Qt template at global scope.
Q_DECLARE_METATYPE(InstallationDisk)

class HelperUpdateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs each of these slots as a test. A slot with the suffix _data is not a test itself:
    // it fills the table for the slot of the same name, which then runs once for each row.
    void acknowledgedUpdate_data();
    void acknowledgedUpdate();
    void acknowledgedUpdateSurvivesPowerCut();
    void unacknowledgedUpdateRollsBack_data();
    void unacknowledgedUpdateRollsBack();
    void parentThatStaysAlive();
    void packageRefusals_data();
    void packageRefusals();
    void deltaRefusals_data();
    void deltaRefusals();
    void interruptedUpdateIsRecovered_data();
    void interruptedUpdateIsRecovered();
    void unrecoverableWorkFolder();
    void elevatedRoad_data();
    void elevatedRoad();
    void outerCopyGoneMeansRollback();
    void diskFull_data();
    void diskFull();
    void readOnlyInstallation();
    void workFolderHeldByAnotherUser();
    void lockFileNotOurs_data();
    void lockFileNotOurs();
    void injectedFaults_data();
    void injectedFaults();
    void journalWriteKilled();
};

void HelperUpdateTest::acknowledgedUpdate_data()
{
    QTest::addColumn<InstallationDisk>("installationDisk");
    QTest::newRow("staging beside the installation") << InstallationDisk::Staging;
    // The launcher on another disk than the user's folder it stages in.
    QTest::newRow("installation on a file system of its own") << InstallationDisk::Own;
    // As a disk formatted for Windows is through ntfs-3g: a FUSE file
    // system that takes no rename flags.
    QTest::newRow("installation on a file system without rename flags") << InstallationDisk::WithoutRenameFlags;
    // An external drive: no modes, no links, names without case. (fusefat,
    // the only FAT32 driver at hand, garbles a package as large as this.)
    QTest::newRow("installation on an exFAT drive") << InstallationDisk::ExFat;
}

// The plain success: exit code 0, a silent helper, the new files in place and no work folder left,
// on each kind of disk.
void HelperUpdateTest::acknowledgedUpdate()
{
    QFETCH(InstallationDisk, installationDisk);
    QTemporaryDir base;
    // Declared after base, so that they are destroyed before the temporary folder they lie in is
    // removed. At most one of them is set; on the Staging row none is.
    std::optional<SmallFileSystem> disk;
    std::optional<FuseBindMount> fuse;
    std::optional<FatDriveMount> drive;
    if (installationDisk == InstallationDisk::ExFat) {
        // Each mount is made at the launcher folder before createLauncher() writes there. Files
        // written earlier would be hidden below the mount, and the helper would meet an empty
        // installation.
        drive.emplace(FatDriveMount::Format::ExFat, base.filePath(u"drive.img"_s), base.path() + u"/launcher"_s);
        if (!drive->isMounted())
            QSKIP(qPrintable(u"no FAT drive for the installation: "_s + drive->error()));
    } else if (installationDisk == InstallationDisk::Own) {
        // 64 MiB, ample for these small files. A rename cannot cross from the package's file
        // system to this one, so the new files have to get here by copying.
        disk.emplace(base.path() + u"/launcher"_s, 64 * 1024 * 1024);
        if (!disk->isMounted())
            QSKIP(qPrintable(u"no file system of its own for the installation: "_s + disk->error()));
    } else if (installationDisk == InstallationDisk::WithoutRenameFlags) {
        fuse.emplace(base.path() + u"/backing"_s, base.path() + u"/launcher"_s);
        if (!fuse->isMounted())
            QSKIP(qPrintable(u"no FUSE file system for the installation: "_s + fuse->error()));
    }
    const Launcher launcher = createLauncher(base.path());
    const Snapshot expected = expectedAfterUpdate(launcher);
    const Run run = runHelperProgram(updateArguments(launcher, endedProcessId()), u"ack"_s);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardError, QString());
    if (drive) {
        // A FAT drive gives every file the same modes.
        QCOMPARE(withoutModes(launcher.installed()), withoutModes(expected));
    } else {
        QCOMPARE(launcher.installed(), expected);
    }
    // Together with the comparison above, which leaves the work folders out, this shows that a
    // finished update keeps nothing a later run could take for an interrupted one.
    QCOMPARE(phases(launcher), QStringList());
    // The arguments recorded beside the acknowledgement show that the new launcher was started,
    // with the --ack path handed on as --update-ack.
    QCOMPARE(HelperFixture::readFile(launcher.acknowledgement + u".args"_s),
             "--update-ack " + QFile::encodeName(launcher.acknowledgement) + "\n");
}

// An update that the helper reported done is on the disk even when the
// power goes straight after: no work folder that a later run would take for
// an interrupted update and roll back.
void HelperUpdateTest::acknowledgedUpdateSurvivesPowerCut()
{
    QTemporaryDir base;
    // Just the installation lies on this disk. The package and the acknowledgement are outside it
    // and untouched by the power cut.
    PowerCutDisk disk(base.filePath(u"disk.img"_s), base.filePath(u"launcher"_s));
    if (!disk.isMounted())
        QSKIP(qPrintable(u"no ext4 file system in a loop-mounted image: "_s + disk.error()));
    const Launcher launcher = createLauncher(base.path());
    // The installed launcher stands on the disk before the update.
    QVERIFY(disk.sync());
    // Taken before the update, since afterwards the installation would already contain what is to
    // be proved.
    const Snapshot expected = expectedAfterUpdate(launcher);

    const Run run = runHelperProgram(updateArguments(launcher, endedProcessId()), u"ack"_s);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardError, QString());

    // No sync between the helper's end and the cut: whatever the helper did not flush itself is
    // lost here, and the comparisons below see what had reached the disk.
    QVERIFY2(disk.cutPower(), qPrintable(disk.error()));
    QCOMPARE(phases(launcher).join(u", "_s), QString());
    QCOMPARE(launcher.installed(), expected);
}

void HelperUpdateTest::unacknowledgedUpdateRollsBack_data()
{
    QTest::addColumn<QString>("launcherMode");
    QTest::addColumn<bool>("staleAcknowledgement");
    // One fault as text for InjectedFaultRun::parse(), its parts divided by bars: the system call,
    // a pattern for the traced call, what to inject and, in some rows, a number. Empty means a run
    // without strace.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("ownFileSystem");
    QTest::newRow("launcher exits") << u"exit"_s << false << QString() << false;
    // Killed after the last poll, about 15 s in.
    QTest::newRow("acknowledges after 16 s") << u"late"_s << false << QString() << false;
    // The file exists before the launcher starts, and this launcher exits without acknowledging. A
    // helper that merely looked for the file would take the update for successful.
    QTest::newRow("stale acknowledgement") << u"exit"_s << true << QString() << false;
    // The first look at it fails.
    QTest::newRow("stale acknowledgement that cannot be looked at")
        << u"exit"_s << true << uR"(access|/ack", F_OK|error=EIO)"_s << false;
    QTest::newRow("installation on a file system of its own") << u"exit"_s << false << QString() << true;
}

// Without a valid acknowledgement the old files come back, the helper exits with 6, and the work
// folder stays with its journal marked as rolled back.
void HelperUpdateTest::unacknowledgedUpdateRollsBack()
{
    QFETCH(QString, launcherMode);
    QFETCH(bool, staleAcknowledgement);
    QFETCH(QString, fault);
    QFETCH(bool, ownFileSystem);
    QTemporaryDir base;
    std::optional<SmallFileSystem> disk;
    if (ownFileSystem) {
        disk.emplace(base.path() + u"/launcher"_s, 64 * 1024 * 1024);
        if (!disk->isMounted())
            QSKIP(qPrintable(u"no file system of its own for the installation: "_s + disk->error()));
    }
    Launcher launcher = createLauncher(base.path());
    // Taken from the first set of files. It holds for later sets too, because prepare() writes the
    // same contents and modes at the same paths.
    const Snapshot before = launcher.installed();
    // Puts everything back to the start, as a traced run calls it before each pass and a pass may
    // have updated the files. Captures by reference, so the checks below use the launcher of the
    // last pass.
    auto prepare = [&] {
        // Empties the temporary folder. On the row with its own file system the launcher folder is
        // a mount point, which can be emptied but not removed, so the call returns false there and
        // the files are still gone.
        QDir(base.path()).removeRecursively();
        launcher = createLauncher(base.path());
        if (staleAcknowledgement)
            writeFile(launcher.acknowledgement, "from an earlier run");
        return QStringList{HelperFixture::helperProgram()} + updateArguments(launcher, endedProcessId());
    };

    // Rows without a fault do not need strace and run even where it is missing.
    if (!fault.isEmpty() && !InjectedFaultRun::unavailable().isEmpty())
        QSKIP(qPrintable(InjectedFaultRun::unavailable()));
    Run run;
    QString error;
    QVERIFY2(runPrepared(prepare, launcherMode, fault, run, error), qPrintable(error));
    QCOMPARE(run.exitCode, 6);
    QCOMPARE(run.standardError, notStarted);
    QCOMPARE(launcher.installed(), before);
    QCOMPARE(phases(launcher), QStringList{u"rolled-back"_s});
}

// The helper must not touch the installation while the old launcher may still run. It gives up
// with exit code 5 and no message, before it has made even the folder for its work folders.
void HelperUpdateTest::parentThatStaysAlive()
{
    QTemporaryDir base;
    const Launcher launcher = createLauncher(base.path());
    const Snapshot before = launcher.installed();
    QProcess parent;
    // Sleeps as long as runHelperProgram() waits at most, so exit code 5 can come only from the
    // helper's own, shorter wait.
    parent.start(u"/bin/sleep"_s, {u"120"_s});
    QVERIFY(parent.waitForStarted());
    const Run run = runHelperProgram(updateArguments(launcher, parent.processId()), u"ack"_s);
    // Ended before the comparisons, because a failing QCOMPARE returns from the function at once.
    parent.kill();
    parent.waitForFinished();
    QCOMPARE(run.exitCode, 5);
    QCOMPARE(run.standardError, QString());
    QCOMPARE(launcher.installed(), before);
    QVERIFY(!QFileInfo::exists(launcher.installation + u"/.halvern-update"_s));
}

// The change names what packageRefusals() does to the files or the arguments; the message is what
// the helper then says after its fixed beginning.
void HelperUpdateTest::packageRefusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    // Shared by the rows in which archive, version, envelope or key do not fit together. The
    // underscore keeps the name apart from the C++ keyword.
    const QString unsigned_ = u"Launcher update package does not match its signed release."_s;
    QTest::newRow("dangling link") << u"dangling link"_s << u"Unsafe launcher update archive path."_s;
    QTest::newRow("hidden link") << u"hidden link"_s << u"Unsafe launcher update archive path."_s;
    QTest::newRow("archive changed after the launcher's check") << u"changed archive"_s << unsigned_;
    QTest::newRow("release of another version") << u"other version"_s << unsigned_;
    QTest::newRow("no signed release") << u"no release"_s << unsigned_;
    QTest::newRow("release signed by an unknown key") << u"unknown key"_s << unsigned_;
    QTest::newRow("launcher in other case") << u"lower-case launcher"_s
                                            << u"Launcher update package is incomplete."_s;
    QTest::newRow("staging is the installation") << u"same folder"_s
                                                 << u"Launcher update staging must be separate from the installation."_s;
    QTest::newRow("delta plan elsewhere") << u"delta plan elsewhere"_s << u"Launcher delta plan path is invalid."_s;
    // Whatever the package installed before it came to the link goes again.
    QTest::newRow("installed folder is a link") << u"linked folder"_s
                                                << u"Launcher installation contains an unsafe symbolic link."_s;
}

// Each row spoils one thing in an otherwise good update. The helper must name that very reason,
// exit with 6 and leave the installed files as they were.
void HelperUpdateTest::packageRefusals()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    QTemporaryDir base;
    Launcher launcher = createLauncher(base.path());
    QStringList arguments = updateArguments(launcher, endedProcessId());
    // A symbolic link can be made without its target existing. A check that followed the link
    // would find nothing and could overlook it.
    if (change == u"dangling link"_s)
        QVERIFY(QFile::link(base.filePath(u"nowhere"_s), launcher.package + u"/lib/libgone.so"_s));
    if (change == u"hidden link"_s)
        QVERIFY(QFile::link(u"/etc/shadow"_s, launcher.package + u"/.shadow"_s));
    if (change == u"lower-case launcher"_s)
        QVERIFY(QFile::rename(launcher.package + u"/Tarnwick"_s, launcher.package + u"/tarnwick"_s));
    // Sealed again, so that the release fits the changed package. Otherwise the helper would
    // refuse it for the signature and the check of links and names would not be reached.
    if (change == u"dangling link"_s || change == u"hidden link"_s || change == u"lower-case launcher"_s)
        QVERIFY(HelperFixture::sealLauncherPackage(launcher.package, u"0.2.0"_s));
    const QString releaseDirectory = base.filePath(u"updates"_s);
    if (change == u"changed archive"_s) {
        QByteArray zip = HelperFixture::readFile(releaseDirectory + u"/launcher.zip"_s);
        // Flips the lowest bit of the middle byte. The size stays the same, so the change shows
        // only in the contents, and the extracted package beside the archive is still the good
        // one.
        zip[zip.size() / 2] = char(zip.at(zip.size() / 2) ^ 1);
        QVERIFY(writeFile(releaseDirectory + u"/launcher.zip"_s, zip));
    }
    // The release is signed properly, but for 0.3.0, while the arguments still ask for 0.2.0.
    if (change == u"other version"_s)
        QVERIFY(HelperFixture::sealLauncherPackage(launcher.package, u"0.3.0"_s));
    if (change == u"no release"_s)
        QVERIFY(QFile::remove(releaseDirectory + u"/release.envelope.json"_s));
    if (change == u"unknown key"_s) {
        const QJsonObject envelope =
            QJsonDocument::fromJson(HelperFixture::readFile(releaseDirectory + u"/release.envelope.json"_s)).object();
        // Replaces the key's name and keeps the rest of the envelope, signature included, so the
        // unknown key is the sole difference.
        QJsonObject forged = envelope;
        forged.insert(u"keyId"_s, u"launcher-unknown-9"_s);
        QVERIFY(writeFile(releaseDirectory + u"/release.envelope.json"_s, QJsonDocument(forged).toJson()));
    }
    if (change == u"same folder"_s)
        arguments[4] = launcher.installation + u"/"_s;
    // The plan lies beside the package's parent folder instead of inside the package. Its contents
    // do not matter here, as the path alone is refused.
    if (change == u"delta plan elsewhere"_s) {
        QVERIFY(writeFile(base.filePath(u"launcher-update-plan.json"_s), "{}"));
        arguments += {u"--delta-plan"_s, base.filePath(u"launcher-update-plan.json"_s), u"--from-version"_s,
                      u"0.1.0"_s};
    }
    const QString outside = base.filePath(u"outside"_s);
    if (change == u"linked folder"_s) {
        // The real folder moves out of the installation and a link takes its place. The package
        // has a lib/libold.so, which would be written through the link into the folder outside.
        QVERIFY(QDir().rename(launcher.installation + u"/lib"_s, outside));
        QVERIFY(QFile::link(outside, launcher.installation + u"/lib"_s));
    }
    // Taken after the changes above, so that they are not mistaken for something the helper did.
    const Snapshot before = launcher.installed();
    const Snapshot outsideBefore = HelperFixture::snapshot(outside);
    const Run run = runHelperProgram(arguments, u"ack"_s);
    QCOMPARE(run.exitCode, 6);
    QCOMPARE(run.standardError, u"launcher update failed: "_s + message);
    QCOMPARE(launcher.installed(), before);
    // Nothing went through the link. On the other rows the folder exists neither before nor after,
    // and the two snapshots agree.
    QCOMPARE(HelperFixture::snapshot(outside), outsideBefore);
}

void HelperUpdateTest::deltaRefusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    // "kapt" is as long as "kept", so the size passes and the hash has to find the change. A
    // missing file fails at the size already.
    QTest::newRow("installed file changed") << u"changed"_s
                                            << u"Update file does not match its declared hash: notes.txt"_s;
    QTest::newRow("installed file missing") << u"missing"_s
                                            << u"Update file does not match its declared size: notes.txt"_s;
    QTest::newRow("installed file is a link") << u"link"_s
                                              << u"Update path contains a symbolic link: notes.txt"_s;
    QTest::newRow("unexpected file in the package") << u"extra"_s
                                                    << u"Launcher delta staging contains an unexpected file."_s;
    QTest::newRow("replaced file missing from the package") << u"incomplete"_s
                                                            << u"Launcher delta staging is incomplete."_s;
    QTest::newRow("package file other than planned")
        << u"other content"_s << u"Update file does not match its declared hash: lib/libold.so"_s;
}

// A delta relies on installed files being exactly those it was made from. Each row breaks this, or
// the match between plan and package, and the helper must refuse before it changes a file.
void HelperUpdateTest::deltaRefusals()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    QTemporaryDir base;
    Launcher launcher = createLauncher(base.path());
    // A delta from 0.1.0 that replaces both programs and the library and
    // keeps the notes as they are.
    QVERIFY(QDir(launcher.package + u"/.config"_s).removeRecursively());
    QVERIFY(QDir(launcher.package + u"/tools"_s).removeRecursively());
    const QStringList replaced{u"Tarnwick"_s, u"Fennrow"_s, u"lib/libold.so"_s};
    // Listed among the files but not in "replace": it is expected in the installation with these
    // contents, not in the package.
    QJsonArray files{HelperFixture::planFile(u"notes.txt"_s, "kept")};
    // Planned from the package as it is now, before a row changes it, so "incomplete" and "other
    // content" contradict the plan.
    for (const QString &path : replaced)
        files.append(HelperFixture::planFile(path, HelperFixture::readFile(launcher.package + u'/' + path)));
    const QJsonObject plan{{u"schemaVersion"_s, 1}, {u"fromVersion"_s, u"0.1.0"_s}, {u"toVersion"_s, u"0.2.0"_s},
                           {u"files"_s, files}, {u"replace"_s, QJsonArray::fromStringList(replaced)},
                           {u"remove"_s, QJsonArray()}};
    const QString planPath = launcher.package + u"/launcher-update-plan.json"_s;
    QVERIFY(writeFile(planPath, QJsonDocument(plan).toJson()));

    const QString notes = launcher.installation + u"/notes.txt"_s;
    if (change == u"changed"_s)
        QVERIFY(writeFile(notes, "kapt"));
    if (change == u"missing"_s)
        QVERIFY(QFile::remove(notes));
    if (change == u"link"_s) {
        // The copy has the planned contents, so size and hash would match if the link were
        // followed. The link itself must be what is refused.
        QVERIFY(writeFile(base.filePath(u"notes-copy.txt"_s), "kept"));
        QVERIFY(QFile::remove(notes));
        QVERIFY(QFile::link(base.filePath(u"notes-copy.txt"_s), notes));
    }
    if (change == u"extra"_s)
        QVERIFY(writeFile(launcher.package + u"/extra.txt"_s, "not in the plan"));
    if (change == u"incomplete"_s)
        QVERIFY(QFile::remove(launcher.package + u"/lib/libold.so"_s));
    // Only the case of the last letter differs from "new library". The length is the same, so the
    // hash decides.
    if (change == u"other content"_s)
        QVERIFY(writeFile(launcher.package + u"/lib/libold.so"_s, "new librarY"));
    // Sealed after the row's change, so the signature fits in every row and the plan's own checks
    // have to find the fault.
    QVERIFY(HelperFixture::sealLauncherPackage(launcher.package, u"0.2.0"_s, u"0.1.0"_s));
    const Snapshot before = launcher.installed();

    const Run run = runHelperProgram(updateArguments(launcher, endedProcessId())
                                         + QStringList{u"--delta-plan"_s, planPath, u"--from-version"_s, u"0.1.0"_s},
                                     u"ack"_s);
    QCOMPARE(run.exitCode, 6);
    QCOMPARE(run.standardError, u"launcher update failed: "_s + message);
    QCOMPARE(launcher.installed(), before);
    // The refusal leaves no work folder, so there is nothing for the next run to recover.
    QCOMPARE(phases(launcher), QStringList());
}

void HelperUpdateTest::interruptedUpdateIsRecovered_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("plain") << QString();
    // The look at the interrupted run's journal fails (the first is the
    // search for stray files of a journal write).
    QTest::newRow("look at the journal fails")
        << uR"(newfstatat|/1b4e28ba-2fa1-11d2-883f-0016d3cca427>, "journal\.json"|error=EIO|2)"_s;
}

// Lays out by hand what interrupted runs leave, then starts an update that is refused. Since the
// refused update installs nothing, the files afterwards show the work of the recovery alone.
void HelperUpdateTest::interruptedUpdateIsRecovered()
{
    QFETCH(QString, fault);
    QTemporaryDir base;
    Launcher launcher = createLauncher(base.path());
    // The state the recovery has to reach, taken while the installation is still untouched.
    const Snapshot before = launcher.installed();
    auto prepare = [&] {
        QDir(base.path()).removeRecursively();
        launcher = createLauncher(base.path());
        // A run that ended after replacing Tarnwick and while copying
        // Fennrow, and one that ended after writing the entry of a file to
        // remove but before moving it aside.
        const QString work = launcher.installation + u"/.halvern-update/1b4e28ba-2fa1-11d2-883f-0016d3cca427"_s;
        QDir().mkpath(work + u"/backup"_s);
        // The original is in the backup and a finished new file stands in its place: recovery has
        // to replace the new file by the old.
        QFile::rename(launcher.installation + u"/Tarnwick"_s, work + u"/backup/Tarnwick"_s);
        writeFile(launcher.installation + u"/Tarnwick"_s, "new launcher", executable);
        // The original is in the backup and nothing has its name, just a half-written partial
        // copy. Recovery has to put the original back and remove the copy, or the snapshots would
        // differ.
        QFile::rename(launcher.installation + u"/Fennrow"_s, work + u"/backup/Fennrow"_s);
        writeFile(launcher.installation + u"/Fennrow.halvern-new"_s, "half");
        // Had no original, as the journal says with "hadOriginal": false, so recovery has to
        // delete it instead of looking for a backup.
        writeFile(launcher.installation + u"/.config/defaults"_s, "new dot-file");
        // A new file whose name leaves no room for its partial copy's suffix.
        const QByteArray longName(250, 'n');
        // Common Linux file systems allow 255 bytes in a name. These 250 and the 12 of
        // ".halvern-new" would make 262, so merely looking for the partial copy fails with a name
        // that is too long, which must not stop the recovery.
        writeFile(launcher.installation + u'/' + QString::fromLatin1(longName), "new long");
        // The notes.txt entry claims an original, but no backup exists because the file was not
        // moved yet. Recovery must leave the installed file alone and not take the missing backup
        // for a loss.
        writeFile(work + u"/journal.json"_s,
                  R"({"files":[{"hadOriginal":true,"path":"notes.txt","replacement":false},)"
                  R"({"hadOriginal":true,"path":"Tarnwick","replacement":true},)"
                  R"({"hadOriginal":false,"path":")" + longName + R"(","replacement":true},)"
                  R"({"hadOriginal":false,"path":".config/defaults","replacement":true},)"
                  R"({"hadOriginal":true,"path":"Fennrow","replacement":true}],)"
                  R"("phase":"applying","schemaVersion":1})");
        // A folder of a run that was rolled back already is never restored
        // again.
        const QString done = launcher.installation + u"/.halvern-update/0c5b2444-70a0-4932-980c-b4dc0d3f02b5"_s;
        // Were this folder restored again, notes.txt would read "older notes" and the comparison
        // with the first snapshot would fail.
        writeFile(done + u"/backup/notes.txt"_s, "older notes");
        writeFile(done + u"/journal.json"_s,
                  R"({"files":[{"hadOriginal":true,"path":"notes.txt","replacement":false}],)"
                  R"("phase":"rolled-back","schemaVersion":1})");
        // The package is refused, but only after the recovery.
        QFile::remove(launcher.package + u"/Fennrow"_s);
        // Sealed again, so that the refusal is for the missing program and not for the signature.
        HelperFixture::sealLauncherPackage(launcher.package, u"0.2.0"_s);
        return QStringList{HelperFixture::helperProgram()} + updateArguments(launcher, endedProcessId());
    };
    if (!fault.isEmpty() && !InjectedFaultRun::unavailable().isEmpty())
        QSKIP(qPrintable(InjectedFaultRun::unavailable()));
    Run run;
    QString error;
    QVERIFY2(runPrepared(prepare, u"ack"_s, fault, run, error), qPrintable(error));
    QCOMPARE(launcher.installed(), before);
    // One folder was rolled back from the start, the other by this run. The refused update adds
    // none of its own.
    QCOMPARE(phases(launcher), QStringList({u"rolled-back"_s, u"rolled-back"_s}));
    QCOMPARE(run.exitCode, 6);
    QCOMPARE(run.standardError, u"launcher update failed: Launcher update package is incomplete."_s);
}

// The path in this journal climbs out of the installation with "..". The helper must not act on
// it, and must not go on with the new update over a state it could not restore, though the package
// itself is good.
void HelperUpdateTest::unrecoverableWorkFolder()
{
    QTemporaryDir base;
    const Launcher launcher = createLauncher(base.path());
    const QString work = launcher.installation + u"/.halvern-update/1b4e28ba-2fa1-11d2-883f-0016d3cca427"_s;
    QVERIFY(writeFile(work + u"/journal.json"_s,
                      R"({"files":[{"path":"../outside","hadOriginal":true}],"phase":"applying","schemaVersion":1})"));
    const Snapshot before = launcher.installed();
    const Run run = runHelperProgram(updateArguments(launcher, endedProcessId()), u"ack"_s);
    QCOMPARE(run.exitCode, 6);
    QCOMPARE(run.standardError, u"launcher update failed: Could not recover an interrupted launcher update."_s);
    QCOMPARE(launcher.installed(), before);
}

void HelperUpdateTest::elevatedRoad_data()
{
    QTest::addColumn<QString>("launcherMode");
    QTest::addColumn<int>("code");
    QTest::newRow("acknowledged") << u"ack"_s << 0;
    QTest::newRow("not acknowledged") << u"exit"_s << 6;
}

// Follows an update that needs two copies of the helper: an outer one here and an elevated one
// that changes the files. The outer copy must return the right code whether the launcher
// acknowledges or exits.
void HelperUpdateTest::elevatedRoad()
{
    QFETCH(QString, launcherMode);
    QFETCH(int, code);
    const auto base = HelperFixture::workDirectory();
    if (!base)
        QSKIP(HelperFixture::noRootClosedDirectory);
    const Launcher launcher = createLauncher(base->path());
    // As root it updates only the folder it runs from.
    const QString helper = HelperFixture::installHelper(launcher.installation);
    QVERIFY(!helper.isEmpty());
    // Taken after the helper was put into the installation, as that changes the files a rollback
    // has to bring back.
    const Snapshot before = launcher.installed();
    const Snapshot expected = expectedAfterUpdate(launcher);

    // This process is the outer copy; the elevated copy is the helper under
    // test, which applies and then asks for the launcher to be started here.
    FakeHelperPlatform platform;
    platform.program = {helper};
    // Set in this process and not for a child, because here runHelper() itself runs in the test
    // and the launcher is started from it.
    qputenv("HALVERN_LAUNCHER_DOUBLE", launcherMode.toLatin1());
    const int result =
        runHelper(QStringList{HelperFixture::helperProgram()} + updateArguments(launcher, endedProcessId()), platform);
    // Removed before the comparisons, which return at the first failure and would leave it set for
    // later tests.
    qunsetenv("HALVERN_LAUNCHER_DOUBLE");
    QCOMPARE(result, code);
    QCOMPARE(platform.startedProgram, launcher.installation + u"/Fennrow"_s);
    // The last argument is what tells the started copy that it is the elevated one.
    QCOMPARE(platform.startedArguments.last(), u"--elevated"_s);
    QCOMPARE(launcher.installed(), code == 0 ? expected : before);
    QCOMPARE(phases(launcher), code == 0 ? QStringList() : QStringList{u"rolled-back"_s});
}

// The test plays the outer copy. If that copy goes away before it reports on the launcher, the
// elevated one cannot know that the new version works, so it has to bring back the old files.
void HelperUpdateTest::outerCopyGoneMeansRollback()
{
    const auto base = HelperFixture::workDirectory();
    if (!base)
        QSKIP(HelperFixture::noRootClosedDirectory);
    const Launcher launcher = createLauncher(base->path());
    const QString helper = HelperFixture::installHelper(launcher.installation);
    QVERIFY(!helper.isEmpty());
    const Snapshot before = launcher.installed();
    QProcess elevated;
    elevated.start(helper,
                   updateArguments(launcher, endedProcessId()) + QStringList{u"--elevated"_s});
    QVERIFY(elevated.waitForStarted());
    // canReadLine() is asked first because waitForReadyRead() reports only new data and would
    // return false for a line that is already buffered. Each try waits at most 100 ms, for up to a
    // minute in all.
    QTRY_VERIFY_WITH_TIMEOUT(elevated.canReadLine() || (elevated.waitForReadyRead(100) && elevated.canReadLine()),
                             60000);
    // The elevated copy says that the files are in place and then waits on its standard input for
    // the outer copy's answer.
    QCOMPARE(elevated.readLine(), QByteArray("applied\n"));
    // The outer copy ends without an answer.
    elevated.closeWriteChannel();
    QVERIFY(elevated.waitForFinished(60000));
    QCOMPARE(elevated.exitCode(), 6);
    QCOMPARE(launcher.installed(), before);
    QCOMPARE(phases(launcher), QStringList{u"rolled-back"_s});
}

void HelperUpdateTest::diskFull_data()
{
    QTest::addColumn<bool>("roomForPackage");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("expectedPhases");
    // Not a package that differs from its signed release: the disk is full.
    QTest::newRow("while copying the package") << false << u"Could not write the launcher update package."_s
                                               << QStringList();
    QTest::newRow("while installing") << true << u"Could not install lib/libbig.so."_s
                                      << QStringList{u"rolled-back"_s};
}

// Finds out how much room an update takes by building one aside, then runs it on a disk that is
// too small at the chosen point. In both cases the old files must stay and the launcher must not
// be started.
void HelperUpdateTest::diskFull()
{
    QFETCH(bool, roomForPackage);
    QFETCH(QString, message);
    QFETCH(QStringList, expectedPhases);
    QTemporaryDir base;
    // A library that does not compress. With room for the package, the disk
    // holds the archive, the extracted package and the copies of every other
    // file, and then a few pages, far fewer than this one needs; without,
    // those few pages are all there is beside the installed files.
    QByteArray library(4 * 1024 * 1024, Qt::Uninitialized);
    // Random bytes keep the archive about as large as the library. fillRange() counts in 32-bit
    // words: 4194304 bytes are 1048576 of them.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(library.data()), library.size() / 4);
    // A second launcher with the same contents, made on the ordinary disk just to be measured. The
    // small disk must be mounted with its final size before the real one is written to it.
    Launcher probe = createLauncher(base.path() + u"/probe"_s);
    QVERIFY(writeFile(probe.package + u"/lib/libbig.so"_s, library));
    QVERIFY(HelperFixture::sealLauncherPackage(probe.package, u"0.2.0"_s));
    // Rounded up to whole pages, as pagesBelow() does for each file.
    const qint64 archive = (QFileInfo(base.path() + u"/probe/updates/launcher.zip"_s).size() + 4095) / 4096 * 4096;
    // The installed files and 64 spare pages, 262144 bytes. Without more, the archive of over 4
    // MiB does not fit and copying the package fails.
    qint64 room = pagesBelow(probe.installation) + 64 * 4096;
    // Adds the archive, the extracted package and a second set of its files for the installed
    // copies, less the library. When the library's turn comes, it needs 1024 pages and about 64
    // are left.
    if (roomForPackage)
        room += archive + 2 * pagesBelow(probe.package) - library.size();

    SmallFileSystem disk(base.path() + u"/launcher"_s, room);
    if (!disk.isMounted())
        QSKIP(qPrintable(u"no small file system to fill: "_s + disk.error()));
    const Launcher launcher = createLauncher(base.path());
    QVERIFY(writeFile(launcher.package + u"/lib/libbig.so"_s, library));
    QVERIFY(HelperFixture::sealLauncherPackage(launcher.package, u"0.2.0"_s));
    const Snapshot before = launcher.installed();

    const Run run = runHelperProgram(updateArguments(launcher, endedProcessId()), u"ack"_s);
    QCOMPARE(run.exitCode, 6);
    QCOMPARE(run.standardError, u"launcher update failed: "_s + message);
    QCOMPARE(launcher.installed(), before);
    QCOMPARE(phases(launcher), expectedPhases);
    // No acknowledgement, since the failure comes before the new launcher is started.
    QVERIFY(!QFileInfo::exists(launcher.acknowledgement));
}

// Nothing can be written where the launcher is installed, not even the
// folder that the update's work folders lie in.
void HelperUpdateTest::readOnlyInstallation()
{
    if (!ReadOnlyMount::isAvailable())
        QSKIP("no mount namespace of the test's own for a read-only installation");
    QTemporaryDir base;
    const Launcher written = createLauncher(base.path());
    // Same package and acknowledgement, but the installation is reached through another path, at
    // which the files just written appear read-only. A mount stops root as well, whom file modes
    // would not.
    Launcher launcher = written;
    launcher.installation = base.path() + u"/read-only"_s;
    QVERIFY(QDir().mkpath(launcher.installation));
    const ReadOnlyView view(written.installation, launcher.installation);
    QVERIFY2(view.isReadOnly(), qPrintable(view.error()));
    const Snapshot before = launcher.installed();

    const Run run = runHelperProgram(updateArguments(launcher, endedProcessId()), u"ack"_s);
    QCOMPARE(run.exitCode, 6);
    QCOMPARE(run.standardError, u"launcher update failed: Could not create the launcher update backup directory."_s);
    QCOMPARE(launcher.installed(), before);
    // Not even the folder for the work folders may appear, and the launcher was not started.
    QVERIFY(!QFileInfo::exists(launcher.installation + u"/.halvern-update"_s));
    QVERIFY(!QFileInfo::exists(launcher.acknowledgement));
}

// The folder of the work folders stays after an update, open to every user
// who may enter the installation. Another user who takes a lock on it must
// not hold up the next update: with the work folder locked the update would
// wait for that user for ever.
void HelperUpdateTest::workFolderHeldByAnotherUser()
{
    if (::geteuid() != 0)
        QSKIP("needs root to take the lock as another user");
    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    const QString flock = QStandardPaths::findExecutable(u"flock"_s);
    if (setpriv.isEmpty() || flock.isEmpty())
        QSKIP("needs setpriv and flock");
    const auto base = HelperFixture::workDirectory();
    if (!base)
        QSKIP("no folder that only root may change");
    // Every user may reach the installation, as one below /opt.
    QVERIFY(QFile::setPermissions(base->path(), QFile::permissions(base->path()) | QFile::ReadOther
                                                    | QFile::ExeOther));
    const Launcher launcher = createLauncher(base->path());
    const Snapshot expected = expectedAfterUpdate(launcher);
    const QString workRoot = launcher.installation + u"/.halvern-update"_s;
    // Made here in advance so that the other user can lock it before the helper comes.
    QVERIFY(QDir().mkpath(workRoot));

    QProcess other;
    // Drops to another user id without extra groups, takes a shared lock on the folder and then
    // runs the shell. "locked" is printed only once the lock is held, and cat keeps it until its
    // input is closed.
    other.start(setpriv, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, flock, u"--shared"_s,
                          workRoot, u"sh"_s, u"-c"_s, u"echo locked; exec cat"_s});
    QVERIFY(other.waitForStarted());
    // Runs at every return, also after a failed comparison, and before the process object is
    // destroyed. Closing the input ends cat, which gives up the lock.
    const auto release = qScopeGuard([&] {
        other.closeWriteChannel();
        if (!other.waitForFinished())
            other.kill();
    });
    QByteArray said;
    // Output may come in pieces, so it is collected. The loop also ends when the process has
    // stopped, so that a failed start is reported at once by the next check and not after 30 s.
    QTRY_VERIFY_WITH_TIMEOUT((said += other.readAllStandardOutput()).contains("locked")
                                 || other.state() == QProcess::NotRunning,
                             30000);
    QCOMPARE(other.state(), QProcess::Running);

    // A helper that waited for the lock would be given up after two minutes, with exit code -1.
    const Run run = runHelperProgram(updateArguments(launcher, endedProcessId()), u"ack"_s);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardError, QString());
    QCOMPARE(launcher.installed(), expected);
}

void HelperUpdateTest::lockFileNotOurs_data()
{
    QTest::addColumn<QString>("kind");
    // Left by the user who ran the updates before the installation changed
    // hands, or put there by one who may write in the work folder.
    QTest::newRow("file of another user") << u"file"_s;
    QTest::newRow("link to a file") << u"link"_s;
}

// A lock entry that is not the helper's own must neither stop the update nor be used: afterwards a
// lock file of its own stands there.
void HelperUpdateTest::lockFileNotOurs()
{
    QFETCH(QString, kind);
    // Only giving a file away needs root; the link can be made by any user.
    if (kind == u"file"_s && ::geteuid() != 0)
        QSKIP("needs root to give the file to another user");
    QTemporaryDir base;
    const Launcher launcher = createLauncher(base.path());
    const Snapshot expected = expectedAfterUpdate(launcher);
    const QString workRoot = launcher.installation + u"/.halvern-update"_s;
    QVERIFY(QDir().mkpath(workRoot));
    const QString lock = workRoot + u"/lock"_s;
    const QString target = base.path() + u"/elsewhere"_s;
    QVERIFY(HelperFixture::placeForeignLockEntry(lock, kind, target));

    const Run run = runHelperProgram(updateArguments(launcher, endedProcessId()), u"ack"_s);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardError, QString());
    QCOMPARE(launcher.installed(), expected);
    QVERIFY(HelperFixture::isOwnLockFile(lock));
    // The file the link points to still has its contents, so the helper did not write through the
    // link or truncate its target.
    QCOMPARE(HelperFixture::readFile(target), QByteArray("not a lock"));
}

void HelperUpdateTest::injectedFaults_data()
{
    // The faults of one row are injected into the same run. Code and message are those of that
    // run, not of the later ones that injectedFaults() starts.
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Whether the run itself leaves the new files (else the old ones).
    QTest::addColumn<bool>("updated");

    // Matches the write of the journal's temporary file by its contents. strace prints a quote in
    // the data as a backslash and a quote, hence the doubled backslashes in the pattern.
    const QString completedJournal = uR"(write|journal\.json\.\w+\.tmp>, ".*phase\\":\\"completed|error=EIO)"_s;
    // The flags 0 stand for the removal of a file; a folder is removed with AT_REMOVEDIR, so that
    // call does not match.
    const QString journalRemoval = uR"(unlinkat|"journal\.json", 0\)|error=EIO)"_s;
    // The launcher started and acknowledged: the update is done, whatever
    // the work folder's journal could not record. A later recovery must not
    // take it apart half-way.
    QTest::newRow("completion neither recorded nor its journal removed")
        << QStringList{completedJournal, journalRemoval} << 0 << QString() << true;
    // A signal that interrupts an open or a truncation while the package is
    // extracted does not fail the update.
    QTest::newRow("folder open interrupted while extracting")
        << QStringList{uR"(openat|/package>, "[.]config", O_RDONLY|error=EINTR)"_s} << 0 << QString() << true;
    QTest::newRow("file open interrupted while extracting")
        << QStringList{uR"(openat|/package>, "Fennrow", O_WRONLY|error=EINTR)"_s} << 0 << QString() << true;
    QTest::newRow("truncation interrupted while extracting")
        << QStringList{uR"(ftruncate|/package/Fennrow>|error=EINTR)"_s} << 0 << QString() << true;
    // The error of a close can be the first sign that data did not reach the file, so it has to
    // fail the update. System error 5 is EIO.
    QTest::newRow("extracted file not closed")
        << QStringList{uR"(close|/package/Fennrow>\)|error=EIO)"_s} << 6
        << u"launcher update failed: Could not write Fennrow (system error 5)"_s << false;
    // The look that tells whether a path has an original to back up.
    QTest::newRow("look at an original before its entry")
        << QStringList{uR"(newfstatat|/launcher>, "Fennrow"|error=EIO|2)"_s} << 6
        << u"launcher update failed: Could not write the launcher update journal."_s << false;
    // Every file is in place when the journal cannot record it; the restore
    // then fails to look at a backed-up original (its first look decides
    // whether it was put back already), or at a file that had none.
    const QString awaitingStart = uR"(write|journal\.json\.\w+\.tmp>, .*phase\W+awaiting-start|error=EIO)"_s;
    // The first fault makes the run fail after the files were replaced, which forces a restore;
    // the second hits that restore. The old files must still come back, and the message is that of
    // the first failure.
    QTest::newRow("restore's look at a backed-up original")
        << QStringList{awaitingStart, uR"(newfstatat|/backup>, "Fennrow"|error=EIO|2)"_s} << 6
        << u"launcher update failed: Could not write the launcher update journal."_s << false;
    QTest::newRow("restore's look at a file without an original")
        << QStringList{awaitingStart, uR"(newfstatat|/launcher/\.config>, "defaults"|error=EIO)"_s} << 6
        << u"launcher update failed: Could not write the launcher update journal."_s << false;
}

// An error at one system call, or at two in a row, injected from outside
// the helper: a failure is never reported as success, the installation is
// the old files or the new ones, and the next update recovers and succeeds.
void HelperUpdateTest::injectedFaults()
{
    QFETCH(QStringList, faults);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, updated);
    const QString unavailable = InjectedFaultRun::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QTemporaryDir base;
    Launcher launcher = createLauncher(base.path());
    const Snapshot before = launcher.installed();
    const Snapshot expected = expectedAfterUpdate(launcher);
    // As in the other traced tests, each pass starts from fresh files, and before and expected fit
    // them because the contents are the same.
    auto prepare = [&] {
        QDir(base.path()).removeRecursively();
        launcher = createLauncher(base.path());
        return QStringList{HelperFixture::helperProgram()} + updateArguments(launcher, endedProcessId());
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HALVERN_LAUNCHER_DOUBLE"_s, u"ack"_s);

    InjectedFaultRun run;
    QVERIFY2(run.run(prepare, environment, InjectedFaultRun::parse(faults)), qPrintable(run.error()));
    QVERIFY(!run.killed());
    // Checked before any further run, since the next one may recover and change the files.
    QCOMPARE(launcher.installed(), updated ? expected : before);
    QCOMPARE(run.exitCode(), code);
    QCOMPARE(run.standardError(), message);

    // A run that recovers and then refuses the package.
    QStringList arguments = updateArguments(launcher, endedProcessId());
    // The package is sealed for 0.2.0, so asking for another version gets it refused. What changes
    // the files in this run is therefore the recovery alone.
    arguments[arguments.indexOf(u"0.2.0"_s)] = u"9.9.9"_s;
    QCOMPARE(runHelperProgram(arguments, u"ack"_s).exitCode, 6);
    const Snapshot recovered = launcher.installed();
    // Either side is right: the old files if the recovery rolled back, the new ones if it found
    // nothing to undo. A mixture is not.
    QVERIFY2(recovered == before || recovered == expected, "the recovery left neither the old files nor the new");

    // Removes what the first run's launcher may have left, so that the next run starts without a
    // stale acknowledgement.
    QFile::remove(launcher.acknowledgement);
    const Run next = runHelperProgram(updateArguments(launcher, endedProcessId()), u"ack"_s);
    QCOMPARE(next.exitCode, 0);
    QCOMPARE(launcher.installed(), expected);
    // A folder may remain from a run that was rolled back, but none in another phase, which a
    // later update would try to recover. With no folder left the loop has nothing to check.
    for (const QString &phase : phases(launcher))
        QCOMPARE(phase, u"rolled-back"_s);
}

// A run killed while it wrote its journal under a new temporary name leaves
// that file in its work folder; the next update's recovery removes it.
void HelperUpdateTest::journalWriteKilled()
{
    const QString unavailable = InjectedFaultRun::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QTemporaryDir base;
    Launcher launcher = createLauncher(base.path());
    const Snapshot expected = expectedAfterUpdate(launcher);
    auto prepare = [&] {
        QDir(base.path()).removeRecursively();
        launcher = createLauncher(base.path());
        return QStringList{HelperFixture::helperProgram()} + updateArguments(launcher, endedProcessId());
    };
    // Anchored at both ends, so that journal.json itself does not count as a temporary file.
    const QRegularExpression temporaryName(uR"(^journal\.json\.\w+\.tmp$)"_s);
    // Lists the stray journal files in the work folders at the time of the call, so it serves both
    // before and after the recovery. Hidden entries are included.
    const auto temporaries = [&] {
        QStringList found;
        const QDir root(launcher.installation + u"/.halvern-update"_s);
        for (const QString &folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            found += QDir(root.filePath(folder)).entryList(QDir::AllEntries | QDir::Hidden).filter(temporaryName);
        return found;
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HALVERN_LAUNCHER_DOUBLE"_s, u"ack"_s);
    InjectedFaultRun run;
    // Kills the helper at the write that records "awaiting-start", when the new files are already
    // in place but the journal does not say so yet.
    QVERIFY2(run.run(prepare, environment,
                     {InjectedFaultRun::parse(uR"(write|journal\.json\.\w+\.tmp>, ".*phase\\":\\"awaiting-start|signal=KILL)"_s)}),
             qPrintable(run.error()));
    QVERIFY(run.killed());
    // Makes sure the kill left the stray file; otherwise its absence after the next update would
    // prove nothing.
    QCOMPARE(temporaries().size(), 1);

    const Run next = runHelperProgram(updateArguments(launcher, endedProcessId()), u"ack"_s);
    QCOMPARE(next.exitCode, 0);
    QCOMPARE(temporaries(), QStringList());
    QCOMPARE(launcher.installed(), expected);
    // The killed run's folder stays, rolled back by the recovery, while the update that followed
    // it left none.
    QCOMPARE(phases(launcher), QStringList{u"rolled-back"_s});
}

// Written out instead of using Qt's test macro, because the mount namespace has to be entered
// before the application object exists. The result of qExec() is the exit code: 0 when no test
// failed.
int main(int argc, char *argv[])
{
    // Before any thread exists: the small file system of the disk-full case
    // stays inside this process's own mount namespace.
    ReadOnlyMount::enterPrivateNamespace();
    QCoreApplication app(argc, argv);
    HelperUpdateTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_helper_update.moc"
