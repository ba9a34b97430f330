#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

#include "core/HttpExchange.h"

class AuthenticationService;
class HttpTransport;
struct Candidate;
template<typename T>
class QFutureWatcher;

// Uploads the game client's finished session logs and the launcher's own
// failure reports to "/api/v1/client-diagnostics", and deletes a session's
// files once the backend accepted them or when they hold nothing to report.
// Listing, reading, hashing and deleting files run as one work thread at a
// time; every decision and every exchange happens on the GUI thread. Failure
// reports wait in memory (at most 32) until accepted.
class ClientTelemetryUploadService : public QObject
{
    Q_OBJECT

public:
    // Both collaborators may be null (then nothing is ever sent) and must
    // otherwise outlive the service. An empty directory means the default
    // diagnostics folder. Starts nothing.
    ClientTelemetryUploadService(HttpTransport *transport, AuthenticationService *authentication, QString directory,
                                 QObject *parent = nullptr);
    ~ClientTelemetryUploadService() override;

    // Queues one failure report (dropping the oldest beyond 32), then uploads.
    void recordLauncherFailure(const QString &operation, const QString &gameId, const QString &detail);
    // Sends the first queued failure report and starts a scan of the session
    // logs, when signed in with a configured transport.
    void uploadPending();

    // The folder scanned for session logs.
    QString diagnosticsDirectory() const { return directory; }
    // The default folder: "Halvern/Telemetry" below LOCALAPPDATA when that is
    // set, otherwise below the user's generic data folder.
    static QString defaultDirectory();

Q_SIGNALS:
    void actionableSessionUploaded();
    void cleanSessionDiscarded();
    void launcherFailureUploaded();

private:
    friend class ClientTelemetryUploadServiceTestAccess;

    bool readyToSend() const;
    bool signedIn() const;
    void retryLater();
    HttpRequestSpec uploadRequest(const QByteArray &body) const;
    void send(const QByteArray &body, std::function<void(HttpResponse)> handler, std::function<void()> refreshFailed);

    void scanNext();
    void onScanFinished(QFutureWatcher<Candidate> *watcher);
    void upload(const QByteArray &body, const QList<QString> &files);
    void removeFiles(const QList<QString> &files, bool uploaded);
    void onRemoveFinished(QFutureWatcher<bool> *watcher, bool uploaded);
    void uploadNextLauncherFailure();

    HttpTransport *transport;
    AuthenticationService *authentication;
    QString directory;
    QTimer retryTimer;
    QList<QByteArray> pendingLauncherFailures;
    bool scanning = false;
    // uploadPending came while a scan was under way, which may have found the
    // client of the newest session still running: one more scan follows it.
    bool scanAgain = false;
    bool launcherUploadBusy = false;
    // An upload was refused with a 401 while signed in, after the token rule
    // had its go; until the retry timer fires or an upload is accepted,
    // uploads are sent without a token refresh.
    bool unauthorisedUntilRetry = false;
};
