// Checks the quick reading of session log lines against QJsonDocument: a line
// it skips must be a JSON object whose full reading would count nothing.
// The first byte's lowest bit says whether the versions are still wanted;
// the rest, up to the first line feed, is the line.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "diagnostics/TelemetryLineTriage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool wantsVersions = data[0] & 1;
    QByteArray line(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype feed = line.indexOf('\n');
    if (feed >= 0)
        line.truncate(feed);
    line = line.trimmed();
    if (line.isEmpty() || !canSkipTelemetryLine(line.constBegin(), line.constEnd(), wantsVersions))
        return 0;

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        std::abort();
    const QJsonObject object = document.object();
    const QString severity = object.value(QStringLiteral("severity")).toString().toLower();
    if (severity == QStringLiteral("warning") || severity == QStringLiteral("error")
        || severity == QStringLiteral("critical"))
        std::abort();
    if (object.value(QStringLiteral("event")).toString() == QStringLiteral("process.memory.sample"))
        std::abort();
    if (wantsVersions && (object.value(QStringLiteral("sdk_version")).isString()
                          || object.value(QStringLiteral("build_id")).isString()))
        std::abort();
    return 0;
}
