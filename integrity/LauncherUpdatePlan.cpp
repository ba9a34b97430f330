/*
 * Turns the JSON plan of a launcher delta update into a checked LauncherUpdatePlan and compares
 * files on disk with it. Parsing comes first: the later checks look paths up in the plan and rely
 * on rules that parsing enforces, such as unique paths and replacements that exist in the
 * inventory. The staging check covers the files to be replaced and the base check covers the rest,
 * so it takes both to account for the whole target inventory. Both checks come in two forms, one
 * for path strings and one for a Platform::RootedDirectory. Paths from the plan are matched
 * case-folded.
 */
#include "integrity/LauncherUpdatePlan.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

#include "core/FileIdentity.h"
#include "core/TextPatterns.h"
#include "core/ProgramFileNames.h"
#include "integrity/PathRules.h"
#include "platform/FileHandle.h"
#include "platform/RootedDirectory.h"
#include "platform/Sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Compared exactly, case included, with the path relative to the staging root, so a file of this
// name in a subfolder is not exempt and has to be in the replacement list.
const QString planFileName = u"launcher-update-plan.json"_s;

// Folding makes "Lib/A.so" and "lib/a.so" one member, so the set can be smaller than the list.
// Lookups must fold their key in the same way.
QSet<QString> caseFoldedSet(const QStringList &paths)
{
    QSet<QString> folded;
    folded.reserve(paths.size());
    for (const QString &path : paths)
        folded.insert(path.toCaseFolded());
    return folded;
}

// Reads at most maximumLauncherUpdatePlanBytes + 1 bytes, so a file that
// grows after its size was looked at still cannot make the reader hold more
// than the limit and one byte. FIFOs, devices and directories are refused
// without blocking.
bool readPlanBytes(const QString &planPath, QByteArray &bytes)
{
    Platform::FileHandle handle;
    if (!handle.openForSequentialRead(planPath))
        return false;
    Platform::FileStatus status;
    // An empty file is refused here along with an oversized one, before any content is read.
    if (!handle.status(status) || status.size <= 0 || status.size > maximumLauncherUpdatePlanBytes)
        return false;
    QByteArray buffer;
    // The size is tested again on what was really read: a buffer of limit + 1 bytes shows that the
    // file outgrew the limit after the status call, where a read of just the limit would look like
    // a complete plan.
    if (!handle.readUpTo(maximumLauncherUpdatePlanBytes + 1, buffer) || buffer.isEmpty()
        || buffer.size() > maximumLauncherUpdatePlanBytes)
        return false;
    bytes = buffer;
    return true;
}

} // namespace

// Does the file access and leaves the judging of the content to parseLauncherUpdatePlan. A plan
// that cannot be opened, is empty or exceeds the limit gives the same error text.
bool readLauncherUpdatePlan(const QString &planPath, const QString &expectedFromVersion,
                            const QString &expectedToVersion, LauncherUpdatePlan &plan, QString &error)
{
    QByteArray document;
    if (!readPlanBytes(planPath, document)) {
        error = u"Launcher delta plan is missing or too large."_s;
        return false;
    }
    return parseLauncherUpdatePlan(document, expectedFromVersion, expectedToVersion, plan, error);
}

