#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

#include "core/FileIdentity.h"

struct GameManifestFile;

// The digest of one installed file together with the identity the file had
// when it was hashed. While the file keeps that identity, the digest stands
// for it and the file need not be read again.
struct VerificationCacheEntry
{
    FileIdentity identity;
    QByteArray sha256; // 32 raw bytes

    friend bool operator==(const VerificationCacheEntry &, const VerificationCacheEntry &) = default;
};

// Keyed by the manifest path case-folded. Empty means no cache.
using VerificationCache = QHash<QString, VerificationCacheEntry>;

// "verification/<game id>-<installation key>.json" in the per-user data
// folder; the key is derived from the installation folder's clean absolute
// path case-folded, so every spelling of one folder shares one file.
QString verificationCachePath(const QString &gameId, const QString &installationRoot);

// All or nothing: a missing, oversized, unreadable, malformed or partly bad
// file gives an empty cache.
VerificationCache loadVerificationCache(const QString &path);

// The same from the file's bytes.
VerificationCache readVerificationCache(const QByteArray &bytes);
// The cache read straight from the layout saveVerificationCache writes, or
// nothing when the bytes are in any other form; whenever it gives a cache,
// the full reading below gives the same.
std::optional<VerificationCache> readVerificationCacheQuickly(QByteArrayView bytes);
// Bytes handed out in pieces: the next ones written to `to`, at most room of
// them; 0 at the end, -1 when reading fails.
using VerificationCacheSource = std::function<qint64(char *to, qint64 room)>;
// The same quick reading from a source, held pieceBytes at a time (more only
// for an entry longer than that); nothing when the source fails.
std::optional<VerificationCache> readVerificationCacheQuickly(const VerificationCacheSource &source,
                                                              qsizetype pieceBytes);
// The full reading, through QJsonDocument, of any form of the document.
VerificationCache readVerificationCacheDocument(const QByteArray &bytes);
// The file's bytes for a cache.
QByteArray verificationCacheDocument(const VerificationCache &cache);

// Writes the whole cache through QSaveFile; an existing file stays as it was
// unless the new one is complete.
bool saveVerificationCache(const VerificationCache &cache, const QString &path);

// The same for a cache that is written without being gathered first:
// forEachEntry calls its argument with the manifest path and the entry of
// each file, and the cache written holds exactly those entries, each under
// its path case-folded. The paths differ even case-folded. forEachEntry may
// give its entries as they become known, and returns false when it could
// not give them all: then nothing is written and the save fails.
using VerificationCacheVisitor = std::function<void(const QString &path, const VerificationCacheEntry &entry)>;
bool saveVerificationCache(const std::function<bool(const VerificationCacheVisitor &)> &forEachEntry,
                           const QString &path);

// The entry stored for the file's path, or null.
const VerificationCacheEntry *findVerificationCacheEntry(const VerificationCache &cache, const GameManifestFile &file);

void insertVerificationCacheEntry(VerificationCache &cache, const QString &path, const VerificationCacheEntry &entry);

inline constexpr qint64 maximumVerificationCacheBytes = 16777216;
inline constexpr int maximumVerificationCacheEntries = 20000;
