// Feeds arbitrary bytes to the reader of the repair transaction journal that
// both programs recover from, and checks that every entry it hands out stays
// below the installation root and its backup below ".halvern-backup/".

#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "integrity/PathRules.h"
#include "integrity/RepairTransactionJournal.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray document = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QJsonArray entries;
    if (parseRepairTransactionJournal(document, entries) != RepairJournalDocumentStatus::Valid) {
        if (!entries.isEmpty())
            std::abort();
        return 0;
    }
    if (entries.isEmpty() || entries.size() > RepairTransactionJournal::maximumEntries)
        std::abort();
    for (const QJsonValue &value : std::as_const(entries)) {
        RepairTransactionJournalEntry entry;
        if (readRepairTransactionJournalEntry(value, entry) != RepairJournalEntryStatus::Valid)
            continue;
        if (!isSafeRelativePath(entry.target) || !isSafeRelativePath(entry.backup)
            || !entry.backup.startsWith(u".halvern-backup/"_s))
            std::abort();
    }
    return 0;
}
