// Feeds arbitrary bytes as "launcher.zip" to the extraction that the helper's
// elevated copy runs on an archive from the user's folder (the central
// directory reader is our own code), into a fresh folder each time, and
// checks that nothing landed outside that folder and that no link, hard or
// symbolic, nor anything but files and folders was left inside it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "integrity/LauncherUpdateArchive.h"

using namespace Qt::StringLiterals;

namespace {

// The names a folder holds, "." and ".." left out.
QList<QByteArray> entries(const QByteArray &path)
{
    QList<QByteArray> names;
    DIR *directory = ::opendir(path.constData());
    if (!directory)
        std::abort();
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(directory);
    return names;
}

// Checks the extracted tree and empties it; only files and folders, each
// file with its one name.
void checkAndRemove(const QByteArray &path)
{
    for (const QByteArray &name : entries(path)) {
        const QByteArray child = path + '/' + name;
        struct stat info;
        if (::lstat(child.constData(), &info) != 0)
            std::abort();
        if (S_ISDIR(info.st_mode)) {
            checkAndRemove(child);
            if (::rmdir(child.constData()) != 0)
                std::abort();
        } else if (S_ISREG(info.st_mode) && info.st_nlink == 1
                   && (info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0) {
            if (::unlink(child.constData()) != 0)
                std::abort();
        } else {
            std::abort();
        }
    }
}

// base/outer/inner holds the archive and the package folder; base and outer
// hold nothing else, so an entry that climbs out is seen.
struct Layout
{
    QByteArray base;
    QByteArray outer;
    QByteArray inner;
    QByteArray archive;
    QByteArray package;
};

// Made once and kept until the process ends, when the folders go.
const Layout &layout()
{
    static const Layout *const folders = [] {
        QByteArray base = QDir::tempPath().toLocal8Bit() + "/fuzz_launcher_update_archive.XXXXXX";
        if (!::mkdtemp(base.data()))
            std::abort();
        const auto *made = new Layout{base, base + "/outer", base + "/outer/inner", base + "/outer/inner/launcher.zip",
                                      base + "/outer/inner/package"};
        if (::mkdir(made->outer.constData(), 0700) != 0 || ::mkdir(made->inner.constData(), 0700) != 0)
            std::abort();
        std::atexit([] {
            const Layout &gone = layout();
            ::unlink(gone.archive.constData());
            ::rmdir(gone.inner.constData());
            ::rmdir(gone.outer.constData());
            ::rmdir(gone.base.constData());
        });
        return made;
    }();
    return *folders;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Layout &folders = layout();
    {
        QFile archive(QFile::decodeName(folders.archive));
        if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || archive.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    if (::mkdir(folders.package.constData(), 0700) != 0)
        std::abort();

    QString error;
    const bool extracted =
        extractLauncherUpdateArchive(QFile::decodeName(folders.archive), QFile::decodeName(folders.package), error);
    if (!extracted && error.isEmpty())
        std::abort();

    if (entries(folders.base) != QList<QByteArray>{"outer"} || entries(folders.outer) != QList<QByteArray>{"inner"})
        std::abort();
    QList<QByteArray> inner = entries(folders.inner);
    std::sort(inner.begin(), inner.end());
    if (inner != QList<QByteArray>{"launcher.zip", "package"})
        std::abort();
    struct stat archiveInfo;
    if (::lstat(folders.archive.constData(), &archiveInfo) != 0 || !S_ISREG(archiveInfo.st_mode)
        || archiveInfo.st_nlink != 1 || archiveInfo.st_size != off_t(size))
        std::abort();
    struct stat packageInfo;
    if (::lstat(folders.package.constData(), &packageInfo) != 0 || !S_ISDIR(packageInfo.st_mode))
        std::abort();
    checkAndRemove(folders.package);
    if (::rmdir(folders.package.constData()) != 0)
        std::abort();
    return 0;
}
