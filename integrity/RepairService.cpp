#include "integrity/RepairService.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "core/ArtifactDownload.h"
#include "core/FileIdentity.h"
#include "core/HttpTransport.h"
#include "core/LauncherMetadataClient.h"
#include "core/LocalPath.h"
#include "core/ProgramFileNames.h"
#include "core/SignatureVerifier.h"
#include "core/WorkerThread.h"
#include "integrity/AbandonedStaging.h"
#include "integrity/ComponentInventory.h"
#include "integrity/GameRepairPlan.h"
#include "integrity/GameRepairResult.h"
#include "integrity/PathRules.h"
#include "integrity/RepairFileOperations.h"
#include "integrity/VerificationCache.h"
#include "platform/FileHandle.h"

using namespace Qt::StringLiterals;

namespace {

const auto noWorkerThread = u"No thread could be started for the work."_s;

constexpr int downloadTimeoutMs = 60000;
constexpr int downloadMaxRedirects = 3;
constexpr int downloadAttemptsPerFile = 2;
constexpr qint64 maximumCachedEnvelopeBytes = 12582912;
constexpr qsizetype maximumHelperTextLength = 1000;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &data, QString &error)
{
    if (RepairFileOperations::writeAtomically(path, data) == RepairFileOperations::WriteResult::Written)
        return true;
    error = QCoreApplication::translate("RepairService", "Could not prepare the elevated game repair.");
    return false;
}

RepairService::RepairService(LauncherMetadataClient *metadataClient, HttpTransport *transport,
                             SignatureVerifier *verifier, bool developmentMode, QObject *parent)
    : QObject(parent)
    , metadataClient(metadataClient)
    , transport(transport)
    , verifier(verifier)
    , developmentMode(developmentMode)
{
    const QUrl baseUrl = transport->baseUrl();
    allowInsecureDownloads = developmentMode
        || (baseUrl.scheme().compare("http"_L1, Qt::CaseInsensitive) == 0
            && isLoopbackHost(baseUrl.host(QUrl::FullyDecoded)));

    connect(metadataClient, &LauncherMetadataClient::manifestReceived, this, &RepairService::onManifestReceived);
    connect(metadataClient, &LauncherMetadataClient::manifestRequestFailed, this,
            &RepairService::onManifestRequestFailed);
    connect(&verificationWatcher, &QFutureWatcher<InstallationVerification>::finished, this,
            &RepairService::onVerificationFinished);
    // On this system a helper started through QProcess never gets a window
    // of its own, so nothing has to be added to its creation.
    repairHelper.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&repairHelper, &QProcess::finished, this, &RepairService::onRepairHelperFinished);
    connect(&repairHelper, &QProcess::errorOccurred, this, &RepairService::onRepairHelperError);
    connect(&repairHelper, &QProcess::started, this, [this] {
        if (busy && repairHandedOff && !stagingDirectory.isEmpty())
            AbandonedStaging::recordHelper(stagingDirectory, repairHelper.processId());
    });
}

RepairService::~RepairService()
{
    // The helper is ended by its QProcess member below, after this object
    // stopped being a RepairService: its last signals must not reach us.
    repairHelper.disconnect(this);
    verificationWatcher.disconnect(this);
    verificationStop->store(true, std::memory_order_relaxed);
    // The worker uses the transaction and the verifier, which may end with
    // this object; an apply stops after the file it is putting in place.
    workerStep.waitForFinished();
}

bool RepairService::isBusy() const
{
    return busy;
}

void RepairService::setApplicationDirectory(const QString &directory)
{
    applicationDirectoryOverride = directory;
}

QString RepairService::applicationDirectory() const
{
    return applicationDirectoryOverride.isEmpty() ? QCoreApplication::applicationDirPath()
                                                  : applicationDirectoryOverride;
}

void RepairService::setFileOperations(RepairFileOperations *operations)
{
    transaction.setFileOperations(operations);
}

QString RepairService::repairHelperFileName()
{
    return Halvern::helperProgramFileName.toString();
}

void RepairService::start(IntegrityOperation operation, const QString &gameId, const QString &channel,
                          const QString &installationRoot, const QString &bootstrapperPath,
                          const QString &componentInventoryPath, bool relaxedFileChecks)
{
    if (busy) {
        Q_EMIT failed(tr("An integrity operation is already running."), false, false);
        return;
    }
    const QFileInfo rootInfo(installationRoot);
    if (rootInfo.exists() && !rootInfo.isDir()) {
        Q_EMIT failed(tr("The configured installation location is not a directory."), false, false);
        return;
    }
    if (!rootInfo.exists() && operation != IntegrityOperation::CheckForUpdate)
        QDir().mkpath(installationRoot);

    busy = true;
    this->operation = operation;
    this->gameId = gameId;
    this->channel = channel;
    this->installationRoot = LocalPath::absolute(installationRoot);
    this->bootstrapperPath = QFileInfo(bootstrapperPath).absoluteFilePath();
    this->componentInventoryPath = QFileInfo(componentInventoryPath).absoluteFilePath();
    this->relaxedFileChecks = relaxedFileChecks;
    postRepairVerification = false;
    repairHandedOff = false;
    rollbackIncomplete = false;
    installationWritable = isDirectoryWritable(this->installationRoot);
    repairIndexes.clear();
    downloadPosition = 0;
    transaction.setInstallationRoot(this->installationRoot);

    const bool journalExists = transaction.journalExists();
    if (installationWritable) {
        QString error;
        if (!recoverInterruptedRepair(error)) {
            busy = false;
            Q_EMIT failed(error, true, false);
            return;
        }
        removeRepairBackups();
        transaction.removeAbandonedTemporaryFiles();
    } else if (journalExists
               && (operation == IntegrityOperation::CheckForUpdate
                   || operation == IntegrityOperation::VerifyForLaunch)) {
        busy = false;
        Q_EMIT failed(tr("An interrupted repair must be completed before this installation can be checked."), true,
                      false);
        return;
    }

    Q_EMIT progressChanged(0.02, tr("Checking game information…"));
    ++manifestRequestId;
    if (metadataClient->isConfigured())
        metadataClient->fetchManifest(gameId, channel, manifestRequestId);
    else
        useCachedManifest(QString());
}

