#pragma once

#include <QString>

// A file system of a few pages at target (an empty directory) until
// destroyed, for tests of a disk that fills up: a tmpfs inside the test's
// own mount namespace (ReadOnlyMount::enterPrivateNamespace).
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &target, qint64 bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    QString m_target;
    QString m_error;
    bool m_mounted = false;
};
