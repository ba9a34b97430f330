/*
 * Matches whole values against anchored patterns and shortens text by UTF-16 units.
 */
#include "core/TextPatterns.h"

using namespace Qt::StringLiterals;

QRegularExpression wholeValuePattern(const QString &pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

bool isLowerCaseUuidV4(const QString &text)
{
    static const QRegularExpression pattern =
        wholeValuePattern(u"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"_s);
    return pattern.match(text).hasMatch();
}

bool isLowerCaseSha256Hex(const QString &text)
{
    static const QRegularExpression pattern = wholeValuePattern(u"[0-9a-f]{64}"_s);
    return pattern.match(text).hasMatch();
}

QString leftWithoutSplitPair(const QString &text, qsizetype length)
{
    // With length 3 and a surrogate pair at indexes 2 and 3, the cut moves to 2. The size test
    // comes first because at(length) needs an index inside the text.
    if (length > 0 && text.size() > length && text.at(length - 1).isHighSurrogate()
        && text.at(length).isLowSurrogate())
        --length;
    return text.left(length);
}
