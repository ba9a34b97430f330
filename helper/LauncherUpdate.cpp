#include "helper/LauncherUpdate.h"
#include "platform/SystemCall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/LauncherReleasePayload.h"
#include "core/LocalPath.h"
#include "core/ProgramFileNames.h"
#include "core/SignatureVerifier.h"
#include "core/SignedEnvelope.h"
#include "helper/GameRepairCheck.h"
#include "helper/InstallationLock.h"
#include "integrity/LauncherUpdateArchive.h"
#include "integrity/LauncherUpdatePlan.h"
#include "integrity/PathRules.h"
#include "integrity/RepairFileOperations.h"
#include "integrity/RepairTransactionJournal.h"
#include "platform/RootedDirectory.h"
#include "platform/Sha256.h"

using namespace Qt::StringLiterals;
using Platform::RootedDirectory;

namespace {

const QString launcherProgram = Halvern::launcherProgramFileName.toString();
const QString helperProgram = Halvern::helperProgramFileName.toString();
const QString deltaPlanFileName = u"launcher-update-plan.json"_s;
const QString journalFileName = u"journal.json"_s;
const QString archiveFileName = u"launcher.zip"_s;
const QString workRootName = u".halvern-update"_s;
// In the work root, beside the work folders; recovery passes over it.
const QString lockFileName = u"lock"_s;
constexpr qsizetype maximumPackageFiles = 20000;
constexpr qint64 maximumJournalBytes = 16 * 1024 * 1024;

QString temporaryPath(const QString &target)
{
    return target + RepairTransactionJournal::temporarySuffix();
}

// Creates the folders above a relative path.
bool createParents(const QString &path, RepairFileOperations &operations)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 || operations.createDirectories(path.left(slash));
}

// Puts one original back from its backup with a single rename over what
// stands at the target, so that an installed file never goes missing on the
// way. A backup that is a second name of the very file at the target (the
// update ended before it renamed the new file in) is left alone by rename(),
// and is removed.
bool restoreOriginal(const LauncherUpdateEntry &entry, RepairFileOperations &operations)
{
    if (operations.isDirectory(entry.backup)) {
        // A folder goes back whole; only what the update installed in its
        // place stands there.
        return removePath(entry.target, operations) && movePathCreatingParents(entry.backup, entry.target, operations);
    }
    if (operations.isDirectory(entry.target) && !operations.removeDirectoryTree(entry.target))
        return false;
    return createParents(entry.target, operations) && operations.replaceFile(entry.backup, entry.target)
        && (!operations.exists(entry.backup) || operations.removeFile(entry.backup));
}

// Puts back what the entries changed, last first. An entry whose original
// should have been backed up but whose backup is not there never got that
// far (or was restored already): its target is left alone. A ".halvern-new"
// only ever holds a new copy, so it goes.
//
// A restore may run twice over the same entries (one cut off, or one that
// failed, and the recovery after it). An entry without an original removes
// what stands at its path, and an earlier entry may have put an original
// back at that very path, above it or below it (a folder that a delta
// removes and fills again, or whose only file it removes and whose name it
// gives a file). Every entry before the last one in the journal had its
// backup made, so an earlier entry at such a path whose backup is gone was
// put back by an earlier restore, which undid the later entry first: that
// entry is then done with and left alone.
bool restoreEntries(const QList<LauncherUpdateEntry> &entries, RepairFileOperations &operations)
{
    QList<bool> undone(entries.size(), false);
    QSet<QString> putBack;
    QSet<QString> aroundPutBack;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString &path = entries.at(i).path;
        if (!entries.at(i).hadOriginal) {
            bool touches = putBack.contains(path) || aroundPutBack.contains(path);
            for (qsizetype slash = path.indexOf(u'/'); !touches && slash >= 0; slash = path.indexOf(u'/', slash + 1))
                touches = putBack.contains(path.left(slash));
            undone[i] = touches;
        } else if (!operations.exists(entries.at(i).backup)) {
            putBack.insert(path);
            for (qsizetype slash = path.indexOf(u'/'); slash >= 0; slash = path.indexOf(u'/', slash + 1))
                aroundPutBack.insert(path.left(slash));
        }
    }

    bool restored = true;
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const LauncherUpdateEntry &entry = entries.at(i);
        if (entry.replacement && !removePath(temporaryPath(entry.target), operations))
            restored = false;
        if (undone.at(i))
            continue;
        if (!entry.hadOriginal) {
            if (removePath(entry.target, operations))
                removeEmptyParentDirectories(entry.target, operations);
            else
                restored = false;
            continue;
        }
        // An original that could not be looked at may lie only there.
        if (!operations.isMissing(entry.backup) && !restoreOriginal(entry, operations))
            restored = false;
    }
    return restored;
}

