#include "integrity/InstallationVerification.h"

#include "integrity/GameManifest.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Executables and libraries are what the launcher starts or the client
// loads; they are hashed on every check whatever the cache says.
bool isAlwaysHashed(const QString &manifestPath)
{
    return manifestPath.endsWith(".exe"_L1, Qt::CaseInsensitive) || manifestPath.endsWith(".dll"_L1, Qt::CaseInsensitive);
}

FileVerification failed(const QString &reason)
{
    FileVerification result;
    result.error = reason;
    return result;
}

} // namespace

FileVerification verifyFile(const GameManifestFile &file, const QString &absolutePath, const VerificationCache &cache,
                            bool relaxed, const FileTimeSource &now)
{
    QByteArray buffer;
    return verifyFile(file, absolutePath, cache, relaxed, now, buffer);
}

FileVerification verifyFile(const GameManifestFile &file, const QString &absolutePath, const VerificationCache &cache,
                            bool relaxed, const FileTimeSource &now, QByteArray &buffer,
                            const std::atomic<bool> *stop)
{
    if (relaxed) {
        const QFileInfo info(absolutePath);
        if (!info.exists())
            return failed(u"missing"_s);
        if (!info.isFile())
            return failed(u"not a regular file"_s);
        return {};
    }

    // The file is opened straight away; only one that cannot be opened is
    // looked up again to tell a missing file, and one that is no regular
    // file, from one that cannot be read.
    FileReader reader;
    QString readError;
    if (!reader.open(absolutePath, readError)) {
        if (reader.failedForLackOfDescriptors()) {
            FileVerification result;
            result.error = readError;
            result.unchecked = true;
            return result;
        }
        const QFileInfo info(absolutePath);
        if (!info.exists())
            return failed(u"missing"_s);
        if (!info.isFile())
            return failed(u"not a regular file"_s);
        return failed(u"hashing failed (%1)"_s.arg(readError));
    }
    const FileIdentity identity = reader.openedIdentity();

    // A file of the wrong size is never read.
    if (identity.size != file.size) {
        return failed(u"size mismatch (expected %1 bytes, found %2)"_s.arg(QString::number(file.size),
                                                                           QString::number(identity.size)));
    }

    QByteArray digest;
    if (!isAlwaysHashed(file.path)) {
        const VerificationCacheEntry *entry = findVerificationCacheEntry(cache, file);
        if (entry && entry->identity == identity)
            digest = entry->sha256;
    }
    if (digest.isEmpty()) {
        digest = reader.sha256(readError, buffer, stop);
        if (digest.isEmpty())
            return failed(u"hashing failed (%1)"_s.arg(readError));
    }

    FileVerification result;
    // Remembered before the comparison, so a damaged file is known by its
    // actual digest next time.
    if (identity.isSettled(now()))
        result.cacheEntry = VerificationCacheEntry{identity, digest};
    if (digest != file.sha256) {
        result.error = QCoreApplication::translate("RepairService", "SHA-256 mismatch (expected %1, found %2)")
                           .arg(QString::fromLatin1(file.sha256.toHex()), QString::fromLatin1(digest.toHex()));
    }
    return result;
}

void logVerificationFailures(const QStringList &failures, const QString &prefix)
{
    const qsizetype logged = qMin(failures.size(), qsizetype(loggedVerificationFailures));
    for (qsizetype i = 0; i < logged; ++i)
        qCritical().noquote() << prefix << failures.at(i);
    if (failures.size() > logged)
        qCritical().noquote() << prefix << (failures.size() - logged) << "additional failure(s) omitted";
}

QString summarizeVerificationFailures(const QStringList &failures)
{
    QStringList items = failures.mid(0, summarizedVerificationFailures);
    if (failures.size() > summarizedVerificationFailures)
        items.append(u"and %1 more"_s.arg(failures.size() - summarizedVerificationFailures));
    return items.join("; "_L1);
}
