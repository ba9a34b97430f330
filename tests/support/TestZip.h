#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// Zip archives for the launcher update tests, written with libarchive as a
// release tool would write them, and the few byte patches that make the
// archives no tool writes.
struct TestZipEntry
{
    TestZipEntry(const QByteArray &name, const QByteArray &content = QByteArray(), quint32 mode = 0100644,
                 const QByteArray &linkTarget = QByteArray(), bool hardLink = false)
        : name(name), content(content), mode(mode), linkTarget(linkTarget), hardLink(hardLink)
    {
    }

    // As stored, byte for byte ("\" and ".." included).
    QByteArray name;
    QByteArray content;
    // File type and permission bits (0100644 a regular file, 040755 a
    // directory, 0120777 a link).
    quint32 mode = 0100644;
    // The target of a link, or the earlier entry a hard link names.
    QByteArray linkTarget;
    bool hardLink = false;
};

// Deflated unless stored is set. False when libarchive refuses.
bool writeTestZip(const QString &path, const QList<TestZipEntry> &entries, bool stored = false);

// Rewrites the central directory: the Unix mode (external attributes) of
// the entry at index, with the host that made it (3 Unix, 0 MS-DOS), or
// every entry marked as made on Windows (no modes).
bool setTestZipEntryMode(const QString &path, int index, quint32 mode, quint8 host = 3);
bool markTestZipMadeOnWindows(const QString &path);
