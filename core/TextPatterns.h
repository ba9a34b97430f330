#pragma once

#include <QRegularExpression>
#include <QString>

// Checks of a whole value against a pattern. In QRegularExpression "$" also
// matches before one final line feed, so "^[a-z]+$" accepts "abcd\n" and the
// line feed travels on with the value. Patterns made here are anchored at
// the very start and the very end instead (\A…\z). Matching with a const
// expression is reentrant, so callers keep them in function statics.

// The pattern, which must match the whole text.
QRegularExpression wholeValuePattern(const QString &pattern);

// A lower-case version-4 UUID with hyphens and without braces, the form of
// login tickets, launch ids and installation ids.
bool isLowerCaseUuidV4(const QString &text);

// The first length UTF-16 units of text, one fewer when the cut would part a
// surrogate pair: its first half alone would reach a JSON document as an
// unpaired escape, which strict readers refuse.
QString leftWithoutSplitPair(const QString &text, qsizetype length);

// Exactly 64 lower-case hexadecimal digits, the one form in which signed
// documents write a SHA-256 digest.
bool isLowerCaseSha256Hex(const QString &text);
