#pragma once

#include <QString>

// A drive formatted as players carry games on, mounted at target (an empty
// directory) until destroyed, inside the test's own mount namespace
// (ReadOnlyMount::enterPrivateNamespace). No permission bits, symbolic or
// hard links, names compared without case, coarse file times, no rename
// flags. The kernel here has no driver for either, so FUSE serves them:
// - ExFat: exfat-fuse on a loop device made from the image; it takes any
//   plain chmod and keeps nothing of it.
// - Fat32: fusefat on the image itself; it refuses chmod (ENOSYS).
class FatDriveMount
{
public:
    enum class Format { ExFat, Fat32 };

    // image: a file to create outside target.
    FatDriveMount(Format format, const QString &image, const QString &target);
    ~FatDriveMount();
    FatDriveMount(const FatDriveMount &) = delete;
    FatDriveMount &operator=(const FatDriveMount &) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    bool mountExFat(const QString &image);
    bool mountFat32(const QString &image);

    QString m_target;
    QString m_error;
    bool m_mounted = false;
};
