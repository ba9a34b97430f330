#include "runtime/UpdateAcknowledgement.h"

#include <QSaveFile>

bool writeUpdateAcknowledgement(const QString &path)
{
    static constexpr char ready[] = "ready";
    constexpr qint64 readyBytes = sizeof(ready) - 1;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(ready, readyBytes) == readyBytes && file.commit();
}
