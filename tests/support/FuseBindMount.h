#pragma once

#include <QString>

// source shown at target (an empty directory) through bindfs until
// destroyed: a FUSE file system that, like ntfs-3g for a disk formatted for
// Windows, refuses renameat2() flags with EINVAL. Inside the test's own
// mount namespace (ReadOnlyMount::enterPrivateNamespace).
class FuseBindMount
{
public:
    FuseBindMount(const QString &source, const QString &target);
    ~FuseBindMount();
    FuseBindMount(const FuseBindMount &) = delete;
    FuseBindMount &operator=(const FuseBindMount &) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    QString m_target;
    QString m_error;
    bool m_mounted = false;
};
