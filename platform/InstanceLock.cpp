#include "platform/InstanceLock.h"
#include "platform/SystemCall.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

namespace {

// 0 when path is a real directory (not a link) owned by us that no other
// user can enter, else an errno value.
int privateFolderError(const QByteArray &path)
{
    struct stat status{};
    if (::lstat(path.constData(), &status) != 0)
        return errno;
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return EPERM;
    return 0;
}

} // namespace

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::Result InstanceLock::acquire(const QString &path, int &error)
{
    error = 0;
    if (isHeld())
        return Result::Acquired;
    const QByteArray encoded = QFile::encodeName(path);
    // The holder removes the file as it lets go. The file opened just before
    // that may be locked afterwards, but no one else will look for it: such
    // a lock is no lock, and the file now under the name is tried instead.
    // Each new try means another launcher has just let go.
    constexpr int maximumAttempts = 16;
    for (int attempt = 0; attempt < maximumAttempts; ++attempt) {
        struct stat locked{};
        int descriptor = -1;
        const Result result = lockFile(encoded, descriptor, locked, error);
        if (result != Result::Acquired)
            return result;
        struct stat named{};
        const bool found = ::lstat(encoded.constData(), &named) == 0;
        const int lookupError = found ? 0 : errno;
        if (found && named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
            m_descriptor = descriptor;
            m_path = encoded;
            m_device = locked.st_dev;
            m_inode = locked.st_ino;
            return Result::Acquired;
        }
        ::close(descriptor);
        if (!found && lookupError != ENOENT) {
            error = lookupError;
            return Result::Failed;
        }
    }
    error = EWOULDBLOCK;
    return Result::HeldElsewhere;
}

InstanceLock::Result InstanceLock::lockFile(const QByteArray &path, int &descriptor, struct stat &status,
                                            int &error)
{
    descriptor = retryInterrupted([&] {
        return ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, S_IRUSR | S_IWUSR);
    });
    if (descriptor < 0) {
        error = errno;
        return Result::Failed;
    }
    if (::fstat(descriptor, &status) != 0) {
        error = errno;
        ::close(descriptor);
        return Result::Failed;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        error = S_ISREG(status.st_mode) ? EPERM : EINVAL;
        ::close(descriptor);
        return Result::Failed;
    }
    const int locked = retryInterrupted([&] { return ::flock(descriptor, LOCK_EX | LOCK_NB); });
    if (locked != 0) {
        error = errno;
        ::close(descriptor);
        return error == EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
    }
    return Result::Acquired;
}

void InstanceLock::release()
{
    if (m_descriptor < 0)
        return;
    // Removed while still locked, so that whoever opened it meanwhile sees
    // it gone once it gets the lock; and only when the name is still ours.
    struct stat named{};
    if (::lstat(m_path.constData(), &named) == 0 && named.st_dev == m_device && named.st_ino == m_inode)
        ::unlink(m_path.constData());
    ::close(m_descriptor);
    m_descriptor = -1;
    m_path.clear();
}

QString InstanceLock::privateRuntimeDirectory(int &error)
{
    error = 0;
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty()) {
        error = ENOENT;
        return {};
    }
    error = privateFolderError(QFile::encodeName(directory));
    return error == 0 ? directory : QString();
}

QString InstanceLock::socketPath(const QString &path, int &error)
{
    error = 0;
    // Qt's local sockets take a name only when it and its terminating zero
    // leave a byte of the address free.
    if (QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path)) - 1)
        return path;
    const QByteArray folder = "/tmp/halvern-" + QByteArray::number(::geteuid());
    if (::mkdir(folder.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        error = errno;
        return {};
    }
    error = privateFolderError(folder);
    if (error != 0)
        return {};
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256).toHex();
    return QFile::decodeName(folder + '/' + digest.left(32));
}

} // namespace Platform
