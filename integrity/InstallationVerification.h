#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

#include "integrity/VerificationCache.h"

struct GameManifestFile;

// The result of one installation check.
struct InstallationVerification
{
    // Manifest indexes of the files that failed, ascending, and for each one
    // "<manifest path>: <reason>" in the same order.
    QList<int> failedIndexes;
    QStringList failures;
    // The bootstrapper does not match the signed component inventory.
    bool componentCheckFailed = false;
    // An error of the whole check rather than of single files: the check was
    // stopped, or a file could not be opened for lack of file descriptors.
    // The lists above are then empty, whatever state the files are in.
    QString error;
};

// The outcome for one manifest file.
struct FileVerification
{
    // Why the file failed; empty when it passed.
    QString error;
    // The file could not be checked at all: no file descriptor was to be had.
    // error then tells why, and nothing is known about the file.
    bool unchecked = false;
    // Set when the file's digest may be remembered for the next check.
    std::optional<VerificationCacheEntry> cacheEntry;
};

// The current time in FileIdentity units, which decides whether a file has
// been quiet long enough for its digest to be remembered.
using FileTimeSource = std::function<qint64()>;

// Checks one file: presence, then (unless relaxed, which checks presence
// only) its size and its SHA-256 digest, taken from the cache when the file
// still has the identity it had when it was hashed. Executables and
// libraries are always read. The cache is only read.
FileVerification verifyFile(const GameManifestFile &file, const QString &absolutePath, const VerificationCache &cache,
                            bool relaxed, const FileTimeSource &now);
// The same, hashing through buffer (see FileReader::sha256), so that a thread
// that checks many files reads them all through one, and ending the reading
// when stop, if given, becomes true.
FileVerification verifyFile(const GameManifestFile &file, const QString &absolutePath, const VerificationCache &cache,
                            bool relaxed, const FileTimeSource &now, QByteArray &buffer,
                            const std::atomic<bool> *stop = nullptr);

// One critical log line "<prefix> <failure>" for each of the first 50
// failures, then "<prefix> <n> additional failure(s) omitted" for the rest.
void logVerificationFailures(const QStringList &failures, const QString &prefix);

// The first five failures joined with "; ", and "and <n> more" for the rest.
QString summarizeVerificationFailures(const QStringList &failures);

inline constexpr int loggedVerificationFailures = 50;
inline constexpr int summarizedVerificationFailures = 5;
