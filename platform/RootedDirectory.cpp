/*
 * Performs file operations below a folder held open as the descriptor m_root, walking relative
 * paths one segment at a time so that a symbolic link on the way is reported instead of followed.
 * The object must first get its root through open(), openWalked(), openBelow() or adopt(); without
 * one, operations fail with EBADF. Typically an operation asks openParent() for the parent folder
 * and the last segment, then makes its system call on that pair. Outcomes come back as a Status
 * with the errno value in m_error, which const methods write too, so threads must not share an
 * object without a lock.
 */
#include "platform/RootedDirectory.h"
#include "platform/SystemCall.h"

#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

namespace {

// O_NOFOLLOW covers just the last component of a name, so links are refused along a whole path
// only because the walks pass one segment per call. Given "a/b" at once, the kernel would still
// follow a link at "a".
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Turns "a/b/c" into a, b and c in the file system's encoding. "a//b" and "a/" give an empty
// segment and are refused, as are "." and "..", so walking the result cannot climb above the
// starting folder. On false, segments may hold the part split so far.
bool splitSegments(const QString &relativePath, QList<QByteArray> &segments)
{
    segments.clear();
    if (relativePath.isEmpty() || relativePath.startsWith(u'/'))
        return false;
    for (const QString &segment : relativePath.split(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
        segments.append(QFile::encodeName(segment));
    }
    return true;
}

// Sole owner of a file descriptor, closed on destruction; -1 means it holds none. Copying is
// deleted because two owners would close the same number twice, and the second close could hit a
// descriptor opened in between.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the held descriptor before taking the new one, which therefore must not be the one
    // already held. The close may change errno, so a caller reads errno first.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

int openDirectoryAt(int parent, const char *name)
{
    return retryInterrupted([&] { return ::openat(parent, name, directoryFlags); });
}

// Used after an open failed with ENOTDIR to tell a link from a plain file. A failing fstatat
// counts as "not a link".
bool isLinkAt(int parent, const char *name)
{
    struct stat info;
    return ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The folder name below parent, made first with mode when it is missing and
// create is set; -1 with errno set otherwise, ELOOP for a link.
int openOrCreateDirectoryAt(int parent, const char *name, bool create, mode_t mode)
{
    int fd = openDirectoryAt(parent, name);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST means someone else made the name since the first open. That is no failure here:
        // the second open decides whether it is a folder or, for a link, gives ELOOP.
        if (::mkdirat(parent, name, mode) != 0 && errno != EEXIST)
            return -1;
        fd = openDirectoryAt(parent, name);
    }
    if (fd < 0) {
        // isLinkAt() makes a system call of its own that may overwrite errno, so the open's code
        // is kept first.
        const int code = errno;
        // O_NOFOLLOW answers ELOOP for a link; a link that names a file may
        // come back as ENOTDIR instead.
        errno = code == ENOTDIR && isLinkAt(parent, name) ? ELOOP : code;
    }
    return fd;
}

// Whether a folder open as directory may be changed by no one but root.
bool isRootOnly(const struct stat &info)
{
    // Owner root with mode 0755 passes; mode 01777 does not, because the write bit for others
    // counts whatever the sticky bit says.
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Goes through syscall(), so no libc wrapper for renameat2 is needed; failure is still -1 with
// errno set.
int renameAt2(int fromParent, const char *from, int toParent, const char *to, unsigned int flags)
{
    return int(::syscall(SYS_renameat2, fromParent, from, toParent, to, flags));
}

// A rename that does not replace "to", where the file system refuses
// RENAME_NOREPLACE with EINVAL (FUSE file systems that take no rename flags,
// such as ntfs-3g for a disk formatted for Windows): renamed once a look
// found nothing at "to". Not a second name made first: on FUSE the unlink
// of the old name leaves the file's change time to be read anew, which the
// check of a file just put in place takes for a file changed while read.
int renameNoReplaceWithoutFlags(int fromParent, const char *from, int toParent, const char *to)
{
    struct stat destination;
    if (::fstatat(toParent, to, &destination, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    // Only ENOENT shows that the name is free. With another error, such as EACCES, nothing is
    // known about "to", so the rename is not tried and errno stays as fstatat left it.
    if (errno != ENOENT)
        return -1;
    return ::renameat(fromParent, from, toParent, to);
}

// The names in the folder open as directory, "." and ".." left out. Lists
// through a descriptor of its own, so that the caller's stays where it was.
bool readNames(int directory, QList<QByteArray> &names, int &error)
{
    names.clear();
    // Opening "." gives a new open file description with its own read position. A dup() would
    // share the position with the caller's descriptor, and a second listing could start at the
    // end.
    const int listing = openDirectoryAt(directory, ".");
    if (listing < 0) {
        error = errno;
        return false;
    }
    // On success the stream owns listing and closedir() closes it; only when fdopendir() fails is
    // it still ours to close.
    DIR *stream = ::fdopendir(listing);
    if (!stream) {
        error = errno;
        ::close(listing);
        return false;
    }
    // readdir() returns null both at the end and on an error, and errno alone tells them apart, so
    // it has to be zero before the loop and read before closedir() can change it.
    errno = 0;
    while (const dirent *entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    error = errno;
    ::closedir(stream);
    return error == 0;
}

// Depth-first listing: a folder's entry comes before its contents, and paths are relative to the
// first folder, as in "a", "a/b", "a/b/c". Links are listed but not entered. On failure entries
// keeps what was gathered so far. One descriptor stays open per level of depth while the recursion
// runs.
bool listInto(int directory, const QString &prefix, qsizetype maximumEntries, QList<RootedDirectory::Entry> &entries,
              int &error)
{
    QList<QByteArray> names;
    if (!readNames(directory, names, error))
        return false;
    for (const QByteArray &name : std::as_const(names)) {
        struct stat info;
        if (::fstatat(directory, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            return false;
        }
        // The limit counts entries of the whole tree, since entries is shared by the recursion.
        // With a maximum of 2, two entries succeed and a third finds size 2 and ends the listing
        // with E2BIG.
        if (entries.size() >= maximumEntries) {
            error = E2BIG;
            return false;
        }
        const QString path = prefix.isEmpty() ? QFile::decodeName(name) : prefix + u'/' + QFile::decodeName(name);
        entries.append({path, info.st_mode, qint64(info.st_size)});
        if (!S_ISDIR(info.st_mode))
            continue;
        Descriptor child(openDirectoryAt(directory, name.constData()));
        if (child.get() < 0) {
            // Swapped for a link since the fstatat: listed as what it is now.
            if (errno == ELOOP || (errno == ENOTDIR && isLinkAt(directory, name.constData()))) {
                // S_IFLNK with 0777 is the mode Linux usually reports for a link. The size stays
                // the one read before the swap.
                entries.last().mode = S_IFLNK | 0777;
                continue;
            }
            error = errno;
            return false;
        }
        if (!listInto(child.get(), path, maximumEntries, entries, error))
            return false;
    }
    return true;
}

// Empties the folder open as directory, never leaving it through a link.
bool removeContents(int directory, int &error)
{
    QList<QByteArray> names;
    if (!readNames(directory, names, error))
        return false;

    bool removed = true;
    // A failure does not stop the loop: the remaining entries are still removed and the result is
    // false, so a failed call can leave the folder partly emptied.
    for (const QByteArray &name : std::as_const(names)) {
        struct stat info;
        if (::fstatat(directory, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            removed = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            Descriptor child(openDirectoryAt(directory, name.constData()));
            // A folder can only be removed once empty, so its contents go first. When that fails,
            // the AT_REMOVEDIR call is skipped, as it would only fail with ENOTEMPTY.
            if (child.get() < 0 || !removeContents(child.get(), error)) {
                if (child.get() < 0)
                    error = errno;
                removed = false;
                continue;
            }
            if (::unlinkat(directory, name.constData(), AT_REMOVEDIR) != 0) {
                error = errno;
                removed = false;
            }
        } else if (::unlinkat(directory, name.constData(), 0) != 0) {
            error = errno;
            removed = false;
        }
    }
    return removed;
}

} // namespace

RootedDirectory::~RootedDirectory()
{
    close();
}

// There is no O_NOFOLLOW here, unlike in the walks below the root: the path given as root may lead
// through links or be one. An empty path fails with ENOENT, and any earlier root is closed even
// when opening the new one fails.
bool RootedDirectory::open(const QString &root)
{
    close();
    if (root.isEmpty()) {
        m_error = ENOENT;
        return false;
    }
    m_root = retryInterrupted(
        [&] { return ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    m_error = m_root < 0 ? errno : 0;
    return m_root >= 0;
}

// Reaches an absolute path from "/" one folder at a time, checking each opened folder against
// owners before looking for the next one inside it. Empty parts are skipped, so "/opt//x/" walks
// opt and x, and "/" alone gives the root folder itself. On failure the object stays closed, but
// folders already made with createMissing remain.
RootedDirectory::Status RootedDirectory::openWalked(const QString &absolutePath, Owners owners, bool createMissing)
{
    close();
    if (!absolutePath.startsWith(u'/'))
        return fail(EINVAL);
    QList<QByteArray> segments;
    for (const QString &segment : absolutePath.split(u'/', Qt::SkipEmptyParts)) {
        if (segment == u"." || segment == u"..")
            return fail(EINVAL);
        segments.append(QFile::encodeName(segment));
    }
    // Checks the open descriptor, not the name, so what was checked is the very folder the walk
    // goes on from, even if the name is changed meanwhile.
    auto accepted = [owners](int fd) {
        struct stat info;
        return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)
            && (owners == Owners::Anyone || isRootOnly(info));
    };
    Descriptor current(openDirectoryAt(AT_FDCWD, "/"));
    if (current.get() < 0)
        return fail(errno);
    if (!accepted(current.get())) {
        m_error = EPERM;
        return Status::Untrusted;
    }
    for (const QByteArray &segment : std::as_const(segments)) {
        // The folder above passed the rule, so no one else can put anything
        // here between making a missing folder and opening it.
        const int next = openOrCreateDirectoryAt(current.get(), segment.constData(), createMissing, 0755);
        if (next < 0)
            return fail(errno);
        current.reset(next);
        if (!accepted(current.get())) {
            m_error = EPERM;
            return Status::Untrusted;
        }
    }
    m_root = current.release();
    m_error = 0;
    return Status::Ok;
}

// directory must be another object: close() runs first, so passing this one would leave it without
// a root and fail with EBADF. An empty relativePath opens the same folder a second time, with a
// descriptor of its own.
RootedDirectory::Status RootedDirectory::openBelow(const RootedDirectory &directory, const QString &relativePath)
{
    close();
    int fd = -1;
    const Status status = directory.openDirectory(relativePath, fd);
    m_error = directory.error();
    if (status == Status::Ok)
        m_root = fd;
    return status;
}

// Takes ownership of descriptor without checking that it is an open folder; close() will close it
// later.
void RootedDirectory::adopt(int descriptor)
{
    close();
    m_root = descriptor;
    m_error = 0;
}

// Hands ownership to the caller, who must close the descriptor. This object is then closed, and -1
// is returned when it already was.
int RootedDirectory::release()
{
    const int descriptor = m_root;
    m_root = -1;
    return descriptor;
}

void RootedDirectory::close()
{
    if (m_root >= 0)
        ::close(m_root);
    m_root = -1;
}

// Takes the code by value, so "return fail(errno)" stores it before the caller's Descriptor
// objects are destroyed and their close() can change errno. Codes without a Status of their own,
// such as EINVAL or EACCES, become Failed, and m_error tells them apart.
RootedDirectory::Status RootedDirectory::fail(int code) const
{
    m_error = code;
    switch (code) {
    case ENOENT:
        return Status::Missing;
    case EEXIST:
        return Status::Exists;
    case ELOOP:
        return Status::SymbolicLink;
    default:
        return Status::Failed;
    }
}

// For "a/b/c.txt" opens a, then b inside a, and returns b's descriptor with leaf "c.txt"; for
// "c.txt" alone the parent is a duplicate of the root. The leaf is neither opened nor checked, so
// callers must refuse to follow a link there themselves. On Ok the caller owns parent; otherwise
// it is -1. With create set, missing parents are made with mode, and they stay if a later step
// fails.
RootedDirectory::Status RootedDirectory::openParent(const QString &relativePath, bool create, mode_t mode,
                                                    int &parent, QByteArray &leaf) const
{
    parent = -1;
    QList<QByteArray> segments;
    if (m_root < 0)
        return fail(EBADF);
    if (!splitSegments(relativePath, segments))
        return fail(EINVAL);
    leaf = segments.takeLast();
    // Close-on-exec like every other descriptor here: another thread may
    // start a program while this one walks.
    Descriptor current(::fcntl(m_root, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return fail(errno);
    for (const QByteArray &segment : std::as_const(segments)) {
        const int next = openOrCreateDirectoryAt(current.get(), segment.constData(), create, mode);
        if (next < 0)
            return fail(errno);
        current.reset(next);
    }
    parent = current.release();
    m_error = 0;
    return Status::Ok;
}

// Finds the first link on the path: if b in "a/b/c" is a link, link becomes "a/b". Ok with an
// empty link means none was found, which includes a path that ends early at a missing name or a
// plain file. With includeLast false, a link at the last segment is ignored.
RootedDirectory::Status RootedDirectory::findSymbolicLink(const QString &relativePath, bool includeLast,
                                                          QString &link) const
{
    link.clear();
    QList<QByteArray> segments;
    if (m_root < 0)
        return fail(EBADF);
    if (!splitSegments(relativePath, segments))
        return fail(EINVAL);
    Descriptor current(::fcntl(m_root, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return fail(errno);
    QStringList walked;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QByteArray &segment = segments.at(i);
        const bool last = i == segments.size() - 1;
        struct stat info;
        if (::fstatat(current.get(), segment.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                break;
            return fail(errno);
        }
        walked.append(QFile::decodeName(segment));
        if (S_ISLNK(info.st_mode)) {
            if (last && !includeLast)
                break;
            link = walked.join(u'/');
            break;
        }
        // The last segment need not be opened, and nothing can lie below something that is not a
        // folder, so the search ends with link empty.
        if (last || !S_ISDIR(info.st_mode))
            break;
        const int next = openDirectoryAt(current.get(), segment.constData());
        if (next < 0) {
            // Swapped for a link between the two calls.
            if (errno == ELOOP || (errno == ENOTDIR && isLinkAt(current.get(), segment.constData()))) {
                link = walked.join(u'/');
                break;
            }
            return fail(errno);
        }
        current.reset(next);
    }
    m_error = 0;
    return Status::Ok;
}

// Gives the type and permission bits of the entry itself, so a link shows as S_IFLNK even when its
// target is gone. mode is 0 on failure.
RootedDirectory::Status RootedDirectory::entryMode(const QString &relativePath, mode_t &mode) const
{
    mode = 0;
    int parentFd;
    QByteArray leaf;
    const Status status = openParent(relativePath, false, 0, parentFd, leaf);
    if (status != Status::Ok)
        return status;
    Descriptor parent(parentFd);
    struct stat info;
    if (::fstatat(parent.get(), leaf.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno);
    mode = info.st_mode;
    return Status::Ok;
}

RootedDirectory::Status RootedDirectory::entryStatus(const QString &relativePath, struct stat &status) const
{
    int parentFd;
    QByteArray leaf;
    const Status result = openParent(relativePath, false, 0, parentFd, leaf);
    if (result != Status::Ok)
        return result;
    Descriptor parent(parentFd);
    if (::fstatat(parent.get(), leaf.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno);
    m_error = 0;
    return Status::Ok;
}

RootedDirectory::Status RootedDirectory::openDirectory(const QString &relativePath, int &descriptor) const
{
    descriptor = -1;
    if (m_root < 0)
        return fail(EBADF);
    if (relativePath.isEmpty()) {
        // The root has no parent to look it up in, so "." is opened instead. That gives the caller
        // a descriptor to close without touching m_root.
        descriptor = openDirectoryAt(m_root, ".");
        if (descriptor < 0)
            return fail(errno);
        m_error = 0;
        return Status::Ok;
    }
    int parentFd;
    QByteArray leaf;
    const Status status = openParent(relativePath, false, 0, parentFd, leaf);
    if (status != Status::Ok)
        return status;
    Descriptor parent(parentFd);
    const int fd = openDirectoryAt(parent.get(), leaf.constData());
    if (fd < 0) {
        // The open answers ENOTDIR both for a plain file and possibly for a link; the extra look
        // turns the latter into SymbolicLink.
        if (errno == ENOTDIR && isLinkAt(parent.get(), leaf.constData()))
            return fail(ELOOP);
        return fail(errno);
    }
    descriptor = fd;
    m_error = 0;
    return Status::Ok;
}

// Lists one level, with bare names instead of paths and in the order readdir() gives them. An
// entry that vanishes between reading the names and fstatat ends the call with Missing, and
// entries then holds only those before it.
RootedDirectory::Status RootedDirectory::list(const QString &relativePath, QList<Entry> &entries) const
{
    entries.clear();
    int fd = -1;
    const Status status = openDirectory(relativePath, fd);
    if (status != Status::Ok)
        return status;
    Descriptor directory(fd);
    QList<QByteArray> names;
    int code = 0;
    if (!readNames(directory.get(), names, code))
        return fail(code);
    for (const QByteArray &name : std::as_const(names)) {
        struct stat info;
        if (::fstatat(directory.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(errno);
        entries.append({QFile::decodeName(name), info.st_mode, qint64(info.st_size)});
    }
    m_error = 0;
    return Status::Ok;
}

RootedDirectory::Status RootedDirectory::listTree(qsizetype maximumEntries, QList<Entry> &entries) const
{
    entries.clear();
    if (m_root < 0)
        return fail(EBADF);
    int code = 0;
    if (!listInto(m_root, QString(), maximumEntries, entries, code))
        return fail(code);
    m_error = 0;
    return Status::Ok;
}

// Makes the missing parents as well as the last folder, with mode less the umask. A folder already
// there counts as success and keeps its permissions.
RootedDirectory::Status RootedDirectory::makeDirectories(const QString &relativePath, mode_t mode)
{
    int parentFd;
    QByteArray leaf;
    const Status status = openParent(relativePath, true, mode, parentFd, leaf);
    if (status != Status::Ok)
        return status;
    Descriptor parent(parentFd);
    if (::mkdirat(parent.get(), leaf.constData(), mode) == 0)
        return Status::Ok;
    if (errno != EEXIST)
        return fail(errno);
    // EEXIST does not say what is there. Opening it as a folder accepts only a real one: a link
    // gives SymbolicLink and a plain file Failed.
    Descriptor existing(openDirectoryAt(parent.get(), leaf.constData()));
    if (existing.get() < 0) {
        if (errno == ENOTDIR && isLinkAt(parent.get(), leaf.constData()))
            return fail(ELOOP);
        return fail(errno);
    }
    m_error = 0;
    return Status::Ok;
}

// The parent folder must exist. O_EXCL makes any entry already at the name fail with EEXIST, a
// dangling link included, so an Ok descriptor refers to a newly made file. The caller closes it.
RootedDirectory::Status RootedDirectory::createFile(const QString &relativePath, mode_t mode, int &descriptor)
{
    descriptor = -1;
    int parentFd;
    QByteArray leaf;
    const Status status = openParent(relativePath, false, 0, parentFd, leaf);
    if (status != Status::Ok)
        return status;
    Descriptor parent(parentFd);
    const int fd = retryInterrupted([&] {
        return ::openat(parent.get(), leaf.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (fd < 0)
        return fail(errno);
    descriptor = fd;
    m_error = 0;
    return Status::Ok;
}

RootedDirectory::Status RootedDirectory::openForReading(const QString &relativePath, int &descriptor) const
{
    descriptor = -1;
    int parentFd;
    QByteArray leaf;
    const Status status = openParent(relativePath, false, 0, parentFd, leaf);
    if (status != Status::Ok)
        return status;
    Descriptor parent(parentFd);
    Descriptor file;
    const int fd = retryInterrupted([&] {
        // The type is known only after opening. O_NONBLOCK keeps the open of a FIFO without a
        // writer from hanging, and O_NOCTTY keeps a terminal from becoming the controlling one;
        // the fstat below then turns both away.
        return ::openat(parent.get(), leaf.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (fd < 0)
        return fail(errno);
    file.reset(fd);
    struct stat info;
    if (::fstat(file.get(), &info) != 0)
        return fail(errno);
    if (!S_ISREG(info.st_mode))
        return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    descriptor = file.release();
    m_error = 0;
    return Status::Ok;
}

RootedDirectory::Status RootedDirectory::renameNoReplace(const QString &from, const QString &to)
{
    return betweenParents(from, to, [](int fromParent, const char *fromLeaf, int toParent, const char *toLeaf) {
        if (renameAt2(fromParent, fromLeaf, toParent, toLeaf, RENAME_NOREPLACE) == 0)
            return 0;
        // EINVAL also comes back for moving a folder into itself; the fallback then fails as well,
        // so nothing is moved. Other errors, EEXIST among them, are final.
        if (errno != EINVAL)
            return -1;
        return renameNoReplaceWithoutFlags(fromParent, fromLeaf, toParent, toLeaf);
    });
}

RootedDirectory::Status RootedDirectory::renameReplacing(const QString &from, const QString &to)
{
    // renameat2 without flags is renameat.
    return renameWithFlags(from, to, 0);
}

RootedDirectory::Status RootedDirectory::renameWithFlags(const QString &from, const QString &to, unsigned int flags)
{
    return betweenParents(from, to, [flags](int fromParent, const char *fromLeaf, int toParent, const char *toLeaf) {
        return renameAt2(fromParent, fromLeaf, toParent, toLeaf, flags);
    });
}

RootedDirectory::Status RootedDirectory::linkFile(const QString &from, const QString &to)
{
    // Without AT_SYMLINK_FOLLOW a link at "from" gets the second name itself.
    return betweenParents(from, to, [](int fromParent, const char *fromLeaf, int toParent, const char *toLeaf) {
        return ::linkat(fromParent, fromLeaf, toParent, toLeaf, 0);
    });
}

// Resolves both parents before making the call, and holds them open so that it acts on exactly
// those two folders. call must return 0 on success, or another value with errno set. Parents are
// not created, so a missing target folder gives Missing.
RootedDirectory::Status RootedDirectory::betweenParents(
    const QString &from, const QString &to, const std::function<int(int, const char *, int, const char *)> &call)
{
    int fromFd;
    int toFd;
    QByteArray fromLeaf;
    QByteArray toLeaf;
    Status status = openParent(from, false, 0, fromFd, fromLeaf);
    if (status != Status::Ok)
        return status;
    Descriptor fromParent(fromFd);
    status = openParent(to, false, 0, toFd, toLeaf);
    if (status != Status::Ok)
        return status;
    Descriptor toParent(toFd);
    if (call(fromParent.get(), fromLeaf.constData(), toParent.get(), toLeaf.constData()) != 0)
        return fail(errno);
    m_error = 0;
    return Status::Ok;
}

RootedDirectory::Status RootedDirectory::removeFile(const QString &relativePath)
{
    return unlinkLeaf(relativePath, 0);
}

RootedDirectory::Status RootedDirectory::removeEmptyDirectory(const QString &relativePath)
{
    return unlinkLeaf(relativePath, AT_REMOVEDIR);
}

// With flags 0 a folder is refused, and with AT_REMOVEDIR anything but an empty folder. A link at
// the last segment is removed itself, not its target.
RootedDirectory::Status RootedDirectory::unlinkLeaf(const QString &relativePath, int flags)
{
    int parentFd;
    QByteArray leaf;
    const Status status = openParent(relativePath, false, 0, parentFd, leaf);
    if (status != Status::Ok)
        return status;
    Descriptor parent(parentFd);
    if (::unlinkat(parent.get(), leaf.constData(), flags) != 0)
        return fail(errno);
    m_error = 0;
    return Status::Ok;
}

// Takes only a folder at relativePath: a link gives SymbolicLink and a plain file Failed with
// ENOTDIR. When some content cannot be removed, the folder stays with whatever is left in it.
RootedDirectory::Status RootedDirectory::removeTree(const QString &relativePath)
{
    int parentFd;
    QByteArray leaf;
    const Status status = openParent(relativePath, false, 0, parentFd, leaf);
    if (status != Status::Ok)
        return status;
    Descriptor parent(parentFd);
    Descriptor tree(openDirectoryAt(parent.get(), leaf.constData()));
    if (tree.get() < 0) {
        if (errno == ENOTDIR && isLinkAt(parent.get(), leaf.constData()))
            return fail(ELOOP);
        return fail(errno);
    }
    int code = 0;
    if (!removeContents(tree.get(), code))
        return fail(code);
    tree.reset();
    if (::unlinkat(parent.get(), leaf.constData(), AT_REMOVEDIR) != 0)
        return fail(errno);
    m_error = 0;
    return Status::Ok;
}

// fsync on a folder writes out its entries, so this is what makes a name created, renamed or
// removed in it last through a power cut. Syncing a file alone does not cover its name.
RootedDirectory::Status RootedDirectory::syncDirectory(const QString &relativePath) const
{
    int fd = -1;
    const Status status = openDirectory(relativePath, fd);
    if (status != Status::Ok)
        return status;
    const Descriptor folder(fd);
    if (::fsync(folder.get()) != 0)
        return fail(errno);
    m_error = 0;
    return Status::Ok;
}

bool RootedDirectory::isTemporaryFileOf(const QString &name, const QString &leaf)
{
    // leaf + '.' + a 64-bit number in base 36 + ".tmp", as written below.
    const QLatin1StringView suffix(".tmp");
    if (leaf.isEmpty() || !name.startsWith(leaf + u'.') || !name.endsWith(suffix))
        return false;
    const QStringView number = QStringView(name).sliced(leaf.size() + 1).chopped(suffix.size());
    bool ok = false;
    Q_UNUSED(number.toULongLong(&ok, 36));
    // toULongLong() also accepts forms that are never written, such as uppercase digits, hence the
    // check of each character. Thirteen digits are enough because 2^64 lies between 36^12 and
    // 36^13. For leaf "a.json", "a.json.1z.tmp" matches, with 1z being 71.
    return ok && number.size() <= 13 && std::all_of(number.begin(), number.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z');
           });
}

// Readers see either the old file or the complete new one, because the data goes to a temporary
// file that is then renamed over the target. The new file gets mode less the umask, not the old
// file's permissions, and a link at the target is replaced itself. The folder is not synced here;
// syncDirectory() does that.
RootedDirectory::Status RootedDirectory::writeAtomically(const QString &relativePath, const QByteArray &data,
                                                         mode_t mode)
{
    int parentFd;
    QByteArray leaf;
    const Status status = openParent(relativePath, false, 0, parentFd, leaf);
    if (status != Status::Ok)
        return status;
    Descriptor parent(parentFd);

    QByteArray temporary;
    Descriptor file;
    for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
        // The temporary file is in the target's own folder because rename cannot cross file
        // systems. The name follows the pattern that isTemporaryFileOf() recognises, so the two
        // must change together.
        temporary = leaf + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        const int fd = retryInterrupted([&] {
            return ::openat(parent.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode);
        });
        if (fd < 0 && errno != EEXIST)
            return fail(errno);
        // After EEXIST fd is -1, so file stays empty and the loop draws another name. Sixteen
        // clashes in a row end in Exists.
        file.reset(fd);
    }
    if (file.get() < 0)
        return fail(EEXIST);

    if (!writeAll(file.get(), data.constData(), data.size())) {
        const int code = errno;
        ::unlinkat(parent.get(), temporary.constData(), 0);
        return fail(code);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file. close() can report a late write error, so it is checked too. release()
    // gives the number up first, so the destructor does not close it again; if fsync fails, close
    // is skipped and the destructor does it.
    if (::fsync(file.get()) != 0 || ::close(file.release()) != 0) {
        const int code = errno;
        ::unlinkat(parent.get(), temporary.constData(), 0);
        return fail(code);
    }
    if (::renameat(parent.get(), temporary.constData(), parent.get(), leaf.constData()) != 0) {
        // The code is saved before the cleanup, since unlinkat may overwrite errno. The target is
        // still as it was at this point.
        const int code = errno;
        ::unlinkat(parent.get(), temporary.constData(), 0);
        return fail(code);
    }
    m_error = 0;
    return Status::Ok;
}

} // namespace Platform
