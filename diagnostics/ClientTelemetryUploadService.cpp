#include "diagnostics/ClientTelemetryUploadService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "accounts/AuthenticatedRequest.h"
#include "accounts/AuthenticationService.h"
#include "core/HttpTransport.h"
#include "core/WorkerThread.h"
#include "diagnostics/DiagnosticsDocument.h"
#include "diagnostics/TelemetrySessionScan.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int retryDelayMs = 60000;
constexpr qsizetype maximumPendingFailures = 32;
constexpr int uploadTimeoutMs = 15000;
constexpr qint64 replyLimitBytes = 65536;

bool isAccepted(const HttpResponse &response)
{
    if (!response.error.isEmpty() || response.statusCode < 200 || response.statusCode > 299)
        return false;
    const QJsonObject reply = QJsonDocument::fromJson(response.body).object();
    // A schema version that is not the number 1 (absent, text, fraction) reads as another one.
    return reply.value("schemaVersion"_L1).toDouble(0) == 1.0 && reply.value("accepted"_L1).toBool(false);
}

void warnRetained(const char *what, const HttpResponse &response)
{
    qWarning().noquote() << what << response.statusCode << response.error;
}

// Removes every existing file in order; a symbolic link is unlinked, never
// its target. False when an existing file stays.
bool removeSessionFiles(const QList<QString> &files)
{
    bool removedAll = true;
    for (const QString &path : files) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        if (!QFile::remove(path))
            removedAll = false;
    }
    return removedAll;
}

} // namespace

ClientTelemetryUploadService::ClientTelemetryUploadService(HttpTransport *transport,
                                                           AuthenticationService *authentication, QString directory,
                                                           QObject *parent)
    : QObject(parent)
    , transport(transport)
    , authentication(authentication)
    , directory(directory.isEmpty() ? defaultDirectory() : std::move(directory))
{
    retryTimer.setSingleShot(true);
    retryTimer.setInterval(retryDelayMs);
    connect(&retryTimer, &QTimer::timeout, this, [this] {
        unauthorisedUntilRetry = false;
        uploadPending();
    });
}

ClientTelemetryUploadService::~ClientTelemetryUploadService() = default;

QString ClientTelemetryUploadService::defaultDirectory()
{
    // Without LOCALAPPDATA (the usual case here) the folder would be
    // "/Halvern/Telemetry" at the root, where this service scans and deletes.
    const QString localAppData = qEnvironmentVariable("LOCALAPPDATA");
    const QString base = localAppData.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        : localAppData;
    return QDir::cleanPath(base + "/Halvern/Telemetry"_L1);
}

bool ClientTelemetryUploadService::signedIn() const
{
    return authentication && authentication->authenticated();
}

bool ClientTelemetryUploadService::readyToSend() const
{
    return transport && authentication && transport->isConfigured() && authentication->authenticated()
        && !authentication->accessToken().isEmpty();
}

void ClientTelemetryUploadService::retryLater()
{
    if (signedIn())
        retryTimer.start(retryDelayMs);
}

HttpRequestSpec ClientTelemetryUploadService::uploadRequest(const QByteArray &body) const
{
    HttpRequestSpec spec;
    spec.method = "POST";
    spec.path = u"/api/v1/client-diagnostics"_s;
    spec.body = body;
    // Read now: a scan that ends after a sign-out sends no token at all.
    spec.bearerToken = authentication ? authentication->accessToken() : QString();
    spec.contentType = "application/json";
    spec.timeoutMs = uploadTimeoutMs;
    spec.maxResponseBytes = replyLimitBytes;
    return spec;
}

// Every token refresh makes the launcher kick uploadPending. Were a refused
// upload to start a refresh again at such a kick, a backend answering 401 to
// every upload while it grants every refresh would keep the two pipelines
// kicking each other: each one's refresh would start the other's next upload
// and refresh, with no pause between them. After such a refusal, uploads go
// out without the refresh until the retry time has passed.
void ClientTelemetryUploadService::send(const QByteArray &body, std::function<void(HttpResponse)> handler,
                                        std::function<void()> refreshFailed)
{
    if (unauthorisedUntilRetry) {
        transport->send(uploadRequest(body), this, std::move(handler));
        return;
    }
    AuthenticatedRequest::send(transport, authentication, uploadRequest(body), this, std::move(handler),
                               std::move(refreshFailed));
}

