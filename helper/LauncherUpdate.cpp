#include "helper/LauncherUpdate.h"

#include <QDir>
#include <QDirIterator>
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
#include <sys/file.h>
#include <unistd.h>

#include "core/LauncherReleasePayload.h"
#include "core/ProgramFileNames.h"
#include "core/SignatureVerifier.h"
#include "core/SignedEnvelope.h"
#include "helper/GameRepairCheck.h"
#include "integrity/LauncherUpdateArchive.h"
#include "integrity/LauncherUpdatePlan.h"
#include "integrity/PathRules.h"
#include "integrity/RepairFileOperations.h"
#include "integrity/RepairTransactionJournal.h"
#include "platform/FileHandle.h"
#include "platform/Sha256.h"

using namespace Qt::StringLiterals;

namespace {

const QString launcherProgram = Halvern::launcherProgramFileName.toString();
const QString helperProgram = Halvern::helperProgramFileName.toString();
const QString deltaPlanFileName = u"launcher-update-plan.json"_s;
const QString journalFileName = u"journal.json"_s;
const QString archiveFileName = u"launcher.zip"_s;
const QString workRootName = u".halvern-update"_s;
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
bool restoreEntries(const QList<LauncherUpdateEntry> &entries, const QString &installationDirectory,
                    RepairFileOperations &operations)
{
    bool restored = true;
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const LauncherUpdateEntry &entry = entries.at(i);
        if (entry.replacement && !removePath(temporaryPath(entry.target), operations))
            restored = false;
        if (!entry.hadOriginal) {
            if (removePath(entry.target, operations))
                removeEmptyParentDirectories(entry.target, installationDirectory);
            else
                restored = false;
            continue;
        }
        if (operations.exists(entry.backup) && !restoreOriginal(entry, operations))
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
bool collectPackageFiles(const QString &stagedDirectory, QStringList &paths, QString &error)
{
    // Hidden entries and dangling links are listed too: a dot-file of the
    // package must be installed, and a link must be refused, not skipped.
    QDirIterator walk(stagedDirectory,
                      QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    const QDir root(stagedDirectory);
    qint64 total = 0;
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info = walk.fileInfo();
        const QString relative = QDir::fromNativeSeparators(root.relativeFilePath(path));
        if (info.isSymLink() || !isSafeRelativePath(relative)) {
            error = u"Launcher update package contains an unsafe path."_s;
            return false;
        }
        if (info.isDir())
            continue;
        const qint64 size = info.size();
        if (paths.size() >= maximumPackageFiles || size < 0 || total + size > maximumLauncherUpdateBytes) {
            error = u"Launcher update package is too large."_s;
            return false;
        }
        paths.append(relative);
        total += size;
    }
    if (!paths.contains(launcherProgram) || !paths.contains(helperProgram)) {
        error = u"Launcher update package is incomplete."_s;
        return false;
    }
    return true;
}

// An exclusive flock on the work root for the whole run.
class WorkRootLock
{
public:
    ~WorkRootLock()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    bool acquire(const QString &path)
    {
        if (!QDir().mkpath(path))
            return false;
        do {
            m_descriptor =
                ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (m_descriptor < 0 && errno == EINTR);
        if (m_descriptor < 0)
            return false;
        int result;
        do {
            result = ::flock(m_descriptor, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        return result == 0;
    }

private:
    int m_descriptor = -1;
};

// journalPath and workDirectory relative to the installation.
bool readJournal(RepairFileOperations &operations, const QString &journalPath, const QString &workDirectory,
                 QString &phase, QList<LauncherUpdateEntry> &entries)
{
    QByteArray bytes;
    return operations.readFile(journalPath, maximumJournalBytes, bytes)
        && parseLauncherUpdateJournal(bytes, workDirectory, phase, entries);
}

// The size and digest that the signed release gives the package the
// helper was handed.
bool signedPackage(const QString &releaseDirectory, const LauncherUpdateRequest &request, qint64 &size,
                   QByteArray &sha256)
{
    QByteArray envelope;
    QByteArray payload;
    QString keyId;
    QString error;
    BackendLauncherRelease release;
    if (!request.verifier
        || !readSmallFile(QDir(releaseDirectory).absoluteFilePath(Halvern::launcherReleaseEnvelopeFileName.toString()),
                          SignedEnvelope::maximumEnvelopeBytes, envelope)
        || !request.verifier->verifyEnvelope(envelope, payload, keyId, error)
        || !parseLauncherReleasePayload(payload, release, error) || release.version != request.version)
        return false;
    if (request.deltaPlanPath.isEmpty()) {
        size = release.size;
        sha256 = release.sha256;
        return true;
    }
    for (const BackendLauncherDelta &delta : std::as_const(release.deltas)) {
        if (delta.fromVersion == request.fromVersion) {
            size = delta.size;
            sha256 = delta.sha256;
            return true;
        }
    }
    return false;
}

// Copies the archive from the user's folder into the work folder, hashing
// what it writes, so the bytes that are extracted are the bytes checked.
bool copySignedArchive(const QString &source, const QString &destination, qint64 size, const QByteArray &sha256)
{
    Platform::FileHandle input;
    Platform::FileStatus status;
    if (!input.openForSequentialReadNoFollow(source) || !input.status(status) || status.size != size)
        return false;
    QFile output(destination);
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    Platform::Sha256 hash;
    QByteArray buffer(1048576, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 count = input.read(buffer.data(), buffer.size());
        if (count < 0)
            return false;
        if (count == 0)
            break;
        total += count;
        if (total > size || !hash.update(buffer.constData(), std::size_t(count))
            || output.write(buffer.constData(), count) != count)
            return false;
    }
    return total == size && hash.finish() == sha256 && output.flush();
}

} // namespace

bool collectLauncherPackageFiles(const QString &stagedDirectory, QStringList &paths, QString &error)
{
    return collectPackageFiles(stagedDirectory, paths, error);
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
    if (!operations.exists(path))
        return true;
    if (operations.isDirectory(path))
        return operations.removeDirectoryTree(path);
    return operations.removeFile(path);
}

void removeEmptyParentDirectories(const QString &path, const QString &installationDirectory)
{
    const QString root = QDir::cleanPath(QFileInfo(installationDirectory).absoluteFilePath());
    QString directory = QFileInfo(QDir(root).absoluteFilePath(path)).absolutePath();
    while (directory.compare(root, Qt::CaseInsensitive) != 0 && directory.size() > root.size()) {
        if (!QDir().rmdir(directory))
            return;
        directory = QFileInfo(directory).absolutePath();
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

bool rollbackLauncherUpdate(const QList<LauncherUpdateEntry> &entries, const QString &installationDirectory,
                            const QString &journalPath, RepairFileOperations &operations)
{
    // Only a run that ended half-way may stay "applying": the recovery
    // restores exactly those.
    if (!restoreEntries(entries, installationDirectory, operations))
        return false;
    QString ignored;
    return writeLauncherUpdateJournal(journalPath, u"rolled-back"_s, entries, operations, ignored);
}

bool verifyAppliedLauncherDelta(const QString &installationDirectory, const LauncherUpdatePlan &plan,
                                QString &error)
{
    for (const LauncherUpdatePlan::File &file : plan.files) {
        if (!verifyUpdateFile(installationDirectory, file, error))
            return false;
    }
    const QDir root(installationDirectory);
    for (const QString &path : plan.remove) {
        const QFileInfo info(root.absoluteFilePath(path));
        bool failed = info.isSymLink();
        if (!failed && info.exists()) {
            failed = true;
            if (info.isDir()) {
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
    const QString workRoot = launcherUpdateWorkRoot(installationDirectory);
    QDirIterator folders(workRoot, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    while (folders.hasNext()) {
        folders.next();
        const QString workDirectory = workRootName + u'/' + folders.fileName();
        const QString journalPath = workDirectory + u'/' + journalFileName;
        if (!operations.exists(journalPath))
            continue;
        QString phase;
        QList<LauncherUpdateEntry> entries;
        bool recovered = readJournal(operations, journalPath, workDirectory, phase, entries);
        if (recovered && phase != u"applying"_s && phase != u"awaiting-start"_s)
            continue;
        for (const LauncherUpdateEntry &entry : std::as_const(entries)) {
            if (containsSymbolicLink(installationDirectory, entry.path))
                recovered = false;
        }
        if (!recovered || !restoreEntries(entries, installationDirectory, operations)
            || !writeLauncherUpdateJournal(journalPath, u"rolled-back"_s, entries, operations, error)) {
            error = u"Could not recover an interrupted launcher update."_s;
            return false;
        }
    }
    return true;
}

bool applyLauncherUpdate(const LauncherUpdateRequest &request, RepairFileOperations &operations, QString &error)
{
    const QFileInfo installationInfo(request.installationDirectory);
    const QFileInfo stagedInfo(request.stagedDirectory);
    if (!installationInfo.isDir() || !stagedInfo.isDir()) {
        error = u"Launcher update paths are invalid."_s;
        return false;
    }
    const QString installationDirectory = QDir::cleanPath(installationInfo.absoluteFilePath());
    const QString stagedDirectory = QDir::cleanPath(stagedInfo.absoluteFilePath());
    // Another spelling of the same folder is the same folder.
    if (installationDirectory == stagedDirectory
        || installationInfo.canonicalFilePath() == stagedInfo.canonicalFilePath()) {
        error = u"Launcher update staging must be separate from the installation."_s;
        return false;
    }

    operations.setInstallationRoot(installationDirectory);
    // Held until the update ends: no other helper recovers a folder while
    // this run still works in it.
    WorkRootLock lock;
    if (!lock.acquire(launcherUpdateWorkRoot(installationDirectory))
        || !recoverInterruptedLauncherUpdates(installationDirectory, operations, error)) {
        error = u"Could not recover an interrupted launcher update."_s;
        return false;
    }

    // Relative to the installation, as the file operations take them.
    const QString workDirectory =
        workRootName + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QString backupDirectory = workDirectory + u"/backup"_s;
    const QString workPath = QDir(installationDirectory).absoluteFilePath(workDirectory);
    const QString packageDirectory = workPath + u"/package"_s;
    if (!operations.createDirectories(backupDirectory) || !operations.createDirectories(workDirectory + u"/package"_s)) {
        error = u"Could not create the launcher update backup directory."_s;
        return false;
    }
    // Until the journal exists nothing in the installation has changed.
    auto refuse = [&](const QString &text) {
        QDir(workPath).removeRecursively();
        error = text;
        return false;
    };

    const bool delta = !request.deltaPlanPath.isEmpty();
    if (delta
        && QFileInfo(request.deltaPlanPath).absoluteFilePath()
            != QDir(stagedDirectory).absoluteFilePath(deltaPlanFileName))
        return refuse(u"Launcher delta plan path is invalid."_s);

    const QString releaseDirectory = QFileInfo(stagedDirectory).absolutePath();
    const QString archive = QDir(workPath).absoluteFilePath(archiveFileName);
    qint64 signedSize = 0;
    QByteArray signedSha256;
    if (!signedPackage(releaseDirectory, request, signedSize, signedSha256)
        || !copySignedArchive(QDir(releaseDirectory).absoluteFilePath(archiveFileName), archive, signedSize,
                              signedSha256))
        return refuse(u"Launcher update package does not match its signed release."_s);
    QString extractionError;
    if (!extractLauncherUpdateArchive(archive, packageDirectory, extractionError))
        return refuse(extractionError);

    QStringList toReplace;
    QStringList toRemove;
    LauncherUpdatePlan plan;
    if (!delta) {
        if (!collectPackageFiles(packageDirectory, toReplace, error))
            return refuse(error);
    } else {
        const QString planPath = QDir(packageDirectory).absoluteFilePath(deltaPlanFileName);
        if (!readLauncherUpdatePlan(planPath, request.fromVersion, request.version, plan, error)
            || !verifyDeltaStaging(packageDirectory, plan, error))
            return refuse(error);
        const LauncherUpdatePlan::Verification base = verifyDeltaBase(installationDirectory, plan);
        if (!base.ok)
            return refuse(base.error);
        toReplace = plan.replace;
        toRemove = plan.remove;
    }

    const QString journalPath = workDirectory + u'/' + journalFileName;
    QList<LauncherUpdateEntry> entries;
    if (!writeLauncherUpdateJournal(journalPath, u"applying"_s, entries, operations, error))
        return false;

    const QDir root(installationDirectory);
    const QDir staged(packageDirectory);
    auto fail = [&](const QString &text) {
        rollbackLauncherUpdate(entries, installationDirectory, journalPath, operations);
        error = text;
        return false;
    };
    const QStringList paths = toRemove + toReplace;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString &path = paths.at(i);
        const bool replacement = i >= toRemove.size();
        if (containsSymbolicLink(installationDirectory, path))
            return fail(u"Launcher installation contains an unsafe symbolic link."_s);

        entries.append({path, path, backupDirectory + u'/' + path, operations.exists(path), replacement});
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
            removeEmptyParentDirectories(entry.target, installationDirectory);
        } else {
            const QString temporary = temporaryPath(entry.target);
            if (!createParents(entry.target, operations) || !removePath(temporary, operations)
                || !operations.copyFile(staged.absoluteFilePath(path), temporary,
                                        QFileInfo(staged.absoluteFilePath(path)).permission(QFile::ExeOwner))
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
    if (delta && !verifyAppliedLauncherDelta(installationDirectory, plan, deltaError))
        return fail(deltaError);
    QString journalError;
    if (!writeLauncherUpdateJournal(journalPath, u"awaiting-start"_s, entries, operations, journalError))
        return fail(journalError);

    if (request.startAndAwaitAck && request.startAndAwaitAck(root.absoluteFilePath(launcherProgram))) {
        writeLauncherUpdateJournal(journalPath, u"completed"_s, entries, operations, journalError);
        removePath(workDirectory, operations);
        return true;
    }
    return fail(u"The updated launcher did not start successfully."_s);
}
