/*
 * Drives a ClientTelemetryUploadService against a backend double and a temporary folder of session
 * logs, and checks what reaches the upload route, what stays on disk or in the queue, and whether
 * the retry timer runs. For each test init() builds a new fixture, folder and service; the test
 * then writes logs or records launcher failures and spins the event loop until the pipelines rest.
 * Faults come in through the replaceable telemetryFileCalls() hooks, scripted answers, FIFOs,
 * links and a read-only mount. The same binary doubles as its own helper: started with
 * --upload-once it makes one upload attempt and prints the outcome, which scanWithoutAThread()
 * compares.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "ClientTelemetryUploadServiceTestAccess.h"
#include "InjectedFaultRun.h"
#include "ReadOnlyMount.h"
#include "TelemetryFolder.h"
#include "accounts/AuthenticationFixture.h"
#include "accounts/UnauthorisedRetryTable.h"
#include "core/WorkerThread.h"
#include "diagnostics/ClientTelemetryUploadService.h"
#include "diagnostics/TelemetrySessionScan.h"

using namespace Qt::StringLiterals;

namespace {

using Access = ClientTelemetryUploadServiceTestAccess;

const QString uploadPath = u"/api/v1/client-diagnostics"_s;
const QString refreshPath = u"/api/v1/sessions/refresh"_s;
const QByteArray acceptedBody = R"({"accepted":true,"schemaVersion":1})";
// A fixed UTC time, so that stems are predictable: TelemetryFolder::stem() turns it into
// client-20250301-123005-250 followed by the process id. Tests add seconds to it to put sessions
// in order.
const QDateTime startedAt(QDate(2025, 3, 1), QTime(12, 30, 5, 250), Qt::UTC);

// One complete record with its newline. The event is pasted in unescaped, so it must hold no
// quotes or backslashes. The error severity is what makes a session worth uploading; info and
// debug records alone get it discarded.
QByteArray errorLine(const QByteArray &event)
{
    return "{\"severity\":\"error\",\"event\":\"" + event + "\"}\n";
}

// A body that is not a JSON object gives an empty object, so a lookup in it yields an undefined
// value and the comparison fails instead of the test crashing.
QJsonObject bodyOf(const BackendDouble::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Both pipelines post to the same path. The documents of launcher failures carry an "origin" key
// and those of sessions do not, which is what tells them apart here.
bool isSessionUpload(const BackendDouble::Request &request)
{
    return !bodyOf(request).contains("origin"_L1);
}

// A plain blocking open of a FIFO for reading waits until a writer turns up, and none does in
// these tests, so a scan that opened it that way would hang.
bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// What stands in a session's place in the folder.
enum class UnreadableFile { LinkToFifo, LinkToZero, Fifo, SwappedForLinkToFifo };

// The traced half of scanWithoutAThread(): signs in, offers one session and
// prints how the service's session pipeline came to rest.
int uploadOnce()
{
    AuthenticationFixture f;
    // The exit codes 2 and 3 tell a failed start from a failed sign-in. The parent accepts 0 alone
    // and then judges by the printed text.
    if (!f.start())
        return 2;
    f.addAccount(u"mira"_s, u"correct horse"_s);
    if (!f.signIn(u"mira"_s, u"correct horse"_s, false))
        return 3;
    f.accounts.addAuthenticatedRoute("POST", uploadPath,
                                     [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                         return BackendDouble::Answer::json(200, acceptedBody);
                                     });
    TelemetryFolder folder;
    // The process id in the stem belongs to a process that has ended, so the session counts as
    // finished and the scan has files to work on.
    folder.writeSession(TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId()), errorLine("render.fail"),
                        errorLine("render.fail.exception"));
    ClientTelemetryUploadService service(f.transport.get(), f.service.get(), folder.path());
    bool uploaded = false;
    QObject::connect(&service, &ClientTelemetryUploadService::actionableSessionUploaded, [&uploaded] { uploaded = true; });
    // The thread the sign-in left idle is kept busy: the scan needs a new one.
    QSemaphore held;
    // The job captures the semaphore by reference and blocks on it, so it has to be released and
    // waited for before this function returns.
    QFuture<int> holding = WorkerThread::run([&held] {
        held.acquire();
        return 0;
    });
    // The scan asks for a thread while the job above occupies the idle one. This is the thread
    // creation that the injected fault hits.
    service.uploadPending();
    // Tells a scan that never comes to rest from one that ended. Without the fault the session
    // would be uploaded; with it, the timer has to be running once the pipeline is idle.
    if (!QTest::qWaitFor([&] { return Access::sessionIdle(service); }, 60000))
        std::printf("still scanning\n");
    else if (uploaded)
        std::printf("uploaded\n");
    else
        std::printf("%s\n", Access::retryScheduled(service) ? "retry scheduled" : "at rest");
    // Release before waiting: the other way round, waitForFinished() would wait for a job that
    // nothing lets go.
    held.release();
    holding.waitForFinished();
    return 0;
}

} // namespace

// Needed to use the type as a data column, which backendDownThenUp_data() does.
Q_DECLARE_METATYPE(BackendDouble::Answer)

class ClientTelemetryUploadServiceTest : public QObject
{
    Q_OBJECT

private:
    // The service is built from raw pointers into the fixture and from the folder's path, so it
    // has to go before both. The declaration order gives that on destruction, and cleanup() does
    // it explicitly after each test.
    std::unique_ptr<AuthenticationFixture> f;
    std::unique_ptr<TelemetryFolder> folder;
    std::unique_ptr<ClientTelemetryUploadService> service;
    // Set by signIn() and used by the script for a newer token, so scriptUnauthorised() has to
    // come after signIn().
    QString accountId;
    // The file hooks are shared by the whole process. This copy, taken in init(), lets cleanup()
    // put them back even when a test returns early on a failed check.
    TelemetryFileCalls savedFileCalls;

    // A failed check returns from this helper alone: the test is marked as failed, but its caller
    // carries on with the next line.
    void signIn()
    {
        accountId = f->addAccount(u"mira"_s, u"correct horse"_s);
        QVERIFY(f->signIn(u"mira"_s, u"correct horse"_s, false));
    }

    // The route is an authenticated one: a request without a valid access token gets a 401 and
    // does not reach this answer. The stale-token and signed-out tests build on that.
    void acceptUploads()
    {
        f->accounts.addAuthenticatedRoute("POST", uploadPath,
                                          [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              return BackendDouble::Answer::json(200, acceptedBody);
                                          });
    }

    // Writes both files of a finished session. The exceptions file's event gets the suffix
    // ".exception", so a test can tell from the first record which file it came from:
    // "render.fail" is from the main file, "render.fail.exception" from the other. Returns the
    // stem, from which either file name can be built.
    QString writeSession(int secondsAfterStart, const QByteArray &event) const
    {
        const QString stem =
            TelemetryFolder::stem(startedAt.addSecs(secondsAfterStart), TelemetryFolder::endedProcessId());
        folder->writeSession(stem, errorLine(event), errorLine(event + ".exception"));
        return stem;
    }

    QList<BackendDouble::Request> uploads() const { return f->requestsTo(uploadPath); }

    // One more exchange over the same transport: a request the service still
    // had to send would have gone out before its answer is in.
    bool exchangeOnceMore()
    {
        // The path differs from the upload and refresh paths, so the probe itself shows up neither
        // in uploads() nor in sequence().
        f->backend.addRoute("GET", u"/probe"_s, BackendDouble::Answer::json(200, "{}"));
        HttpRequestSpec probe;
        probe.path = u"/probe"_s;
        bool answered = false;
        f->transport->send(probe, this, [&answered](const HttpResponse &) { answered = true; });
        return QTest::qWaitFor([&answered] { return answered; }, 20000);
    }

    // The account side's requests of one 401 exchange: "request" for the
    // upload, "refresh" for a token refresh.
    QStringList sequence() const
    {
        // Keeps the order in which the backend recorded the requests and leaves out other paths.
        // An upload that is refused, refreshed and sent again reads request, refresh, request.
        QStringList names;
        const QList<BackendDouble::Request> all = f->backend.requests();
        for (const BackendDouble::Request &request : all) {
            if (request.path == uploadPath)
                names.append(u"request"_s);
            else if (request.path == refreshPath)
                names.append(u"refresh"_s);
        }
        return names;
    }

    // Scripts the upload route for one row of the 401 table.
    void scriptUnauthorised(UnauthorisedRetryTable::Scenario scenario)
    {
        using UnauthorisedRetryTable::Scenario;
        switch (scenario) {
        case Scenario::StaleToken:
            // The tokens expire on the backend's side while the client still holds its own, so the
            // first upload draws its 401 from the route's token check and the resend with a
            // refreshed token passes.
            acceptUploads();
            f->accounts.expireAccessTokens();
            break;
        case Scenario::NewerTokenHeld:
            // A plain route instead of an authenticated one: the scripted handler decides about
            // each request itself, without the token check of acceptUploads().
            f->backend.addRoute("POST", uploadPath,
                                UnauthorisedRetryTable::newerTokenThenAccept(
                                    *f, accountId, BackendDouble::Answer::json(200, acceptedBody)));
            break;
        case Scenario::UnauthorisedTwice:
            // The answer does not look at the token, so the resend after a successful refresh is
            // refused as well.
            f->backend.addRoute("POST", uploadPath, BackendDouble::Answer::error(401, u"invalid_access_token"_s));
            break;
        case Scenario::RefreshRefused:
            // The upload is refused whatever its token, and with the sessions revoked the refresh
            // that follows is refused too.
            f->backend.addRoute("POST", uploadPath, BackendDouble::Answer::error(401, u"invalid_access_token"_s));
            f->accounts.revokeSessions();
            break;
        }
    }

    // A warning is due when the upload fails and the account is still signed in, since that is
    // when a retry is planned; in the other cases such a warning fails the test. Both settings act
    // on later messages, so this has to be called before the upload starts. With "client
    // diagnostics" the expected text is "client diagnostics upload retained for retry; HTTP 401".
    void expectUnauthorisedWarning(bool succeeds, bool signedInAfter, const char *what)
    {
        if (!succeeds && signedInAfter)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QString::fromLatin1(what) + u" upload retained for retry; HTTP 401"_s));
        else
            QTest::failOnWarning(QRegularExpression(u"retained for retry"_s));
    }

private Q_SLOTS:
    // Runs before each data row as well as each test, so no queue, timer or file carries over. The
    // fixture has to be started first, because the service is given its transport and its
    // authentication service.
    void init()
    {
        f = std::make_unique<AuthenticationFixture>();
        QVERIFY(f->start());
        folder = std::make_unique<TelemetryFolder>();
        service = std::make_unique<ClientTelemetryUploadService>(f->transport.get(), f->service.get(), folder->path());
        savedFileCalls = telemetryFileCalls();
    }

    // No thread can be created for a scan (a container's pids.max, the
    // user's RLIMIT_NPROC): the scan is retried later instead of running
    // for ever, which would keep every later session from going out.
    void scanWithoutAThread()
    {
        // A non-empty text is the reason why faults cannot be injected here; the test is then
        // skipped with it instead of failing.
        const QString unavailable = InjectedFaultRun::unavailable();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        // Starts this executable again and makes thread creation in it fail with EAGAIN, as it
        // does at a thread limit. The first thread is the network's and the second the password
        // derivation's, which uploadOnce() then keeps busy; the third would be the scan's, and
        // that is the one refused.
        InjectedFaultRun run;
        // The network's thread and the password derivation's come first.
        const bool ran = run.run([] { return QStringList{QCoreApplication::applicationFilePath(), u"--upload-once"_s}; },
                                 QProcessEnvironment::systemEnvironment(),
                                 {InjectedFaultRun::parse(u"clone3|.|error=EAGAIN|3"_s)});
        QVERIFY2(ran, qPrintable(run.error()));
        QVERIFY2(!run.killed() && run.exitCode() == 0, qPrintable(run.standardError().right(2000)));
        // "still scanning" would mean that the pipeline is stuck for good, "at rest" that the
        // session was given up without a later attempt.
        QCOMPARE(run.standardOutput(), u"retry scheduled"_s);
    }

    // The order matters: the service goes first so that it starts no more work, then its threads
    // end, and after that the things they use are taken away. Removing the folder earlier would
    // pull files from under a running scan.
    void cleanup()
    {
        service.reset();
        // A scan or removal that was still running ends on its thread.
        WorkerThread::waitForDone();
        // Put back after the worker threads have ended, since a scan still running could be
        // calling a hook while it is replaced.
        telemetryFileCalls() = savedFileCalls;
        folder.reset();
        f.reset();
        // defaultFolder() sets this variable for the whole process; left in place, it would reach
        // the rows and tests that follow.
        qunsetenv("LOCALAPPDATA");
    }

    // The first row also checks that the path is tidied: the doubled slash, the "." and the
    // trailing slash of "/tmp/app//data/./" are gone from the expected "/tmp/app/data". The other
    // two rows fall back to the generic data location.
    void defaultFolder_data()
    {
        QTest::addColumn<QByteArray>("localAppData");
        QTest::addColumn<QString>("expected");
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QTest::newRow("set") << QByteArray("/tmp/app//data/./") << u"/tmp/app/data/Halvern/Telemetry"_s;
        QTest::newRow("unset") << QByteArray() << dataHome + u"/Halvern/Telemetry"_s;
        QTest::newRow("empty") << QByteArray("") << dataHome + u"/Halvern/Telemetry"_s;
    }

    void defaultFolder()
    {
        QFETCH(QByteArray, localAppData);
        QFETCH(QString, expected);
        // A null array stands for a variable that is not set at all, which differs from one that
        // is set without content.
        if (localAppData.isNull())
            qunsetenv("LOCALAPPDATA");
        else
            qputenv("LOCALAPPDATA", localAppData);
        // Built without a directory, so that the service works out the default itself. The object
        // is const and its path is merely read: no scan is asked for in the real folder.
        const ClientTelemetryUploadService defaulted(f->transport.get(), f->service.get(), QString());
        QCOMPARE(defaulted.diagnosticsDirectory(), expected);
        // Never the root's "/Halvern/Telemetry", which the service would scan and empty.
        QVERIFY(expected.startsWith(qEnvironmentVariable("XDG_DATA_HOME")) || !localAppData.isEmpty());
    }

    void signedOutQueuesAndSendsNothing()
    {
        acceptUploads();
        const QString stem = writeSession(0, "render.fail");
        service->recordLauncherFailure(u"game.launch"_s, u"varnoke-2006"_s, u"bootstrapper failed"_s);
        // Signed out, the failure is queued and nothing more happens: no request is under way and
        // no timer runs, as there is no token to send with.
        QCOMPARE(Access::pendingFailures(*service).size(), 1);
        QVERIFY(Access::idle(*service));
        QVERIFY(!Access::retryScheduled(*service));

        signIn();
        QSignalSpy failures(service.get(), &ClientTelemetryUploadService::launcherFailureUploaded);
        QSignalSpy sessions(service.get(), &ClientTelemetryUploadService::actionableSessionUploaded);
        // The launcher asks for pending work when the sign-in state changes; the test makes that
        // call by hand.
        service->uploadPending();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && failures.size() == 1 && sessions.size() == 1, 20000);
        QVERIFY(Access::pendingFailures(*service).isEmpty());
        QVERIFY(folder->files().isEmpty());
        // Two requests for three pieces of input: the main and the exceptions file go out together
        // as one document, the launcher failure as another.
        QCOMPARE(uploads().size(), 2);
        for (const BackendDouble::Request &request : uploads()) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(request.header("Authorization"), "Bearer " + f->service->accessToken().toUtf8());
        }
    }

    // Signed out, so nothing leaves the queue by being sent. The 33rd record exceeds the limit of
    // 32 and pushes out the oldest, which leaves failures 2 to 33 in order.
    void queueKeepsTheNewest32()
    {
        QTest::ignoreMessage(QtWarningMsg, "oldest pending launcher diagnostic was discarded");
        for (int i = 1; i <= 33; ++i)
            service->recordLauncherFailure(u"game.update"_s, u"varnoke-2006"_s, u"failure %1"_s.arg(i));
        const QList<QByteArray> queue = Access::pendingFailures(*service);
        QCOMPARE(queue.size(), 32);
        // A queue entry is already the whole JSON document to be uploaded, with the failure as its
        // first record.
        const auto detailOf = [](const QByteArray &document) {
            return QJsonDocument::fromJson(document)["records"_L1][0]["detail"_L1].toString();
        };
        QCOMPARE(detailOf(queue.first()), u"failure 2"_s);
        QCOMPARE(detailOf(queue.last()), u"failure 33"_s);
    }

    // A failure stays in the queue while its upload is under way, so an overflow can drop the very
    // entry being sent. When its acceptance comes in, the head is failure 2, and removing the head
    // blindly would lose that one unsent. Hence 33 uploads and 33 signals are expected, with
    // failure 1 sent once.
    void acceptedFailureNoLongerAtTheHead()
    {
        signIn();
        acceptUploads();
        QSignalSpy uploaded(service.get(), &ClientTelemetryUploadService::launcherFailureUploaded);
        // The first goes out at once; 32 more push it out of the queue before its answer is in.
        QTest::ignoreMessage(QtWarningMsg, "oldest pending launcher diagnostic was discarded");
        // The loop does not return to the event loop, so no answer can be handled before all 33
        // are recorded.
        for (int i = 1; i <= 33; ++i)
            service->recordLauncherFailure(u"game.update"_s, u"varnoke-2006"_s, u"failure %1"_s.arg(i));
        QCOMPARE(Access::pendingFailures(*service).size(), 32);
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && Access::pendingFailures(*service).isEmpty(), 20000);
        QCOMPARE(uploaded.size(), 33);
        QStringList details;
        for (const BackendDouble::Request &request : uploads())
            details.append(bodyOf(request)["records"_L1][0]["detail"_L1].toString());
        QCOMPARE(details.size(), 33);
        QCOMPARE(details.first(), u"failure 1"_s);
        QCOMPARE(details.count(u"failure 1"_s), 1);
        QCOMPARE(details.last(), u"failure 33"_s);
    }

    // Nothing to report: the session is removed without a request. Session
    // files that are links are never read, and leave nothing to report
    // either; each is removed as itself, its target stays.
    void cleanSessionIsDeletedWithoutRequest_data()
    {
        QTest::addColumn<bool>("links");
        QTest::newRow("info and debug records") << false;
        QTest::newRow("links to files of error records") << true;
    }

    void cleanSessionIsDeletedWithoutRequest()
    {
        QFETCH(bool, links);
        signIn();
        acceptUploads();
        // The link targets lie outside the scanned folder, so that their survival can be checked
        // apart from the removal of the links.
        QTemporaryDir elsewhere;
        const QString stem = TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId());
        QStringList targets;
        for (const QString &name : {stem + u".jsonl"_s, stem + u".exceptions.jsonl"_s}) {
            // Behind the links stand error records, which would cause an upload if they were read.
            // That no request goes out shows that the links were not followed.
            const QByteArray content = links ? errorLine("render.fail")
                                             : QByteArray(R"({"severity":"info","event":"frame"})" "\n"
                                                          R"({"severity":"debug","event":"frame"})" "\n");
            if (!links) {
                folder->write(name, content);
                continue;
            }
            const QString target = QDir(elsewhere.path()).filePath(name);
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
            targets.append(target);
            QVERIFY(QFile::link(target, QDir(folder->path()).filePath(name)));
        }
        QSignalSpy discarded(service.get(), &ClientTelemetryUploadService::cleanSessionDiscarded);
        service->uploadPending();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && discarded.size() == 1, 20000);
        QVERIFY(folder->files().isEmpty());
        // Removing a session must delete the link and not what it points to.
        for (const QString &target : std::as_const(targets))
            QVERIFY(QFile::exists(target));
        QVERIFY(uploads().isEmpty());
    }

    // A session file that no reader may follow, wait on or read to its end:
    // the scan counts it as unreadable and ends; a session none of whose files
    // could be read is removed (a link as itself), and the next one goes out.
    void unreadableSessionFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("link to a FIFO") << int(UnreadableFile::LinkToFifo);
        QTest::newRow("link to /dev/zero") << int(UnreadableFile::LinkToZero);
        QTest::newRow("plain FIFO") << int(UnreadableFile::Fifo);
        QTest::newRow("log swapped for a link to a FIFO between listing and opening")
            << int(UnreadableFile::SwappedForLinkToFifo);
    }

    void unreadableSessionFile()
    {
        QFETCH(int, kind);
        signIn();
        acceptUploads();
        QTemporaryDir elsewhere;
        const QString fifo = QDir(elsewhere.path()).filePath(u"pipe"_s);
        QVERIFY(makeFifo(fifo));
        // This session starts a minute before the readable one. Sessions go out oldest first, so
        // the scan has to get past the unreadable file to reach the other.
        const QString older = QDir(folder->path())
                                  .filePath(TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId())
                                            + u".jsonl"_s);
        switch (UnreadableFile(kind)) {
        case UnreadableFile::LinkToFifo:
            QVERIFY(QFile::link(fifo, older));
            break;
        case UnreadableFile::LinkToZero:
            QVERIFY(QFile::link(u"/dev/zero"_s, older));
            break;
        case UnreadableFile::Fifo:
            QVERIFY(makeFifo(older));
            break;
        case UnreadableFile::SwappedForLinkToFifo:
            folder->write(QFileInfo(older).fileName(), errorLine("older"));
            // When the scan opens the log, the hook swaps the regular file it has listed for a
            // link to the FIFO and passes the call on to the previous hook. The isSymLink() test
            // limits the swap to the first opening. It runs on the scan's thread, so a failure
            // ends the process by qFatal() instead of a test macro.
            telemetryFileCalls().open = [older, fifo, open = telemetryFileCalls().open](Platform::FileHandle &file,
                                                                                        const QString &path) {
                if (path == older && !QFileInfo(path).isSymLink()) {
                    if (!QFile::remove(path) || !QFile::link(fifo, path))
                        qFatal("cannot swap %s", qPrintable(path));
                }
                return open(file, path);
            };
            break;
        }
        writeSession(60, "newer");
        QSignalSpy discarded(service.get(), &ClientTelemetryUploadService::cleanSessionDiscarded);
        QSignalSpy uploaded(service.get(), &ClientTelemetryUploadService::actionableSessionUploaded);
        service->uploadPending();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && uploaded.size() == 1, 20000);
        // The session that could not be read counts as a clean one: discarded with a signal and
        // without an upload.
        QCOMPARE(discarded.size(), 1);
        // files() lists neither FIFOs nor links to them, so the entry itself is checked. exists()
        // follows a link and isSymLink() does not; together they also catch a dangling link.
        QVERIFY(!QFileInfo(older).exists() && !QFileInfo(older).isSymLink());
        QVERIFY(folder->files().isEmpty());
        // The pipe lies behind the link in two of the rows, and must outlive the link's removal.
        QVERIFY(QFileInfo(fifo).exists());
        const QList<BackendDouble::Request> sent = uploads();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(bodyOf(sent.first())["records"_L1][0]["event"_L1].toString(), u"newer"_s);
    }

    // The main file was read, but its upload id cannot be taken: the session
    // stays for a retry, and goes out from its exceptions file then.
    void hashFailingAfterTheReadRetries()
    {
        signIn();
        acceptUploads();
        const QString stem = writeSession(0, "render.fail");
        const QString main = QDir(folder->path()).filePath(stem + u".jsonl"_s);
        const QString exceptions = QDir(folder->path()).filePath(stem + u".exceptions.jsonl"_s);
        // The id's digest is taken on a thread of its own beside the scan,
        // possibly before the scan reads anything, and never through a link:
        // the main file is a link to its lines, which only the scan's own
        // opening reads, so the digest fails however the two threads run.
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString lines = elsewhere.filePath(u"main.jsonl"_s);
        // The lines move outside the folder and a link takes their name, so the folder still lists
        // a main file while its contents are out of reach for a reader that refuses links.
        QVERIFY(QFile::rename(main, lines));
        QVERIFY(QFile::link(lines, main));
        // The main file is read first, the exceptions file next.
        telemetryFileCalls().open = [main, exceptions, lines, open = telemetryFileCalls().open](
                                        Platform::FileHandle &file, const QString &path) {
            // Opening the exceptions file means that the main file has been read. Its link is
            // removed at this point, which makes the next attempt find a session without a main
            // file.
            if (path == exceptions)
                QFile::remove(main);
            // Opens the target in place of the link, so the scan gets the lines although the path
            // itself is a link.
            return open(file, path == main ? lines : path);
        };
        QSignalSpy uploaded(service.get(), &ClientTelemetryUploadService::actionableSessionUploaded);
        service->uploadPending();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && Access::retryScheduled(*service), 20000);
        QVERIFY(uploads().isEmpty());
        // The exceptions file must survive the failed attempt; the main link is gone because the
        // hook removed it.
        QCOMPARE(folder->files(), QStringList{stem + u".exceptions.jsonl"_s});

        // The second attempt runs with the real file calls and sees the folder as it now stands.
        telemetryFileCalls() = savedFileCalls;
        service->uploadPending();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && uploaded.size() == 1, 20000);
        QVERIFY(folder->files().isEmpty());
        const QJsonObject body = bodyOf(uploads().constFirst());
        // With the main file gone, the summary counts it as missing and the first record is the
        // one from the exceptions file.
        QCOMPARE(body["summary"_L1]["missingMainFileCount"_L1].toInteger(), 1);
        QCOMPARE(body["records"_L1][0]["event"_L1].toString(), u"render.fail.exception"_s);
    }

    // Accepted, but the folder refuses the removal: the files stay and the
    // service tries again later.
    void filesThatCannotBeRemovedAfterAcceptance()
    {
        signIn();
        acceptUploads();
        writeSession(0, "render.fail");
        QTemporaryDir mountPoint;
        // A second, read-only path to the same folder. The service reads the logs through it but
        // cannot delete them, while the test can still use the writable path.
        const QString view = mountPoint.path() + u"/view"_s;
        ReadOnlyView readOnly(folder->path(), view);
        if (!readOnly.isReadOnly())
            QSKIP(qPrintable(u"no read-only mount here: "_s + readOnly.error()));
        // A service of its own, because the one from init() works on the writable path and would
        // succeed in removing the files.
        ClientTelemetryUploadService subject(f->transport.get(), f->service.get(), view);
        QSignalSpy uploaded(&subject, &ClientTelemetryUploadService::actionableSessionUploaded);
        QTest::ignoreMessage(QtWarningMsg, "client telemetry files could not be removed and will be retried");
        subject.uploadPending();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(subject) && Access::retryScheduled(subject), 20000);
        QCOMPARE(uploads().size(), 1);
        // The upload signal waits for the removal: as long as the files remain, the session does
        // not count as done, although the backend has accepted it.
        QCOMPARE(uploaded.size(), 0);
        QCOMPARE(folder->files().size(), 2);
    }

    // A file of the session went away while its upload was answered: the
    // rest is removed and the session counts as uploaded.
    void fileGoneBeforeTheRemoval()
    {
        signIn();
        // Holds the answer back until it is opened, which gives the test a fixed moment between
        // the upload and the removal of the files.
        const auto gate = std::make_shared<AnswerGate>();
        f->accounts.addAuthenticatedRoute("POST", uploadPath,
                                          [gate](const BackendDouble::Request &, const AccountBackend::Account &) {
                                              BackendDouble::Answer answer = BackendDouble::Answer::json(200, acceptedBody);
                                              answer.gate = gate;
                                              return answer;
                                          });
        const QString stem = writeSession(0, "render.fail");
        QSignalSpy uploaded(service.get(), &ClientTelemetryUploadService::actionableSessionUploaded);
        service->uploadPending();
        // Once the backend has the request, the scan has read both files, so deleting one now
        // affects the removal and not the document.
        QTRY_COMPARE_WITH_TIMEOUT(uploads().size(), 1, 20000);
        QVERIFY(QFile::remove(QDir(folder->path()).filePath(stem + u".exceptions.jsonl"_s)));
        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service), 20000);
        QCOMPARE(uploaded.size(), 1);
        QVERIFY(folder->files().isEmpty());
        // A file that is already gone is no failed removal, so no further attempt is planned.
        QVERIFY(!Access::retryScheduled(*service));
        QCOMPARE(uploads().size(), 1);
    }

    // The game client ends while a scan that found it still running is on
    // its way back: the launcher's kick at the client's end is not lost with
    // that scan, and the session goes out.
    void clientEndingDuringAScan()
    {
        signIn();
        acceptUploads();
        QProcess client;
        // With its standard input left open, cat keeps running until the channel is closed, so it
        // can play a game client whose end the test decides.
        client.start(u"/bin/cat"_s, {});
        QVERIFY(client.waitForStarted());
        folder->writeSession(TelemetryFolder::stem(startedAt, client.processId()), errorLine("render.fail"),
                             errorLine("crash"));
        QSignalSpy uploaded(service.get(), &ClientTelemetryUploadService::actionableSessionUploaded);
        service->uploadPending();
        // The scan ends on its thread; its answer waits in this thread's queue.
        WorkerThread::waitForDone();
        // Closing its input ends cat, and waitForFinished() reaps it, so its id no longer names a
        // running process. Neither call delivers the first scan's answer, which still says that
        // the client runs.
        client.closeWriteChannel();
        QVERIFY(client.waitForFinished());
        // This request arrives while the service still counts the first scan as running. It has to
        // be remembered and followed by another scan; dropped, it would leave the session in the
        // folder.
        service->uploadPending();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service), 20000);
        QCOMPARE(uploaded.size(), 1);
        QVERIFY(folder->files().isEmpty());
        QCOMPARE(uploads().size(), 1);
    }

    // A runaway client log past the size limit is not read, and its upload id
    // takes no more of it than the limit and one byte: a log of a terabyte
    // costs the scan no more than one just past the limit.
    void mainFilePastTheSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        // The limit is 16777216 bytes. This size is one byte more than the part that goes into the
        // upload id, so an id taken from the whole file would differ.
        QTest::newRow("two bytes past the limit") << qint64(16777218);
        QTest::newRow("a sparse terabyte") << (qint64(1) << 40);
    }

    void mainFilePastTheSizeLimit()
    {
        QFETCH(qint64, size);
        signIn();
        acceptUploads();
        const QString stem = TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId());
        const QByteArray first = errorLine("render.fail");
        // Fills the file up to the limit and one byte. The first line is 43 bytes long, so
        // 16777174 newlines follow and the sum is 16777217.
        const QByteArray noise(16777217 - first.size(), '\n');
        folder->writeSession(stem, first + noise, errorLine("crash"));
        QFile main(QDir(folder->path()).filePath(stem + u".jsonl"_s));
        QVERIFY(main.open(QIODevice::ReadWrite));
        // Growing the file appends zero bytes: a single one in the first row, and in the second a
        // hole of nearly a terabyte that takes no disk space where sparse files are supported.
        if (!main.resize(size))
            QSKIP(qPrintable(u"no file of this size here: "_s + main.errorString()));
        main.close();
        // The limit and one byte: the first line and its noise.
        const QByteArray idBytes = first + noise;

        QSignalSpy uploaded(service.get(), &ClientTelemetryUploadService::actionableSessionUploaded);
        service->uploadPending();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && uploaded.size() == 1, 20000);
        QVERIFY(folder->files().isEmpty());
        const QJsonObject body = bodyOf(uploads().constFirst());
        // The main file counts as oversized and none of its records is used, although its first
        // line is a valid error. The first record is therefore the one from the exceptions file.
        QCOMPARE(body["summary"_L1]["oversizedFileCount"_L1].toInteger(), 1);
        QCOMPARE(body["records"_L1][0]["event"_L1].toString(), u"crash"_s);
        // The id is the SHA-256 of the main file's first 16777217 bytes in hex; the exceptions
        // file plays no part in it here.
        QCOMPARE(body["uploadId"_L1].toString(),
                 QString::fromLatin1(QCryptographicHash::hash(idBytes, QCryptographicHash::Sha256).toHex()));
    }

    // The backend is down, refuses or answers badly: nothing is lost, and the
    // retry waits for the timer. Once it is back, everything goes out in order.
    void backendDownThenUp_data()
    {
        QTest::addColumn<bool>("refuseConnections");
        QTest::addColumn<BackendDouble::Answer>("answer");
        // The answer is not used in this row, since no backend is listening.
        QTest::newRow("connection refused") << true << BackendDouble::Answer();
        QTest::newRow("503") << false << BackendDouble::Answer::error(503, u"unavailable"_s);
        QTest::newRow("not accepted") << false
                                      << BackendDouble::Answer::json(200, R"({"accepted":false,"schemaVersion":1})");
        QTest::newRow("schema version as text")
            << false << BackendDouble::Answer::json(200, R"({"accepted":true,"schemaVersion":"1"})");
        QTest::newRow("schema version with a fraction")
            << false << BackendDouble::Answer::json(200, R"({"accepted":true,"schemaVersion":1.5})");
        QTest::newRow("schema version out of every range")
            << false << BackendDouble::Answer::json(200, R"({"accepted":true,"schemaVersion":1e300})");
        QTest::newRow("accepted as text")
            << false << BackendDouble::Answer::json(200, R"({"accepted":"true","schemaVersion":1})");
        QTest::newRow("not json") << false << BackendDouble::Answer::json(200, "accepted");
        // The reply is valid JSON and says accepted, so its length is the one thing wrong with it:
        // 35 bytes of body and 65502 spaces make 65537. The recovery below pads the same body to
        // 65536 and has to succeed.
        QTest::newRow("accepted, one byte over the reply limit")
            << false << BackendDouble::Answer::json(200, acceptedBody + QByteArray(65537 - acceptedBody.size(), ' '));
    }

    void backendDownThenUp()
    {
        QFETCH(bool, refuseConnections);
        QFETCH(BackendDouble::Answer, answer);
        signIn();

        // The uploads go to a backend of their own, which can go away and come back.
        auto uploadBackend = std::make_unique<BackendDouble>();
        QVERIFY(uploadBackend->listen());
        // Kept so that a new backend can listen on the same port later: the transport's address is
        // fixed when it is built.
        const quint16 port = uploadBackend->port();
        HttpTransport uploadTransport(uploadBackend->url(), QString::fromLatin1(AuthenticationFixture::installationId));
        // Destroying the double closes its port, so that connections are refused outright instead
        // of being answered with an error.
        if (refuseConnections)
            uploadBackend.reset();
        else
            uploadBackend->addRoute("POST", uploadPath, answer);
        ClientTelemetryUploadService subject(&uploadTransport, f->service.get(), folder->path());

        // Written in reverse, so that the order of sending must come from the start times in the
        // file names and not from the order of creation.
        writeSession(60, "newer");
        writeSession(0, "older");
        // Signed in, recording a failure starts sending it at once, so the first attempt needs no
        // call of uploadPending().
        subject.recordLauncherFailure(u"game.repair"_s, u"varnoke-2006"_s, u"first"_s);
        subject.recordLauncherFailure(u"game.repair"_s, u"varnoke-2006"_s, u"second"_s);
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(subject) && Access::retryScheduled(subject), 20000);
        // In milliseconds: the next attempt is a minute away, so it cannot interfere with the
        // checks that follow.
        QCOMPARE(Access::retryInterval(subject), 60000);
        QCOMPARE(folder->files().size(), 4);
        QCOMPARE(Access::pendingFailures(subject).size(), 2);

        if (refuseConnections) {
            uploadBackend = std::make_unique<BackendDouble>();
            QVERIFY(uploadBackend->listen(QHostAddress(QHostAddress::LocalHost), port));
        }
        // Drops the refused attempts, so that the loop below sees just the requests of the
        // recovery.
        uploadBackend->clearRequests();
        // A reply of exactly the limit is still read.
        uploadBackend->addRoute("POST", uploadPath,
                                BackendDouble::Answer::json(200, acceptedBody + QByteArray(65536 - acceptedBody.size(), ' ')));
        QSignalSpy sessions(&subject, &ClientTelemetryUploadService::actionableSessionUploaded);
        subject.uploadPending();
        // Asking for the work by hand replaces the planned retry: the timer stops at once and is
        // not left to fire a second time.
        QVERIFY(!Access::retryScheduled(subject));
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(subject) && folder->files().isEmpty()
                                     && Access::pendingFailures(subject).isEmpty(),
                                 20000);
        QCOMPARE(sessions.size(), 2);
        QVERIFY(!Access::retryScheduled(subject));

        QStringList sessionEvents;
        QStringList failureDetails;
        QSet<QString> ids;
        const QList<BackendDouble::Request> requests = uploadBackend->requests();
        for (const BackendDouble::Request &request : requests) {
            const QJsonObject body = bodyOf(request);
            const QString event = body["records"_L1][0]["event"_L1].toString();
            if (isSessionUpload(request))
                sessionEvents.append(event);
            else
                failureDetails.append(body["records"_L1][0]["detail"_L1].toString());
            // The ids of two sessions and two failures all differ, so a repeated one would mean
            // that something already accepted was sent again.
            QVERIFY2(!ids.contains(body["uploadId"_L1].toString()), "an accepted upload went out again");
            ids.insert(body["uploadId"_L1].toString());
        }
        // Each pipeline keeps its own order: sessions by start time, failures as they were
        // recorded. The order between the two pipelines is left open.
        QCOMPARE(sessionEvents, (QStringList{u"older"_s, u"newer"_s}));
        QCOMPARE(failureDetails, (QStringList{u"first"_s, u"second"_s}));
    }

    void replyCutOffAfterAcceptanceResendsTheSameId()
    {
        signIn();
        // The first reply is closed before any of its body is sent: the backend has taken the
        // upload, but the service cannot know that and has to treat it as failed. The shared flag
        // turns false at the first request, so the later ones get the whole reply.
        f->backend.addRoute("POST", uploadPath, [first = std::make_shared<bool>(true)](const BackendDouble::Request &) {
            BackendDouble::Answer answer = BackendDouble::Answer::json(200, acceptedBody);
            if (std::exchange(*first, false))
                answer.closeAfterBodyBytes = 0;
            return answer;
        });
        writeSession(0, "render.fail");
        service->uploadPending();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && Access::retryScheduled(*service), 20000);
        QCOMPARE(folder->files().size(), 2);

        service->uploadPending();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && folder->files().isEmpty(), 20000);
        // With the folder empty, this third call must send nothing, which the count of two below
        // confirms.
        service->uploadPending();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service), 20000);
        const QList<BackendDouble::Request> sent = uploads();
        QCOMPARE(sent.size(), 2);
        // The repeated upload must be the same document byte for byte, its id included, as the
        // files have not changed in between.
        QCOMPARE(bodyOf(sent.at(1))["uploadId"_L1], bodyOf(sent.at(0))["uploadId"_L1]);
        QCOMPARE(sent.at(1).body, sent.at(0).body);
    }

    void scanEndingAfterSignOutStartsNoTimer()
    {
        signIn();
        acceptUploads();
        writeSession(0, "render.fail");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^client diagnostics upload retained for retry; HTTP 401"_s));
        service->uploadPending();
        // The scan's answer is handled in this thread's event loop, which has not run since
        // uploadPending(), so the sign-out comes before it.
        f->service->signOut();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && uploads().size() == 1, 20000);
        // The request still goes out, but without a token, and is answered with a 401. Signed out,
        // a retry would meet the same answer, so no timer starts; the files stay for the next
        // sign-in.
        QVERIFY(!uploads().constFirst().hasHeader("Authorization"));
        QVERIFY(!Access::retryScheduled(*service));
        QCOMPARE(folder->files().size(), 2);
    }

    void unauthorisedSession_data()
    {
        UnauthorisedRetryTable::addColumns();
        UnauthorisedRetryTable::addRows();
    }

    void unauthorisedSession()
    {
        QFETCH(int, scenario);
        QFETCH(QStringList, sequence);
        QFETCH(bool, succeeds);
        QFETCH(bool, signedInAfter);
        signIn();
        writeSession(0, "render.fail");
        // Runs after signIn(), whose account and tokens the scenarios work on, and before
        // clearRequests(), so that the requests of the setup do not count.
        scriptUnauthorised(UnauthorisedRetryTable::Scenario(scenario));
        f->backend.clearRequests();
        expectUnauthorisedWarning(succeeds, signedInAfter, "client diagnostics");
        QSignalSpy uploaded(service.get(), &ClientTelemetryUploadService::actionableSessionUploaded);
        service->uploadPending();
        // The fetched column hides the method of the same name, hence this->. Waiting for the
        // number of requests as well as for idleness keeps a pause between two steps from passing
        // as the end.
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && this->sequence().size() == sequence.size(), 20000);
        QCOMPARE(this->sequence(), sequence);
        QCOMPARE(uploaded.size(), succeeds ? 1 : 0);
        QCOMPARE(folder->files().size(), succeeds ? 0 : 2);
        QCOMPARE(f->service->authenticated(), signedInAfter);
        // A timer makes sense in one case: the upload failed and there is still an account to send
        // with.
        QCOMPARE(Access::retryScheduled(*service), !succeeds && signedInAfter);
        const QList<BackendDouble::Request> sent = uploads();
        // The resend after a refresh changes the token in the header and must leave the document
        // alone.
        QCOMPARE(sent.constLast().body, sent.constFirst().body);
    }

    void unauthorisedFailure_data()
    {
        UnauthorisedRetryTable::addColumns();
        UnauthorisedRetryTable::addRows();
    }

    // The same table as for sessions, run through the other pipeline. Recording the failure starts
    // the upload, and what has to survive a refusal is the queue entry instead of the files.
    void unauthorisedFailure()
    {
        QFETCH(int, scenario);
        QFETCH(QStringList, sequence);
        QFETCH(bool, succeeds);
        QFETCH(bool, signedInAfter);
        signIn();
        scriptUnauthorised(UnauthorisedRetryTable::Scenario(scenario));
        f->backend.clearRequests();
        expectUnauthorisedWarning(succeeds, signedInAfter, "launcher diagnostics");
        QSignalSpy uploaded(service.get(), &ClientTelemetryUploadService::launcherFailureUploaded);
        service->recordLauncherFailure(u"game.login"_s, u"varnoke-2006"_s, u"ticket refused"_s);
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && this->sequence().size() == sequence.size(), 20000);
        QCOMPARE(this->sequence(), sequence);
        QCOMPARE(uploaded.size(), succeeds ? 1 : 0);
        QCOMPARE(Access::pendingFailures(*service).size(), succeeds ? 0 : 1);
        QCOMPARE(f->service->authenticated(), signedInAfter);
        QCOMPARE(Access::retryScheduled(*service), !succeeds && signedInAfter);
        const QList<BackendDouble::Request> sent = uploads();
        QCOMPARE(sent.constLast().body, sent.constFirst().body);
    }

    // The launcher asks for the pending work at every change of the sign-in
    // state, a token refresh included. A backend that refuses every upload
    // with a 401 while it grants every refresh must still see each pipeline
    // give up after its one resend and wait for the retry time, not start
    // the other pipeline's next refresh with each of its own.
    void unauthorisedForeverWhileRefreshesSucceed()
    {
        signIn();
        writeSession(0, "render.fail");
        f->backend.addRoute("POST", uploadPath, BackendDouble::Answer::error(401, u"invalid_access_token"_s));
        // Stands in for the launcher. A refresh counts as a change too, so each one asks for both
        // pipelines' work again, which is what could make them drive each other on. With the
        // service as context, the connection ends when it is destroyed.
        connect(f->service.get(), &AuthenticationService::changed, service.get(), [this] {
            if (f->service->authenticated())
                service->uploadPending();
        });
        // The first scan waits until the launcher failure has had its
        // refresh and its refused resend: the session is then sent with the
        // current token, while the launcher failure waits for its retry.
        const auto scanMayGoOn = std::make_shared<QSemaphore>();
        // If a check fails before the release below, this guard still lets the scan go; otherwise
        // cleanup() would wait for a thread that is stuck in acquire(). A second release does no
        // harm.
        const auto releaseScan = qScopeGuard([scanMayGoOn] { scanMayGoOn->release(); });
        // Holds just the first opening and lets the later ones through. The flag is atomic because
        // the hook is called away from the main thread, and both it and the semaphore are shared
        // so that they outlive this function's locals if the hook does.
        telemetryFileCalls().open = [scanMayGoOn, first = std::make_shared<std::atomic<bool>>(true),
                                     open = telemetryFileCalls().open](Platform::FileHandle &file,
                                                                       const QString &path) {
            if (first->exchange(false))
                scanMayGoOn->acquire();
            return open(file, path);
        };
        f->backend.clearRequests();
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^launcher diagnostics upload retained for retry; HTTP 401"_s));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^client diagnostics upload retained for retry; HTTP 401"_s));
        service->recordLauncherFailure(u"game.login"_s, u"varnoke-2006"_s, u"ticket refused"_s);
        QTRY_VERIFY_WITH_TIMEOUT(Access::failureIdle(*service) && Access::retryScheduled(*service), 20000);
        // The launcher failure has used up its exchange: refused, refreshed, refused again. The
        // scan is still held, so nothing of the session is in this list yet.
        QCOMPARE(sequence(), (QStringList{u"request"_s, u"refresh"_s, u"request"_s}));
        scanMayGoOn->release();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(*service) && Access::retryScheduled(*service), 20000);

        // Gives a stray further request time to show up before the final sequence is compared.
        QVERIFY(exchangeOnceMore());
        QVERIFY(Access::idle(*service));
        // The session goes out once, without a refresh of its own: the
        // backend has just refused a fresh token.
        QCOMPARE(sequence(), (QStringList{u"request"_s, u"refresh"_s, u"request"_s, u"request"_s}));
    }

    void destroyedDuringScan()
    {
        signIn();
        // Uploads would be accepted, so that a request sent by mistake after the destruction is
        // not hidden by an error.
        acceptUploads();
        // A main file at the size limit keeps the scan busy for a while.
        const QByteArray line = "{\"severity\":\"info\",\"event\":\"frame\",\"pad\":\"" + QByteArray(960, 'p') + "\"}\n";
        QByteArray lines = errorLine("render.fail");
        lines.reserve(16777216);
        // Stops short of the limit, as a larger file would not be read and the scan would be over
        // quickly. Each line is 1005 bytes long, so after the first 43 bytes 16693 of them fit and
        // the file has 16776508 bytes.
        while (lines.size() + line.size() <= 16777216)
            lines += line;
        const QString stem = TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId());
        folder->writeSession(stem, lines, errorLine("crash"));
        service->uploadPending();
        // The scan's answer has to pass through this thread's event loop, which has not run yet,
        // so the service is certain to be destroyed with a scan outstanding.
        QVERIFY(!Access::sessionIdle(*service));
        // The service goes first, then the scan runs to its end on its thread, and then its answer
        // is delivered with nobody left to take it. Nothing may crash or be sent at that point.
        service.reset();
        WorkerThread::waitForDone();
        // processEvents() does not carry out deferred deletions posted at this level, so they are
        // sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();

        QVERIFY(exchangeOnceMore());
        QVERIFY(uploads().isEmpty());
        // Without an accepted upload both files must stay, ready for the next service to pick up.
        QCOMPARE(folder->files().size(), 2);
    }
};

int main(int argc, char **argv)
{
    // Before any thread exists: the read-only view stays inside this
    // process's own mount namespace.
    ReadOnlyMount::enterPrivateNamespace();
    QCoreApplication app(argc, argv);
    // Checked before QTest sees the arguments, as it would reject the option as unknown. The
    // application object already exists, because the upload needs an event loop.
    if (argc == 2 && std::strcmp(argv[1], "--upload-once") == 0)
        return uploadOnce();
    ClientTelemetryUploadServiceTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_client_telemetry_upload_service.moc"
