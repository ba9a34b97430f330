// Checks the quick reading of session log lines against the full reading
// through QJsonDocument: both must leave the same summary, records, seen
// records and versions, or the quick one must decline without a trace.
// The first byte chooses the state: bit 0 versions already known, bit 1 the
// records already full, bit 2 the line read twice. The rest, up to the first
// line feed, trimmed, is the line.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/TelemetryLineComparison.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int flags = data[0];
    QByteArray line(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype feed = line.indexOf('\n');
    if (feed >= 0)
        line.truncate(feed);
    line = line.trimmed();
    if (line.isEmpty())
        return 0;
    TelemetryLineComparison comparison(flags & 1, flags & 2);
    const QString difference = comparison.compare(line, flags & 4 ? 2 : 1);
    if (!difference.isEmpty()) {
        std::fprintf(stderr, "%s\n%s\n", line.constData(), qPrintable(difference));
        std::abort();
    }
    return 0;
}