// Keeps the original of a replaced file at its backup path while it stays
// installed: a second name for it, or where the file system refuses one, a
// copy.
bool keepOriginal(const LauncherUpdateEntry &entry, RepairFileOperations &operations)
{
    return createParents(entry.backup, operations)
        && (operations.linkFile(entry.target, entry.backup)
            || operations.copyInstalledFile(entry.target, entry.backup));
}

// The complete package's paths, or false with the error.
bool collectPackageFiles(const RootedDirectory &package, QStringList &paths, QString &error)
{
    // Hidden entries and dangling links are listed too: a dot-file of the
    // package must be installed, and a link must be refused, not skipped.
    // Folders count towards the bound as well, each file in one of its own
    // at worst.
    QList<RootedDirectory::Entry> entries;
    if (package.listTree(2 * maximumPackageFiles + 1, entries) != RootedDirectory::Status::Ok) {
        error = package.error() == E2BIG ? u"Launcher update package is too large."_s
                                         : u"Launcher update package contains an unsafe path."_s;
        return false;
    }
    qint64 total = 0;
    for (const RootedDirectory::Entry &entry : std::as_const(entries)) {
        if (S_ISLNK(entry.mode) || !isSafeRelativePath(entry.path)) {
            error = u"Launcher update package contains an unsafe path."_s;
            return false;
        }
        if (S_ISDIR(entry.mode))
            continue;
        if (paths.size() >= maximumPackageFiles || entry.size < 0 || total + entry.size > maximumLauncherUpdateBytes) {
            error = u"Launcher update package is too large."_s;
            return false;
        }
        paths.append(entry.path);
        total += entry.size;
    }
    if (!paths.contains(launcherProgram) || !paths.contains(helperProgram)) {
        error = u"Launcher update package is incomplete."_s;
        return false;
    }
    return true;
}

// journalPath and workDirectory relative to the installation.
bool readJournal(RepairFileOperations &operations, const QString &journalPath, const QString &workDirectory,
                 QString &phase, QList<LauncherUpdateEntry> &entries)
{
    QByteArray bytes;
    return operations.readFile(journalPath, maximumJournalBytes, bytes)
        && parseLauncherUpdateJournal(bytes, workDirectory, phase, entries);
}

// A whole regular file of 1 to limit bytes below folder, never through a
// link.
bool readSmallFileBelow(const RootedDirectory &folder, const QString &name, qint64 limit, QByteArray &bytes)
{
    bytes.clear();
    int fd = -1;
    if (folder.openForReading(name, fd) != RootedDirectory::Status::Ok)
        return false;
    struct stat status {};
    QByteArray buffer;
    qint64 total = 0;
    bool read = ::fstat(fd, &status) == 0 && status.st_size > 0 && status.st_size <= limit;
    if (read) {
        // One byte more than the size tells a file that grew while it was
        // read.
        buffer.resize(qsizetype(status.st_size) + 1);
        for (;;) {
            const ssize_t count = Platform::retryInterrupted(
                [&] { return ::read(fd, buffer.data() + total, size_t(buffer.size() - total)); });
            if (count <= 0)
                break;
            total += count;
            if (total == buffer.size())
                break;
        }
        read = total == status.st_size;
    }
    ::close(fd);
    if (read)
        bytes = buffer.left(total);
    return read;
}

