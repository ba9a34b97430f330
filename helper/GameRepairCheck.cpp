/*
 * Checks a game repair before its staged files are used: the plan is read and parsed, then the
 * signed manifest beside it, and last the staged files are compared with that manifest. Each stage
 * fills the GameRepairPlan that the next one relies on, so readGameRepairPlan has to succeed
 * before verifyStagedRepairFiles is called. The plan only names the files to repair; their sizes
 * and hashes come from the manifest, whose signature is verified before its payload is parsed. A
 * failed step returns false, and the plan may then be partly filled.
 */
#include "helper/GameRepairCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include "core/FileIdentity.h"
#include "core/LocalPath.h"
#include "core/SignatureVerifier.h"
#include "integrity/GameManifestPathSet.h"
#include "integrity/LauncherUpdatePlan.h"
#include "integrity/PathRules.h"
#include "platform/FileHandle.h"
#include "platform/RootedDirectory.h"
#include "platform/Sha256.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool isSymbolicLinkOrNotDirectory(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() || !info.isDir();
}

// exists() follows links and is false for a dangling one, so the link itself is asked about as
// well.
bool existsOrIsLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

// Accepts 1 byte up to and including limit; an empty file is refused. The bytes are handed over
// only after a complete read, so on failure the caller holds an empty array.
bool readSmallFile(const QString &path, qint64 limit, QByteArray &bytes)
{
    bytes.clear();
    Platform::FileHandle handle;
    Platform::FileStatus status;
    if (!handle.openForSequentialReadNoFollow(path) || !handle.status(status) || status.size <= 0
        || status.size > limit)
        return false;
    QByteArray buffer(status.size, Qt::Uninitialized);
    qint64 total = 0;
    // One byte more than the size tells a file that grew while it was read.
    QByteArray extra(1, Qt::Uninitialized);
    while (total < status.size) {
        const qint64 count = handle.read(buffer.data() + total, status.size - total);
        // Zero also fails here: the file ended before the size it had when it was opened.
        if (count <= 0)
            return false;
        total += count;
    }
    if (handle.read(extra.data(), 1) != 0)
        return false;
    bytes = buffer;
    return true;
}

// Every failure gives an empty string. The text is returned as the plan spells it, without the
// checks of resolveInstallationRoot.
QString readPlanInstallationRoot(const QString &planPath)
{
    if (planPath.isEmpty())
        return QString();
    QByteArray bytes;
    if (!readSmallFile(planPath, maximumRepairPlanBytes, bytes))
        return QString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QString();
    return document.object().value(u"installationRoot"_s).toString();
}

// "/opt/game/" and "/opt/x/../game" are both refused, because cleanPath turns each into
// "/opt/game", which differs from the text.
bool resolveInstallationRoot(const QString &text, GameRepairPlan &plan)
{
    // Root works below this folder: it is taken only in the one spelling
    // that names it, never as a resource path (":...") or relative to the
    // working folder.
    if (!LocalPath::isAbsolute(text) || QDir::cleanPath(text) != text)
        return false;
    plan.installationRoot = text;
    QString path = plan.installationRoot;
    // Walks from the root folder up to "/", whose parent is itself: "/opt/game" checks
    // "/opt/game", "/opt" and "/". A link or a non-folder at any level fails, as it could lead the
    // path elsewhere. A level that does not exist passes, so the installation folder may still be
    // absent.
    for (;;) {
        if (existsOrIsLink(path) && isSymbolicLinkOrNotDirectory(path))
            return false;
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return true;
        path = parent;
    }
}

