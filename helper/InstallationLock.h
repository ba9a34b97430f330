#pragma once

#include <QString>

class RepairFileOperations;

// An exclusive flock, held until destruction, on a lock file in a folder of
// an installation, so that two helpers working on one installation take
// turns instead of undoing each other's work half-way.
//
// The file is one that only the helper's own user may open: anyone who may
// enter the installation may open its folders, and a lock that another user
// takes on one would hold up the work for as long as that user likes.
class InstallationLock
{
public:
    InstallationLock() = default;
    ~InstallationLock();
    InstallationLock(const InstallationLock &) = delete;
    InstallationLock &operator=(const InstallationLock &) = delete;

    // Waits for the lock on fileName in the existing folder (relative to
    // the installation root of operations; empty: the root itself), and
    // makes the file when it is missing. False when the file cannot be made
    // ours or locked: the caller cannot know then that it works alone.
    bool acquire(RepairFileOperations &operations, const QString &folder, const QString &fileName);

private:
    // The locked descriptor of the file that fileName names once the lock is
    // held, or -1.
    static int lockOwnFile(int folder, const QByteArray &fileName);

    int m_descriptor = -1;
};
