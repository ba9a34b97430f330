#pragma once

#include <QString>
#include <QUrl>
#include <QVersionNumber>

// The two rules that the signed launcher metadata and the launcher update
// share. Both are reentrant.

// True for a valid URL with the scheme https (any case), a host and no user
// information. There is deliberately no exception for loopback or for
// development mode: a launcher package is only ever fetched over TLS.
bool isAllowedHttpsUrl(const QUrl &url);

// True when the whole text is major.minor.patch without leading zeros, with
// an optional "-pre.release" and "+build" part (no limit on the numbers).
bool isSemanticVersion(const QString &text);

// True when text is exactly major.minor.patch without leading zeros, with an
// optional "-pre.release" and "+build" part, and every number fits a signed
// 32-bit integer. version always receives what QVersionNumber::fromString
// made of text (its numeric prefix), also when the result is false.
bool parseStrictVersion(const QString &text, QVersionNumber &version);
