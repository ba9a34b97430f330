/*
 * Carries out a repair's file work through an open folder descriptor instead of through path
 * strings. Each method on a relative path asks rootDirectory() for the held root or a freshly
 * opened one, passes the path on to RootedDirectory, and folds the status into a bool, a Presence
 * or a WriteResult. The root therefore has to be set or held before such a call. Absolute paths
 * appear only in the source of copyFile() and in the static functions. Where an errno value
 * matters, it is taken from the root object straight after the failing call, because the next call
 * may reopen that same object.
 */
#include "integrity/RepairFileOperations.h"
#include "platform/SystemCall.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "integrity/RepairTransactionJournal.h"
#include "platform/FileHandle.h"
#include "platform/RootedDirectory.h"
#include "platform/Sha256.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::RootedDirectory;

namespace {

constexpr qsizetype copyBlockBytes = 1024 * 1024;

// Sole owner of one file descriptor, with -1 for none, so that every early return closes it.
// Copying is deleted because two owners would close the same number twice, and the second close
// could hit a file opened in between.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    // Closes early so that the caller sees the result: close() can be the first to report a failed
    // write. The member is cleared beforehand, so neither the destructor nor a second call closes
    // the number again; a call with nothing left to close answers true.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

} // namespace

RepairFileOperations::~RepairFileOperations() = default;

void RepairFileOperations::setInstallationRoot(const QString &root)
{
    // Setting the same path again must not drop the held descriptor, or later calls would go back
    // to resolving the path.
    if (root != m_root)
        m_held.close();
    m_root = root;
}

void RepairFileOperations::holdInstallationRoot(const QString &root, RootedDirectory &directory)
{
    // While the descriptor is held, this path serves only installationRoot() and log messages; the
    // file work does not resolve it.
    m_root = root;
    m_held.adopt(directory.release());
}

void RepairFileOperations::holdSourceRoot(const QString &sourceRoot, RootedDirectory &directory)
{
    m_sourceRoot = sourceRoot;
    m_source.adopt(directory.release());
}

// Hands out a non-const object from a const method because the inspections and the changes share
// it. A held root wins; otherwise m_opened is opened again on each call, and after a failure its
// error() tells presence() and readFile() why.
RootedDirectory *RepairFileOperations::rootDirectory() const
{
    if (m_held.isOpen())
        return const_cast<RootedDirectory *>(&m_held);
    return m_opened.open(m_root) ? &m_opened : nullptr;
}

