// The quick reading of session log lines against the full reading through
// QJsonDocument, in every state a session can be in: whatever the quick
// reading does with a line must come to exactly what the full reading makes
// of it, or it must leave the line to the full reading untouched.
#include <QTest>

#include "TelemetryLineComparison.h"
#include "diagnostics/TelemetryRecord.h"

class TelemetryLineReadingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { qputenv("TZ", "Europe/Paris"); }
    void bothReadingsAgree_data();
    void bothReadingsAgree();
};

// Raw strings after the class: moc reads them as plain ones.
void TelemetryLineReadingTest::bothReadingsAgree_data()
{
    QTest::addColumn<QByteArray>("line");
    // Whether the quick reading reads the line itself: the usual lines
    // must not all fall through to the slow one.
    QTest::addColumn<bool>("quick");

    const auto row = [](const char *name, const QByteArray &line, bool quick) {
        QTest::newRow(name) << line << quick;
    };
    row("info line", R"({"timestamp":"2025-03-01T12:00:01.250Z","severity":"info","event":"frame.present","frames":7})",
        true);
    row("warning with free text",
        R"({"timestamp":"2025-03-01T12:00:01.250Z","severity":"warning","event":"render.slow","operation":"present","callback":"swap_buffers","frames":12,"frame_gap_us":167,"message":"took long in C:\\Users\\mira\\Varnoke","thread":4412})",
        true);
    row("memory sample",
        R"({"severity":"info","event":"process.memory.sample","working_set_bytes":9000,"peak_working_set_bytes":12000,"private_bytes":-4,"live_bytes":77,"pagefile_bytes":"5"})",
        true);
    row("memory sample reported",
        R"({"severity":"WARNING","event":"process.memory.sample","working_set_bytes":100,"growth_bytes":-3})", true);
    row("memory sample in other case",
        R"({"severity":"info","event":"Process.Memory.Sample","working_set_bytes":100})", true);
    row("versions", R"({"severity":"debug","event":"sdk.start","sdk_version":"1.4.0-rc.1+7","build_id":"ABCDEF0123456789ABCDEF0123456789ABCDEF01"})",
        true);
    row("empty versions", R"({"severity":"debug","sdk_version":"","build_id":""})", true);
    row("version of another type", R"({"severity":"error","event":"e","sdk_version":4,"build_id":null})", true);
    row("severity and event in other case", R"({"severity":"ERROR","event":"Render.Fail"})", true);
    row("critical", R"({"severity":"Critical","event":"gpu.lost","reason":"TDR"})", true);
    row("event with a blank", R"({"severity":"warning","event":"render fail"})", true);
    row("event of another type", R"({"severity":"warning","event":17})", true);
    row("no event", R"({"severity":"error"})", true);
    row("severity of another type", R"({"severity":["warning"],"event":"a"})", true);
    row("timestamp with zone", R"({"severity":"error","event":"a","timestamp":"2025-03-01T10:00:00+02:00"})", true);
    row("timestamp in local time", R"({"severity":"error","event":"a","timestamp":"2025-07-01T10:00:00.5"})", true);
    row("timestamp without milliseconds", R"({"severity":"error","event":"a","timestamp":"2025-03-01T10:00:00Z"})",
        true);
    row("timestamp on a day that does not exist",
        R"({"severity":"error","event":"a","timestamp":"2025-02-29T10:00:00.000Z"})", true);
    row("timestamp at hour 24", R"({"severity":"error","event":"a","timestamp":"2025-03-01T24:00:00.000Z"})", true);
    row("timestamp in a leap year", R"({"severity":"error","event":"a","timestamp":"2024-02-29T23:59:59.999Z"})",
        true);
    row("timestamp past the year 9999 in UTC",
        R"({"severity":"error","event":"a","timestamp":"9999-12-31T23:59:59-01:00"})", true);
    row("timestamp before the year 1 in UTC",
        R"({"severity":"error","event":"a","timestamp":"0001-01-01T00:30:00+01:00"})", true);
    row("timestamp of another type", R"({"severity":"error","event":"a","timestamp":1740823200})", true);
    row("identifiers", R"({"severity":"error","event":"a","operation":"Game.Start","error":".x","source":"a b","reason":"r-1_2.3"})",
        true);
    row("identifier cut to 128",
        QByteArray(R"({"severity":"error","event":"a","operation":")") + QByteArray(200, 'k') + R"("})", true);
    row("identifier invalid after 128",
        QByteArray(R"({"severity":"error","event":"a","hook":")") + QByteArray(128, 'k') + R"( "})", true);
    row("module names",
        R"({"severity":"error","event":"a","module":"halvern.dll","module_offset":4096,"accessed_module":"Varnoke 127.0.0.1.exe","accessed_module_offset":-1})",
        true);
    row("module offset alone", R"({"severity":"error","event":"a","module_offset":4096})", true);
    row("crash ids", R"({"severity":"error","event":"a","crash_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})", true);
    row("crash id in upper case", R"({"severity":"error","event":"a","crash_id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})",
        true);
    row("crash id of version 1", R"({"severity":"error","event":"a","crash_id":"0f8fad5b-d9cb-169f-a165-70867728950e"})",
        true);
    row("crash id cut to 36",
        R"({"severity":"error","event":"a","crash_id":"0f8fad5b-d9cb-469f-a165-70867728950e-and-more"})", true);
    row("counters", R"({"severity":"error","event":"a","error_code":-5,"exception_code":3221225477,"thread":"7","access_type":true})",
        true);
    row("counter with a fraction", R"({"severity":"error","event":"a","error_code":3.7})", false);
    row("counter past 2^53", R"({"severity":"error","event":"a","error_code":9007199254740993})", false);
    row("counter at 2^64", R"({"severity":"error","event":"a","error_code":18446744073709551615})", false);
    row("bounded integers", R"({"severity":"error","event":"a","callback_count":1024,"callback_index":1024,"profiler_phase":-1,"state_mask":2047})",
        true);
    row("bounded integer with a fraction", R"({"severity":"error","event":"a","callback_count":12.5})", false);
    row("bounded integer as negative zero", R"({"severity":"error","event":"a","frames":-0})", false);
    row("texture sizes", R"({"severity":"error","event":"a","width":-20,"height":65536})", true);
    row("flags", R"({"severity":"error","event":"a","window_visible":true,"window_iconic":1,"window_foreground":0,"gl_context_changed":2})",
        true);
    row("native error as fallback", R"({"severity":"error","event":"a","native_error":5})", true);
    row("native code before native error", R"({"severity":"error","event":"a","native_code":-1,"native_error":5})",
        true);
    row("native error out of range", R"({"severity":"error","event":"a","native_error":4294967296})", true);
    row("exception captured", R"({"severity":"error","event":"exception.captured","source":"UNHANDLED"})", true);
    row("exception handled", R"({"severity":"critical","event":"Exception.Captured","source":"handled"})", true);
    row("nested free text", R"({"severity":"error","event":"a","context":{"path":"C:\\x","list":[1,2,{"k":null}]},"frames":3})",
        true);
    row("empty object", "{}", true);
    row("white space inside", "{ \"severity\" : \"error\" ,\t\"event\" : \"a\" }", true);
    row("repeated severity", R"({"severity":"info","severity":"error","event":"a"})", false);
    row("repeated whitelisted key", R"({"severity":"error","event":"a","frames":1,"frames":2})", false);
    row("repeated free text", R"({"severity":"error","event":"a","message":"x","message":"y"})", true);
    row("escaped event", R"({"severity":"error","event":"render\u002eslow"})", false);
    row("escaped identifier", R"({"severity":"error","event":"a","operation":"game\/start"})", false);
    row("escaped severity", R"({"severity":"err\u006fr","event":"a"})", false);
    row("non-ASCII free text", "{\"severity\":\"error\",\"event\":\"a\",\"message\":\"caf\xc3\xa9\"}", false);
    row("invalid UTF-8", "{\"severity\":\"error\",\"event\":\"a\",\"message\":\"\xff\"}", false);
    row("backslash before a null byte", QByteArray("{\"severity\":\"error\",\"message\":\"a\\\0\"}", 34), false);
    row("control byte in a string", QByteArray("{\"severity\":\"error\",\"message\":\"a\tb\"}"), false);
    row("array line", R"([{"severity":"error","event":"a"}])", false);
    row("unterminated object", R"({"severity":"error","event":"a")", false);
    row("trailing bytes", R"({"severity":"error","event":"a"} x)", false);
    row("leading zero", R"({"severity":"error","event":"a","frames":012})", false);
    row("exponent", R"({"severity":"error","event":"a","frames":1e3})", false);
    row("bare word", R"({"severity":"error","event":"a","frames":nan})", false);
    QByteArray many = "{\"severity\":\"error\",\"event\":\"a\"";
    for (int i = 0; i < 70; ++i)
        many += ",\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i);
    row("seventy members", many + '}', false);
    // Every key the quick reading looks up, each with a value its rule keeps,
    // so that a key it failed to find would be missing from its record. The
    // whitelist in two lines: one line may carry at most 64 members.
    const auto whitelist = telemetryWhitelist();
    for (const size_t half : {size_t(0), size_t(1)}) {
        QByteArray line = "{\"severity\":\"error\",\"event\":\"a\"";
        for (size_t i = half * whitelist.size() / 2; i < (half + 1) * whitelist.size() / 2; ++i) {
            const TelemetryWhitelistEntry &entry = whitelist[i];
            const QByteArray value = entry.rule == TelemetryFieldRule::Identifier ? QByteArray(R"("a.b")")
                : entry.rule == TelemetryFieldRule::ModuleName                    ? QByteArray(R"("other")")
                : entry.rule == TelemetryFieldRule::CrashId ? QByteArray(R"("0f8fad5b-d9cb-469f-a165-70867728950e")")
                                                            : QByteArray("1");
            line += ",\"" + QByteArray(entry.clientKey.data(), entry.clientKey.size()) + "\":" + value;
        }
        QTest::newRow(half == 0 ? "whitelist, first half" : "whitelist, second half") << line + '}' << true;
    }
    row("memory sample with every counter",
        R"({"severity":"info","event":"process.memory.sample","peak_working_set_bytes":11,"working_set_bytes":12,"private_bytes":13,"pagefile_bytes":14,"live_allocations":15,"live_bytes":16,"live_sdk_allocations":17,"live_sdk_bytes":18,"duplicate_frees":19,"overlapping_allocations":20,"stale_token_checks":21,"dropped_allocation_events":22,"native_error":23})",
        true);
    row("keys close to those looked up",
        R"({"severity":"error","event":"a","Frames":1,"frame":2,"framez":3,"severit":"x","timestamps":"y","":4,"thread ":5,"width":6})",
        true);
    QByteArray deep = "{\"severity\":\"error\",\"x\":";
    deep += QByteArray(40, '[') + QByteArray(40, ']') + '}';
    row("deep nesting", deep, false);
}

void TelemetryLineReadingTest::bothReadingsAgree()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, quick);

    for (const bool versionsKnown : {false, true}) {
        for (const bool recordsFull : {false, true}) {
            TelemetryLineComparison comparison(versionsKnown, recordsFull);
            // Twice: the second reading meets the record of the first.
            const QString difference = comparison.compare(line, 2);
            QVERIFY2(difference.isEmpty(),
                     qPrintable(QStringLiteral("versions known %1, records full %2: %3")
                                    .arg(versionsKnown)
                                    .arg(recordsFull)
                                    .arg(difference)));
        }
    }
    TelemetryLineComparison comparison(true, false);
    QCOMPARE(comparison.readsQuickly(line), quick);
}

QTEST_GUILESS_MAIN(TelemetryLineReadingTest)
#include "tst_telemetry_line_reading.moc"
