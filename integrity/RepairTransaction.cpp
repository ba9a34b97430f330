#include "integrity/RepairTransaction.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

#include "integrity/RepairFileOperations.h"
#include "integrity/RepairTransactionJournal.h"

using namespace Qt::StringLiterals;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RepairService", text);
}

QString parentOf(const QString &relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(u'/');
    return slash < 0 ? QString() : relativePath.left(slash);
}

QString linkError(const QString &path)
{
    return tr("Game file path contains a symbolic link: %1").arg(path);
}

} // namespace

RepairTransaction::RepairTransaction(RepairFileOperations *operations)
    : m_operations(operations)
{
    if (!m_operations) {
        m_ownedOperations = std::make_unique<RepairFileOperations>();
        m_operations = m_ownedOperations.get();
    }
}

RepairTransaction::~RepairTransaction() = default;

void RepairTransaction::setFileOperations(RepairFileOperations *operations)
{
    if (!operations) {
        if (!m_ownedOperations)
            m_ownedOperations = std::make_unique<RepairFileOperations>();
        operations = m_ownedOperations.get();
    }
    m_operations = operations;
    m_operations->setInstallationRoot(m_root);
}

void RepairTransaction::setInstallationRoot(const QString &root)
{
    m_root = root;
    m_operations->setInstallationRoot(root);
}

QString RepairTransaction::journalPath() const
{
    return absolute(RepairTransactionJournal::fileName());
}

QString RepairTransaction::backupRootPath() const
{
    return absolute(RepairTransactionJournal::backupDirectoryName());
}

QString RepairTransaction::generationMarkerPath() const
{
    return absolute(generationMarkerName());
}

QString RepairTransaction::generationMarkerName()
{
    return u".halvern-manifest-generation"_s;
}

bool RepairTransaction::journalExists() const
{
    // A journal that could not be looked at may be there all the same.
    return !m_operations->isMissing(RepairTransactionJournal::fileName());
}

QString RepairTransaction::absolute(const QString &relativePath) const
{
    return QDir(m_root).absoluteFilePath(relativePath);
}

QString RepairTransaction::relative(const QString &absolutePath) const
{
    return QDir(m_root).relativeFilePath(absolutePath);
}

bool RepairTransaction::createParentDirectories(const QString &relativePath) const
{
    const QString parent = parentOf(relativePath);
    return parent.isEmpty() || m_operations->createDirectories(parent);
}

bool RepairTransaction::checkBackupTree(qint64 generation, QString &error) const
{
    const QString backupRoot = RepairTransactionJournal::backupDirectoryName();
    const QString generationFolder = backupRoot + u'/' + QString::number(generation);
    const QString link = m_operations->symbolicLinkOnPath(generationFolder, true);
    if (link.isEmpty())
        return true;
    error = linkError(link);
    return false;
}

bool RepairTransaction::checkFilePaths(qint64 generation, const QString &manifestPath, QString &error) const
{
    // The target itself may be a link: that is a damaged file, moved aside as
    // itself. Every folder on the way to it or to its backup must be real.
    for (const QString &path : {manifestPath, RepairTransactionJournal::backupPathFor(generation, manifestPath)}) {
        const QString link = m_operations->symbolicLinkOnPath(path, false);
        if (!link.isEmpty()) {
            error = linkError(link);
            return false;
        }
    }
    return true;
}

bool RepairTransaction::writeJournal(qint64 generation, const QStringList &targets, QString &error)
{
    if (!checkBackupTree(generation, error))
        return false;
    for (const QString &target : targets) {
        if (!checkFilePaths(generation, target, error))
            return false;
    }

    RepairTransactionJournal journal;
    journal.generation = generation;
    journal.entries.reserve(targets.size());
    for (const QString &target : targets) {
        // Recorded as having none, an original that could not be looked at
        // would be moved to the backup all the same, and a recovery would
        // then remove the new file and never put the original back.
        const RepairFileOperations::Presence original = m_operations->presence(target);
        if (original == RepairFileOperations::Presence::Unknown) {
            error = tr("Could not create the repair transaction journal.");
            return false;
        }
        journal.entries.append({target, RepairTransactionJournal::backupPathFor(generation, target),
                                original == RepairFileOperations::Presence::Present});
    }
    const QByteArray document = journal.toJson();
    if (document.size() > RepairTransactionJournal::maximumBytes) {
        error = tr("Could not create the repair transaction journal.");
        return false;
    }
    switch (m_operations->writeJournal(RepairTransactionJournal::fileName(), document)) {
    case RepairFileOperations::WriteResult::Written:
        return true;
    case RepairFileOperations::WriteResult::OpenFailed:
        error = tr("Could not create the repair transaction journal.");
        return false;
    case RepairFileOperations::WriteResult::CommitFailed:
        break;
    }
    error = tr("Could not commit the repair transaction journal.");
    return false;
}