// The size and digest that the signed release gives the package the
// helper was handed.
bool signedPackage(const RootedDirectory &release, const LauncherUpdateRequest &request, qint64 &size,
                   QByteArray &sha256)
{
    QByteArray envelope;
    QByteArray payload;
    QString keyId;
    QString error;
    BackendLauncherRelease launcherRelease;
    if (!request.verifier
        || !readSmallFileBelow(release, Halvern::launcherReleaseEnvelopeFileName.toString(),
                               SignedEnvelope::maximumEnvelopeBytes, envelope)
        || !request.verifier->verifyEnvelope(envelope, payload, keyId, error)
        || !parseLauncherReleasePayload(payload, launcherRelease, error) || launcherRelease.version != request.version)
        return false;
    if (request.deltaPlanPath.isEmpty()) {
        size = launcherRelease.size;
        sha256 = launcherRelease.sha256;
        return true;
    }
    for (const BackendLauncherDelta &delta : std::as_const(launcherRelease.deltas)) {
        if (delta.fromVersion == request.fromVersion) {
            size = delta.size;
            sha256 = delta.sha256;
            return true;
        }
    }
    return false;
}

// Copies the archive from the user's folder into the work folder, hashing
// what it writes, so the bytes that are extracted are the bytes checked:
// output stays open for the extraction. writeFailed tells a copy that the
// installation's disk refused from an archive that is not the signed one.
bool copySignedArchive(const RootedDirectory &release, int output, qint64 size, const QByteArray &sha256,
                       bool &writeFailed)
{
    writeFailed = false;
    int fd = -1;
    if (release.openForReading(archiveFileName, fd) != RootedDirectory::Status::Ok)
        return false;
    struct stat status {};
    bool copied = ::fstat(fd, &status) == 0 && qint64(status.st_size) == size;
    Platform::Sha256 hash;
    QByteArray buffer(1048576, Qt::Uninitialized);
    qint64 total = 0;
    while (copied) {
        const ssize_t count =
            Platform::retryInterrupted([&] { return ::read(fd, buffer.data(), size_t(buffer.size())); });
        if (count <= 0) {
            copied = count == 0;
            break;
        }
        total += count;
        copied = total <= size && hash.update(buffer.constData(), std::size_t(count));
        if (copied) {
            writeFailed = !Platform::writeAll(output, buffer.constData(), count);
            copied = !writeFailed;
        }
    }
    ::close(fd);
    if (!copied || total != size || hash.finish() != sha256)
        return false;
    writeFailed = ::fsync(output) != 0;
    return !writeFailed;
}

} // namespace

bool collectLauncherPackageFiles(const QString &stagedDirectory, QStringList &paths, QString &error)
{
    RootedDirectory package;
    if (!package.open(stagedDirectory)) {
        error = u"Launcher update package is incomplete."_s;
        return false;
    }
    return collectPackageFiles(package, paths, error);
}

bool parseLauncherUpdateJournal(const QByteArray &document, const QString &workDirectory, QString &phase,
                                QList<LauncherUpdateEntry> &entries)
{
    entries.clear();
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        return false;
    const QJsonObject object = json.object();
    if (object.value(u"schemaVersion"_s).toInteger(0) != 1 || !object.value(u"files"_s).isArray())
        return false;
    phase = object.value(u"phase"_s).toString();
    for (const QJsonValue &value : object.value(u"files"_s).toArray()) {
        const QJsonObject file = value.toObject();
        const QString path = file.value(u"path"_s).toString();
        if (!value.isObject() || !isSafeRelativePath(path)) {
            entries.clear();
            return false;
        }
        entries.append({path, path, workDirectory + u"/backup/"_s + path, file.value(u"hadOriginal"_s).toBool(false),
                        file.value(u"replacement"_s).toBool(false)});
    }
    return true;
}

