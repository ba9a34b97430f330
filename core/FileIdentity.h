#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>

#include "platform/FileHandle.h"

// What tells whether a file is still the one that was hashed: size, both
// times (100-nanosecond units since 1601-01-01 UTC), the volume and the file
// id. Two identities describe the same unchanged file when all five fields
// are equal.
struct FileIdentity
{
    qint64 size = -1;
    qint64 lastWriteTime = 0;
    qint64 changeTime = 0;
    quint64 volumeSerialNumber = 0;
    QByteArray fileId;

    // A digest may be remembered only for a file that has been quiet for at
    // least three seconds (and that has an id to recognise it by later).
    // The overload takes the current time so that callers and tests can
    // supply their own clock.
    bool isSettled() const;
    bool isSettled(qint64 now) const;

    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// One regular file opened for a single front-to-back pass. Nothing else on
// this system stops a writer while the file is read, so the reader checks
// that the file's identity is the same at the end of hashing as when it was
// opened, and reports a read failure otherwise. Not copyable; one thread at
// a time.
class FileReader
{
public:
    FileReader() = default;
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

    bool open(const QString &path, QString &error);
    // The same, except that a symbolic link as the last component is refused
    // instead of followed.
    bool openNoFollow(const QString &path, QString &error);
    bool readIdentity(FileIdentity &identity, QString &error);
    // The identity the file had when it was opened.
    FileIdentity openedIdentity() const;
    // The 32-byte digest from the current position to the end, or an empty
    // array with error set.
    QByteArray sha256(QString &error);
    // The same, reading through buffer, which is made pieceBytes long when
    // it is not: a caller that hashes many files keeps one for all of them.
    // When stop is given and becomes true, no further piece is read: the
    // call ends with an empty array and error set. With maximumBytes not
    // negative, the digest covers at most that many bytes from the current
    // position.
    QByteArray sha256(QString &error, QByteArray &buffer, const std::atomic<bool> *stop = nullptr,
                      qint64 maximumBytes = -1);

    QString path() const { return m_path; }
    // The last failure was this process or the system running out of file
    // descriptors: it says nothing about the file.
    bool failedForLackOfDescriptors() const { return m_handle.failedForLackOfDescriptors(); }

    // Read size of one piece, and so the memory one hashing call holds.
    static constexpr qint64 pieceBytes = 1048576;

private:
    bool openWith(bool (Platform::FileHandle::*opener)(const QString &), const QString &path, QString &error);

    Platform::FileHandle m_handle;
    QString m_path;
};

QByteArray sha256OfFile(const QString &path, QString &error);
// The digest of a file's first maximumBytes bytes (of all of a shorter
// one), without following a link as the last component: for files in a
// folder that others write, however large they grew.
QByteArray sha256OfFileStartNoFollow(const QString &path, qint64 maximumBytes, QString &error);

// "%1 %2 (system error %3)": action, native path, errno in decimal. The first
// form reads errno before anything else can change it.
QString systemErrorMessage(const char *action, const QString &path);
QString systemErrorMessage(const char *action, const QString &path, int errorCode);

// "SHA-256 %1 failed for %2 (status 0x%3)": stage, native path, OpenSSL's
// error code as eight lower-case hexadecimal digits.
QString hashStageErrorMessage(const char *stage, const QString &path, unsigned long status);
