#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

class QJsonObject;

// The records of one session upload, each held as the compact JSON it is
// sent as. A QJsonObject per record cost more than reading its line did,
// and the upload document only writes the records out again.
class TelemetryRecordList
{
public:
    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    void append(const QJsonObject &record);
    // compactRecord: one object exactly as QJsonDocument writes it compact.
    void append(QByteArrayView compactRecord);

    // The records as a compact JSON array, as QJsonDocument writes one.
    QByteArray toJson() const;

private:
    // The records' texts, separated by commas.
    QByteArray m_joined;
    qsizetype m_count = 0;
};
