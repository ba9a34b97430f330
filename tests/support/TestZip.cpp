/*
 * Builds zip files for tests with libarchive and can then alter them in place. Writing feeds each
 * entry's header and content to the archive writer, stopping at the first failure. The patch
 * functions work on a finished file: they share a walker that finds the end record, follows the
 * central directory from there and hands each header's offset to a callback. Local headers and
 * entry data keep what libarchive wrote.
 */
#include "TestZip.h"

#include <QFile>
#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>

#include <functional>

namespace {

// Calls edit with the offset of every central directory header.
bool patchCentralDirectory(const QString &path, const std::function<void(QByteArray &, qsizetype)> &edit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > bytes.size())
        return false;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    // Every record up to the end records: the count there stops at 65535
    // when a zip64 end record holds the real one.
    qsizetype offset = qFromLittleEndian<quint32>(data + end + 16);
    if (offset + 4 > bytes.size() || bytes.mid(offset, 4) != QByteArray("PK\x01\x02", 4))
        return false;
    while (offset + 46 <= bytes.size() && bytes.mid(offset, 4) == QByteArray("PK\x01\x02", 4)) {
        // Fetched again each round, because edit gets the array itself and a non-const access
        // there may move its buffer.
        data = reinterpret_cast<const uchar *>(bytes.constData());
        // A header is 46 fixed bytes, then name, extra field and comment, whose lengths sit at 28,
        // 30 and 32. A 5-byte name with 24 extra bytes and no comment puts the next header 75
        // bytes on.
        const qsizetype next = offset + 46 + qFromLittleEndian<quint16>(data + offset + 28)
            + qFromLittleEndian<quint16>(data + offset + 30) + qFromLittleEndian<quint16>(data + offset + 32);
        edit(bytes, offset);
        offset = next;
    }
    // The file is overwritten from the start and not truncated, so edit has to keep the array's
    // size.
    return file.seek(0) && file.write(bytes) == bytes.size();
}

} // namespace

bool writeTestZip(const QString &path, const QList<TestZipEntry> &entries, bool stored)
{
    archive *writer = archive_write_new();
    bool ok = archive_write_set_format_zip(writer) == ARCHIVE_OK
        && (!stored || archive_write_set_options(writer, "zip:compression=store") == ARCHIVE_OK)
        && archive_write_open_filename(writer, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const TestZipEntry &item : entries) {
        if (!ok)
            break;
        archive_entry *entry = archive_entry_new();
        archive_entry_copy_pathname(entry, item.name.constData());
        archive_entry_set_mode(entry, item.mode);
        // Tested before the mode, since a hard link's mode may be that of a regular file and would
        // pick the last branch.
        if (item.hardLink) {
            archive_entry_copy_hardlink(entry, item.linkTarget.constData());
            archive_entry_set_size(entry, 0);
        } else if ((item.mode & AE_IFMT) == AE_IFLNK) {
            archive_entry_copy_symlink(entry, item.linkTarget.constData());
        } else {
            archive_entry_set_size(entry, item.content.size());
        }
        ok = archive_write_header(writer, entry) == ARCHIVE_OK
            && (item.content.isEmpty()
                || archive_write_data(writer, item.content.constData(), size_t(item.content.size()))
                    == item.content.size());
        archive_entry_free(entry);
    }
    // Close stands first so that it runs after a failure too; it writes the central directory, so
    // its own result counts.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

bool setTestZipEntryMode(const QString &path, int index, quint32 mode, quint8 host)
{
    int current = 0;
    return patchCentralDirectory(path, [&](QByteArray &bytes, qsizetype offset) {
        // Counts headers in directory order, from 0. An index past the last one changes nothing
        // and still returns true.
        if (current++ != index)
            return;
        auto *data = reinterpret_cast<uchar *>(bytes.data());
        data[offset + 5] = host;
        // The Unix mode is the upper half of the external attributes: 0100644 is 0x81A4, stored as
        // 0x81A40000.
        qToLittleEndian<quint32>(mode << 16, data + offset + 38);
    });
}

bool markTestZipMadeOnWindows(const QString &path)
{
    return patchCentralDirectory(path, [](QByteArray &bytes, qsizetype offset) {
        auto *data = reinterpret_cast<uchar *>(bytes.data());
        // "Version made by": host 0 (MS-DOS), whose attributes carry no Unix mode.
        data[offset + 5] = 0;
        qToLittleEndian<quint32>(0, data + offset + 38);
    });
}
