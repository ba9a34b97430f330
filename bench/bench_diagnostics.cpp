// bench_diagnostics: the diagnostics scan against a plain read of the same
// bytes, the GUI thread's timer gaps while the upload service works, and the
// peak memory of one session at the size limits. See README.md.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/AuthenticationService.h"
#include "accounts/CredentialStore.h"
#include "bench/BareFileHash.h"
#include "bench/ProcessMemory.h"
#include "core/HttpTransport.h"
#include "diagnostics/ClientTelemetryUploadService.h"
#include "diagnostics/TelemetrySessionScan.h"
#include "support/AccountBackend.h"
#include "support/BackendDouble.h"

using namespace Qt::StringLiterals;

namespace {

// The scan part gives each session a folder of its own, while the upload part writes all five into
// one folder and stops measuring when the count of uploaded sessions equals this number.
constexpr int sessionCount = 5;
constexpr qint64 mainFileBytes = 2 * 1048576;

void print(const char *key, const QString &value)
{
    std::printf("%s: %s\n", key, qPrintable(value));
    // Flushed per line, so figures already measured reach a pipe even when a later part ends the
    // run early.
    std::fflush(stdout);
}

// The id of a process that has ended: the sessions' clients are gone.
qint64 endedProcessId()
{
    QProcess process;
    process.start(u"/bin/true"_s, {});
    if (!process.waitForStarted())
        return 0;
    // Read before waitForFinished(), because QProcess reports 0 once the process has ended.
    const qint64 id = process.processId();
    process.waitForFinished();
    return id;
}

// Index 2 gives 12:02:00, so the stem is "client-20250301-120200-000-<id>". The same index and id
// give the same stem again, which lets a later round overwrite the files of an earlier one.
QString stemFor(int index, qint64 processId)
{
    const QDateTime startedAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC).addSecs(60 * index);
    return u"client-%1-%2"_s.arg(startedAt.toString(u"yyyyMMdd-HHmmss-zzz"_s)).arg(processId);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // The comparison turns a short write into false as well as the -1 of a failed one.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// One finished session: a 2 MiB main file where one line in ten is a memory
// sample and one in ten a warning with whitelisted and free-text fields,
// and a small exceptions file.
bool writeSession(const QString &folder, int index, qint64 processId)
{
    QByteArray main;
    // The loop may pass the limit by part of one line. Every line is shorter than 512 bytes, so
    // the buffer is not reallocated.
    main.reserve(mainFileBytes + 512);
    // The size is checked before a line is added, so the file ends with a whole record, at or just
    // above 2 MiB.
    for (qint64 line = 0; main.size() < mainFileBytes; ++line) {
        const QByteArray n = QByteArray::number(line);
        if (line % 10 == 0) {
            main += R"({"timestamp":"2025-03-01T12:00:01.250Z","severity":"info","event":"process.memory.sample","working_set_bytes":)"
                + n + R"(000,"private_bytes":)" + n + R"(00,"live_allocations":)" + n + "}\n";
        } else if (line % 10 == 5) {
            main += R"({"timestamp":"2025-03-01T12:00:01.250Z","severity":"warning","event":"render.slow","operation":"present","callback":"swap_buffers","frames":)"
                + n + R"(,"frame_gap_us":)" + n + R"(7,"message":"frame took too long in C:\\Users\\player\\Varnoke","thread":4412})" "\n";
        } else {
            main += R"({"timestamp":"2025-03-01T12:00:01.250Z","severity":"info","event":"frame.present","frames":)" + n
                + R"(,"frame_gap_us":16666})" "\n";
        }
    }
    const QByteArray exceptions =
        R"({"severity":"error","event":"exception.captured","source":"handled","exception_code":3221225477,"module":"Halvern.dll","module_offset":4096})" "\n";
    // Both files share the stem. The hashing part in main tells them apart by the suffix alone.
    const QString stem = stemFor(index, processId);
    return writeFile(QDir(folder).filePath(stem + u".jsonl"_s), main)
        && writeFile(QDir(folder).filePath(stem + u".exceptions.jsonl"_s), exceptions);
}

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// The backend double on a thread of its own, so that its work does not show
// in the GUI thread's gaps.
class BackendThread
{
public:
    bool start()
    {
        m_thread.start();
        // The anchor is an empty object that lives on the new thread. Whatever is invoked through
        // it runs there, so the backend objects are created on the thread whose event loop serves
        // them.
        m_anchor.moveToThread(&m_thread);
        bool listening = false;
        // The blocking call keeps the reference to the local flag valid and has m_url written
        // before start() returns, so url() needs no lock. It would deadlock if the anchor were
        // still on the calling thread.
        QMetaObject::invokeMethod(
            &m_anchor,
            [this, &listening] {
                m_backend = std::make_unique<BackendDouble>();
                m_accounts = std::make_unique<AccountBackend>(m_backend.get());
                AccountBackend::Account account;
                account.username = u"bench"_s;
                account.email = u"bench@example.net"_s;
                account.password = u"bench password"_s;
                m_accounts->addAccount(account);
                m_backend->addRoute("POST", u"/api/v1/client-diagnostics"_s,
                                    BackendDouble::Answer::json(200, R"({"accepted":true,"schemaVersion":1})"));
                listening = m_backend->listen();
                m_url = m_backend->url();
            },
            Qt::BlockingQueuedConnection);
        return listening;
    }

