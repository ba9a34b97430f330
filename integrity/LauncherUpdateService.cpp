/*
 * Downloads a launcher package, checks it and starts the helper inside it, as a chain of steps
 * driven by signals. startUpdate chooses a delta or the complete package, startDownload prepares a
 * staging folder, and the chunks are hashed and written as they arrive. Worker tasks then extract
 * and check the package and, for a delta, the installed files it leaves alone, before
 * handOffToUpdater launches the helper. busy spans the whole chain, and worker results that arrive
 * after it has dropped are ignored. The download fields serve both kinds of package, so a delta
 * that fails its download or a check resets them and runs the chain again.
 */
#include "integrity/LauncherUpdateService.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>

#include <signal.h>

#include "core/ArtifactDownload.h"
#include "core/BuildConfig.h"
#include "core/HttpTransport.h"
#include "core/ProgramFileNames.h"
#include "core/SignedMetadataRules.h"
#include "core/WorkerThread.h"
#include "integrity/AbandonedStaging.h"
#include "integrity/LauncherUpdateArchive.h"
#include "integrity/RepairFileOperations.h"
#include "platform/ProcessWatch.h"

using namespace Qt::StringLiterals;

// Shared between this object and one extraction task, so it outlives whichever of the two lets go
// first. The service sets cancel and waits on done; the task reads cancel and releases done once,
// whether or not the extraction succeeded.
struct LauncherUpdateService::ExtractionControl
{
    std::atomic<bool> cancel{false};
    // Released when the task has stopped writing into the package folder;
    // the checks that follow only read it.
    QSemaphore done;
};

namespace {

constexpr int downloadTimeoutMs = 120000;
constexpr int downloadRedirects = 3;
constexpr int extractionStopWaitMs = 2000;
// 2 GiB, itself still accepted, and one more than a signed 32-bit int can hold. A delta needs no
// test of its own against it, because one is chosen only when smaller than the complete package.
constexpr qint64 maximumPackageBytes = 2147483648LL;
const QString planFileName = u"launcher-update-plan.json"_s;

// The two programs directly in the package folder, and for a delta its plan.
bool checkExtractedPackage(const QString &packageDir, bool isDelta, QString &error)
{
    // Runs on the worker thread as a free function, so it names the translation context itself
    // instead of using tr(). error is written only on failure; its being empty is what
    // onExtractionFinished later reads as a pass.
    const QDir package(packageDir);
    for (const QStringView name : {Halvern::launcherProgramFileName, Halvern::helperProgramFileName}) {
        if (!QFileInfo(package.filePath(name.toString())).isFile()) {
            error = QCoreApplication::translate("LauncherUpdateService", "Launcher update package is missing %1.").arg(name);
            return false;
        }
    }
    if (isDelta && !QFileInfo(package.filePath(planFileName)).isFile()) {
        error = QCoreApplication::translate("LauncherUpdateService",
                                            "The smaller launcher update is missing its update plan.");
        return false;
    }
    return true;
}

} // namespace

LauncherUpdateService::LauncherUpdateService(HttpTransport *transport, QObject *parent)
    : QObject(parent)
    , transport(transport)
{
    // Both watchers are connected once, before either is given a future, so a task that ends at
    // once is still reported. Every later setFuture() reuses these connections.
    connect(&extraction, &QFutureWatcher<ExtractionOutcome>::finished, this,
            &LauncherUpdateService::onExtractionFinished);
    connect(&baseVerification, &QFutureWatcher<LauncherUpdatePlan::Verification>::finished, this,
            &LauncherUpdateService::onDeltaBaseVerificationFinished);
}

LauncherUpdateService::~LauncherUpdateService()
{
    // The staging folder is left in place: after a hand-off the helper works from it. A folder
    // left by quitting in the middle of an update falls to the sweep in startDownload.
    stopExtraction();
}