void RepairService::onManifestReceived(qulonglong requestId, QByteArray envelopeJson)
{
    if (busy && requestId == manifestRequestId)
        acceptManifest(envelopeJson, false);
}

void RepairService::onManifestRequestFailed(qulonglong requestId, QString message)
{
    if (busy && requestId == manifestRequestId)
        useCachedManifest(message);
}

QString RepairService::manifestCachePath() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(u"manifests/%1-%2.envelope.json"_s.arg(gameId, channel));
}

QString RepairService::generationMarkerPath() const
{
    return transaction.generationMarkerPath();
}

void RepairService::useCachedManifest(const QString &message)
{
    acceptManifest(QByteArray(), true, message);
}

void RepairService::failWithoutManifest(const QString &backendMessage)
{
    const QString text = (backendMessage.isEmpty() ? tr("No backend is configured") : backendMessage)
        + u" and no verified cached manifest is available."_s;
    qCritical().noquote() << "integrity operation failed:" << text;
    cancelDownload();
    finishOperation();
    Q_EMIT failed(text, operation == IntegrityOperation::Repair, false);
}

void RepairService::acceptManifest(const QByteArray &envelopeJson, bool fromCache, const QString &backendMessage)
{
    auto *watcher = new QFutureWatcher<ManifestAcceptance>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, fromCache, backendMessage] {
        watcher->deleteLater();
        workerStep = QFuture<void>();
        ManifestAcceptance acceptance;
        if (watcher->future().resultCount() > 0)
            acceptance = watcher->result();
        else
            acceptance.error = noWorkerThread;
        onManifestAccepted(acceptance, fromCache, backendMessage);
    });
    const QFuture<ManifestAcceptance> work = WorkerThread::run(
        [verifier = static_cast<const SignatureVerifier *>(verifier), envelopeJson, fromCache,
         cachePath = manifestCachePath(), allowInsecure = allowInsecureDownloads, gameId = gameId,
         channel = channel] {
            ManifestAcceptance acceptance;
            acceptance.envelope = envelopeJson;
            if (fromCache) {
                QFile cache(cachePath);
                if (!cache.open(QIODevice::ReadOnly)) {
                    acceptance.cacheMissing = true;
                    return acceptance;
                }
                // Anything longer than the backend may send is refused by the
                // envelope check like any other oversized envelope.
                acceptance.envelope = cache.read(maximumCachedEnvelopeBytes + 1);
            }
            QByteArray payload;
            const bool verified =
                verifier->verifyEnvelope(acceptance.envelope, payload, acceptance.keyId, acceptance.error);
            // The check leaves OpenSSL state (its error queue) with this
            // thread; OpenSSL's clean-up at exit frees only the exiting
            // thread's, and this one may still be ending then.
            OPENSSL_thread_stop();
            if (!verified || !parseGameManifest(payload, allowInsecure, acceptance.manifest, acceptance.error))
                return acceptance;
            if (acceptance.manifest.gameId != gameId || acceptance.manifest.channel != channel) {
                acceptance.error = u"Signed manifest does not match the selected game and channel."_s;
                return acceptance;
            }
            acceptance.accepted = true;
            if (!fromCache) {
                QDir().mkpath(QFileInfo(cachePath).absolutePath());
                acceptance.cacheWriteFailed = RepairFileOperations::writeAtomically(cachePath, acceptance.envelope)
                    != RepairFileOperations::WriteResult::Written;
            }
            return acceptance;
        });
    workerStep = QFuture<void>(work);
    watcher->setFuture(work);
}

void RepairService::onManifestAccepted(const ManifestAcceptance &acceptance, bool fromCache,
                                       const QString &backendMessage)
{
    if (!busy)
        return;
    if (acceptance.cacheMissing) {
        failWithoutManifest(backendMessage);
        return;
    }
    if (fromCache)
        qWarning().noquote() << "using cached signed manifest after backend unavailability:" << backendMessage;
    if (!acceptance.accepted) {
        failOperation(acceptance.error, false, false);
        return;
    }
    manifest = acceptance.manifest;
    manifestEnvelope = acceptance.envelope;
    if (acceptance.cacheWriteFailed)
        qWarning().noquote() << "could not cache verified manifest at" << manifestCachePath();

    QString error;
    bool descriptorShortage = false;
    if (!loadComponentInventory(error, descriptorShortage)) {
        failOperation(error, false, !descriptorShortage);
        return;
    }

    qInfo().noquote() << "accepted manifest" << manifest.manifestId << "generation" << manifest.generation
                      << "signed by" << acceptance.keyId;

    if (operation == IntegrityOperation::Repair || operation == IntegrityOperation::Update) {
        startVerification();
        return;
    }

    int markerError = 0;
    const qint64 installed = transaction.readInstalledGeneration(&markerError);
    if (Platform::FileHandle::isDescriptorShortage(markerError)) {
        // A process out of descriptors has not lost its installation.
        failOperation(tr("The installation could not be checked: %1")
                          .arg(systemErrorMessage("Could not open", generationMarkerPath(), markerError)),
                      false, false);
        return;
    }
    if (installed == manifest.generation) {
        startVerification();
    } else if (installed > 0) {
        const qint64 generation = manifest.generation;
        finishOperation();
        Q_EMIT progressChanged(0.0, tr("Game update available."));
        Q_EMIT updateAvailabilityChecked(true, generation);
    } else {
        const qint64 generation = manifest.generation;
        finishOperation();
        Q_EMIT progressChanged(0.0, tr("Halvern is ready to install."));
        Q_EMIT installationRequired(generation);
    }
}

