#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Platform {
class RootedDirectory;
}

// The plan that a delta package of the launcher carries at its root
// ("launcher-update-plan.json"): the complete target inventory, which of
// those files the package carries and which installed files must go. The
// release tooling writes it; both programs only read and check it, so these
// functions keep no state, are reentrant, and report fixed English texts (the
// helper program has no translations).
struct LauncherUpdatePlan
{
    // One file of the launcher installation at the target version.
    struct File
    {
        // Relative to the installation root, "/" separators.
        QString path;
        qint64 size = 0;
        // 32 raw bytes.
        QByteArray sha256;

        friend bool operator==(const File &, const File &) = default;
    };

    // Result of the check of the installed files the delta leaves alone; it
    // travels back from a worker thread, so it is a plain value.
    struct Verification
    {
        bool ok = false;
        // The first failure's text; empty when ok.
        QString error;
    };

    QString fromVersion;
    QString toVersion;
    // Every file of the target version, in document order.
    QList<File> files;
    // The files the package carries, spelled as in files, in document order.
    QStringList replace;
    // Installed files the target version no longer has, as written.
    QStringList remove;

    friend bool operator==(const LauncherUpdatePlan &, const LauncherUpdatePlan &) = default;
};

inline constexpr qint64 maximumLauncherUpdatePlanBytes = 4194304;
inline constexpr qsizetype maximumLauncherUpdatePlanEntries = 20000;
// For one target file and for all of them together.
inline constexpr qint64 maximumLauncherUpdateBytes = 2147483648LL;

// Reads and checks the plan file. On success replaces plan as a whole; on
// failure sets error and leaves plan untouched. Versions must match exactly.
bool readLauncherUpdatePlan(const QString &planPath, const QString &expectedFromVersion,
                            const QString &expectedToVersion, LauncherUpdatePlan &plan, QString &error);

// The checks of readLauncherUpdatePlan that follow reading the file, on its
// bytes.
bool parseLauncherUpdatePlan(const QByteArray &document, const QString &expectedFromVersion,
                             const QString &expectedToVersion, LauncherUpdatePlan &plan, QString &error);

// The extracted delta package below stagedRoot holds exactly the plan's
// replaced files (besides the plan itself), each with its declared size and
// digest. Every entry counts, dot-files and dangling links included: a
// planned dot-file is found, an unplanned one is unexpected and any link is
// unsafe.
bool verifyDeltaStaging(const QString &stagedRoot, const LauncherUpdatePlan &plan, QString &error);
// The same below an open folder, every entry reached without following a
// link (the helper's root copy).
bool verifyDeltaStaging(const Platform::RootedDirectory &stagedRoot, const LauncherUpdatePlan &plan,
                        QString &error);

// Every target file that the delta does not replace is already present below
// installRoot with its declared size and digest. Hashes every such file, so
// the launcher runs it off the GUI thread.
LauncherUpdatePlan::Verification verifyDeltaBase(const QString &installRoot, const LauncherUpdatePlan &plan);
LauncherUpdatePlan::Verification verifyDeltaBase(const Platform::RootedDirectory &installRoot,
                                                 const LauncherUpdatePlan &plan);

// One plan file below a root: no symbolic link on the way, a regular file of
// the declared size and digest.
bool verifyUpdateFile(const QString &root, const LauncherUpdatePlan::File &file, QString &error);
// The same below an open folder; the file is hashed from the descriptor
// whose size was checked.
bool verifyUpdateFile(const Platform::RootedDirectory &root, const LauncherUpdatePlan::File &file, QString &error);

// True when root itself, or any path on the way from it to relativePath ("/"
// segments), is a symbolic link, a dangling one included.
bool containsSymbolicLink(const QString &root, const QString &relativePath);

// The plan's files keyed by their case-folded path (unique, since the reader
// refuses case-folded duplicates).
QHash<QString, LauncherUpdatePlan::File> indexPlanFiles(const LauncherUpdatePlan &plan);
