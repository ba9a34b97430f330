#include "platform/FileHandle.h"
#include "platform/SystemCall.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <ctime>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Platform {

namespace {

// Seconds between 1601-01-01 and 1970-01-01, both UTC.
constexpr qint64 unixEpochInFileTimeSeconds = 11644473600;
constexpr qint64 fileTimeUnitsPerSecond = 10000000;
constexpr qsizetype fileIdBytes = 16;

FileStatus statusFrom(const struct stat &info)
{
    FileStatus status;
    status.size = qint64(info.st_size);
    status.lastWriteTime = fileTimeFromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    status.changeTime = fileTimeFromUnix(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    // Some file systems (and some FUSE mounts) report no inode number; the
    // file then has no id, as on a volume that gives none.
    if (info.st_ino != 0) {
        status.volumeSerialNumber = quint64(info.st_dev);
        status.fileId = QByteArray(fileIdBytes, '\0');
        quint64 inode = quint64(info.st_ino);
        for (int i = 0; i < 8; ++i) {
            status.fileId[i] = char(inode & 0xff);
            inode >>= 8;
        }
    }
    return status;
}

// prefix followed by a UUID as QUuid::WithoutBraces writes it in lower case.
bool isProbeName(const QByteArray &name, const QByteArray &prefix)
{
    constexpr qsizetype uuidLength = 36;
    if (name.size() != prefix.size() + uuidLength || !name.startsWith(prefix))
        return false;
    for (qsizetype i = 0; i < uuidLength; ++i) {
        const char c = name.at(prefix.size() + i);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

FileHandle::~FileHandle()
{
    close();
}

bool FileHandle::openForSequentialRead(const QString &path)
{
    return openRegular(path, 0);
}

bool FileHandle::openForSequentialReadNoFollow(const QString &path)
{
    return openRegular(path, O_NOFOLLOW);
}

bool FileHandle::openRegular(const QString &path, int extraFlags)
{
    close();
    m_error = 0;
    const QByteArray nativePath = QFile::encodeName(path);
    // O_NONBLOCK keeps a FIFO or a device from blocking the open; it has no
    // effect on reading a regular file. O_NOCTTY keeps a terminal from
    // becoming ours.
    const int descriptor = retryInterrupted(
        [&] { return ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags); });
    if (descriptor < 0) {
        m_error = errno;
        return false;
    }
    struct stat info;
    if (::fstat(descriptor, &info) != 0) {
        m_error = errno;
        ::close(descriptor);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        m_error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(descriptor);
        return false;
    }
    m_descriptor = descriptor;
    m_openedStatus = statusFrom(info);
    m_advised = false;
    return true;
}

void FileHandle::close()
{
    if (m_descriptor >= 0) {
        // The descriptor is released even when close() reports EINTR, so it
        // is never retried.
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

qint64 FileHandle::read(char *buffer, qint64 maximum)
{
    if (m_descriptor < 0) {
        m_error = EBADF;
        return -1;
    }
    if (!m_advised) {
        // Advice only; a file system that ignores it reads the same bytes.
        // Given at the first read, so that a file only opened for its
        // identity costs no call for it, and only to a file that one read
        // does not cover: its read-ahead is what the advice widens.
        if (m_openedStatus.size > maximum)
            ::posix_fadvise(m_descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
        m_advised = true;
    }
    const ssize_t count = retryInterrupted([&] { return ::read(m_descriptor, buffer, size_t(maximum)); });
    if (count < 0)
        m_error = errno;
    return qint64(count);
}

bool FileHandle::readUpTo(qint64 maximum, QByteArray &bytes)
{
    // Sized for the file as it was opened and one byte more, which shows
    // whether it grew; enlarged only when it did.
    QByteArray buffer(qMin(maximum, qMax<qint64>(m_openedStatus.size, 0) + 1), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        if (total == buffer.size()) {
            if (total >= maximum)
                break;
            buffer.resize(qMin(maximum, total * 2));
        }
        const qint64 count = read(buffer.data() + total, buffer.size() - total);
        if (count < 0)
            return false;
        if (count == 0)
            break;
        total += count;
    }
    buffer.truncate(total);
    bytes = buffer;
    return true;
}

bool FileHandle::status(FileStatus &status)
{
    if (m_descriptor < 0) {
        m_error = EBADF;
        return false;
    }
    struct stat info;
    if (::fstat(m_descriptor, &info) != 0) {
        m_error = errno;
        return false;
    }
    status = statusFrom(info);
    return true;
}

qint64 fileTimeFromUnix(qint64 seconds, qint64 nanoseconds)
{
    // Some file systems keep times that the count of units cannot hold; such
    // a time becomes the furthest one it can, so that it stays in the future
    // (or the past) instead of wrapping around.
    qint64 units = 0;
    if (__builtin_add_overflow(seconds, unixEpochInFileTimeSeconds, &units)
        || __builtin_mul_overflow(units, fileTimeUnitsPerSecond, &units)
        || __builtin_add_overflow(units, nanoseconds / 100, &units))
        return seconds < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return units;
}

qint64 currentFileTime()
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return fileTimeFromUnix(now.tv_sec, now.tv_nsec);
}

bool probeFileCreation(const QString &path, int *error)
{
    if (error)
        *error = 0;
    const QByteArray nativePath = QFile::encodeName(path);
    const int descriptor = retryInterrupted([&] {
        return ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    });
    if (descriptor < 0) {
        if (error)
            *error = errno;
        return false;
    }
    ::close(descriptor);
    ::unlink(nativePath.constData());
    return true;
}

bool probeDirectoryCreation(const QString &directory, const QString &prefix, int *error)
{
    const QString probe = directory + u'/' + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    if (!probeFileCreation(probe, error))
        return false;
    const QByteArray probePrefix = QFile::encodeName(prefix);
    removeRegularFiles(directory, [&](const QByteArray &name) { return isProbeName(name, probePrefix); });
    return true;
}

void removeRegularFiles(const QString &directory, const std::function<bool(const QByteArray &)> &matches)
{
    const int descriptor = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    DIR *folder = ::fdopendir(descriptor);
    if (!folder) {
        ::close(descriptor);
        return;
    }
    while (const struct dirent *entry = ::readdir(folder)) {
        struct stat info;
        if (matches(QByteArray(entry->d_name)) && ::fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(info.st_mode))
            ::unlinkat(descriptor, entry->d_name, 0);
    }
    ::closedir(folder);
}

bool setOwnFileMode(int descriptor, mode_t mode)
{
    if (::fchmod(descriptor, mode) == 0)
        return true;
    const int code = errno;
    struct stat info;
    struct statfs drive;
    // The kernel's FAT drivers, or FUSE, which serves them where the kernel
    // has none; elsewhere a refusal (a sandbox's filter, an immutable file)
    // leaves the file with a mode it must not keep.
    if ((code == ENOSYS || code == EPERM) && ::fstat(descriptor, &info) == 0 && info.st_uid == ::geteuid()
        && ::fstatfs(descriptor, &drive) == 0
        && (drive.f_type == MSDOS_SUPER_MAGIC || drive.f_type == EXFAT_SUPER_MAGIC
            || drive.f_type == FUSE_SUPER_MAGIC)) {
        return true;
    }
    errno = code;
    return false;
}

} // namespace Platform
