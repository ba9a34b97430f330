/*
 * Checks the JSON payload of a game manifest while copying it into a GameManifest.
 * parseGameManifest settles schema and metadata first, then walks the file list, where
 * isEntryValid judges an entry by its own fields and by what was accepted before it: the running
 * byte total and the paths held in a GameManifestPathSet. The first refusal ends the parse. What
 * depends on the whole list, namely the presence of the client, the SDK library and, for one game,
 * the crash reporter, is decided after the loop.
 */
#include "integrity/GameManifest.h"

#include "core/TextPatterns.h"
#include "integrity/GameManifestPathSet.h"
#include "integrity/PathRules.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RepairService", text);
}

const QString crashReporterName = u"Embervault32.exe"_s;
const QString gameWithCrashReporter = u"varnoke-2006"_s;

bool isEntryValid(const QString &path, qint64 size, const QString &sha256Text, const QByteArray &digest,
                  const QUrl &url, bool allowInsecureDownloads, GameManifestPathSet &paths, qint64 total)
{
    if (!isSafeRelativePath(path))
        return false;
    // Taken as unsigned so that a negative size (the default) fails too.
    if (quint64(size) > quint64(maximumManifestBytes))
        return false;
    if (!isLowerCaseSha256Hex(sha256Text) || digest.size() != 32)
        return false;
    if (!isAllowedArtifactUrl(url, allowInsecureDownloads))
        return false;
    // Archives of game data are only ever read from the data folder.
    if (path.endsWith(".VRK"_L1, Qt::CaseInsensitive) && !path.startsWith("VarnokeData/"_L1, Qt::CaseInsensitive))
        return false;
    // Equivalent to total + size > maximumManifestBytes. The size is at most the maximum by now,
    // so the difference cannot fall below 0. With 10 bytes of room left, a size of 10 passes and
    // one of 11 is refused.
    if (total > maximumManifestBytes - size)
        return false;
    // Last, since it records the path when it accepts it.
    return paths.add(path);
}

} // namespace

bool parseGameManifest(const QByteArray &payload, bool allowInsecureDownloads, GameManifest &manifest,
                       QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = tr("Signed game manifest payload is not valid JSON.");
        return false;
    }
    const QJsonObject root = document.object();
    const QJsonValue filesValue = root.value("files"_L1);
    if (root.value("schemaVersion"_L1).toInt(0) != 1 || !filesValue.isArray()) {
        error = tr("Signed game manifest schema is not supported.");
        return false;
    }

    // Emptied only once the schema is accepted: a payload refused above leaves the caller's
    // manifest as it was.
    manifest = GameManifest();
    manifest.manifestId = root.value("manifestId"_L1).toString().trimmed();
    manifest.generation = root.value("generation"_L1).toInteger(0);
    manifest.gameId = root.value("gameId"_L1).toString().trimmed();
    manifest.channel = root.value("channel"_L1).toString().trimmed();
    manifest.clientRelativePath = root.value("clientRelativePath"_L1).toString();
    manifest.sdkRelativePath = root.value("sdkRelativePath"_L1).toString();
    const QJsonArray files = filesValue.toArray();

    // The ids were trimmed above, so one made of blanks counts as empty. A generation that is
    // missing or not a whole number reads as 0 and fails too.
    if (manifest.manifestId.isEmpty() || manifest.generation <= 0 || manifest.gameId.isEmpty()
        || (manifest.channel != "stable"_L1 && manifest.channel != "preview"_L1)
        || !isSafeRelativePath(manifest.clientRelativePath) || !isSafeRelativePath(manifest.sdkRelativePath)
        || files.isEmpty() || files.size() > maximumManifestFiles) {
        error = tr("Signed game manifest contains invalid metadata.");
        return false;
    }

    manifest.files.reserve(files.size());
    GameManifestPathSet paths;
    paths.reserve(files.size());
    qint64 total = 0;
    bool clientFound = false;
    bool sdkFound = false;
    bool crashReporterPresent = false;

    for (const QJsonValue &value : files) {
        if (!value.isObject()) {
            error = tr("Manifest file entry must be an object.");
            return false;
        }
        const QJsonObject entry = value.toObject();
        const QString path = entry.value("path"_L1).toString();
        const qint64 size = entry.value("size"_L1).toInteger(-1);
        const QString sha256Text = entry.value("sha256"_L1).toString();
        const QByteArray digest = QByteArray::fromHex(sha256Text.toLatin1());
        // Tolerant parsing may correct a malformed address. The check and the stored entry use
        // this same QUrl, so what was checked is what is kept.
        const QUrl url(entry.value("url"_L1).toString(), QUrl::TolerantMode);

        if (!isEntryValid(path, size, sha256Text, digest, url, allowInsecureDownloads, paths, total)) {
            error = tr("Manifest file entry is invalid: %1").arg(path.left(200));
            return false;
        }
        // Added only after the entry passed, so total stays within maximumManifestBytes, as the
        // next entry's comparison expects.
        total += size;

        if (path == manifest.clientRelativePath)
            clientFound = true;
        if (path == manifest.sdkRelativePath)
            sdkFound = true;
        // An entry of size 0 sets the path but does not count as present, which matters only for
        // the game tested after the loop.
        if (path == crashReporterName) {
            crashReporterPresent = size > 0;
            manifest.crashReporterPath = path;
        }
        // No entry is skipped, since a bad one ends the parse, so the index here equals the
        // position in the JSON array.
        manifest.files.append(GameManifestFile{path, size, digest, url});
    }

    if (!clientFound || !sdkFound) {
        error = tr("Manifest must include its selected client executable and SDK DLL.");
        return false;
    }
    if (manifest.gameId == gameWithCrashReporter && !crashReporterPresent) {
        error = tr("The signed Halvern game manifest must include Embervault32.exe.");
        return false;
    }
    return true;
}