QString launcherUpdateWorkRoot(const QString &installationDirectory)
{
    return QDir(installationDirectory).absoluteFilePath(workRootName);
}

bool movePathCreatingParents(const QString &from, const QString &to, RepairFileOperations &operations)
{
    const qsizetype slash = to.lastIndexOf(u'/');
    if (slash > 0)
        operations.createDirectories(to.left(slash));
    // A rename moves a directory whole, and a link as the link.
    return operations.renameFile(from, to);
}

bool removePath(const QString &path, RepairFileOperations &operations)
{
    // Only what is known to be missing is done with: a file that could not
    // be looked at may be there.
    if (operations.isMissing(path))
        return true;
    if (operations.isDirectory(path))
        return operations.removeDirectoryTree(path);
    return operations.removeFile(path);
}

void removeEmptyParentDirectories(const QString &path, RepairFileOperations &operations)
{
    for (qsizetype slash = path.lastIndexOf(u'/'); slash > 0; slash = path.lastIndexOf(u'/', slash - 1)) {
        if (!operations.removeEmptyDirectory(path.left(slash)))
            return;
    }
}

bool writeLauncherUpdateJournal(const QString &journalPath, const QString &phase,
                                const QList<LauncherUpdateEntry> &entries, RepairFileOperations &operations,
                                QString &error)
{
    QJsonArray files;
    for (const LauncherUpdateEntry &entry : entries) {
        files.append(QJsonObject{{u"path"_s, entry.path},
                                 {u"hadOriginal"_s, entry.hadOriginal},
                                 {u"replacement"_s, entry.replacement}});
    }
    const QJsonObject journal{{u"schemaVersion"_s, 1}, {u"phase"_s, phase}, {u"files"_s, files}};
    if (operations.writeJournal(journalPath, QJsonDocument(journal).toJson(QJsonDocument::Compact))
        != RepairFileOperations::WriteResult::Written) {
        error = u"Could not write the launcher update journal."_s;
        return false;
    }
    return true;
}

bool rollbackLauncherUpdate(const QList<LauncherUpdateEntry> &entries, const QString &journalPath,
                            RepairFileOperations &operations)
{
    // Only a run that ended half-way may stay "applying": the recovery
    // restores exactly those.
    if (!restoreEntries(entries, operations))
        return false;
    QString ignored;
    return writeLauncherUpdateJournal(journalPath, u"rolled-back"_s, entries, operations, ignored);
}

bool verifyAppliedLauncherDelta(const QString &installationDirectory, const LauncherUpdatePlan &plan,
                                QString &error)
{
    RootedDirectory installation;
    if (!installation.open(installationDirectory)) {
        error = u"Launcher update paths are invalid."_s;
        return false;
    }
    return verifyAppliedLauncherDelta(installation, plan, error);
}

bool verifyAppliedLauncherDelta(const RootedDirectory &installation, const LauncherUpdatePlan &plan, QString &error)
{
    for (const LauncherUpdatePlan::File &file : plan.files) {
        if (!verifyUpdateFile(installation, file, error))
            return false;
    }
    for (const QString &path : plan.remove) {
        mode_t mode = 0;
        const RootedDirectory::Status status = installation.entryMode(path, mode);
        bool failed = status == RootedDirectory::Status::SymbolicLink || S_ISLNK(mode);
        // A folder on the way that is now a file (a folder the target
        // version turned into a file) holds nothing: the path is gone.
        const bool gone = status == RootedDirectory::Status::Missing
            || (status == RootedDirectory::Status::Failed && installation.error() == ENOTDIR);
        if (!failed && !gone) {
            failed = true;
            if (status == RootedDirectory::Status::Ok && S_ISDIR(mode)) {
                const QString prefix = path.toCaseFolded() + u'/';
                for (const LauncherUpdatePlan::File &file : plan.files) {
                    if (file.path.toCaseFolded().startsWith(prefix)) {
                        failed = false;
                        break;
                    }
                }
            }
        }
        if (failed) {
            error = u"Launcher delta did not remove an obsolete file."_s;
            return false;
        }
    }
    return true;
}