void LauncherUpdateService::startUpdate(const BackendLauncherRelease &release, const QString &applicationDirPath)
{
    // The refusals here emit failed() directly. Going through fail() would clear busy and remove
    // the staging folder of the update that is already running.
    if (busy) {
        Q_EMIT failed(tr("A launcher update is already running."));
        return;
    }
    if (!QFileInfo(applicationDirPath).isDir()) {
        Q_EMIT failed(tr("The launcher installation directory does not exist."));
        return;
    }
    // The envelope goes to the helper with the package: without it the
    // helper could not trust the archive.
    if (release.size < 1 || release.size > maximumPackageBytes || release.sha256.size() != 32
        || !isAllowedHttpsUrl(release.url) || release.envelope.isEmpty()) {
        Q_EMIT failed(tr("The signed launcher release is invalid."));
        return;
    }

    busy = true;
    // Kept as a copy because the fallback needs the complete package's URL, size and digest long
    // after this call has returned.
    this->release = release;
    installationDir = QFileInfo(applicationDirPath).absoluteFilePath();

    // The complete package is the default, and the loop below overrides it. Running 1.4 with a
    // release 1.5 of 80 MB, a 10 MB delta from 1.3 is passed over and a 12 MB delta from 1.4 is
    // taken; a 90 MB delta from 1.4 would be skipped as no saving. The first match wins, even if a
    // smaller one follows.
    downloadUrl = release.url;
    downloadSize = release.size;
    downloadSha256 = release.sha256;
    usingDelta = false;
    deltaFromVersion.clear();
    plan = LauncherUpdatePlan();
    const QString runningVersion = QString::fromLatin1(Halvern::BuildConfig::launcherVersion);
    // Installing the running version again takes the complete package, whatever deltas are listed.
    if (release.version != runningVersion) {
        for (const BackendLauncherDelta &delta : release.deltas) {
            if (delta.fromVersion == runningVersion && delta.size < release.size) {
                downloadUrl = delta.url;
                downloadSize = delta.size;
                downloadSha256 = delta.sha256;
                usingDelta = true;
                deltaFromVersion = delta.fromVersion;
                break;
            }
        }
    }
    startDownload();
}

void LauncherUpdateService::startDownload()
{
    const QString updatesDir =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).absoluteFilePath(u"updates"_s);
    // A new name for each attempt, so the complete package after a failed delta never shares a
    // folder with the delta's remains.
    stagingDir = QDir(updatesDir).absoluteFilePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Each update, and each launcher that ended during one, leaves a folder
    // as large as a package: only those that a helper still works from stay.
    for (const QString &abandoned : AbandonedStaging::find(updatesDir, stagingDir)) {
        if (QDir(abandoned).removeRecursively())
            qInfo().noquote() << "removed abandoned launcher update staging" << abandoned;
        else
            qWarning().noquote() << "launcher update staging could not be removed" << abandoned;
    }
    // The archive, the acknowledgement and the envelope lie beside the package folder, not in it:
    // verifyDeltaStaging counts every entry there and refuses one that the plan does not name.
    const QDir staging(stagingDir);
    archivePath = staging.absoluteFilePath(u"launcher.zip"_s);
    packageDir = staging.absoluteFilePath(u"package"_s);
    acknowledgementPath = staging.absoluteFilePath(u"started.ok"_s);

    // Creates the updates and staging folders on the way, which the envelope and the archive below
    // need.
    if (!QDir().mkpath(packageDir)) {
        fail(tr("Could not create the launcher update staging directory."));
        return;
    }
    // The helper's elevated copy trusts the package only through the signed
    // release, so it goes along, exactly as verified. It is written before
    // the download: the sync on commit then finds the disk quiet, where after
    // the package and its extraction it would wait for their writes.
    const QString envelopePath = staging.absoluteFilePath(Halvern::launcherReleaseEnvelopeFileName.toString());
    if (RepairFileOperations::writeAtomically(envelopePath, release.envelope)
        != RepairFileOperations::WriteResult::Written) {
        fail(tr("Could not start the launcher updater."));
        return;
    }
    archive.setFileName(archivePath);
    if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(tr("Could not create the launcher update package file."));
        return;
    }
    // The digest and the counter are members reused by the fallback; without the reset the delta's
    // bytes would count towards the complete package.
    hash.reset();
    bytesWritten = 0;

    Q_EMIT progressChanged(0.02, usingDelta ? tr("Downloading smaller launcher update %1…").arg(release.version)
                                            : tr("Downloading launcher update %1…").arg(release.version));

    ArtifactDownload *started = transport->download(downloadUrl, downloadTimeoutMs, this, downloadRedirects, false);
    if (!started) {
        fail(tr("The launcher update package URL is not allowed."));
        return;
    }
    download = started;
    connect(started, &ArtifactDownload::chunkReceived, this, &LauncherUpdateService::onDownloadChunk);
    connect(started, &ArtifactDownload::finished, this, &LauncherUpdateService::onDownloadFinished);
}

void LauncherUpdateService::onDownloadChunk(QByteArray chunk)
{
    // A chunk that arrives once the download has been given up or the archive closed is dropped.
    if (!download || !archive.isOpen())
        return;
    // Compares with the room left rather than adding, so the sum cannot overflow; the first test
    // keeps that room from being negative. With 1000 bytes signed and 900 written, a chunk of 100
    // passes and one of 101 cancels the download before any of it is written.
    if (bytesWritten > downloadSize || chunk.size() > downloadSize - bytesWritten) {
        download->cancel(tr("Launcher update exceeded its signed size."));
        return;
    }
    if (archive.write(chunk) != chunk.size()) {
        download->cancel(tr("Could not write the launcher update package."));
        return;
    }
    // A failed digest finishes empty, which no signed hash matches.
    hash.update(chunk);
    bytesWritten += chunk.size();
    // The download fills 0.02 to 0.60 of the bar, so half the bytes give 0.31. The later steps
    // report 0.62, 0.72 for a delta, 0.8 and 1.0; a fallback goes back to 0.02.
    Q_EMIT progressChanged(0.02 + 0.58 * double(bytesWritten) / double(downloadSize),
                           tr("Downloading launcher update…"));
}

