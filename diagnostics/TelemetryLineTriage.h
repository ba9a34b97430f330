#pragma once

// Most lines of a session log are neither reported nor memory samples. This
// reads such a line without building a JSON document.
//
// True only for a plain ASCII JSON object that QJsonDocument surely accepts
// and that the full reading of the line would pass over without counting
// anything: its top-level "severity" is not warning, error or critical in any
// case, its "event" is not "process.memory.sample", and, when wantsVersions,
// it has no "sdk_version" or "build_id". Anything unusual (escapes in the keys
// or in the values looked at, non-ASCII bytes, exponents, long numbers, deep
// nesting, repeated keys, malformed syntax) gives false and is left to the
// full reading, which then decides. [begin, end) is one line without its
// line feed, trimmed.
bool canSkipTelemetryLine(const char *begin, const char *end, bool wantsVersions);
