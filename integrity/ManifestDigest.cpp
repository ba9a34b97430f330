#include "integrity/ManifestDigest.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

bool isLowerCaseSha256Hex(const QString &text)
{
    static const QRegularExpression pattern(u"^[0-9a-f]{64}$"_s);
    // "$" also matches before a final line feed; the length test keeps that
    // 65th character out, as the helper program's own reading does.
    return text.size() == 64 && pattern.match(text).hasMatch();
}
