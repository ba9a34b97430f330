#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Game installations and staged repairs for the helper's tests: the
// installed files, the staging folder with "files", "plan.json" and the
// signed "manifest.envelope.json", made from a short description so that a
// test can break one member at a time.
namespace HelperFixture {

struct RepairFile
{
    QString path;
    // Empty: nothing is installed at the path before the repair.
    QByteArray installed;
    // What the signed manifest lists; staged when staged is true.
    QByteArray signedContent;
    bool staged = true;
};

struct Repair
{
    QString root;
    QString staging;
    QString planPath;
    QJsonObject plan;
    QJsonObject manifest;
    QList<RepairFile> files;

    // Writes the installed files, the staged files, the plan and the signed
    // manifest from the members above.
    bool build();
    bool writePlan() const;
    bool writeManifest() const;
    bool writeManifestPayload(const QByteArray &payload) const;
};

// A repair of generation 8 below base ("install" and "staging"): a file
// replaced, one added, one in a sub-folder replaced, one left alone.
Repair standardRepair(const QString &base);

bool writeFile(const QString &path, const QByteArray &data);
QByteArray readFile(const QString &path);

// Every regular file below root (dot-files included) with its bytes and
// permission bits, keyed by the relative path; links are listed as "->".
QMap<QString, QPair<QByteArray, int>> snapshot(const QString &root, const QStringList &skipTopLevel = {});

// A file of a launcher delta plan: its path, size and SHA-256.
QJsonObject planFile(const QString &path, const QByteArray &bytes);

// Seals a launcher package folder the way the launcher leaves it for the
// helper: its files zipped as "launcher.zip" and the signed release
// "release.envelope.json" beside the folder. With fromVersion the zip is the
// release's delta from that version.
bool sealLauncherPackage(const QString &packageDirectory, const QString &version,
                         const QString &fromVersion = QString());

// The helper under test (the real main, with the pkexec double) and the
// program doubles next to it.
QString helperProgram();
QString pkexecDouble();
QString launcherDouble();
// Runs one repair or update that ends, or halts, at a chosen file operation
// (KillPointChild.cpp).
QString killPointChild();

// An entry at a lock file's path that is not the helper's own: kind "file",
// an empty file of user 65534 (needs root), or "link", a link to linkTarget,
// which gets the bytes "not a lock".
bool placeForeignLockEntry(const QString &path, const QString &kind, const QString &linkTarget);
// Whether path is a regular file of this process's user, mode 0600, as the
// helper makes its lock files.
bool isOwnLockFile(const QString &path);

// As root, the folder of tests/support/isolated-run (HALVERN_TEST_ROOT_DIR)
// that no one but root may change from "/" down and where programs may run:
// the helper's root copy works only below such folders. Empty otherwise.
QString rootClosedDirectory();
// Where a test puts what a copy of the helper works on: that folder as
// root (empty without it), the temporary folder otherwise.
QString workParent();
// The helper under test copied into installation as "Fennrow" (mode 0755):
// the root copy of an update works only on the folder it runs from. Its
// path, or empty on failure.
QString installHelper(const QString &installation);
// A fresh folder below workParent(); nullptr as root without isolated-run.
std::unique_ptr<QTemporaryDir> workDirectory();
inline constexpr char noRootClosedDirectory[] =
    "as root, needs the root-closed folder of tests/support/isolated-run (HALVERN_TEST_ROOT_DIR)";

} // namespace HelperFixture
