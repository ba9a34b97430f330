/*
 * Builds game installations, staged repairs and launcher packages on disk, and reads the results
 * back for comparison. standardRepair only fills in a Repair in memory; a test may alter its
 * members before build writes them out, so one part at a time can be made wrong. What is signed
 * goes through TestSigning, and the listed sizes and hashes are computed from the bytes the
 * fixture holds. The functions at the end choose a work folder by effective user and put a
 * runnable helper into it.
 */
#include "HelperFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <sys/stat.h>
#include <unistd.h>

#include "support/TestSigning.h"
#include "support/TestZip.h"

using namespace Qt::StringLiterals;

namespace HelperFixture {

// Creates missing parent folders first, so callers can pass nested paths. An existing file is
// replaced, and a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A file that is missing or can't be opened gives the same empty array as an empty file, so check
// existence separately where that matters.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Repair standardRepair(const QString &base)
{
    Repair repair;
    repair.root = QDir(base).absoluteFilePath(u"install"_s);
    repair.staging = QDir(base).absoluteFilePath(u"staging"_s);
    repair.planPath = QDir(repair.staging).absoluteFilePath(u"plan.json"_s);
    repair.files = {
        {u"Varnoke.exe"_s, "client v7 " + QByteArray(3000, 'c'), "client v8 " + QByteArray(5000, 'C'), true},
        {u"Data/maps/World.vrk"_s, QByteArray(), "world v8 " + QByteArray(700, 'W'), true},
        {u"Data/sounds/a.snd"_s, "sound v7", "sound v8 " + QByteArray(120, 'S'), true},
        {u"Readme.txt"_s, "untouched", "untouched", false},
    };
    // Only staged files enter the plan: three of the four here. Readme.txt is left out of it but
    // is still listed in the manifest below.
    QStringList staged;
    for (const RepairFile &file : std::as_const(repair.files)) {
        if (file.staged)
            staged.append(file.path);
    }
    repair.plan = QJsonObject{
        {u"schemaVersion"_s, 1},         {u"installationRoot"_s, repair.root},
        {u"manifestId"_s, u"m-8"_s},     {u"gameId"_s, u"varnoke-2006"_s},
        {u"channel"_s, u"stable"_s},     {u"generation"_s, 8},
        {u"files"_s, QJsonArray::fromStringList(staged)},
    };
    repair.manifest = QJsonObject{
        {u"schemaVersion"_s, 1}, {u"manifestId"_s, u"m-8"_s}, {u"gameId"_s, u"varnoke-2006"_s},
        {u"channel"_s, u"stable"_s}, {u"generation"_s, 8},
        {u"clientRelativePath"_s, u"Varnoke.exe"_s},
    };
    // The entries are computed here, once. Changing files afterwards alters what build writes but
    // not the plan or manifest, so a test that needs them to agree must edit those too; the same
    // holds for root and the plan's installationRoot.
    QJsonArray entries;
    for (const RepairFile &file : std::as_const(repair.files)) {
        entries.append(QJsonObject{
            {u"path"_s, file.path},
            {u"size"_s, qint64(file.signedContent.size())},
            {u"sha256"_s, QString::fromLatin1(QCryptographicHash::hash(file.signedContent,
                                                                      QCryptographicHash::Sha256).toHex())},
            {u"url"_s, u"https://cdn.halvern.test/"_s + file.path},
        });
    }
    repair.manifest.insert(u"files"_s, entries);
    return repair;
}

bool Repair::build()
{
    QDir().mkpath(root);
    QDir().mkpath(QDir(staging).absoluteFilePath(u"files"_s));
    for (const RepairFile &file : std::as_const(files)) {
        // An empty installed value means the file is not created, which is how World.vrk becomes
        // an added file. Nothing already at that path is removed.
        if (!file.installed.isEmpty() && !writeFile(QDir(root).absoluteFilePath(file.path), file.installed))
            return false;
        if (file.staged && !writeFile(QDir(staging).absoluteFilePath(u"files/"_s + file.path), file.signedContent))
            return false;
    }
    return writePlan() && writeManifest();
}

bool Repair::writePlan() const
{
    return writeFile(planPath, QJsonDocument(plan).toJson(QJsonDocument::Compact));
}

bool Repair::writeManifest() const
{
    return writeManifestPayload(QJsonDocument(manifest).toJson(QJsonDocument::Compact));
}

// Signs whatever bytes it is given, so a test can put a valid signature on a payload that is not a
// proper manifest.
bool Repair::writeManifestPayload(const QByteArray &payload) const
{
    return writeFile(QDir(staging).absoluteFilePath(u"manifest.envelope.json"_s), TestSigning::signEnvelope(payload));
}

QMap<QString, QPair<QByteArray, int>> snapshot(const QString &root, const QStringList &skipTopLevel)
{
    QMap<QString, QPair<QByteArray, int>> files;
    // Dirs is needed so that links to folders are listed; plain folders match neither branch
    // below, so an empty folder leaves no trace in the snapshot. Links are not followed while
    // walking.
    QDirIterator walk(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // Compares the first path component, so "Data" skips "Data/maps/World.vrk" as well.
        if (skipTopLevel.contains(relative.section(u'/', 0, 0)))
            continue;
        const QFileInfo info = walk.fileInfo();
        // Must come before isFile, which follows links and would record the target's bytes as if
        // they were the link's own.
        if (info.isSymLink())
            files.insert(relative, {"-> " + QFile::encodeName(info.symLinkTarget()), 0});
        else if (info.isFile())
            files.insert(relative, {readFile(path), int(info.permissions())});
    }
    return files;
}

QJsonObject planFile(const QString &path, const QByteArray &bytes)
{
    return {{u"path"_s, path},
            {u"size"_s, qint64(bytes.size())},
            {u"sha256"_s, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}};
}

bool sealLauncherPackage(const QString &packageDirectory, const QString &version, const QString &fromVersion)
{
    QList<TestZipEntry> entries;
    QDirIterator walk(packageDirectory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QByteArray name = QDir(packageDirectory).relativeFilePath(path).toUtf8();
        // A link is stored as a link, with mode 0120777 and its target, rather than as a copy of
        // the file it points to.
        if (walk.fileInfo().isSymLink()) {
            entries.append(TestZipEntry(name, QByteArray(), 0120777, QFile::encodeName(walk.fileInfo().symLinkTarget())));
            continue;
        }
        const bool executable = walk.fileInfo().permissions() & QFileDevice::ExeOwner;
        entries.append(TestZipEntry(name, readFile(path), executable ? 0100755 : 0100644));
    }
    // The parent of the package folder, so the archive and the release stay outside what was
    // zipped. A trailing slash on packageDirectory would make this the package folder itself.
    const QString releaseDirectory = QFileInfo(packageDirectory).absolutePath();
    const QString archive = QDir(releaseDirectory).absoluteFilePath(u"launcher.zip"_s);
    if (!writeTestZip(archive, entries))
        return false;
    const QByteArray zip = readFile(archive);
    // Takes the raw digest and hex-encodes it: 32 bytes become 64 digits.
    auto package = [](qint64 size, const QByteArray &sha256) {
        return QJsonObject{{u"url"_s, u"https://cdn.halvern.test/launcher.zip"_s},
                           {u"size"_s, size},
                           {u"sha256"_s, QString::fromLatin1(sha256.toHex())}};
    };
    const QByteArray digest = QCryptographicHash::hash(zip, QCryptographicHash::Sha256);
    QJsonObject release{{u"schemaVersion"_s, 1},
                        {u"version"_s, version},
                        {u"minimumSupportedVersion"_s, u"0.1.0"_s},
                        {u"mandatory"_s, false},
                        {u"releaseNotesUrl"_s, u"https://halvern.test/notes"_s}};
    if (fromVersion.isEmpty()) {
        release.insert(u"package"_s, package(zip.size(), digest));
    } else {
        // The full package gets a size and digest that do not describe the zip, so just the delta
        // entry matches it. For a zip of 1000 bytes the full package claims 5096 and the delta
        // 1000.
        release.insert(u"package"_s, package(zip.size() + 4096, QByteArray(32, '\x5a')));
        release.insert(u"deltas"_s, QJsonArray{QJsonObject{{u"fromVersion"_s, fromVersion},
                                                          {u"package"_s, package(zip.size(), digest)}}});
    }
    return writeFile(QDir(releaseDirectory).absoluteFilePath(u"release.envelope.json"_s),
                     TestSigning::signEnvelope(QJsonDocument(release).toJson(QJsonDocument::Compact)));
}

// This path and the three below are string literals fixed at compile time by macros, so they name
// the programs of the build the tests belong to.
QString helperProgram()
{
    return QStringLiteral(HALVERN_HELPER_UNDER_TEST);
}

QString pkexecDouble()
{
    return QStringLiteral(HALVERN_PKEXEC_DOUBLE);
}

QString launcherDouble()
{
    return QStringLiteral(HALVERN_LAUNCHER_DOUBLE);
}

QString killPointChild()
{
    return QStringLiteral(HALVERN_KILLPOINT_CHILD);
}

// linkTarget is written for both kinds, and any kind other than "link" is handled as "file".
// Making the link fails if something already exists at path.
bool placeForeignLockEntry(const QString &path, const QString &kind, const QString &linkTarget)
{
    if (!writeFile(linkTarget, "not a lock"))
        return false;
    if (kind == u"link"_s)
        return QDir().mkpath(QFileInfo(path).absolutePath()) && QFile::link(linkTarget, path);
    return writeFile(path, QByteArray()) && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

bool isOwnLockFile(const QString &path)
{
    // lstat looks at the entry itself, so a link to a suitable file does not pass. The 07777 mask
    // includes the set-id and sticky bits: mode 04600 is rejected as well as 0644.
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0600;
}

QString rootClosedDirectory()
{
    return ::geteuid() == 0 ? qEnvironmentVariable("HALVERN_TEST_ROOT_DIR") : QString();
}

QString workParent()
{
    return ::geteuid() == 0 ? rootClosedDirectory() : QDir::tempPath();
}

std::unique_ptr<QTemporaryDir> workDirectory()
{
    const QString parent = workParent();
    // Without this check an empty parent would turn the template into "/helper-XXXXXX", a folder
    // directly below the filesystem root.
    if (parent.isEmpty())
        return nullptr;
    // The caller owns the folder, which is deleted with its contents when the pointer goes away,
    // so keep it for the whole test.
    auto directory = std::make_unique<QTemporaryDir>(parent + u"/helper-XXXXXX"_s);
    return directory->isValid() ? std::move(directory) : nullptr;
}

QString installHelper(const QString &installation)
{
    const QString program = installation + u"/Fennrow"_s;
    QDir().mkpath(installation);
    // QFile::copy does not overwrite, so an earlier copy has to go first. The result is ignored
    // because usually there is none. The mode is then set explicitly instead of relying on that of
    // the source file.
    QFile::remove(program);
    if (!QFile::copy(helperProgram(), program)
        || !QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        return QString();
    return program;
}

} // namespace HelperFixture
