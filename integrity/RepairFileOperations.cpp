#include "integrity/RepairFileOperations.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

RepairFileOperations::~RepairFileOperations() = default;

bool RepairFileOperations::copyFile(const QString &source, const QString &destination)
{
    return QFile::copy(source, destination);
}

bool RepairFileOperations::renameFile(const QString &source, const QString &destination)
{
    return QFile::rename(source, destination);
}

bool RepairFileOperations::removeFile(const QString &path)
{
    return QFile::remove(path);
}

bool RepairFileOperations::removeDirectoryTree(const QString &path)
{
    return QDir(path).removeRecursively();
}

RepairFileOperations::WriteResult RepairFileOperations::writeJournal(const QString &path, const QByteArray &document)
{
    return writeAtomically(path, document);
}

bool RepairFileOperations::writeGenerationMarker(const QString &path, const QByteArray &content)
{
    return writeAtomically(path, content) == WriteResult::Written;
}

RepairFileOperations::WriteResult RepairFileOperations::writeAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return WriteResult::OpenFailed;
    // An uncommitted QSaveFile discards its temporary file.
    if (file.write(data) != data.size())
        return WriteResult::CommitFailed;
    return file.commit() ? WriteResult::Written : WriteResult::CommitFailed;
}
