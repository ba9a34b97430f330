/*
 * Checks that a repair of a game installation that is interrupted, fails or meets links ends with
 * either the complete old files or the complete new ones, and with nothing outside the
 * installation changed. A typical test builds a small installation and a staging folder in a
 * temporary directory, drives RepairTransaction in the order recover, clear backups, write
 * journal, apply files, commit, and then reads the disk back. For crashes the program starts
 * itself again with "--child": main hands over to childMain, whose file operations end the process
 * at a chosen step. Parent and child share nothing but the folders on disk and the exit code, as a
 * launcher and its next start would.
 */
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

#include "FatDriveMount.h"
#include "InjectedFaultRun.h"
#include "ReadOnlyMount.h"
#include "RepairFileOperationDoubles.h"
#include "support/DescriptorLimit.h"
#include "integrity/RepairFileOperations.h"
#include "integrity/RepairTransaction.h"
#include "integrity/RepairTransactionJournal.h"

using namespace Qt::StringLiterals;

namespace {

// The parent tells a planned kill from an ordinary result by this code alone, so it has to differ
// from what childMain returns: 0 to 4 from a repair or recovery and 100 for a wrong argument
// count.
constexpr int killedExitCode = KillingFileOperations::killedExitCode;
constexpr qint64 oldGeneration = 7;
// Backup paths carry this number as a folder, and many tests spell it out as
// ".halvern-backup/8/...". Changing the constant means changing those strings too.
constexpr qint64 newGeneration = 8;

// One row describes a file before and after the repair, with an empty array standing for absence.
// A file that really has no content can therefore not be expressed here.
struct FixtureFile
{
    QString path;
    QByteArray original; // empty: the file does not exist before the repair
    QByteArray repaired; // empty: the repair leaves the file alone
};

// An installation of generation 7 and the staged files that bring it to 8:
// two files replaced, one added where none was, one left alone.
QList<FixtureFile> fixtureFiles()
{
    return {
        {u"Client.exe"_s, "client v7 " + QByteArray(3000, 'c'), "client v8 " + QByteArray(5000, 'C')},
        {u"VarnokeData/maps/World.VRK"_s, QByteArray(), "world v8 " + QByteArray(7000, 'W')},
        {u"VarnokeData/sounds/a.snd"_s, "sound v7 " + QByteArray(900, 's'), "sound v8 " + QByteArray(1200, 'S')},
        {u"Readme.txt"_s, "untouched", QByteArray()},
    };
}

// The paths handed to the journal and then applied one by one, in fixture order: Client.exe,
// World.VRK, a.snd. Tests that fail the copy of a.snd rely on it being last, because by then one
// file has been replaced and another added, and the rollback has both kinds to undo.
QStringList repairedPaths()
{
    QStringList paths;
    for (const FixtureFile &file : fixtureFiles()) {
        if (!file.repaired.isEmpty())
            paths.append(file.path);
    }
    return paths;
}

// Creates the parent folders itself, so callers can name nested paths in folders that do not exist
// yet. Existing content is truncated, not appended to.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A file that is missing or cannot be opened reads as empty, the same as an empty file. Checks
// that something is gone therefore use QFileInfo::exists instead.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY in a plain function returns from that function only, so after a failure here the calling
// test goes on. A caller that must not continue with half a fixture asks
// QTest::currentTestFailed(), as killPoints does.
void createFixture(const QString &root, const QString &staging)
{
    // Both trees go first, because killPoints calls this again and again on the same folders and
    // the previous round leaves a half-repaired or recovered installation behind.
    QDir(root).removeRecursively();
    QDir(staging).removeRecursively();
    QDir().mkpath(root);
    for (const FixtureFile &file : fixtureFiles()) {
        if (!file.original.isEmpty())
            QVERIFY(writeFile(QDir(root).filePath(file.path), file.original));
        if (!file.repaired.isEmpty())
            QVERIFY(writeFile(QDir(staging).filePath(file.path), file.repaired));
    }
    QVERIFY(writeFile(QDir(root).filePath(u".halvern-manifest-generation"_s), QByteArray::number(oldGeneration)));
}

// The game files of the installation: every regular file except the marker.
QMap<QString, QByteArray> gameFiles(const QString &root)
{
    QMap<QString, QByteArray> files;
    // Hidden files are listed on purpose of the comparison: a forgotten journal, a backup or a
    // partial ".halvern-new" copy becomes an extra key, and the map no longer equals
    // expectedFiles. Folders that are links are not entered, since FollowSymlinks is not set.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative != ".halvern-manifest-generation"_L1)
            files.insert(relative, readFile(path));
    }
    return files;
}

// The content gameFiles should find. With false that is Client.exe, a.snd and Readme.txt in their
// old form, and World.VRK is left out. With true it is four files: the three staged ones, and
// Readme.txt with its original content because it has no repaired one.
QMap<QString, QByteArray> expectedFiles(bool repaired)
{
    QMap<QString, QByteArray> files;
    for (const FixtureFile &file : fixtureFiles()) {
        const QByteArray content = repaired && !file.repaired.isEmpty() ? file.repaired : file.original;
        if (!content.isEmpty())
            files.insert(file.path, content);
    }
    return files;
}

// The sequence RepairService runs on a writable installation: recovery at
// the start, then journal and apply, then (after the verification passed)
// the commit; a failure rolls back and drops the journal unless the rollback
// itself failed.
int runRepair(RepairTransaction &transaction, const QString &staging, QString &error)
{
    // A failed recovery ends the repair before anything else is touched. The journal still names
    // originals that may lie only in the backup tree, and a new journal would take its place.
    if (!transaction.recoverInterruptedRepair(error))
        return 1;
    // Comes after the recovery, which moves originals out of the backup tree. Once that has
    // succeeded, whatever is left there is no longer needed.
    transaction.removeRepairBackups();
    // The journal lists every path before the first file changes. A crash at any later point then
    // leaves the next start a complete list of what to put back.
    if (!transaction.writeJournal(newGeneration, repairedPaths(), error))
        return 2;
    // Collects the files already in place across the calls of applyFile, so that rollback knows
    // what to undo when a later one fails.
    QList<AppliedRepairFile> applied;
    for (const QString &path : repairedPaths()) {
        bool restoreFailed = false;
        if (!transaction.applyFile(newGeneration, path, QDir(staging).filePath(path), false, applied, restoreFailed,
                                   error)) {
            // The order of the operands matters: rollback must run even when restoreFailed is set,
            // and the other way round the && would skip it. The journal goes only if both the
            // earlier files and the failed file's own original are back, because otherwise it is
            // what leads the next start to the backup.
            if (transaction.rollback(applied) && !restoreFailed)
                transaction.removeJournal();
            return 3;
        }
    }
    return transaction.commit(newGeneration) ? 0 : 4;
}

// What a start does with an installation when no new repair follows. It needs no staging folder,
// since it only puts back originals and clears leftovers.
int runRecovery(RepairTransaction &transaction, QString &error)
{
    if (!transaction.recoverInterruptedRepair(error))
        return 1;
    transaction.removeRepairBackups();
    return 0;
}

// Runs one repair or recovery in a process of its own and returns its result as the exit code. The
// mode is argument 2, the root 3, the staging folder 4 and the kill point 5, counted with the
// program name as 0. A recovery still needs the staging argument, which may be empty, or the count
// is not 6.
int childMain(const QStringList &arguments)
{
    // --child apply|recover <root> <staging> <killAt>
    if (arguments.size() != 6)
        return 100;
    // A kill point of 0 lets the run reach its end, which is how the tests ask for an
    // uninterrupted repair or recovery. Counting starts at 1.
    KillingFileOperations operations(arguments.at(5).toInt());
    RepairTransaction transaction(&operations);
    transaction.setInstallationRoot(arguments.at(3));
    QString error;
    const int result = arguments.at(2) == "apply"_L1 ? runRepair(transaction, arguments.at(4), error)
                                                     : runRecovery(transaction, error);
    if (!error.isEmpty())
        fprintf(stderr, "%s\n", qPrintable(error));
    return result;
}

