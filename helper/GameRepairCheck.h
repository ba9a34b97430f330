#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "integrity/GameRepairPlan.h"

class SignatureVerifier;
namespace Platform {
class RootedDirectory;
}

// The helper's own checks of what the launcher staged for a repair. The
// staging directory lies in the user's data folder while the helper may run
// as root, so every file there is read without following a link, only when
// it is a regular file, and only up to a bound.

// The plan lists up to 20000 paths: a megabyte held them only when they were
// shorter than about 50 characters. The journal of the same files has the
// same bound.
inline constexpr qint64 maximumRepairPlanBytes = 16 * 1024 * 1024;
inline constexpr qint64 maximumRepairManifestBytes = 12582912;
inline constexpr qsizetype maximumRepairFiles = 20000;

// A whole regular file of 1 to limit bytes, never through a symbolic link.
bool readSmallFile(const QString &path, qint64 limit, QByteArray &bytes);

// The plan's "installationRoot" as written, or empty on any failure.
QString readPlanInstallationRoot(const QString &planPath);

// Sets installationRoot to text; fails unless text begins with "/" and is
// already clean, or when an existing path on the way up is not a directory
// or is a symbolic link.
bool resolveInstallationRoot(const QString &text, GameRepairPlan &plan);

// The plan, then the signed manifest next to it. The caller sets code to 21;
// a failure that concerns the manifest sets it to 22. An empty "files" list
// is a plan that only records the generation of an installation whose files
// already match the signed manifest.
bool readGameRepairPlan(const QString &planPath, const SignatureVerifier &verifier, GameRepairPlan &plan,
                        int &code, QString &message);

// Steps of readGameRepairPlan after the file was read: the JSON, the
// installation root and the list of files. planDirectory is the absolute
// folder of "plan.json".
bool parseGameRepairPlan(const QByteArray &document, const QString &planDirectory, GameRepairPlan &plan,
                         QString &message);

// Checks the verified payload against the plan and fills manifestFiles.
bool parseSignedGameManifest(const QByteArray &payload, GameRepairPlan &plan, QString &message);

// Every planned file's staged copy: listed in the signed manifest, no link on
// its way, the signed size and digest.
bool verifyStagedRepairFiles(const GameRepairPlan &plan, QString &message);
// The same below the staging folder "files", open as staged: each file read
// through no link and hashed from the descriptor whose size was checked.
bool verifyStagedRepairFiles(const GameRepairPlan &plan, const Platform::RootedDirectory &staged, QString &message);
