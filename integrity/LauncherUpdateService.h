#pragma once

#include <QByteArray>
#include <QFile>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <memory>

#include "core/BackendLauncherRelease.h"
#include "integrity/LauncherUpdatePlan.h"
#include "platform/Sha256.h"

class ArtifactDownload;
class HttpTransport;

// Brings an accepted launcher release up to the point where the launcher can
// quit: downloads the delta for the running version when the release offers
// one (else the complete package), checks size and SHA-256 against the
// signed release, extracts the zip into a fresh staging folder, checks the
// package (for a delta also its plan, the staged files and the installed
// files it leaves alone) and starts the new package's helper detached. A
// delta that fails anywhere falls back to the complete package once.
//
// A start refused by one of its checks answers with failed() before it
// returns and leaves a running update alone; an accepted start ends in
// exactly one handedOff() or one failed(), with no progressChanged() after.
class LauncherUpdateService : public QObject
{
    Q_OBJECT

public:
    LauncherUpdateService(HttpTransport *transport, QObject *parent);
    // Stops a running extraction (waiting for it at most 2000 ms), so that
    // nothing is written into the staging folder afterwards.
    ~LauncherUpdateService() override;

    void startUpdate(const BackendLauncherRelease &release, const QString &applicationDirPath);

Q_SIGNALS:
    void progressChanged(double progress, QString message);
    void handedOff();
    void failed(QString message);

private Q_SLOTS:
    void onDownloadChunk(QByteArray chunk);
    void onDownloadFinished(QString downloadError);
    void onExtractionFinished();
    void onDeltaBaseVerificationFinished();

private:
    struct ExtractionControl;
    // What the extraction task hands back; it travels between threads, so
    // it is a plain value.
    struct ExtractionOutcome
    {
        // Empty when the package was extracted.
        QString extractionError;
        // The first failed check of the extracted package; empty when all
        // passed.
        QString checkError;
        // For a delta whose checks passed, its plan.
        LauncherUpdatePlan plan;
    };

    void startDownload();
    void startExtraction();
    void fail(const QString &message);
    void fallBackToCompletePackage(const QString &reason);
    void handOffToUpdater();
    // Ends the download, closes the archive, stops the extraction and
    // removes the staging folder.
    void cleanUp(const QString &cancelReason);
    void stopExtraction();

    HttpTransport *transport;
    bool busy = false;
    BackendLauncherRelease release;
    QString installationDir;
    QString stagingDir;
    QString archivePath;
    QString packageDir;
    QString acknowledgementPath;
    QUrl downloadUrl;
    qint64 downloadSize = 0;
    QByteArray downloadSha256;
    bool usingDelta = false;
    QString deltaFromVersion;
    LauncherUpdatePlan plan;
    QPointer<ArtifactDownload> download;
    QFile archive;
    // OpenSSL's digest (SHA-NI where there is one): the package is hashed
    // as it arrives, on this thread, and must keep up with the network.
    Platform::Sha256 hash;
    qint64 bytesWritten = 0;
    // The extraction runs as one task on the global thread pool, followed
    // there by the checks of the package (a delta's hashes every file it
    // carries). The control block is shared with the task, so a task still
    // running when it is given up on never touches this object.
    QFutureWatcher<ExtractionOutcome> extraction;
    std::shared_ptr<ExtractionControl> extractionControl;
    QFutureWatcher<LauncherUpdatePlan::Verification> baseVerification;
};
