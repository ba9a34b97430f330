#include "diagnostics/TelemetrySessionScan.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/FileIdentity.h"
#include "diagnostics/DiagnosticsDocument.h"
#include "diagnostics/TelemetryLineTriage.h"
#include "platform/ProcessLiveness.h"
#include "platform/ProcessWatch.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 readPieceBytes = 262144;

// Splits a file into lines of at most telemetryLineLimit bytes, line feed
// included, holding no more than one line and one read piece at a time. A
// line inside one piece is handed out in place, without a copy. Reads no
// more than the size the file had when it was opened: a file that grows
// meanwhile, or a device behind it, costs no more.
class LineReader
{
public:
    LineReader(Platform::FileHandle &file, qint64 size)
        : m_file(file)
        , m_remaining(size)
    {
    }

    enum class Result { Line, Malformed, End, Error };

    // Line: [begin, end) holds the line without its line feed, valid until
    // the next call.
    Result next(const char *&begin, const char *&end)
    {
        // Emptied, not freed: a line across pieces comes once a piece, and
        // the buffer serves them all.
        if (!m_spanning.isEmpty())
            m_spanning.resize(0);
        bool overlong = false;
        bool spanning = false;
        qint64 length = 0;
        for (;;) {
            if (m_position == m_piece.size()) {
                if (!refill())
                    break;
            }
            const char *start = m_piece.constData() + m_position;
            const qsizetype available = m_piece.size() - m_position;
            const void *feed = std::memchr(start, '\n', size_t(available));
            const qsizetype take = feed ? qsizetype(static_cast<const char *>(feed) - start) + 1 : available;
            const qsizetype content = feed ? take - 1 : take;
            length += take;
            m_position += take;
            if (length > telemetryLineLimit) {
                overlong = true;
            } else if (feed && !spanning) {
                begin = start;
                end = start + content;
                return Result::Line;
            } else {
                spanning = true;
                m_spanning.append(start, content);
            }
            if (feed)
                break;
        }
        // A read error is no end of the file: what follows it was never seen.
        if (m_failed)
            return Result::Error;
        if (length == 0)
            return Result::End;
        if (overlong)
            return Result::Malformed;
        // A line across pieces, or the last line without its line feed.
        begin = m_spanning.constData();
        end = begin + m_spanning.size();
        return Result::Line;
    }

private:
    // One buffer for the whole file: a fresh piece each time would cost an
    // allocation and its page faults per piece.
    bool refill()
    {
        m_position = 0;
        const qint64 wanted = qMin(readPieceBytes, m_remaining);
        if (wanted <= 0 || m_failed) {
            m_piece.resize(0);
            return false;
        }
        m_piece.resize(wanted);
        const qint64 read = telemetryFileCalls().read(m_file, m_piece.data(), wanted);
        if (read < 0)
            m_failed = true;
        m_piece.resize(read > 0 ? read : 0);
        m_remaining = read > 0 ? m_remaining - read : 0;
        return !m_piece.isEmpty();
    }

    Platform::FileHandle &m_file;
    QByteArray m_piece;
    QByteArray m_spanning;
    qsizetype m_position = 0;
    qint64 m_remaining;
    bool m_failed = false;
};

