#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "DescriptorLimit.h"
#include "FatDriveMount.h"
#include "FuseBindMount.h"
#include "HelperFixture.h"
#include "InjectedFaultRun.h"
#include "PowerCutDisk.h"
#include "ReadOnlyMount.h"
#include "RepairFileOperationDoubles.h"
#include "SmallFileSystem.h"
#include "core/SignatureVerifier.h"
#include "helper/GameRepairCheck.h"
#include "helper/GameRepairTransaction.h"
#include "helper/InstallationLock.h"
#include "integrity/RepairFileOperations.h"
#include "integrity/RepairTransactionJournal.h"

#include <atomic>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using HelperFixture::Repair;

namespace {

using Snapshot = QMap<QString, QPair<QByteArray, int>>;

const QString journalName = u".halvern-repair-transaction.json"_s;
const QString markerName = u".halvern-manifest-generation"_s;
const QString lockName = u".halvern-repair.lock"_s;

Snapshot installed(const Repair &repair)
{
    return HelperFixture::snapshot(repair.root, {u".halvern-backup"_s, markerName, journalName, lockName});
}

Snapshot expectedAfterRepair(const Repair &repair)
{
    Snapshot files;
    for (const HelperFixture::RepairFile &file : repair.files) {
        const QByteArray bytes = file.staged ? file.signedContent : file.installed;
        files.insert(file.path, {bytes, int(QFile::permissions(QDir(repair.root).absoluteFilePath(file.path)))});
    }
    return files;
}

// Writes a marker that succeeds or fails on cue.
class MarkerOperations : public RepairFileOperations
{
public:
    bool failMarker = false;
    bool writeGenerationMarker(const QString &path, const QByteArray &content) override
    {
        return !failMarker && RepairFileOperations::writeGenerationMarker(path, content);
    }
};

// The staged file changed after its check: either the copy gets other
// bytes than the source held, or the source itself changes just before it is
// copied, in its bytes or in its size.
enum class StagedChange { CopyDiffers, SourceChanged, SourceGrown };

// Far more than the signed 129 bytes of "Data/sounds/a.snd", and quick to
// make: the file is sparse.
constexpr qint64 grownSize = 64 * 1024 * 1024;

class SwappingOperations : public RepairFileOperations
{
public:
    StagedChange change = StagedChange::CopyDiffers;
    // The size of the new copy inside the installation, as the copy left it.
    qint64 copiedSize = -1;
    bool copyFile(const QString &source, const QString &destination, bool executable, qint64 maximumBytes) override
    {
        if (!source.endsWith(u"a.snd"_s))
            return RepairFileOperations::copyFile(source, destination, executable, maximumBytes);
        QByteArray bytes = HelperFixture::readFile(source);
        bytes[0] = 'X';
        switch (change) {
        case StagedChange::CopyDiffers:
            return HelperFixture::writeFile(QDir(installationRoot()).filePath(destination), bytes);
        case StagedChange::SourceChanged:
            if (!HelperFixture::writeFile(source, bytes))
                return false;
            break;
        case StagedChange::SourceGrown:
            if (!QFile::resize(source, grownSize))
                return false;
            break;
        }
        const bool copied = RepairFileOperations::copyFile(source, destination, executable, maximumBytes);
        copiedSize = QFileInfo(QDir(installationRoot()).filePath(destination)).size();
        return copied;
    }
};

int runRepair(const Repair &repair, RepairFileOperations &operations, QString &message)
{
    const SignatureVerifier verifier(false);
    return applyGameRepair(repair.planPath, verifier, operations, message);
}

// Whether the process waits for a lock that another one holds: /proc/locks
// lists such a waiter as "<n>: -> FLOCK  ADVISORY  WRITE <pid> ...".
bool waitsForLock(qint64 processId)
{
    QFile locks(u"/proc/locks"_s);
    if (processId <= 0 || !locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pid = QByteArray::number(processId);
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 5 && fields.at(1) == "->" && fields.at(5) == pid)
            return true;
    }
    return false;
}

enum class InstallationDisk { Staging, Own, WithoutRenameFlags, ExFat, Fat32 };

GameRepairPlan planFor(const Repair &repair)
{
    GameRepairPlan plan;
    plan.installationRoot = repair.root;
    return plan;
}

} // namespace

Q_DECLARE_METATYPE(InstallationDisk)

class HelperRepairTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void completedRepairRecordsGeneration_data();
    void completedRepairRecordsGeneration();
    void completedRepairSurvivesPowerCut();
    void failedMarkerWriteDoesNotFailRepair();
    void markerOnlyPlan();
    void staleBackupNeverReplacesCurrentFile();
    void copyChangedAfterCheckIsRolledBack_data();
    void copyChangedAfterCheckIsRolledBack();
    void journalStaysWhenRollbackFails();
    void diskFullWhileCopying();
    void recoveryRemovesPartialCopies();
    void largeTransactionIsRecovered();
    void journalOfLongestPathsStaysReadable();
    void recoveryJournal_data();
    void recoveryJournal();
    void secondRunWaitsForTheFirst();
    void lockFileReplacedWhileWaiting();
    void failedLockOpenRemovesNothing();
    void runThatCannotLockChangesNothing();
    void foreignLockEntryIsReplaced_data();
    void foreignLockEntryIsReplaced();
    void runsReplacingAForeignEntryTakeTurns_data();
    void runsReplacingAForeignEntryTakeTurns();
    void result();
    void journalThatCannotBeLookedAt_data();
    void journalThatCannotBeLookedAt();
    void strayFileOfAKilledRun_data();
    void strayFileOfAKilledRun();
    void fileThatCannotBeLookedAt_data();
    void fileThatCannotBeLookedAt();
};

