/*
 * Creates or tightens folders to 0700 and regular files to 0600. Modes are read and changed
 * through an open descriptor, so the object checked is the one changed even if the path is renamed
 * meanwhile.
 */
#include "platform/PrivateFiles.h"
#include "platform/SystemCall.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr mode_t privateDirectoryMode = 0700;
constexpr mode_t privateFileMode = 0600;

int setFileMode(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    // The mask includes setuid, setgid and sticky, so 04600 is reset too.
    if ((info.st_mode & 07777) != privateFileMode && ::fchmod(fd, privateFileMode) != 0)
        return errno;
    return 0;
}

int openFile(const QString &path, int flags, int &fd)
{
    const QByteArray native = QFile::encodeName(path);
    fd = retryInterrupted([&] {
        // O_NONBLOCK keeps a FIFO without a reader from blocking the open; it fails with ENXIO
        // instead.
        return ::open(native.constData(), flags | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      privateFileMode);
    });
    return fd < 0 ? errno : 0;
}

} // namespace

int makePrivateDirectory(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return ENOENT;
    // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b".
    for (qsizetype slash = native.indexOf('/', 1);; slash = native.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? native : native.left(slash);
        // EEXIST also covers a plain file; for the last level the O_DIRECTORY open below refuses
        // that.
        if (!prefix.isEmpty() && ::mkdir(prefix.constData(), privateDirectoryMode) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            break;
    }
    const int fd =
        retryInterrupted([&] { return ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0)
        return errno;
    struct stat info;
    int result = 0;
    if (::fstat(fd, &info) != 0)
        result = errno;
    else if ((info.st_mode & 07777) != privateDirectoryMode && ::fchmod(fd, privateDirectoryMode) != 0)
        result = errno;
    ::close(fd);
    return result;
}

int makePrivateFile(const QString &path)
{
    int fd;
    if (const int code = openFile(path, O_CREAT, fd))
        return code;
    const int result = setFileMode(fd);
    ::close(fd);
    return result;
}

int tightenPrivateFile(const QString &path)
{
    int fd;
    // Without O_CREAT a missing file gives ENOENT, which counts as done.
    if (const int code = openFile(path, 0, fd))
        return code == ENOENT ? 0 : code;
    const int result = setFileMode(fd);
    ::close(fd);
    return result;
}

} // namespace Platform
