/*
 * Turns one client log object into the record that is uploaded, and a session's counters into
 * JSON. normalizeRecord starts from the session's time and the given severity and event, passes
 * the object's members through the rules of a constant table, then settles the members that depend
 * on one another. The text checks are templates shared by UTF-16 and Latin-1 callers, so both get
 * the same verdict. Memory samples take a separate path and change just the summary passed in.
 * Apart from constant tables nothing is kept between calls.
 */
#include "diagnostics/TelemetryRecord.h"

#include <QHash>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

using Rule = TelemetryFieldRule;
using WhitelistEntry = TelemetryWhitelistEntry;

constexpr qsizetype identifierLength = telemetryIdentifierLength;
constexpr qsizetype crashIdLength = telemetryCrashIdLength;
// 24 * 60 * 60 * 1000000, the upper limit of the fields that carry microseconds.
constexpr double microsecondsPerDay = 86400000000.0;
constexpr double maximumUnsigned32 = 4294967295.0;
// Below 2^53 (9007199254740992), so every whole number up to this limit is held exactly by the
// double that a JSON number is read into.
constexpr double largeSequence = 9000000000000000.0;
// Used as an exclusive bound: a double can hold 2^64 exactly but not 2^64 - 1, the largest
// quint64.
constexpr double twoToThe64 = 18446744073709551616.0;