bool RepairService::loadComponentInventory(QString &error, bool &descriptorShortage)
{
    return readComponentInventory(componentInventoryPath, *verifier, developmentMode, bootstrapperSize,
                                  bootstrapperSha256, error, &descriptorShortage);
}

void RepairService::startVerification()
{
    qInfo().noquote() << "verifying manifest" << manifest.manifestId << "generation" << manifest.generation << "in"
                      << native(installationRoot);
    Q_EMIT progressChanged(postRepairVerification ? 0.92 : 0.08, tr("Checking the installation…"));
    const bool relaxed = relaxedFileChecks && !postRepairVerification
        && (operation == IntegrityOperation::CheckForUpdate || operation == IntegrityOperation::VerifyForLaunch);
    verificationWatcher.setFuture(WorkerThread::run(
        [manifest = manifest, root = installationRoot, cachePath = verificationCachePath(gameId, installationRoot),
         bootstrapper = bootstrapperPath, size = bootstrapperSize, sha256 = bootstrapperSha256, relaxed,
         stop = verificationStop] {
            return verifyFiles(manifest, root, cachePath, bootstrapper, size, sha256, relaxed,
                               Platform::currentFileTime, stop.get());
        }));
}

void RepairService::onVerificationFinished()
{
    if (!busy)
        return;
    InstallationVerification verification;
    if (verificationWatcher.future().resultCount() > 0)
        verification = verificationWatcher.result();
    else
        verification.error = noWorkerThread;
    if (!verification.error.isEmpty()) {
        // Nothing is known about the files, so nothing is repaired; files a
        // repair has just put in place are undone as after a failed check.
        if (postRepairVerification && !repairHandedOff) {
            rollbackAppliedFiles();
            removeTransactionJournal();
        }
        failOperation(tr("The installation could not be checked: %1").arg(verification.error), false, false);
        return;
    }
    QList<int> failedIndexes = verification.failedIndexes;
    if (!postRepairVerification && !installationWritable
        && (operation == IntegrityOperation::Repair || operation == IntegrityOperation::Update)) {
        // The helper undoes an interrupted transaction before it applies
        // this one: a file that run put in place passed this check, but will
        // be the old one again unless it is applied once more.
        const QStringList targets = transaction.targetsChangedByRecovery();
        if (!targets.isEmpty()) {
            const QSet<QString> undone(targets.cbegin(), targets.cend());
            QList<bool> listed(manifest.files.size(), false);
            for (const int index : std::as_const(failedIndexes))
                listed[index] = true;
            for (int i = 0; i < manifest.files.size(); ++i) {
                if (!listed.at(i) && undone.contains(manifest.files.at(i).path))
                    failedIndexes.append(i);
            }
            std::sort(failedIndexes.begin(), failedIndexes.end());
        }
    }
    const qsizetype failures = failedIndexes.size();
    const QString summary = summarizeVerificationFailures(verification.failures);
    const qint64 generation = manifest.generation;

    if (verification.componentCheckFailed) {
        failOperation(tr("Wickrest32.exe failed its signed component check. Reinstall or update the launcher."),
                      false, true);
        return;
    }

    if (operation == IntegrityOperation::CheckForUpdate && relaxedFileChecks && !postRepairVerification) {
        if (failures > 0) {
            logVerificationFailures(verification.failures, u"game file failed presence check:"_s);
            failOperation(tr("Game files need repair."), true, false);
            return;
        }
        finishOperation();
        Q_EMIT progressChanged(1.0, tr("Game is up to date."));
        Q_EMIT updateAvailabilityChecked(false, generation);
        return;
    }

    if (failures == 0) {
        if (!postRepairVerification && !installationWritable
            && (operation == IntegrityOperation::Repair || operation == IntegrityOperation::Update)
            && (transaction.readInstalledGeneration() != generation || transaction.journalExists())) {
            // Every file is current, but only the helper can record that in
            // an installation this process cannot write; without the record
            // every later check would offer the update again. Likewise only
            // the helper can clear a journal that an interrupted run left
            // there, and while it stays every later check is refused.
            QString error;
            bool launcherReinstallRequired = false;
            stagedFiles.clear();
            if (!prepareStagingDirectory()) {
                failRepairPhase(tr("Could not create the repair staging directory."));
                return;
            }
            if (!startRepairHelper(error, launcherReinstallRequired))
                failRepairPhase(error, launcherReinstallRequired);
            return;
        }
        if (postRepairVerification) {
            commitRepair();
            return;
        }
        transaction.writeGenerationMarker(generation);
        finishVerifiedOperation();
        return;
    }

    if (operation == IntegrityOperation::CheckForUpdate) {
        logVerificationFailures(verification.failures, u"game file failed verification:"_s);
        failOperation(tr("Game files need repair."), true, false);
        return;
    }
    if (operation == IntegrityOperation::VerifyForLaunch) {
        logVerificationFailures(verification.failures, u"game file failed verification:"_s);
        failOperation(u"%1 game file(s) failed verification: %2. Run Repair before playing."_s.arg(failures).arg(
                          summary),
                      true, false);
        return;
    }
    if (postRepairVerification) {
        logVerificationFailures(verification.failures, u"game file still failed after repair:"_s);
        if (!repairHandedOff) {
            rollbackAppliedFiles();
            removeTransactionJournal();
        }
        failOperation(tr("Repair finished, but %1 file(s) still fail verification: %2.").arg(failures).arg(summary),
                      true, false);
        return;
    }

    repairIndexes = failedIndexes;
    downloadPosition = 0;
    stagedFiles.clear();
    appliedFiles.clear();
    // One sentence per operation: the kind of file cannot be slotted into a
    // translated sentence as a word of its own.
    Q_EMIT progressChanged(0.2, operation == IntegrityOperation::Update
                                    ? tr("Downloading %1 update file(s)…").arg(repairIndexes.size())
                                    : tr("Downloading %1 repair file(s)…").arg(repairIndexes.size()));
    downloadNext();
}

