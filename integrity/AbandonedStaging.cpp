#include "integrity/AbandonedStaging.h"

#include <QDir>
#include <QDirIterator>

#include <cerrno>

#include "integrity/RepairFileOperations.h"
#include "platform/FileHandle.h"
#include "platform/ProcessLiveness.h"
#include "platform/ProcessWatch.h"

using namespace Qt::StringLiterals;

namespace {

const auto helperProcessIdFileName = u"helper.pid"_s;
// The boot id and the start time (clock ticks since boot) of the recorded
// process: the id alone may come to name another process, and the file's
// time is the wall clock's, which may be set forward by hours while the
// helper runs (a clock kept in local time, corrected after the start).
const auto helperStartFileName = u"helper.start"_s;

// The helper's id is written once it has started. An id comes back into use
// once its process has ended (the kernel's default allows 32,768 ids), and a
// folder kept for whatever process bears it now would stay for as long as
// that one lives; one that started well after the id was written is not
// the helper. The margin spares a running helper's folder
// when the wall clock, which dates the file, is set forward.
constexpr qint64 recordedBeforeStartMarginMs = 3600 * 1000;

enum class Record { Read, Missing, Unreadable };

// Only a regular file of the folder's own is a record: these are read on
// the window's thread, where a FIFO in its place would block the open, and
// a link would make a file elsewhere speak for the folder. A record that is
// there but failed to read (an I/O error, no descriptor left) may name a
// helper that still runs, so it tells nothing.
Record readRecord(const QString &folder, const QString &name, qint64 maximumBytes, QByteArray &content,
                  qint64 *writeTime = nullptr)
{
    Platform::FileHandle file;
    if (!file.openForSequentialReadNoFollow(QDir(folder).filePath(name))) {
        // ELOOP: a link, refused unfollowed; EISDIR, EINVAL: not a regular file.
        const int error = file.error();
        return error == ENOENT || error == ELOOP || error == EISDIR || error == EINVAL ? Record::Missing
                                                                                         : Record::Unreadable;
    }
    if (!file.readUpTo(maximumBytes, content))
        return Record::Unreadable;
    if (writeTime)
        *writeTime = file.openedStatus().lastWriteTime;
    return Record::Read;
}

// A helper that has ended but was not reaped yet (its parent went before it)
// works from nothing any more. A folder whose records cannot be read now is
// kept: a later start looks again.
bool helperRuns(const QString &folder)
{
    QByteArray helperId;
    qint64 recordedFileTime = 0;
    const Record idRecord = readRecord(folder, helperProcessIdFileName, 32, helperId, &recordedFileTime);
    if (idRecord != Record::Read)
        return idRecord == Record::Unreadable;
    bool ok = false;
    const qint64 processId = helperId.trimmed().toLongLong(&ok);
    if (!ok || !Platform::processExists(processId))
        return false;
    Platform::ProcessStatus status;
    int error = 0;
    if (Platform::readProcessStatus(processId, status, error) && status.state == 'Z')
        return false;
    // A folder recorded with its helper's start knows that helper for sure.
    // Without it the file's time decides, which may take a helper for
    // another process after the clock was set forward: a start that is
    // there but cannot be read must not send the folder down that way.
    QByteArray start;
    const Record startRecord = readRecord(folder, helperStartFileName, 128, start);
    if (startRecord == Record::Unreadable)
        return true;
    if (startRecord == Record::Read) {
        const QList<QByteArray> fields = start.trimmed().split(' ');
        std::string bootId;
        std::uint64_t startTicks = 0;
        bool parsed = false;
        const qulonglong recordedTicks = fields.size() == 2 ? fields.at(1).toULongLong(&parsed) : 0;
        if (parsed && Platform::readBootId(bootId, error)
            && Platform::readProcessStartTime(processId, startTicks, error))
            return fields.at(0) == QByteArray::fromStdString(bootId) && recordedTicks == startTicks;
    }
    std::int64_t processAgeMs = 0;
    // File times count 100 ns.
    const qint64 recordedAgeMs = (Platform::currentFileTime() - recordedFileTime) / 10000;
    return !Platform::readProcessAge(processId, processAgeMs, error)
        || recordedAgeMs - processAgeMs <= recordedBeforeStartMarginMs;
}

} // namespace

namespace AbandonedStaging {

bool recordHelper(const QString &folder, qint64 processId)
{
    // The start first: a folder whose id is there has its start as well.
    // Without it the id and the file's time still tell.
    std::string bootId;
    std::uint64_t startTicks = 0;
    int error = 0;
    if (Platform::readBootId(bootId, error) && Platform::readProcessStartTime(processId, startTicks, error))
        RepairFileOperations::writeAtomically(QDir(folder).filePath(helperStartFileName),
                                              QByteArray::fromStdString(bootId) + ' '
                                                  + QByteArray::number(qulonglong(startTicks)));
    return RepairFileOperations::writeAtomically(QDir(folder).filePath(helperProcessIdFileName),
                                                 QByteArray::number(processId))
        == RepairFileOperations::WriteResult::Written;
}

QStringList find(const QString &parent, const QString &keep)
{
    QStringList abandoned;
    QDirIterator folders(parent, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    while (folders.hasNext()) {
        const QString folder = QDir::cleanPath(folders.next());
        if (folder != QDir::cleanPath(keep) && !helperRuns(folder))
            abandoned.append(folder);
    }
    return abandoned;
}

} // namespace AbandonedStaging
