#pragma once

#include <QByteArray>
#include <QString>

// Every change that a repair transaction makes to an installation goes
// through one of these operations, so that a test can stop the process at
// any one of them and prove that recovery puts the installation back into a
// known state. The default implementation does the plain file work.
class RepairFileOperations
{
public:
    enum class WriteResult {
        Written,
        OpenFailed,
        CommitFailed,
    };

    RepairFileOperations() = default;
    virtual ~RepairFileOperations();
    RepairFileOperations(const RepairFileOperations &) = delete;
    RepairFileOperations &operator=(const RepairFileOperations &) = delete;

    // Each answers whether the change was made. None replaces an existing
    // destination.
    virtual bool copyFile(const QString &source, const QString &destination);
    virtual bool renameFile(const QString &source, const QString &destination);
    virtual bool removeFile(const QString &path);
    virtual bool removeDirectoryTree(const QString &path);

    // Whole-file replacement through QSaveFile: a reader finds the old
    // content or the new one, never a part.
    virtual WriteResult writeJournal(const QString &path, const QByteArray &document);
    virtual bool writeGenerationMarker(const QString &path, const QByteArray &content);

    static WriteResult writeAtomically(const QString &path, const QByteArray &data);
};
