#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <utility>
#include <vector>

#include "diagnostics/SipHash128.h"
#include "diagnostics/TelemetryRecord.h"
#include "diagnostics/TelemetryRecordList.h"
#include "platform/FileHandle.h"

// Discovery and reading of the game client's session logs in the diagnostics
// folder: "client-<yyyyMMdd-HHmmss-zzz>-<pid>.jsonl" and its
// ".exceptions.jsonl" partner. Runs on a pool thread inside one scan; these
// types stay inside the diagnostics folder.

// One session found on disk.
struct TelemetrySession
{
    QString stem;
    QString mainPath;
    QString exceptionsPath;
    // UTC; invalid when the name holds no real date and time.
    QDateTime startedAt;
    quint32 processId = 0;
};

// What one scan asks the upload service to do.
struct Candidate
{
    enum Action { Nothing = 0, RetryLater = 1, DeleteFiles = 2, Upload = 3 };

    int action = Nothing;
    // Upload: the compact session document.
    QByteArray body;
    // DeleteFiles and Upload: the exceptions file first, then the main file.
    QList<QString> files;
};

// The records of one session already kept or omitted, by a 128-bit digest of
// their compact JSON: a session at the size limits holds over half a million
// distinct records, and their full texts alone would take about 100 MiB. The
// digest is keyed with a random key of this set's own, so that no log can be
// written to make two records collide.
class SeenTelemetryRecords
{
public:
    // True when the record was not seen before (and is remembered now).
    bool insert(const QByteArray &compactRecord) { return insert(compactRecord.constData(), compactRecord.size()); }
    bool insert(const char *compactRecord, qsizetype size);
    qsizetype size() const { return m_count; }

private:
    struct Digest
    {
        quint64 first = 0;
        quint64 second = 0;
        bool isEmpty() const { return first == 0 && second == 0; }
        bool operator==(const Digest &) const = default;
    };

    bool insert(const Digest &digest);
    void grow();

    SipHash128::Key m_key = SipHash128::randomKey();
    // Open addressing on the digest's own first bits, which the hash spreads
    // evenly: no hashing of its own and no node to allocate. The all-zero
    // digest marks an empty slot and is remembered apart.
    std::vector<Digest> m_slots;
    qsizetype m_count = 0;
    bool m_holdsZero = false;
};

// Size limits of the session log files, and the most records of one upload.
inline constexpr qint64 telemetryFileLimit = 16777216;
inline constexpr qint64 telemetryLineLimit = 65536;
inline constexpr qsizetype telemetryRecordLimit = 256;

// Where the lines of one session go: the state both its files build up, and
// the session's start time, the default timestamp of its records (also as
// text, written once).
struct TelemetryLineTarget
{
    const QDateTime &sessionTimestamp;
    const QString &sessionTimestampText;
    TelemetrySessionSummary &summary;
    TelemetryRecordList &records;
    SeenTelemetryRecords &seenRecords;
    QString &sdkVersion;
    QString &buildId;
};

// Reads one non-empty, trimmed line (without its line feed) through a JSON
// document. The reading that decides; readTelemetryLineQuickly
// (TelemetryLineTriage.h) takes the usual lines off its hands.
void readTelemetryLineFully(QByteArrayView line, TelemetryLineTarget &target);

// The sessions of the folder, oldest first.
QList<TelemetrySession> listTelemetrySessions(const QString &directory);

// Whether the game client with this id still runs. An id that cannot be
// opened for lack of rights belongs to a running process.
bool isTelemetryProcessRunning(quint32 processId);

// What became of one session file.
enum class SessionFileRead {
    // Opened as a regular file of its own, and read unless it is over the
    // size limit: the session's upload id may come from it.
    Read,
    // Not opened: a link, a FIFO, a device, a folder, or gone. Counted as an
    // unreadable file.
    Refused,
    // A read failed inside the file, or the system lacked the means to open
    // it: the session cannot be read this time, and its files stay.
    Failed,
};

// The two file system calls behind readSessionFile. Tests replace them, while
// no scan runs, to reach what a real folder gives only by chance or never to
// root: a file swapped between listing and opening, a read that fails.
struct TelemetryFileCalls
{
    // Opens without following a link, without waiting for a FIFO's peer,
    // and refuses anything but a regular file.
    std::function<bool(Platform::FileHandle &file, const QString &path)> open;
    // Bytes read (0 at the end), or -1 on a read error.
    std::function<qint64(Platform::FileHandle &file, char *buffer, qint64 maximum)> read;
};
TelemetryFileCalls &telemetryFileCalls();

// Reads one session file into the session's shared state: at most the size
// the file had when it was opened.
SessionFileRead readSessionFile(const QString &path, const QDateTime &sessionTimestamp,
                                TelemetrySessionSummary &summary, TelemetryRecordList &records,
                                SeenTelemetryRecords &seenRecords, QString &sdkVersion, QString &buildId);

// The work of one scan: the oldest finished session and what to do with it.
Candidate buildCandidate(const QString &directory);
