#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// One game client record as it may leave the machine, and the counters of one
// uploaded session. Pure computation on values; any thread.

// The 24 counters of one session upload, all starting at 0.
struct TelemetrySessionSummary
{
    quint64 warningCount = 0;
    quint64 errorCount = 0;
    quint64 criticalCount = 0;
    quint64 exceptionCount = 0;
    quint64 terminalExceptionCount = 0;
    quint64 invalidRecordCount = 0;
    quint64 missingMainFileCount = 0;
    quint64 missingExceptionFileCount = 0;
    quint64 unreadableFileCount = 0;
    quint64 oversizedFileCount = 0;
    quint64 malformedLineCount = 0;
    quint64 invalidEventCount = 0;
    quint64 omittedRecordCount = 0;
    quint64 peakWorkingSetBytes = 0;
    quint64 peakPrivateBytes = 0;
    quint64 peakPagefileBytes = 0;
    quint64 finalLiveAllocations = 0;
    quint64 finalLiveBytes = 0;
    quint64 finalSdkLiveAllocations = 0;
    quint64 finalSdkLiveBytes = 0;
    quint64 duplicateFrees = 0;
    quint64 overlappingAllocations = 0;
    quint64 staleTokenChecks = 0;
    quint64 droppedAllocationEvents = 0;
};

// The record uploaded for one client record whose severity and event were
// already checked (both lower-case): the timestamp, severity, event and the
// whitelisted fields that pass their rules, under their upload names.
QJsonObject normalizeRecord(const QJsonObject &object, const QString &severity, const QString &event,
                            const QDateTime &sessionTimestamp);

// The member's first maxLength UTF-16 code units when it is a string, else "".
QString boundedString(const QJsonObject &object, const QString &key, qsizetype maxLength);

// The member as a whole number when it is a JSON number from 0 up to (not
// including) 2^64, the fraction cut off; 0 otherwise. JSON numbers are
// doubles here, so values above 2^53 have already lost their lowest digits.
quint64 readUnsignedCounter(const QJsonObject &object, const QString &key);

// Folds one "process.memory.sample" object into the memory counters; any
// other object leaves them alone.
void accumulateMemorySample(const QJsonObject &object, TelemetrySessionSummary &summary);

QJsonObject summaryObject(const TelemetrySessionSummary &summary);

// "^[a-z0-9][a-z0-9._-]{0,127}$"
bool isTelemetryIdentifier(QStringView text);

// UTC, ISO 8601 with milliseconds and "Z".
QString telemetryTimestamp(const QDateTime &moment);
