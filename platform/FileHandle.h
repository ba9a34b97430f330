#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <functional>

#include <sys/types.h>

namespace Platform {

// What the file system says about an open file, in the units the integrity
// checks compare: times in 100-nanosecond units since 1601-01-01 UTC, the
// device number as the volume serial number and the inode number as the
// 16-byte file id (little-endian, zero-extended).
struct FileStatus
{
    qint64 size = -1;
    qint64 lastWriteTime = 0;
    qint64 changeTime = 0;
    quint64 volumeSerialNumber = 0;
    QByteArray fileId;

    friend bool operator==(const FileStatus &, const FileStatus &) = default;
};

// A read-only descriptor on one regular file, for a single front-to-back
// pass. Opening never blocks: FIFOs and devices are opened without waiting
// for a peer and then refused, as are directories. Not copyable; one thread
// at a time.
class FileHandle
{
public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    // False with error() set (an errno value) when the path cannot be opened
    // or is not a regular file (EISDIR for a directory, EINVAL otherwise).
    bool openForSequentialRead(const QString &path);
    // The same, except that a symbolic link as the last component is refused
    // (ELOOP) instead of followed: for files in folders another user controls.
    bool openForSequentialReadNoFollow(const QString &path);
    bool isOpen() const { return m_descriptor >= 0; }
    void close();

    // Bytes read (0 at the end of the file), or -1 with error() set.
    // Interrupted reads are retried.
    qint64 read(char *buffer, qint64 maximum);
    // Reads on to the end of the file, but never more than maximum bytes, so
    // a file that grows while it is read cannot make the reader hold more.
    // False with error() set when a read fails.
    bool readUpTo(qint64 maximum, QByteArray &bytes);

    // False with error() set when the file system cannot describe the file.
    bool status(FileStatus &status);
    // As the file system described the file when it was opened.
    const FileStatus &openedStatus() const { return m_openedStatus; }

    int error() const { return m_error; }
    // The last failure was this process or the system running out of file
    // descriptors: it says nothing about the file.
    bool failedForLackOfDescriptors() const { return isDescriptorShortage(m_error); }
    // The same for an errno value from elsewhere.
    static bool isDescriptorShortage(int error) { return error == EMFILE || error == ENFILE; }

private:
    bool openRegular(const QString &path, int extraFlags);

    int m_descriptor = -1;
    int m_error = 0;
    bool m_advised = false;
    FileStatus m_openedStatus;
};

// Unix time to 100-nanosecond units since 1601-01-01 UTC.
qint64 fileTimeFromUnix(qint64 seconds, qint64 nanoseconds);

// The current wall-clock time in the same units.
qint64 currentFileTime();

// Creates path as a new file (never following a symbolic link and never
// reusing an existing entry), closes it and removes it again. True when the
// file could be created; 0 or an errno value in *error otherwise.
bool probeFileCreation(const QString &path, int *error = nullptr);

// probeFileCreation() of directory/prefix<new UUID>. As every probe draws a
// new name, one that a process ended between the creation and the removal
// left would stay for good: a probe that succeeded also removes those, the
// regular files named exactly prefix and a UUID, never through a link.
bool probeDirectoryCreation(const QString &directory, const QString &prefix, int *error = nullptr);

// Removes the regular files of directory whose names matches accepts; a
// link is never followed or removed. Errors are ignored: what stays is
// tried again the next time.
void removeRegularFiles(const QString &directory, const std::function<bool(const QByteArray &)> &matches);

// fchmod() of a file of this process's user. A drive formatted FAT or exFAT
// keeps no modes: its driver refuses every change (FUSE drivers with
// ENOSYS, the kernel's with EPERM, which for a file of our own cannot mean
// that we are not its owner) and gives each file the mount's modes. There
// the file keeps those, as every other file on that drive does, and this
// answers true; any other failure, and a refusal on a drive of any other
// kind, answers false with errno set.
bool setOwnFileMode(int descriptor, mode_t mode);

} // namespace Platform