// In the order applied; a later rule may overwrite an earlier key.
const WhitelistEntry whitelist[] = {
    {"operation"_L1, "operation"_L1, Rule::Identifier, 0},
    {"error"_L1, "error"_L1, Rule::Identifier, 0},
    {"source"_L1, "source"_L1, Rule::Identifier, 0},
    {"reason"_L1, "reason"_L1, Rule::Identifier, 0},
    {"packet_header"_L1, "packetHeader"_L1, Rule::Identifier, 0},
    {"recovery_path"_L1, "recoveryPath"_L1, Rule::Identifier, 0},
    {"callback"_L1, "callback"_L1, Rule::Identifier, 0},
    {"slowest_callback"_L1, "slowestCallback"_L1, Rule::Identifier, 0},
    {"hook"_L1, "renderHook"_L1, Rule::Identifier, 0},
    {"kind"_L1, "uploadKind"_L1, Rule::Identifier, 0},
    {"outcome"_L1, "uploadOutcome"_L1, Rule::Identifier, 0},
    {"module"_L1, "module"_L1, Rule::ModuleName, 0},
    {"accessed_module"_L1, "accessedModule"_L1, Rule::ModuleName, 0},
    {"crash_id"_L1, "crashId"_L1, Rule::CrashId, 0},
    {"error_code"_L1, "errorCode"_L1, Rule::Counter, 0},
    {"native_code"_L1, "nativeCode"_L1, Rule::Counter, 0},
    {"exception_code"_L1, "exceptionCode"_L1, Rule::Counter, 0},
    {"exception_flags"_L1, "exceptionFlags"_L1, Rule::Counter, 0},
    {"access_type"_L1, "accessType"_L1, Rule::Counter, 0},
    {"module_offset"_L1, "moduleOffset"_L1, Rule::Counter, 0},
    {"accessed_module_offset"_L1, "accessedModuleOffset"_L1, Rule::Counter, 0},
    {"thread"_L1, "threadId"_L1, Rule::Counter, 0},
    {"growth_origin_private_bytes"_L1, "growthOriginPrivateBytes"_L1, Rule::Counter, 0},
    {"current_private_bytes"_L1, "currentPrivateBytes"_L1, Rule::Counter, 0},
    {"growth_bytes"_L1, "growthBytes"_L1, Rule::Counter, 0},
    {"growth_samples"_L1, "growthSamples"_L1, Rule::Counter, 0},
    {"missing_main_files"_L1, "missingMainFiles"_L1, Rule::Counter, 0},
    {"missing_exception_files"_L1, "missingExceptionFiles"_L1, Rule::Counter, 0},
    {"unreadable_files"_L1, "unreadableFiles"_L1, Rule::Counter, 0},
    {"oversized_files"_L1, "oversizedFiles"_L1, Rule::Counter, 0},
    {"malformed_lines"_L1, "malformedLines"_L1, Rule::Counter, 0},
    {"invalid_events"_L1, "invalidEvents"_L1, Rule::Counter, 0},
    {"frame_sequence"_L1, "frameSequence"_L1, Rule::BoundedInteger, largeSequence},
    {"frames"_L1, "frameCount"_L1, Rule::BoundedInteger, 4000000000.0},
    {"frame_gap_us"_L1, "frameGapUs"_L1, Rule::BoundedInteger, microsecondsPerDay},
    {"callback_total_us"_L1, "callbackTotalUs"_L1, Rule::BoundedInteger, microsecondsPerDay},
    {"maximum_callback_us"_L1, "maximumCallbackUs"_L1, Rule::BoundedInteger, microsecondsPerDay},
    {"swap_us"_L1, "swapUs"_L1, Rule::BoundedInteger, microsecondsPerDay},
    {"callback_count"_L1, "callbackCount"_L1, Rule::BoundedInteger, 1024},
    {"callback_index"_L1, "callbackIndex"_L1, Rule::BoundedInteger, 1023},
    {"profiler_phase"_L1, "profilerPhase"_L1, Rule::BoundedInteger, 4},
    {"profiler_site_id"_L1, "profilerSiteId"_L1, Rule::BoundedInteger, largeSequence},
    {"window_width"_L1, "windowWidth"_L1, Rule::BoundedInteger, 65535},
    {"window_height"_L1, "windowHeight"_L1, Rule::BoundedInteger, 65535},
    {"state_mask"_L1, "glStateMask"_L1, Rule::BoundedInteger, 2047},
    {"before_state_bits"_L1, "beforeGlStateBits"_L1, Rule::BoundedInteger, 31},
    {"after_state_bits"_L1, "afterGlStateBits"_L1, Rule::BoundedInteger, 31},
    {"before_matrix_mode"_L1, "beforeMatrixMode"_L1, Rule::BoundedInteger, 65535},
    {"after_matrix_mode"_L1, "afterMatrixMode"_L1, Rule::BoundedInteger, 65535},
    {"before_modelview_depth"_L1, "beforeModelviewDepth"_L1, Rule::BoundedInteger, 4096},
    {"after_modelview_depth"_L1, "afterModelviewDepth"_L1, Rule::BoundedInteger, 4096},
    {"before_projection_depth"_L1, "beforeProjectionDepth"_L1, Rule::BoundedInteger, 4096},
    {"after_projection_depth"_L1, "afterProjectionDepth"_L1, Rule::BoundedInteger, 4096},
    {"before_viewport_width"_L1, "beforeViewportWidth"_L1, Rule::BoundedInteger, 65535},
    {"before_viewport_height"_L1, "beforeViewportHeight"_L1, Rule::BoundedInteger, 65535},
    {"after_viewport_width"_L1, "afterViewportWidth"_L1, Rule::BoundedInteger, 65535},
    {"after_viewport_height"_L1, "afterViewportHeight"_L1, Rule::BoundedInteger, 65535},
    {"before_colour_alpha"_L1, "beforeColourAlpha"_L1, Rule::BoundedInteger, 255},
    {"after_colour_alpha"_L1, "afterColourAlpha"_L1, Rule::BoundedInteger, 255},
    {"sequence"_L1, "uploadSequence"_L1, Rule::BoundedInteger, largeSequence},
    {"call_rva"_L1, "callRva"_L1, Rule::BoundedInteger, maximumUnsigned32},
    {"converted_bytes"_L1, "convertedBytes"_L1, Rule::BoundedInteger, maximumUnsigned32},
    {"duration_us"_L1, "uploadDurationUs"_L1, Rule::BoundedInteger, microsecondsPerDay},
    {"preexisting_gl_error"_L1, "preexistingGlError"_L1, Rule::BoundedInteger, maximumUnsigned32},
    {"upload_gl_error"_L1, "uploadGlError"_L1, Rule::BoundedInteger, maximumUnsigned32},
    {"texture_binding_2d"_L1, "textureBinding2d"_L1, Rule::BoundedInteger, maximumUnsigned32},
    {"top_level_widgets"_L1, "topLevelWidgets"_L1, Rule::BoundedInteger, 1000000},
    {"previous_visible_widgets"_L1, "previousVisibleWidgets"_L1, Rule::BoundedInteger, 1000000},
    {"visible_widgets"_L1, "visibleWidgets"_L1, Rule::BoundedInteger, 1000000},
    {"hidden_frames"_L1, "hiddenFrames"_L1, Rule::BoundedInteger, maximumUnsigned32},
    {"duration_ms"_L1, "visibilityDurationMs"_L1, Rule::BoundedInteger, 86400000},
    {"width"_L1, "textureWidth"_L1, Rule::TextureSize, 65535},
    {"height"_L1, "textureHeight"_L1, Rule::TextureSize, 65535},
    {"window_visible"_L1, "windowVisible"_L1, Rule::Flag, 0},
    {"window_iconic"_L1, "windowIconic"_L1, Rule::Flag, 0},
    {"window_foreground"_L1, "windowForeground"_L1, Rule::Flag, 0},
    {"device_context_changed"_L1, "deviceContextChanged"_L1, Rule::Flag, 0},
    {"gl_context_changed"_L1, "glContextChanged"_L1, Rule::Flag, 0},
};

