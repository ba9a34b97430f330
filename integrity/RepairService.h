#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>

#include "integrity/GameManifest.h"
#include "integrity/InstallationVerification.h"
#include "integrity/RepairTransaction.h"
#include "platform/FileHandle.h"

class ArtifactDownload;
class HttpTransport;
class LauncherMetadataClient;
class RepairFileOperations;
class SignatureVerifier;

enum class IntegrityOperation : int {
    CheckForUpdate = 0,
    VerifyForLaunch = 1,
    Repair = 2,
    Update = 3,
};

// A file fetched for a repair and checked against its signed size and
// SHA-256 while it arrived.
struct StagedRepairFile
{
    int manifestIndex = -1;
    QString stagedPath;
};

// Writes data through QSaveFile; on failure error is the text of a hand-off
// that could not be prepared.
bool writeFileAtomically(const QString &path, const QByteArray &data, QString &error);

// Checks, installs, repairs and updates one game installation against the
// signed game manifest, one operation at a time. Every accepted start ends in
// exactly one result signal, emitted after the service reset itself.
//
// A repair downloads the failing files into a staging directory of its own
// and applies them under a journal when it can write the installation, or
// hands them to the repair helper program when it cannot.
class RepairService : public QObject
{
    Q_OBJECT

public:
    // The three pointers must outlive the service.
    RepairService(LauncherMetadataClient *metadataClient, HttpTransport *transport, SignatureVerifier *verifier,
                  bool developmentMode, QObject *parent = nullptr);
    ~RepairService() override;

    void start(IntegrityOperation operation, const QString &gameId, const QString &channel,
               const QString &installationRoot, const QString &bootstrapperPath,
               const QString &componentInventoryPath, bool relaxedFileChecks);
    bool isBusy() const;

    // Where the repair helper program is looked for; the launcher's own
    // directory unless a caller (a test) names another one.
    void setApplicationDirectory(const QString &directory);
    QString applicationDirectory() const;

    // Every change that a repair makes to the installation (journal, backups,
    // copies, renames, removals, the generation marker) goes through these
    // operations; plain file operations unless a caller (a test) gives its
    // own, which must outlive the service.
    void setFileOperations(RepairFileOperations *operations);

    // The helper program's file name in the application directory.
    static QString repairHelperFileName();

    // The installation check. Runs on a worker thread and touches no
    // RepairService object: every argument is the task's own copy. The
    // manifest's files are spread over a private pool of one to four threads
    // and the results come back in manifest order. Unless relaxed (presence
    // only), the verification cache at cachePath is used and rewritten when
    // it changed. The bootstrapper is checked whenever its signed digest is
    // known, relaxed or not. now decides which files count as settled. When
    // stop, if given, becomes true, the check ends within one read and
    // returns with error set, remembering nothing.
    static InstallationVerification verifyFiles(const GameManifest &manifest, const QString &installationRoot,
                                                const QString &cachePath, const QString &bootstrapperPath,
                                                qint64 bootstrapperSize, const QByteArray &bootstrapperSha256,
                                                bool relaxed, const FileTimeSource &now = Platform::currentFileTime,
                                                const std::atomic<bool> *stop = nullptr);

Q_SIGNALS:
    void progressChanged(double progress, QString message);
    void installationRequired(qlonglong generation);
    void updateAvailabilityChecked(bool updateAvailable, qlonglong generation);
    void verifiedForLaunch(QString clientPath, QString dllPath, QString crashReporterPath);
    void repairCompleted();
    void updateCompleted(qlonglong generation);
    void failed(QString message, bool repairRequired, bool launcherReinstallRequired);

private Q_SLOTS:
    void onManifestReceived(qulonglong requestId, QByteArray envelopeJson);
    void onManifestRequestFailed(qulonglong requestId, QString message);
    void onVerificationFinished();
    void onDownloadChunk(QByteArray chunk);
    void onDownloadFinished(QString downloadError);
    void onRepairHelperFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onRepairHelperError(QProcess::ProcessError error);

private:
    // Operation (this class's core).
    // What the worker that read, checked and parsed a signed manifest found.
    struct ManifestAcceptance
    {
        bool cacheMissing = false;
        bool accepted = false;
        bool cacheWriteFailed = false;
        QString error;
        QString keyId;
        GameManifest manifest;
        QByteArray envelope;
    };
    void useCachedManifest(const QString &message);
    // envelopeJson from the backend, or the cached envelope (read on the
    // worker) when fromCache.
    void acceptManifest(const QByteArray &envelopeJson, bool fromCache, const QString &backendMessage = QString());
    void onManifestAccepted(const ManifestAcceptance &acceptance, bool fromCache, const QString &backendMessage);
    void failWithoutManifest(const QString &backendMessage);
    bool loadComponentInventory(QString &error, bool &descriptorShortage);
    void startVerification();
    void failOperation(const QString &message, bool repairRequired, bool launcherReinstallRequired);
    // A failure of the repair phase: repairRequired only for Repair.
    void failRepairPhase(const QString &message, bool launcherReinstallRequired = false);
    void finishOperation();
    QString manifestCachePath() const;
    QString generationMarkerPath() const;

