// Feeds arbitrary bytes to parseLauncherUpdatePlan and checks that an
// accepted plan keeps every promise the launcher and the helper program rely
// on when they stage and apply a delta.

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "integrity/LauncherUpdatePlan.h"
#include "integrity/PathRules.h"

using namespace Qt::StringLiterals;

namespace {

// An accepted plan must carry exactly these two versions, so an input that names any others can
// only exercise the refusal.
const QString fromVersion = u"0.1.20"_s;
const QString toVersion = u"0.1.21"_s;

// Writes a plan in the JSON form the reader takes, for the round trip at the end of check(). The
// raw 32-byte hash becomes 64 hex digits. A field added to the plan has to be written here too, or
// the round trip loses it.
QByteArray serialised(const LauncherUpdatePlan &plan)
{
    QJsonArray files;
    for (const LauncherUpdatePlan::File &file : plan.files) {
        files.append(QJsonObject{{u"path"_s, file.path},
                                 {u"size"_s, file.size},
                                 {u"sha256"_s, QString::fromLatin1(file.sha256.toHex())}});
    }
    return QJsonDocument(QJsonObject{{u"schemaVersion"_s, 1},
                                     {u"fromVersion"_s, plan.fromVersion},
                                     {u"toVersion"_s, plan.toVersion},
                                     {u"files"_s, files},
                                     {u"replace"_s, QJsonArray::fromStringList(plan.replace)},
                                     {u"remove"_s, QJsonArray::fromStringList(plan.remove)}})
        .toJson(QJsonDocument::Compact);
}

void check(const QByteArray &document)
{
    LauncherUpdatePlan plan;
    // A marker no caller would ask for: if a refusal has written to the plan, the marker is gone.
    plan.fromVersion = u"untouched"_s;
    QString error;
    if (!parseLauncherUpdatePlan(document, fromVersion, toVersion, plan, error)) {
        if (error.isEmpty() || !(plan.fromVersion == u"untouched"_s && plan.files.isEmpty()))
            std::abort();
        return;
    }
    if (!error.isEmpty() || plan.fromVersion != fromVersion || plan.toVersion != toVersion || plan.files.isEmpty()
        || plan.files.size() > maximumLauncherUpdatePlanEntries || plan.replace.isEmpty()
        || plan.replace.size() > maximumLauncherUpdatePlanEntries
        || plan.remove.size() > maximumLauncherUpdatePlanEntries)
        std::abort();

    QSet<QString> targets;
    qint64 total = 0;
    for (const LauncherUpdatePlan::File &file : plan.files) {
        if (!isSafeRelativePath(file.path) || file.size < 0 || file.size > maximumLauncherUpdateBytes
            || file.sha256.size() != 32)
            std::abort();
        const QString folded = file.path.toCaseFolded();
        if (targets.contains(folded))
            std::abort();
        targets.insert(folded);
        // Each size is bounded before it is added and the sum right after, so the sum never passes
        // twice the maximum.
        total += file.size;
        if (total > maximumLauncherUpdateBytes)
            std::abort();
    }
    // The index has one entry per file only if no two paths share a key; a smaller index means one
    // file has hidden another.
    const QHash<QString, LauncherUpdatePlan::File> index = indexPlanFiles(plan);
    if (index.size() != plan.files.size())
        std::abort();

    QSet<QString> replaced;
    for (const QString &path : plan.replace) {
        // A path the inventory lacks yields a default entry with an empty path, so the comparison
        // below catches that as well as a different spelling.
        const QString folded = path.toCaseFolded();
        // Stored as the inventory spells it.
        if (replaced.contains(folded) || index.value(folded).path != path)
            std::abort();
        replaced.insert(folded);
    }
    // The set holds folded names, so "Tarnwick" in the plan would count too.
    if (!replaced.contains(u"tarnwick"_s) || !replaced.contains(u"fennrow"_s))
        std::abort();

    QSet<QString> removed;
    for (const QString &path : plan.remove) {
        const QString folded = path.toCaseFolded();
        // Compared with the whole inventory, not just the replaced files: a path can't be both
        // listed and removed.
        if (!isSafeRelativePath(path) || targets.contains(folded) || removed.contains(folded))
            std::abort();
        removed.insert(folded);
    }

    // What was accepted reads back the same.
    LauncherUpdatePlan again;
    // Plans are compared, not bytes, since the input's spacing and key order may differ.
    if (!parseLauncherUpdatePlan(serialised(plan), fromVersion, toVersion, again, error) || !(again == plan))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The array borrows the fuzzer's buffer without a copy, which holds because check() is done
    // with it before returning.
    check(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
