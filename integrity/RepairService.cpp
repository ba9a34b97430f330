#include "integrity/RepairService.h"

#include "core/FileIdentity.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <forward_list>

using namespace Qt::StringLiterals;

InstallationVerification RepairService::verifyFiles(const GameManifest &manifest, const QString &installationRoot,
                                                    const QString &cachePath, const QString &bootstrapperPath,
                                                    qint64 bootstrapperSize, const QByteArray &bootstrapperSha256,
                                                    bool relaxed, const FileTimeSource &now)
{
    // A presence-only check neither reads nor writes the cache.
    const VerificationCache loadedCache = relaxed ? VerificationCache() : loadVerificationCache(cachePath);

    // Handed out as a forward-only sequence: QtConcurrent then gives each
    // thread one index at a time. Over a random-access list it hands out
    // growing blocks of adjacent indexes, and a run of large files (archives
    // listed side by side) would end up on one or two threads.
    std::forward_list<int> indexes;
    for (int i = int(manifest.files.size()) - 1; i >= 0; --i)
        indexes.push_front(i);

    QThreadPool pool;
    pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));

    const QDir root(installationRoot);
    auto map = [&](int index) {
        const GameManifestFile &file = manifest.files.at(index);
        return verifyFile(file, root.absoluteFilePath(file.path), loadedCache, relaxed, now);
    };
    auto reduce = [](QList<FileVerification> &results, const FileVerification &result) { results.append(result); };
    QFuture<QList<FileVerification>> future = QtConcurrent::mappedReduced<QList<FileVerification>>(
        &pool, indexes.cbegin(), indexes.cend(), map, reduce, QtConcurrent::OrderedReduce);
    // QFuture::waitForFinished() would run a task of the private pool that has
    // not started yet on this thread; waiting for the pool keeps every file
    // check on the pool's own threads.
    pool.waitForDone();
    const QList<FileVerification> results = future.result();

    InstallationVerification verification;
    VerificationCache newCache;
    for (int i = 0; i < results.size(); ++i) {
        const GameManifestFile &file = manifest.files.at(i);
        const FileVerification &result = results.at(i);
        if (!result.error.isEmpty()) {
            verification.failedIndexes.append(i);
            verification.failures.append(u"%1: %2"_s.arg(file.path, result.error));
        }
        if (result.cacheEntry)
            insertVerificationCacheEntry(newCache, file.path, *result.cacheEntry);
    }

    if (!relaxed && newCache != loadedCache && !saveVerificationCache(newCache, cachePath))
        qWarning().noquote() << "installation verification cache could not be saved at" << cachePath;

    if (!bootstrapperSha256.isEmpty()) {
        const QFileInfo bootstrapper(bootstrapperPath);
        QString hashError;
        verification.componentCheckFailed = !(bootstrapper.isFile() && bootstrapper.size() == bootstrapperSize
                                              && sha256OfFile(bootstrapperPath, hashError) == bootstrapperSha256);
    }
    return verification;
}
