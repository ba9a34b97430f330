#include "helper/GameRepairTransaction.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

#include "helper/GameRepairCheck.h"
#include "helper/InstallationLock.h"
#include "integrity/GameRepairResult.h"
#include "integrity/LauncherUpdatePlan.h"
#include "integrity/PathRules.h"
#include "integrity/RepairFileOperations.h"
#include "integrity/RepairTransactionJournal.h"
#include "platform/RootedDirectory.h"

using namespace Qt::StringLiterals;

namespace {

const QString generationMarkerName = u".halvern-manifest-generation"_s;
const QString repairLockName = u".halvern-repair.lock"_s;

QString parentOf(const QString &relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(u'/');
    return slash < 0 ? QString() : relativePath.left(slash);
}

bool createParentDirectories(RepairFileOperations &operations, const QString &relativePath)
{
    const QString parent = parentOf(relativePath);
    return parent.isEmpty() || operations.createDirectories(parent);
}

// Removes what stands at relativePath: a folder with everything below it, a
// file or a link as itself.
bool removeEntry(RepairFileOperations &operations, const QString &relativePath)
{
    if (!operations.exists(relativePath))
        return true;
    return operations.isDirectory(relativePath) ? operations.removeDirectoryTree(relativePath)
                                                : operations.removeFile(relativePath);
}

// What a completed transaction leaves: no journal, the generation recorded,
// no backups. In this order, so that the marker never names the new
// generation while a journal could still undo the files. The renames are
// made durable on the way: a power cut after a reported success must find
// neither the old files without a journal nor a journal that would undo the
// new ones.
bool completeGameRepair(const GameRepairPlan &plan, RepairFileOperations &operations)
{
    QSet<QString> folders;
    for (const QString &path : plan.files)
        folders.insert(parentOf(path));
    for (const QString &folder : std::as_const(folders)) {
        if (!operations.syncDirectory(folder))
            return false;
    }
    const QString journal = RepairTransactionJournal::fileName();
    if (!operations.isMissing(journal) && (!operations.removeFile(journal) || !operations.syncDirectory(QString())))
        return false;
    // The marker is a record, not part of the repair: its failure fails
    // nothing.
    if (operations.writeGenerationMarker(generationMarkerName, QByteArray::number(plan.generation)))
        operations.syncDirectory(QString());
    removeEntry(operations, RepairTransactionJournal::backupDirectoryName());
    return true;
}

} // namespace

int applyGameRepair(const QString &planPath, const SignatureVerifier &verifier, RepairFileOperations &operations,
                    QString &message, InstallationAccess access)
{
    int code = 21;
    GameRepairPlan plan;
    if (!readGameRepairPlan(planPath, verifier, plan, code, message))
        return code;
    if (access == InstallationAccess::RootOnly) {
        // Root cannot know who else may swap a folder that others may
        // change, so it works below none: such an installation is repaired
        // by a user who may write it, without elevation.
        Platform::RootedDirectory root;
        switch (root.openWalked(plan.installationRoot, Platform::RootedDirectory::Owners::RootOnly, true)) {
        case Platform::RootedDirectory::Status::Ok:
            break;
        case Platform::RootedDirectory::Status::Untrusted:
        case Platform::RootedDirectory::Status::SymbolicLink:
            message = u"The game installation folder may be changed by users other than root."_s;
            return 21;
        default:
            message = u"Could not prepare game repair destination directories."_s;
            return 25;
        }
        operations.holdInstallationRoot(plan.installationRoot, root);
    }
    // Runs on one installation (two players' launchers, say) take turns: a
    // run would take another's live journal for an interrupted one and undo
    // its work half-way. A run that cannot take the lock cannot know that it
    // is alone, so it changes nothing, not even an interrupted journal.
    operations.setInstallationRoot(plan.installationRoot);
    InstallationLock lock;
    if (!lock.acquire(operations, QString(), repairLockName)) {
        message = u"Could not prepare game repair destination directories."_s;
        return 25;
    }
    if (!recoverInterruptedGameRepair(plan, operations, message))
        return 24;
    // A launcher that may not write the installation cannot remove what a
    // run of this program ended while writing the journal or the marker.
    operations.removeAbandonedTemporaryFiles(QString(), {RepairTransactionJournal::fileName(), generationMarkerName});
    // The staged files are read below this one descriptor from here on.
    Platform::RootedDirectory staged;
    if (QFileInfo(plan.stagedFilesDirectory).isSymLink()) {
        message = u"The repair staging directory contains a symbolic link."_s;
        return 23;
    }
    if (!staged.open(plan.stagedFilesDirectory)) {
        message = u"A staged repair file does not match its signed size."_s;
        return 23;
    }
    if (!verifyStagedRepairFiles(plan, staged, message))
        return 23;
    operations.holdSourceRoot(plan.stagedFilesDirectory, staged);
    if (!applyGameRepairTransaction(plan, operations, message))
        return 25;
    return 0;
}

