#include "integrity/LauncherUpdateArchive.h"
#include "platform/SystemCall.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ProgramFileNames.h"
#include "platform/FileHandle.h"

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
    // Closes now; false when the close reported an error.
    bool close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

QString systemError(const char *action, const QString &name, int code)
{
    return u"%1 %2 (system error %3)"_s.arg(QString::fromLatin1(action), name, QString::number(code));
}

QString archiveError(archive *reader)
{
    const char *text = archive_error_string(reader);
    return text ? QString::fromUtf8(text) : u"Could not read the launcher update archive."_s;
}

// libarchive converts every entry name through the character set of the
// calling thread's locale: under "C" (a service, a cleared environment) a
// name beyond ASCII does not convert at all, marked as UTF-8 or not, and the
// package is refused. Names are read as UTF-8 whatever the locale, so the
// archive is read with a UTF-8 character set on this thread, and the thread
// gets its own locale back afterwards.
class Utf8NamesOnThisThread
{
public:
    Utf8NamesOnThisThread()
    {
        for (const char *name : {"C.UTF-8", "C.utf8"}) {
            const locale_t base = ::duplocale(LC_GLOBAL_LOCALE);
            if (base == locale_t(0))
                return;
            m_locale = ::newlocale(LC_CTYPE_MASK, name, base);
            if (m_locale != locale_t(0)) {
                m_previous = ::uselocale(m_locale);
                return;
            }
            ::freelocale(base);
        }
    }
    ~Utf8NamesOnThisThread()
    {
        if (m_locale == locale_t(0))
            return;
        ::uselocale(m_previous);
        ::freelocale(m_locale);
    }
    Utf8NamesOnThisThread(const Utf8NamesOnThisThread &) = delete;
    Utf8NamesOnThisThread &operator=(const Utf8NamesOnThisThread &) = delete;

private:
    locale_t m_locale = locale_t(0);
    locale_t m_previous = locale_t(0);
};

bool isCancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

bool hasDotSegment(const QString &name)
{
    static const QRegularExpression pattern(u"(^|/)\\.\\.?(/|$)"_s);
    return pattern.match(name).hasMatch();
}

