// Feeds arbitrary bytes, as a finished game client session's two log files,
// to the scan that reads them and builds the upload: a session is always
// either uploaded or removed; an upload is compact JSON in key order, named
// by the digest of its main file, with at most the record limit of records,
// each holding only the whitelisted members in their checked forms, and a
// summary whose counts agree with the records sent. Each file, read in
// pieces, must also give exactly what a plain reading of its lines gives.
// The first byte says which files exist (bit 0 the main file, bit 1 the
// exceptions file) and how the main file begins: bit 2 with blank lines that
// put the middle of its given bytes on the border of two read pieces, bit 3
// with a record whose line reaches the line length limit there. The next two
// bytes give the length of the main file's given bytes (little endian, cut to
// what is left); the rest is the exceptions file.

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "FuzzCheck.h"
#include "diagnostics/TelemetryRecord.h"
#include "diagnostics/TelemetryRecordList.h"
#include "diagnostics/TelemetrySessionScan.h"

using namespace Qt::StringLiterals;

namespace {

// No process can have this id (above the largest pid_max): the session is a finished one.
const QString stem = u"client-20250101-000000-000-4194305"_s;
constexpr double processId = 4194305;

// The size of the pieces the scan reads its files in.
constexpr qint64 readPieceBytes = 262144;

struct Folder
{
    QTemporaryDir directory;
    QString mainPath = directory.filePath(stem + ".jsonl"_L1);
    QString exceptionsPath = directory.filePath(stem + ".exceptions.jsonl"_L1);

    void place(const QString &path, bool present, const QByteArray &bytes) const
    {
        QFile::remove(path);
        if (!present)
            return;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
    }
};

const Folder &folder()
{
    static const Folder folder;
    return folder;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The upload keys of the whitelist by their rule.
const QHash<QString, TelemetryFieldRule> &uploadRules()
{
    static const QHash<QString, TelemetryFieldRule> rules = [] {
        QHash<QString, TelemetryFieldRule> table;
        for (const TelemetryWhitelistEntry &entry : telemetryWhitelist())
            table.insert(QString(entry.uploadKey), entry.rule);
        table.insert(u"nativeCode"_s, TelemetryFieldRule::Counter);
        return table;
    }();
    return rules;
}

bool isTimestamp(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(uR"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"_s));
    return pattern.match(text).hasMatch();
}

bool isWholeNumber(const QJsonValue &value, double minimum)
{
    return value.isDouble() && std::trunc(value.toDouble()) == value.toDouble() && value.toDouble() >= minimum;
}

void checkRecord(const QJsonValue &value)
{
    check(value.isObject(), "record object");
    const QJsonObject record = value.toObject();
    const QString severity = record.value("severity"_L1).toString();
    check(severity == "warning"_L1 || severity == "error"_L1 || severity == "critical"_L1, "severity");
    check(isTelemetryIdentifier(record.value("event"_L1).toString()), "event");
    check(isTimestamp(record.value("timestamp"_L1).toString()), "record timestamp");
    for (auto member = record.constBegin(); member != record.constEnd(); ++member) {
        const QString key = member.key();
        if (key == "severity"_L1 || key == "event"_L1 || key == "timestamp"_L1)
            continue;
        const auto rule = uploadRules().constFind(key);
        check(rule != uploadRules().cend(), "whitelisted key");
        const QJsonValue field = member.value();
        switch (*rule) {
        case TelemetryFieldRule::Identifier:
            check(isTelemetryIdentifier(field.toString()), "identifier field");
            break;
        case TelemetryFieldRule::ModuleName:
            check(isTelemetryModuleName(field.toString()), "module field");
            break;
        case TelemetryFieldRule::CrashId:
            check(isTelemetryCrashId(field.toString()), "crash id field");
            break;
        case TelemetryFieldRule::Counter:
        case TelemetryFieldRule::BoundedInteger:
            check(isWholeNumber(field, 0), "counter field");
            break;
        case TelemetryFieldRule::TextureSize:
            check(isWholeNumber(field, -65535) && field.toDouble() <= 65535, "texture size field");
            break;
        case TelemetryFieldRule::Flag:
            check(field.isBool(), "flag field");
            break;
        }
    }
}

void checkUpload(const QByteArray &body, bool mainPresent, const QByteArray &mainBytes,
                 const QByteArray &exceptionsBytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    check(error.error == QJsonParseError::NoError && document.isObject(), "upload is a JSON object");
    check(document.toJson(QJsonDocument::Compact) == body, "upload compact and in key order");
    const QJsonObject upload = document.object();
    check(upload.size() == 10, "upload members");
    check(upload.value("clientPid"_L1).toDouble() == processId, "process id");
    check(upload.value("gameId"_L1).toString() == "varnoke-2006"_L1, "game id");
    check(upload.value("schemaVersion"_L1).toInt() == 1, "schema version");
    check(upload.value("sessionStartedAt"_L1).toString() == "2025-01-01T00:00:00.000Z"_L1, "session start");
    check(upload.value("uploadId"_L1).toString() == sha256Hex(mainPresent ? mainBytes : exceptionsBytes), "upload id");

    const QJsonArray records = upload.value("records"_L1).toArray();
    check(!records.isEmpty() && records.size() <= telemetryRecordLimit, "record count");
    for (const QJsonValue &record : records)
        checkRecord(record);

    const QJsonObject summary = upload.value("summary"_L1).toObject();
    check(summary.size() == 24, "summary counters");
    for (auto counter = summary.constBegin(); counter != summary.constEnd(); ++counter)
        check(isWholeNumber(counter.value(), 0), "summary counter");
    const auto count = [&summary](QLatin1StringView key) { return summary.value(key).toDouble(); };
    check(count("warningCount"_L1) + count("errorCount"_L1) + count("criticalCount"_L1)
              == double(records.size()) + count("omittedRecordCount"_L1),
          "severity counts");
    check(count("terminalExceptionCount"_L1) <= count("exceptionCount"_L1), "terminal exceptions");
    check(count("missingMainFileCount"_L1) == (mainPresent ? 0 : 1), "missing main file");
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What reading the whole file at once, line by line, makes of it.
void readPlainly(const QByteArray &bytes, TelemetryLineTarget &target)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype feed = bytes.indexOf('\n', start);
        const qsizetype next = feed < 0 ? bytes.size() : feed + 1;
        const char *begin = bytes.constData() + start;
        const char *end = bytes.constData() + (feed < 0 ? bytes.size() : feed);
        const bool overlong = next - start > telemetryLineLimit;
        start = next;
        if (overlong) {
            ++target.summary.invalidRecordCount;
            ++target.summary.malformedLineCount;
            continue;
        }
        while (begin != end && isAsciiSpace(*begin))
            ++begin;
        while (end != begin && isAsciiSpace(end[-1]))
            --end;
        if (begin != end)
            readTelemetryLineFully(QByteArrayView(begin, end - begin), target);
    }
}

