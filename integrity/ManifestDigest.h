#pragma once

#include <QString>

// True when text is exactly 64 lower-case hexadecimal digits, the one form
// in which signed documents write a SHA-256 digest. Reentrant: the pattern
// is built once, on first use, and only read afterwards.
bool isLowerCaseSha256Hex(const QString &text);
