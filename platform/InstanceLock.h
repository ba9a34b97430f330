#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// The per-user "one of these at a time" lock: an exclusive flock() on a file
// in the user's private runtime folder. The kernel drops the lock with the
// last descriptor, so a launcher that crashed or was killed never blocks the
// next one. The holder removes the file when it lets go (names made per
// process would otherwise pile up there); a lock is only held on the file
// that still bears the name once it is locked.
namespace Platform {

class InstanceLock
{
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Opens or creates path (mode 0600, never through a symbolic link, only a
    // regular file of our own user) and tries to lock it without waiting.
    // error holds an errno value on Failed.
    Result acquire(const QString &path, int &error);
    bool isHeld() const { return m_descriptor >= 0; }
    // Removes the file and lets go.
    void release();

    // The user's private runtime folder ($XDG_RUNTIME_DIR, else Qt's own
    // per-user fallback), accepted only when it is a real directory owned by
    // us that no other user can enter. Empty, with error set, otherwise.
    static QString privateRuntimeDirectory(int &error);

    // Where a local socket meant for path listens and is reached. path
    // itself when Qt takes it as a socket name (at most 106 bytes); a
    // runtime folder too deep for that (Qt's own below a long TMPDIR, say)
    // would leave no socket at all, so it is then a short name made from
    // path in the user's private folder "/tmp/halvern-<uid>": every process
    // that means the same path finds the same socket, and no other one does.
    // Empty, with error set, when that folder is not a private one of our own.
    static QString socketPath(const QString &path, int &error);

private:
    static Result lockFile(const QByteArray &path, int &descriptor, struct stat &status, int &error);

    int m_descriptor = -1;
    QByteArray m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace Platform