void RepairService::commitRepair()
{
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        workerStep = QFuture<void>();
        if (!busy)
            return;
        if (watcher->future().resultCount() == 0 || !watcher->result()) {
            // Not confirmed for good: the next start may still undo the
            // files, as after any other unconfirmed transaction.
            failOperation(tr("Could not commit the repair transaction journal."), true, false);
            return;
        }
        finishVerifiedOperation();
    });
    // Journal first, then the marker, then the backups: a marker that named
    // the new generation while a journal could still undo the files would
    // let the old files pass as up to date.
    const QFuture<bool> work = WorkerThread::run(
        [transaction = &transaction, generation = manifest.generation, applied = appliedFiles] {
            return transaction->commit(generation, applied);
        });
    workerStep = QFuture<void>(work);
    watcher->setFuture(work);
}

void RepairService::finishVerifiedOperation()
{
    const IntegrityOperation finished = operation;
    const qint64 generation = manifest.generation;
    const QDir root(installationRoot);
    const QString clientPath = root.absoluteFilePath(manifest.clientRelativePath);
    const QString dllPath = root.absoluteFilePath(manifest.sdkRelativePath);
    const QString crashReporterPath = manifest.crashReporterPath.isEmpty()
        ? installationRoot
        : root.absoluteFilePath(manifest.crashReporterPath);
    finishOperation();
    switch (finished) {
    case IntegrityOperation::CheckForUpdate:
        Q_EMIT progressChanged(1.0, tr("Game is up to date."));
        Q_EMIT updateAvailabilityChecked(false, generation);
        break;
    case IntegrityOperation::VerifyForLaunch:
        Q_EMIT progressChanged(1.0, tr("Installation verified."));
        Q_EMIT verifiedForLaunch(clientPath, dllPath, crashReporterPath);
        break;
    case IntegrityOperation::Update:
        Q_EMIT progressChanged(1.0, tr("Game is up to date."));
        Q_EMIT updateCompleted(generation);
        break;
    case IntegrityOperation::Repair:
        Q_EMIT progressChanged(1.0, tr("Repair completed and verified."));
        Q_EMIT repairCompleted();
        break;
    }
}

void RepairService::failOperation(const QString &message, bool repairRequired, bool launcherReinstallRequired)
{
    repairRequired = repairRequired || operation == IntegrityOperation::Repair;
    qCritical().noquote() << "integrity operation failed:" << message;
    cancelDownload();
    finishOperation();
    Q_EMIT failed(message, repairRequired, launcherReinstallRequired);
}

void RepairService::failRepairPhase(const QString &message, bool launcherReinstallRequired)
{
    qCritical().noquote() << "integrity operation failed:" << message;
    cancelDownload();
    finishOperation();
    Q_EMIT failed(message, operation == IntegrityOperation::Repair, launcherReinstallRequired);
}

void RepairService::finishOperation()
{
    if (!stagingDirectory.isEmpty() && QFileInfo::exists(stagingDirectory)
        && !QDir(stagingDirectory).removeRecursively())
        qWarning().noquote() << "game repair staging could not be removed" << stagingDirectory;
    stagingDirectory.clear();
    stagingFilesDirectory.clear();
    planPath.clear();
    resultPath.clear();
    busy = false;
    postRepairVerification = false;
    installationWritable = false;
    repairHandedOff = false;
    relaxedFileChecks = false;
    rollbackIncomplete = false;
    repairIndexes.clear();
    stagedFiles.clear();
    appliedFiles.clear();
    currentDownloadIndex = -1;
    downloadAttempts = 0;
    manifestEnvelope.clear();
}

// Downloads and staging.

void RepairService::downloadNext()
{
    if (downloadPosition < repairIndexes.size()) {
        startDownload(repairIndexes.at(downloadPosition));
        return;
    }

    if (installationWritable) {
        applyStagedFiles();
        return;
    }

    QString error;
    bool launcherReinstallRequired = false;
    if (!startRepairHelper(error, launcherReinstallRequired))
        failRepairPhase(error, launcherReinstallRequired);
}

