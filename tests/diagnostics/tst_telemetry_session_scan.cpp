#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "TelemetryFolder.h"
#include "diagnostics/TelemetrySessionScan.h"

using namespace Qt::StringLiterals;

namespace {

const QDateTime startedAt(QDate(2025, 3, 1), QTime(12, 30, 5, 250), Qt::UTC);

QByteArray errorLine(const QByteArray &event, const QByteArray &extra = QByteArray())
{
    return "{\"severity\":\"error\",\"event\":\"" + event + '"' + extra + "}\n";
}

// A warning line padded with an ignored key to exactly size bytes, line feed
// included when withFeed.
QByteArray paddedLine(qsizetype size, bool withFeed)
{
    const QByteArray start = "{\"severity\":\"warning\",\"event\":\"padded\",\"pad\":\"";
    const QByteArray end = withFeed ? "\"}\n" : "\"}";
    return start + QByteArray(size - start.size() - end.size(), 'p') + end;
}

// One file read on its own, as the first file of a session.
void readOneFile(const QString &path, TelemetrySessionSummary &summary, QJsonArray &records)
{
    SeenTelemetryRecords seen;
    QString sdkVersion = u"unknown"_s;
    QString buildId = u"unknown"_s;
    TelemetryRecordList kept;
    readSessionFile(path, startedAt, summary, kept, seen, sdkVersion, buildId);
    const QJsonDocument document = QJsonDocument::fromJson(kept.toJson());
    QVERIFY(document.isArray());
    records = document.array();
}

QJsonObject documentOf(const Candidate &candidate)
{
    return QJsonDocument::fromJson(candidate.body).object();
}

qint64 summaryValue(const Candidate &candidate, const char *key)
{
    return documentOf(candidate)["summary"_L1][QLatin1StringView(key)].toInteger(-1);
}

QString sha256Hex(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

// What stands in place of a session's main file.
enum class MainFile { LinkToFifo, LinkToZero, Fifo, DanglingLink };

} // namespace

class TelemetrySessionScanTest : public QObject
{
    Q_OBJECT

    TelemetryFileCalls savedFileCalls = telemetryFileCalls();

private Q_SLOTS:
    void cleanup() { telemetryFileCalls() = savedFileCalls; }

    void emptyOrMissingFolder()
    {
        TelemetryFolder folder;
        QCOMPARE(buildCandidate(folder.path()).action, int(Candidate::Nothing));
        QCOMPARE(buildCandidate(folder.path() + u"/absent"_s).action, int(Candidate::Nothing));
    }

    void ignoredNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("process id 0") << u"client-20250301-123005-250-0.jsonl"_s;
        QTest::newRow("process id 2^32") << u"client-20250301-123005-250-4294967296.jsonl"_s;
        QTest::newRow("capital C") << u"Client-20250301-123005-250-77.jsonl"_s;
        QTest::newRow("short time") << u"client-20250301-12300-250-77.jsonl"_s;
        QTest::newRow("other suffix") << u"client-20250301-123005-250-77.errors.jsonl"_s;
    }

    void ignoredNames()
    {
        QFETCH(QString, name);
        TelemetryFolder folder;
        folder.write(name, errorLine("a"));
        QVERIFY(listTelemetrySessions(folder.path()).isEmpty());
        QCOMPARE(buildCandidate(folder.path()).action, int(Candidate::Nothing));
    }

    void sessionsOldestFirst()
    {
        TelemetryFolder folder;
        const qint64 ended = TelemetryFolder::endedProcessId();
        folder.writeSession(TelemetryFolder::stem(startedAt.addSecs(60), ended), errorLine("newer"), "");
        folder.writeSession(TelemetryFolder::stem(startedAt, 4294967295), "", errorLine("older"));
        const QList<TelemetrySession> sessions = listTelemetrySessions(folder.path());
        QCOMPARE(sessions.size(), 2);
        QCOMPARE(sessions.at(0).processId, 4294967295U);
        QCOMPARE(sessions.at(0).startedAt, startedAt);
        QVERIFY(sessions.at(0).mainPath.endsWith(u"-4294967295.jsonl"_s));
        QVERIFY(sessions.at(0).exceptionsPath.endsWith(u"-4294967295.exceptions.jsonl"_s));
        QCOMPARE(sessions.at(1).stem, TelemetryFolder::stem(startedAt.addSecs(60), ended));
    }