// Every entry below a folder outside the installation, links as their
// targets' names and files byte for byte: what a repair must never change.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(folder).relativeFilePath(path);
        // The link test has to come first, because isDir follows links: a link to a folder would
        // otherwise be recorded as "folder", and replacing one by the other would go unnoticed.
        if (info.isSymLink())
            entries.insert(relative, "link to " + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            entries.insert(relative, "folder");
        else
            entries.insert(relative, readFile(path));
    }
    return entries;
}

// The target comes first and the link second, and the target need not exist, which gives the
// dangling links. Nothing that already stands at the link's place is replaced, so callers remove
// the original file beforehand.
bool makeLink(const QString &target, const QString &link)
{
    QDir().mkpath(QFileInfo(link).absolutePath());
    return QFile::link(target, link);
}

// Takes the strings as they are, without any check, so tests can put paths into a journal that a
// repair would not write.
QJsonObject entry(const QString &target, const QString &backup, bool hadOriginal)
{
    return QJsonObject{{u"target"_s, target}, {u"backup"_s, backup}, {u"hadOriginal"_s, hadOriginal}};
}

// Builds the journal document by hand instead of through RepairTransactionJournal. That lets tests
// use entries of the wrong type or another schema version, while the generation stays 8
// throughout.
QByteArray journalOf(const QJsonArray &entries, int schemaVersion = 1)
{
    return QJsonDocument(QJsonObject{{u"schemaVersion"_s, schemaVersion},
                                     {u"generation"_s, newGeneration},
                                     {u"entries"_s, entries}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// QTest runs the private slots as tests and takes a slot ending in "_data" as the table of rows
// for the one named before it. The helpers stand in the plain private section so that they are not
// run as tests. The class keeps no data, and slots that touch the disk work in a temporary
// directory of their own, so they do not depend on each other's order.
class TestRepairTransaction : public QObject
{
    Q_OBJECT

private:
    // Starts this same program in child mode and waits for it. A crash, or a run longer than 60
    // seconds, gives -1, which no regular result of childMain uses, so a crash is not mistaken for
    // a planned kill.
    int runChild(const QString &mode, const QString &root, const QString &staging, int killAt)
    {
        QProcess child;
        // Lets the child's error text appear in the output of the test, where it explains an
        // unexpected exit code.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--child"_s, mode, root, staging, QString::number(killAt)});
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
            return -1;
        return child.exitCode();
    }

    // Either the old set with the old marker, or the new set with either
    // marker; never a mix, and nothing of the transaction left behind.
    void checkConsistent(const QString &root, const QString &context)
    {
        // The whole map is compared, so one file of the wrong generation, one missing or one extra
        // makes both comparisons false. As with createFixture, a failure returns from this helper
        // only, and loops that call it ask currentTestFailed afterwards.
        const QMap<QString, QByteArray> files = gameFiles(root);
        const bool isOriginal = files == expectedFiles(false);
        const bool isRepaired = files == expectedFiles(true);
        if (!isOriginal && !isRepaired)
            QFAIL(qPrintable(u"%1: the installation holds neither the old nor the new files: %2"_s.arg(
                context, QStringList(files.keys()).join(u", "_s))));
        // A fresh object has to learn everything from the disk, so nothing remembered by the run
        // under test can hide a wrong state.
        RepairTransaction transaction;
        transaction.setInstallationRoot(root);
        const qint64 marker = transaction.readInstalledGeneration();
        if (isOriginal)
            QVERIFY2(marker == oldGeneration, qPrintable(context + u": new marker over the old files"_s));
        else
            QVERIFY2(marker == oldGeneration || marker == newGeneration, qPrintable(context));
        QVERIFY2(!QFileInfo::exists(transaction.journalPath()), qPrintable(context + u": journal left"_s));
        QVERIFY2(!QFileInfo::exists(transaction.backupRootPath()), qPrintable(context + u": backups left"_s));
    }

private Q_SLOTS:
    void journalFormat()
    {
        RepairTransactionJournal journal;
        journal.generation = 42;
        journal.entries = {{u"a/b.bin"_s, u".halvern-backup/42/a/b.bin"_s, true},
                           {u"c.txt"_s, u".halvern-backup/42/c.txt"_s, false}};
        // Compares the exact bytes, since a journal is written by one start and read by another.
        // The keys come out in alphabetical order because QJsonObject keeps them sorted, not in
        // the order they were set.
        QCOMPARE(journal.toJson(),
                 QByteArray(R"({"entries":[{"backup":".halvern-backup/42/a/b.bin","hadOriginal":true,"target":"a/b.bin"},)"
                            R"({"backup":".halvern-backup/42/c.txt","hadOriginal":false,"target":"c.txt"}],)"
                            R"("generation":42,"schemaVersion":1})"));
        QJsonArray entries;
        QCOMPARE(parseRepairTransactionJournal(journal.toJson(), entries), RepairJournalDocumentStatus::Valid);
        QCOMPARE(entries.size(), 2);
        // The second entry is read back because its hadOriginal is false. A reader that ignored
        // the field and assumed true would fail here.
        RepairTransactionJournalEntry read;
        QCOMPARE(readRepairTransactionJournalEntry(entries.at(1), read), RepairJournalEntryStatus::Valid);
        QCOMPARE(read, journal.entries.at(1));
    }

    void killPoints_data()
    {
        QTest::addColumn<bool>("linkedBackupTree");
        QTest::newRow("plain installation") << false;
        // A left-over ".halvern-backup" that names a folder outside: the
        // start removes the link itself and the outside stays as it was.
        QTest::newRow("over a linked backup tree") << true;
    }

    // Repeats the repair with the kill point moved on by one each round until a run completes. For
    // every killed repair, the recovery is itself killed at step 1, 2, 3 and so on, followed by an
    // uninterrupted recovery. The steps are discovered by running, so a new file operation in the
    // transaction is covered without a change here.
    void killPoints()
    {
        QFETCH(bool, linkedBackupTree);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString root = base.filePath(u"game"_s);
        const QString staging = base.filePath(u"staging"_s);
        const QString outside = base.filePath(u"outside"_s);
        // Lies exactly where ".halvern-backup/8/Client.exe" would lead if the backup tree were
        // entered through the link, so storing or clearing a backup there would alter the
        // snapshot.
        QVERIFY(writeFile(QDir(outside).filePath(u"8/Client.exe"_s), "outside client"));
        QVERIFY(writeFile(QDir(outside).filePath(u"keep.txt"_s), "outside"));
        const QMap<QString, QByteArray> outsideBefore = snapshot(outside);
        const auto plantLink = [&] {
            if (linkedBackupTree)
                QVERIFY(makeLink(outside, QDir(root).filePath(RepairTransactionJournal::backupDirectoryName())));
        };

        int applyKillPoints = 0;
        int recoveryKillPoints = 0;
        for (int killAt = 1;; ++killAt) {
            createFixture(root, staging);
            plantLink();
            // A failed QVERIFY inside createFixture or the lambda has only left that function, so
            // the loop has to stop itself.
            if (QTest::currentTestFailed())
                return;
            // There are three outcomes: 0 means the repair ended before reaching killAt and the
            // loop is done, the kill code means the state is worth recovering, and anything else
            // fails the comparison below.
            const int applied = runChild(u"apply"_s, root, staging, killAt);
            if (applied == 0) {
                // Ran to the end without reaching this point: every kill point is done.
                checkConsistent(root, u"completed repair"_s);
                QCOMPARE(gameFiles(root), expectedFiles(true));
                RepairTransaction transaction;
                transaction.setInstallationRoot(root);
                QCOMPARE(transaction.readInstalledGeneration(), newGeneration);
                break;
            }
            QCOMPARE(applied, killedExitCode);
            ++applyKillPoints;

            // The recovery of the next start may itself be interrupted at any
            // of its steps; the one after that must still get it right.
            const QString killedState = base.filePath(u"killed"_s);
            // Without this removal "cp -a" would find the folder present and copy the installation
            // into it as a subfolder instead of recreating it. The same holds for root in the
            // inner loop.
            QDir(killedState).removeRecursively();
            QVERIFY(QProcess::execute(u"cp"_s, {u"-a"_s, root, killedState}) == 0);
            // Each round starts again from the saved state, because the recovery of the round
            // before has already changed root. The option -a keeps links as links, which matters
            // for the linked backup tree.
            for (int recoveryKillAt = 1;; ++recoveryKillAt) {
                QDir(root).removeRecursively();
                QVERIFY(QProcess::execute(u"cp"_s, {u"-a"_s, killedState, root}) == 0);
                // Past the start the linked run is the plain one; its
                // recoveries are cut off in the plain row already.
                const int recovered =
                    runChild(u"recover"_s, root, QString(), linkedBackupTree ? 0 : recoveryKillAt);
                // The recovery finished before its kill point, so root now holds the result of an
                // uninterrupted recovery. That state is checked after the loop. In the linked row
                // this happens in the first round, since its kill point is 0.
                if (recovered == 0)
                    break;
                QCOMPARE(recovered, killedExitCode);
                ++recoveryKillPoints;
                // The third process in the chain: the repair was killed, its recovery was killed,
                // and this one runs through. Work the cut-off recovery already did must not
                // confuse it.
                QCOMPARE(runChild(u"recover"_s, root, QString(), 0), 0);
                checkConsistent(root, u"repair killed at %1, recovery killed at %2"_s.arg(killAt).arg(recoveryKillAt));
                if (QTest::currentTestFailed())
                    return;
            }
            checkConsistent(root, u"repair killed at operation %1"_s.arg(killAt));
            QCOMPARE(snapshot(outside), outsideBefore);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(snapshot(outside), outsideBefore);
        qInfo("kill points tried: %d during the repair, %d during its recovery", applyKillPoints,
              recoveryKillPoints);
        // Guards against a test that proves nothing. If the kill points stopped working, the first
        // child would complete, the loop would end at once and the checks above would still pass.
        QVERIFY(applyKillPoints >= 10);
        // The linked row runs its recoveries with kill point 0 and so counts none.
        QVERIFY(linkedBackupTree || recoveryKillPoints > 0);
    }

    // The failing copy belongs to the third file. By then Client.exe has been replaced and
    // World.VRK added, so the rollback has to move one original back and delete one new file.
    // Result 3 with the journal gone shows that it counted as complete.
    void failingCopyRollsBack()
    {
        QTemporaryDir base;
        const QString root = base.filePath(u"game"_s);
        const QString staging = base.filePath(u"staging"_s);
        createFixture(root, staging);
        FailingFileOperations operations([](FailingFileOperations::Kind kind, const QString &, const QString &to) {
            return kind == FailingFileOperations::Kind::Copy && to.endsWith(u"a.snd.halvern-new"_s);
        });
        RepairTransaction transaction(&operations);
        transaction.setInstallationRoot(root);
        QString error;
        QCOMPARE(runRepair(transaction, staging, error), 3);
        QCOMPARE(error, u"Could not install repaired file: VarnokeData/sounds/a.snd"_s);
        QCOMPARE(gameFiles(root), expectedFiles(false));
        QVERIFY(!transaction.journalExists());
        QCOMPARE(transaction.readInstalledGeneration(), oldGeneration);
        // The emptied backup tree is left for the next start to remove.
        QVERIFY(QFileInfo(transaction.backupRootPath()).isDir());
        RepairTransaction next;
        next.setInstallationRoot(root);
        // With no journal there is nothing to recover, and this succeeds, after which
        // removeRepairBackups takes away the emptied tree.
        QCOMPARE(runRecovery(next, error), 0);
        checkConsistent(root, u"after a failed copy"_s);
    }

    // The player's old copy wrote the client's name in other case on a drive
    // that compares names without case: a rollback puts the one file back,
    // and a repair that completes leaves the manifest's name.
    void rollbackOnADriveWithoutCase()
    {
        QTemporaryDir base;
        const QString root = base.filePath(u"game"_s);
        const QString staging = base.filePath(u"staging"_s);
        // Declared after base and therefore destroyed before it, while the folder that holds the
        // image and the mount point still exists.
        FatDriveMount drive(FatDriveMount::Format::ExFat, base.filePath(u"drive.img"_s), root);
        if (!drive.isMounted())
            QSKIP(qPrintable(u"no exFAT drive: "_s + drive.error()));
        createFixture(root, staging);
        // Changes only the spelling on disk. From here on "Client.exe" and "client.exe" name the
        // same file, so the repair finds an original under a name that the directory lists
        // differently.
        QCOMPARE(::rename(QFile::encodeName(QDir(root).filePath(u"Client.exe"_s)).constData(),
                          QFile::encodeName(QDir(root).filePath(u"client.exe"_s)).constData()),
                 0);
        const QByteArray oldClient = expectedFiles(false).value(u"Client.exe"_s);
        // Asks the directory for its own spelling, which opening a file would not reveal on this
        // drive. The filter matches parts of names, so a left-over "Client.exe.halvern-new" would
        // be counted as well.
        const auto clientNames = [&] {
            return QDir(root).entryList(QDir::Files).filter(u"client.exe"_s, Qt::CaseInsensitive);
        };

        FailingFileOperations failing([](FailingFileOperations::Kind kind, const QString &, const QString &to) {
            return kind == FailingFileOperations::Kind::Copy && to.endsWith(u"a.snd.halvern-new"_s);
        });
        RepairTransaction transaction(&failing);
        transaction.setInstallationRoot(root);
        QString error;
        QCOMPARE(runRepair(transaction, staging, error), 3);
        QCOMPARE(error, u"Could not install repaired file: VarnokeData/sounds/a.snd"_s);
        QCOMPARE(clientNames().size(), 1);
        QCOMPARE(readFile(QDir(root).filePath(u"Client.exe"_s)), oldClient);
        QVERIFY(!transaction.journalExists());
        QCOMPARE(transaction.readInstalledGeneration(), oldGeneration);

        RepairTransaction next;
        next.setInstallationRoot(root);
        // Uses the same staging folder as the failed attempt, so applying a file must copy the
        // staged one and not move it away.
        QCOMPARE(runRepair(next, staging, error), 0);
        QCOMPARE(clientNames(), QStringList{u"Client.exe"_s});
        QCOMPARE(gameFiles(root), expectedFiles(true));
        QCOMPARE(next.readInstalledGeneration(), newGeneration);
        QVERIFY(!QFileInfo::exists(next.backupRootPath()));
    }

    void failedRestoreKeepsJournal_data()
    {
        QTest::addColumn<QString>("failingRename");
        // The failed file's own original cannot be moved back...
        QTest::newRow("restore of the failed file") << u".halvern-backup/8/VarnokeData/sounds/a.snd"_s;
        // ...or the rollback of an earlier file cannot.
        QTest::newRow("rollback of an applied file") << u".halvern-backup/8/Client.exe"_s;
    }

    // The copy of a.snd fails and starts the restoring, and then one chosen rename out of the
    // backup tree fails too. In the first row restoreFailed reports it, in the second the result
    // of rollback does. Either must be enough for runRepair to keep the journal.
    void failedRestoreKeepsJournal()
    {
        QFETCH(QString, failingRename);
        QTemporaryDir base;
        const QString root = base.filePath(u"game"_s);
        const QString staging = base.filePath(u"staging"_s);
        createFixture(root, staging);
        const QString backupSource = QDir(root).filePath(failingRename);
        FailingFileOperations operations(
            [failingRename](FailingFileOperations::Kind kind, const QString &from, const QString &to) {
                if (kind == FailingFileOperations::Kind::Copy)
                    return to.endsWith(u"a.snd.halvern-new"_s);
                // Only the way back is hit: when an original is moved aside, the backup path is
                // the destination, not the source. The paths compared are relative to the
                // installation.
                return kind == FailingFileOperations::Kind::Rename && from == failingRename;
            });
        RepairTransaction transaction(&operations);
        transaction.setInstallationRoot(root);
        QString error;
        QCOMPARE(runRepair(transaction, staging, error), 3);
        // The only copy of an original is in the backup tree: both stay.
        QVERIFY(transaction.journalExists());
        QVERIFY(QFileInfo::exists(backupSource));
        // Called while the journal still exists, this must leave the backups alone, or the last
        // copy of the original would be deleted.
        transaction.removeRepairBackups();
        QVERIFY(QFileInfo::exists(backupSource));

        // The new object uses the ordinary file operations, so the rename that failed before now
        // succeeds and the recovery can finish what the rollback could not.
        RepairTransaction next;
        next.setInstallationRoot(root);
        QCOMPARE(runRecovery(next, error), 0);
        checkConsistent(root, u"after a failed restore"_s);
    }

    void badJournals_data()
    {
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<QString>("error");
        const QJsonObject good = entry(u"Readme.txt"_s, u".halvern-backup/8/Readme.txt"_s, true);
        QTest::newRow("empty file") << QByteArray() << u"An interrupted repair journal is invalid."_s;
        QTest::newRow("not json") << QByteArray("{\"entries\":") << u"An interrupted repair journal is invalid."_s;
        QTest::newRow("array") << QByteArray("[]") << u"An interrupted repair journal is invalid."_s;
        QByteArray large = journalOf({good});
        // Pads a valid journal with trailing spaces to one byte over the limit. JSON allows such
        // white space, so nothing but the size can be the reason for the refusal.
        large.append(QByteArray(RepairTransactionJournal::maximumBytes + 1 - large.size(), ' '));
        QTest::newRow("one byte too large") << large << u"An interrupted repair journal could not be read safely."_s;
        QTest::newRow("schema 2") << journalOf({good}, 2) << u"An interrupted repair journal has an unsupported schema."_s;
        QTest::newRow("no entries") << journalOf({}) << u"An interrupted repair journal has an unsupported schema."_s;
        QTest::newRow("entries not an array")
            << QByteArray(R"({"schemaVersion":1,"entries":{}})")
            << u"An interrupted repair journal has an unsupported schema."_s;
        QJsonArray many;
        // The "<=" makes one entry more than the maximum. The entries are plain numbers, yet the
        // schema error is expected, which requires the count to be checked before any entry is
        // read.
        for (int i = 0; i <= RepairTransactionJournal::maximumEntries; ++i)
            many.append(i);
        QTest::newRow("20001 entries") << journalOf(many) << u"An interrupted repair journal has an unsupported schema."_s;
        // Recovery works from the last entry to the first, so it meets the number before the valid
        // entry. That is why Readme.txt must still be unchanged here although its entry is good
        // and its backup exists.
        QTest::newRow("last entry a number")
            << journalOf({good, 5}) << u"An interrupted repair journal contains an invalid entry."_s;
        QTest::newRow("target ../x") << journalOf({entry(u"../x"_s, u".halvern-backup/8/x"_s, true)})
                                     << u"An interrupted repair journal contains an unsafe path."_s;
        // The path stays inside the installation and is still refused, because a backup has to lie
        // below ".halvern-backup/".
        QTest::newRow("backup outside the backup tree")
            << journalOf({entry(u"Readme.txt"_s, u"Readme.old"_s, true)})
            << u"An interrupted repair journal contains an unsafe path."_s;
        QTest::newRow("backup tree in upper case")
            << journalOf({entry(u"Readme.txt"_s, u".HALVERN-BACKUP/8/Readme.txt"_s, true)})
            << u"An interrupted repair journal contains an unsafe path."_s;
        // Comparing only the folder name as a prefix would accept this sibling folder; the slash
        // has to be part of the comparison.
        QTest::newRow("backup tree without its slash")
            << journalOf({entry(u"Readme.txt"_s, u".halvern-backupx/Readme.txt"_s, true)})
            << u"An interrupted repair journal contains an unsafe path."_s;
        QTest::newRow("absolute target") << journalOf({entry(u"/etc/passwd"_s, u".halvern-backup/8/x"_s, true)})
                                         << u"An interrupted repair journal contains an unsafe path."_s;
    }

    // A refused journal must change nothing: the target, the backup and the journal itself all
    // stay. The journal's survival also protects the backups, as the call of removeRepairBackups
    // at the end shows.
    void badJournals()
    {
        QFETCH(QByteArray, journal);
        QFETCH(QString, error);
        QTemporaryDir root;
        // A backup that a careless recovery would move over the target.
        QVERIFY(writeFile(root.filePath(u"Readme.txt"_s), "current"));
        QVERIFY(writeFile(root.filePath(u".halvern-backup/8/Readme.txt"_s), "backup"));
        QVERIFY(writeFile(root.filePath(RepairTransactionJournal::fileName()), journal));
        RepairTransaction transaction;
        transaction.setInstallationRoot(root.path());
        QString message;
        QVERIFY(!transaction.recoverInterruptedRepair(message));
        QCOMPARE(message, error);
        QVERIFY(transaction.journalExists());
        QCOMPARE(readFile(root.filePath(u"Readme.txt"_s)), QByteArray("current"));
        QCOMPARE(readFile(root.filePath(u".halvern-backup/8/Readme.txt"_s)), QByteArray("backup"));
        transaction.removeRepairBackups();
        QVERIFY(QFileInfo::exists(root.filePath(u".halvern-backup/8/Readme.txt"_s)));
    }

    // A NUL character ends a name where the system reads it, so that a
    // segment "..<NUL>x" is taken as "..": such a journal names files beside
    // the installation, or anywhere above it.
    void journalNamesWithNulStayInside_data()
    {
        QTest::addColumn<QJsonObject>("journalEntry");
        const QString nul(QChar(u'\0'));
        // Split at the slashes, the first segment is "..", NUL and "x", which does not equal "..".
        // Read up to the NUL it is "..", so from "game" the path leads to the victim file in the
        // folder above. Since hadOriginal is false, a recovery that accepted it would delete that
        // file.
        QTest::newRow("target beside the installation")
            << entry(u".."_s + nul + u"x/victim.txt"_s, u".halvern-backup/8/victim.txt"_s, false);
        // From "game/.halvern-backup" the two cut-off segments climb to "game" and then to the
        // folder above it, where the victim lies. With hadOriginal true, a recovery that accepted
        // the path would move the victim over Readme.txt.
        QTest::newRow("backup beside the installation")
            << entry(u"Readme.txt"_s, u".halvern-backup/.."_s + nul + u"/.."_s + nul + u"/victim.txt"_s, true);
    }

    void journalNamesWithNulStayInside()
    {
        QFETCH(QJsonObject, journalEntry);
        QTemporaryDir base;
        const QString root = base.filePath(u"game"_s);
        const QString victim = base.filePath(u"victim.txt"_s);
        QVERIFY(writeFile(victim, "not the game's"));
        QVERIFY(writeFile(QDir(root).filePath(u"Readme.txt"_s), "current"));
        // The folder has to exist for the second row, since a path through ".halvern-backup/.."
        // can only be resolved when its first part is there.
        QVERIFY(QDir(root).mkpath(RepairTransactionJournal::backupDirectoryName()));
        QVERIFY(writeFile(QDir(root).filePath(RepairTransactionJournal::fileName()), journalOf({journalEntry})));
        RepairTransaction transaction;
        transaction.setInstallationRoot(root);
        QString error;
        // The result is kept and checked after the files, so that a failure first shows whether
        // something was damaged.
        const bool recovered = transaction.recoverInterruptedRepair(error);
        QCOMPARE(readFile(victim), QByteArray("not the game's"));
        QCOMPARE(readFile(QDir(root).filePath(u"Readme.txt"_s)), QByteArray("current"));
        QVERIFY(!recovered);
        QCOMPARE(error, u"An interrupted repair journal contains an unsafe path."_s);
        QVERIFY(transaction.journalExists());
    }

    // Entries are undone from last to first. Here b.bin, which had no original, is deleted, then
    // a.bin gets its backup back, and only then is the string "first" met and reported. The work
    // done so far stands, and the journal stays because the recovery as a whole has failed.
    void badFirstEntryStopsAfterLaterOnes()
    {
        QTemporaryDir root;
        QVERIFY(writeFile(root.filePath(u"a.bin"_s), "new a"));
        QVERIFY(writeFile(root.filePath(u".halvern-backup/8/a.bin"_s), "old a"));
        QVERIFY(writeFile(root.filePath(u"b.bin"_s), "added b"));
        QVERIFY(writeFile(root.filePath(RepairTransactionJournal::fileName()),
                          journalOf({u"first"_s, entry(u"a.bin"_s, u".halvern-backup/8/a.bin"_s, true),
                                     entry(u"b.bin"_s, u".halvern-backup/8/b.bin"_s, false)})));
        RepairTransaction transaction;
        transaction.setInstallationRoot(root.path());
        QString error;
        QVERIFY(!transaction.recoverInterruptedRepair(error));
        QCOMPARE(error, u"An interrupted repair journal contains an invalid entry."_s);
        QCOMPARE(readFile(root.filePath(u"a.bin"_s)), QByteArray("old a"));
        QVERIFY(!QFileInfo::exists(root.filePath(u"b.bin"_s)));
        QVERIFY(transaction.journalExists());
    }

    void recoveryEdgeCases()
    {
        QTemporaryDir root;
        // hadOriginal with no backup left: the transaction never reached it.
        QVERIFY(writeFile(root.filePath(u"kept.bin"_s), "kept"));
        // A file that had an original whose backup is there, with the partial
        // copy a crash left next to it.
        QVERIFY(writeFile(root.filePath(u".halvern-backup/8/dir/moved.bin"_s), "original"));
        QVERIFY(writeFile(root.filePath(u"dir/moved.bin.halvern-new"_s), "half"));
        // A name that fits but leaves no room for the partial copy's suffix.
        const QString longName(250, u'n');
        // The 250 characters and the 12 of ".halvern-new" make 262, more than the 255 bytes a file
        // name usually may have. Looking for the partial copy then fails with an error other than
        // "not found", and the recovery must still go on.
        QVERIFY(writeFile(root.filePath(longName), "long"));
        QVERIFY(writeFile(root.filePath(RepairTransactionJournal::fileName()),
                          journalOf({entry(longName, u".halvern-backup/8/"_s + longName, true),
                                     entry(u"kept.bin"_s, u".halvern-backup/8/kept.bin"_s, true),
                                     entry(u"dir/moved.bin"_s, u".halvern-backup/8/dir/moved.bin"_s, true)})));
        RepairTransaction transaction;
        transaction.setInstallationRoot(root.path());
        QString error;
        QVERIFY2(transaction.recoverInterruptedRepair(error), qPrintable(error));
        QCOMPARE(readFile(root.filePath(u"kept.bin"_s)), QByteArray("kept"));
        QCOMPARE(readFile(root.filePath(longName)), QByteArray("long"));
        QCOMPARE(readFile(root.filePath(u"dir/moved.bin"_s)), QByteArray("original"));
        QVERIFY(!QFileInfo::exists(root.filePath(u"dir/moved.bin.halvern-new"_s)));
        QVERIFY(!transaction.journalExists());
        // Works now because the journal is gone; the emptied "8/dir" folders disappear with the
        // tree.
        transaction.removeRepairBackups();
        QVERIFY(!QFileInfo::exists(transaction.backupRootPath()));
    }

    // Covers a crash between writing the journal and touching the first file. Entries with an
    // original find no backup, and the added file is not there yet, so the recovery has nothing to
    // move or delete and only drops the journal.
    void journalBeforeFirstApplyChangesNothing()
    {
        QTemporaryDir base;
        const QString root = base.filePath(u"game"_s);
        const QString staging = base.filePath(u"staging"_s);
        createFixture(root, staging);
        RepairTransaction transaction;
        transaction.setInstallationRoot(root);
        QString error;
        QVERIFY(transaction.writeJournal(newGeneration, repairedPaths(), error));
        const QJsonObject journal = QJsonDocument::fromJson(readFile(transaction.journalPath())).object();
        QCOMPARE(journal.value(u"generation"_s).toInteger(), newGeneration);
        const QJsonArray entries = journal.value(u"entries"_s).toArray();
        QCOMPARE(entries.size(), 3);
        // Entries keep the order of the paths given. The backup path is the target below
        // ".halvern-backup/8/", and hadOriginal is false because World.VRK was not on disk when
        // the journal was written.
        QCOMPARE(entries.at(1).toObject(),
                 entry(u"VarnokeData/maps/World.VRK"_s, u".halvern-backup/8/VarnokeData/maps/World.VRK"_s, false));
        QCOMPARE(entries.at(0).toObject().value(u"hadOriginal"_s).toBool(), true);
        QVERIFY(transaction.recoverInterruptedRepair(error));
        QCOMPARE(gameFiles(root), expectedFiles(false));
        QVERIFY(!transaction.journalExists());
    }

    // An update of thousands of files, most of them new: its journal
    // outgrows a megabyte long before the manifest's 20000 files. The
    // launcher ended after the first file was in place.
    void largeJournalIsRecovered()
    {
        QTemporaryDir base;
        const QString root = base.filePath(u"game"_s);
        const QString staging = base.filePath(u"staging"_s);
        createFixture(root, staging);
        QStringList targets = repairedPaths();
        // Both %1 take the same number, padded to five digits: 7 gives
        // "VarnokeData/packs/00007/texture-set-00007.pak". Such an entry takes about 154 bytes in
        // the journal, so 9000 of them make nearly 1.4 million.
        for (int i = 0; i < 9000; ++i)
            targets.append(u"VarnokeData/packs/%1/texture-set-%1.pak"_s.arg(i, 5, 10, QLatin1Char('0')));
        RepairTransaction transaction;
        transaction.setInstallationRoot(root);
        QString error;
        QVERIFY(transaction.writeJournal(newGeneration, targets, error));
        QList<AppliedRepairFile> applied;
        bool restoreFailed = false;
        // Of 9003 entries this is the only one applied. For the thousands of new files the
        // recovery finds neither target nor backup and must pass over them without an error.
        QVERIFY(transaction.applyFile(newGeneration, u"Client.exe"_s, QDir(staging).filePath(u"Client.exe"_s), false,
                                      applied, restoreFailed, error));

        RepairTransaction next;
        next.setInstallationRoot(root);
        QCOMPARE(runRecovery(next, error), 0);
        QCOMPARE(error, QString());
        QCOMPARE(gameFiles(root), expectedFiles(false));
        QVERIFY(!next.journalExists());
    }

    // Writing the journal is the last point at which a repair can give up without having to undo
    // anything, so both failures must be reported and leave no journal behind.
    void journalWriteFailures()
    {
        QTemporaryDir base;
        RepairTransaction transaction;
        transaction.setInstallationRoot(base.filePath(u"missing/root"_s));
        QString error;
        QVERIFY(!transaction.writeJournal(newGeneration, {u"a"_s}, error));
        QCOMPARE(error, u"Could not create the repair transaction journal."_s);

        // A journal that no reader would take back is not written at all:
        // nothing has changed yet.
        const QString root = base.filePath(u"game"_s);
        QVERIFY(QDir().mkpath(root));
        transaction.setInstallationRoot(root);
        QStringList targets;
        // The count is exactly the permitted maximum and so no reason to refuse. Each name appears
        // twice in its entry, as target and inside the backup path, which brings one entry to more
        // than 900 bytes.
        for (int i = 0; i < RepairTransactionJournal::maximumEntries; ++i)
            targets.append(u"VarnokeData/%1/%2.pak"_s.arg(QString(450, u'x')).arg(i));
        // Both failures give the same text, so without clearing it the second comparison could
        // pass on the message of the first.
        error.clear();
        QVERIFY(!transaction.writeJournal(newGeneration, targets, error));
        QCOMPARE(error, u"Could not create the repair transaction journal."_s);
        QVERIFY(!transaction.journalExists());
    }

    // A journal that could not be looked for (no descriptor left, an
    // unreadable folder) is not a journal that is gone: the commit would
    // write the new marker over files that the next start puts back, and the
    // recovery would leave the old files to be taken for new ones.
    void journalFolderThatCannotBeOpened_data()
    {
        QTest::addColumn<bool>("commit");
        QTest::newRow("commit") << true;
        QTest::newRow("recovery") << false;
    }

    void journalFolderThatCannotBeOpened()
    {
        QFETCH(bool, commit);
        QTemporaryDir base;
        const QString root = base.filePath(u"game"_s);
        const QString staging = base.filePath(u"staging"_s);
        createFixture(root, staging);
        RepairTransaction transaction;
        transaction.setInstallationRoot(root);
        QString error;
        QVERIFY2(transaction.writeJournal(newGeneration, repairedPaths(), error), qPrintable(error));
        QVERIFY(transaction.journalExists());
        // The same calls once without the limit, for the sanitizers' first
        // sight of each type (the warnings' streams included).
        RepairTransaction elsewhere;
        elsewhere.setInstallationRoot(base.filePath(u"missing"_s));
        elsewhere.commit(newGeneration);
        // The contrast to the case under test: a folder that does not exist certainly holds no
        // journal, and the recovery succeeds with nothing to do.
        QVERIFY(elsewhere.recoverInterruptedRepair(error));

        bool done = false;
        {
            // The limit ends with this block. The checks that follow open files themselves and
            // would fail if it were still in force.
            const DescriptorLimit limit;
            done = commit ? transaction.commit(newGeneration) : transaction.recoverInterruptedRepair(error);
        }
        QVERIFY(!done);
        QVERIFY(transaction.journalExists());
        QCOMPARE(transaction.readInstalledGeneration(), oldGeneration);
    }

    void hostileLayouts_data()
    {
        // A layout name selects what the test plants and when. The names ending in "later" are
        // planted after the journal is written, the others before the transaction starts. The
        // column "repaired" says whether the repair should go through in spite of it.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("repaired");
        // Left over before the repair starts: removed as a link, never entered.
        QTest::newRow("backup tree a link") << u"backup tree"_s << QString() << true;
        // Appears once the journal is written: the file's own check stops it.
        QTest::newRow("backup tree a link after the journal")
            << u"backup tree later"_s << u"Game file path contains a symbolic link: .halvern-backup"_s << false;
        QTest::newRow("generation folder a link after the journal")
            << u"generation folder later"_s << u"Game file path contains a symbolic link: .halvern-backup/8"_s
            << false;
        QTest::newRow("target folder a link")
            << u"target folder"_s << u"Game file path contains a symbolic link: VarnokeData/sounds"_s << false;
        QTest::newRow("target folder a link after the journal")
            << u"target folder later"_s << u"Game file path contains a symbolic link: VarnokeData"_s << false;
        // A link at the target is a damaged file: moved aside as itself.
        QTest::newRow("target a link") << u"target"_s << QString() << true;
        QTest::newRow("dangling link at the target") << u"dangling target"_s << QString() << true;
        QTest::newRow("staged file a link")
            << u"staged"_s << u"Game file path contains a symbolic link: Client.exe"_s << false;
    }

    void hostileLayouts()
    {
        QFETCH(QString, layout);
        QFETCH(QString, error);
        QFETCH(bool, repaired);
        QTemporaryDir base;
        const QString root = base.filePath(u"game"_s);
        const QString staging = base.filePath(u"staging"_s);
        const QString outside = base.filePath(u"outside"_s);
        createFixture(root, staging);
        // What a repair that follows links would overwrite, move or delete.
        QVERIFY(writeFile(QDir(outside).filePath(u"a.snd"_s), "outside sound"));
        QVERIFY(writeFile(QDir(outside).filePath(u"8/Client.exe"_s), "outside backup"));
        QVERIFY(writeFile(QDir(outside).filePath(u"Client.exe"_s), "outside client"));
        QVERIFY(writeFile(QDir(outside).filePath(u"sounds/a.snd"_s), "outside sound 2"));
        const QString backupTree = QDir(root).filePath(RepairTransactionJournal::backupDirectoryName());

        QMap<QString, QByteArray> before;
        if (layout == "backup tree"_L1) {
            QVERIFY(makeLink(outside, backupTree));
        } else if (layout == "target folder"_L1) {
            // Rebuilds the installation without the fixture's sounds folder, so that a link can
            // stand in its place. The linked folder belongs to a.snd, the last file, so two files
            // have been applied and must be rolled back when the check stops the repair.
            QVERIFY(QDir(root).removeRecursively() && QDir().mkpath(root));
            QVERIFY(writeFile(QDir(root).filePath(u"Client.exe"_s), fixtureFiles().at(0).original));
            QVERIFY(writeFile(QDir(root).filePath(u"Readme.txt"_s), "untouched"));
            QVERIFY(makeLink(QDir(outside).filePath(u"sounds"_s), QDir(root).filePath(u"VarnokeData/sounds"_s)));
        } else if (layout == "target"_L1) {
            QVERIFY(QFile::remove(QDir(root).filePath(u"Client.exe"_s)));
            QVERIFY(makeLink(QDir(outside).filePath(u"Client.exe"_s), QDir(root).filePath(u"Client.exe"_s)));
        } else if (layout == "dangling target"_L1) {
            QVERIFY(QFile::remove(QDir(root).filePath(u"Client.exe"_s)));
            QVERIFY(makeLink(QDir(outside).filePath(u"missing.exe"_s), QDir(root).filePath(u"Client.exe"_s)));
        } else if (layout == "staged"_L1) {
            QVERIFY(QFile::remove(QDir(staging).filePath(u"Client.exe"_s)));
            QVERIFY(makeLink(QDir(outside).filePath(u"Client.exe"_s), QDir(staging).filePath(u"Client.exe"_s)));
        }
        // Taken once the early layouts are planted, as the state a refused repair has to return
        // to.
        before = gameFiles(root);
        const QMap<QString, QByteArray> outsideBefore = snapshot(outside);

        RepairTransaction transaction;
        transaction.setInstallationRoot(root);
        QString message;
        QVERIFY(transaction.recoverInterruptedRepair(message));
        transaction.removeRepairBackups();
        // Asks for the link itself, because exists() follows it and would speak about the outside
        // folder.
        QVERIFY(!QFileInfo(backupTree).isSymLink());
        // The steps of runRepair are written out here, because the later layouts need a place
        // between the journal and the first file.
        bool ok = transaction.writeJournal(newGeneration, repairedPaths(), message);
        if (ok) {
            // Planted between the journal and the first file.
            if (layout == "backup tree later"_L1)
                QVERIFY(makeLink(outside, backupTree));
            else if (layout == "generation folder later"_L1)
                QVERIFY(makeLink(outside, QDir(backupTree).filePath(u"8"_s)));
            else if (layout == "target folder later"_L1) {
                // The game's own folder is gone now, so the expected state is read again. By this
                // time the journal lies in the root and would be listed as a game file; it is
                // taken out because it must be gone at the end.
                QVERIFY(QDir(QDir(root).filePath(u"VarnokeData"_s)).removeRecursively());
                QVERIFY(makeLink(outside, QDir(root).filePath(u"VarnokeData"_s)));
                before = gameFiles(root);
                before.remove(RepairTransactionJournal::fileName());
            }
            QList<AppliedRepairFile> applied;
            for (const QString &path : repairedPaths()) {
                bool restoreFailed = false;
                ok = transaction.applyFile(newGeneration, path, QDir(staging).filePath(path), false, applied, restoreFailed,
                                           message);
                if (!ok) {
                    // The rollback has to succeed even with the link in place, since it concerns
                    // only files that were applied before the check stopped the repair.
                    QVERIFY(transaction.rollback(applied));
                    QVERIFY(!restoreFailed);
                    transaction.removeJournal();
                    break;
                }
            }
            if (ok)
                transaction.commit(newGeneration);
        }

        QCOMPARE(snapshot(outside), outsideBefore);
        QCOMPARE(ok, repaired);
        QCOMPARE(message, error);
        if (repaired) {
            QCOMPARE(gameFiles(root), expectedFiles(true));
            // Reading the content alone would not show whether the new client replaced the link or
            // was reached through it, so the kind of the entry is checked as well.
            QVERIFY(!QFileInfo(QDir(root).filePath(u"Client.exe"_s)).isSymLink());
            // Both questions are needed: exists() is false for a dangling link, which would still
            // be a leftover.
            QVERIFY(!QFileInfo::exists(backupTree) && !QFileInfo(backupTree).isSymLink());
        } else {
            QCOMPARE(gameFiles(root), before);
        }
        QVERIFY(!transaction.journalExists());
    }

    void recoveryThroughLinks_data()
    {
        QTest::addColumn<QString>("linkName");
        QTest::addColumn<QString>("linkTarget");
        QTest::addColumn<QJsonObject>("journalEntry");
        QTest::addColumn<QString>("error");
        // An entry with no original: a careless recovery deletes the target.
        QTest::newRow("target through a linked folder")
            << u"data"_s << u"."_s << entry(u"data/x.bin"_s, u".halvern-backup/8/data/x.bin"_s, false)
            << u"Game file path contains a symbolic link: data"_s;
        // A backup in a linked tree: a careless recovery moves the outside
        // file into the installation and removes the game's file.
        QTest::newRow("backup through a linked tree")
            << u".halvern-backup"_s << u"."_s << entry(u"Readme.txt"_s, u".halvern-backup/8/x.bin"_s, true)
            << u"Game file path contains a symbolic link: .halvern-backup"_s;
        // The first folder of the path is real and only the second is a link, so checking just the
        // top of the backup tree is not enough. Followed, the path would end at x.bin in the
        // outside folder.
        QTest::newRow("backup through a linked generation folder")
            << u".halvern-backup/8"_s << u"."_s << entry(u"Readme.txt"_s, u".halvern-backup/8/x.bin"_s, true)
            << u"Game file path contains a symbolic link: .halvern-backup/8"_s;
    }

    void recoveryThroughLinks()
    {
        QFETCH(QString, linkName);
        QFETCH(QString, linkTarget);
        QFETCH(QJsonObject, journalEntry);
        QFETCH(QString, error);
        QTemporaryDir base;
        const QString root = base.filePath(u"game"_s);
        const QString outside = base.filePath(u"outside"_s);
        QVERIFY(writeFile(QDir(outside).filePath(u"x.bin"_s), "outside file"));
        QVERIFY(writeFile(QDir(root).filePath(u"Readme.txt"_s), "current"));
        // The link target "." makes the link lead to the outside folder itself. makeLink also
        // creates the parent, which for ".halvern-backup/8" is a real backup folder.
        QVERIFY(makeLink(QDir(outside).filePath(linkTarget), QDir(root).filePath(linkName)));
        QVERIFY(writeFile(QDir(root).filePath(RepairTransactionJournal::fileName()), journalOf({journalEntry})));
        const QMap<QString, QByteArray> outsideBefore = snapshot(outside);

        RepairTransaction transaction;
        transaction.setInstallationRoot(root);
        QString message;
        QVERIFY(!transaction.recoverInterruptedRepair(message));
        QCOMPARE(message, error);
        QVERIFY(transaction.journalExists());
        QCOMPARE(readFile(QDir(root).filePath(u"Readme.txt"_s)), QByteArray("current"));
        QCOMPARE(snapshot(outside), outsideBefore);
    }

    // The linked journal is valid and its backup exists, so following the link would visibly
    // replace "current" by "backup". Refusing must also leave the file behind the link in place.
    void journalThroughLinkIsNotRead()
    {
        QTemporaryDir base;
        const QString root = base.filePath(u"game"_s);
        QVERIFY(writeFile(QDir(root).filePath(u"a.bin"_s), "current"));
        QVERIFY(writeFile(QDir(root).filePath(u".halvern-backup/8/a.bin"_s), "backup"));
        const QString journal = base.filePath(u"journal.json"_s);
        QVERIFY(writeFile(journal, journalOf({entry(u"a.bin"_s, u".halvern-backup/8/a.bin"_s, true)})));
        QVERIFY(QFile::link(journal, QDir(root).filePath(RepairTransactionJournal::fileName())));
        RepairTransaction transaction;
        transaction.setInstallationRoot(root);
        QString message;
        QVERIFY(!transaction.recoverInterruptedRepair(message));
        QCOMPARE(message, u"An interrupted repair journal could not be read safely."_s);
        QCOMPARE(readFile(QDir(root).filePath(u"a.bin"_s)), QByteArray("current"));
        QVERIFY(QFileInfo::exists(journal));
    }

    void renameNeverReplacesOrCopies_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::newRow("existing file") << u"file"_s;
        QTest::newRow("link to a file outside") << u"link"_s;
        QTest::newRow("dangling link to outside") << u"dangling"_s;
    }

    void renameNeverReplacesOrCopies()
    {
        QFETCH(QString, destination);
        QTemporaryDir base;
        const QString root = base.filePath(u"game"_s);
        const QString outside = base.filePath(u"outside"_s);
        QVERIFY(writeFile(QDir(root).filePath(u"source"_s), "source"));
        QVERIFY(writeFile(QDir(root).filePath(u"file"_s), "file"));
        QVERIFY(writeFile(QDir(outside).filePath(u"target"_s), "outside"));
        QVERIFY(makeLink(QDir(outside).filePath(u"target"_s), QDir(root).filePath(u"link"_s)));
        QVERIFY(makeLink(QDir(outside).filePath(u"missing"_s), QDir(root).filePath(u"dangling"_s)));
        const QMap<QString, QByteArray> outsideBefore = snapshot(outside);
        const QMap<QString, QByteArray> rootBefore = snapshot(root);
        RepairFileOperations operations;
        operations.setInstallationRoot(root);
        // An occupied name must be refused whatever occupies it, even a dangling link, which a
        // test that follows links would report as free. The snapshots show that the source has not
        // moved and the links are still links.
        QVERIFY(!operations.renameFile(u"source"_s, destination));
        QCOMPARE(snapshot(root), rootBefore);
        QCOMPARE(snapshot(outside), outsideBefore);
        // With the destination gone the same rename moves the file itself.
        QVERIFY(operations.removeFile(destination));
        QVERIFY(operations.renameFile(u"source"_s, destination));
        QCOMPARE(readFile(QDir(root).filePath(destination)), QByteArray("source"));
        QVERIFY(!QFileInfo(QDir(root).filePath(destination)).isSymLink());
        QCOMPARE(snapshot(outside), outsideBefore);
    }

    // A FAT drive refuses every mode; the copies stand with the drive's.
    void copiesOnADriveWithoutModes_data()
    {
        QTest::addColumn<bool>("executable");
        QTest::newRow("program") << true;
        QTest::newRow("data file") << false;
    }

    // Covers both ways a file gets onto such a drive: from a staged file given by its full path,
    // and from one installed file to another, both named relative to the root. A mode that cannot
    // be set must not turn a complete copy into a failure.
    void copiesOnADriveWithoutModes()
    {
        QFETCH(bool, executable);
        QTemporaryDir base;
        const QString root = base.filePath(u"game"_s);
        FatDriveMount drive(FatDriveMount::Format::Fat32, base.filePath(u"drive.img"_s), root);
        if (!drive.isMounted())
            QSKIP(qPrintable(u"no FAT32 drive: "_s + drive.error()));
        const QString staged = base.filePath(u"staged.bin"_s);
        QVERIFY(writeFile(staged, "staged"));
        RepairFileOperations operations;
        operations.setInstallationRoot(root);
        QVERIFY(operations.copyFile(staged, u"copy.bin"_s, executable, -1));
        QCOMPARE(readFile(QDir(root).filePath(u"copy.bin"_s)), QByteArray("staged"));
        QVERIFY(operations.copyInstalledFile(u"copy.bin"_s, u"backup.bin"_s));
        QCOMPARE(readFile(QDir(root).filePath(u"backup.bin"_s)), QByteArray("staged"));
    }

    void generationMarker_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("generation");
        QTest::newRow("plain") << QByteArray("8") << qint64(8);
        QTest::newRow("line end") << QByteArray("8\n") << qint64(8);
        QTest::newRow("white space") << QByteArray("  12 \r\n") << qint64(12);
        // The 63 spaces and one digit make exactly 64 bytes and are read. The next row has one
        // space more and gives 0, although its trimmed text is just as valid, so the length is
        // judged before the number.
        QTest::newRow("64 bytes") << QByteArray(63, ' ') + "9" << qint64(9);
        QTest::newRow("65 bytes") << QByteArray(64, ' ') + "9" << qint64(0);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("negative") << QByteArray("-3") << qint64(0);
        QTest::newRow("letters") << QByteArray("eight") << qint64(0);
        QTest::newRow("empty") << QByteArray() << qint64(0);
    }

    void generationMarker()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, generation);
        QTemporaryDir root;
        RepairTransaction transaction;
        transaction.setInstallationRoot(root.path());
        // A missing marker gives 0 just like an unreadable, negative or overlong one, so callers
        // cannot tell these cases apart.
        QCOMPARE(transaction.readInstalledGeneration(), qint64(0));
        QVERIFY(writeFile(transaction.generationMarkerPath(), content));
        QCOMPARE(transaction.readInstalledGeneration(), generation);
        // The number does not fit into 32 bits, which catches a conversion that is too narrow. It
        // also has to replace the old content completely and is written without a line end.
        QVERIFY(transaction.writeGenerationMarker(1234567890123));
        QCOMPARE(readFile(transaction.generationMarkerPath()), QByteArray("1234567890123"));
    }

    void journalThatCannotBeLookedAt_data()
    {
        QTest::addColumn<bool>("interrupted");
        // The first look at a journal that is there: the recovery's when an
        // earlier run left one, else the commit's.
        QTest::newRow("interrupted journal before recovery") << true;
        QTest::newRow("own journal on commit") << false;
    }

    // A look at the journal that fails for another reason than its absence
    // never makes a repair skip its recovery, or its commit leave the
    // journal behind while it reports success.
    void journalThatCannotBeLookedAt()
    {
        QFETCH(bool, interrupted);
        const QString unavailable = InjectedFaultRun::unavailable();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QTemporaryDir temp;
        const QString root = temp.filePath(u"game"_s);
        const QString staging = temp.filePath(u"staging"_s);
        // Rebuilds both folders from scratch and returns the command line to run under the fault.
        // In the interrupted case Readme.txt exists only as a backup, so a repair that skipped the
        // recovery would finish without it and fail the comparison with the new files.
        auto prepare = [&] {
            createFixture(root, staging);
            if (interrupted) {
                // An earlier repair ended while it copied a file that this
                // one does not touch: its original lies only in the backup.
                const QString backup = u".halvern-backup/%1/Readme.txt"_s.arg(newGeneration);
                writeFile(QDir(root).filePath(RepairTransactionJournal::fileName()),
                          journalOf({entry(u"Readme.txt"_s, backup, true)}));
                QDir().mkpath(QFileInfo(QDir(root).filePath(backup)).absolutePath());
                QFile::rename(QDir(root).filePath(u"Readme.txt"_s), QDir(root).filePath(backup));
                writeFile(QDir(root).filePath(u"Readme.txt.halvern-new"_s), "half");
            }
            return QStringList{QCoreApplication::applicationFilePath(), u"--child"_s, u"apply"_s, root, staging,
                               u"0"_s};
        };
        // The pattern passes over looks at the journal that end in ENOENT, which are the ones made
        // before it exists. The failure thus strikes a look that would have found it, and EIO says
        // nothing about whether the file is there.
        const InjectedFaultRun::Fault fault{
            u"newfstatat"_s, QRegularExpression(uR"("\.halvern-repair-transaction\.json", .*\) = (?!-1 ENOENT))"_s),
            u"error=EIO"_s};
        InjectedFaultRun run;
        QVERIFY2(run.run(prepare, QProcessEnvironment::systemEnvironment(), {fault}), qPrintable(run.error()));
        QVERIFY(!run.killed());
        // Giving up is not accepted here: the repair has to get past the failed look and complete.
        // The checks after it make sure that the reported success is true, with no journal or
        // backups left.
        QVERIFY2(run.exitCode() == 0, qPrintable(run.standardError()));
        checkConsistent(root, u"a repair that reported success"_s);
        QCOMPARE(gameFiles(root), expectedFiles(true));
    }

    void fileThatCannotBeLookedAt_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("killAt");
        // The codes are those of runRepair: 2 when the journal could not be written, 3 when a file
        // could not be applied.
        QTest::addColumn<int>("exitCode");
        // The journal's look at an original that is there; the repair is
        // killed while it copies over it, with the original in the backup.
        QTest::newRow("journal's look at an original")
            << QStringList{u"newfstatat|/game>, \"Client\\.exe\"|error=EIO|2"_s} << 3 << 2;
        // The look just before the original is moved aside: the new file
        // cannot be renamed over it, and nothing is lost.
        QTest::newRow("apply's look at an original")
            << QStringList{u"newfstatat|/game>, \"Client\\.exe\"|error=EIO|4"_s} << 0 << 3;
        // The disk is full at the last copy; the rollback's look at a file
        // that had no original fails.
        QTest::newRow("rollback's look at a file without an original")
            << QStringList{u"openat|\"a\\.snd\\.halvern-new\", O_RDWR|error=ENOSPC"_s,
                           u"newfstatat|/maps>, \"World\\.VRK\"|error=EIO|2"_s}
            << 0 << 3;
        // The new copy cannot be renamed into place, and the look at it
        // before its removal fails.
        QTest::newRow("look at a copy that was not renamed")
            << QStringList{u"renameat2|\"a\\.snd\\.halvern-new\"|error=EIO"_s,
                           u"newfstatat|/sounds>, \"a\\.snd\\.halvern-new\"|error=EIO|2"_s}
            << 0 << 3;
    }

    // A look at a target that fails for another reason than its absence
    // never leaves the installation, once the next start has recovered it,
    // with neither the old files nor the new ones.
    void fileThatCannotBeLookedAt()
    {
        QFETCH(QStringList, faults);
        QFETCH(int, killAt);
        QFETCH(int, exitCode);
        const QString unavailable = InjectedFaultRun::unavailable();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QTemporaryDir temp;
        const QString root = temp.filePath(u"game"_s);
        const QString staging = temp.filePath(u"staging"_s);
        auto prepare = [&] {
            createFixture(root, staging);
            return QStringList{QCoreApplication::applicationFilePath(), u"--child"_s, u"apply"_s, root, staging,
                               QString::number(killAt)};
        };
        InjectedFaultRun run;
        QVERIFY2(run.run(prepare, QProcessEnvironment::systemEnvironment(), InjectedFaultRun::parse(faults)), qPrintable(run.error()));
        QVERIFY(!run.killed());
        // This recovery runs without any injected fault, as the next start would, and has to
        // finish whatever the failed repair left.
        QCOMPARE(runChild(u"recover"_s, root, QString(), 0), 0);
        checkConsistent(root, u"the start after a failed look"_s);
        // More than checkConsistent asks for, which would also accept the new files: none of these
        // repairs completes, so the old set is the only right outcome.
        QCOMPARE(gameFiles(root), expectedFiles(false));
        // Checked last, so that a damaged installation is reported before a merely unexpected exit
        // code.
        QVERIFY2(run.exitCode() == exitCode, qPrintable(u"%1: %2"_s.arg(run.exitCode()).arg(run.standardError())));
    }
};

// Serves as test runner and as child process. The child does not enter a namespace of its own,
// since it must see the drives its parent has mounted. Testing argc first keeps argv[1] from being
// read when there is none.
int main(int argc, char *argv[])
{
    // Before any thread exists: the drives a test mounts stay inside this
    // process's own mount namespace, which its children share.
    if (argc < 2 || std::strcmp(argv[1], "--child") != 0)
        ReadOnlyMount::enterPrivateNamespace();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Decided before QTest sees the arguments, because qExec parses them itself and does not know
    // "--child".
    if (arguments.size() > 1 && arguments.at(1) == "--child"_L1)
        return childMain(arguments);
    TestRepairTransaction test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_repairtransaction.moc"