// An open that failed for want of the system's means, not because of what
// the path names: the file may well open at the next scan.
bool isPassingOpenFailure(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isReportedSeverity(const QString &severity)
{
    return severity == "warning"_L1 || severity == "error"_L1 || severity == "critical"_L1;
}

QString lowerString(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString().toLower() : QString();
}

QJsonObject fileProblemRecord(const QDateTime &startedAt, const TelemetrySessionSummary &summary)
{
    return QJsonObject{
        {"event"_L1, u"telemetry.file.invalid"_s},
        {"invalidEvents"_L1, double(summary.invalidEventCount)},
        {"malformedLines"_L1, double(summary.malformedLineCount)},
        {"missingExceptionFiles"_L1, double(summary.missingExceptionFileCount)},
        {"missingMainFiles"_L1, double(summary.missingMainFileCount)},
        {"oversizedFiles"_L1, double(summary.oversizedFileCount)},
        {"severity"_L1, u"warning"_s},
        {"timestamp"_L1, telemetryTimestamp(startedAt)},
        {"unreadableFiles"_L1, double(summary.unreadableFileCount)},
    };
}

// The upload id's digest: the whole file up to the size limit. Of a larger
// file, which is not read, it takes the limit and one byte: a runaway log of
// any size costs no more, and still gives an id of its own.
QByteArray uploadIdDigest(const QString &path)
{
    QString error;
    return sha256OfFileStartNoFollow(path, telemetryFileLimit + 1, error);
}

QDateTime startTimeOf(const QString &text)
{
    // Read as UTC with the date and time as written: no local-time gap can
    // shift or void it.
    const QDate date = QDate::fromString(text.left(8), u"yyyyMMdd"_s);
    const QTime time = QTime::fromString(text.mid(9), u"HHmmss-zzz"_s);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

bool SeenTelemetryRecords::insert(const char *compactRecord, qsizetype size)
{
    const SipHash128::Digest digest = SipHash128::hash(m_key, compactRecord, size_t(size));
    return insert(Digest{digest[0], digest[1]});
}

bool SeenTelemetryRecords::insert(const Digest &digest)
{
    if (digest.isEmpty()) {
        if (m_holdsZero)
            return false;
        m_holdsZero = true;
        ++m_count;
        return true;
    }
    // At most three quarters full: a search meets an empty slot soon.
    if (4 * (m_count + 1) > 3 * qsizetype(m_slots.size()))
        grow();
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = digest.first & mask;; slot = (slot + 1) & mask) {
        Digest &entry = m_slots[slot];
        if (entry.isEmpty()) {
            entry = digest;
            ++m_count;
            return true;
        }
        if (entry == digest)
            return false;
    }
}

void SeenTelemetryRecords::grow()
{
    std::vector<Digest> larger(std::max<size_t>(1024, m_slots.size() * 2));
    const size_t mask = larger.size() - 1;
    for (const Digest &entry : m_slots) {
        if (entry.isEmpty())
            continue;
        size_t slot = entry.first & mask;
        while (!larger[slot].isEmpty())
            slot = (slot + 1) & mask;
        larger[slot] = entry;
    }
    m_slots.swap(larger);
}

QList<TelemetrySession> listTelemetrySessions(const QString &directory)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(uR"((client-(\d{8}-\d{6}-\d{3})-(\d+))(\.exceptions)?\.jsonl)"_s));
    QHash<QString, TelemetrySession> byStem;
    // FIFOs, devices and dangling links too: they are counted as unreadable
    // and removed with their session rather than left behind unseen. The
    // pattern alone picks the names: a name filter would be made into a
    // regular expression of its own at every scan, and the sessions are
    // put in order below.
    QDirIterator files(directory, QDir::Files | QDir::System);
    while (files.hasNext()) {
        const QFileInfo file = files.nextFileInfo();
        const QRegularExpressionMatch match = pattern.match(file.fileName());
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const qulonglong processId = match.captured(3).toULongLong(&ok);
        if (!ok || processId < 1 || processId > 4294967295ULL)
            continue;
        const QString stem = match.captured(1);
        TelemetrySession &session = byStem[stem];
        session.stem = stem;
        session.startedAt = startTimeOf(match.captured(2));
        session.processId = quint32(processId);
        if (match.hasCaptured(4))
            session.exceptionsPath = file.absoluteFilePath();
        else
            session.mainPath = file.absoluteFilePath();
    }
    QList<TelemetrySession> sessions = byStem.values();
    std::stable_sort(sessions.begin(), sessions.end(), [](const TelemetrySession &a, const TelemetrySession &b) {
        return a.startedAt < b.startedAt;
    });
    return sessions;
}

