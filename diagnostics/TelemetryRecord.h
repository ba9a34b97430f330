#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <span>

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

// How a whitelisted field's value passes into the upload record.
enum class TelemetryFieldRule { Identifier, ModuleName, CrashId, Counter, BoundedInteger, TextureSize, Flag };

struct TelemetryWhitelistEntry
{
    QLatin1StringView clientKey;
    QLatin1StringView uploadKey;
    TelemetryFieldRule rule;
    // BoundedInteger: the largest value; TextureSize: the largest magnitude.
    double limit;
};

// The whitelist of normalizeRecord, in the order applied.
std::span<const TelemetryWhitelistEntry> telemetryWhitelist();

inline constexpr qsizetype telemetryIdentifierLength = 128;
inline constexpr qsizetype telemetryCrashIdLength = 36;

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

// The fold itself, for any reading of the sample: counter(key) gives the
// sample's member as readUnsignedCounter reads it.
template <typename CounterOf>
void foldTelemetryMemorySample(const CounterOf &counter, TelemetrySessionSummary &summary)
{
    using namespace Qt::StringLiterals;
    summary.peakWorkingSetBytes = std::max({summary.peakWorkingSetBytes, counter("peak_working_set_bytes"_L1),
                                            counter("working_set_bytes"_L1)});
    summary.peakPrivateBytes = std::max(summary.peakPrivateBytes, counter("private_bytes"_L1));
    summary.peakPagefileBytes = std::max(summary.peakPagefileBytes, counter("pagefile_bytes"_L1));
    summary.finalLiveAllocations = counter("live_allocations"_L1);
    summary.finalLiveBytes = counter("live_bytes"_L1);
    summary.finalSdkLiveAllocations = counter("live_sdk_allocations"_L1);
    summary.finalSdkLiveBytes = counter("live_sdk_bytes"_L1);
    summary.duplicateFrees = counter("duplicate_frees"_L1);
    summary.overlappingAllocations = counter("overlapping_allocations"_L1);
    summary.staleTokenChecks = counter("stale_token_checks"_L1);
    summary.droppedAllocationEvents = counter("dropped_allocation_events"_L1);
}

QJsonObject summaryObject(const TelemetrySessionSummary &summary);

// "^[a-z0-9][a-z0-9._-]{0,127}$"
bool isTelemetryIdentifier(QStringView text);
bool isTelemetryIdentifier(QLatin1StringView text);

// "Halvern.dll", "Varnoke 127.0.0.1.exe" or "other", case-sensitive.
bool isTelemetryModuleName(QStringView text);
bool isTelemetryModuleName(QLatin1StringView text);

// "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"
bool isTelemetryCrashId(QStringView text);
bool isTelemetryCrashId(QLatin1StringView text);

// UTC, ISO 8601 with milliseconds and "Z".
QString telemetryTimestamp(const QDateTime &moment);

// The moment a record's "timestamp" names (ISO 8601, milliseconds optional),
// or an invalid one when the text names none that telemetryTimestamp can
// write: a time in UTC outside the years 0 to 9999 is as unreadable as any
// other bad time.
QDateTime readTelemetryTimestamp(const QString &text);