// Validates in dependency order: header fields, then the inventory, then the replace and remove
// lists, which are both tested against the inventory. The first violation sets error and returns
// false, with the caller's plan left as it was.
bool parseLauncherUpdatePlan(const QByteArray &document, const QString &expectedFromVersion,
                             const QString &expectedToVersion, LauncherUpdatePlan &plan, QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject()) {
        error = u"Launcher delta plan is invalid JSON."_s;
        return false;
    }
    const QJsonObject root = json.object();

    const QString fromVersion = root.value("fromVersion"_L1).toString();
    const QString toVersion = root.value("toVersion"_L1).toString();
    // A missing or non-integer schemaVersion becomes 0 and so fails the test for 1 below.
    const qint64 schemaVersion = root.value("schemaVersion"_L1).toInteger(0);
    const QJsonValue filesValue = root.value("files"_L1);
    const QJsonValue replaceValue = root.value("replace"_L1);
    const QJsonValue removeValue = root.value("remove"_L1);
    if (schemaVersion != 1 || fromVersion != expectedFromVersion || toVersion != expectedToVersion
        || !filesValue.isArray() || !replaceValue.isArray() || !removeValue.isArray()) {
        error = u"Launcher delta plan fields are invalid."_s;
        return false;
    }
    const QJsonArray filesArray = filesValue.toArray();
    const QJsonArray replaceArray = replaceValue.toArray();
    const QJsonArray removeArray = removeValue.toArray();
    // The remove list may be empty, since an update need not delete anything. The inventory and
    // the replace list may not, because both launcher executables have to appear in them.
    if (filesArray.isEmpty() || filesArray.size() > maximumLauncherUpdatePlanEntries || replaceArray.isEmpty()
        || replaceArray.size() > maximumLauncherUpdatePlanEntries
        || removeArray.size() > maximumLauncherUpdatePlanEntries) {
        error = u"Launcher delta plan fields are invalid."_s;
        return false;
    }

    QList<LauncherUpdatePlan::File> files;
    files.reserve(filesArray.size());
    // Maps a case-folded path to its index in files. It finds duplicates here, gives the replace
    // list its spelling and keeps inventory files out of the remove list.
    QHash<QString, qsizetype> positions;
    positions.reserve(filesArray.size());
    qint64 totalBytes = 0;
    for (const QJsonValue &value : filesArray) {
        const QString invalidInventory = u"Launcher delta target inventory is invalid."_s;
        if (!value.isObject()) {
            error = invalidInventory;
            return false;
        }
        const QJsonObject entry = value.toObject();
        LauncherUpdatePlan::File file;
        file.path = entry.value("path"_L1).toString();
        // The default of -1 makes a missing or non-integer size fail the range test below, while a
        // declared size of 0 stays valid.
        file.size = entry.value("size"_L1).toInteger(-1);
        const QString digest = entry.value("sha256"_L1).toString();
        // The limit holds for each file and for the running total. With a limit of 100, sizes 60
        // and 50 pass one by one, but the second entry is refused because 60 + 50 exceeds 100.
        if (!isSafeRelativePath(file.path) || file.size < 0 || file.size > maximumLauncherUpdateBytes
            || totalBytes + file.size > maximumLauncherUpdateBytes) {
            error = invalidInventory;
            return false;
        }
        // Has to come before the decoding: QByteArray::fromHex skips characters that are not hex
        // digits instead of reporting them.
        if (!isLowerCaseSha256Hex(digest)) {
            error = invalidInventory;
            return false;
        }
        file.sha256 = QByteArray::fromHex(digest.toLatin1());
        const QString folded = file.path.toCaseFolded();
        // Two entries that differ only in case are refused, as the folded lookups could not tell
        // them apart.
        if (file.sha256.size() != 32 || positions.contains(folded)) {
            error = invalidInventory;
            return false;
        }
        totalBytes += file.size;
        // Must run before the append, while files.size() is still the index the new entry will
        // get.
        positions.insert(folded, files.size());
        files.append(file);
    }

    QStringList replace;
    replace.reserve(replaceArray.size());
    QSet<QString> replaced;
    replaced.reserve(replaceArray.size());
    for (const QJsonValue &value : replaceArray) {
        const QString path = value.toString();
        const QString folded = path.toCaseFolded();
        // toString() gives an empty string for a value of another type, hence the separate
        // isString() test. A replacement must name an inventory file, as its expected size and
        // digest come from there.
        if (!value.isString() || !isSafeRelativePath(path) || !positions.contains(folded)
            || replaced.contains(folded)) {
            error = u"Launcher delta replacement list is invalid."_s;
            return false;
        }
        replaced.insert(folded);
        // Stores the inventory's spelling, not the list's: with "Lib/a.so" in files and "lib/A.so"
        // in replace, the plan holds "Lib/a.so".
        replace.append(files.at(positions.value(folded)).path);
    }
    if (!replaced.contains(Halvern::launcherProgramFileName.toString().toCaseFolded())
        || !replaced.contains(Halvern::helperProgramFileName.toString().toCaseFolded())) {
        error = u"Launcher delta does not replace both launcher executables."_s;
        return false;
    }

    QStringList remove;
    remove.reserve(removeArray.size());
    QSet<QString> removed;
    removed.reserve(removeArray.size());
    for (const QJsonValue &value : removeArray) {
        const QString path = value.toString();
        const QString folded = path.toCaseFolded();
        // A path in the inventory belongs to the target version, so it cannot also be removed, not
        // even under a different case.
        if (!value.isString() || !isSafeRelativePath(path) || positions.contains(folded) || removed.contains(folded)) {
            error = u"Launcher delta removal list is invalid."_s;
            return false;
        }
        removed.insert(folded);
        remove.append(path);
    }

    // Filled completely before it is assigned, so a caller does not see a half-built plan.
    LauncherUpdatePlan accepted;
    accepted.fromVersion = fromVersion;
    accepted.toVersion = toVersion;
    accepted.files = files;
    accepted.replace = replace;
    accepted.remove = remove;
    plan = accepted;
    return true;
}