// Returns a descriptor that the caller must close, or -1. It does not check the file type;
// copyFile() does that on the open descriptor.
int RepairFileOperations::openSource(const QString &source) const
{
    int fd = -1;
    if (m_source.isOpen()) {
        // Below the held folder only, and through no link on the way.
        const QString prefix = m_sourceRoot + u'/';
        // The prefix ends in a slash so that only whole folder names match: with the root
        // "/tmp/s", "/tmp/s/a/b" is opened as "a/b", while "/tmp/sx/a" is refused with -1.
        if (source.startsWith(prefix))
            m_source.openForReading(source.mid(prefix.size()), fd);
        return fd;
    }
    return Platform::retryInterrupted([&] {
        // O_NOFOLLOW guards only the last segment; links in the folders above it are followed
        // here. O_NONBLOCK keeps the open from waiting forever on a FIFO without a writer, and
        // O_CLOEXEC keeps the descriptor out of programs started later.
        return ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
}

QString RepairFileOperations::symbolicLinkOnPath(const QString &relativePath, bool includeLast) const
{
    QString link;
    // An unreadable root or an unusable path is not a link: the change that
    // follows fails on its own.
    if (RootedDirectory *root = rootDirectory())
        root->findSymbolicLink(relativePath, includeLast, link);
    return link;
}

RepairFileOperations::Presence RepairFileOperations::presence(const QString &relativePath) const
{
    RootedDirectory *root = rootDirectory();
    mode_t mode = 0;
    if (!root) {
        // No installation folder: nothing stands below it.
        const int error = m_opened.error();
        return error == ENOENT || error == ENOTDIR ? Presence::Missing : Presence::Unknown;
    }
    switch (root->entryMode(relativePath, mode)) {
    case RootedDirectory::Status::Ok:
        return Presence::Present;
    case RootedDirectory::Status::Missing:
        return Presence::Missing;
    case RootedDirectory::Status::Failed:
        // A file where a folder on the way should be: nothing stands below.
        // A name longer than the file system takes, such as a long file's
        // partial copy, cannot stand anywhere. The walk looks at one name at
        // a time, so the length of the whole path plays no part.
        if (root->error() == ENOTDIR || root->error() == ENAMETOOLONG)
            return Presence::Missing;
        return Presence::Unknown;
    default:
        return Presence::Unknown;
    }
}

// False also covers a look that failed, so it does not prove that no folder stands there.
bool RepairFileOperations::isDirectory(const QString &relativePath) const
{
    RootedDirectory *root = rootDirectory();
    mode_t mode = 0;
    return root && root->entryMode(relativePath, mode) == RootedDirectory::Status::Ok && S_ISDIR(mode);
}

bool RepairFileOperations::readFile(const QString &relativePath, qint64 maximumBytes, QByteArray &content,
                                   int *error) const
{
    // Cleared first, so a failed call never leaves the caller with old content.
    content.clear();
    if (error)
        *error = 0;
    RootedDirectory *root = rootDirectory();
    int fd = -1;
    if (!root) {
        if (error)
            *error = m_opened.error();
        return false;
    }
    if (root->openForReading(relativePath, fd) != RootedDirectory::Status::Ok) {
        if (error)
            *error = root->error();
        return false;
    }
    Descriptor file(fd);
    // One byte beyond the limit reveals a file that is too large: with a limit of 10, the buffer
    // takes 11 bytes, a file of 10 passes and one of 11 or more is refused. The whole buffer is
    // allocated up front, so the limit must be non-negative and modest.
    QByteArray data(maximumBytes + 1, Qt::Uninitialized);
    qsizetype total = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the end of the file
    // or a full buffer.
    while (total < data.size()) {
        const ssize_t n = Platform::retryInterrupted(
            [&] { return ::read(file.get(), data.data() + total, size_t(data.size() - total)); });
        if (n < 0) {
            if (error)
                *error = errno;
            return false;
        }
        if (n == 0)
            break;
        total += n;
    }
    // Too large is not a system error: error stays 0 here, which sets this case apart from a
    // failed read.
    if (total > maximumBytes)
        return false;
    data.truncate(total);
    content = data;
    return true;
}

bool RepairFileOperations::fileDigest(const QString &relativePath, qint64 &size, QByteArray &sha256) const
{
    RootedDirectory *root = rootDirectory();
    int fd = -1;
    if (!root || root->openForReading(relativePath, fd) != RootedDirectory::Status::Ok)
        return false;
    // Size and digest come from the same open file, even if another file takes its name meanwhile.
    const Descriptor file(fd);
    return Platform::sha256OfDescriptor(file.get(), size, sha256);
}

// Looks at the last segment itself but follows links in the folders above it. The answer can be
// outdated by the time of a copy, which is why copyFile() checks the type again on its open
// descriptor.
bool RepairFileOperations::isPlainFile(const QString &absolutePath)
{
    struct stat info;
    return ::lstat(QFile::encodeName(absolutePath).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool RepairFileOperations::isSymbolicLink(const QString &absolutePath)
{
    struct stat info;
    return ::lstat(QFile::encodeName(absolutePath).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool RepairFileOperations::createDirectories(const QString &relativePath)
{
    RootedDirectory *root = rootDirectory();
    return root && root->makeDirectories(relativePath) == RootedDirectory::Status::Ok;
}

bool RepairFileOperations::copyFile(const QString &source, const QString &destination, bool executable,
                                    qint64 maximumBytes)
{
    Descriptor in(openSource(source));
    struct stat info;
    // Checked before the destination is created, so an unusable source leaves nothing behind.
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;

    RootedDirectory *root = rootDirectory();
    int outFd = -1;
    // Nothing is removed when the creation fails, since whatever stands at destination is not this
    // call's file.
    if (!root || root->createFile(destination, 0600, outFd) != RootedDirectory::Status::Ok)
        return false;
    Descriptor out(outFd);
    QByteArray buffer(copyBlockBytes, Qt::Uninitialized);
    // Counted down to 0 when bounded; -1 when not.
    qint64 left = maximumBytes < 0 || maximumBytes == std::numeric_limits<qint64>::max() ? -1 : maximumBytes + 1;
    // With maximumBytes 100, left starts at 101: a source of 500 bytes stops after 101, and one of
    // 40 leaves 61 and ends at the read of 0. The largest qint64 counts as unbounded because
    // adding 1 would overflow.
    while (left != 0) {
        const size_t wanted = left < 0 ? size_t(buffer.size()) : size_t(qMin<qint64>(left, buffer.size()));
        const ssize_t n = Platform::retryInterrupted([&] { return ::read(in.get(), buffer.data(), wanted); });
        if (n < 0 || (n > 0 && !Platform::writeAll(out.get(), buffer.constData(), n))) {
            out.close();
            root->removeFile(destination);
            return false;
        }
        if (n == 0)
            break;
        if (left > 0)
            left -= n;
    }
    // The mode is set before fsync() so that the flush covers it along with the content. The
    // file's name in its folder is a matter for syncDirectory().
    if (!Platform::setOwnFileMode(out.get(), executable ? 0755 : 0644) || ::fsync(out.get()) != 0 || !out.close()) {
        out.close();
        root->removeFile(destination);
        return false;
    }
    return true;
}

// Both names lie below the same root, and a rename cannot cross file systems, so a staged file
// from outside has to come in through copyFile() first.
bool RepairFileOperations::renameFile(const QString &source, const QString &destination)
{
    RootedDirectory *root = rootDirectory();
    return root && root->renameNoReplace(source, destination) == RootedDirectory::Status::Ok;
}

bool RepairFileOperations::replaceFile(const QString &source, const QString &destination)
{
    RootedDirectory *root = rootDirectory();
    return root && root->renameReplacing(source, destination) == RootedDirectory::Status::Ok;
}

bool RepairFileOperations::linkFile(const QString &source, const QString &destination)
{
    RootedDirectory *root = rootDirectory();
    return root && root->linkFile(source, destination) == RootedDirectory::Status::Ok;
}

bool RepairFileOperations::copyInstalledFile(const QString &source, const QString &destination)
{
    RootedDirectory *root = rootDirectory();
    int inFd = -1;
    if (!root || root->openForReading(source, inFd) != RootedDirectory::Status::Ok)
        return false;
    Descriptor in(inFd);
    struct stat info;
    // The temporary name lies in the destination's own folder, so the final step is a rename
    // within one folder.
    const QString temporary = destination + RepairTransactionJournal::temporarySuffix();
    int outFd = -1;
    // If the temporary name cannot be created, the call ends before the clean-up below and leaves
    // alone whatever stands there.
    if (::fstat(in.get(), &info) != 0 || root->createFile(temporary, 0600, outFd) != RootedDirectory::Status::Ok)
        return false;
    Descriptor out(outFd);
    QByteArray buffer(copyBlockBytes, Qt::Uninitialized);
    bool copied = true;
    for (;;) {
        const ssize_t n =
            Platform::retryInterrupted([&] { return ::read(in.get(), buffer.data(), size_t(buffer.size())); });
        if (n < 0 || (n > 0 && !Platform::writeAll(out.get(), buffer.constData(), n)))
            copied = false;
        // A read of 0 ends the loop with copied still true; a failed read or write has set it to
        // false.
        if (n <= 0 || !copied)
            break;
    }
    // The steps stop at the first failure, and the rename comes last, once the content is flushed
    // and closed. The mask keeps only the permission bits: a source mode of 04755 gives 0755. If
    // destination already exists, the rename fails and only the temporary file is removed.
    copied = copied && Platform::setOwnFileMode(out.get(), info.st_mode & 0777) && ::fsync(out.get()) == 0 && out.close()
        && root->renameNoReplace(temporary, destination) == RootedDirectory::Status::Ok;
    if (!copied) {
        out.close();
        root->removeFile(temporary);
    }
    return copied;
}

bool RepairFileOperations::removeFile(const QString &relativePath)
{
    RootedDirectory *root = rootDirectory();
    return root && root->removeFile(relativePath) == RootedDirectory::Status::Ok;
}

bool RepairFileOperations::removeDirectoryTree(const QString &relativePath)
{
    RootedDirectory *root = rootDirectory();
    return root && root->removeTree(relativePath) == RootedDirectory::Status::Ok;
}

bool RepairFileOperations::removeEmptyDirectory(const QString &relativePath)
{
    RootedDirectory *root = rootDirectory();
    return root && root->removeEmptyDirectory(relativePath) == RootedDirectory::Status::Ok;
}

void RepairFileOperations::removeAbandonedTemporaryFiles(const QString &folder, const QStringList &names)
{
    const RootedDirectory *root = rootDirectory();
    QList<RootedDirectory::Entry> entries;
    if (!root || root->list(folder, entries) != RootedDirectory::Status::Ok)
        return;
    for (const RootedDirectory::Entry &entry : std::as_const(entries)) {
        const bool temporary = std::any_of(names.begin(), names.end(), [&](const QString &name) {
            return RootedDirectory::isTemporaryFileOf(entry.path, name);
        });
        if (!S_ISREG(entry.mode) || !temporary)
            continue;
        // An empty folder must not produce a leading slash: "x" stays "x", while in the folder
        // "data" it becomes "data/x".
        const QString relativePath = folder.isEmpty() ? entry.path : folder + u'/' + entry.path;
        const QString path = QDir::toNativeSeparators(QDir(m_root).absoluteFilePath(relativePath));
        // This call goes through rootDirectory() again and may reopen the object behind root, so
        // root is not used after the listing.
        if (removeFile(relativePath))
            qInfo().noquote() << "removed an abandoned temporary file" << path;
        else
            qWarning().noquote() << "abandoned temporary file could not be removed" << path;
    }
}

bool RepairFileOperations::syncDirectory(const QString &relativePath) const
{
    const RootedDirectory *root = rootDirectory();
    return root && root->syncDirectory(relativePath) == RootedDirectory::Status::Ok;
}

RepairFileOperations::WriteResult RepairFileOperations::writeJournal(const QString &relativePath,
                                                                     const QByteArray &document)
{
    return writeInside(relativePath, document);
}

bool RepairFileOperations::writeGenerationMarker(const QString &relativePath, const QByteArray &content)
{
    return writeInside(relativePath, content) == WriteResult::Written;
}

// Separates a write that could not begin from one that failed on the way, so a caller can tell a
// lack of access from, say, a full disk.
RepairFileOperations::WriteResult RepairFileOperations::writeInside(const QString &relativePath,
                                                                    const QByteArray &data)
{
    RootedDirectory *root = rootDirectory();
    if (!root)
        return WriteResult::OpenFailed;
    switch (root->writeAtomically(relativePath, data)) {
    case RootedDirectory::Status::Ok:
        return WriteResult::Written;
    case RootedDirectory::Status::Missing:
    case RootedDirectory::Status::SymbolicLink:
    case RootedDirectory::Status::Untrusted:
        return WriteResult::OpenFailed;
    case RootedDirectory::Status::Exists:
    case RootedDirectory::Status::Failed:
        break;
    }
    // Refused before anything was written, as an open would be.
    const int code = root->error();
    // For example, EROFS gives OpenFailed and ENOSPC gives CommitFailed.
    return code == EACCES || code == EPERM || code == EROFS ? WriteResult::OpenFailed : WriteResult::CommitFailed;
}

RepairFileOperations::WriteResult RepairFileOperations::writeAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return WriteResult::OpenFailed;
    // An uncommitted QSaveFile discards its temporary file.
    // The bytes wait in the file's buffer, and commit() takes a write that
    // the disk refuses while it empties that buffer for success.
    if (file.write(data) != data.size() || !file.flush())
        return WriteResult::CommitFailed;
    // Only commit() renames the temporary file to path; until then the old file keeps its content.
    return file.commit() ? WriteResult::Written : WriteResult::CommitFailed;
}
