#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QtGlobal>

class QJsonValue;

// One file of a repair transaction as the journal records it: the file's
// relative path in the installation, the relative path its original was moved
// to, and whether there was an original at all.
struct RepairTransactionJournalEntry
{
    QString target;
    QString backup;
    bool hadOriginal = false;

    friend bool operator==(const RepairTransactionJournalEntry &, const RepairTransactionJournalEntry &) = default;
};

// The journal that a repair transaction leaves in the installation root while
// it changes files, so that whichever program finds it after a crash (the
// launcher or the helper) can put the originals back. Both programs write and
// read exactly this format.
struct RepairTransactionJournal
{
    qint64 generation = 0;
    QList<RepairTransactionJournalEntry> entries;

    // Room for the most entries with paths of a few hundred characters: a
    // megabyte held fewer than 10000 of the usual ones. Neither program
    // writes a larger journal, since no reader would take it back.
    static constexpr qint64 maximumBytes = 16 * 1024 * 1024;
    static constexpr int maximumEntries = 20000;

    // ".halvern-repair-transaction.json", ".halvern-backup" and ".halvern-new".
    static QString fileName();
    static QString backupDirectoryName();
    static QString temporarySuffix();

    // ".halvern-backup/<generation>/<target>".
    static QString backupPathFor(qint64 generation, const QString &target);

    // Compact JSON: {"entries":[{"backup","hadOriginal","target"}...],
    // "generation","schemaVersion":1}.
    QByteArray toJson() const;
};

enum class RepairJournalDocumentStatus {
    Valid,
    // Not JSON, or not an object (an empty file included).
    Invalid,
    // "schemaVersion" other than 1, or "entries" missing, empty or too long.
    UnsupportedSchema,
};

enum class RepairJournalEntryStatus {
    Valid,
    NotAnObject,
    // "target" or "backup" is not a safe relative path, or "backup" does not
    // lie below ".halvern-backup/".
    UnsafePath,
};

// Checks the document as a whole and hands out its entries still unread:
// recovery reads them one at a time from the last to the first, so an entry
// after a bad one has already been restored when the bad one is met.
RepairJournalDocumentStatus parseRepairTransactionJournal(const QByteArray &document, QJsonArray &entries);
RepairJournalEntryStatus readRepairTransactionJournalEntry(const QJsonValue &value,
                                                           RepairTransactionJournalEntry &entry);
