// Feeds arbitrary bytes to the helper's reader of "plan.json", the first
// document from a user-writable folder that the elevated copy reads, and
// checks what an accepted plan promises to the transaction.

#include <QByteArray>
#include <QDir>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "helper/GameRepairCheck.h"
#include "integrity/PathRules.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A staging folder with its "files", so that a plan can pass.
    static QTemporaryDir staging;
    static const bool prepared = staging.isValid() && QDir(staging.path()).mkpath(u"files"_s);
    if (!prepared)
        std::abort();

    const QByteArray document = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    GameRepairPlan plan;
    QString message;
    if (!parseGameRepairPlan(document, staging.path(), plan, message)) {
        if (message.isEmpty())
            std::abort();
        return 0;
    }
    if (!message.isEmpty() || plan.generation < 1 || plan.manifestId.isEmpty() || plan.gameId.isEmpty()
        || (plan.channel != u"stable"_s && plan.channel != u"preview"_s) || plan.files.size() > maximumRepairFiles
        || !plan.installationRoot.startsWith(u'/') || QDir::cleanPath(plan.installationRoot) != plan.installationRoot)
        std::abort();
    QSet<QString> folded;
    for (const QString &path : plan.files) {
        if (!isSafeRelativePath(path) || folded.contains(path.toCaseFolded()))
            std::abort();
        folded.insert(path.toCaseFolded());
    }
    return 0;
}