// Text is a QStringView or a QLatin1StringView; the elements of both have unicode(), so one body
// serves UTF-16 text and raw Latin-1 bytes.
template <typename Text>
bool isIdentifierText(Text text)
{
    if (text.isEmpty() || text.size() > identifierLength)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool alphanumeric = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        // The three punctuation marks are refused in first place only: "a.b" passes, ".b" does
        // not. Upper-case letters fail here, so callers lower the text beforehand if case should
        // not matter.
        if (!alphanumeric && (i == 0 || (c != u'.' && c != u'_' && c != u'-')))
            return false;
    }
    return true;
}

// Compares the whole text, so a module name with a folder in front of it is refused.
template <typename Text>
bool isModuleNameText(Text text)
{
    return text == "Halvern.dll"_L1 || text == "Varnoke 127.0.0.1.exe"_L1 || text == "other"_L1;
}

template <typename Text>
bool isCrashIdText(Text text)
{
    if (text.size() != crashIdLength)
        return false;
    for (qsizetype i = 0; i < crashIdLength; ++i) {
        const char16_t c = text[i].unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
        // Hyphens stand at 8, 13, 18 and 23, which makes groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all. Positions 14 and 19 are the version and variant digits of a random
        // (version 4) UUID; each other position takes a lower-case hex digit.
        const bool fits = i == 8 || i == 13 || i == 18 || i == 23 ? c == u'-'
            : i == 14                                             ? c == u'4'
            : i == 19                                             ? c == u'8' || c == u'9' || c == u'a' || c == u'b'
                                                                  : hex;
        if (!fits)
            return false;
    }
    return true;
}

// A finite whole number within [minimum, maximum].
bool isWholeNumberIn(const QJsonValue &value, double minimum, double maximum)
{
    // Strings, booleans and absent members are refused rather than converted. A negative zero
    // passes a minimum of 0, because it compares equal to it.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::trunc(number) == number && number >= minimum && number <= maximum;
}

quint64 unsignedCounter(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // Written as a negation so that NaN is caught too. The range must be checked before the cast,
    // since converting a double outside the range of quint64 is undefined behaviour. For example
    // -1 gives 0, and 3.9 passes and is cut to 3.
    if (!(number >= 0.0) || number >= twoToThe64)
        return 0;
    return static_cast<quint64>(number);
}

} // namespace

bool isTelemetryIdentifier(QStringView text)
{
    return isIdentifierText(text);
}

bool isTelemetryIdentifier(QLatin1StringView text)
{
    return isIdentifierText(text);
}

bool isTelemetryModuleName(QStringView text)
{
    return isModuleNameText(text);
}

bool isTelemetryModuleName(QLatin1StringView text)
{
    return isModuleNameText(text);
}

bool isTelemetryCrashId(QStringView text)
{
    return isCrashIdText(text);
}

bool isTelemetryCrashId(QLatin1StringView text)
{
    return isCrashIdText(text);
}

// The span views the static table itself, so it stays valid for the whole run and callers read the
// very entries that normalizeRecord applies.
std::span<const TelemetryWhitelistEntry> telemetryWhitelist()
{
    return whitelist;
}

QString telemetryTimestamp(const QDateTime &moment)
{
    // QDateTime::toString formats through printf, which showed in the scan's
    // profile; the common four-digit years are written directly.
    const QDateTime utc = moment.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    // Only years of four digits fit the fixed layout below. An invalid moment also goes to Qt,
    // which gives an empty string for it.
    if (!date.isValid() || !time.isValid() || date.year() < 0 || date.year() > 9999)
        return utc.toString(Qt::ISODateWithMs);
    char16_t text[24];
    // Fills the digits from the right and pads with zeros: put(20, 7, 3) writes "007". The value
    // must not be negative, and digits beyond the given width would be lost, which the year check
    // above rules out.
    const auto put = [&text](int position, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[position + i] = char16_t(u'0' + value % 10);
    };
    put(0, date.year(), 4);
    text[4] = u'-';
    put(5, date.month(), 2);
    text[7] = u'-';
    put(8, date.day(), 2);
    text[10] = u'T';
    put(11, time.hour(), 2);
    text[13] = u':';
    put(14, time.minute(), 2);
    text[16] = u':';
    put(17, time.second(), 2);
    text[19] = u'.';
    put(20, time.msec(), 3);
    text[23] = u'Z';
    // Positions 0 to 23 are all written and there is no terminating zero, so the length has to be
    // passed.
    return QString(reinterpret_cast<const QChar *>(text), 24);
}

