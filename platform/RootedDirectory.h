#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#include <sys/stat.h>
#include <sys/types.h>

namespace Platform {

// File work below one directory that never passes through a symbolic link.
//
// The root is opened once; every path afterwards is relative to it ("/"
// separators, no empty, "." or ".." segment) and is walked one folder at a
// time with openat(O_DIRECTORY | O_NOFOLLOW), so a folder on the way that is
// a link (or that someone swaps for one halfway) ends the operation with
// Status::SymbolicLink instead of being followed. The last segment is never
// followed either: a link there is renamed or removed as itself and refused
// as a file to read or as a folder to enter. The root itself is the
// caller's choice and may be reached through links.
//
// Not copyable; one thread at a time.
class RootedDirectory
{
public:
    enum class Status {
        Ok,
        Missing,      // a folder on the way or the entry itself does not exist
        Exists,       // the destination of a create or a rename already exists
        SymbolicLink, // a link on the way (or at the end, where one is refused)
        Untrusted,    // openWalked() with RootOnly: a folder others may change
        Failed,       // anything else; error() holds the errno value
    };

    // Who may change the folders on the way to a root that openWalked()
    // accepts.
    enum class Owners {
        Anyone,
        // Every folder from "/" down, the root included, owned by root and
        // writable by neither group nor others: no other user can swap one.
        RootOnly,
    };

    // One entry of a folder as lstat describes it.
    struct Entry
    {
        // Relative to the folder that was listed, "/" separators.
        QString path;
        mode_t mode = 0;
        qint64 size = 0;
    };

    RootedDirectory() = default;
    ~RootedDirectory();
    RootedDirectory(const RootedDirectory &) = delete;
    RootedDirectory &operator=(const RootedDirectory &) = delete;

    bool open(const QString &root);
    // Walks the absolute path from "/" one folder at a time with
    // openat(O_DIRECTORY | O_NOFOLLOW), checking each open folder with fstat:
    // SymbolicLink for a link on the way, Untrusted when owners is RootOnly
    // and a folder fails that rule, Missing for a missing folder. With
    // createMissing the missing folders are made one by one (mode 0755)
    // below the nearest existing one, which must pass the rule first.
    Status openWalked(const QString &absolutePath, Owners owners, bool createMissing = false);
    // Opens the folder at relativePath below directory (no link on the way)
    // as a root of its own.
    Status openBelow(const RootedDirectory &directory, const QString &relativePath);
    void close();
    // Takes over an open folder descriptor, or gives the open root away.
    void adopt(int descriptor);
    int release();
    bool isOpen() const { return m_root >= 0; }
    // The open root; owned by this object.
    int descriptor() const { return m_root; }

    // The first prefix of relativePath ("a", "a/b", ...) that is a symbolic
    // link, into link; the last segment counts only when includeLast is set.
    // A missing segment ends the search with Ok and an empty link.
    Status findSymbolicLink(const QString &relativePath, bool includeLast, QString &link) const;

    // What the entry itself is (lstat); a link there is reported in mode as
    // a link. Missing when it or a folder on the way does not exist.
    Status entryMode(const QString &relativePath, mode_t &mode) const;
    // The same, with everything lstat says.
    Status entryStatus(const QString &relativePath, struct stat &status) const;

    // The entries of the folder at relativePath (empty: the root itself),
    // without descending; names only, no "." or "..".
    Status list(const QString &relativePath, QList<Entry> &entries) const;
    // Every entry below the root, folders first and then what they hold,
    // never entering a link. More than maximumEntries fails with E2BIG.
    Status listTree(qsizetype maximumEntries, QList<Entry> &entries) const;

    // A folder at relativePath (empty: the root itself) opened for
    // reading; the caller closes the descriptor.
    Status openDirectory(const QString &relativePath, int &descriptor) const;

    // Creates every missing folder of relativePath with the given mode.
    Status makeDirectories(const QString &relativePath, mode_t mode = 0755);

    // A new regular file opened for reading and writing (O_CREAT | O_EXCL |
    // O_NOFOLLOW), so that what was written can be read back:
    // Exists when anything, a dangling link included, is there already.
    // The caller closes the descriptor.
    Status createFile(const QString &relativePath, mode_t mode, int &descriptor);

    // An existing regular file opened for reading; a link at the end is
    // refused. The caller closes the descriptor.
    Status openForReading(const QString &relativePath, int &descriptor) const;

    // renameat2(RENAME_NOREPLACE): Exists when the destination exists, a
    // link included. Nothing is ever copied. Where the file system takes no
    // rename flags, the rename follows a look that nothing stands at "to":
    // an entry made there in between is replaced.
    Status renameNoReplace(const QString &from, const QString &to);

    // renameat(), replacing the destination entry itself (a link there is
    // replaced, not followed).
    Status renameReplacing(const QString &from, const QString &to);

    // linkat(): a second name "to" for the entry at "from", a link there
    // linked as itself, never followed. Exists when "to" exists.
    Status linkFile(const QString &from, const QString &to);

    // unlinkat() of a file or of a link as itself; a folder fails.
    Status removeFile(const QString &relativePath);
    // unlinkat(AT_REMOVEDIR) of an empty folder.
    Status removeEmptyDirectory(const QString &relativePath);

    // Removes a folder and everything below it; links inside are removed as
    // themselves. A link at relativePath is refused (SymbolicLink).
    Status removeTree(const QString &relativePath);

    // Writes data to a new temporary file next to relativePath, flushes it
    // to disk and renames it over relativePath: a reader finds the old
    // content or the new one.
    Status writeAtomically(const QString &relativePath, const QByteArray &data, mode_t mode = 0644);
    // Whether name is a temporary file that writeAtomically makes for a file
    // named leaf: one that a process ended during that write leaves behind.
    static bool isTemporaryFileOf(const QString &name, const QString &leaf);

    // fsync() of the folder at relativePath (empty: the root itself), so
    // that the renames, creations and removals of its entries outlast a
    // power cut.
    Status syncDirectory(const QString &relativePath) const;

    int error() const { return m_error; }

private:
    Status openParent(const QString &relativePath, bool create, mode_t mode, int &parent, QByteArray &leaf) const;
    Status fail(int code) const;
    Status renameWithFlags(const QString &from, const QString &to, unsigned int flags);
    // unlinkat of the last component in its parent, opened without links.
    Status unlinkLeaf(const QString &relativePath, int flags);
    // Opens the parents of from and to (no link on the way) and runs call on
    // them and the two last components; a non-zero result fails with errno.
    Status betweenParents(const QString &from, const QString &to,
                          const std::function<int(int, const char *, int, const char *)> &call);

    int m_root = -1;
    mutable int m_error = 0;
};

} // namespace Platform