void LauncherUpdateService::onDownloadFinished(QString downloadError)
{
    if (!download)
        return;
    // Deleted later, not at once, because this slot runs from a signal of that very object.
    download->deleteLater();
    download = nullptr;
    // The last bytes may still sit in the file's buffer: a disk that refuses
    // them is told only here.
    const bool flushed = archive.flush();
    archive.close();
    // A network file system may refuse them only at the close.
    const bool closed = archive.error() == QFileDevice::NoError;

    // The first error found is kept, so a cancelled download reports its own reason rather than
    // the short size that follows from it. The digest is finished only when the size is right.
    QString error = downloadError;
    if (error.isEmpty() && !(flushed && closed))
        error = tr("Could not write the launcher update package.");
    if (error.isEmpty() && bytesWritten != downloadSize)
        error = tr("Launcher update size does not match its signed metadata.");
    if (error.isEmpty() && hash.finish() != downloadSha256)
        error = tr("Launcher update hash does not match its signed metadata.");

    if (error.isEmpty()) {
        Q_EMIT progressChanged(0.62, tr("Checking launcher update package…"));
        startExtraction();
    } else if (usingDelta) {
        fallBackToCompletePackage(error);
    } else {
        fail(error);
    }
}

void LauncherUpdateService::startExtraction()
{
    auto control = std::make_shared<ExtractionControl>();
    extractionControl = control;
    // The task captures copies and the control block, never this, so it can go on running after
    // the service is gone.
    const QString zip = archivePath;
    const QString target = packageDir;
    const bool isDelta = usingDelta;
    const QString fromVersion = deltaFromVersion;
    const QString toVersion = release.version;
    const auto task = [zip, target, control, isDelta, fromVersion, toVersion] {
        ExtractionOutcome outcome;
        QString error;
        const bool extracted = extractLauncherUpdateArchive(zip, target, error, &control->cancel);
        // Released before the result is looked at, so a failed extraction also ends the wait in
        // stopExtraction.
        control->done.release();
        if (!extracted) {
            outcome.extractionError = error.isEmpty() ? u"Launcher update extraction failed."_s : error;
            return outcome;
        }
        // Given up on: the result finds no control block and is dropped, so
        // the checks, a delta's hashing included, are spared.
        if (control->cancel)
            return outcome;
        if (!checkExtractedPackage(target, isDelta, outcome.checkError) || !isDelta)
            return outcome;
        if (!readLauncherUpdatePlan(QDir(target).absoluteFilePath(planFileName), fromVersion, toVersion,
                                    outcome.plan, outcome.checkError)
            || !verifyDeltaStaging(target, outcome.plan, outcome.checkError)) {
            // A plan that was read well but whose staged files fail is already in outcome, so it
            // is cleared to keep the rule that a plan comes only with passed checks.
            outcome.plan = LauncherUpdatePlan();
        }
        return outcome;
    };
    extraction.setFuture(WorkerThread::run(task));
}

void LauncherUpdateService::stopExtraction()
{
    if (!extractionControl)
        return;
    // Set before the wait, so that the extraction can notice it and end early. The wait is
    // bounded: a task that overruns it keeps its own share of the control block.
    extractionControl->cancel = true;
    extractionControl->done.tryAcquire(1, extractionStopWaitMs);
    // Its result, should it still come, finds no control block and is dropped.
    extractionControl.reset();
}

void LauncherUpdateService::onExtractionFinished()
{
    if (!busy || !extractionControl)
        return;
    // Dropped before any failure is handled. If no thread was started, done was never released,
    // and stopExtraction, reached through the clean-up, would wait out its full 2000 ms.
    extractionControl.reset();
    ExtractionOutcome outcome;
    // A future that ended without a result must not be asked for one, so the count is tested
    // first.
    if (extraction.future().resultCount() > 0)
        outcome = extraction.result();
    else
        outcome.extractionError = u"No thread could be started for the extraction."_s;
    const QString extractionError = outcome.extractionError.trimmed();
    if (!extractionError.isEmpty()) {
        qWarning().noquote() << "launcher update extraction failed:" << extractionError.left(500);
        if (usingDelta)
            fallBackToCompletePackage(extractionError);
        else
            fail(tr("Could not extract the launcher update package."));
        return;
    }

    if (!outcome.checkError.isEmpty()) {
        if (usingDelta)
            fallBackToCompletePackage(outcome.checkError);
        else
            fail(outcome.checkError);
        return;
    }
    if (!usingDelta) {
        Q_EMIT progressChanged(0.8, tr("Installing launcher update…"));
        handOffToUpdater();
        return;
    }

    plan = outcome.plan;
    Q_EMIT progressChanged(0.72, tr("Checking installed launcher files…"));
    // The captures copy both members, so the task reads nothing of this object while it hashes.
    baseVerification.setFuture(WorkerThread::run([installationDir = installationDir, plan = plan] {
        return verifyDeltaBase(installationDir, plan);
    }));
}