void HelperRepairTest::completedRepairRecordsGeneration_data()
{
    QTest::addColumn<InstallationDisk>("installationDisk");
    QTest::newRow("staging beside the installation") << InstallationDisk::Staging;
    // The game on another disk than the user's folder it is staged in.
    QTest::newRow("installation on a file system of its own") << InstallationDisk::Own;
    // As a disk formatted for Windows is through ntfs-3g: a FUSE file
    // system that takes no rename flags.
    QTest::newRow("installation on a file system without rename flags") << InstallationDisk::WithoutRenameFlags;
    // External drives: no modes, no links, names without case.
    QTest::newRow("installation on an exFAT drive") << InstallationDisk::ExFat;
    QTest::newRow("installation on a FAT32 drive") << InstallationDisk::Fat32;
}

void HelperRepairTest::completedRepairRecordsGeneration()
{
    QFETCH(InstallationDisk, installationDisk);
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    std::optional<SmallFileSystem> disk;
    std::optional<FuseBindMount> fuse;
    std::optional<FatDriveMount> drive;
    if (installationDisk == InstallationDisk::ExFat || installationDisk == InstallationDisk::Fat32) {
        drive.emplace(installationDisk == InstallationDisk::ExFat ? FatDriveMount::Format::ExFat
                                                                  : FatDriveMount::Format::Fat32,
                      base.filePath(u"drive.img"_s), repair.root);
        if (!drive->isMounted())
            QSKIP(qPrintable(u"no FAT drive for the installation: "_s + drive->error()));
    } else if (installationDisk == InstallationDisk::Own) {
        disk.emplace(repair.root, 16 * 1024 * 1024);
        if (!disk->isMounted())
            QSKIP(qPrintable(u"no file system of its own for the installation: "_s + disk->error()));
    } else if (installationDisk == InstallationDisk::WithoutRenameFlags) {
        fuse.emplace(base.filePath(u"backing"_s), repair.root);
        if (!fuse->isMounted())
            QSKIP(qPrintable(u"no FUSE file system for the installation: "_s + fuse->error()));
    }
    QVERIFY(repair.build());
    // Backups of earlier generations go too.
    QVERIFY(HelperFixture::writeFile(repair.root + u"/.halvern-backup/3/old.bin"_s, "old"));

    RepairFileOperations operations;
    QString message;
    QCOMPARE(runRepair(repair, operations, message), 0);
    QCOMPARE(message, QString());
    QCOMPARE(installed(repair), expectedAfterRepair(repair));
    QVERIFY(!QFileInfo::exists(repair.root + u'/' + journalName));
    QVERIFY(!QFileInfo::exists(repair.root + u"/.halvern-backup"_s));
    QCOMPARE(HelperFixture::readFile(repair.root + u'/' + markerName), QByteArray("8"));
}