    void monthThirteenStaysForGood()
    {
        TelemetryFolder folder;
        const qint64 ended = TelemetryFolder::endedProcessId();
        folder.write(u"client-20251301-123005-250-%1.jsonl"_s.arg(ended), errorLine("a"));
        const QList<TelemetrySession> sessions = listTelemetrySessions(folder.path());
        QCOMPARE(sessions.size(), 1);
        QVERIFY(!sessions.at(0).startedAt.isValid());
        QCOMPARE(buildCandidate(folder.path()).action, int(Candidate::Nothing));
        QCOMPARE(folder.files().size(), 1);
    }

    void owners()
    {
        QVERIFY(isTelemetryProcessRunning(quint32(QCoreApplication::applicationPid())));
        QVERIFY(!isTelemetryProcessRunning(quint32(TelemetryFolder::endedProcessId())));
        QVERIFY(!isTelemetryProcessRunning(4294967295U));

        TelemetryFolder folder;
        folder.writeSession(TelemetryFolder::stem(startedAt, QCoreApplication::applicationPid()), errorLine("mine"), "");
        QCOMPARE(buildCandidate(folder.path()).action, int(Candidate::Nothing));
        folder.writeSession(TelemetryFolder::stem(startedAt.addSecs(1), TelemetryFolder::endedProcessId()),
                            errorLine("ended"), "");
        const Candidate candidate = buildCandidate(folder.path());
        QCOMPARE(candidate.action, int(Candidate::Upload));
        QCOMPARE(documentOf(candidate)["records"_L1][0]["event"_L1].toString(), u"ended"_s);
    }

    void zombieHasEnded()
    {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        QVERIFY(child > 0);
        // Until it is waited for, the child stays a zombie; wait for it to get there.
        QTRY_VERIFY(!isTelemetryProcessRunning(quint32(child)));
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
    }

    // A process that cannot be given a descriptor of its own (no descriptor
    // left, no memory) still runs: its session must stay where it is.
    void runningWhenNoDescriptorIsLeft()
    {
        const quint32 ended = quint32(TelemetryFolder::endedProcessId());
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit none = saved;
        none.rlim_cur = 0;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
        const bool ownRunning = isTelemetryProcessRunning(quint32(QCoreApplication::applicationPid()));
        const bool endedRunning = isTelemetryProcessRunning(ended);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        QVERIFY(ownRunning);
        QVERIFY(!endedRunning);
    }