bool RepairTransaction::applyFile(qint64 generation, const QString &manifestPath, const QString &stagedPath,
                                  bool executable, QList<AppliedRepairFile> &applied, bool &restoreFailed,
                                  QString &error)
{
    restoreFailed = false;
    const QString backup = RepairTransactionJournal::backupPathFor(generation, manifestPath);

    // Checked again just before this file changes: a link may have appeared
    // since the journal was written.
    if (!checkBackupTree(generation, error) || !checkFilePaths(generation, manifestPath, error))
        return false;
    if (!RepairFileOperations::isPlainFile(stagedPath)) {
        error = RepairFileOperations::isSymbolicLink(stagedPath)
            ? linkError(manifestPath)
            : tr("Could not install repaired file: %1").arg(manifestPath);
        return false;
    }

    if (!createParentDirectories(manifestPath) || !createParentDirectories(backup)) {
        error = tr("Could not create repair destination directories.");
        return false;
    }

    bool movedAside = false;
    if (m_operations->exists(manifestPath)) {
        if (m_operations->exists(backup))
            m_operations->removeFile(backup);
        if (!m_operations->renameFile(manifestPath, backup)) {
            error = tr("Could not back up file before replacement: %1").arg(manifestPath);
            return false;
        }
        movedAside = true;
    }

    const QString temporary = manifestPath + RepairTransactionJournal::temporarySuffix();
    if (m_operations->exists(temporary))
        m_operations->removeFile(temporary);
    if (m_operations->copyFile(stagedPath, temporary, executable, -1) && m_operations->renameFile(temporary, manifestPath)) {
        applied.append({absolute(manifestPath), movedAside ? absolute(backup) : QString()});
        return true;
    }

    // Left there, a copy that could not be looked at would stay next to the
    // original that the rollback puts back.
    if (!m_operations->isMissing(temporary))
        m_operations->removeFile(temporary);
    if (movedAside && !m_operations->renameFile(backup, manifestPath)) {
        qWarning().noquote() << "repair could not restore the original of"
                             << QDir::toNativeSeparators(absolute(manifestPath));
        restoreFailed = true;
    }
    error = tr("Could not install repaired file: %1").arg(manifestPath);
    return false;
}

bool RepairTransaction::rollback(QList<AppliedRepairFile> &applied)
{
    // The operations refuse every link on the way, so a folder swapped for a
    // link since the apply fails the rollback instead of being written
    // through; the journal then stays for the next start.
    bool restored = true;
    for (qsizetype i = applied.size() - 1; i >= 0; --i) {
        const AppliedRepairFile &file = applied.at(i);
        const QString target = relative(file.target);
        // A new file that could not be looked at is removed all the same:
        // left there, it would stay among the originals once the journal
        // goes.
        if (!m_operations->isMissing(target) && !m_operations->removeFile(target)) {
            restored = false;
            continue;
        }
        if (!file.backup.isEmpty() && !m_operations->renameFile(relative(file.backup), target))
            restored = false;
    }
    if (!restored)
        qWarning().noquote() << "repair rollback could not restore every original in"
                             << QDir::toNativeSeparators(m_root);
    applied.clear();
    return restored;
}

bool RepairTransaction::removeJournal()
{
    const QString name = RepairTransactionJournal::fileName();
    if (journalExists() && !m_operations->removeFile(name)) {
        qWarning().noquote() << "repair transaction journal could not be removed" << journalPath();
        return false;
    }
    return true;
}

bool RepairTransaction::recoverInterruptedRepair(QString &error)
{
    const QString name = RepairTransactionJournal::fileName();
    if (!journalExists())
        return true;

    // A journal that is a link is not read: it could name any file.
    QByteArray document;
    if (!m_operations->readFile(name, RepairTransactionJournal::maximumBytes, document)) {
        error = tr("An interrupted repair journal could not be read safely.");
        return false;
    }

    QJsonArray entries;
    switch (parseRepairTransactionJournal(document, entries)) {
    case RepairJournalDocumentStatus::Valid:
        break;
    case RepairJournalDocumentStatus::Invalid:
        error = tr("An interrupted repair journal is invalid.");
        return false;
    case RepairJournalDocumentStatus::UnsupportedSchema:
        error = tr("An interrupted repair journal has an unsupported schema.");
        return false;
    }

    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        RepairTransactionJournalEntry entry;
        switch (readRepairTransactionJournalEntry(entries.at(i), entry)) {
        case RepairJournalEntryStatus::Valid:
            break;
        case RepairJournalEntryStatus::NotAnObject:
            error = tr("An interrupted repair journal contains an invalid entry.");
            return false;
        case RepairJournalEntryStatus::UnsafePath:
            error = tr("An interrupted repair journal contains an unsafe path.");
            return false;
        }

        // An entry that crosses a link is not recovered through it; the
        // journal stays, as after a failed rollback.
        for (const QString &path : {entry.target, entry.backup}) {
            const QString link = m_operations->symbolicLinkOnPath(path, false);
            if (!link.isEmpty()) {
                qWarning().noquote() << "interrupted repair entry crosses a symbolic link" << link;
                error = linkError(link);
                return false;
            }
        }

        // A crash during the copy leaves the partial copy next to the target;
        // nothing else would ever remove it.
        const QString temporary = entry.target + RepairTransactionJournal::temporarySuffix();
        if (!m_operations->isMissing(temporary) && !m_operations->removeFile(temporary)) {
            error = tr("Could not remove a partial file from an interrupted repair.");
            return false;
        }

        if (!entry.hadOriginal) {
            if (!m_operations->isMissing(entry.target) && !m_operations->removeFile(entry.target)) {
                error = tr("Could not remove a partial file from an interrupted repair.");
                return false;
            }
        } else if (!m_operations->isMissing(entry.backup)) {
            if (!m_operations->isMissing(entry.target) && !m_operations->removeFile(entry.target)) {
                error = tr("Could not remove an interrupted repaired file.");
                return false;
            }
            if (!createParentDirectories(entry.target) || !m_operations->renameFile(entry.backup, entry.target)) {
                error = tr("Could not restore a backup from an interrupted repair.");
                return false;
            }
        }
    }

    if (!m_operations->removeFile(name)) {
        error = tr("Could not clear the recovered repair journal.");
        return false;
    }
    return true;
}

