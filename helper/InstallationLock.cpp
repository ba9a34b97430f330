#include "helper/InstallationLock.h"
#include "platform/SystemCall.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <stdio.h>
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
    return Platform::retryInterrupted([&] { return ::flock(descriptor, operation); });
}

// Removes the foreign entry at fileName only while it is still the one
// seen, so that a lock file another run has made there meanwhile stays,
// even one that took over the number of the entry removed. Used only where
// the file system cannot exchange two names: a window of one system call is
// left between the check and the removal.
bool removeSeenEntry(int folder, const QByteArray &fileName, const struct stat &seen)
{
    struct stat named {};
    if (::fstatat(folder, fileName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!sameFile(named, seen) || isOwnLockFile(named))
        return true;
    return ::unlinkat(folder, fileName.constData(), 0) == 0 || errno == ENOENT;
}

// A new file of ours beside fileName, under a name no other run uses.
int makeReplacement(int folder, const QByteArray &fileName, QByteArray &replacementName)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        replacementName = fileName + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        const int descriptor = Platform::retryInterrupted([&] {
            return ::openat(folder, replacementName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

// Puts a new lock file of ours, already locked, in the place of the foreign
// entry at fileName in one step, by exchanging the two names: removing the
// entry first would leave the name empty, and a run that saw the foreign
// entry could then remove the lock file that another run had just made and
// locked there. When what comes out is a lock file of ours after all
// (another run replaced the foreign entry first), its holder may still be
// working: this run waits for it, while the new file at the name keeps every
// later run waiting in turn. The locked descriptor, -1 when the entry
// cannot be replaced, or nothing when the name is to be tried again.
std::optional<int> replaceForeignEntry(int folder, const QByteArray &fileName)
{
    QByteArray replacementName;
    const int replacement = makeReplacement(folder, fileName, replacementName);
    if (replacement < 0)
        return -1;
    const auto discard = [&] {
        ::unlinkat(folder, replacementName.constData(), 0);
        ::close(replacement);
    };
    if (lockFile(replacement, LOCK_EX) != 0) {
        discard();
        return -1;
    }
    if (::renameat2(folder, fileName.constData(), folder, replacementName.constData(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        discard();
        if (error == ENOENT)
            return std::nullopt;
        if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
            return -1;
        struct stat seen {};
        if (::fstatat(folder, fileName.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return std::nullopt;
            return -1;
        }
        if (S_ISDIR(seen.st_mode) || !removeSeenEntry(folder, fileName, seen))
            return -1;
        return std::nullopt;
    }

    // replacementName now names what stood at fileName.
    struct stat taken {};
    const bool found = ::fstatat(folder, replacementName.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0;
    bool released = !found || !isOwnLockFile(taken);
    if (!released) {
        const int previous = Platform::retryInterrupted(
            [&] { return ::openat(folder, replacementName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
        released = previous >= 0 && lockFile(previous, LOCK_EX) == 0;
        if (previous >= 0)
            ::close(previous);
    }
    if (!released || (found && S_ISDIR(taken.st_mode))) {
        // A folder is not removed, and a holder not waited for may still be
        // working: what stood at the name goes back.
        ::renameat2(folder, fileName.constData(), folder, replacementName.constData(), RENAME_EXCHANGE);
        discard();
        return -1;
    }
    ::unlinkat(folder, replacementName.constData(), 0);
    return replacement;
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
    std::optional<struct stat> refusedOwn;
    for (;;) {
        const int descriptor = Platform::retryInterrupted([&] {
            return ::openat(folder, fileName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        });
        if (descriptor < 0) {
            // A lock file of another user (left from when another user worked
            // here, or put there by one who may write in the folder) is
            // replaced by one of ours rather than refused: a refusal would
            // fail every run for good. Any other failure removes nothing, and
            // neither does a file of ours: that file may be the one another
            // run holds.
            struct stat seen {};
            if (!refusedByEntry(errno) || ::fstatat(folder, fileName.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
                return -1;
            if (isOwnLockFile(seen)) {
                // Another run may have put it there after the entry that
                // refused this open: one more try, but a file of ours that
                // refuses it twice stays refused.
                if (refusedOwn && sameFile(*refusedOwn, seen))
                    return -1;
                refusedOwn = seen;
                continue;
            }
            if (S_ISDIR(seen.st_mode))
                return -1;
            if (const std::optional<int> locked = replaceForeignEntry(folder, fileName))
                return *locked;
            continue;
        }
        struct stat opened {};
        if (::fstat(descriptor, &opened) != 0) {
            ::close(descriptor);
            return -1;
        }
        if (!isOwnLockFile(opened)) {
            ::close(descriptor);
            if (const std::optional<int> locked = replaceForeignEntry(folder, fileName))
                return *locked;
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