QString gameRepairJournalPath(const GameRepairPlan &plan)
{
    return QDir(plan.installationRoot).absoluteFilePath(RepairTransactionJournal::fileName());
}

bool recoverInterruptedGameRepair(const GameRepairPlan &plan, RepairFileOperations &operations, QString &message)
{
    operations.setInstallationRoot(plan.installationRoot);
    const QString journalPath = RepairTransactionJournal::fileName();
    if (operations.isMissing(journalPath))
        return true;

    QByteArray document;
    if (!operations.readFile(journalPath, RepairTransactionJournal::maximumBytes, document) || document.isEmpty()) {
        message = u"An interrupted game repair journal could not be read safely."_s;
        return false;
    }
    QJsonArray entries;
    if (parseRepairTransactionJournal(document, entries) != RepairJournalDocumentStatus::Valid) {
        message = u"An interrupted game repair journal is invalid."_s;
        return false;
    }

    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        RepairTransactionJournalEntry entry;
        const RepairJournalEntryStatus status = readRepairTransactionJournalEntry(entries.at(i), entry);
        // An element that is not an object reads as empty paths, which are
        // not safe.
        if (status != RepairJournalEntryStatus::Valid || !operations.symbolicLinkOnPath(entry.target, true).isEmpty()
            || !operations.symbolicLinkOnPath(entry.backup, true).isEmpty()) {
            message = u"An interrupted game repair journal contains an unsafe path."_s;
            return false;
        }

        // A run that ended during a copy leaves it next to the target, and
        // nothing else would ever remove it. Only a file known to be missing
        // is passed over: one that could not be looked at may be there, and
        // the journal goes once this loop is through.
        const QString temporary = entry.target + RepairTransactionJournal::temporarySuffix();
        if (!operations.isMissing(temporary) && !operations.removeFile(temporary)) {
            message = u"Could not remove an interrupted game repair file."_s;
            return false;
        }
        if (!entry.hadOriginal) {
            if (!operations.isMissing(entry.target) && !operations.removeFile(entry.target)) {
                message = u"Could not remove an interrupted game repair file."_s;
                return false;
            }
        } else if (!operations.isMissing(entry.backup)) {
            if ((!operations.isMissing(entry.target) && !operations.removeFile(entry.target))
                || !createParentDirectories(operations, entry.target)
                || !operations.renameFile(entry.backup, entry.target)) {
                message = u"Could not restore a file from an interrupted game repair."_s;
                return false;
            }
        }
    }

    if (!operations.removeFile(journalPath)) {
        message = u"Could not clear the recovered game repair journal."_s;
        return false;
    }
    return true;
}

bool writeGameRepairJournal(const GameRepairPlan &plan, const QList<GameRepairEntry> &entries,
                            RepairFileOperations &operations, QString &message)
{
    RepairTransactionJournal journal;
    journal.generation = plan.generation;
    for (const GameRepairEntry &entry : entries)
        journal.entries.append({entry.target, entry.backup, entry.hadOriginal});
    // A journal that no recovery would read back could not undo anything,
    // so the transaction stops here, before its first change. The plan's
    // spelling of a path may take more bytes than the manifest's.
    const QByteArray document = journal.toJson();
    if (document.size() > RepairTransactionJournal::maximumBytes
        || operations.writeJournal(RepairTransactionJournal::fileName(), document)
            != RepairFileOperations::WriteResult::Written) {
        message = u"Could not write the game repair transaction journal."_s;
        return false;
    }
    return true;
}

bool rollbackGameRepairEntries(const QList<GameRepairEntry> &entries, RepairFileOperations &operations)
{
    bool restored = true;
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const GameRepairEntry &entry = entries.at(i);
        // What could not be looked at may be there: passed over, a new file
        // would stay, or an original stay in the backup while the journal
        // that names it goes.
        if (!operations.isMissing(entry.target) && !operations.removeFile(entry.target)) {
            restored = false;
            continue;
        }
        if (entry.hadOriginal && !operations.isMissing(entry.backup)
            && (!createParentDirectories(operations, entry.target)
                || !operations.renameFile(entry.backup, entry.target)))
            restored = false;
    }
    return restored;
}