Descriptor openDirectoryAt(int parent, const QByteArray &segment)
{
    return Descriptor(Platform::retryInterrupted(
        [&] { return ::openat(parent, segment.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

// Opens (and with create, makes) the directory segment below parent,
// refusing a link in its place.
Descriptor openDirectoryAt(int parent, const QByteArray &segment, bool create)
{
    Descriptor directory = openDirectoryAt(parent, segment);
    if (directory.isValid() || errno != ENOENT || !create)
        return directory;
    if (::mkdirat(parent, segment.constData(), 0755) != 0 && errno != EEXIST)
        return Descriptor();
    return openDirectoryAt(parent, segment);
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
        if (!Platform::writeAll(fd, static_cast<const char *>(block), qint64(size))) {
            error = systemError("Could not write", name, errno);
            return false;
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
    Descriptor file(Platform::retryInterrupted([&] {
        return ::openat(parent.get(), leaf.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    }));
    if (!file.isValid()) {
        error = systemError("Could not create", name, errno);
        return false;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = unsafePath;
        return false;
    }
    if (Platform::retryInterrupted([&] { return ::ftruncate(file.get(), 0); }) != 0
        || !Platform::setOwnFileMode(file.get(), mode)) {
        error = systemError("Could not create", name, errno);
        return false;
    }
    if (!writeEntryData(reader, file.get(), name, error, cancel))
        return false;
    // Some file systems report a failed write only when the file is closed.
    if (!file.close()) {
        error = systemError("Could not write", name, errno);
        return false;
    }
    return true;
}

// Reads at an offset without moving the descriptor's own position, which
// libarchive reads from.
qint64 readAt(int fd, qint64 offset, uchar *data, qint64 size)
{
    qint64 total = 0;
    while (total < size) {
        const ssize_t n = Platform::retryInterrupted(
            [&] { return ::pread(fd, data + total, size_t(size - total), off_t(offset + total)); });
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

// Reads a file forwards through a window, for records that span reads.
class ForwardReader
{
public:
    ForwardReader(int fd, qint64 offset, qint64 length) : m_fd(fd), m_offset(offset), m_remaining(length) {}

    // The next count bytes, or nullptr when the file ends first.
    const uchar *peek(qsizetype count)
    {
        if (m_buffer.size() - m_position < count) {
            m_buffer.remove(0, m_position);
            m_position = 0;
            const qint64 wanted = std::min(m_remaining, std::max<qint64>(count - m_buffer.size(), 256 * 1024));
            const qsizetype had = m_buffer.size();
            m_buffer.resize(had + wanted);
            const qint64 got =
                wanted > 0 ? readAt(m_fd, m_offset, reinterpret_cast<uchar *>(m_buffer.data()) + had, wanted) : 0;
            m_buffer.resize(had + got);
            m_offset += got;
            m_remaining -= got;
            if (m_buffer.size() < count)
                return nullptr;
        }
        return reinterpret_cast<const uchar *>(m_buffer.constData()) + m_position;
    }
    void skip(qsizetype count) { m_position += count; }

private:
    int m_fd;
    qint64 m_offset;
    QByteArray m_buffer;
    qsizetype m_position = 0;
    qint64 m_remaining;
};

enum class StoredTypes { OnlyFilesAndDirectories, Other, Unreadable };

constexpr quint32 endOfDirectorySignature = 0x06054b50;
constexpr quint32 zip64EndOfDirectorySignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr quint32 directoryRecordSignature = 0x02014b50;
constexpr int unixHost = 3;

struct CentralDirectory
{
    qint64 offset = 0;
    qint64 size = 0;
};

bool readAt(int fd, qint64 fileSize, qint64 offset, uchar *data, qint64 size)
{
    return offset >= 0 && offset <= fileSize && readAt(fd, offset, data, size) == size;
}

// Finds the central directory from the last end record (zip64 included)
// whose figures fit the file.
bool locateCentralDirectory(int file, qint64 fileSize, CentralDirectory &directory)
{
    constexpr qint64 endRecordBytes = 22;
    const qint64 tailSize = std::min<qint64>(fileSize, endRecordBytes + 0xffff);
    QByteArray tail(tailSize, Qt::Uninitialized);
    auto *data = reinterpret_cast<uchar *>(tail.data());
    if (tailSize < endRecordBytes || !readAt(file, fileSize, fileSize - tailSize, data, tailSize))
        return false;
    for (qint64 at = tailSize - endRecordBytes; at >= 0; --at) {
        const uchar *record = data + at;
        if (qFromLittleEndian<quint32>(record) != endOfDirectorySignature
            || qFromLittleEndian<quint16>(record + 4) != 0 || qFromLittleEndian<quint16>(record + 6) != 0)
            continue;
        const qint64 endOffset = fileSize - tailSize + at;
        directory.size = qFromLittleEndian<quint32>(record + 12);
        directory.offset = qFromLittleEndian<quint32>(record + 16);
        // A full field asks for the zip64 end record. Exactly 65535 entries
        // fill the count without one: writers add it only for more, and the
        // classic figures are then the real ones.
        uchar locator[20];
        uchar zip64End[56];
        if ((directory.size == 0xffffffff || directory.offset == 0xffffffff
             || qFromLittleEndian<quint16>(record + 10) == 0xffff)
            && readAt(file, fileSize, endOffset - 20, locator, sizeof locator)
            && qFromLittleEndian<quint32>(locator) == zip64LocatorSignature
            && readAt(file, fileSize, qint64(qFromLittleEndian<quint64>(locator + 8) & 0x7fffffffffffffff), zip64End,
                      sizeof zip64End)
            && qFromLittleEndian<quint32>(zip64End) == zip64EndOfDirectorySignature) {
            directory.size = qint64(qFromLittleEndian<quint64>(zip64End + 40) & 0x7fffffffffffffff);
            directory.offset = qint64(qFromLittleEndian<quint64>(zip64End + 48) & 0x7fffffffffffffff);
        }
        if (directory.offset <= endOffset && directory.size <= endOffset - directory.offset)
            return true;
    }
    return false;
}

// libarchive reads a FIFO stored in a zip as a regular file, with either of
// its zip readers, so the stored types are taken from the central directory
// here. Only records made on Unix carry a mode (the high half of the external
// attributes); the type of the others is told by libarchive from the name.
StoredTypes storedTypes(int file)
{
    struct stat status {};
    CentralDirectory directory;
    if (::fstat(file, &status) != 0 || !locateCentralDirectory(file, qint64(status.st_size), directory))
        return StoredTypes::Unreadable;
    ForwardReader reader(file, directory.offset, directory.size);
    for (qint64 consumed = 0; consumed < directory.size;) {
        constexpr qsizetype fixedBytes = 46;
        const uchar *record = reader.peek(fixedBytes);
        if (!record || qFromLittleEndian<quint32>(record) != directoryRecordSignature)
            return StoredTypes::Unreadable;
        const int host = qFromLittleEndian<quint16>(record + 4) >> 8;
        const quint32 type = (qFromLittleEndian<quint32>(record + 38) >> 16) & S_IFMT;
        if (host == unixHost && type != 0 && type != S_IFREG && type != S_IFDIR)
            return StoredTypes::Other;
        const qsizetype length = fixedBytes + qFromLittleEndian<quint16>(record + 28)
            + qFromLittleEndian<quint16>(record + 30) + qFromLittleEndian<quint16>(record + 32);
        if (!reader.peek(length))
            return StoredTypes::Unreadable;
        reader.skip(length);
        consumed += length;
    }
    return StoredTypes::OnlyFilesAndDirectories;
}

} // namespace

bool extractLauncherUpdateArchive(const QString &archivePath, const QString &packageDir, QString &error,
                                  const std::atomic<bool> *cancel)
{
    const QByteArray rootPath = QFile::encodeName(packageDir);
    Descriptor root(Platform::retryInterrupted(
        [&] { return ::open(rootPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!root.isValid()) {
        error = systemError("Could not open", packageDir, errno);
        return false;
    }
    const QByteArray nativeArchivePath = QFile::encodeName(archivePath);
    Descriptor archiveFile(
        Platform::retryInterrupted([&] { return ::open(nativeArchivePath.constData(), O_RDONLY | O_CLOEXEC); }));
    if (!archiveFile.isValid()) {
        error = systemError("Could not open", archivePath, errno);
        return false;
    }
    return extractLauncherUpdateArchive(archiveFile.get(), root.get(), error, cancel);
}

bool extractLauncherUpdateArchive(int archiveDescriptor, int packageDirectory, QString &error,
                                  const std::atomic<bool> *cancel)
{
    // Names are checked as if below this folder; the descriptor is what is
    // written below.
    const QString cleanRoot = u"/package"_s;
    if (::lseek(archiveDescriptor, 0, SEEK_SET) != 0) {
        error = u"Could not read the launcher update archive."_s;
        return false;
    }

    const Utf8NamesOnThisThread utf8Names;
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    if (!reader) {
        error = u"Could not open the launcher update archive."_s;
        return false;
    }
    // The central directory is what Windows tools read too; a streamed read
    // of local headers could be told another story.
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_fd(reader.get(), archiveDescriptor, readBlockBytes) != ARCHIVE_OK) {
        error = archiveError(reader.get());
        return false;
    }

    bool typesChecked = false;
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
        // After libarchive has read the central directory, so that a damaged
        // one is reported in its words.
        if (!typesChecked) {
            switch (storedTypes(archiveDescriptor)) {
            case StoredTypes::OnlyFilesAndDirectories:
                break;
            case StoredTypes::Other:
                error = unsafePath;
                return false;
            case StoredTypes::Unreadable:
                error = u"Could not read the launcher update archive."_s;
                return false;
            }
            typesChecked = true;
        }
        if (!extractEntry(reader.get(), entry, packageDirectory, cleanRoot, error, cancel))
            return false;
    }
    if (archive_read_close(reader.get()) != ARCHIVE_OK) {
        error = archiveError(reader.get());
        return false;
    }
    return true;
}