void LauncherUpdateService::onDeltaBaseVerificationFinished()
{
    if (!busy || !usingDelta)
        return;
    LauncherUpdatePlan::Verification result;
    if (baseVerification.future().resultCount() > 0)
        result = baseVerification.result();
    else
        result.error = u"No thread could be started for the check of the installed files."_s;
    if (!result.ok) {
        fallBackToCompletePackage(result.error);
        return;
    }
    Q_EMIT progressChanged(0.8, tr("Installing launcher update…"));
    handOffToUpdater();
}

void LauncherUpdateService::cleanUp(const QString &cancelReason)
{
    if (download) {
        ArtifactDownload *running = download;
        // Cleared and disconnected before cancel(), so a finished() sent from inside that call
        // cannot enter onDownloadFinished and start a second failure.
        download = nullptr;
        disconnect(running, nullptr, this, nullptr);
        running->cancel(cancelReason);
        running->deleteLater();
    }
    if (archive.isOpen())
        archive.close();
    // Comes before the removal, as an extraction still writing could put files back into the
    // folder being deleted.
    stopExtraction();
    // QDir takes an empty path for the current directory, so the test keeps a clean-up without a
    // staging folder from deleting that. Clearing the path afterwards makes a second clean-up
    // harmless.
    if (!stagingDir.isEmpty()) {
        if (!QDir(stagingDir).removeRecursively())
            qWarning().noquote() << "launcher update staging could not be removed" << stagingDir;
        stagingDir.clear();
    }
}

void LauncherUpdateService::fallBackToCompletePackage(const QString &reason)
{
    qWarning().noquote() << "launcher delta unavailable; using complete package:" << reason.left(500);
    cleanUp(tr("Launcher delta download was cancelled."));
    // Must be false before the download restarts: the next failure then goes to fail() instead of
    // coming back here. busy stays true throughout, so the caller sees one continuous update.
    usingDelta = false;
    deltaFromVersion.clear();
    plan = LauncherUpdatePlan();
    downloadUrl = release.url;
    downloadSize = release.size;
    downloadSha256 = release.sha256;
    startDownload();
}

void LauncherUpdateService::fail(const QString &message)
{
    if (!busy)
        return;
    // Lowered first and announced last, so a receiver of failed() can call startUpdate again at
    // once and finds the old staging already dealt with.
    busy = false;
    cleanUp(tr("Launcher update download was cancelled."));
    Q_EMIT failed(message);
}

void LauncherUpdateService::handOffToUpdater()
{
    const QDir package(packageDir);
    // The helper is taken from the new package, not from the installation it is about to change.
    const QString program = package.absoluteFilePath(Halvern::helperProgramFileName.toString());
    QStringList arguments{u"--apply-update"_s,
                          u"--install-root"_s,
                          installationDir,
                          u"--staged-root"_s,
                          packageDir,
                          u"--parent-pid"_s,
                          QString::number(QCoreApplication::applicationPid()),
                          u"--version"_s,
                          release.version,
                          u"--ack"_s,
                          acknowledgementPath};
    if (usingDelta) {
        // Without these arguments the helper is told of no plan, which is how a complete package
        // is handed over.
        arguments << u"--delta-plan"_s << package.absoluteFilePath(planFileName) << u"--from-version"_s
                  << deltaFromVersion;
    }
    qint64 helperId = 0;
    if (!QProcess::startDetached(program, arguments, QString(), &helperId)) {
        fail(tr("Could not start the launcher updater."));
        return;
    }
    int error = 0;
    // Opened before the record is written, so that the id cannot have come
    // to name another process by the time the helper is ended.
    const Platform::ProcessHandle helper = Platform::ProcessHandle::open(helperId, error);
    // An unrecorded folder looks abandoned to the next start, which would
    // remove it under the running helper. The helper changes nothing before
    // this launcher has exited, so ending it leaves everything as it was.
    if (!AbandonedStaging::recordHelper(stagingDir, helperId)) {
        if (helper.isValid())
            helper.sendSignal(SIGKILL, error);
        fail(tr("Could not start the launcher updater."));
        return;
    }
    // The staging folder is kept on this path, since the helper now works from it.
    busy = false;
    Q_EMIT progressChanged(1.0, tr("Restarting launcher…"));
    Q_EMIT handedOff();
}