    void lineLimit_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("malformed");
        QTest::newRow("65536 with its line feed") << paddedLine(65536, true) + errorLine("after") << 2 << 0;
        QTest::newRow("65537 with its line feed") << paddedLine(65537, true) + errorLine("after") << 1 << 1;
        QTest::newRow("last line of 65536 without feed") << errorLine("before") + paddedLine(65536, false) << 2 << 0;
        QTest::newRow("last line of 65537 without feed") << errorLine("before") + paddedLine(65537, false) << 1 << 1;
        QTest::newRow("far longer line") << paddedLine(300000, true) + errorLine("after") << 1 << 1;
        QTest::newRow("json array and blank lines") << QByteArray("[1]\n\n   \n") + errorLine("after") << 1 << 1;
        QTest::newRow("crlf endings") << QByteArray(R"({"severity":"error","event":"a"})" "\r\n") << 1 << 0;
    }

    void lineLimit()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, records);
        QFETCH(int, malformed);
        TelemetryFolder folder;
        const QString path = folder.write(u"client-20250301-123005-250-9.jsonl"_s, content);
        TelemetrySessionSummary summary;
        QJsonArray kept;
        readOneFile(path, summary, kept);
        QCOMPARE(kept.size(), records);
        QCOMPARE(summary.malformedLineCount, quint64(malformed));
        QCOMPARE(summary.invalidRecordCount, quint64(malformed));
    }

    // Lines that the JSON reader takes in its own way: whatever path a line
    // goes, it counts as QJsonDocument reads it.
    void lineForms_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("malformed");
        const QByteArray nested = QByteArray(40, '[') + QByteArray(40, ']');
        QTest::newRow("number out of range") << QByteArray(R"({"severity":"info","n":1e999})") << QStringList() << 1;
        QTest::newRow("leading zero") << QByteArray(R"({"severity":"info","n":01})") << QStringList() << 1;
        QTest::newRow("fraction without digits") << QByteArray(R"({"severity":"info","n":.5})") << QStringList() << 0;
        QTest::newRow("trailing garbage") << QByteArray(R"({"severity":"info"}x)") << QStringList() << 1;
        QTest::newRow("trailing comma") << QByteArray(R"({"severity":"info",})") << QStringList() << 1;
        QTest::newRow("control character in a string")
            << QByteArray("{\"severity\":\"info\",\"m\":\"a\x01\"}") << QStringList() << 0;
        QTest::newRow("invalid utf-8") << QByteArray("{\"severity\":\"info\",\"m\":\"\xc3\x28\"}") << QStringList() << 1;
        QTest::newRow("repeated severity, the last counts")
            << QByteArray(R"({"severity":"info","event":"a","severity":"error"})") << QStringList{u"a"_s} << 0;
        QTest::newRow("escaped severity") << QByteArray(R"({"severity":"err\u006fr","event":"b"})") << QStringList{u"b"_s} << 0;
        QTest::newRow("severity in capitals") << QByteArray(R"({"severity":"Warning","event":"c"})") << QStringList{u"c"_s} << 0;
        QTest::newRow("severity of another type") << QByteArray(R"({"severity":3,"event":"d"})") << QStringList() << 0;
        QTest::newRow("nested severity") << QByteArray(R"({"x":{"severity":"error"},"event":"e"})") << QStringList() << 0;
        QTest::newRow("deep nesting") << "{\"severity\":\"info\",\"deep\":" + nested + "}" << QStringList() << 0;
        QTest::newRow("top-level array") << QByteArray(R"([{"severity":"error","event":"f"}])") << QStringList() << 1;
        QTest::newRow("unfinished literal") << QByteArray(R"({"severity":"info","ok":tru})") << QStringList() << 1;
    }

    void lineForms()
    {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, events);
        QFETCH(int, malformed);
        TelemetryFolder folder;
        const QString path = folder.write(u"client-20250301-123005-250-9.jsonl"_s, line + '\n');
        TelemetrySessionSummary summary;
        QJsonArray kept;
        readOneFile(path, summary, kept);
        QStringList sent;
        for (const QJsonValue &record : std::as_const(kept))
            sent.append(record["event"_L1].toString());
        QCOMPARE(sent, events);
        QCOMPARE(summary.malformedLineCount, quint64(malformed));
    }

    // The set of seen records keeps every record apart as it grows, and
    // knows each again.
    void seenRecordsAcrossGrowth()
    {
        SeenTelemetryRecords seen;
        const auto record = [](int i) { return "{\"event\":\"e\",\"n\":" + QByteArray::number(i) + '}'; };
        for (int i = 0; i < 5000; ++i)
            QVERIFY(seen.insert(record(i)));
        QCOMPARE(seen.size(), 5000);
        for (int i = 0; i < 5000; ++i)
            QVERIFY(!seen.insert(record(i)));
        QVERIFY(seen.insert(QByteArray()));
        QVERIFY(!seen.insert(QByteArray()));
        QCOMPARE(seen.size(), 5001);
    }

    // A moment of the year 10000 once in UTC has no ISO 8601 text: the record
    // carries the session's start time, as with any bad time.
    void timestampPastTheLastYear()
    {
        TelemetryFolder folder;
        const QString path = folder.write(
            u"client-20250301-123005-250-9.jsonl"_s,
            R"({"severity":"error","event":"a","timestamp":"9999-12-31T23:59:59-01:00"})" "\n");
        TelemetrySessionSummary summary;
        QJsonArray kept;
        readOneFile(path, summary, kept);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first()["timestamp"_L1].toString(), u"2025-03-01T12:30:05.250Z"_s);
    }

    // A main file that is no regular file of its own is counted as unreadable,
    // never waited on, followed or hashed: the upload id comes from the
    // exceptions file, the first one read.
    void mainFileRefused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("link to a FIFO") << int(MainFile::LinkToFifo);
        QTest::newRow("link to /dev/zero") << int(MainFile::LinkToZero);
        QTest::newRow("plain FIFO") << int(MainFile::Fifo);
        QTest::newRow("dangling link") << int(MainFile::DanglingLink);
    }

    void mainFileRefused()
    {
        QFETCH(int, kind);
        TelemetryFolder folder;
        QTemporaryDir elsewhere;
        const QString fifo = QDir(elsewhere.path()).filePath(u"pipe"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString stem = TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId());
        const QString main = QDir(folder.path()).filePath(stem + u".jsonl"_s);
        switch (MainFile(kind)) {
        case MainFile::LinkToFifo:
            QVERIFY(QFile::link(fifo, main));
            break;
        case MainFile::LinkToZero:
            QVERIFY(QFile::link(u"/dev/zero"_s, main));
            break;
        case MainFile::Fifo:
            QCOMPARE(::mkfifo(QFile::encodeName(main).constData(), 0600), 0);
            break;
        case MainFile::DanglingLink:
            QVERIFY(QFile::link(QDir(elsewhere.path()).filePath(u"absent"_s), main));
            break;
        }
        const QByteArray exceptions = errorLine("crash");
        const QString exceptionsPath = folder.write(stem + u".exceptions.jsonl"_s, exceptions);

        const Candidate candidate = buildCandidate(folder.path());
        QCOMPARE(candidate.action, int(Candidate::Upload));
        QCOMPARE(candidate.files, (QStringList{exceptionsPath, main}));
        QCOMPARE(documentOf(candidate)["uploadId"_L1].toString(), sha256Hex(exceptions));
        QCOMPARE(summaryValue(candidate, "unreadableFileCount"), 1);
        QCOMPARE(summaryValue(candidate, "missingMainFileCount"), 0);

        // Alone, it leaves nothing to take an upload id from: the session is
        // removed rather than retried for good.
        QVERIFY(QFile::remove(exceptionsPath));
        const Candidate alone = buildCandidate(folder.path());
        QCOMPARE(alone.action, int(Candidate::DeleteFiles));
        QCOMPARE(alone.files, QStringList{main});
    }

    // A read error inside a log is no end of it: the session cannot be read
    // this time and stays whole, rather than going out cut short.
    void readErrorKeepsTheSession_data()
    {
        QTest::addColumn<bool>("inMainFile");
        QTest::newRow("in the main file") << true;
        QTest::newRow("in the exceptions file") << false;
    }

    void readErrorKeepsTheSession()
    {
        QFETCH(bool, inMainFile);
        TelemetryFolder folder;
        const QString stem = TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId());
        const QByteArray first = errorLine("first");
        folder.writeSession(stem, first + errorLine("second"), first + errorLine("third"));
        const QString failing =
            QDir(folder.path()).filePath(stem + (inMainFile ? u".jsonl"_s : u".exceptions.jsonl"_s));

        // The failing file gives its first line, then a read error.
        auto failingHandle = std::make_shared<const Platform::FileHandle *>(nullptr);
        auto served = std::make_shared<bool>(false);
        const TelemetryFileCalls real = telemetryFileCalls();
        telemetryFileCalls().open = [real, failing, failingHandle](Platform::FileHandle &file, const QString &path) {
            if (path == failing)
                *failingHandle = &file;
            return real.open(file, path);
        };
        telemetryFileCalls().read = [real, failingHandle, served, firstSize = first.size()](
                                        Platform::FileHandle &file, char *buffer, qint64 maximum) -> qint64 {
            if (&file != *failingHandle)
                return real.read(file, buffer, maximum);
            if (std::exchange(*served, true))
                return -1;
            return real.read(file, buffer, qMin(maximum, qint64(firstSize)));
        };
        const Candidate candidate = buildCandidate(folder.path());
        QCOMPARE(candidate.action, int(Candidate::RetryLater));
        QVERIFY(candidate.body.isEmpty());
        QVERIFY(candidate.files.isEmpty());
        QVERIFY(*served);
    }

    void fileSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("oversized");
        QTest::newRow("16 MiB") << qint64(16777216) << 0;
        QTest::newRow("16 MiB and one byte") << qint64(16777217) << 1;
    }

    void fileSizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(int, oversized);
        TelemetryFolder folder;
        QByteArray content = errorLine("first");
        content += QByteArray(size - content.size(), '\n');
        const QString path = folder.write(u"client-20250301-123005-250-9.jsonl"_s, content);
        TelemetrySessionSummary summary;
        QJsonArray kept;
        readOneFile(path, summary, kept);
        QCOMPARE(summary.oversizedFileCount, quint64(oversized));
        QCOMPARE(kept.size(), 1 - oversized);
    }

    // Whole sessions: what the scan asks for and the counters it reports.
    void sessions_data()
    {
        QTest::addColumn<QByteArray>("main");
        QTest::addColumn<QByteArray>("exceptions");
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("counters");

        const QByteArray info = R"({"severity":"info","event":"frame"})" "\n";
        const QByteArray debug = R"({"severity":"debug","event":"frame"})" "\n";
        QTest::newRow("nothing to report") << info << debug << int(Candidate::DeleteFiles) << QStringList() << QString();
        QTest::newRow("only a main file with info")
            << info << QByteArray() << int(Candidate::Upload) << QStringList{u"telemetry.file.invalid"_s}
            << u"warningCount=1 invalidRecordCount=1 missingExceptionFileCount=1"_s;
        QTest::newRow("only an exceptions file")
            << QByteArray() << errorLine("crash") << int(Candidate::Upload)
            << QStringList{u"crash"_s, u"telemetry.file.invalid"_s}
            << u"errorCount=1 warningCount=1 missingMainFileCount=1 invalidRecordCount=1"_s;
        QTest::newRow("duplicates across both files")
            << errorLine("render.fail") + errorLine("render.fail") << errorLine("render.fail") << int(Candidate::Upload)
            << QStringList{u"render.fail"_s} << u"errorCount=1 warningCount=0 invalidRecordCount=0"_s;
        QTest::newRow("case of severity and event")
            << QByteArray(R"({"severity":"ERROR","event":"Render.Fail"})" "\n") << QByteArray("") << int(Candidate::Upload)
            << QStringList{u"render.fail"_s} << u"errorCount=1"_s;
        QTest::newRow("invalid event and malformed line")
            << QByteArray(R"({"severity":"warning","event":"bad event"})" "\n[1]\n") << errorLine("ok")
            << int(Candidate::Upload) << QStringList{u"ok"_s, u"telemetry.file.invalid"_s}
            << u"invalidEventCount=1 malformedLineCount=1 invalidRecordCount=2 warningCount=1 errorCount=1"_s;
        QTest::newRow("exceptions")
            << errorLine("exception.captured", R"(,"source":"Unhandled")")
                   + errorLine("exception.captured", R"(,"source":"handled")")
            << QByteArray("") << int(Candidate::Upload) << QStringList{u"exception.captured"_s, u"exception.captured"_s}
            << u"exceptionCount=2 terminalExceptionCount=1"_s;
        QTest::newRow("memory sample of severity info")
            << QByteArray(R"({"severity":"info","event":"process.memory.sample","live_bytes":77})" "\n")
                   + errorLine("x")
            << QByteArray(R"({"event":"process.memory.sample","live_bytes":5,"private_bytes":3})" "\n")
            << int(Candidate::Upload) << QStringList{u"x"_s} << u"finalLiveBytes=5 peakPrivateBytes=3"_s;
    }

    void sessions()
    {
        QFETCH(QByteArray, main);
        QFETCH(QByteArray, exceptions);
        QFETCH(int, action);
        QFETCH(QStringList, events);
        QFETCH(QString, counters);
        TelemetryFolder folder;
        const QString stem = TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId());
        folder.writeSession(stem, main, exceptions);
        const Candidate candidate = buildCandidate(folder.path());
        QCOMPARE(candidate.action, action);
        QStringList expectedFiles;
        if (!exceptions.isNull())
            expectedFiles.append(QDir(folder.path()).filePath(stem + u".exceptions.jsonl"_s));
        if (!main.isNull())
            expectedFiles.append(QDir(folder.path()).filePath(stem + u".jsonl"_s));
        QCOMPARE(candidate.files, expectedFiles);
        if (action != Candidate::Upload) {
            QVERIFY(candidate.body.isEmpty());
            return;
        }
        const QJsonArray records = documentOf(candidate)["records"_L1].toArray();
        QStringList sent;
        for (const QJsonValue &record : records)
            sent.append(record["event"_L1].toString());
        QCOMPARE(sent, events);
        const QStringList pairs = counters.split(u' ', Qt::SkipEmptyParts);
        for (const QString &pair : pairs) {
            const QStringList keyValue = pair.split(u'=');
            QCOMPARE(summaryValue(candidate, qPrintable(keyValue.at(0))), keyValue.at(1).toLongLong());
        }
    }

    void fileProblemRecord()
    {
        TelemetryFolder folder;
        folder.writeSession(TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId()), "[]\n", QByteArray());
        const Candidate candidate = buildCandidate(folder.path());
        QCOMPARE(QJsonDocument(documentOf(candidate)["records"_L1].toArray()).toJson(QJsonDocument::Compact),
                 QByteArray(R"([{"event":"telemetry.file.invalid","invalidEvents":0,"malformedLines":1,)"
                            R"("missingExceptionFiles":1,"missingMainFiles":0,"oversizedFiles":0,"severity":"warning",)"
                            R"("timestamp":"2025-03-01T12:30:05.250Z","unreadableFiles":0}])"));
    }

    void recordLimitAtEveryMaximum()
    {
        // Every whitelisted text at its longest and every number at its
        // largest: the upload stays under 1 MiB.
        QByteArray lines;
        const QByteArray identifier(120, 'i');
        for (int i = 0; i < 300; ++i) {
            const QByteArray n = QByteArray::number(i).rightJustified(8, '0');
            QJsonObject object{{u"severity"_s, u"warning"_s}, {u"event"_s, QString(QString::fromLatin1(identifier) + n)}};
            for (const char *key : {"operation", "error", "source", "reason", "packet_header", "recovery_path",
                                    "callback", "slowest_callback", "hook", "kind", "outcome"})
                object.insert(QLatin1StringView(key), QString::fromLatin1(identifier + n));
            object.insert(u"module"_s, u"Varnoke 127.0.0.1.exe"_s);
            object.insert(u"accessed_module"_s, u"Varnoke 127.0.0.1.exe"_s);
            object.insert(u"crash_id"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
            for (const char *key : {"error_code", "native_code", "exception_code", "exception_flags", "access_type",
                                    "module_offset", "accessed_module_offset", "thread", "growth_origin_private_bytes",
                                    "current_private_bytes", "growth_bytes", "growth_samples", "missing_main_files",
                                    "missing_exception_files", "unreadable_files", "oversized_files",
                                    "malformed_lines", "invalid_events"})
                object.insert(QLatin1StringView(key), 1.8446744073709550e19);
            for (const char *key : {"frame_sequence", "profiler_site_id", "sequence"})
                object.insert(QLatin1StringView(key), 9000000000000000.0);
            for (const char *key : {"frames", "frame_gap_us", "callback_total_us", "maximum_callback_us", "swap_us",
                                    "call_rva", "converted_bytes", "duration_us", "preexisting_gl_error",
                                    "upload_gl_error", "texture_binding_2d", "hidden_frames"})
                object.insert(QLatin1StringView(key), 4000000000.0);
            const std::pair<const char *, double> bounded[] = {
                {"callback_count", 1024}, {"callback_index", 1023}, {"profiler_phase", 4},
                {"window_width", 65535}, {"window_height", 65535}, {"state_mask", 2047},
                {"before_state_bits", 31}, {"after_state_bits", 31}, {"before_matrix_mode", 65535},
                {"after_matrix_mode", 65535}, {"before_modelview_depth", 4096}, {"after_modelview_depth", 4096},
                {"before_projection_depth", 4096}, {"after_projection_depth", 4096},
                {"before_viewport_width", 65535}, {"before_viewport_height", 65535},
                {"after_viewport_width", 65535}, {"after_viewport_height", 65535}, {"before_colour_alpha", 255},
                {"after_colour_alpha", 255}, {"top_level_widgets", 1000000}, {"previous_visible_widgets", 1000000},
                {"visible_widgets", 1000000}, {"duration_ms", 86400000}, {"width", -65535}, {"height", -65535}};
            for (const auto &[key, value] : bounded)
                object.insert(QLatin1StringView(key), value);
            for (const char *key : {"window_visible", "window_iconic", "window_foreground", "device_context_changed",
                                    "gl_context_changed"})
                object.insert(QLatin1StringView(key), 0);
            lines += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
        }
        TelemetryFolder folder;
        folder.writeSession(TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId()), lines, QByteArray(""));
        const Candidate candidate = buildCandidate(folder.path());
        QCOMPARE(candidate.action, int(Candidate::Upload));
        QCOMPARE(documentOf(candidate)["records"_L1].toArray().size(), 256);
        QCOMPARE(summaryValue(candidate, "warningCount"), 300);
        QCOMPARE(summaryValue(candidate, "omittedRecordCount"), 44);
        QVERIFY2(candidate.body.size() > 900000 && candidate.body.size() < 1048576,
                 QByteArray::number(candidate.body.size()).constData());
    }

    void fileProblemLeftOutAtTheLimit()
    {
        QByteArray lines = "not json\n";
        for (int i = 0; i < 256; ++i)
            lines += errorLine("e" + QByteArray::number(i));
        TelemetryFolder folder;
        folder.writeSession(TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId()), lines, QByteArray(""));
        const Candidate candidate = buildCandidate(folder.path());
        const QJsonArray records = documentOf(candidate)["records"_L1].toArray();
        QCOMPARE(records.size(), 256);
        QCOMPARE(records.last()["event"_L1].toString(), u"e255"_s);
        QCOMPARE(summaryValue(candidate, "warningCount"), 0);
        QCOMPARE(summaryValue(candidate, "invalidRecordCount"), 1);
    }

    void uploadIdAndVersions()
    {
        TelemetryFolder folder;
        const QString stem = TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId());
        const QByteArray main = R"({"severity":"info","event":"start","sdk_version":"","build_id":7})" "\n"
                                R"({"severity":"info","event":"start","sdk_version":"2.0.1","build_id":"LOCAL"})" "\n"
                                R"({"severity":"info","event":"start","sdk_version":"9.9.9","build_id":"other"})" "\n"
            + errorLine("x");
        folder.writeSession(stem, main, "");
        const Candidate first = buildCandidate(folder.path());
        const Candidate second = buildCandidate(folder.path());
        QCOMPARE(first.body, second.body);
        const QJsonObject document = documentOf(first);
        QCOMPARE(document["uploadId"_L1].toString(), sha256Hex(main));
        QCOMPARE(document["sdkVersion"_L1].toString(), u"2.0.1"_s);
        QCOMPARE(document["clientBuildId"_L1].toString(), u"local"_s);
    }
};

QTEST_GUILESS_MAIN(TelemetrySessionScanTest)
#include "tst_telemetry_session_scan.moc"