// What a run that exited 0 reported done is on the disk, even when the power
// goes straight after.
void HelperRepairTest::completedRepairSurvivesPowerCut()
{
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    PowerCutDisk disk(base.filePath(u"disk.img"_s), repair.root);
    if (!disk.isMounted())
        QSKIP(qPrintable(u"no ext4 file system in a loop-mounted image: "_s + disk.error()));
    QVERIFY(repair.build());
    // The installed files stand on the disk before the run.
    QVERIFY(disk.sync());

    QProcess helper;
    helper.start(HelperFixture::helperProgram(), {u"--apply-game-repair"_s, u"--plan"_s, repair.planPath});
    QVERIFY(helper.waitForFinished(120000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QVERIFY2(helper.exitCode() == 0, helper.readAllStandardError().constData());

    QVERIFY2(disk.cutPower(), qPrintable(disk.error()));
    QCOMPARE(installed(repair), expectedAfterRepair(repair));
    QVERIFY(!QFileInfo::exists(repair.root + u'/' + journalName));
    QCOMPARE(HelperFixture::readFile(repair.root + u'/' + markerName), QByteArray("8"));
}

void HelperRepairTest::failedMarkerWriteDoesNotFailRepair()
{
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    MarkerOperations operations;
    operations.failMarker = true;
    QString message;
    QCOMPARE(runRepair(repair, operations, message), 0);
    QCOMPARE(installed(repair), expectedAfterRepair(repair));
    QVERIFY(!QFileInfo::exists(repair.root + u"/.halvern-backup"_s));
}

void HelperRepairTest::markerOnlyPlan()
{
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    repair.plan.insert(u"files"_s, QJsonArray());
    QVERIFY(repair.build());
    const Snapshot before = installed(repair);
    QVERIFY(HelperFixture::writeFile(repair.root + u'/' + markerName, "7"));

    RepairFileOperations operations;
    QString message;
    QCOMPARE(runRepair(repair, operations, message), 0);
    QCOMPARE(installed(repair), before);
    QCOMPARE(HelperFixture::readFile(repair.root + u'/' + markerName), QByteArray("8"));

    // The signed manifest is still checked.
    repair.manifest.insert(u"generation"_s, 9);
    QVERIFY(repair.writeManifest());
    QVERIFY(HelperFixture::writeFile(repair.root + u'/' + markerName, "7"));
    QCOMPARE(runRepair(repair, operations, message), 22);
    QCOMPARE(HelperFixture::readFile(repair.root + u'/' + markerName), QByteArray("7"));
}

void HelperRepairTest::staleBackupNeverReplacesCurrentFile()
{
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    for (const HelperFixture::RepairFile &file : std::as_const(repair.files))
        QVERIFY(HelperFixture::writeFile(repair.root + u"/.halvern-backup/8/"_s + file.path, "stale"));
    const Snapshot before = installed(repair);

    // The first backup fails: the journal stays, listing files that were
    // never touched, and the next run recovers it.
    FailingFileOperations failing([](FailingFileOperations::Kind kind, const QString &source, const QString &) {
        return kind == FailingFileOperations::Kind::Rename && source == u"Varnoke.exe"_s;
    });
    QString message;
    QCOMPARE(runRepair(repair, failing, message), 25);
    QCOMPARE(message, u"Could not back up a game file before replacement."_s);
    QVERIFY(QFileInfo::exists(repair.root + u'/' + journalName));

    RepairFileOperations plain;
    QVERIFY(recoverInterruptedGameRepair(planFor(repair), plain, message));
    QCOMPARE(installed(repair), before);
}

void HelperRepairTest::copyChangedAfterCheckIsRolledBack_data()
{
    QTest::addColumn<StagedChange>("change");
    QTest::addColumn<qint64>("largestCopy");
    QTest::newRow("copy differs from its source") << StagedChange::CopyDiffers << qint64(-1);
    QTest::newRow("staged file changed before its copy") << StagedChange::SourceChanged << qint64(129);
    // The staging folder is the user's: a file swapped for a far larger one
    // after its check must not fill the installation's disk, which the
    // root copy would fill past what the system keeps for root. One byte
    // more than signed tells the check that the source was larger.
    QTest::newRow("staged file grown before its copy") << StagedChange::SourceGrown << qint64(130);
}

void HelperRepairTest::copyChangedAfterCheckIsRolledBack()
{
    QFETCH(StagedChange, change);
    QFETCH(qint64, largestCopy);
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    const Snapshot before = installed(repair);
    SwappingOperations operations;
    operations.change = change;
    QString message;
    QCOMPARE(runRepair(repair, operations, message), 25);
    QCOMPARE(message, u"A copied game file failed verification before replacement."_s);
    QCOMPARE(installed(repair), before);
    if (largestCopy >= 0)
        QCOMPARE(operations.copiedSize, largestCopy);
}

void HelperRepairTest::journalStaysWhenRollbackFails()
{
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    const Snapshot before = installed(repair);
    const QString journal = journalName;

    // The journal cannot be removed at the end, and one original cannot be
    // moved back: the journal is then all that leads back to it.
    int journalRemovals = 0;
    FailingFileOperations failing([&](FailingFileOperations::Kind kind, const QString &source, const QString &) {
        if (kind == FailingFileOperations::Kind::Remove && source == journal)
            return ++journalRemovals == 1;
        return kind == FailingFileOperations::Kind::Rename && source.contains(u".halvern-backup/8/Varnoke.exe"_s);
    });
    QString message;
    QCOMPARE(runRepair(repair, failing, message), 25);
    QCOMPARE(message, u"Could not complete the game repair transaction safely."_s);
    QVERIFY(QFileInfo::exists(repair.root + u'/' + journal));

    RepairFileOperations plain;
    QVERIFY(recoverInterruptedGameRepair(planFor(repair), plain, message));
    QCOMPARE(installed(repair), before);
}

void HelperRepairTest::diskFullWhileCopying()
{
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    // The installed files, the journal and a few pages fit; the last staged
    // file does not.
    SmallFileSystem disk(repair.root, 24 * 4096);
    if (!disk.isMounted())
        QSKIP(qPrintable(u"no small file system to fill: "_s + disk.error()));
    repair.files[2].signedContent = QByteArray(1024 * 1024, 'S');
    QJsonArray signedFiles = repair.manifest.value(u"files"_s).toArray();
    QJsonObject sound = signedFiles.at(2).toObject();
    sound.insert(u"size"_s, qint64(repair.files[2].signedContent.size()));
    sound.insert(u"sha256"_s, QString::fromLatin1(QCryptographicHash::hash(repair.files[2].signedContent,
                                                                          QCryptographicHash::Sha256).toHex()));
    signedFiles.replace(2, sound);
    repair.manifest.insert(u"files"_s, signedFiles);
    QVERIFY(repair.build());
    const Snapshot before = installed(repair);

    RepairFileOperations operations;
    QString message;
    QCOMPARE(runRepair(repair, operations, message), 25);
    QCOMPARE(message, u"Could not copy a repaired game file into the installation."_s);
    QCOMPARE(installed(repair), before);
    QVERIFY(!QFileInfo::exists(repair.root + u'/' + markerName));

    RepairFileOperations plain;
    QVERIFY(recoverInterruptedGameRepair(planFor(repair), plain, message));
    QCOMPARE(installed(repair), before);
    QVERIFY(!QFileInfo::exists(repair.root + u'/' + journalName));
}

void HelperRepairTest::recoveryRemovesPartialCopies()
{
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    const Snapshot before = installed(repair);
    const QByteArray journal =
        R"({"entries":[{"backup":".halvern-backup/8/Varnoke.exe","hadOriginal":true,"target":"Varnoke.exe"}],)"
        R"("generation":8,"schemaVersion":1})";
    QVERIFY(HelperFixture::writeFile(repair.root + u'/' + journalName, journal));
    QVERIFY(HelperFixture::writeFile(repair.root + u"/Varnoke.exe.halvern-new"_s, "half"));

    RepairFileOperations plain;
    QString message;
    QVERIFY(recoverInterruptedGameRepair(planFor(repair), plain, message));
    QCOMPARE(installed(repair), before);
}

void HelperRepairTest::largeTransactionIsRecovered()
{
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    const Snapshot before = installed(repair);
    // An update of thousands of files, most of them new: its journal
    // outgrows a megabyte long before the manifest's 20000 files. The run
    // ended after it had moved the first original aside.
    GameRepairPlan plan = planFor(repair);
    plan.generation = 8;
    QList<GameRepairEntry> entries{
        {u"Varnoke.exe"_s, u"Varnoke.exe"_s, RepairTransactionJournal::backupPathFor(8, u"Varnoke.exe"_s), true}};
    for (int i = 0; i < 9000; ++i) {
        const QString path = u"Data/packs/%1/texture-set-%1.pak"_s.arg(i, 5, 10, QLatin1Char('0'));
        entries.append({path, path, RepairTransactionJournal::backupPathFor(8, path), false});
    }
    RepairFileOperations operations;
    operations.setInstallationRoot(repair.root);
    QString message;
    QVERIFY(writeGameRepairJournal(plan, entries, operations, message));
    QVERIFY(operations.createDirectories(u".halvern-backup/8"_s));
    QVERIFY(operations.renameFile(u"Varnoke.exe"_s, u".halvern-backup/8/Varnoke.exe"_s));

    RepairFileOperations plain;
    QVERIFY2(recoverInterruptedGameRepair(plan, plain, message), qPrintable(message));
    QCOMPARE(installed(repair), before);
    QVERIFY(!QFileInfo::exists(repair.root + u'/' + journalName));
}

void HelperRepairTest::journalOfLongestPathsStaysReadable()
{
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    const Snapshot before = installed(repair);
    // Three thousand more files, not installed yet, with paths of the
    // longest safe length, which the plan spells with the Kelvin sign (three
    // bytes) where the manifest has "k" (one byte): the same path once case
    // is folded. The plan and the signed manifest stay within their bounds,
    // but the journal names every path twice as the plan spells it.
    QJsonArray planned = repair.plan.value(u"files"_s).toArray();
    QJsonArray listed = repair.manifest.value(u"files"_s).toArray();
    const QString digest = QString::fromLatin1(QCryptographicHash::hash("x", QCryptographicHash::Sha256).toHex());
    for (int i = 0; i < 3000; ++i) {
        QString path = u"%1-"_s.arg(i, 5, 10, QLatin1Char('0'));
        while (path.size() < 1024)
            path += path.size() % 200 == 199 ? u'/' : u'k';
        QString spelled = path;
        spelled.replace(u'k', QChar(0x212A));
        QCOMPARE(spelled.toCaseFolded(), path);
        planned.append(spelled);
        listed.append(QJsonObject{{u"path"_s, path}, {u"size"_s, 1}, {u"sha256"_s, digest}});
    }
    repair.plan.insert(u"files"_s, planned);
    repair.manifest.insert(u"files"_s, listed);
    QVERIFY(repair.writePlan());
    QVERIFY(repair.writeManifest());

    const SignatureVerifier verifier(false);
    GameRepairPlan plan;
    int code = 21;
    QString message;
    QVERIFY2(readGameRepairPlan(repair.planPath, verifier, plan, code, message), qPrintable(message));
    RepairTransactionJournal wouldBe;
    wouldBe.generation = plan.generation;
    for (const QString &path : std::as_const(plan.files))
        wouldBe.entries.append({path, RepairTransactionJournal::backupPathFor(plan.generation, path), false});
    QVERIFY(wouldBe.toJson().size() > RepairTransactionJournal::maximumBytes);

    // The first original is moved aside, its new copy fails, and it cannot
    // be moved back: only a journal leads back to it.
    FailingFileOperations failing([](FailingFileOperations::Kind kind, const QString &source, const QString &) {
        return kind == FailingFileOperations::Kind::Copy
            || (kind == FailingFileOperations::Kind::Rename && source.startsWith(u".halvern-backup/"_s));
    });
    QVERIFY(!applyGameRepairTransaction(plan, failing, message));
    const QString failure = message;

    RepairFileOperations plain;
    QVERIFY2(recoverInterruptedGameRepair(plan, plain, message), qPrintable(message));
    QCOMPARE(installed(repair), before);
    QVERIFY(!QFileInfo::exists(repair.root + u'/' + journalName));
    QCOMPARE(failure, u"Could not write the game repair transaction journal."_s);
}

void HelperRepairTest::recoveryJournal_data()
{
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<QString>("message");
    const QString unsafe = u"An interrupted game repair journal contains an unsafe path."_s;
    const QString invalid = u"An interrupted game repair journal is invalid."_s;
    auto entry = [](const char *target, const char *backup) {
        return QByteArray(R"({"entries":[{"target":")") + target + R"(","backup":")" + backup
            + R"(","hadOriginal":true}],"schemaVersion":1})";
    };
    QTest::newRow("empty file") << QByteArray() << u"An interrupted game repair journal could not be read safely."_s;
    QTest::newRow("no entries") << QByteArray(R"({"entries":[],"schemaVersion":1})") << invalid;
    QTest::newRow("schema 2") << QByteArray(R"({"entries":[{}],"schemaVersion":2})") << invalid;
    QTest::newRow("backup without slash") << entry("a.txt", ".halvern-backupa.txt") << unsafe;
    QTest::newRow("backup climbing out") << entry("a.txt", ".halvern-backup/../a.txt") << unsafe;
    QTest::newRow("entry not an object") << QByteArray(R"({"entries":[1],"schemaVersion":1})") << unsafe;
    QTest::newRow("missing backup is passed over") << entry("Readme.txt", ".halvern-backup/8/Readme.txt")
                                                   << QString();
    // A name that fits but leaves no room for the partial copy's suffix:
    // no partial copy can stand there.
    const QByteArray longName = QByteArray(250, 'n');
    QTest::newRow("name too long for a partial copy")
        << entry(longName.constData(), QByteArray(".halvern-backup/8/" + longName).constData()) << QString();
}

