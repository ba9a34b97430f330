#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "diagnostics/TelemetryRecord.h"

using namespace Qt::StringLiterals;

namespace {

const QDateTime sessionStart(QDate(2025, 3, 1), QTime(12, 30, 5, 250), Qt::UTC);

QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class TelemetryRecordTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { qputenv("TZ", "Europe/Paris"); }

    // The whole upload record, byte for byte, for one client line.
    void normalizedRecord_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("nothing whitelisted")
            << QByteArray(R"({"message":"C:\\Users\\mira","user":"mira","pid":4})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("renames are the table's")
            << QByteArray(R"({"hook":"swap","frames":12,"duration_ms":40,"kind":"tex","outcome":"ok","thread":7,"state_mask":3,"sequence":9})")
            << QByteArray(R"({"event":"render.fail","frameCount":12,"glStateMask":3,"renderHook":"swap","severity":"error","threadId":7,"timestamp":"2025-03-01T12:30:05.250Z","uploadKind":"tex","uploadOutcome":"ok","uploadSequence":9,"visibilityDurationMs":40})");
        QTest::newRow("keys ascend byte for byte")
            << QByteArray(R"({"window_width":1,"after_state_bits":2,"accessed_module":"other","accessed_module_offset":5,"before_state_bits":3})")
            << QByteArray(R"({"accessedModule":"other","accessedModuleOffset":5,"afterGlStateBits":2,"beforeGlStateBits":3,"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z","windowWidth":1})");
        QTest::newRow("timestamp with zone")
            << QByteArray(R"({"timestamp":"2025-03-01T10:00:00+02:00"})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T08:00:00.000Z"})");
        QTest::newRow("timestamp in local time")
            << QByteArray(R"({"timestamp":"2025-07-01T10:00:00.5"})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-07-01T08:00:00.500Z"})");
        QTest::newRow("timestamp past the year 9999 in UTC")
            << QByteArray(R"({"timestamp":"9999-12-31T23:59:59-01:00"})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("timestamp before the year 1 in UTC")
            << QByteArray(R"({"timestamp":"0001-01-01T00:30:00+01:00"})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("timestamp in the year 9999 in UTC")
            << QByteArray(R"({"timestamp":"9999-12-31T23:59:59+01:00"})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"9999-12-31T22:59:59.000Z"})");
        QTest::newRow("unparsable timestamp")
            << QByteArray(R"({"timestamp":"yesterday"})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("identifier lower-cased")
            << QByteArray(R"({"operation":"Game.Start"})")
            << QByteArray(R"({"event":"render.fail","operation":"game.start","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("identifier with blank")
            << QByteArray(R"({"operation":"game start"})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("identifier with leading dot")
            << QByteArray(R"({"operation":".start"})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("identifier with slash")
            << QByteArray(R"({"reason":"C:/Users"})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("identifier of 200 cut to 128") << "{\"error\":\"" + QByteArray(200, 'e') + "\"}"
            << "{\"error\":\"" + QByteArray(128, 'e') + "\",\"event\":\"render.fail\",\"severity\":\"error\",\"timestamp\":\"2025-03-01T12:30:05.250Z\"}";
        QTest::newRow("identifier not a string")
            << QByteArray(R"({"source":12})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("module lower case is no module")
            << QByteArray(R"({"module":"halvern.dll","module_offset":16})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("module kept with offset")
            << QByteArray(R"({"module":"Varnoke 127.0.0.1.exe","module_offset":16})")
            << QByteArray(R"({"event":"render.fail","module":"Varnoke 127.0.0.1.exe","moduleOffset":16,"severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("crash id version 4")
            << QByteArray(R"({"crash_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})")
            << QByteArray(R"({"crashId":"0f8fad5b-d9cb-469f-a165-70867728950e","event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("crash id upper case")
            << QByteArray(R"({"crash_id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("crash id version 1")
            << QByteArray(R"({"crash_id":"0f8fad5b-d9cb-169f-a165-70867728950e"})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("counter negative")
            << QByteArray(R"({"error_code":-5})")
            << QByteArray(R"({"errorCode":0,"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("counter fraction")
            << QByteArray(R"({"error_code":3.7})")
            << QByteArray(R"({"errorCode":3,"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("counter as string")
            << QByteArray(R"({"error_code":"5"})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("counter above 2^53")
            << QByteArray(R"({"exception_code":9007199254740993})")
            << QByteArray(R"({"event":"render.fail","exceptionCode":9007199254740992,"severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("counter of 2^64 - 1 is 2^64")
            << QByteArray(R"({"growth_bytes":18446744073709551615})")
            << QByteArray(R"({"event":"render.fail","growthBytes":0,"severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("bounded at its limit")
            << QByteArray(R"({"callback_count":1024})")
            << QByteArray(R"({"callbackCount":1024,"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("bounded above its limit")
            << QByteArray(R"({"callback_count":1025})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("bounded fraction")
            << QByteArray(R"({"callback_count":12.5})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("bounded negative")
            << QByteArray(R"({"callback_index":-1})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("texture size negative")
            << QByteArray(R"({"width":-20,"height":65535})")
            << QByteArray(R"({"event":"render.fail","severity":"error","textureHeight":65535,"textureWidth":-20,"timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("texture size beyond")
            << QByteArray(R"({"width":-65536})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("flags")
            << QByteArray(R"({"window_visible":1,"window_iconic":0,"window_foreground":2,"gl_context_changed":true})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z","windowIconic":false,"windowVisible":true})");
        QTest::newRow("native error as fallback")
            << QByteArray(R"({"native_error":5})")
            << QByteArray(R"({"event":"render.fail","nativeCode":5,"severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("native code wins")
            << QByteArray(R"({"native_code":-1,"native_error":5})")
            << QByteArray(R"({"event":"render.fail","nativeCode":0,"severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("native error out of range")
            << QByteArray(R"({"native_error":4294967296})")
            << QByteArray(R"({"event":"render.fail","severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
        QTest::newRow("native code not a number")
            << QByteArray(R"({"native_code":"x","native_error":7})")
            << QByteArray(R"({"event":"render.fail","nativeCode":7,"severity":"error","timestamp":"2025-03-01T12:30:05.250Z"})");
    }

    void normalizedRecord()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, expected);
        const QJsonObject object = objectOf(line);
        QVERIFY(!object.isEmpty());
        QCOMPARE(compact(normalizeRecord(object, u"error"_s, u"render.fail"_s, sessionStart)), expected);
    }

    void unsignedCounter_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<quint64>("expected");
        QTest::newRow("absent") << QByteArray("{}") << quint64(0);
        QTest::newRow("string") << QByteArray(R"({"v":"4"})") << quint64(0);
        QTest::newRow("negative") << QByteArray(R"({"v":-1})") << quint64(0);
        QTest::newRow("fraction") << QByteArray(R"({"v":7.9})") << quint64(7);
        QTest::newRow("2^53 + 1") << QByteArray(R"({"v":9007199254740993})") << quint64(9007199254740992ULL);
        QTest::newRow("below 2^64") << QByteArray(R"({"v":18446744073709549568})") << quint64(18446744073709549568ULL);
        QTest::newRow("2^64 - 1") << QByteArray(R"({"v":18446744073709551615})") << quint64(0);
        QTest::newRow("huge") << QByteArray(R"({"v":1e300})") << quint64(0);
    }

    void unsignedCounter()
    {
        QFETCH(QByteArray, line);
        QFETCH(quint64, expected);
        QCOMPARE(readUnsignedCounter(objectOf(line), u"v"_s), expected);
    }

    void memorySamples()
    {
        TelemetrySessionSummary summary;
        accumulateMemorySample(objectOf(R"({"event":"process.memory.sample","severity":"info","working_set_bytes":500,"peak_working_set_bytes":300,"private_bytes":70,"pagefile_bytes":9,"live_bytes":40,"live_allocations":4,"duplicate_frees":1})"), summary);
        accumulateMemorySample(objectOf(R"({"event":"Process.Memory.Sample","working_set_bytes":9000,"live_bytes":1})"), summary);
        accumulateMemorySample(objectOf(R"({"event":"process.memory.sample","peak_working_set_bytes":450,"private_bytes":60,"live_allocations":2})"), summary);
        QCOMPARE(summary.peakWorkingSetBytes, quint64(500));
        QCOMPARE(summary.peakPrivateBytes, quint64(70));
        QCOMPARE(summary.peakPagefileBytes, quint64(9));
        QCOMPARE(summary.finalLiveAllocations, quint64(2));
        QCOMPARE(summary.finalLiveBytes, quint64(0));
        QCOMPARE(summary.duplicateFrees, quint64(0));
    }

    void summaryHasEveryCounter()
    {
        TelemetrySessionSummary summary;
        summary.droppedAllocationEvents = 9007199254740993ULL;
        const QByteArray json = compact(summaryObject(summary));
        QCOMPARE(summaryObject(summary).size(), 24);
        QVERIFY(json.startsWith(R"({"criticalCount":0,"droppedAllocationEvents":9007199254740992,"duplicateFrees":0,)"));
        QVERIFY(json.endsWith(R"("terminalExceptionCount":0,"unreadableFileCount":0,"warningCount":0})"));
    }
};

QTEST_GUILESS_MAIN(TelemetryRecordTest)
#include "tst_telemetry_record.moc"
