#include "integrity/LauncherUpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ProgramFileNames.h"

using namespace Qt::StringLiterals;

namespace {

const QString unsafePath = u"Unsafe launcher update archive path."_s;
const QString escapedStaging = u"Launcher update archive escaped its staging directory."_s;

constexpr size_t readBlockBytes = 1024 * 1024;

struct ArchiveCloser
{
    void operator()(archive *reader) const { archive_read_free(reader); }
};

// Closes a descriptor when it goes out of scope.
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
    Descriptor(Descriptor &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }

private:
    int m_fd;
};

QString systemError(const char *action, const QString &name, int code)
{
    return u"%1 %2 (system error %3)"_s.arg(QString::fromLatin1(action), name).arg(code);
}

QString archiveError(archive *reader)
{
    const char *text = archive_error_string(reader);
    return text ? QString::fromUtf8(text) : u"Could not read the launcher update archive."_s;
}

bool isCancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

bool hasDotSegment(const QString &name)
{
    static const QRegularExpression pattern(u"(^|/)\\.\\.?(/|$)"_s);
    return pattern.match(name).hasMatch();
}

// Opens (and with create, makes) the directory segment below parent,
// refusing a link in its place.
Descriptor openDirectoryAt(int parent, const QByteArray &segment, bool create)
{
    Descriptor directory(::openat(parent, segment.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.isValid() || errno != ENOENT || !create)
        return directory;
    if (::mkdirat(parent, segment.constData(), 0755) != 0 && errno != EEXIST)
        return Descriptor();
    return Descriptor(::openat(parent, segment.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The directory that holds the last of segments, every step made when
// missing and none of them a link.
Descriptor openParent(int root, const QStringList &segments, qsizetype count, const QString &name, QString &error)
{
    Descriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (qsizetype i = 0; i < count && current.isValid(); ++i)
        current = openDirectoryAt(current.get(), QFile::encodeName(segments.at(i)), true);
    if (!current.isValid())
        error = systemError("Could not create the folder of", name, errno);
    return current;
}

bool writeEntryData(archive *reader, int fd, const QString &name, QString &error, const std::atomic<bool> *cancel)
{
    for (;;) {
        if (isCancelled(cancel)) {
            error = u"Launcher update extraction was cancelled."_s;
            return false;
        }
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        if (status != ARCHIVE_OK) {
            error = archiveError(reader);
            return false;
        }
        // Zip entries come in order; a gap would be a sparse entry, which zip has not.
        if (::lseek(fd, offset, SEEK_SET) != offset) {
            error = systemError("Could not write", name, errno);
            return false;
        }
        const char *data = static_cast<const char *>(block);
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                error = systemError("Could not write", name, written < 0 ? errno : ENOSPC);
                return false;
            }
            data += written;
            size -= size_t(written);
        }
    }
}

bool extractEntry(archive *reader, archive_entry *entry, int root, const QString &rootPath, QString &error,
                  const std::atomic<bool> *cancel)
{
    const char *utf8Name = archive_entry_pathname_utf8(entry);
    if (!utf8Name) {
        error = unsafePath;
        return false;
    }
    QString name = QString::fromUtf8(utf8Name);
    name.replace(u'\\', u'/');
    if (name.trimmed().isEmpty() || name.startsWith(u'/') || name.contains(u':') || hasDotSegment(name)) {
        error = unsafePath;
        return false;
    }
    // After the checks above no name leads out here; kept so that a change
    // to them cannot open a way out.
    const QString rootPrefix = rootPath + u'/';
    if (!QDir::cleanPath(rootPrefix + name).startsWith(rootPrefix)) {
        error = escapedStaging;
        return false;
    }

    const mode_t type = archive_entry_filetype(entry);
    const bool directory = name.endsWith(u'/');
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)
        || (type != AE_IFREG && type != AE_IFDIR) || (type == AE_IFDIR && !directory)) {
        error = unsafePath;
        return false;
    }

    const QStringList segments = name.split(u'/', Qt::SkipEmptyParts);
    if (directory) {
        Descriptor made = openParent(root, segments, segments.size(), name, error);
        return made.isValid();
    }
    if (type != AE_IFREG) {
        error = unsafePath;
        return false;
    }
    Descriptor parent = openParent(root, segments, segments.size() - 1, name, error);
    if (!parent.isValid())
        return false;

    const bool program = segments.size() == 1
        && (segments.first() == Halvern::launcherProgramFileName || segments.first() == Halvern::helperProgramFileName);
    const mode_t mode = program || (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
    // Non-blocking so that a FIFO in the way cannot stall the open; it is
    // refused below like anything else that is not a regular file.
    const QByteArray leaf = QFile::encodeName(segments.last());
    Descriptor file(::openat(parent.get(), leaf.constData(),
                             O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!file.isValid()) {
        error = systemError("Could not create", name, errno);
        return false;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = unsafePath;
        return false;
    }
    if (::ftruncate(file.get(), 0) != 0 || ::fchmod(file.get(), mode) != 0) {
        error = systemError("Could not create", name, errno);
        return false;
    }
    return writeEntryData(reader, file.get(), name, error, cancel);
}

} // namespace

bool extractLauncherUpdateArchive(const QString &archivePath, const QString &packageDir, QString &error,
                                  const std::atomic<bool> *cancel)
{
    const QByteArray rootPath = QFile::encodeName(packageDir);
    Descriptor root(::open(rootPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.isValid()) {
        error = systemError("Could not open", packageDir, errno);
        return false;
    }

    const QString cleanRoot = QDir::cleanPath(QDir(packageDir).absolutePath());

    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    if (!reader) {
        error = u"Could not open the launcher update archive."_s;
        return false;
    }
    // The central directory is what Windows tools read too; a streamed read
    // of local headers could be told another story.
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), readBlockBytes)
        != ARCHIVE_OK) {
        error = archiveError(reader.get());
        return false;
    }

    for (;;) {
        if (isCancelled(cancel)) {
            error = u"Launcher update extraction was cancelled."_s;
            return false;
        }
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A warning here is about the name in the local character set, which
        // is not used: the name is taken as UTF-8 below.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            error = archiveError(reader.get());
            return false;
        }
        if (!extractEntry(reader.get(), entry, root.get(), cleanRoot, error, cancel))
            return false;
    }
    if (archive_read_close(reader.get()) != ARCHIVE_OK) {
        error = archiveError(reader.get());
        return false;
    }
    return true;
}
