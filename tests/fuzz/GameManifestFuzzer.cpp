// Feeds arbitrary bytes to parseGameManifest, with and without insecure
// downloads, and checks that an accepted manifest keeps every promise the
// installation check and the repair rely on.

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "integrity/GameManifest.h"
#include "integrity/PathRules.h"

using namespace Qt::StringLiterals;

namespace {

void check(const QByteArray &payload, bool allowInsecure)
{
    GameManifest manifest;
    QString error;
    if (!parseGameManifest(payload, allowInsecure, manifest, error)) {
        // A refusal is held only to giving a message; what is left in manifest is not compared.
        if (error.isEmpty())
            std::abort();
        return;
    }
    if (!error.isEmpty() || manifest.manifestId.isEmpty() || manifest.generation < 1 || manifest.gameId.isEmpty()
        || (manifest.channel != "stable"_L1 && manifest.channel != "preview"_L1) || manifest.files.isEmpty()
        || manifest.files.size() > maximumManifestFiles)
        std::abort();
    QSet<QString> seen;
    QSet<QString> folders;
    qint64 total = 0;
    bool client = false;
    bool sdk = false;
    for (const GameManifestFile &file : manifest.files) {
        // Empty files are allowed. Bounding each size before it is added keeps total at no more
        // than twice maximumManifestBytes when it is tested below.
        if (!isSafeRelativePath(file.path) || file.size < 0 || file.size > maximumManifestBytes
            || file.sha256.size() != 32 || !isAllowedArtifactUrl(file.url, allowInsecure))
            std::abort();
        if (file.path.endsWith(".vrk"_L1, Qt::CaseInsensitive)
            && !file.path.startsWith("varnokedata/"_L1, Qt::CaseInsensitive))
            std::abort();
        // Folding makes "Data/A.bin" and "data/a.BIN" the same entry, as they would be one file on
        // a file system that ignores case.
        const QString folded = file.path.toCaseFolded();
        // The prefix is tested on the whole path, so it concerns top-level names, while the suffix
        // is refused at any depth.
        if (seen.contains(folded) || folded.startsWith(".halvern-"_L1) || folded.endsWith(".halvern-new"_L1))
            std::abort();
        seen.insert(folded);
        // Collects every parent folder but not the file itself: "a/b/c.bin" adds "a" and "a/b".
        for (qsizetype slash = folded.indexOf(u'/'); slash >= 0; slash = folded.indexOf(u'/', slash + 1))
            folders.insert(folded.left(slash));
        total += file.size;
        if (total > maximumManifestBytes)
            std::abort();
        client = client || file.path == manifest.clientRelativePath;
        sdk = sdk || file.path == manifest.sdkRelativePath;
    }
    if (!client || !sdk)
        std::abort();
    // No listed file is also a folder of another.
    for (const QString &folder : std::as_const(folders)) {
        // Needs the complete sets, because a file "a" may be listed after "a/b".
        if (seen.contains(folder))
            std::abort();
    }
    if (!manifest.crashReporterPath.isEmpty() && manifest.crashReporterPath != "Embervault32.exe"_L1)
        std::abort();
    // Together with the test above, this leaves that game exactly one accepted crash reporter
    // path.
    if (manifest.gameId == "varnoke-2006"_L1 && manifest.crashReporterPath.isEmpty())
        std::abort();
    // Insecure downloads only ever widen what is accepted.
    if (!allowInsecure) {
        // The same bytes must also be accepted with insecure downloads allowed, and give an equal
        // manifest.
        GameManifest relaxed;
        if (!parseGameManifest(payload, true, relaxed, error) || !(relaxed == manifest))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    check(payload, false);
    // Covers payloads that only the relaxed mode accepts; the comparison between the modes is
    // skipped here.
    check(payload, true);
    return 0;
}