QDateTime readTelemetryTimestamp(const QString &text)
{
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        return QDateTime();
    // "9999-12-31T23:59:59-01:00" is a moment of the year 10000 in UTC, which
    // ISO 8601 text cannot hold: it would leave as an empty timestamp.
    const int year = moment.toUTC().date().year();
    // The moment is returned with the offset it was written with; telemetryTimestamp does the
    // conversion to UTC when it is written out.
    return year >= 0 && year <= 9999 ? moment : QDateTime();
}

QString boundedString(const QJsonObject &object, const QString &key, qsizetype maxLength)
{
    // An absent key gives an undefined value, which is no string, so a missing member and one of
    // another type both come back empty.
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString().left(maxLength) : QString();
}

quint64 readUnsignedCounter(const QJsonObject &object, const QString &key)
{
    return unsignedCounter(object.value(key));
}

// The caller passes severity and event already checked, and they are inserted as they are. A
// member that fails its rule is left out without failing the record, so the result has at least
// its timestamp, severity and event.
QJsonObject normalizeRecord(const QJsonObject &object, const QString &severity, const QString &event,
                            const QDateTime &sessionTimestamp)
{
    QJsonObject record;
    // The session's start stands in first; the record's own time replaces it below if it can be
    // read.
    record.insert("timestamp"_L1, telemetryTimestamp(sessionTimestamp));
    record.insert("severity"_L1, severity);
    record.insert("event"_L1, event);

    const QJsonValue timestamp = object.value("timestamp"_L1);
    if (timestamp.isString()) {
        const QDateTime moment = readTelemetryTimestamp(timestamp.toString());
        if (moment.isValid())
            record.insert("timestamp"_L1, telemetryTimestamp(moment));
    }

    // A record carries a handful of members against some eighty whitelisted
    // keys: look each member up rather than every key in the record. No two
    // entries write the same upload key, so the order is the table's anyway.
    static const QHash<QString, const WhitelistEntry *> byClientKey = [] {
        // The pointers remain valid because the table they point into has static storage. The hash
        // is built once, on the first call, and C++ makes that initialization safe when several
        // threads arrive together; afterwards it is only read.
        QHash<QString, const WhitelistEntry *> table;
        for (const WhitelistEntry &entry : whitelist)
            table.insert(QString(entry.clientKey), &entry);
        return table;
    }();

    bool nativeCodeWritten = false;
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        const WhitelistEntry *found = byClientKey.value(member.key());
        // A key outside the table gets a null pointer and is dropped, so a new client field stays
        // out of the upload until it has an entry.
        if (!found)
            continue;
        const WhitelistEntry &entry = *found;
        const QJsonValue value = member.value();
        switch (entry.rule) {
        case Rule::Identifier: {
            // Cut and lowered before the check, so a text that is too long is shortened rather
            // than refused: "Socket.Timeout" is stored as "socket.timeout". A value that is no
            // string becomes empty, which the check refuses.
            const QString text = value.isString() ? value.toString().left(identifierLength).toLower() : QString();
            if (isTelemetryIdentifier(text))
                record.insert(entry.uploadKey, text);
            break;
        }
        case Rule::ModuleName: {
            const QString text = value.isString() ? value.toString() : QString();
            if (isTelemetryModuleName(text))
                record.insert(entry.uploadKey, text);
            break;
        }
        case Rule::CrashId: {
            // Text after the 36th character is dropped, but case is not changed: an id with
            // upper-case hex digits is left out, unlike an identifier, which is lowered first.
            const QString text = value.isString() ? value.toString().left(crashIdLength) : QString();
            if (isTelemetryCrashId(text))
                record.insert(entry.uploadKey, text);
            break;
        }
        case Rule::Counter:
            // A number outside the range of quint64 is still recorded, as 0, while a value that is
            // no number leaves the key out.
            if (value.isDouble()) {
                record.insert(entry.uploadKey, double(unsignedCounter(value)));
                if (entry.uploadKey == "nativeCode"_L1)
                    nativeCodeWritten = true;
            }
            break;
        case Rule::BoundedInteger:
            // Values out of range are omitted, not clamped: with a limit of 1023, callback_index
            // 1023 is kept and 1024 leaves no member.
            if (isWholeNumberIn(value, 0, entry.limit))
                record.insert(entry.uploadKey, value.toDouble());
            break;
        case Rule::TextureSize:
            // The range is symmetric, so with a limit of 65535 a height of -512 is kept with its
            // sign.
            if (isWholeNumberIn(value, -entry.limit, entry.limit))
                record.insert(entry.uploadKey, value.toDouble());
            break;
        case Rule::Flag:
            // The client's flags are the numbers 0 and 1, and they leave as JSON booleans. A JSON
            // true is no number and is therefore dropped.
            if (isWholeNumberIn(value, 0, 1))
                record.insert(entry.uploadKey, value.toDouble() == 1.0);
            break;
        }
    }

    // native_error fills in only when native_code was no number or was absent. A native_code of -5
    // has already been written as 0 and still counts as given. The fallback is also stricter than
    // the Counter rule: 7.5 would be cut to 7 there, but is refused here.
    if (!nativeCodeWritten) {
        const QJsonValue nativeError = object.value("native_error"_L1);
        if (isWholeNumberIn(nativeError, 0, maximumUnsigned32))
            record.insert("nativeCode"_L1, nativeError.toDouble());
    }
    // An offset says nothing without the module it is measured in. This has to wait until after
    // the loop, when it is known whether the module's name passed its rule; a refused name takes
    // its offset with it. Removing an absent key does nothing.
    if (!record.contains("module"_L1))
        record.remove("moduleOffset"_L1);
    if (!record.contains("accessedModule"_L1))
        record.remove("accessedModuleOffset"_L1);
    return record;
}