void RepairService::startDownload(int manifestIndex)
{
    cancelDownload();
    currentDownloadIndex = manifestIndex;
    ++downloadAttempts;
    const GameManifestFile &file = manifest.files.at(manifestIndex);

    prepareStagingDirectory();
    stagedFilePath = QDir(stagingFilesDirectory).absoluteFilePath(file.path);
    if (!QDir().mkpath(QFileInfo(stagedFilePath).absolutePath())) {
        failRepairPhase(tr("Could not create the repair staging directory."));
        return;
    }
    stagedFile.setFileName(stagedFilePath);
    // Unbuffered, so that a chunk the disk cannot take fails its own write
    // instead of a later flush.
    if (!stagedFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        failOperation(tr("Could not create staged file: %1").arg(file.path), false, false);
        return;
    }
    download = transport->download(file.url, downloadTimeoutMs, this, downloadMaxRedirects, allowInsecureDownloads);
    if (!download) {
        failOperation(tr("The signed repair download URL is not allowed."), false, false);
        return;
    }
    connect(download, &ArtifactDownload::chunkReceived, this, &RepairService::onDownloadChunk);
    connect(download, &ArtifactDownload::finished, this, &RepairService::onDownloadFinished);
}

bool RepairService::prepareStagingDirectory()
{
    if (stagingDirectory.isEmpty()) {
        const QString gameDirectory =
            QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                .filePath(u"repairs/%1"_s.arg(gameId));
        stagingDirectory = QDir(gameDirectory).filePath(u"%1/%2"_s.arg(
            QString::number(manifest.generation), QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()));
        stagingFilesDirectory = QDir(stagingDirectory).filePath(GameRepairPlan::filesDirectoryName());
        planPath = QDir(stagingDirectory).filePath(GameRepairPlan::fileName());
        resultPath = QDir(stagingDirectory).filePath(GameRepairResult::fileName());
        qInfo().noquote() << "staging game repair in" << native(stagingDirectory);
        removeStaleStagingDirectories(gameDirectory);
    }
    return QDir().mkpath(stagingFilesDirectory);
}

void RepairService::removeStaleStagingDirectories(const QString &gameDirectory)
{
    QDirIterator generations(gameDirectory, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    while (generations.hasNext()) {
        for (const QString &directory : AbandonedStaging::find(generations.next(), stagingDirectory)) {
            if (QDir(directory).removeRecursively())
                qInfo().noquote() << "removed abandoned game repair staging" << native(directory);
            else
                qWarning().noquote() << "game repair staging could not be removed" << directory;
        }
    }
}

void RepairService::onDownloadChunk(QByteArray chunk)
{
    if (!download || currentDownloadIndex < 0)
        return;
    const GameManifestFile &file = manifest.files.at(currentDownloadIndex);
    if (downloadedBytes > file.size || chunk.size() > file.size - downloadedBytes) {
        // The finish may run inside cancel() and start the next attempt:
        // nothing of this call's state may be touched afterwards.
        download->cancel(tr("Download exceeded its signed size."));
        return;
    }
    if (stagedFile.write(chunk) != chunk.size()) {
        download->cancel(tr("Could not write the staged repair file."));
        return;
    }
    downloadHash.addData(chunk);
    downloadedBytes += chunk.size();
    const double fraction = file.size == 0 ? 1.0 : qBound(0.0, double(downloadedBytes) / double(file.size), 1.0);
    const double progress = (downloadPosition + fraction) / double(repairIndexes.size()) * 0.7 + 0.2;
    const QString verb = operation == IntegrityOperation::Update ? tr("Updating") : tr("Repairing");
    Q_EMIT progressChanged(progress, u"%1 %2"_s.arg(verb, file.path));
}

void RepairService::onDownloadFinished(QString downloadError)
{
    if (!download || currentDownloadIndex < 0)
        return;
    download->deleteLater();
    download = nullptr;
    const bool flushed = stagedFile.flush();
    stagedFile.close();

    const GameManifestFile &file = manifest.files.at(currentDownloadIndex);
    QString error = downloadError;
    if (error.isEmpty() && !flushed)
        error = tr("Could not write the staged repair file.");
    if (error.isEmpty() && downloadedBytes != file.size)
        error = tr("Downloaded file size does not match its signed manifest.");
    if (error.isEmpty() && downloadHash.result() != file.sha256)
        error = tr("Downloaded file hash does not match its signed manifest.");

    if (error.isEmpty()) {
        stagedFiles.append({currentDownloadIndex, stagedFilePath});
        ++downloadPosition;
        currentDownloadIndex = -1;
        downloadAttempts = 0;
        downloadNext();
        return;
    }

    QFile::remove(stagedFilePath);
    if (downloadAttempts < downloadAttemptsPerFile) {
        qWarning().noquote() << "retrying repair download:" << error;
        startDownload(currentDownloadIndex);
        return;
    }
    failRepairPhase(error);
}

void RepairService::cancelDownload()
{
    if (download) {
        disconnect(download, nullptr, this, nullptr);
        download->cancel(tr("Repair download was cancelled."));
        download->deleteLater();
        download = nullptr;
    }
    if (stagedFile.isOpen())
        stagedFile.close();
    downloadHash.reset();
    downloadedBytes = 0;
    stagedFilePath.clear();
}

// Transaction.

QString RepairService::transactionJournalPath() const
{
    return transaction.journalPath();
}

void RepairService::applyStagedFiles()
{
    struct StagedTarget
    {
        QString path;
        QString stagedPath;
        bool executable = false;
    };
    QStringList targets;
    QList<StagedTarget> staged;
    targets.reserve(stagedFiles.size());
    staged.reserve(stagedFiles.size());
    for (const StagedRepairFile &file : std::as_const(stagedFiles)) {
        const QString &path = manifest.files.at(file.manifestIndex).path;
        targets.append(path);
        staged.append({path, file.stagedPath, isLaunchedGameFile(path, manifest.clientRelativePath)});
    }

    auto *watcher = new QFutureWatcher<StagedFilesApplication>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        workerStep = QFuture<void>();
        StagedFilesApplication application;
        if (watcher->future().resultCount() > 0)
            application = watcher->result();
        else
            application.error = noWorkerThread;
        onStagedFilesApplied(application);
    });
    const QFuture<StagedFilesApplication> work = WorkerThread::run(
        [transaction = &transaction, generation = manifest.generation, targets, staged, stop = verificationStop] {
            StagedFilesApplication application;
            // A service that ends leaves the journal to the next start, as a
            // launcher that was ended would.
            if (stop->load(std::memory_order_relaxed))
                return application;
            application.applied = transaction->writeJournal(generation, targets, application.error);
            for (qsizetype i = 0; application.applied && i < staged.size(); ++i) {
                if (stop->load(std::memory_order_relaxed))
                    return StagedFilesApplication();
                const StagedTarget &file = staged.at(i);
                bool restoreFailed = false;
                application.applied = transaction->applyFile(generation, file.path, file.stagedPath, file.executable,
                                                             application.files, restoreFailed, application.error);
                if (restoreFailed)
                    application.rollbackIncomplete = true;
            }
            if (!application.applied && !transaction->rollback(application.files))
                application.rollbackIncomplete = true;
            return application;
        });
    workerStep = QFuture<void>(work);
    watcher->setFuture(work);
}