// code becomes 22 only for failures of the manifest; when the plan itself is at fault, it keeps
// the value the caller gave it.
bool readGameRepairPlan(const QString &planPath, const SignatureVerifier &verifier, GameRepairPlan &plan,
                        int &code, QString &message)
{
    const QFileInfo planInfo(planPath);
    if (!LocalPath::isAbsolute(planPath) || planInfo.isSymLink() || !planInfo.isFile()) {
        message = u"The game repair plan path is invalid."_s;
        return false;
    }
    QByteArray bytes;
    if (!readSmallFile(planInfo.absoluteFilePath(), maximumRepairPlanBytes, bytes)) {
        message = u"The game repair plan could not be read safely."_s;
        return false;
    }
    // The plan has to be parsed first: it sets the folder in which the manifest is looked up and
    // the identity that the manifest must match.
    if (!parseGameRepairPlan(bytes, planInfo.absolutePath(), plan, message))
        return false;

    QByteArray envelope;
    if (!readSmallFile(QDir(plan.planDirectory).absoluteFilePath(GameRepairPlan::manifestFileName()),
                       maximumRepairManifestBytes, envelope)) {
        code = 22;
        message = u"The signed game manifest could not be read."_s;
        return false;
    }
    QByteArray payload;
    QString keyId;
    QString error;
    if (!verifier.verifyEnvelope(envelope, payload, keyId, error)) {
        code = 22;
        message = error;
        return false;
    }
    if (!parseSignedGameManifest(payload, plan, message)) {
        code = 22;
        return false;
    }
    return true;
}

bool parseGameRepairPlan(const QByteArray &document, const QString &planDirectory, GameRepairPlan &plan,
                         QString &message)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject()) {
        message = u"The game repair plan is not valid JSON."_s;
        return false;
    }
    const QJsonObject object = json.object();

    plan.planDirectory = planDirectory;
    plan.stagedFilesDirectory = QDir(plan.planDirectory).absoluteFilePath(GameRepairPlan::filesDirectoryName());
    // Kept for the joint check below, so that a bad root gives the same message as any other bad
    // metadata.
    const bool rootResolved = resolveInstallationRoot(object.value(u"installationRoot"_s).toString(), plan);
    plan.manifestId = object.value(u"manifestId"_s).toString();
    plan.gameId = object.value(u"gameId"_s).toString();
    plan.channel = object.value(u"channel"_s).toString();
    plan.generation = object.value(u"generation"_s).toInteger(0);
    // A missing or non-integer number becomes 0, which fails the version check here just as it
    // fails the generation check.
    const qint64 schemaVersion = object.value(u"schemaVersion"_s).toInteger(0);
    const QJsonArray files = object.value(u"files"_s).toArray();
    const QFileInfo stagedFiles(plan.stagedFilesDirectory);

    // toArray turns anything else into an empty array, so isArray is asked separately. A real but
    // empty list is accepted: a plan may name no files.
    if (schemaVersion != 1 || !rootResolved || stagedFiles.isSymLink() || !stagedFiles.isDir()
        || plan.manifestId.isEmpty() || plan.gameId.isEmpty()
        || (plan.channel != u"stable"_s && plan.channel != u"preview"_s) || plan.generation < 1
        || !object.value(u"files"_s).isArray() || files.size() > maximumRepairFiles) {
        message = u"The game repair plan contains invalid metadata."_s;
        return false;
    }

    QSet<QString> seen;
    plan.files.clear();
    for (const QJsonValue &value : files) {
        const QString path = value.toString();
        // Case is folded for the comparison only: "Data/a.pak" and "data/A.pak" count as
        // duplicates, while the plan keeps the spelling it was given.
        const QString folded = path.toCaseFolded();
        if (!isSafeRelativePath(path) || seen.contains(folded)) {
            message = u"The game repair plan contains an unsafe file path."_s;
            return false;
        }
        seen.insert(folded);
        plan.files.append(path);
    }
    return true;
}