// The event is compared as written, without lowering, so a sample whose event name has capitals
// does not count as one.
void accumulateMemorySample(const QJsonObject &object, TelemetrySessionSummary &summary)
{
    if (object.value("event"_L1).toString() != "process.memory.sample"_L1)
        return;
    // Peaks keep the largest value seen, while the other counters take this sample's value, so
    // samples must be passed in the order of the log. A member absent from the sample reads as 0:
    // it cannot lower a peak, but it does reset a counter such as finalLiveBytes.
    foldTelemetryMemorySample([&object](QLatin1StringView key) { return unsignedCounter(object.value(key)); },
                              summary);
}

// Counters at 0 are written too, so the object has the same keys for each session. Above 2^53 a
// double rounds: 9007199254740993 leaves as 9007199254740992.
QJsonObject summaryObject(const TelemetrySessionSummary &summary)
{
    // Every counter is carried as a double, as JSON numbers are.
    return QJsonObject{
        {"warningCount"_L1, double(summary.warningCount)},
        {"errorCount"_L1, double(summary.errorCount)},
        {"criticalCount"_L1, double(summary.criticalCount)},
        {"exceptionCount"_L1, double(summary.exceptionCount)},
        {"terminalExceptionCount"_L1, double(summary.terminalExceptionCount)},
        {"invalidRecordCount"_L1, double(summary.invalidRecordCount)},
        {"missingMainFileCount"_L1, double(summary.missingMainFileCount)},
        {"missingExceptionFileCount"_L1, double(summary.missingExceptionFileCount)},
        {"unreadableFileCount"_L1, double(summary.unreadableFileCount)},
        {"oversizedFileCount"_L1, double(summary.oversizedFileCount)},
        {"malformedLineCount"_L1, double(summary.malformedLineCount)},
        {"invalidEventCount"_L1, double(summary.invalidEventCount)},
        {"omittedRecordCount"_L1, double(summary.omittedRecordCount)},
        {"peakWorkingSetBytes"_L1, double(summary.peakWorkingSetBytes)},
        {"peakPrivateBytes"_L1, double(summary.peakPrivateBytes)},
        {"peakPagefileBytes"_L1, double(summary.peakPagefileBytes)},
        {"finalLiveAllocations"_L1, double(summary.finalLiveAllocations)},
        {"finalLiveBytes"_L1, double(summary.finalLiveBytes)},
        {"finalSdkLiveAllocations"_L1, double(summary.finalSdkLiveAllocations)},
        {"finalSdkLiveBytes"_L1, double(summary.finalSdkLiveBytes)},
        {"duplicateFrees"_L1, double(summary.duplicateFrees)},
        {"overlappingAllocations"_L1, double(summary.overlappingAllocations)},
        {"staleTokenChecks"_L1, double(summary.staleTokenChecks)},
        {"droppedAllocationEvents"_L1, double(summary.droppedAllocationEvents)},
    };
}
