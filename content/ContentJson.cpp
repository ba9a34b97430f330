/*
 * Takes single values out of parsed JSON objects and gives a fallback instead of converting when a
 * value has the wrong type or doesn't fit. parseObject() turns a body into the object that the
 * other readers query by key. trimmedText() and integer32() build on text() and integer() and so
 * inherit their type checks.
 */
#include "content/ContentJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

#include "core/TextPatterns.h"

using namespace Qt::StringLiterals;

namespace ContentJson {

QString text(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

QString trimmedText(const QJsonObject &object, const QString &key)
{
    return text(object, key).trimmed();
}

qint64 integer(const QJsonObject &object, const QString &key, qint64 defaultValue)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return defaultValue;
    const double number = value.toDouble();
    // 2^63 is exact as a double; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit)
        return defaultValue;
    // The tests above use the double, but the result comes from toInteger(), which keeps integers
    // a double would round, such as 9007199254740993.
    return value.toInteger(defaultValue);
}

int integer32(const QJsonObject &object, const QString &key, int defaultValue)
{
    // The fallback passed on, -2147483649, lies just outside int, so a missing or unfit value
    // fails the range test below just as 2147483648 does.
    const qint64 value = integer(object, key, qint64(std::numeric_limits<int>::min()) - 1);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return defaultValue;
    return int(value);
}

bool flag(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool();
}

bool hasSchemaVersion1(const QJsonObject &object)
{
    const QJsonValue value = object.value("schemaVersion"_L1);
    return value.isDouble() && value.toDouble() == 1.0;
}

QString firstCharacters(const QString &text, qsizetype n)
{
    return text.size() > n ? text.left(n) : text;
}

bool isContentId(const QString &text)
{
    static const QRegularExpression pattern = wholeValuePattern(u"[a-z0-9][a-z0-9-]{0,99}"_s);
    return pattern.match(text).hasMatch();
}

bool parseObject(const QByteArray &body, QJsonObject &object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    // Reached only after success, so the caller's object keeps its old contents when parsing
    // fails.
    object = document.object();
    return true;
}

} // namespace ContentJson
