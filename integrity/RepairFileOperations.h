#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/RootedDirectory.h"

// The file work of a repair transaction on one installation, for the
// launcher's in-process repair and the helper program alike.
//
// Paths: the installation root is given once with setInstallationRoot();
// every other path is relative to it ("/" separators, no empty, "." or ".."
// segment, as the manifest and the journal write them). The only absolute
// path is the source of copyFile(), a staged file outside the installation.
//
// A root given by path is opened again for every call, following links on
// the way to it: the launcher's own choice. The helper's root copy instead
// hands over a root it walked to once (holdInstallationRoot()): every call
// is then relative to that descriptor, and no later change of the path,
// whoever swaps a folder above it, moves the work elsewhere. It holds the
// folder of its staged sources the same way (holdSourceRoot()).
//
// Links: nothing here ever writes, moves, deletes or reads through a
// symbolic link. Each folder below the root is entered with
// openat(O_DIRECTORY | O_NOFOLLOW), so a folder on the way that is a link
// fails the operation (even one swapped in between a check and the change),
// and the last segment is never followed: renameFile() and removeFile() move
// or remove a link there as itself, copyFile() and the writes refuse to
// create over one, readFile() refuses to read one. The root itself may be
// reached through links: it is the user's choice.
//
// Checks for a clear message: the operations only answer whether the change
// was made. A caller that wants to tell the user that a link is in the way
// asks symbolicLinkOnPath() before it changes anything.
//
// Every change is a virtual call, so that a test can stop the process at any
// one of them (and prove that recovery puts the installation back into a
// known state) or make one of them fail. Overrides call the base class to do
// the work. The inspections (symbolicLinkOnPath, presence, isDirectory,
// readFile) change nothing and are not virtual.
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

    // The absolute installation root that every relative path starts from.
    // Another path than the current one drops a held root; the same path
    // keeps it.
    void setInstallationRoot(const QString &root);
    QString installationRoot() const { return m_root; }
    // From now on every call works relative to the open folder directory
    // (taken over from the caller), named root.
    void holdInstallationRoot(const QString &root, Platform::RootedDirectory &directory);
    bool holdsInstallationRoot() const { return m_held.isOpen(); }
    // A copy's source must then lie below sourceRoot (an absolute path)
    // and is read relative to directory (taken over), never through a link.
    void holdSourceRoot(const QString &sourceRoot, Platform::RootedDirectory &directory);

    // The held root, or the root path opened afresh; nullptr when it cannot
    // be opened. Valid until the next call on this object.
    Platform::RootedDirectory *rootDirectory() const;

    // The first prefix of relativePath ("a", then "a/b", ...) that is a
    // symbolic link, or an empty string when there is none (a missing
    // segment ends the search). The last segment counts only when
    // includeLast is set: a link at a target is a damaged file, which the
    // transaction moves aside as itself.
    QString symbolicLinkOnPath(const QString &relativePath, bool includeLast) const;

    enum class Presence {
        // Something, a dangling link included, stands at the path.
        Present,
        // Nothing stands there for certain: it, or a folder on the way, is
        // missing, a folder on the way is a file, or a name is too long to
        // stand anywhere.
        Missing,
        // The look itself failed (EIO, ENOMEM, a folder on the way that is a
        // link or cannot be entered, ...): a file may stand there all the
        // same, and a caller that records what was there must not guess.
        Unknown,
    };
    // One look at relativePath.
    Presence presence(const QString &relativePath) const;
    // presence() == Present.
    bool exists(const QString &relativePath) const { return presence(relativePath) == Presence::Present; }
    // presence() == Missing: a file that could not be looked at is never
    // taken for one that is not there.
    bool isMissing(const QString &relativePath) const { return presence(relativePath) == Presence::Missing; }
    // A real folder, not a link to one.
    bool isDirectory(const QString &relativePath) const;

    // Reads a regular file of at most maximumBytes into content; false when
    // it is missing, a link, not a regular file, larger, or unreadable. When
    // given, error gets the errno value of a failed open or read (0 else).
    bool readFile(const QString &relativePath, qint64 maximumBytes, QByteArray &content,
                  int *error = nullptr) const;
    // The size and SHA-256 of a regular file (never through a link), read
    // from one descriptor.
    bool fileDigest(const QString &relativePath, qint64 &size, QByteArray &sha256) const;

    // A regular file that is not a symbolic link (a staged file's check).
    static bool isPlainFile(const QString &absolutePath);
    static bool isSymbolicLink(const QString &absolutePath);

    // Each answers whether the change was made. None follows a link, and
    // none but replaceFile() replaces an existing destination.

    // Creates the folder and every missing folder above it (mode 0755).
    virtual bool createDirectories(const QString &relativePath);
    // Copies the regular file at the absolute path source (never a link)
    // into a new file at destination, flushed to disk. The new file is
    // created 0600 and only then gets its mode: 0755 when executable (a file
    // that a launch starts: isLaunchedGameFile) and 0644 otherwise, whatever
    // the source's bits (a manifest carries no file modes, and a staged
    // file's own bits are not trusted). The caller checks what the copy
    // holds before it renames it into place. With maximumBytes of 0 or more
    // at most one byte more than that is copied, however large the source
    // has become since its check: that byte tells the check that it was
    // larger. A negative maximumBytes copies the whole file.
    virtual bool copyFile(const QString &source, const QString &destination, bool executable,
                          qint64 maximumBytes);
    // renameat2(RENAME_NOREPLACE): fails when destination exists, a link
    // included; nothing is ever copied.
    virtual bool renameFile(const QString &source, const QString &destination);
    // rename() of source over destination in one step: whatever file or
    // link stands at destination is replaced, so a name that held a file
    // never stands empty. A folder at destination makes it fail.
    virtual bool replaceFile(const QString &source, const QString &destination);
    // A second name (hard link) destination for the file at source, a link
    // there linked as itself. Fails when the file system refuses, as some do
    // and as the kernel does for a file that the caller does not own.
    virtual bool linkFile(const QString &source, const QString &destination);
    // Copies the regular file at source (never a link) to a new file at
    // destination with the same permission bits. The copy is written under
    // a temporary name, flushed and renamed into place, so destination only
    // ever names a whole copy.
    virtual bool copyInstalledFile(const QString &source, const QString &destination);
    // Removes a file, or a link as itself; never a folder.
    virtual bool removeFile(const QString &relativePath);
    // Removes a folder and all below it, links inside as themselves; a link
    // at relativePath is refused.
    virtual bool removeDirectoryTree(const QString &relativePath);
    // Removes a folder only when it is empty.
    virtual bool removeEmptyDirectory(const QString &relativePath);

    // Makes the changes of the folder's entries (renames, new and removed
    // names) durable; empty: the installation root itself.
    bool syncDirectory(const QString &relativePath) const;

    // Whole-file replacement through a flushed temporary file renamed over
    // the old one: a reader finds the old content or the new one, never a
    // part. A link at relativePath is replaced, not followed.
    virtual WriteResult writeJournal(const QString &relativePath, const QByteArray &document);
    virtual bool writeGenerationMarker(const QString &relativePath, const QByteArray &content);

    // Removes the regular files of folder (empty: the root) that a process
    // ended while writeJournal() or writeGenerationMarker() wrote one of
    // names there left in its place: each write draws a new temporary name,
    // so nothing would ever reuse or remove one. Links and folders stay.
    void removeAbandonedTemporaryFiles(const QString &folder, const QStringList &names);

    // The same replacement for an absolute path outside any installation
    // (the documents of a hand-off), through QSaveFile.
    static WriteResult writeAtomically(const QString &path, const QByteArray &data);

private:
    WriteResult writeInside(const QString &relativePath, const QByteArray &data);
    int openSource(const QString &source) const;

    QString m_root;
    Platform::RootedDirectory m_held;
    QString m_sourceRoot;
    Platform::RootedDirectory m_source;
    mutable Platform::RootedDirectory m_opened;
};
