#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstring>

#include "diagnostics/TelemetryLineTriage.h"
#include "diagnostics/TelemetrySessionScan.h"

// Reads a line with both readings, each into a state of its own, and tells
// how their results differ: empty when the quick reading declined and left
// its state untouched, or read the line to exactly the full reading's result.
// The line is read `times` times in a row (the second reading meets the
// record it kept the first time); with versionsKnown both versions are set
// beforehand; with recordsFull 256 records are already held.
class TelemetryLineComparison
{
public:
    TelemetryLineComparison(bool versionsKnown, bool recordsFull)
        : m_quick(versionsKnown, recordsFull)
        , m_full(versionsKnown, recordsFull)
    {
    }

    QString compare(const QByteArray &line, int times)
    {
        bool declined = false;
        for (int i = 0; i < times; ++i) {
            const QByteArray before = m_quick.describe();
            // A copy of its own, so that the reading works on a buffer that
            // sanitizers see the ends of.
            const QByteArray copy(line.constData(), line.size());
            if (!readTelemetryLineQuickly(copy.constData(), copy.constData() + copy.size(), m_quick.target)) {
                if (m_quick.describe() != before)
                    return QStringLiteral("declined after changing its state");
                readTelemetryLineFully(copy, m_quick.target);
                declined = true;
            }
            readTelemetryLineFully(line, m_full.target);
        }
        const QByteArray quick = m_quick.describe();
        const QByteArray full = m_full.describe();
        if (quick != full)
            return QStringLiteral("quick%1:\n%2\nfull:\n%3")
                .arg(declined ? QStringLiteral(" (declined once)") : QString(), QString::fromUtf8(quick),
                     QString::fromUtf8(full));
        return QString();
    }

    // Whether the quick reading read a fresh copy of the line itself.
    bool readsQuickly(const QByteArray &line)
    {
        State state(true, false);
        return readTelemetryLineQuickly(line.constData(), line.constData() + line.size(), state.target);
    }

private:
    struct State
    {
        State(bool versionsKnown, bool recordsFull)
        {
            if (versionsKnown) {
                sdkVersion = QStringLiteral("2.0.0");
                buildId = QStringLiteral("local");
            }
            for (int i = 0; recordsFull && i < telemetryRecordLimit; ++i)
                records.append(QJsonObject{{QStringLiteral("n"), i}});
        }

        QByteArray describe() const
        {
            QByteArray text(reinterpret_cast<const char *>(&summary), sizeof summary);
            text = text.toHex() + '\n' + records.toJson() + '\n'
                + QByteArray::number(seenRecords.size()) + '\n' + sdkVersion.toUtf8() + '\n' + buildId.toUtf8();
            return text;
        }

        QDateTime sessionTimestamp{QDate(2025, 3, 1), QTime(12, 30, 5, 250), Qt::UTC};
        QString sessionTimestampText = telemetryTimestamp(sessionTimestamp);
        TelemetrySessionSummary summary;
        TelemetryRecordList records;
        SeenTelemetryRecords seenRecords;
        QString sdkVersion = QStringLiteral("unknown");
        QString buildId = QStringLiteral("unknown");
        TelemetryLineTarget target{sessionTimestamp, sessionTimestampText, summary, records, seenRecords, sdkVersion,
                                   buildId};
    };

    State m_quick;
    State m_full;
};
