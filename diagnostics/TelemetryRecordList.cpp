/*
 * Keeps the records as one growing comma-separated text, so that writing the array only adds the
 * brackets.
 */
#include "diagnostics/TelemetryRecordList.h"

#include <QJsonDocument>
#include <QJsonObject>

void TelemetryRecordList::append(const QJsonObject &record)
{
    append(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

void TelemetryRecordList::append(QByteArrayView compactRecord)
{
    // No comma before the first record: an empty list gives [], two empty objects give [{},{}].
    if (m_count > 0)
        m_joined.append(',');
    m_joined.append(compactRecord);
    ++m_count;
}

QByteArray TelemetryRecordList::toJson() const
{
    QByteArray array;
    array.reserve(m_joined.size() + 2);
    array.append('[');
    array.append(m_joined);
    array.append(']');
    return array;
}
