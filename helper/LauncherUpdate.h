#pragma once

#include <QList>
#include <QString>

#include <functional>

class RepairFileOperations;
class SignatureVerifier;
struct LauncherUpdatePlan;
namespace Platform {
class RootedDirectory;
}

// One path of a launcher update, in processing order.
struct LauncherUpdateEntry
{
    QString path;
    QString target;
    QString backup;
    bool hadOriginal = false;
    // The package brings a new file here; false for a path to remove.
    bool replacement = false;
};

// What the update needs besides the file operations.
struct LauncherUpdateRequest
{
    QString installationDirectory;
    QString stagedDirectory;
    QString version;
    // Empty for a complete package.
    QString deltaPlanPath;
    QString fromVersion;
    // Starts the updated launcher and answers whether it acknowledged.
    std::function<bool(const QString &launcherPath)> startAndAwaitAck;
    // Checks "release.envelope.json" beside the staged folder.
    const SignatureVerifier *verifier = nullptr;
};

// The work folder of each update lies below this folder of the installation.
QString launcherUpdateWorkRoot(const QString &installationDirectory);

// The whole update; true only after the updated launcher acknowledged its
// start. Every change goes through operations, every step inside the
// installation relative to its root (the one operations hold, when they
// hold one; else request.installationDirectory).
//
// The staged folder lies in the user's folder, so nothing is taken from it
// that no signature covers: the signed release beside it must be the one
// being installed, "launcher.zip" beside it is copied into the update's work
// folder while it is hashed and must be the package that release signs (its
// delta from the installed version when a delta plan is given), and the
// files are installed from that copy, extracted there.
bool applyLauncherUpdate(const LauncherUpdateRequest &request, RepairFileOperations &operations, QString &error);

bool writeLauncherUpdateJournal(const QString &journalPath, const QString &phase,
                                const QList<LauncherUpdateEntry> &entries, RepairFileOperations &operations,
                                QString &error);

// Undoes the entries, last first, and records "rolled-back" when every step
// succeeded; otherwise the journal stays in its phase for the recovery.
bool rollbackLauncherUpdate(const QList<LauncherUpdateEntry> &entries, const QString &journalPath,
                            RepairFileOperations &operations);

// The files of an extracted complete package, relative to stagedDirectory,
// into paths; false with the error for a link or an unsafe path ("Launcher
// update package contains an unsafe path."), more than 20000 files or more
// than 2 GiB in all ("Launcher update package is too large."), or a package
// without both programs ("Launcher update package is incomplete."). The
// folder is walked below one descriptor, never entering a link.
bool collectLauncherPackageFiles(const QString &stagedDirectory, QStringList &paths, QString &error);

// Every file of the plan is installed with its size and digest, and every
// path it removes is gone (a folder may stay when a planned file lies below
// it); otherwise "Launcher delta did not remove an obsolete file." or the
// file's own error.
bool verifyAppliedLauncherDelta(const QString &installationDirectory, const LauncherUpdatePlan &plan,
                                QString &error);
// The same below the open installation folder (the root copy's held root).
bool verifyAppliedLauncherDelta(const Platform::RootedDirectory &installation, const LauncherUpdatePlan &plan,
                                QString &error);

bool movePathCreatingParents(const QString &from, const QString &to, RepairFileOperations &operations);
bool removePath(const QString &path, RepairFileOperations &operations);
// Removes the empty folders above path (relative to the installation),
// deepest first, up to the first that is not empty.
void removeEmptyParentDirectories(const QString &path, RepairFileOperations &operations);

// Reads "journal.json" of the work folder workDirectory (both relative to the
// installation): its phase and its entries. False for anything but a JSON
// object with "schemaVersion" 1 and a "files" array of objects with safe
// paths.
bool parseLauncherUpdateJournal(const QByteArray &document, const QString &workDirectory, QString &phase,
                                QList<LauncherUpdateEntry> &entries);

// Puts back what an update that ended half-way left: every work folder whose
// journal is still "applying" or "awaiting-start" is rolled back, last entry
// first, and marked "rolled-back". Holds an flock on the work root meanwhile,
// so two helpers never restore the same folder.
bool recoverInterruptedLauncherUpdates(const QString &installationDirectory, RepairFileOperations &operations,
                                       QString &error);
