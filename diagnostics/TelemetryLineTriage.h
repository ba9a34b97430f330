#pragma once

#include "diagnostics/TelemetrySessionScan.h"

// Nearly every line of a session log is a flat object of plain ASCII: most
// are passed over, the rest are memory samples and reported records. This
// reads such lines straight from their bytes, without a JSON document, a
// QString per value or an allocation per line.
//
// True when the line was read: target then holds exactly what
// readTelemetryLineFully would have made of it, byte for byte. False, with
// target untouched, whenever that is not certain, and the full reading then
// decides: anything QJsonDocument might read otherwise or refuse (escapes
// other than the simple ones, non-ASCII or control bytes, exponents, long
// numbers, deep nesting, malformed syntax, too many members), and anything
// whose result this reading does not reproduce itself (escapes, fractions,
// large numbers or a negative zero in a value it looks at, a key it looks at
// given twice). [begin, end) is one trimmed, non-empty line without its line
// feed.
bool readTelemetryLineQuickly(const char *begin, const char *end, TelemetryLineTarget &target);