void HelperRepairTest::recoveryJournal()
{
    QFETCH(QByteArray, journal);
    QFETCH(QString, message);
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    const Snapshot before = installed(repair);
    const QString path = repair.root + u'/' + journalName;
    QVERIFY(HelperFixture::writeFile(path, journal));

    RepairFileOperations plain;
    QString text;
    QCOMPARE(recoverInterruptedGameRepair(planFor(repair), plain, text), message.isEmpty());
    QCOMPARE(text, message);
    QCOMPARE(QFileInfo::exists(path), !message.isEmpty());
    QCOMPARE(installed(repair), before);
}

void HelperRepairTest::secondRunWaitsForTheFirst()
{
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());

    // The first run halts in its transaction: the journal stands and the
    // first original lies in the backup tree.
    QProcess first;
    first.start(HelperFixture::killPointChild(), {u"paused-repair"_s, repair.planPath});
    while (!first.canReadLine())
        QVERIFY2(first.waitForReadyRead(120000), first.readAllStandardError().constData());
    QCOMPARE(first.readLine(), QByteArray("paused\n"));

    // A second run on the same installation, as a second player's launcher
    // starts one: it must not take the first one's journal for an
    // interrupted run while that run still works.
    QProcess second;
    second.start(HelperFixture::helperProgram(), {u"--apply-game-repair"_s, u"--plan"_s, repair.planPath});
    QVERIFY(second.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning || waitsForLock(second.processId()), 120000);

    first.write("\n");
    first.closeWriteChannel();
    QVERIFY(first.waitForFinished(120000));
    QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(120000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
    QCOMPARE(installed(repair), expectedAfterRepair(repair));
    QVERIFY(!QFileInfo::exists(repair.root + u'/' + journalName));
    QVERIFY(!QFileInfo::exists(repair.root + u"/.halvern-backup"_s));
}