    // Downloads and staging.
    void downloadNext();
    void startDownload(int manifestIndex);
    void cancelDownload();
    void removeStaleStagingDirectories(const QString &gameDirectory);
    bool prepareStagingDirectory();

    // Transaction.
    // What the worker that put the staged files in place came to; on
    // failure it has rolled back what it applied.
    struct StagedFilesApplication
    {
        bool applied = false;
        bool rollbackIncomplete = false;
        QString error;
        QList<AppliedRepairFile> files;
    };
    QString transactionJournalPath() const;
    void applyStagedFiles();
    void onStagedFilesApplied(const StagedFilesApplication &application);
    void commitRepair();
    // The result of an operation whose files all passed, once recorded.
    void finishVerifiedOperation();
    void rollbackAppliedFiles();
    void removeTransactionJournal();
    bool recoverInterruptedRepair(QString &error);
    void removeRepairBackups();

    // Hand-off.
    bool writeRepairPlan(QString &error);
    bool startRepairHelper(QString &error, bool &launcherReinstallRequired);
    QString repairHelperPath() const;

    LauncherMetadataClient *metadataClient;
    HttpTransport *transport;
    SignatureVerifier *verifier;
    bool developmentMode;
    bool relaxedFileChecks = false;
    bool allowInsecureDownloads = false;
    bool busy = false;
    bool postRepairVerification = false;
    bool installationWritable = false;
    bool repairHandedOff = false;
    IntegrityOperation operation = IntegrityOperation::VerifyForLaunch;
    QString gameId;
    QString channel;
    QString installationRoot;
    QString bootstrapperPath;
    QString componentInventoryPath;
    GameManifest manifest;
    QByteArray manifestEnvelope;
    qint64 bootstrapperSize = -1;
    QByteArray bootstrapperSha256;
    qulonglong manifestRequestId = 0;
    QFutureWatcher<InstallationVerification> verificationWatcher;
    // Set when the service ends: the process's exit waits for the thread a
    // check runs on, so a check nobody will hear of must not read on; an
    // apply stops after its current file.
    std::shared_ptr<std::atomic<bool>> verificationStop = std::make_shared<std::atomic<bool>>(false);
    // The step of the operation running on a worker: accepting the manifest
    // and copying the staged files grow with what the backend sends, which
    // the window's thread must not wait for. Only that worker touches the
    // transaction until it ends.
    QFuture<void> workerStep;
    QList<int> repairIndexes;
    QList<StagedRepairFile> stagedFiles;
    QList<AppliedRepairFile> appliedFiles;
    int downloadPosition = 0;

    int currentDownloadIndex = -1;
    int downloadAttempts = 0;
    QPointer<ArtifactDownload> download;
    QFile stagedFile;
    QCryptographicHash downloadHash{QCryptographicHash::Sha256};
    qint64 downloadedBytes = 0;
    QString stagedFilePath;
    QString stagingDirectory;
    QString stagingFilesDirectory;
    QString planPath;
    QString resultPath;
    QProcess repairHelper;

    // Journal, backups and marker of the current installation root.
    RepairTransaction transaction;
    // Set when a rollback could not put every original back: the journal
    // then stays, since the backups it names are the only copies left.
    bool rollbackIncomplete = false;
    QString applicationDirectoryOverride;
};
