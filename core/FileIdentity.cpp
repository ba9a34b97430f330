/*
 * Opens a file, hashes it with SHA-256 in pieces and hands out a digest only if the file's status
 * did not change meanwhile. A FileReader must be opened first: opening fixes the status that
 * openedIdentity() returns and that the end of hashing compares against. FileIdentity carries the
 * same status in a form that can be kept and compared later. Failures come back as false or an
 * empty array with a text in error; on success error is left as it was.
 */
#include "core/FileIdentity.h"

#include <QDir>

#include <cerrno>

#include "platform/Sha256.h"

using namespace Qt::StringLiterals;

namespace {

// 3 seconds in 100-nanosecond units, minus one: the quiet time must exceed it.
constexpr qint64 settledAfter = 29999999;

FileIdentity identityFrom(const Platform::FileStatus &status)
{
    FileIdentity identity;
    identity.size = status.size;
    identity.lastWriteTime = status.lastWriteTime;
    identity.changeTime = status.changeTime;
    identity.volumeSerialNumber = status.volumeSerialNumber;
    identity.fileId = status.fileId;
    return identity;
}

} // namespace

// Takes the system's current file time, which counts in the same 100-nanosecond units as the
// stored times.
bool FileIdentity::isSettled() const
{
    return isSettled(Platform::currentFileTime());
}

bool FileIdentity::isSettled(qint64 now) const
{
    // A default-constructed identity has zero times and would otherwise look very old; the missing
    // id keeps it unsettled.
    if (fileId.isEmpty())
        return false;
    // The later of the two times counts. If it lies 30000000 units back, the file is settled; at
    // 29999999 it is not yet. A time ahead of now gives a negative difference, so such a file is
    // unsettled too.
    return now - qMax(lastWriteTime, changeTime) > settledAfter;
}

bool FileReader::open(const QString &path, QString &error)
{
    return openWith(&Platform::FileHandle::openForSequentialRead, path, error);
}

bool FileReader::openNoFollow(const QString &path, QString &error)
{
    return openWith(&Platform::FileHandle::openForSequentialReadNoFollow, path, error);
}

// Both ways of opening differ only in the handle's member function passed as opener, so they share
// the error text and the stored path.
bool FileReader::openWith(bool (Platform::FileHandle::*opener)(const QString &), const QString &path,
                          QString &error)
{
    // Kept even when opening fails; the later read and hash errors name the file from it.
    m_path = path;
    if (!(m_handle.*opener)(path)) {
        error = systemErrorMessage("Could not open", path, m_handle.error());
        return false;
    }
    return true;
}

FileIdentity FileReader::openedIdentity() const
{
    return identityFrom(m_handle.openedStatus());
}

bool FileReader::readIdentity(FileIdentity &identity, QString &error)
{
    Platform::FileStatus status;
    if (!m_handle.status(status)) {
        error = systemErrorMessage("Could not read file information for", m_path, m_handle.error());
        return false;
    }
    identity = identityFrom(status);
    return true;
}

QByteArray FileReader::sha256(QString &error)
{
    QByteArray buffer;
    return sha256(error, buffer);
}