// Another run may replace the lock file while this one waits for it: the
// file it then gets is one that no later run finds, and the new one is what
// the others hold.
void HelperRepairTest::lockFileReplacedWhileWaiting()
{
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    const QByteArray lockPath = QFile::encodeName(repair.root + u'/' + lockName);
    const int first = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(first >= 0);
    auto closeFirst = qScopeGuard([first] { ::close(first); });
    QCOMPARE(::flock(first, LOCK_EX), 0);

    QProcess run;
    run.start(HelperFixture::helperProgram(), {u"--apply-game-repair"_s, u"--plan"_s, repair.planPath});
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(run.state() == QProcess::NotRunning || waitsForLock(run.processId()), 120000);
    QCOMPARE(run.state(), QProcess::Running);

    const QByteArray moved = QFile::encodeName(base.path() + u"/moved-lock"_s);
    QCOMPARE(::rename(lockPath.constData(), moved.constData()), 0);
    const int second = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(second >= 0);
    auto closeSecond = qScopeGuard([second] { ::close(second); });
    QCOMPARE(::flock(second, LOCK_EX), 0);
    closeFirst.dismiss();
    ::close(first);

    // The run waits again, now for the file that stands at the name.
    QTRY_VERIFY_WITH_TIMEOUT(run.state() == QProcess::NotRunning || waitsForLock(run.processId()), 120000);
    QCOMPARE(run.state(), QProcess::Running);
    closeSecond.dismiss();
    ::close(second);
    QVERIFY(run.waitForFinished(120000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
    QCOMPARE(installed(repair), expectedAfterRepair(repair));
}

// A lock file of ours that cannot be opened right now (here: no descriptor
// left) may be the one another run holds: it stays.
void HelperRepairTest::failedLockOpenRemovesNothing()
{
    QTemporaryDir base;
    const QByteArray lockPath = QFile::encodeName(base.path() + u'/' + lockName);
    const int held = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(held >= 0);
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    QCOMPARE(::flock(held, LOCK_EX), 0);
    struct stat before {};
    QCOMPARE(::fstat(held, &before), 0);

    RepairFileOperations operations;
    operations.setInstallationRoot(base.path());
    {
        // Once without the limit, for the sanitizers' sake.
        InstallationLock other;
        QVERIFY(other.acquire(operations, QString(), u"other.lock"_s));
    }
    QVERIFY(operations.rootDirectory());
    InstallationLock lock;
    {
        // The root and the folder of the lock file open; the lock file not.
        DescriptorLimit limit(1);
        QVERIFY(limit.isActive());
        QVERIFY(!lock.acquire(operations, QString(), lockName));
    }
    struct stat after {};
    QCOMPARE(::lstat(lockPath.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
}

// A run that cannot be sure it is alone changes nothing, the recovery of an
// interrupted journal included.
void HelperRepairTest::runThatCannotLockChangesNothing()
{
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    QVERIFY(HelperFixture::writeFile(repair.root + u'/' + lockName + u"/kept"_s, "kept"));
    const QByteArray journal = R"({"schemaVersion":1,"generation":8,"entries":[{"target":"Varnoke.exe",)"
                               R"("backup":".halvern-backup/8/Varnoke.exe","hadOriginal":false}]})";
    QVERIFY(HelperFixture::writeFile(repair.root + u'/' + journalName, journal));
    const Snapshot before = installed(repair);

    RepairFileOperations operations;
    QString message;
    QCOMPARE(runRepair(repair, operations, message), 25);
    QCOMPARE(message, u"Could not prepare game repair destination directories."_s);
    QCOMPARE(installed(repair), before);
    QCOMPARE(HelperFixture::readFile(repair.root + u'/' + journalName), journal);
    QCOMPARE(HelperFixture::readFile(repair.root + u'/' + lockName + u"/kept"_s), QByteArray("kept"));
}

void HelperRepairTest::foreignLockEntryIsReplaced_data()
{
    QTest::addColumn<QString>("kind");
    // Left from when another user repaired here, or put there by one who may
    // write in the installation: refusing it would fail every run for good.
    QTest::newRow("file of another user") << u"file"_s;
    QTest::newRow("link to a file") << u"link"_s;
}

void HelperRepairTest::foreignLockEntryIsReplaced()
{
    QFETCH(QString, kind);
    if (kind == u"file"_s && ::geteuid() != 0)
        QSKIP("needs root to give the file to another user");
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    const QString lock = repair.root + u'/' + lockName;
    const QString target = base.path() + u"/elsewhere"_s;
    QVERIFY(HelperFixture::placeForeignLockEntry(lock, kind, target));

    RepairFileOperations operations;
    QString message;
    QCOMPARE(runRepair(repair, operations, message), 0);
    QCOMPARE(installed(repair), expectedAfterRepair(repair));
    QVERIFY(HelperFixture::isOwnLockFile(lock));
    QCOMPARE(HelperFixture::readFile(target), QByteArray("not a lock"));
}

void HelperRepairTest::runsReplacingAForeignEntryTakeTurns_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a file") << u"link"_s;
    QTest::newRow("file of another user") << u"file"_s;
    QTest::newRow("fifo") << u"fifo"_s;
}

// Two runs that find a foreign entry at the lock's name at the same moment
// both replace it: neither may remove the lock file that the other has made
// and locked meanwhile, or both would work at once.
void HelperRepairTest::runsReplacingAForeignEntryTakeTurns()
{
    QFETCH(QString, kind);
    if (kind == u"file"_s && ::geteuid() != 0)
        QSKIP("needs root to give the file to another user");
    QTemporaryDir base;
    const QString lock = base.path() + u'/' + lockName;
    const QString target = base.path() + u"/elsewhere"_s;
    const QByteArray lockPath = QFile::encodeName(lock);
    const qint64 processId = QCoreApplication::applicationPid();

    // The runs meet inside a few system calls: many rounds, each with a new
    // foreign entry.
    constexpr int rounds = 300;
    int together = 0;
    int failed = 0;
    for (int round = 0; round < rounds && together == 0 && failed == 0; ++round) {
        ::unlink(lockPath.constData());
        if (kind == u"fifo"_s)
            QCOMPARE(::mkfifo(lockPath.constData(), 0600), 0);
        else
            QVERIFY(HelperFixture::placeForeignLockEntry(lock, kind, target));

        std::atomic<int> ready{0};
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> failures{0};
        std::atomic<bool> acquired[2] = {false, false};
        const auto run = [&](int self) {
            // The root is open before the two start: they meet at the lock.
            RepairFileOperations operations;
            operations.setInstallationRoot(base.path());
            operations.rootDirectory();
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield();
            InstallationLock held;
            if (!held.acquire(operations, QString(), lockName)) {
                failures.fetch_add(1);
                acquired[self] = true;
                return;
            }
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            acquired[self] = true;
            // Held until the other run holds a lock too, or waits for this
            // one.
            const QDeadlineTimer deadline(60000);
            while (!acquired[1 - self].load() && !waitsForLock(processId) && !deadline.hasExpired())
                std::this_thread::yield();
            inside.fetch_sub(1);
        };
        std::thread first(run, 0);
        std::thread second(run, 1);
        first.join();
        second.join();
        together += overlaps.load();
        failed += failures.load();
    }
    QCOMPARE(failed, 0);
    QCOMPARE(together, 0);
    QVERIFY(HelperFixture::isOwnLockFile(lock));
    // Nothing of the replacements is left beside it.
    QCOMPARE(QDir(base.path()).entryList({lockName + u'*'}, QDir::AllEntries | QDir::System | QDir::Hidden),
             QStringList{lockName});
}

void HelperRepairTest::result()
{
    QTemporaryDir base;
    const QString plan = base.filePath(u"plan.json"_s);
    QVERIFY(writeGameRepairResult(plan, 23, QString(1500, u'm')));
    const QJsonObject written = QJsonDocument::fromJson(HelperFixture::readFile(base.filePath(u"result.json"_s))).object();
    QCOMPARE(written.value(u"ok"_s).toBool(true), false);
    QCOMPARE(written.value(u"errorCode"_s).toInt(), 23);
    QCOMPARE(written.value(u"message"_s).toString().size(), 1000);
    QVERIFY(writeGameRepairResult(plan, 0, QString()));
    QCOMPARE(HelperFixture::readFile(base.filePath(u"result.json"_s)),
             QByteArray(R"({"errorCode":0,"message":"","ok":true,"schemaVersion":1})"));
}

void HelperRepairTest::journalThatCannotBeLookedAt_data()
{
    QTest::addColumn<bool>("interrupted");
    // The first look at a journal that is there: before the recovery when an
    // earlier run left one, else when the completed run removes its own.
    QTest::newRow("interrupted journal before recovery") << true;
    QTest::newRow("own journal on completion") << false;
}

// A look at the journal that fails for another reason than its absence
// never makes a run skip its recovery or leave its journal behind while it
// reports success.
void HelperRepairTest::journalThatCannotBeLookedAt()
{
    QFETCH(bool, interrupted);
    const QString unavailable = InjectedFaultRun::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    auto prepare = [&] {
        QDir(base.path()).removeRecursively();
        repair.build();
        if (interrupted) {
            // An earlier run ended while it copied a file that this plan
            // does not name: its original lies only in the backup.
            HelperFixture::writeFile(repair.root + u'/' + journalName,
                                     R"({"entries":[{"backup":".halvern-backup/8/Readme.txt","hadOriginal":true,)"
                                     R"("target":"Readme.txt"}],"generation":8,"schemaVersion":1})");
            QDir().mkpath(repair.root + u"/.halvern-backup/8"_s);
            QFile::rename(repair.root + u"/Readme.txt"_s, repair.root + u"/.halvern-backup/8/Readme.txt"_s);
            HelperFixture::writeFile(repair.root + u"/Readme.txt.halvern-new"_s, "half");
        }
        return QStringList{HelperFixture::helperProgram(), u"--apply-game-repair"_s, u"--plan"_s, repair.planPath};
    };
    // Any look at the journal that found it, never one that found nothing.
    const InjectedFaultRun::Fault fault{u"newfstatat"_s,
                                        QRegularExpression(uR"("\.halvern-repair-transaction\.json", .*\) = (?!-1 ENOENT))"_s),
                                        u"error=EIO"_s};
    InjectedFaultRun run;
    QVERIFY2(run.run(prepare, QProcessEnvironment::systemEnvironment(), {fault}), qPrintable(run.error()));
    QVERIFY(!run.killed());
    QVERIFY2(run.exitCode() == 0, qPrintable(run.standardError()));
    QCOMPARE(installed(repair), expectedAfterRepair(repair));
    QVERIFY(!QFileInfo::exists(repair.root + u'/' + journalName));
    QVERIFY(!QFileInfo::exists(repair.root + u"/Readme.txt.halvern-new"_s));
    QCOMPARE(HelperFixture::readFile(repair.root + u'/' + markerName), QByteArray("8"));
}

void HelperRepairTest::strayFileOfAKilledRun_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("stray");
    // Each of these files is made under a new random name, so no later run
    // would ever reuse it.
    QTest::newRow("write probe") << uR"(unlink|/\.halvern-update-probe-[0-9a-f-]{36}"|signal=KILL)"_s
                                 << uR"(^\.halvern-update-probe-[0-9a-f-]{36}$)"_s;
    QTest::newRow("journal being written")
        << uR"(write|/\.halvern-repair-transaction\.json\.\w+\.tmp>|signal=KILL)"_s
        << uR"(^\.halvern-repair-transaction\.json\.\w+\.tmp$)"_s;
    QTest::newRow("marker being written") << uR"(write|/\.halvern-manifest-generation\.\w+\.tmp>|signal=KILL)"_s
                                          << uR"(^\.halvern-manifest-generation\.\w+\.tmp$)"_s;
}

// A run killed while a file of a new random name stands in the installation
// leaves it there; the next run removes it.
void HelperRepairTest::strayFileOfAKilledRun()
{
    QFETCH(QString, fault);
    QFETCH(QString, stray);
    const QString unavailable = InjectedFaultRun::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    const QStringList command{HelperFixture::helperProgram(), u"--apply-game-repair"_s, u"--plan"_s, repair.planPath};
    auto prepare = [&] {
        QDir(base.path()).removeRecursively();
        repair.build();
        return command;
    };
    const QRegularExpression strayName(stray);
    const auto strays = [&] {
        return QDir(repair.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System).filter(strayName);
    };
    InjectedFaultRun run;
    QVERIFY2(run.run(prepare, QProcessEnvironment::systemEnvironment(), {InjectedFaultRun::parse(fault)}),
             qPrintable(run.error()));
    QVERIFY(run.killed());
    QCOMPARE(strays().size(), 1);

    QProcess helper;
    helper.start(command.first(), command.mid(1));
    QVERIFY(helper.waitForFinished(120000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QVERIFY2(helper.exitCode() == 0, helper.readAllStandardError().constData());
    QCOMPARE(strays(), QStringList());
    QCOMPARE(installed(repair), expectedAfterRepair(repair));
}

void HelperRepairTest::fileThatCannotBeLookedAt_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<int>("exitCode");
    // The look that tells whether a target has an original to back up.
    QTest::newRow("look at an original before the journal")
        << QStringList{uR"(newfstatat|/install>, "Varnoke\.exe"|error=EIO|3)"_s} << false << 25;
    // The first look at either is the check for links on its way.
    QTest::newRow("recovery's look at a backed-up original")
        << QStringList{uR"(newfstatat|\.halvern-backup/8>, "Readme\.txt"|error=EIO|2)"_s} << true << 0;
    QTest::newRow("recovery's look at a partial copy")
        << QStringList{uR"(newfstatat|/install>, "Readme\.txt\.halvern-new"|error=EIO)"_s} << true << 0;
    QTest::newRow("recovery's look at a file without an original")
        << QStringList{uR"(newfstatat|/install/Data>, "extra\.bin"|error=EIO|2)"_s} << true << 0;
    // Every file is in place when a folder cannot be flushed; the rollback's
    // look at a backed-up original fails.
    QTest::newRow("rollback's look at a backed-up original")
        << QStringList{uR"(fsync|/install/Data/maps>\)|error=EIO)"_s,
                       uR"(newfstatat|\.halvern-backup/8/Data/sounds>, "a\.snd"|error=EIO|2)"_s}
        << false << 25;
    // The same, at a file that had no original.
    QTest::newRow("rollback's look at a file without an original")
        << QStringList{uR"(fsync|/install/Data/maps>\)|error=EIO)"_s,
                       uR"(newfstatat|/install/Data/maps>, "World\.vrk"|error=EIO)"_s}
        << false << 25;
}

// A look at a file that fails for another reason than its absence never
// loses an original or leaves a file of the transaction behind: a run ends
// with the repair done, or with the installation as it was.
void HelperRepairTest::fileThatCannotBeLookedAt()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, interrupted);
    QFETCH(int, exitCode);
    const QString unavailable = InjectedFaultRun::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    const Snapshot before = installed(repair);
    auto prepare = [&] {
        QDir(base.path()).removeRecursively();
        repair.build();
        if (interrupted) {
            // An earlier run ended while it copied a file that this plan
            // does not name, after it had put in place one that was new.
            HelperFixture::writeFile(repair.root + u'/' + journalName,
                                     R"({"entries":[{"backup":".halvern-backup/8/Data/extra.bin","hadOriginal":false,)"
                                     R"("target":"Data/extra.bin"},{"backup":".halvern-backup/8/Readme.txt",)"
                                     R"("hadOriginal":true,"target":"Readme.txt"}],"generation":8,"schemaVersion":1})");
            HelperFixture::writeFile(repair.root + u"/Data/extra.bin"_s, "new");
            QDir().mkpath(repair.root + u"/.halvern-backup/8"_s);
            QFile::rename(repair.root + u"/Readme.txt"_s, repair.root + u"/.halvern-backup/8/Readme.txt"_s);
            HelperFixture::writeFile(repair.root + u"/Readme.txt.halvern-new"_s, "half");
        }
        return QStringList{HelperFixture::helperProgram(), u"--apply-game-repair"_s, u"--plan"_s, repair.planPath};
    };
    // The folders are flushed in the order of a hash: one seed for every
    // pass, so that each one counts the same calls before the one meant.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_HASH_SEED"_s, u"0"_s);
    InjectedFaultRun run;
    QVERIFY2(run.run(prepare, environment, InjectedFaultRun::parse(faults)), qPrintable(run.error()));
    QVERIFY(!run.killed());
    QCOMPARE(installed(repair), exitCode == 0 ? expectedAfterRepair(repair) : before);
    QVERIFY2(run.exitCode() == exitCode, qPrintable(run.standardError()));
}

int main(int argc, char *argv[])
{
    // Before any thread exists: the small file system of the disk-full case
    // stays inside this process's own mount namespace.
    ReadOnlyMount::enterPrivateNamespace();
    QCoreApplication app(argc, argv);
    HelperRepairTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_helper_repair.moc"