// Both files of the session in the scan's order, read in pieces and plainly.
void compareReadings(const QList<std::pair<QString, QByteArray>> &files)
{
    const QDateTime startedAt(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    const QString startedAtText = telemetryTimestamp(startedAt);
    struct State
    {
        TelemetrySessionSummary summary;
        TelemetryRecordList records;
        SeenTelemetryRecords seen;
        QString sdkVersion = u"unknown"_s;
        QString buildId = u"unknown"_s;
    };
    State pieces;
    State plain;
    TelemetryLineTarget target{startedAt, startedAtText, plain.summary, plain.records, plain.seen, plain.sdkVersion,
                               plain.buildId};
    for (const auto &[path, bytes] : files) {
        check(readSessionFile(path, startedAt, pieces.summary, pieces.records, pieces.seen, pieces.sdkVersion,
                              pieces.buildId)
                  == SessionFileRead::Read,
              "file read");
        readPlainly(bytes, target);
    }
    check(summaryObject(pieces.summary) == summaryObject(plain.summary), "summary as read plainly");
    check(pieces.records.toJson() == plain.records.toJson(), "records as read plainly");
    check(pieces.sdkVersion == plain.sdkVersion && pieces.buildId == plain.buildId, "versions as read plainly");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const bool mainPresent = data[0] & 1;
    const bool exceptionsPresent = data[0] & 2;
    const size_t mainLength = std::min(size - 3, size_t(data[1]) | size_t(data[2]) << 8);
    const QByteArray given(reinterpret_cast<const char *>(data + 3), qsizetype(mainLength));
    QByteArray mainBytes;
    if (data[0] & 4)
        mainBytes.append(QByteArray(readPieceBytes - qsizetype(mainLength / 2), '\n'));
    if (data[0] & 8) {
        const QByteArray head = R"({"event":"line.limit","severity":"error","padding":")";
        mainBytes.append(head).append(QByteArray(telemetryLineLimit - head.size() - qsizetype(mainLength / 2), 'x'));
    }
    mainBytes.append(given);
    const QByteArray exceptionsBytes(reinterpret_cast<const char *>(data + 3 + mainLength),
                                     qsizetype(size - 3 - mainLength));

    const Folder &files = folder();
    files.place(files.mainPath, mainPresent, mainBytes);
    files.place(files.exceptionsPath, exceptionsPresent, exceptionsBytes);

    QList<std::pair<QString, QByteArray>> present;
    if (mainPresent)
        present.append({files.mainPath, mainBytes});
    if (exceptionsPresent)
        present.append({files.exceptionsPath, exceptionsBytes});
    compareReadings(present);

    const Candidate candidate = buildCandidate(files.directory.path());
    if (!mainPresent && !exceptionsPresent) {
        check(candidate.action == Candidate::Nothing, "no session");
        return 0;
    }
    QList<QString> expectedFiles;
    if (exceptionsPresent)
        expectedFiles << QFileInfo(files.exceptionsPath).absoluteFilePath();
    if (mainPresent)
        expectedFiles << QFileInfo(files.mainPath).absoluteFilePath();

    switch (candidate.action) {
    case Candidate::DeleteFiles:
        // Nothing to report: both files there, nothing wrong with them.
        check(mainPresent && exceptionsPresent && candidate.body.isEmpty(), "removed without a report");
        break;
    case Candidate::Upload:
        checkUpload(candidate.body, mainPresent, mainBytes, exceptionsBytes);
        break;
    default:
        check(false, "a finished session is uploaded or removed");
    }
    check(candidate.files == expectedFiles, "files of the session");
    return 0;
}
