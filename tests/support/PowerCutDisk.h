#pragma once

#include <QString>

// An ext4 file system in an image file, loop-mounted at target (an empty
// directory) inside the test's own mount namespace
// (ReadOnlyMount::enterPrivateNamespace), for tests of what survives a power
// cut. It commits its journal only when a program asks for it (fsync and
// the like), never on a timer, so that a cut drops everything that was not
// made durable on purpose.
class PowerCutDisk
{
public:
    // image: a file to create outside target.
    PowerCutDisk(const QString &image, const QString &target);
    ~PowerCutDisk();
    PowerCutDisk(const PowerCutDisk &) = delete;
    PowerCutDisk &operator=(const PowerCutDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }

    // Commits everything written so far, as a test's setup wants it.
    bool sync();
    // Stops the file system as a power cut would, dropping every journal
    // transaction that is not committed yet, and mounts what the disk holds
    // again.
    bool cutPower();

private:
    bool mount();

    QString m_image;
    QString m_target;
    QString m_error;
    bool m_mounted = false;
};
