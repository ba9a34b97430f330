#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

class RepairFileOperations;

// One file that the launcher put in place itself: its absolute path and the
// absolute path its original was moved to (empty when there was none).
struct AppliedRepairFile
{
    QString target;
    QString backup;
};

// The launcher's side of a repair transaction on one installation root: the
// journal, the backups below ".halvern-backup/<generation>/", putting staged
// files in place through "<target>.halvern-new", rolling back, and
// recovering a journal that an interrupted run (of the launcher or of the
// helper) left behind. It also owns the installed-generation marker, whose
// write has to be ordered against the journal's removal.
//
// Every change goes through the RepairFileOperations given to the
// constructor, which never follows a symbolic link. Before the journal is
// written and again just before each file changes, ".halvern-backup", its
// generation folder, every folder on the target's and the backup's path and
// the staged file are checked for links; one fails the transaction with
// "Game file path contains a symbolic link: %1". A link at the target itself
// is a damaged file: it is moved aside as itself and replaced. Recovery
// refuses an entry that crosses a link and keeps the journal. Errors are
// user texts of the "RepairService" context.
class RepairTransaction
{
public:
    // Uses plain file operations when none are given; never owns them.
    explicit RepairTransaction(RepairFileOperations *operations = nullptr);
    ~RepairTransaction();
    RepairTransaction(const RepairTransaction &) = delete;
    RepairTransaction &operator=(const RepairTransaction &) = delete;

    // Null goes back to the plain file operations; never owned.
    void setFileOperations(RepairFileOperations *operations);
    void setInstallationRoot(const QString &root);
    QString installationRoot() const { return m_root; }

    QString journalPath() const;
    QString backupRootPath() const;
    QString generationMarkerPath() const;
    // True also when the look at it failed (EIO, ...): only a journal known
    // to be absent lets a recovery or a commit pass over it.
    bool journalExists() const;

    // Records every target before anything changes. targets are manifest
    // relative paths in the order they will be applied.
    bool writeJournal(qint64 generation, const QStringList &targets, QString &error);

    // Moves the original aside, copies the staged file next to the target
    // (executable or not, see RepairFileOperations::copyFile) and renames it
    // into place. On failure the file is put back as it was and is not added
    // to applied; restoreFailed tells that putting the original back failed
    // too, so it lies only in the backup tree.
    bool applyFile(qint64 generation, const QString &manifestPath, const QString &stagedPath, bool executable,
                   QList<AppliedRepairFile> &applied, bool &restoreFailed, QString &error);

    // Undoes applied files, last first, and clears the list. False when any
    // step failed: the journal is then the only way back to the originals.
    bool rollback(QList<AppliedRepairFile> &applied);

    // False when a journal is still there afterwards (logged).
    bool removeJournal();

    // Puts back what an interrupted transaction changed, last entry first,
    // then removes the journal. True when there was nothing to recover.
    bool recoverInterruptedRepair(QString &error);

    // The targets of an interrupted transaction whose files its recovery
    // would change: a target that would get its original back, or lose a
    // file that had none. Empty when there is no journal or it is unreadable.
    QStringList targetsChangedByRecovery() const;

    // Removes ".halvern-backup" once no journal needs it.
    void removeRepairBackups();
    // Removes what a process ended while it wrote the journal or the
    // generation marker left in place of that file.
    void removeAbandonedTemporaryFiles();

    // The generation recorded by the marker, or 0 when there is no valid one.
    // When given, error gets the errno value of a marker that could not be
    // opened or read (0 else).
    qint64 readInstalledGeneration(int *error = nullptr) const;
    bool writeGenerationMarker(qint64 generation);

    // Confirms a verified repair: the journal goes first, so that the marker
    // never names the new generation while a journal could still undo the
    // files; then the marker, then the backups. applied are the files put in
    // place in this process (none after a hand-off), made durable first.
    // False when the journal may still be there for the next start to undo
    // the files; the marker and the backups are records only and fail
    // nothing.
    bool commit(qint64 generation, const QList<AppliedRepairFile> &applied = {});

    static constexpr qint64 maximumMarkerBytes = 64;

private:
    static QString generationMarkerName();
    QString absolute(const QString &relativePath) const;
    QString relative(const QString &absolutePath) const;
    bool createParentDirectories(const QString &relativePath) const;
    // A link anywhere on ".halvern-backup/<generation>" fails with the
    // link's path in error.
    bool checkBackupTree(qint64 generation, QString &error) const;
    // A link on a folder of the target's path or of its backup's path.
    bool checkFilePaths(qint64 generation, const QString &manifestPath, QString &error) const;

    std::unique_ptr<RepairFileOperations> m_ownedOperations;
    RepairFileOperations *m_operations;
    QString m_root;
};
