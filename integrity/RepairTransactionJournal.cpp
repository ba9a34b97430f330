/*
 * Turns a repair transaction's journal into JSON and back, and fixes the names and backup layout
 * that the paths in it use. Reading takes two steps: the document check hands out the raw array,
 * then the caller passes each element to the entry reader, which alone checks paths. The
 * generation is written but not handed back, so a reader depends on each entry's own backup path.
 */
#include "integrity/RepairTransactionJournal.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include "integrity/PathRules.h"

using namespace Qt::StringLiterals;

QString RepairTransactionJournal::fileName()
{
    return u".halvern-repair-transaction.json"_s;
}

QString RepairTransactionJournal::backupDirectoryName()
{
    return u".halvern-backup"_s;
}

QString RepairTransactionJournal::temporarySuffix()
{
    return u".halvern-new"_s;
}

QString RepairTransactionJournal::backupPathFor(qint64 generation, const QString &target)
{
    // The three-argument arg() substitutes in one pass, so a "%1" inside a target name stays as it
    // is. Generation 7 with "data/a.pak" gives ".halvern-backup/7/data/a.pak".
    return u"%1/%2/%3"_s.arg(backupDirectoryName(), QString::number(generation), target);
}

QByteArray RepairTransactionJournal::toJson() const
{
    QJsonArray array;
    for (const RepairTransactionJournalEntry &entry : entries) {
        array.append(QJsonObject{
            {u"target"_s, entry.target},
            {u"backup"_s, entry.backup},
            {u"hadOriginal"_s, entry.hadOriginal},
        });
    }
    const QJsonObject root{
        {u"schemaVersion"_s, 1},
        {u"generation"_s, generation},
        {u"entries"_s, array},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

RepairJournalDocumentStatus parseRepairTransactionJournal(const QByteArray &document, QJsonArray &entries)
{
    // Cleared first, so every failure leaves the caller with an empty array.
    entries = QJsonArray();
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        return RepairJournalDocumentStatus::Invalid;
    const QJsonObject root = json.object();
    const QJsonValue list = root.value(u"entries"_s);
    // A missing or non-numeric version reads as 0 and is refused.
    if (root.value(u"schemaVersion"_s).toInteger(0) != 1 || !list.isArray())
        return RepairJournalDocumentStatus::UnsupportedSchema;
    const QJsonArray array = list.toArray();
    if (array.isEmpty() || array.size() > RepairTransactionJournal::maximumEntries)
        return RepairJournalDocumentStatus::UnsupportedSchema;
    entries = array;
    return RepairJournalDocumentStatus::Valid;
}

RepairJournalEntryStatus readRepairTransactionJournalEntry(const QJsonValue &value,
                                                           RepairTransactionJournalEntry &entry)
{
    entry = RepairTransactionJournalEntry();
    if (!value.isObject())
        return RepairJournalEntryStatus::NotAnObject;
    const QJsonObject object = value.toObject();
    entry.target = object.value(u"target"_s).toString();
    entry.backup = object.value(u"backup"_s).toString();
    entry.hadOriginal = object.value(u"hadOriginal"_s).toBool(false);
    // The added slash makes the prefix a whole folder name: ".halvern-backup2/a" fails. On
    // UnsafePath, entry still holds the refused strings.
    if (!isSafeRelativePath(entry.target) || !isSafeRelativePath(entry.backup)
        || !entry.backup.startsWith(RepairTransactionJournal::backupDirectoryName() + u'/'))
        return RepairJournalEntryStatus::UnsafePath;
    return RepairJournalEntryStatus::Valid;
}
