/*
 * Writes a fixed marker through QSaveFile, which replaces the target only on commit.
 */
#include "runtime/UpdateAcknowledgement.h"

#include <QSaveFile>

#include "core/LocalPath.h"

bool writeUpdateAcknowledgement(const QString &path)
{
    static constexpr char ready[] = "ready";
    // Leaves out the terminating zero: 6 - 1 = 5.
    constexpr qint64 readyBytes = sizeof(ready) - 1;
    // Qt would take ":..." for a resource.
    if (!LocalPath::isAbsolute(path))
        return false;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(ready, readyBytes) == readyBytes && file.commit();
}