bool isTelemetryProcessRunning(quint32 processId)
{
    int error = 0;
    const Platform::ProcessHandle handle = Platform::ProcessHandle::open(processId, error);
    if (!handle.isValid()) {
        if (error == ESRCH)
            return false;
        if (error == EPERM || error == EACCES)
            return true;
        // No descriptor for it this time (none left, no memory, no pidfd
        // here): that says nothing about the process, and taking it for ended
        // would upload a running client's session in part and delete its
        // files under it. Ask without a descriptor instead.
        return Platform::processExists(processId);
    }
    // A zombie has ended: its pidfd is readable already.
    return handle.state(0, error) == Platform::ProcessHandle::State::Running;
}

TelemetryFileCalls &telemetryFileCalls()
{
    static TelemetryFileCalls calls{
        [](Platform::FileHandle &file, const QString &path) { return file.openForSequentialReadNoFollow(path); },
        [](Platform::FileHandle &file, char *buffer, qint64 maximum) { return file.read(buffer, maximum); },
    };
    return calls;
}

SessionFileRead readSessionFile(const QString &path, const QDateTime &sessionTimestamp,
                                TelemetrySessionSummary &summary, TelemetryRecordList &records,
                                SeenTelemetryRecords &seenRecords, QString &sdkVersion, QString &buildId)
{
    // The folder is the user's to write: a link, a FIFO or a device there is
    // never followed, waited for or read.
    Platform::FileHandle file;
    Platform::FileStatus status;
    if (!telemetryFileCalls().open(file, path) || !file.status(status)) {
        if (isPassingOpenFailure(file.error()))
            return SessionFileRead::Failed;
        ++summary.invalidRecordCount;
        ++summary.unreadableFileCount;
        return SessionFileRead::Refused;
    }
    if (status.size > telemetryFileLimit) {
        ++summary.invalidRecordCount;
        ++summary.oversizedFileCount;
        return SessionFileRead::Read;
    }

    const QString sessionTimestampText = telemetryTimestamp(sessionTimestamp);
    TelemetryLineTarget target{sessionTimestamp, sessionTimestampText, summary, records, seenRecords, sdkVersion,
                               buildId};
    LineReader reader(file, status.size);
    for (;;) {
        const char *begin = nullptr;
        const char *end = nullptr;
        const LineReader::Result result = reader.next(begin, end);
        if (result == LineReader::Result::End)
            return SessionFileRead::Read;
        if (result == LineReader::Result::Error)
            return SessionFileRead::Failed;
        if (result == LineReader::Result::Malformed) {
            ++summary.invalidRecordCount;
            ++summary.malformedLineCount;
            continue;
        }
        while (begin != end && isAsciiSpace(*begin))
            ++begin;
        while (end != begin && isAsciiSpace(end[-1]))
            --end;
        if (begin == end)
            continue;
        const QByteArrayView line(begin, end - begin);
        if (!readTelemetryLineQuickly(begin, end, target))
            readTelemetryLineFully(line, target);
    }
}

void readTelemetryLineFully(QByteArrayView line, TelemetryLineTarget &target)
{
    TelemetrySessionSummary &summary = target.summary;
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        ++summary.invalidRecordCount;
        ++summary.malformedLineCount;
        return;
    }
    const QJsonObject object = document.object();
    accumulateMemorySample(object, summary);

    if (target.sdkVersion == "unknown"_L1) {
        const QString value = boundedString(object, u"sdk_version"_s, 40);
        if (!value.isEmpty())
            target.sdkVersion = value;
    }
    if (target.buildId == "unknown"_L1) {
        const QString value = boundedString(object, u"build_id"_s, 64);
        if (!value.isEmpty())
            target.buildId = value.toLower();
    }

    const QString severity = lowerString(object, "severity"_L1);
    if (!isReportedSeverity(severity))
        return;
    const QString event = lowerString(object, "event"_L1);
    if (!isTelemetryIdentifier(event)) {
        ++summary.invalidRecordCount;
        ++summary.invalidEventCount;
        return;
    }
    const QByteArray record =
        QJsonDocument(normalizeRecord(object, severity, event, target.sessionTimestamp)).toJson(QJsonDocument::Compact);
    if (!target.seenRecords.insert(record))
        return;

    if (severity == "warning"_L1)
        ++summary.warningCount;
    else if (severity == "error"_L1)
        ++summary.errorCount;
    else
        ++summary.criticalCount;
    if (event == "exception.captured"_L1) {
        ++summary.exceptionCount;
        if (lowerString(object, "source"_L1) == "unhandled"_L1)
            ++summary.terminalExceptionCount;
    }
    if (target.records.size() >= telemetryRecordLimit)
        ++summary.omittedRecordCount;
    else
        target.records.append(record);
}