bool applyGameRepairTransaction(const GameRepairPlan &plan, RepairFileOperations &operations, QString &message)
{
    operations.setInstallationRoot(plan.installationRoot);
    const QString backupDirectory =
        u"%1/%2"_s.arg(RepairTransactionJournal::backupDirectoryName()).arg(plan.generation);

    QList<GameRepairEntry> entries;
    for (const QString &path : plan.files) {
        if (!operations.symbolicLinkOnPath(path, true).isEmpty()) {
            message = u"The game installation contains an unsafe symbolic link."_s;
            return false;
        }
        // Recorded as having none, an original that could not be looked at
        // would stand in the way of its new file, and the rollback would
        // then remove it as the new one.
        const RepairFileOperations::Presence original = operations.presence(path);
        if (original == RepairFileOperations::Presence::Unknown) {
            message = u"Could not write the game repair transaction journal."_s;
            return false;
        }
        entries.append({path, path, RepairTransactionJournal::backupPathFor(plan.generation, path),
                        original == RepairFileOperations::Presence::Present});
    }

    // A plan without files only records the generation of an installation
    // whose files already match the signed manifest.
    if (entries.isEmpty()) {
        if (completeGameRepair(plan, operations))
            return true;
        message = u"Could not complete the game repair transaction safely."_s;
        return false;
    }

    // Recovery moves any backup that exists over its target: one left by an
    // earlier failed run would replace a current file with an old one. A
    // link there is removed as itself, never entered.
    const QString backupRoot = RepairTransactionJournal::backupDirectoryName();
    const bool cleared = (operations.isDirectory(backupRoot) || removeEntry(operations, backupRoot))
        && removeEntry(operations, backupDirectory);
    if (!cleared || !operations.createDirectories(backupDirectory)) {
        message = u"Could not prepare game repair destination directories."_s;
        return false;
    }
    if (!writeGameRepairJournal(plan, entries, operations, message))
        return false;

    QList<GameRepairEntry> applied;
    const QDir staged(plan.stagedFilesDirectory);
    for (const GameRepairEntry &entry : std::as_const(entries)) {
        if (!createParentDirectories(operations, entry.target) || !createParentDirectories(operations, entry.backup)
            || (operations.exists(entry.backup) && !operations.removeFile(entry.backup))) {
            rollbackGameRepairEntries(applied, operations);
            message = u"Could not prepare game repair destination directories."_s;
            return false;
        }
        if (entry.hadOriginal && !operations.renameFile(entry.target, entry.backup)) {
            rollbackGameRepairEntries(applied, operations);
            message = u"Could not back up a game file before replacement."_s;
            return false;
        }
        applied.append(entry);

        const QString temporary = entry.target + RepairTransactionJournal::temporarySuffix();
        if (operations.exists(temporary))
            operations.removeFile(temporary);
        const GameRepairPlan::SignedFile signedFile = plan.manifestFiles.value(entry.path.toCaseFolded());
        // Copied as it is: a copy that does not match is told by the check
        // below, with its own text, and never renamed into place. The user
        // may swap the staged file for a far larger one after its check:
        // never more than one byte past the signed size goes into the
        // installation.
        if (!operations.copyFile(staged.absoluteFilePath(entry.path), temporary,
                                 isLaunchedGameFile(entry.path, plan.clientRelativePath), signedFile.size)) {
            if (operations.exists(temporary))
                operations.removeFile(temporary);
            rollbackGameRepairEntries(applied, operations);
            message = u"Could not copy a repaired game file into the installation."_s;
            return false;
        }

        // The copy is checked again where it lies, inside the installation,
        // so a staged file changed after its check cannot slip in.
        qint64 copiedSize = -1;
        QByteArray copiedSha256;
        const bool verified = operations.fileDigest(temporary, copiedSize, copiedSha256)
            && copiedSize == signedFile.size && copiedSha256 == signedFile.sha256;
        if (!verified || !operations.renameFile(temporary, entry.target)) {
            if (operations.exists(temporary))
                operations.removeFile(temporary);
            rollbackGameRepairEntries(applied, operations);
            message = u"A copied game file failed verification before replacement."_s;
            return false;
        }
    }

    if (completeGameRepair(plan, operations))
        return true;
    // The journal is the only way back to an original that the rollback
    // could not restore.
    if (rollbackGameRepairEntries(entries, operations) && operations.exists(RepairTransactionJournal::fileName()))
        operations.removeFile(RepairTransactionJournal::fileName());
    message = u"Could not complete the game repair transaction safely."_s;
    return false;
}

bool writeGameRepairResult(const QString &planPath, int code, const QString &message)
{
    const QString path = QDir(QFileInfo(planPath).absolutePath()).absoluteFilePath(GameRepairResult::fileName());
    return RepairFileOperations::writeAtomically(path, GameRepairResult::toJson(code, message))
        == RepairFileOperations::WriteResult::Written;
}