// Walks the tree first and hashes afterwards, so a stray, unsafe or missing file is reported
// before any content is read. The plan must have passed parsing, or a replace path might have no
// entry in the index.
bool verifyDeltaStaging(const QString &stagedRoot, const LauncherUpdatePlan &plan, QString &error)
{
    const QHash<QString, LauncherUpdatePlan::File> index = indexPlanFiles(plan);
    const QSet<QString> expected = caseFoldedSet(plan.replace);

    const QDir root(stagedRoot);
    QSet<QString> seen;
    // Qt would leave out dot-files and dangling links by default; every entry
    // of the package has to be accounted for, so they are listed too.
    QDirIterator it(stagedRoot, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir::fromNativeSeparators(root.relativeFilePath(info.filePath()));
        // The link test has to precede isDir(), which follows links: a link to a folder would
        // otherwise be skipped below as a plain directory.
        if (info.isSymLink() || !isSafeRelativePath(relative)) {
            error = u"Launcher delta staging contains an unsafe path."_s;
            return false;
        }
        // Directories are passed over without a match in the plan, so even an empty one is
        // accepted.
        if (info.isDir() || relative == planFileName)
            continue;
        const QString folded = relative.toCaseFolded();
        if (!expected.contains(folded) || seen.contains(folded)) {
            error = u"Launcher delta staging contains an unexpected file."_s;
            return false;
        }
        seen.insert(folded);
    }
    // Names outside expected were refused in the loop, so a difference here means that a
    // replacement file is missing.
    if (seen != expected) {
        error = u"Launcher delta staging is incomplete."_s;
        return false;
    }

    for (const QString &path : plan.replace) {
        if (!verifyUpdateFile(stagedRoot, index.value(path.toCaseFolded()), error))
            return false;
    }
    return true;
}

bool verifyDeltaStaging(const Platform::RootedDirectory &stagedRoot, const LauncherUpdatePlan &plan,
                        QString &error)
{
    const QHash<QString, LauncherUpdatePlan::File> index = indexPlanFiles(plan);
    const QSet<QString> expected = caseFoldedSet(plan.replace);

    // Folders count towards the bound too; a package holds at most the
    // plan's files, each in a folder of its own at worst.
    QList<Platform::RootedDirectory::Entry> entries;
    // With a limit of 10 entries this gives 21: ten files, ten folders and the plan file itself.
    const qsizetype maximumEntries = 2 * maximumLauncherUpdatePlanEntries + 1;
    // Whatever the reason for a status other than Ok, it is reported as an unexpected file.
    if (stagedRoot.listTree(maximumEntries, entries) != Platform::RootedDirectory::Status::Ok) {
        error = u"Launcher delta staging contains an unexpected file."_s;
        return false;
    }
    QSet<QString> seen;
    for (const Platform::RootedDirectory::Entry &entry : std::as_const(entries)) {
        if (S_ISLNK(entry.mode) || !isSafeRelativePath(entry.path)) {
            error = u"Launcher delta staging contains an unsafe path."_s;
            return false;
        }
        if (S_ISDIR(entry.mode) || entry.path == planFileName)
            continue;
        const QString folded = entry.path.toCaseFolded();
        if (!expected.contains(folded) || seen.contains(folded)) {
            error = u"Launcher delta staging contains an unexpected file."_s;
            return false;
        }
        seen.insert(folded);
    }
    if (seen != expected) {
        error = u"Launcher delta staging is incomplete."_s;
        return false;
    }
    for (const QString &path : plan.replace) {
        if (!verifyUpdateFile(stagedRoot, index.value(path.toCaseFolded()), error))
            return false;
    }
    return true;
}

// Checks the installed files that the update keeps. With files a, b and c and replacements a and
// b, only c is compared; a and b are left to the staging check. The remove list plays no part.
LauncherUpdatePlan::Verification verifyDeltaBase(const Platform::RootedDirectory &installRoot,
                                                 const LauncherUpdatePlan &plan)
{
    LauncherUpdatePlan::Verification result;
    const QSet<QString> replaced = caseFoldedSet(plan.replace);
    for (const LauncherUpdatePlan::File &file : plan.files) {
        if (replaced.contains(file.path.toCaseFolded()))
            continue;
        if (!verifyUpdateFile(installRoot, file, result.error))
            return result;
    }
    result.ok = true;
    return result;
}