Candidate buildCandidate(const QString &directory)
{
    const QList<TelemetrySession> sessions = listTelemetrySessions(directory);
    const auto chosen = std::find_if(sessions.cbegin(), sessions.cend(), [](const TelemetrySession &session) {
        return session.startedAt.isValid() && !isTelemetryProcessRunning(session.processId);
    });
    if (chosen == sessions.cend())
        return Candidate();
    const TelemetrySession &session = *chosen;

    QList<QString> files;
    if (!session.exceptionsPath.isEmpty())
        files.append(session.exceptionsPath);
    if (!session.mainPath.isEmpty())
        files.append(session.mainPath);

    TelemetrySessionSummary summary;
    TelemetryRecordList records;
    SeenTelemetryRecords seenRecords;
    QString sdkVersion = u"unknown"_s;
    QString buildId = u"unknown"_s;

    // The upload id comes from the first file read as a regular file of its
    // own, the main file unless it cannot be read. Its digest, a second read
    // of the file, is taken on a thread of its own while the files are
    // scanned; the thread is joined before any return, so no read outlives
    // the scan.
    QByteArray mainDigest;
    std::thread mainDigestThread;
    if (!session.mainPath.isEmpty()) {
        try {
            mainDigestThread =
                std::thread([&mainDigest, path = session.mainPath] { mainDigest = uploadIdDigest(path); });
        } catch (const std::system_error &) {
            // No thread to be had: the digest is taken after the scan.
        }
    }
    const auto joinMainDigestThread = qScopeGuard([&mainDigestThread] {
        if (mainDigestThread.joinable())
            mainDigestThread.join();
    });
    QString uploadIdFile;
    if (session.mainPath.isEmpty()) {
        summary.invalidRecordCount = 1;
        summary.missingMainFileCount = 1;
    } else {
        switch (readSessionFile(session.mainPath, session.startedAt, summary, records, seenRecords, sdkVersion,
                                buildId)) {
        case SessionFileRead::Read:
            uploadIdFile = session.mainPath;
            break;
        case SessionFileRead::Refused:
            break;
        case SessionFileRead::Failed:
            return Candidate{Candidate::RetryLater, {}, {}};
        }
    }
    if (session.exceptionsPath.isEmpty()) {
        ++summary.invalidRecordCount;
        ++summary.missingExceptionFileCount;
    } else {
        switch (readSessionFile(session.exceptionsPath, session.startedAt, summary, records, seenRecords, sdkVersion,
                                buildId)) {
        case SessionFileRead::Read:
            if (uploadIdFile.isEmpty())
                uploadIdFile = session.exceptionsPath;
            break;
        case SessionFileRead::Refused:
            break;
        case SessionFileRead::Failed:
            return Candidate{Candidate::RetryLater, {}, {}};
        }
    }
    if (summary.invalidRecordCount != 0 && records.size() < telemetryRecordLimit) {
        records.append(fileProblemRecord(session.startedAt, summary));
        ++summary.warningCount;
    }

    // A session none of whose files could be read would have no upload id at
    // any later scan either: retried, it would hold back every session after it.
    if (records.isEmpty() || uploadIdFile.isEmpty())
        return Candidate{Candidate::DeleteFiles, {}, files};

    QByteArray digest;
    if (uploadIdFile == session.mainPath && mainDigestThread.joinable()) {
        mainDigestThread.join();
        digest = mainDigest;
    } else {
        digest = uploadIdDigest(uploadIdFile);
    }
    if (digest.isEmpty())
        return Candidate{Candidate::RetryLater, {}, {}};
    return Candidate{Candidate::Upload,
                     buildSessionDocument(QString::fromLatin1(digest.toHex()), session.processId, session.startedAt,
                                          sdkVersion, buildId, summary, records),
                     files};
}
