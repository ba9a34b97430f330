#include "integrity/VerificationCache.h"

#include "core/LocalPath.h"
#include "integrity/GameManifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

QString installationKey(const QString &installationRoot)
{
    const QString normalized = LocalPath::absolute(installationRoot).toCaseFolded();
    const QByteArray digest = QCryptographicHash::hash(normalized.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(16));
}

bool readEntry(const QJsonObject &object, QString &path, VerificationCacheEntry &entry)
{
    path = object.value("path"_L1).toString();
    entry.identity.size = object.value("size"_L1).toInteger(-1);
    bool lastWriteOk = false;
    bool changeOk = false;
    bool volumeOk = false;
    entry.identity.lastWriteTime = object.value("lastWriteTime"_L1).toString().toLongLong(&lastWriteOk, 10);
    entry.identity.changeTime = object.value("changeTime"_L1).toString().toLongLong(&changeOk, 10);
    entry.identity.volumeSerialNumber = object.value("volumeSerialNumber"_L1).toString().toULongLong(&volumeOk, 10);
    entry.identity.fileId = QByteArray::fromHex(object.value("fileId"_L1).toString().toLatin1());
    entry.sha256 = QByteArray::fromHex(object.value("sha256"_L1).toString().toLatin1());
    return !path.isEmpty() && entry.identity.size >= 0 && lastWriteOk && changeOk && volumeOk
        && entry.identity.fileId.size() == 16 && entry.sha256.size() == 32;
}

} // namespace

QString verificationCachePath(const QString &gameId, const QString &installationRoot)
{
    const QDir dataFolder(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    return dataFolder.absoluteFilePath(u"verification/%1-%2.json"_s.arg(gameId, installationKey(installationRoot)));
}

VerificationCache loadVerificationCache(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The file may grow between the size check and the read; the read is
    // bounded on its own.
    if (file.size() > maximumVerificationCacheBytes)
        return {};
    const QByteArray bytes = file.read(maximumVerificationCacheBytes + 1);
    if (bytes.size() > maximumVerificationCacheBytes)
        return {};

    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    const QJsonArray files = root.value("files"_L1).toArray();
    if (root.value("schemaVersion"_L1).toInt(0) != 1 || files.size() > maximumVerificationCacheEntries)
        return {};

    VerificationCache cache;
    cache.reserve(files.size());
    for (const QJsonValue &value : files) {
        QString entryPath;
        VerificationCacheEntry entry;
        if (!readEntry(value.toObject(), entryPath, entry))
            return {};
        insertVerificationCacheEntry(cache, entryPath, entry);
    }
    return cache;
}

bool saveVerificationCache(const VerificationCache &cache, const QString &path)
{
    QJsonArray files;
    for (auto it = cache.cbegin(); it != cache.cend(); ++it) {
        const FileIdentity &identity = it.value().identity;
        files.append(QJsonObject{
            {"changeTime"_L1, QString::number(identity.changeTime)},
            {"fileId"_L1, QString::fromLatin1(identity.fileId.toHex())},
            {"lastWriteTime"_L1, QString::number(identity.lastWriteTime)},
            {"path"_L1, it.key()},
            {"sha256"_L1, QString::fromLatin1(it.value().sha256.toHex())},
            {"size"_L1, identity.size},
            {"volumeSerialNumber"_L1, QString::number(identity.volumeSerialNumber)},
        });
    }
    const QJsonObject root{{"files"_L1, files}, {"schemaVersion"_L1, 1}};
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

const VerificationCacheEntry *findVerificationCacheEntry(const VerificationCache &cache, const GameManifestFile &file)
{
    if (cache.isEmpty())
        return nullptr;
    const auto it = cache.constFind(file.path.toCaseFolded());
    return it == cache.cend() ? nullptr : &it.value();
}

void insertVerificationCacheEntry(VerificationCache &cache, const QString &path, const VerificationCacheEntry &entry)
{
    cache.insert(path.toCaseFolded(), entry);
}