// Size and digest are taken through one descriptor, so both describe the same opened file even if
// the name is given to another one meanwhile. The cheap size test comes first and spares hashing a
// file that cannot match.
bool verifyUpdateFile(const Platform::RootedDirectory &root, const LauncherUpdatePlan::File &file, QString &error)
{
    QString link;
    if (root.findSymbolicLink(file.path, true, link) == Platform::RootedDirectory::Status::Ok && !link.isEmpty()) {
        error = u"Update path contains a symbolic link: %1"_s.arg(file.path);
        return false;
    }
    int fd = -1;
    struct stat status {};
    const bool opened = root.openForReading(file.path, fd) == Platform::RootedDirectory::Status::Ok;
    if (!opened || ::fstat(fd, &status) != 0 || qint64(status.st_size) != file.size) {
        if (opened)
            ::close(fd);
        error = u"Update file does not match its declared size: %1"_s.arg(file.path);
        return false;
    }
    qint64 size = -1;
    QByteArray digest;
    const bool hashed = Platform::sha256OfDescriptor(fd, size, digest);
    ::close(fd);
    // The size is compared again with what the hashing reported, since the file may have changed
    // after fstat.
    if (!hashed || size != file.size || digest != file.sha256) {
        error = u"Update file does not match its declared hash: %1"_s.arg(file.path);
        return false;
    }
    return true;
}

LauncherUpdatePlan::Verification verifyDeltaBase(const QString &installRoot, const LauncherUpdatePlan &plan)
{
    LauncherUpdatePlan::Verification result;
    const QSet<QString> replaced = caseFoldedSet(plan.replace);
    for (const LauncherUpdatePlan::File &file : plan.files) {
        if (replaced.contains(file.path.toCaseFolded()))
            continue;
        QString error;
        if (!verifyUpdateFile(installRoot, file, error)) {
            result.ok = false;
            result.error = error;
            return result;
        }
    }
    result.ok = true;
    return result;
}

bool verifyUpdateFile(const QString &root, const LauncherUpdatePlan::File &file, QString &error)
{
    // Must come first, because the QFileInfo queries below follow links and would describe the
    // target.
    if (containsSymbolicLink(root, file.path)) {
        error = u"Update path contains a symbolic link: %1"_s.arg(file.path);
        return false;
    }
    const QString absolute = QDir(root).absoluteFilePath(file.path);
    const QFileInfo info(absolute);
    if (!info.isFile() || info.size() != file.size) {
        error = u"Update file does not match its declared size: %1"_s.arg(file.path);
        return false;
    }
    QString hashError;
    const QByteArray digest = sha256OfFile(absolute, hashError);
    if (digest != file.sha256) {
        // A message from the hashing itself takes precedence, so a read error is not reported as a
        // mismatch.
        error = hashError.isEmpty() ? u"Update file does not match its declared hash: %1"_s.arg(file.path) : hashError;
        return false;
    }
    return true;
}

// Tests the root and then each step below it: for "/opt/app" and "lib/a.so" these are "/opt/app",
// "/opt/app/lib" and "/opt/app/lib/a.so". Folders above the root are not looked at, and a step
// that does not exist does not count as a link.
bool containsSymbolicLink(const QString &root, const QString &relativePath)
{
    // Cleaned, so that a trailing "/" cannot make the root's own test look
    // through a link.
    const QString rootPath = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    if (QFileInfo(rootPath).isSymLink())
        return true;
    QString accumulated = rootPath;
    const QStringList segments = relativePath.split(u'/');
    for (const QString &segment : segments) {
        // A root of "/" already ends in the separator and must not get a second one.
        if (!accumulated.endsWith(u'/'))
            accumulated += u'/';
        accumulated += segment;
        // A dangling link is a link too: whatever it may name later.
        if (QFileInfo(accumulated).isSymLink())
            return true;
    }
    return false;
}

// Keys are case-folded, so callers must fold the path they look up; value() would return a
// default-made File for an unknown key. Were two paths to fold alike, the later would win, but
// parsing refuses such plans.
QHash<QString, LauncherUpdatePlan::File> indexPlanFiles(const LauncherUpdatePlan &plan)
{
    QHash<QString, LauncherUpdatePlan::File> index;
    index.reserve(plan.files.size());
    for (const LauncherUpdatePlan::File &file : plan.files)
        index.insert(file.path.toCaseFolded(), file);
    return index;
}