bool recoverInterruptedLauncherUpdates(const QString &installationDirectory, RepairFileOperations &operations,
                                       QString &error)
{
    operations.setInstallationRoot(installationDirectory);
    QList<RootedDirectory::Entry> folders;
    RootedDirectory *root = operations.rootDirectory();
    if (!root)
        return true;
    // No work root: nothing was ever begun here.
    if (root->list(workRootName, folders) != RootedDirectory::Status::Ok)
        return root->error() == ENOENT;
    for (const RootedDirectory::Entry &folder : std::as_const(folders)) {
        if (!S_ISDIR(folder.mode))
            continue;
        const QString workDirectory = workRootName + u'/' + folder.path;
        // Also in a work folder that stays after its recovery.
        operations.removeAbandonedTemporaryFiles(workDirectory, {journalFileName});
        const QString journalPath = workDirectory + u'/' + journalFileName;
        // A journal that could not be looked at may be there all the same.
        if (operations.isMissing(journalPath))
            continue;
        QString phase;
        QList<LauncherUpdateEntry> entries;
        bool recovered = readJournal(operations, journalPath, workDirectory, phase, entries);
        if (recovered && phase != u"applying"_s && phase != u"awaiting-start"_s)
            continue;
        for (const LauncherUpdateEntry &entry : std::as_const(entries)) {
            if (!operations.symbolicLinkOnPath(entry.path, true).isEmpty())
                recovered = false;
        }
        if (!recovered || !restoreEntries(entries, operations)
            || !writeLauncherUpdateJournal(journalPath, u"rolled-back"_s, entries, operations, error)) {
            error = u"Could not recover an interrupted launcher update."_s;
            return false;
        }
    }
    return true;
}

