#include "integrity/RepairTransaction.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include "integrity/RepairFileOperations.h"
#include "integrity/RepairTransactionJournal.h"

using namespace Qt::StringLiterals;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RepairService", text);
}

bool exists(const QString &path)
{
    // A dangling symbolic link is still something that stands in the way.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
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
}

void RepairTransaction::setInstallationRoot(const QString &root)
{
    m_root = root;
}

QString RepairTransaction::journalPath() const
{
    return QDir(m_root).absoluteFilePath(RepairTransactionJournal::fileName());
}

QString RepairTransaction::backupRootPath() const
{
    return QDir(m_root).absoluteFilePath(RepairTransactionJournal::backupDirectoryName());
}

QString RepairTransaction::generationMarkerPath() const
{
    return QDir(m_root).absoluteFilePath(u".halvern-manifest-generation"_s);
}

bool RepairTransaction::journalExists() const
{
    return exists(journalPath());
}

QString RepairTransaction::absolute(const QString &relativePath) const
{
    return QDir(m_root).absoluteFilePath(relativePath);
}

bool RepairTransaction::createParentDirectories(const QString &filePath) const
{
    return QDir().mkpath(QFileInfo(filePath).absolutePath());
}

bool RepairTransaction::writeJournal(qint64 generation, const QStringList &targets, QString &error)
{
    RepairTransactionJournal journal;
    journal.generation = generation;
    journal.entries.reserve(targets.size());
    for (const QString &target : targets) {
        journal.entries.append({target, RepairTransactionJournal::backupPathFor(generation, target),
                                exists(absolute(target))});
    }
    switch (m_operations->writeJournal(journalPath(), journal.toJson())) {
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
                                  QList<AppliedRepairFile> &applied, bool &restoreFailed, QString &error)
{
    restoreFailed = false;
    const QString target = absolute(manifestPath);
    const QString backup = absolute(RepairTransactionJournal::backupPathFor(generation, manifestPath));

    if (!createParentDirectories(target) || !createParentDirectories(backup)) {
        error = tr("Could not create repair destination directories.");
        return false;
    }

    bool movedAside = false;
    if (exists(target)) {
        m_operations->removeFile(backup);
        if (!m_operations->renameFile(target, backup)) {
            error = tr("Could not back up file before replacement: %1").arg(manifestPath);
            return false;
        }
        movedAside = true;
    }

    const QString temporary = target + RepairTransactionJournal::temporarySuffix();
    if (exists(temporary))
        m_operations->removeFile(temporary);
    if (m_operations->copyFile(stagedPath, temporary) && m_operations->renameFile(temporary, target)) {
        applied.append({target, movedAside ? backup : QString()});
        return true;
    }

    if (exists(temporary))
        m_operations->removeFile(temporary);
    if (movedAside && !m_operations->renameFile(backup, target)) {
        qWarning().noquote() << "repair could not restore the original of" << QDir::toNativeSeparators(target);
        restoreFailed = true;
    }
    error = tr("Could not install repaired file: %1").arg(manifestPath);
    return false;
}

bool RepairTransaction::rollback(QList<AppliedRepairFile> &applied)
{
    bool restored = true;
    for (qsizetype i = applied.size() - 1; i >= 0; --i) {
        const AppliedRepairFile &file = applied.at(i);
        if (exists(file.target) && !m_operations->removeFile(file.target)) {
            restored = false;
            continue;
        }
        if (!file.backup.isEmpty() && !m_operations->renameFile(file.backup, file.target))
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
    const QString path = journalPath();
    if (exists(path) && !m_operations->removeFile(path)) {
        qWarning().noquote() << "repair transaction journal could not be removed" << path;
        return false;
    }
    return true;
}

bool RepairTransaction::recoverInterruptedRepair(QString &error)
{
    const QString path = journalPath();
    if (!exists(path))
        return true;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > RepairTransactionJournal::maximumBytes) {
        error = tr("An interrupted repair journal could not be read safely.");
        return false;
    }
    const QByteArray document = file.read(RepairTransactionJournal::maximumBytes + 1);
    file.close();
    if (document.size() > RepairTransactionJournal::maximumBytes) {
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

        const QString target = absolute(entry.target);
        const QString backup = absolute(entry.backup);

        // A crash during the copy leaves the partial copy next to the target;
        // nothing else would ever remove it.
        const QString temporary = target + RepairTransactionJournal::temporarySuffix();
        if (exists(temporary) && !m_operations->removeFile(temporary)) {
            error = tr("Could not remove a partial file from an interrupted repair.");
            return false;
        }

        if (!entry.hadOriginal) {
            if (exists(target) && !m_operations->removeFile(target)) {
                error = tr("Could not remove a partial file from an interrupted repair.");
                return false;
            }
        } else if (exists(backup)) {
            if (exists(target) && !m_operations->removeFile(target)) {
                error = tr("Could not remove an interrupted repaired file.");
                return false;
            }
            if (!createParentDirectories(target) || !m_operations->renameFile(backup, target)) {
                error = tr("Could not restore a backup from an interrupted repair.");
                return false;
            }
        }
    }

    if (!m_operations->removeFile(path)) {
        error = tr("Could not clear the recovered repair journal.");
        return false;
    }
    return true;
}

void RepairTransaction::removeRepairBackups()
{
    if (journalExists())
        return;
    const QString path = backupRootPath();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    if (!info.isDir() || info.isSymLink() || !m_operations->removeDirectoryTree(path))
        qWarning().noquote() << "completed game repair backups could not be removed" << path;
}

qint64 RepairTransaction::readInstalledGeneration() const
{
    QFile file(generationMarkerPath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumMarkerBytes)
        return 0;
    const QByteArray content = file.read(maximumMarkerBytes + 1);
    if (content.size() > maximumMarkerBytes)
        return 0;
    bool ok = false;
    const qint64 generation = QString::fromLatin1(content).trimmed().toLongLong(&ok, 10);
    return ok && generation >= 1 ? generation : 0;
}

bool RepairTransaction::writeGenerationMarker(qint64 generation)
{
    if (m_operations->writeGenerationMarker(generationMarkerPath(), QByteArray::number(generation)))
        return true;
    qWarning().noquote() << "installed game generation could not be recorded at" << generationMarkerPath();
    return false;
}

void RepairTransaction::commit(qint64 generation)
{
    // With the journal still there, the next start would put the old files
    // back; a new marker over them would make them pass as up to date.
    if (removeJournal())
        writeGenerationMarker(generation);
    removeRepairBackups();
}
