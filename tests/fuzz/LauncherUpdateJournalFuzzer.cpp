// Feeds arbitrary bytes to the reader of a launcher update's "journal.json",
// from which the recovery of an interrupted update restores files, and
// checks that every entry stays below the installation and its backup below
// the work folder.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "helper/LauncherUpdate.h"
#include "integrity/PathRules.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString work = u".halvern-update/0c5b2444-70a0-4932-980c-b4dc0d3f02b5"_s;
    const QByteArray document = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString phase;
    QList<LauncherUpdateEntry> entries;
    if (!parseLauncherUpdateJournal(document, work, phase, entries)) {
        if (!entries.isEmpty())
            std::abort();
        return 0;
    }
    for (const LauncherUpdateEntry &entry : std::as_const(entries)) {
        if (!isSafeRelativePath(entry.path) || entry.target != entry.path
            || entry.backup != work + u"/backup/"_s + entry.path)
            std::abort();
    }
    return 0;
}