void RepairService::onStagedFilesApplied(const StagedFilesApplication &application)
{
    if (!busy)
        return;
    appliedFiles = application.files;
    if (application.rollbackIncomplete)
        rollbackIncomplete = true;
    if (application.applied) {
        postRepairVerification = true;
        startVerification();
        return;
    }
    removeTransactionJournal();
    failRepairPhase(application.error);
}

void RepairService::rollbackAppliedFiles()
{
    if (!transaction.rollback(appliedFiles))
        rollbackIncomplete = true;
}

void RepairService::removeTransactionJournal()
{
    if (rollbackIncomplete) {
        // Some original lies only in the backup tree now; the journal is what
        // lets the next start put it back.
        qWarning().noquote() << "repair transaction journal kept for recovery" << transactionJournalPath();
        return;
    }
    transaction.removeJournal();
}

bool RepairService::recoverInterruptedRepair(QString &error)
{
    return transaction.recoverInterruptedRepair(error);
}

void RepairService::removeRepairBackups()
{
    transaction.removeRepairBackups();
}

// Hand-off.

bool RepairService::writeRepairPlan(QString &error)
{
    // No staged file is a plan that only records the generation.
    if (stagingDirectory.isEmpty() || manifestEnvelope.isEmpty()) {
        error = tr("The staged game repair is incomplete.");
        return false;
    }
    if (!writeFileAtomically(QDir(stagingDirectory).filePath(GameRepairPlan::manifestFileName()), manifestEnvelope,
                             error))
        return false;
    GameRepairPlan plan;
    plan.channel = manifest.channel;
    for (const StagedRepairFile &staged : std::as_const(stagedFiles))
        plan.files.append(manifest.files.at(staged.manifestIndex).path);
    plan.gameId = manifest.gameId;
    plan.generation = manifest.generation;
    plan.installationRoot = installationRoot;
    plan.manifestId = manifest.manifestId;
    return writeFileAtomically(planPath, plan.toJson(), error);
}

QString RepairService::repairHelperPath() const
{
    const QDir directory(applicationDirectory());
    const QString helper = directory.absoluteFilePath(repairHelperFileName());
    if (developmentMode && !QFileInfo::exists(helper))
        return QDir::cleanPath(directory.absoluteFilePath(u"../"_s + repairHelperFileName()));
    return helper;
}

bool RepairService::startRepairHelper(QString &error, bool &launcherReinstallRequired)
{
    launcherReinstallRequired = false;
    if (!writeRepairPlan(error))
        return false;
    const QString helper = repairHelperPath();
    if (!QFileInfo(helper).isFile()) {
        error = tr("The game repair helper is missing. Reinstall the launcher.");
        launcherReinstallRequired = true;
        return false;
    }
    repairHandedOff = true;
    Q_EMIT progressChanged(0.91, tr("Waiting for administrator permission…"));
    repairHelper.setProgram(helper);
    repairHelper.setArguments({u"--apply-game-repair"_s, u"--plan"_s, planPath});
    repairHelper.start(QIODevice::ReadWrite);
    return true;
}

void RepairService::onRepairHelperError(QProcess::ProcessError error)
{
    if (busy && repairHandedOff && error == QProcess::FailedToStart)
        failOperation(tr("Could not start the game repair helper."), false, false);
}