    void stop()
    {
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                // The account backend was given a bare pointer to the double, so it goes first.
                // Both are destroyed on the thread that created them, while its event loop still
                // runs.
                m_accounts.reset();
                m_backend.reset();
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        // The thread has to be finished before the QThread object is destroyed.
        m_thread.wait();
    }

    QUrl url() const { return m_url; }

private:
    QThread m_thread;
    QObject m_anchor;
    std::unique_ptr<BackendDouble> m_backend;
    std::unique_ptr<AccountBackend> m_accounts;
    QUrl m_url;
};

// The longest gap between two ticks of a 1 ms timer while work runs, until
// done() holds (or for durationMs when given).
double longestTimerGapMs(const std::function<void()> &work, const std::function<bool()> &done, qint64 durationMs)
{
    // The ticker lives on the calling thread, so whatever keeps that thread from its event loop
    // delays the next tick and shows up as a gap.
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QEventLoop loop;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        // The end is looked for only on a tick. With a duration, done() is not called and may be
        // empty: 50 ms ends at the first tick at or after 50000000 ns.
        if (durationMs > 0 ? now >= durationMs * 1000000 : done())
            loop.quit();
    });
    // Started before work(), so the time work() itself blocks belongs to the first gap: if it
    // takes 12 ms, the first gap is at least 12 ms.
    clock.start();
    ticker.start();
    if (work)
        work();
    loop.exec();
    return double(longest) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "bench_diagnostics: no temporary folder\n");
        // Exit code 2 stands for a bench that could not be set up, 1 for a step that ran but did
        // not give the expected result.
        return 2;
    }
    const qint64 processId = endedProcessId();

    // 1. The scan against a plain read of the same bytes.
    QStringList sessionFolders;
    QStringList allFiles;
    for (int i = 0; i < sessionCount; ++i) {
        const QString folder = root.filePath(u"scan-%1"_s.arg(i));
        if (!QDir().mkpath(folder) || !writeSession(folder, i, processId)) {
            std::fprintf(stderr, "bench_diagnostics: cannot write the sessions\n");
            return 2;
        }
        sessionFolders.append(folder);
        for (const QString &name : QDir(folder).entryList(QDir::Files))
            allFiles.append(QDir(folder).filePath(name));
    }
    qint64 totalBytes = 0;
    double bestRead = 1e9;
    double bestScan = 1e9;
    double bestParse = 1e9;
    // Read, scan and parse take turns within a round, so a slow spell of the machine does not fall
    // on one of them alone. Five of the six rounds count, and the fastest run of each is kept.
    for (int round = 0; round < 6; ++round) {
        QElapsedTimer timer;
        timer.start();
        qint64 bytes = 0;
        for (const QString &path : std::as_const(allFiles)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll().size();
        }
        const double read = seconds(timer);
        totalBytes = bytes;
        timer.start();
        for (const QString &folder : std::as_const(sessionFolders)) {
            // A session with another action may have been left early, and its time could not be
            // compared with the plain read.
            if (buildCandidate(folder).action != Candidate::Upload) {
                std::fprintf(stderr, "bench_diagnostics: a session was not offered for upload\n");
                return 1;
            }
        }
        const double scan = seconds(timer);
        // For comparison: nothing but QJsonDocument::fromJson of every line.
        timer.start();
        qint64 objects = 0;
        for (const QString &path : std::as_const(allFiles)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // readLine() keeps the line feed, which the parser accepts as white space.
            while (!file.atEnd())
                objects += QJsonDocument::fromJson(file.readLine()).isObject() ? 1 : 0;
        }
        const double parse = seconds(timer);
        // The first round only warms the page cache.
        if (round > 0) {
            bestRead = std::min(bestRead, read);
            bestScan = std::min(bestScan, scan);
            // The added term is zero. It only gives the object count a use and leaves the time as
            // measured.
            bestParse = std::min(bestParse, parse + 0 * double(objects));
        }
    }
    print("scanned_bytes", QString::number(totalBytes));
    print("json_line_loop_seconds", QString::number(bestParse, 'f', 4));
    // The upload ids' share of the scan: the main files read and hashed
    // once more, with nothing else.
    std::vector<std::string> mainFiles;
    qint64 mainBytes = 0;
    for (const QString &path : std::as_const(allFiles)) {
        // The exceptions files are left out, since this figure covers the main files only.
        if (!path.endsWith(u".exceptions.jsonl"_s)) {
            mainFiles.push_back(QFile::encodeName(path).toStdString());
            mainBytes += QFileInfo(path).size();
        }
    }
    const double hashRate = BareFileHash::mebibytesPerSecond(mainFiles, 1, 5);
    if (hashRate <= 0) {
        std::fprintf(stderr, "bench_diagnostics: the main files could not be hashed\n");
        return 1;
    }
    // Turns the rate back into seconds for these files: 10 MiB at 1000 MiB/s print as 0.0100.
    print("upload_id_hashing_seconds", QString::number(double(mainBytes) / 1048576.0 / hashRate, 'f', 4));
    const double scanRatio = bestScan / bestRead;
    // The two figures the ratio is made of, beside it.
    const auto printRatio = [&] {
        print("plain_read_seconds", QString::number(bestRead, 'f', 4));
        print("build_candidate_seconds", QString::number(bestScan, 'f', 4));
        print("ratio", QString::number(scanRatio, 'f', 2));
    };
    // For profiling the scan alone.
    if (application.arguments().contains(u"--scan-only"_s)) {
        // Leaves before the backend is started, with the ratio as the last line just as in a full
        // run.
        printRatio();
        return 0;
    }

    // 2. The GUI thread while the service scans and uploads, against idle.
    BackendThread backend;
    if (!backend.start()) {
        std::fprintf(stderr, "bench_diagnostics: the backend double does not listen\n");
        return 2;
    }
    HttpTransport transport(backend.url(), u"3f1c2b7a-9d4e-4a61-8b2f-0c5d6e7f8a91"_s);
    CredentialStore store;
    AuthenticationService authentication(&transport, &store);
    // The name and password must match the account that BackendThread::start() adds. The result is
    // awaited through changed() below.
    authentication.signIn(u"bench"_s, u"bench password"_s, false);
    {
        QEventLoop wait;
        // A quit() before exec() has no effect. If the sign-in is already over and changed() does
        // not come again, this timer still ends the wait, because it fires inside the running
        // loop.
        QTimer::singleShot(0, &wait, [&] {
            if (!authentication.busy())
                wait.quit();
        });
        QObject::connect(&authentication, &AuthenticationService::changed, &wait, [&] {
            if (!authentication.busy())
                wait.quit();
        });
        wait.exec();
    }
    if (!authentication.authenticated()) {
        std::fprintf(stderr, "bench_diagnostics: sign-in failed: %s\n", qPrintable(authentication.message()));
        return 1;
    }
    const QString uploadFolder = root.filePath(u"upload"_s);
    QDir().mkpath(uploadFolder);
    double bestGapRatio = 1e9;
    double activeGap = 0;
    double idleGap = 0;
    for (int round = 0; round < 3; ++round) {
        // Every round writes the same names and contents again, and the new service object below
        // carries no state over from the round before.
        for (int i = 0; i < sessionCount; ++i)
            writeSession(uploadFolder, i, processId);
        ClientTelemetryUploadService service(&transport, &authentication, uploadFolder);
        int uploaded = 0;
        QObject::connect(&service, &ClientTelemetryUploadService::actionableSessionUploaded, &service,
                         [&uploaded] { ++uploaded; });
        QElapsedTimer busy;
        busy.start();
        const double active = longestTimerGapMs([&service] { service.uploadPending(); },
                                                [&uploaded] { return uploaded == sessionCount; }, 0);
        // Idle is watched as long as the uploads took, because a longer watch has more chances of
        // a long gap. Uploads of 20 ms are still compared with 50 ms of idling.
        const qint64 busyMs = std::max<qint64>(busy.elapsed(), 50);
        const double idle = longestTimerGapMs({}, {}, busyMs);
        // The two gaps are kept with their ratio, so the printed figures come from one round. Of 6
        // ms over 2 ms and 3 ms over 1.5 ms, the second is kept with ratio 2.
        if (active / idle < bestGapRatio) {
            bestGapRatio = active / idle;
            activeGap = active;
            idleGap = idle;
        }
    }
    // The double lives in this process, so it is taken down before resident memory is measured.
    backend.stop();
    print("longest_gap_while_uploading_ms", QString::number(activeGap, 'f', 3));
    print("longest_gap_idle_ms", QString::number(idleGap, 'f', 3));
    print("gap_ratio", QString::number(bestGapRatio, 'f', 2));

    // 3. Peak resident growth for one session at the limits: two 16 MiB
    // files of distinct 60-byte warnings.
    const QString limitFolder = root.filePath(u"limits"_s);
    QDir().mkpath(limitFolder);
    const QString stem = stemFor(0, processId);
    // Runs on across both files, so no event name occurs twice in the session.
    qint64 number = 0;
    for (const QString &suffix : {u".jsonl"_s, u".exceptions.jsonl"_s}) {
        QFile file(QDir(limitFolder).filePath(stem + suffix));
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        QByteArray piece;
        qint64 written = 0;
        for (;;) {
            // {"severity":"warning","event":"w.<17 digits>","x":""} is 60 bytes with its line feed.
            const QByteArray line = R"({"severity":"warning","event":"w.)" + QByteArray::number(number++).rightJustified(17, '0')
                + R"(","x":""})" "\n";
            // Counts the bytes written and those still in the piece. Each file takes 279620 lines,
            // or 16777200 bytes, because one more would pass 16 MiB.
            if (written + piece.size() + line.size() > 16777216)
                break;
            piece += line;
            // Flushing at about 1 MiB keeps the bench from holding a whole file in memory just
            // before the measurement.
            if (piece.size() >= 1048576) {
                written += file.write(piece);
                piece.clear();
            }
        }
        written += file.write(piece);
    }
    // The order matters: current size, reset, scan, peak. Without the reset the peak could stem
    // from the earlier parts, and the growth would not be the scan's.
    const qint64 residentBefore = ProcessMemory::statusKiB("VmRSS");
    const bool reset = ProcessMemory::resetPeak();
    const Candidate candidate = buildCandidate(limitFolder);
    const qint64 peak = ProcessMemory::statusKiB("VmHWM");
    if (candidate.action != Candidate::Upload || !reset) {
        std::fprintf(stderr, "bench_diagnostics: the session at the limits was not read\n");
        return 1;
    }
    print("limit_session_records", QString::number(number));
    print("resident_before_kib", QString::number(residentBefore));
    print("peak_resident_kib", QString::number(peak));
    print("peak_growth_mib", QString::number(double(peak - residentBefore) / 1024.0, 'f', 1));
    printRatio();
    return 0;
}
