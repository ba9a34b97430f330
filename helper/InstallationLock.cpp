#include "helper/InstallationLock.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "integrity/RepairFileOperations.h"
#include "platform/RootedDirectory.h"

using Platform::RootedDirectory;

namespace {

bool sameFile(const struct stat &one, const struct stat &other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool isOwnLockFile(const struct stat &status)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

// Errors of the open that come from what stands at the name (a link, a
// folder, a file that only its owner may open), not from this process or
// the file system: only those make the entry one to replace.
bool refusedByEntry(int error)
{
    return error == ELOOP || error == EACCES || error == EPERM || error == EISDIR || error == ENXIO
        || error == ETXTBSY || error == EOPNOTSUPP;
}

int lockFile(int descriptor, int operation)
{
    int result;
    do {
        result = ::flock(descriptor, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Removes the entry at fileName only while it is still the one seen, so
// that a lock file another run has made there meanwhile stays. What is left
// between the check and the removal is a window of one system call, open
// only when two runs replace a foreign entry at once and the foreign file
// cannot be locked by this run.
bool removeSeenEntry(int folder, const QByteArray &fileName, const struct stat &seen)
{
    struct stat named {};
    if (::fstatat(folder, fileName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!sameFile(named, seen))
        return true;
    return ::unlinkat(folder, fileName.constData(), 0) == 0 || errno == ENOENT;
}

} // namespace

InstallationLock::~InstallationLock()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool InstallationLock::acquire(RepairFileOperations &operations, const QString &folder, const QString &fileName)
{
    if (m_descriptor >= 0)
        return false;
    RootedDirectory *root = operations.rootDirectory();
    int directory = -1;
    if (!root || root->openDirectory(folder, directory) != RootedDirectory::Status::Ok)
        return false;
    m_descriptor = lockOwnFile(directory, QFile::encodeName(fileName));
    ::close(directory);
    return m_descriptor >= 0;
}

int InstallationLock::lockOwnFile(int folder, const QByteArray &fileName)
{
    for (;;) {
        int descriptor;
        do {
            descriptor =
                ::openat(folder, fileName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0) {
            // A lock file of another user (left from when another user worked
            // here, or put there by one who may write in the folder) is
            // replaced by one of ours rather than refused: a refusal would
            // fail every run for good. Any other failure, a file of ours
            // included, removes nothing: that file may be the one another run
            // holds.
            struct stat seen {};
            if (!refusedByEntry(errno) || ::fstatat(folder, fileName.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0
                || isOwnLockFile(seen) || !removeSeenEntry(folder, fileName, seen))
                return -1;
            continue;
        }
        struct stat opened {};
        if (::fstat(descriptor, &opened) != 0) {
            ::close(descriptor);
            return -1;
        }
        if (!isOwnLockFile(opened)) {
            // Held while it is removed where this run may lock it, so that two
            // runs replacing it at once take turns; one that its owner holds
            // is removed all the same.
            const bool held = lockFile(descriptor, LOCK_EX | LOCK_NB) == 0 || errno == EWOULDBLOCK;
            const bool removed = held && removeSeenEntry(folder, fileName, opened);
            ::close(descriptor);
            if (!removed)
                return -1;
            continue;
        }
        if (lockFile(descriptor, LOCK_EX) != 0) {
            ::close(descriptor);
            return -1;
        }
        // Another run may have replaced the file while this one waited for
        // it: the lock then guards a file that no other run finds.
        struct stat named {};
        const bool current = ::fstatat(folder, fileName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0;
        if (current && sameFile(named, opened))
            return descriptor;
        const int error = errno;
        ::close(descriptor);
        if (!current && error != ENOENT)
            return -1;
    }
}