void ClientTelemetryUploadService::recordLauncherFailure(const QString &operation, const QString &gameId,
                                                         const QString &detail)
{
    if (pendingLauncherFailures.size() >= maximumPendingFailures) {
        pendingLauncherFailures.removeFirst();
        qWarning("oldest pending launcher diagnostic was discarded");
    }
    pendingLauncherFailures.append(buildLauncherFailureDocument(operation, gameId, detail));
    uploadPending();
}

void ClientTelemetryUploadService::uploadPending()
{
    if (!readyToSend())
        return;
    retryTimer.stop();
    uploadNextLauncherFailure();
    if (scanning) {
        scanAgain = true;
        return;
    }
    scanning = true;
    scanNext();
}

void ClientTelemetryUploadService::scanNext()
{
    // This scan lists the folder after every kick so far.
    scanAgain = false;
    auto *watcher = new QFutureWatcher<Candidate>(this);
    connect(watcher, &QFutureWatcher<Candidate>::finished, this, [this, watcher] { onScanFinished(watcher); });
    watcher->setFuture(WorkerThread::run([folder = directory] { return buildCandidate(folder); }));
}

void ClientTelemetryUploadService::onScanFinished(QFutureWatcher<Candidate> *watcher)
{
    // No thread for the scan: tried again later, as a scan that could not
    // read the folder is.
    const Candidate candidate =
        watcher->future().resultCount() > 0 ? watcher->result() : Candidate{Candidate::RetryLater, {}, {}};
    watcher->deleteLater();
    switch (candidate.action) {
    case Candidate::DeleteFiles:
        removeFiles(candidate.files, false);
        break;
    case Candidate::Upload:
        // Not checked against the sign-in state: a scan that ends after a
        // sign-out still offers its document once.
        upload(candidate.body, candidate.files);
        break;
    case Candidate::RetryLater:
        scanning = false;
        retryLater();
        break;
    default:
        // A kick during the scan, such as the end of the client whose session
        // the scan passed over as running, would be lost with it.
        if (scanAgain && readyToSend())
            scanNext();
        else
            scanning = false;
        break;
    }
}

void ClientTelemetryUploadService::upload(const QByteArray &body, const QList<QString> &files)
{
    send(
        body,
        [this, files](const HttpResponse &response) {
            if (isAccepted(response)) {
                unauthorisedUntilRetry = false;
                removeFiles(files, true);
                return;
            }
            if (response.statusCode == 401 && signedIn())
                unauthorisedUntilRetry = true;
            warnRetained("client diagnostics upload retained for retry; HTTP", response);
            scanning = false;
            retryLater();
        },
        [this] {
            scanning = false;
            retryLater();
        });
}

void ClientTelemetryUploadService::removeFiles(const QList<QString> &files, bool uploaded)
{
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this,
            [this, watcher, uploaded] { onRemoveFinished(watcher, uploaded); });
    watcher->setFuture(WorkerThread::run([files] { return removeSessionFiles(files); }));
}

void ClientTelemetryUploadService::onRemoveFinished(QFutureWatcher<bool> *watcher, bool uploaded)
{
    const bool removed = watcher->future().resultCount() > 0 && watcher->result();
    watcher->deleteLater();
    if (!removed) {
        qWarning("client telemetry files could not be removed and will be retried");
        scanning = false;
        retryLater();
        return;
    }
    if (uploaded)
        Q_EMIT actionableSessionUploaded();
    else
        Q_EMIT cleanSessionDiscarded();
    scanNext();
}

void ClientTelemetryUploadService::uploadNextLauncherFailure()
{
    if (launcherUploadBusy || pendingLauncherFailures.isEmpty() || !readyToSend())
        return;
    // Busy until the answer, through a token refresh too, so that no second
    // copy of the head goes out meanwhile.
    launcherUploadBusy = true;
    const QByteArray document = pendingLauncherFailures.constFirst();
    send(
        document,
        [this, document](const HttpResponse &response) {
            launcherUploadBusy = false;
            if (!isAccepted(response)) {
                if (response.statusCode == 401 && signedIn())
                    unauthorisedUntilRetry = true;
                warnRetained("launcher diagnostics upload retained for retry; HTTP", response);
                retryLater();
                return;
            }
            unauthorisedUntilRetry = false;
            if (!pendingLauncherFailures.isEmpty() && pendingLauncherFailures.constFirst() == document)
                pendingLauncherFailures.removeFirst();
            Q_EMIT launcherFailureUploaded();
            uploadNextLauncherFailure();
        },
        [this] {
            launcherUploadBusy = false;
            retryLater();
        });
}
