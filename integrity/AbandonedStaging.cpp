#include "integrity/AbandonedStaging.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "integrity/RepairFileOperations.h"
#include "platform/ProcessLiveness.h"
#include "platform/ProcessWatch.h"

using namespace Qt::StringLiterals;

namespace {

const auto helperProcessIdFileName = u"helper.pid"_s;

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
    return !Platform::readProcessStatus(processId, status, error) || status.state != 'Z';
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
