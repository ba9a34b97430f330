#include "core/SignedMetadataRules.h"

#include "core/TextPatterns.h"

using namespace Qt::StringLiterals;

bool isAllowedHttpsUrl(const QUrl &url)
{
    return url.isValid() && url.scheme().compare("https"_L1, Qt::CaseInsensitive) == 0
        && !url.host(QUrl::FullyDecoded).isEmpty() && url.userInfo().isEmpty();
}

bool isSemanticVersion(const QString &text)
{
    // A version is stored and compared as the exact text.
    static const QRegularExpression pattern = wholeValuePattern(
        uR"((0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?)"_s);
    return pattern.match(text).hasMatch();
}

bool parseStrictVersion(const QString &text, QVersionNumber &version)
{
    qsizetype suffixIndex = 0;
    version = QVersionNumber::fromString(text, &suffixIndex);
    // QVersionNumber stops at a number above INT_MAX, leaving fewer than
    // three segments, so such a version is refused here.
    return suffixIndex >= 5 && version.segmentCount() == 3 && isSemanticVersion(text);
}