// Needs the identity fields that parseGameRepairPlan has set, and expects a payload whose
// signature was already verified.
bool parseSignedGameManifest(const QByteArray &payload, GameRepairPlan &plan, QString &message)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        message = u"The signed game manifest is not valid JSON."_s;
        return false;
    }
    const QJsonObject object = document.object();
    const QJsonArray files = object.value(u"files"_s).toArray();
    // A valid signature alone is not enough: a manifest signed for another game, channel or
    // generation is refused too. Unlike the plan, the manifest must list at least one file.
    if (object.value(u"schemaVersion"_s).toInteger(0) != 1 || files.isEmpty() || files.size() > maximumRepairFiles
        || object.value(u"manifestId"_s).toString() != plan.manifestId
        || object.value(u"gameId"_s).toString() != plan.gameId
        || object.value(u"channel"_s).toString() != plan.channel
        || object.value(u"generation"_s).toInteger(0) != plan.generation) {
        message = u"The signed game manifest does not match the repair plan."_s;
        return false;
    }

    plan.manifestFiles.clear();
    plan.clientRelativePath = object.value(u"clientRelativePath"_s).toString();
    // The launcher's manifest reader refuses the same shapes: a path that is
    // also a folder of another, and the launcher's own files.
    GameManifestPathSet paths;
    paths.reserve(files.size());
    for (const QJsonValue &value : files) {
        if (!value.isObject()) {
            message = u"The signed game manifest contains an invalid file entry."_s;
            return false;
        }
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(u"path"_s).toString();
        const QString folded = path.toCaseFolded();
        const QString hashText = entry.value(u"sha256"_s).toString();
        // The default of -1 keeps a missing size apart from 0, which is a valid size for an empty
        // file.
        const qint64 size = entry.value(u"size"_s).toInteger(-1);
        // fromHex skips characters that are not hex digits, so the digest is written out again and
        // compared with the text. As toHex writes lower case, only 64 lower-case digits pass;
        // "AB..." comes back as "ab..." and is refused.
        const QByteArray digest = QByteArray::fromHex(hashText.toLatin1());
        if (!isSafeRelativePath(path) || !paths.add(path) || size < 0 || hashText.size() != 64
            || digest.size() != 32 || QString::fromLatin1(digest.toHex()) != hashText) {
            message = u"The signed game manifest contains unsafe file metadata."_s;
            return false;
        }
        // The key is the folded path, so each lookup has to fold its path as well.
        plan.manifestFiles.insert(folded, {size, digest});
    }
    return true;
}

bool verifyStagedRepairFiles(const GameRepairPlan &plan, QString &message)
{
    Platform::RootedDirectory staged;
    if (QFileInfo(plan.stagedFilesDirectory).isSymLink()) {
        message = u"The repair staging directory contains a symbolic link."_s;
        return false;
    }
    // A folder that cannot be opened matters only when the plan names files; with none, the loop
    // of the other overload has nothing to check and succeeds.
    if (!staged.open(plan.stagedFilesDirectory) && !plan.files.isEmpty()) {
        message = u"A staged repair file does not match its signed size."_s;
        return false;
    }
    return verifyStagedRepairFiles(plan, staged, message);
}

// Stops at the first file that fails. True means that every file of the plan matched its manifest
// entry at the time it was read.
bool verifyStagedRepairFiles(const GameRepairPlan &plan, const Platform::RootedDirectory &staged, QString &message)
{
    for (const QString &path : plan.files) {
        const auto signedFile = plan.manifestFiles.constFind(path.toCaseFolded());
        if (signedFile == plan.manifestFiles.constEnd()) {
            message = u"The repair plan references a file outside the signed manifest."_s;
            return false;
        }
        // A dangling link counts: it is a link, not a missing file.
        QString link;
        if (staged.findSymbolicLink(path, true, link) == Platform::RootedDirectory::Status::Ok && !link.isEmpty()) {
            message = u"The repair staging directory contains a symbolic link."_s;
            return false;
        }
        int fd = -1;
        struct stat status {};
        const bool opened = staged.openForReading(path, fd) == Platform::RootedDirectory::Status::Ok;
        // Comparing the size first spares hashing a file that cannot match. Size and hash are both
        // taken from this one descriptor, so replacing the path in between cannot mix two files.
        if (!opened || ::fstat(fd, &status) != 0 || qint64(status.st_size) != signedFile->size) {
            if (opened)
                ::close(fd);
            message = u"A staged repair file does not match its signed size."_s;
            return false;
        }
        qint64 size = -1;
        QByteArray digest;
        const bool read = Platform::sha256OfDescriptor(fd, size, digest);
        ::close(fd);
        // The size counted while hashing can differ from the one fstat gave if the file changed
        // meanwhile; that is reported as a size mismatch.
        if (read && size != signedFile->size) {
            message = u"A staged repair file does not match its signed size."_s;
            return false;
        }
        // A failed read gets the hash message too, since no digest could confirm the file.
        if (!read || digest != signedFile->sha256) {
            message = u"A staged repair file does not match its signed hash."_s;
            return false;
        }
    }
    return true;
}