bool applyLauncherUpdate(const LauncherUpdateRequest &request, RepairFileOperations &operations, QString &error)
{
    // The root copy hands over the folder it runs from, walked to and held
    // open; any other run names it by path.
    const bool held = operations.holdsInstallationRoot();
    const QString installationDirectory =
        held ? operations.installationRoot() : LocalPath::absolute(request.installationDirectory);
    const QString stagedDirectory = LocalPath::absolute(request.stagedDirectory);
    const QFileInfo stagedInfo(stagedDirectory);
    if (installationDirectory.isEmpty() || stagedDirectory.isEmpty() || !stagedInfo.isDir()
        || (!held && !QFileInfo(installationDirectory).isDir())) {
        error = u"Launcher update paths are invalid."_s;
        return false;
    }
    // Another spelling of the same folder is the same folder.
    if (installationDirectory == stagedDirectory
        || QFileInfo(installationDirectory).canonicalFilePath() == stagedInfo.canonicalFilePath()) {
        error = u"Launcher update staging must be separate from the installation."_s;
        return false;
    }

    operations.setInstallationRoot(installationDirectory);
    // Held until the update ends: no other helper recovers a folder while
    // this run still works in it.
    InstallationLock lock;
    // The folder of the work folders is the first thing the update makes: an
    // installation that refuses it refuses the work folder as well.
    if (!operations.createDirectories(workRootName) || !lock.acquire(operations, workRootName, lockFileName)) {
        error = u"Could not create the launcher update backup directory."_s;
        return false;
    }
    if (!recoverInterruptedLauncherUpdates(installationDirectory, operations, error)) {
        error = u"Could not recover an interrupted launcher update."_s;
        return false;
    }

    // Relative to the installation, as the file operations take them.
    const QString workDirectory =
        workRootName + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QString backupDirectory = workDirectory + u"/backup"_s;
    const QString packageDirectory = workDirectory + u"/package"_s;
    if (!operations.createDirectories(backupDirectory) || !operations.createDirectories(packageDirectory)) {
        error = u"Could not create the launcher update backup directory."_s;
        return false;
    }
    // Until the journal exists nothing in the installation has changed.
    auto refuse = [&](const QString &text) {
        operations.removeDirectoryTree(workDirectory);
        error = text;
        return false;
    };

    const bool delta = !request.deltaPlanPath.isEmpty();
    if (delta && LocalPath::absolute(request.deltaPlanPath) != stagedDirectory + u'/' + deltaPlanFileName)
        return refuse(u"Launcher delta plan path is invalid."_s);

    // The user's folder beside the staged one is opened once; the envelope
    // and the package are read below it, never through a link.
    RootedDirectory release;
    RootedDirectory package;
    RootedDirectory *root = operations.rootDirectory();
    int archive = -1;
    qint64 signedSize = 0;
    QByteArray signedSha256;
    bool writeFailed = false;
    if (!release.open(stagedInfo.absolutePath()) || !signedPackage(release, request, signedSize, signedSha256)
        || !root
        || root->createFile(workDirectory + u'/' + archiveFileName, 0600, archive) != RootedDirectory::Status::Ok
        || !copySignedArchive(release, archive, signedSize, signedSha256, writeFailed)) {
        if (archive >= 0)
            ::close(archive);
        return refuse(writeFailed ? u"Could not write the launcher update package."_s
                                  : u"Launcher update package does not match its signed release."_s);
    }
    QString extractionError;
    const bool extracted = package.openBelow(*root, packageDirectory) == RootedDirectory::Status::Ok
        && extractLauncherUpdateArchive(archive, package.descriptor(), extractionError);
    ::close(archive);
    if (!extracted)
        return refuse(extractionError.isEmpty() ? u"Could not read the launcher update archive."_s : extractionError);

    QStringList toReplace;
    QStringList toRemove;
    LauncherUpdatePlan plan;
    if (!delta) {
        if (!collectPackageFiles(package, toReplace, error))
            return refuse(error);
    } else {
        QByteArray planDocument;
        if (!readSmallFileBelow(package, deltaPlanFileName, maximumLauncherUpdatePlanBytes, planDocument))
            return refuse(u"Launcher delta plan is missing or too large."_s);
        if (!parseLauncherUpdatePlan(planDocument, request.fromVersion, request.version, plan, error)
            || !verifyDeltaStaging(package, plan, error))
            return refuse(error);
        root = operations.rootDirectory();
        if (!root)
            return refuse(u"Launcher update paths are invalid."_s);
        const LauncherUpdatePlan::Verification base = verifyDeltaBase(*root, plan);
        if (!base.ok)
            return refuse(base.error);
        toReplace = plan.replace;
        toRemove = plan.remove;
    }
    // The package's own execute bits, read before its folder is handed over
    // as the only place copies come from.
    QSet<QString> executables;
    for (const QString &path : std::as_const(toReplace)) {
        mode_t mode = 0;
        if (package.entryMode(path, mode) == RootedDirectory::Status::Ok && (mode & S_IXUSR))
            executables.insert(path);
    }
    const QString packagePath = installationDirectory + u'/' + packageDirectory;
    operations.holdSourceRoot(packagePath, package);

    const QString journalPath = workDirectory + u'/' + journalFileName;
    QList<LauncherUpdateEntry> entries;
    if (!writeLauncherUpdateJournal(journalPath, u"applying"_s, entries, operations, error))
        return false;

    auto fail = [&](const QString &text) {
        rollbackLauncherUpdate(entries, journalPath, operations);
        error = text;
        return false;
    };
    const QStringList paths = toRemove + toReplace;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString &path = paths.at(i);
        const bool replacement = i >= toRemove.size();
        if (!operations.symbolicLinkOnPath(path, true).isEmpty())
            return fail(u"Launcher installation contains an unsafe symbolic link."_s);

        // Recorded as having none, an original that could not be looked at
        // would be taken away by the rollback as a new file.
        const RepairFileOperations::Presence original = operations.presence(path);
        if (original == RepairFileOperations::Presence::Unknown)
            return fail(u"Could not write the launcher update journal."_s);
        entries.append({path, path, backupDirectory + u'/' + path,
                        original == RepairFileOperations::Presence::Present, replacement});
        QString journalError;
        if (!writeLauncherUpdateJournal(journalPath, u"applying"_s, entries, operations, journalError)) {
            entries.removeLast();
            return fail(journalError);
        }
        const LauncherUpdateEntry &entry = entries.last();
        // A file to replace stays installed until the new one is renamed over
        // it; a path to remove, and a folder, are moved aside whole.
        const bool keepInstalled = entry.hadOriginal && replacement && !operations.isDirectory(entry.target);
        if (entry.hadOriginal
            && !(keepInstalled ? keepOriginal(entry, operations)
                               : movePathCreatingParents(entry.target, entry.backup, operations))) {
            entries.removeLast();
            return fail(u"Could not back up %1."_s.arg(path));
        }
        if (!replacement) {
            removeEmptyParentDirectories(entry.target, operations);
        } else {
            const QString temporary = temporaryPath(entry.target);
            if (!createParents(entry.target, operations) || !removePath(temporary, operations)
                || !operations.copyFile(packagePath + u'/' + path, temporary, executables.contains(path), -1)
                || !(keepInstalled ? operations.replaceFile(temporary, entry.target)
                                   : operations.renameFile(temporary, entry.target))) {
                removePath(temporary, operations);
                return fail(u"Could not install %1."_s.arg(path));
            }
        }
        if (!writeLauncherUpdateJournal(journalPath, u"applying"_s, entries, operations, journalError))
            return fail(journalError);
    }

    QString deltaError;
    root = operations.rootDirectory();
    if (delta && (!root || !verifyAppliedLauncherDelta(*root, plan, deltaError)))
        return fail(deltaError.isEmpty() ? u"Launcher update paths are invalid."_s : deltaError);
    // What the launcher starts from must outlast a power cut once the update
    // is reported done: the folders of every changed path, or the nearest one
    // left above a path whose emptied folders were pruned.
    QSet<QString> synced;
    for (const LauncherUpdateEntry &entry : std::as_const(entries)) {
        QString folder = entry.target;
        do {
            const qsizetype slash = folder.lastIndexOf(u'/');
            folder = slash < 0 ? QString() : folder.left(slash);
        } while (!folder.isEmpty() && !operations.isDirectory(folder));
        if (!synced.contains(folder)) {
            if (!operations.syncDirectory(folder))
                return fail(u"Could not install %1."_s.arg(entry.path));
            synced.insert(folder);
        }
    }
    QString journalError;
    if (!writeLauncherUpdateJournal(journalPath, u"awaiting-start"_s, entries, operations, journalError))
        return fail(journalError);

    if (request.startAndAwaitAck && request.startAndAwaitAck(installationDirectory + u'/' + launcherProgram)) {
        // A work folder that came back "awaiting-start" after a power cut
        // would have the next run roll the update back. One whose backups
        // are gone while its journal still says so would have it take away
        // the new files that replaced nothing and keep the others: unless
        // "completed" stands, the journal goes before anything else, and the
        // backups stay, for a whole rollback, unless it went.
        const bool recorded =
            writeLauncherUpdateJournal(journalPath, u"completed"_s, entries, operations, journalError)
            && operations.syncDirectory(workDirectory);
        if (recorded || (operations.removeFile(journalPath) && operations.syncDirectory(workDirectory))) {
            removePath(workDirectory, operations);
            operations.syncDirectory(workRootName);
        }
        return true;
    }
    return fail(u"The updated launcher did not start successfully."_s);
}
