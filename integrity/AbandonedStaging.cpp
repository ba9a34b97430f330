#include "integrity/AbandonedStaging.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "integrity/RepairFileOperations.h"
#include "platform/ProcessLiveness.h"
#include "platform/ProcessWatch.h"

using namespace Qt::StringLiterals;

namespace {

const auto helperProcessIdFileName = u"helper.pid"_s;

// The helper's id is written once it has started. An id comes back into use
// once its process has ended (the kernel's default allows 32,768 ids), and a
// folder kept for whatever process bears it now would stay for as long as
// that one lives; one that started well after the id was written is not
// the helper. The margin spares a running helper's folder
// when the wall clock, which dates the file, is set forward.
constexpr qint64 recordedBeforeStartMarginMs = 3600 * 1000;

// A helper that has ended but was not reaped yet (its parent went before it)
// works from nothing any more.
bool helperRuns(const QString &folder)
{
    QFile helperId(QDir(folder).filePath(helperProcessIdFileName));
    if (!helperId.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const qint64 processId = helperId.read(32).trimmed().toLongLong(&ok);
    if (!ok || !Platform::processExists(processId))
        return false;
    Platform::ProcessStatus status;
    int error = 0;
    if (Platform::readProcessStatus(processId, status, error) && status.state == 'Z')
        return false;
    std::int64_t processAgeMs = 0;
    const QDateTime recorded = helperId.fileTime(QFileDevice::FileModificationTime);
    return !recorded.isValid() || !Platform::readProcessAge(processId, processAgeMs, error)
        || recorded.msecsTo(QDateTime::currentDateTimeUtc()) - processAgeMs <= recordedBeforeStartMarginMs;
}

} // namespace

namespace AbandonedStaging {

bool recordHelper(const QString &folder, qint64 processId)
{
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
