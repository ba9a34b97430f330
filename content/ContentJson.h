#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

class QRegularExpression;

// How the content readers take values out of the backend's JSON: a value of
// the wrong JSON type reads as the default, never as a converted value.
namespace ContentJson {

QString text(const QJsonObject &object, const QString &key);
QString trimmedText(const QJsonObject &object, const QString &key);
// A JSON number with an integral value that fits the type, else the default.
qint64 integer(const QJsonObject &object, const QString &key, qint64 defaultValue);
int integer32(const QJsonObject &object, const QString &key, int defaultValue);
// Only the JSON literal true.
bool flag(const QJsonObject &object, const QString &key);
// "schemaVersion" is the JSON number 1 (the string "1" does not count).
bool hasSchemaVersion1(const QJsonObject &object);
// The first n UTF-16 code units.
QString firstCharacters(const QString &text, qsizetype n);
// Ids of news, offers, items, polls and poll options.
bool isContentId(const QString &text);
// Parses body as a JSON object; false when it is not one.
bool parseObject(const QByteArray &body, QJsonObject &object);

} // namespace ContentJson