QStringList RepairTransaction::targetsChangedByRecovery() const
{
    QStringList targets;
    const QString name = RepairTransactionJournal::fileName();
    QByteArray document;
    QJsonArray entries;
    if (!m_operations->exists(name) || !m_operations->readFile(name, RepairTransactionJournal::maximumBytes, document)
        || parseRepairTransactionJournal(document, entries) != RepairJournalDocumentStatus::Valid)
        return targets;
    for (const QJsonValue &value : std::as_const(entries)) {
        RepairTransactionJournalEntry entry;
        if (readRepairTransactionJournalEntry(value, entry) != RepairJournalEntryStatus::Valid)
            continue;
        if (entry.hadOriginal ? m_operations->exists(entry.backup) : m_operations->exists(entry.target))
            targets.append(entry.target);
    }
    return targets;
}

void RepairTransaction::removeRepairBackups()
{
    if (journalExists())
        return;
    const QString name = RepairTransactionJournal::backupDirectoryName();
    if (!m_operations->exists(name))
        return;
    // With no journal, whatever stands there is left over. A link is removed
    // as itself, never followed into the folder it names.
    const bool removed = m_operations->symbolicLinkOnPath(name, true).isEmpty()
        ? m_operations->isDirectory(name) && m_operations->removeDirectoryTree(name)
        : m_operations->removeFile(name);
    if (!removed)
        qWarning().noquote() << "completed game repair backups could not be removed" << backupRootPath();
}

void RepairTransaction::removeAbandonedTemporaryFiles()
{
    m_operations->removeAbandonedTemporaryFiles(QString(),
                                                {RepairTransactionJournal::fileName(), generationMarkerName()});
}

qint64 RepairTransaction::readInstalledGeneration(int *error) const
{
    QByteArray content;
    if (!m_operations->readFile(generationMarkerName(), maximumMarkerBytes, content, error))
        return 0;
    bool ok = false;
    const qint64 generation = QString::fromLatin1(content).trimmed().toLongLong(&ok, 10);
    return ok && generation >= 1 ? generation : 0;
}

bool RepairTransaction::writeGenerationMarker(qint64 generation)
{
    if (m_operations->writeGenerationMarker(generationMarkerName(), QByteArray::number(generation)))
        return true;
    qWarning().noquote() << "installed game generation could not be recorded at" << generationMarkerPath();
    return false;
}

bool RepairTransaction::commit(qint64 generation, const QList<AppliedRepairFile> &applied)
{
    // Each step reaches the disk before the next one: after a power cut the
    // journal must not be gone while the renames of the new files are not,
    // nor the marker name the new generation over files a journal undoes.
    QSet<QString> folders;
    for (const AppliedRepairFile &file : applied)
        folders.insert(parentOf(relative(file.target)));
    for (const QString &folder : std::as_const(folders)) {
        if (!m_operations->syncDirectory(folder)) {
            qWarning().noquote() << "repaired game files could not be flushed to disk in" << absolute(folder);
            return false;
        }
    }
    // With the journal still there, the next start would put the old files
    // back; a new marker over them would make them pass as up to date. After
    // a hand-off the helper has removed it already.
    if (journalExists()) {
        if (!removeJournal())
            return false;
        if (!m_operations->syncDirectory(QString())) {
            qWarning().noquote() << "repair transaction journal removal could not be flushed to disk"
                                 << journalPath();
            return false;
        }
    }
    if (writeGenerationMarker(generation))
        m_operations->syncDirectory(QString());
    removeRepairBackups();
    return true;
}
