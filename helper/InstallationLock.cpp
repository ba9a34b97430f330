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

InstallationLock::~InstallationLock()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool InstallationLock::acquire(RepairFileOperations &operations, const QString &folder, const QString &fileName)
{
    RootedDirectory *root = operations.rootDirectory();
    int directory = -1;
    if (!root || root->openDirectory(folder, directory) != RootedDirectory::Status::Ok)
        return false;
    const QByteArray name = QFile::encodeName(fileName);
    // A lock file of another user (left from when another user worked here,
    // or put there by one who may write in the folder) is replaced by one of
    // ours rather than refused: a refusal would fail every run for good.
    const bool ours = openOwnLock(directory, name)
        || (::unlinkat(directory, name.constData(), 0) == 0 && openOwnLock(directory, name));
    ::close(directory);
    if (!ours)
        return false;
    int result;
    do {
        result = ::flock(m_descriptor, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool InstallationLock::openOwnLock(int folder, const QByteArray &fileName)
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    do {
        m_descriptor =
            ::openat(folder, fileName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (m_descriptor < 0 && errno == EINTR);
    struct stat status {};
    return m_descriptor >= 0 && ::fstat(m_descriptor, &status) == 0 && S_ISREG(status.st_mode)
        && status.st_uid == ::geteuid();
}