void RepairService::onRepairHelperFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (!busy || !repairHandedOff)
        return;
    const QString diagnostic =
        QString::fromLocal8Bit(repairHelper.readAllStandardError()).trimmed().left(maximumHelperTextLength);
    if (!diagnostic.isEmpty())
        qWarning().noquote() << "game repair helper diagnostic:" << diagnostic;

    const GameRepairResult result = GameRepairResult::read(resultPath, exitCode);
    if (!result.message.isEmpty())
        qWarning().noquote() << "game repair helper result:" << result.message;

    if (exitCode == 0 && exitStatus == QProcess::NormalExit && result.ok) {
        Q_EMIT progressChanged(0.92, tr("Verifying installed game files…"));
        postRepairVerification = true;
        startVerification();
        return;
    }

    QString text;
    switch (result.errorCode) {
    case 22:
        text = tr("The elevated repair helper rejected the signed game manifest.");
        break;
    case 23:
        text = tr("The downloaded repair files failed verification.");
        break;
    case 24:
        text = tr("The interrupted repair could not be recovered.");
        break;
    case 26:
        text = tr("Administrator permission is required to update this installation.");
        break;
    default:
        text = tr("The game update could not be installed.");
        break;
    }
    failRepairPhase(text);
}

// The installation check.

InstallationVerification RepairService::verifyFiles(const GameManifest &manifest, const QString &installationRoot,
                                                    const QString &cachePath, const QString &bootstrapperPath,
                                                    qint64 bootstrapperSize, const QByteArray &bootstrapperSha256,
                                                    bool relaxed, const FileTimeSource &now,
                                                    const std::atomic<bool> *stop)
{
    // A presence-only check neither reads nor writes the cache.
    const VerificationCache loadedCache = relaxed ? VerificationCache() : loadVerificationCache(cachePath);

    // Each thread takes the next file as soon as it is done with its last,
    // one index at a time, so a run of large files listed side by side (the
    // archives) spreads over every thread. Each keeps one read buffer for
    // all of its files, and its own results: a list for every file filled
    // up front would be written page by page on this thread before any file
    // is read, which costs a large installation more than it saves.
    struct Checked
    {
        // The file leaves the cache as it was loaded: it keeps its loaded
        // entry, or has none and had none.
        bool keepsLoadedEntry = false;
        FileVerification result;
    };
    struct Worker
    {
        QByteArray buffer;
        std::vector<Checked> checked;
        // Loaded entries found for a file, and files that leave the cache
        // as it was loaded: an unchanged cache is then known without
        // building the new one.
        int entriesFound = 0;
        int entriesKept = 0;
    };
    const int fileCount = int(manifest.files.size());
    const int threadCount = std::clamp(QThread::idealThreadCount(), 1, 4);
    QString rootPrefix = QDir(installationRoot).absolutePath();
    if (!rootPrefix.endsWith(u'/'))
        rootPrefix += u'/';
    std::vector<Worker> workers(static_cast<std::size_t>(std::max(1, std::min(threadCount, fileCount))));
    std::atomic<int> nextIndex{0};

    // Every result, in its manifest slot, as soon as it is known: this
    // thread writes the new cache while the files are still being checked,
    // instead of after the last one. It is woken as results come in, every
    // so many of them rather than for each, and when a checking thread ends.
    const auto published = std::make_unique<std::atomic<const Checked *>[]>(std::size_t(fileCount));
    std::atomic<int> resultsIn{0};
    std::atomic<int> workersRunning{fileCount > 0 ? int(workers.size()) : 0};
    constexpr int resultsPerWakeUp = 64;

    auto checkFiles = [&](Worker &worker) {
        // Room for every file a thread could take: pages of the list are
        // written once, by this thread, as its results come in, and never
        // copied to a larger list (which also keeps every published result
        // where it is). A list that grows writes each result about twice,
        // into fresh pages, which on this machine cost more than the record
        // itself; untouched room costs nothing.
        worker.checked.reserve(std::size_t(fileCount));
        for (int index = nextIndex.fetch_add(1, std::memory_order_relaxed);
             index < fileCount && !(stop && stop->load(std::memory_order_relaxed));
             index = nextIndex.fetch_add(1, std::memory_order_relaxed)) {
            const GameManifestFile &file = manifest.files.at(index);
            FileVerification result =
                verifyFile(file, rootPrefix + file.path, loadedCache, relaxed, now, worker.buffer, stop);
            const VerificationCacheEntry *loaded = findVerificationCacheEntry(loadedCache, file);
            const bool kept = result.cacheEntry ? loaded && *loaded == *result.cacheEntry : !loaded;
            worker.entriesFound += loaded != nullptr;
            worker.entriesKept += kept;
            const Checked &checked = worker.checked.emplace_back(Checked{kept, std::move(result)});
            published[std::size_t(index)].store(&checked, std::memory_order_release);
            if (resultsIn.fetch_add(1, std::memory_order_release) % resultsPerWakeUp == resultsPerWakeUp - 1)
                resultsIn.notify_one();
        }
        workersRunning.fetch_sub(1);
        resultsIn.fetch_add(1);
        resultsIn.notify_one();
    };
    // The result of a file, once it is in; null when the check ended
    // without it (stopped).
    const auto awaitResult = [&](int index) -> const Checked * {
        for (;;) {
            const int seen = resultsIn.load(std::memory_order_acquire);
            if (const Checked *checked = published[std::size_t(index)].load(std::memory_order_acquire))
                return checked;
            if (workersRunning.load() == 0)
                return published[std::size_t(index)].load(std::memory_order_acquire);
            resultsIn.wait(seen, std::memory_order_acquire);
        }
    };
    // Every file check runs on threads of its own. A thread that cannot be
    // created leaves its share to the others; when none can be, this thread
    // checks every file before it writes the cache.
    std::vector<std::thread> checkingThreads;
    if (fileCount > 0) {
        for (Worker &worker : workers) {
            try {
                checkingThreads.emplace_back([&checkFiles, &worker] { checkFiles(worker); });
            } catch (const std::system_error &) {
                workersRunning.fetch_sub(1);
            }
        }
        if (checkingThreads.empty()) {
            workersRunning.fetch_add(1);
            checkFiles(workers.front());
        }
    }
    const auto joinCheckingThreads = [&checkingThreads] {
        for (std::thread &thread : checkingThreads) {
            if (thread.joinable())
                thread.join();
        }
    };
    const auto joinOnLeaving = qScopeGuard(joinCheckingThreads);

    // The new cache replaces the loaded one only when it differs: as long as
    // the files keep the cache as it was, nothing is written; from the first
    // that does not, the whole new cache is, in manifest order, as the
    // results come in. It is complete, and committed, only when every file
    // gave a result of its own: a stopped check, or one that could not open
    // a file for lack of descriptors, leaves the old file as it was.
    bool saveTried = false;
    bool saved = false;
    if (!relaxed) {
        bool changed = false;
        for (int index = 0; index < fileCount && !changed; ++index) {
            const Checked *checked = awaitResult(index);
            if (!checked || checked->result.unchecked)
                break;
            changed = !checked->keepsLoadedEntry;
        }
        if (changed) {
            saveTried = true;
            const auto forEachEntry = [&](const VerificationCacheVisitor &visit) {
                for (int index = 0; index < fileCount; ++index) {
                    const Checked *checked = awaitResult(index);
                    if (!checked || checked->result.unchecked)
                        return false;
                    if (const std::optional<VerificationCacheEntry> &entry = checked->result.cacheEntry)
                        visit(manifest.files.at(index).path, *entry);
                }
                // A file cut short by a stop has a result, but no digest of
                // its own.
                return !(stop && stop->load(std::memory_order_relaxed));
            };
            saved = saveVerificationCache(forEachEntry, cachePath);
        }
    }
    joinCheckingThreads();

    InstallationVerification verification;
    // Some files were left out or cut short.
    if (stop && stop->load(std::memory_order_relaxed)) {
        verification.error = u"The installation check was stopped."_s;
        return verification;
    }

    // The results in manifest order.
    std::vector<const FileVerification *> results(static_cast<std::size_t>(fileCount));
    for (int i = 0; i < fileCount; ++i)
        results[std::size_t(i)] = &published[std::size_t(i)].load(std::memory_order_relaxed)->result;

    // A file that could not even be opened for lack of descriptors is not
    // known to be damaged: the check as a whole failed, and neither a repair
    // nor the cache may take its results.
    for (int i = 0; i < fileCount; ++i) {
        if (results[std::size_t(i)]->unchecked) {
            verification.error = results[std::size_t(i)]->error;
            return verification;
        }
    }

    for (int i = 0; i < fileCount; ++i) {
        const FileVerification &result = *results[std::size_t(i)];
        if (!result.error.isEmpty()) {
            verification.failedIndexes.append(i);
            verification.failures.append(u"%1: %2"_s.arg(manifest.files.at(i).path, result.error));
        }
    }

    // Manifest paths differ even case-folded, so each loaded entry was found
    // at most once: when every file keeps its entry and every loaded entry
    // was found, the new cache would equal the loaded one.
    int entriesFound = 0;
    int entriesKept = 0;
    for (const Worker &worker : workers) {
        entriesFound += worker.entriesFound;
        entriesKept += worker.entriesKept;
    }
    const bool cacheUnchanged = entriesFound == loadedCache.size() && entriesKept == fileCount;
    // Every file kept its entry, but a loaded entry belongs to no listed
    // file: the new cache, without it, is written now.
    if (!relaxed && !cacheUnchanged && !saveTried) {
        saveTried = true;
        const auto forEachEntry = [&](const VerificationCacheVisitor &visit) {
            for (int i = 0; i < fileCount; ++i) {
                if (const std::optional<VerificationCacheEntry> &entry = results[std::size_t(i)]->cacheEntry)
                    visit(manifest.files.at(i).path, *entry);
            }
            return true;
        };
        saved = saveVerificationCache(forEachEntry, cachePath);
    }
    if (saveTried && !saved)
        qWarning().noquote() << "installation verification cache could not be saved at" << cachePath;

    if (!bootstrapperSha256.isEmpty()) {
        const QFileInfo bootstrapper(bootstrapperPath);
        QString hashError;
        // A worker's buffer, already in memory, reads it.
        FileReader reader;
        verification.componentCheckFailed =
            !(bootstrapper.isFile() && bootstrapper.size() == bootstrapperSize
              && reader.open(bootstrapperPath, hashError)
              && reader.sha256(hashError, workers.front().buffer) == bootstrapperSha256);
        if (verification.componentCheckFailed && reader.failedForLackOfDescriptors()) {
            verification.componentCheckFailed = false;
            verification.error = hashError;
        }
    }
    return verification;
}