// An empty array is a clear sign of failure, since even an empty file has a 32-byte digest.
QByteArray FileReader::sha256(QString &error, QByteArray &buffer, const std::atomic<bool> *stop,
                              qint64 maximumBytes)
{
    Platform::Sha256 hash;
    if (!hash.isValid()) {
        error = hashStageErrorMessage(hash.failedStage(), m_path, hash.errorCode());
        return QByteArray();
    }
    // Never cleared: every byte hashed was read first.
    if (buffer.size() != pieceBytes)
        buffer = QByteArray(pieceBytes, Qt::Uninitialized);
    // The identity check below tells whether the file still has the size
    // it was opened with; when it has, the bytes up to that size were all of
    // it, so a read that reaches it need not be followed by one that finds
    // the end.
    const qint64 openedSize = m_handle.openedStatus().size;
    qint64 hashed = 0;
    for (;;) {
        // Looked at once per piece, so a stop waits for at most one piece to be read and hashed.
        // Relaxed order is enough because the flag announces no other data.
        if (stop && stop->load(std::memory_order_relaxed)) {
            error = u"Stopped reading %1"_s.arg(QDir::toNativeSeparators(m_path));
            return QByteArray();
        }
        // With maximumBytes 1500000 the first round asks for 1048576 bytes, the second for 451424
        // and the third for 0, which ends the loop. A limit of 0 gives the digest of no bytes.
        const qint64 wanted = maximumBytes < 0 ? pieceBytes : qMin(pieceBytes, maximumBytes - hashed);
        if (wanted <= 0)
            break;
        const qint64 count = m_handle.read(buffer.data(), wanted);
        if (count < 0) {
            error = systemErrorMessage("Could not read", m_path, m_handle.error());
            return QByteArray();
        }
        // End of file: reached by an empty file, by one that shrank, or when reading did not start
        // at the front.
        if (count == 0)
            break;
        if (!hash.update(buffer.constData(), std::size_t(count))) {
            error = hashStageErrorMessage(hash.failedStage(), m_path, hash.errorCode());
            return QByteArray();
        }
        hashed += count;
        // A file that grew can carry hashed past openedSize without ever equalling it. The loop
        // then runs on to the end or to maximumBytes, and the status comparison below rejects the
        // result.
        if (hashed == openedSize)
            break;
    }
    QByteArray digest = hash.finish();
    if (digest.isEmpty()) {
        error = hashStageErrorMessage(hash.failedStage(), m_path, hash.errorCode());
        return QByteArray();
    }
    // A writer may have changed the file while it was read; those bytes are
    // no digest of any version of the file.
    Platform::FileStatus after;
    if (!m_handle.status(after)) {
        error = systemErrorMessage("Could not read", m_path, m_handle.error());
        return QByteArray();
    }
    // This compares the whole file's status even when maximumBytes limited the reading, so a
    // change behind the hashed part also costs the digest.
    if (after != m_handle.openedStatus()) {
        // No system call failed here, so errno holds nothing useful and EBUSY is given instead.
        error = systemErrorMessage("Could not read", m_path, EBUSY);
        return QByteArray();
    }
    return digest;
}

QByteArray sha256OfFile(const QString &path, QString &error)
{
    FileReader reader;
    if (!reader.open(path, error))
        return QByteArray();
    return reader.sha256(error);
}

QByteArray sha256OfFileStartNoFollow(const QString &path, qint64 maximumBytes, QString &error)
{
    FileReader reader;
    if (!reader.openNoFollow(path, error))
        return QByteArray();
    QByteArray buffer;
    return reader.sha256(error, buffer, nullptr, maximumBytes);
}

QString systemErrorMessage(const char *action, const QString &path)
{
    // Must stay the first statement: building the strings below may allocate and overwrite errno.
    const int errorCode = errno;
    return systemErrorMessage(action, path, errorCode);
}

QString systemErrorMessage(const char *action, const QString &path, int errorCode)
{
    // One arg() call fills all three places in a single pass, so a path that itself contains "%3"
    // is not substituted again.
    return u"%1 %2 (system error %3)"_s.arg(QString::fromLatin1(action), QDir::toNativeSeparators(path),
                                             QString::number(errorCode));
}

QString hashStageErrorMessage(const char *stage, const QString &path, unsigned long status)
{
    // The status is cut to its low 32 bits and padded with zeros: 28 becomes "0000001c".
    return u"SHA-256 %1 failed for %2 (status 0x%3)"_s.arg(QString::fromLatin1(stage),
                                                           QDir::toNativeSeparators(path),
                                                           QString::number(quint32(status), 16).rightJustified(8, u'0'));
}
