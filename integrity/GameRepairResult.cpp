/*
 * Writes and reads the small JSON file that reports how a repair ended. read and parse start from
 * a failed result carrying the process's exit code and replace it only once the document proves
 * usable, so an exit code of 0 without a valid document still leaves ok false.
 */
#include "integrity/GameRepairResult.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

using namespace Qt::StringLiterals;

QString GameRepairResult::fileName()
{
    return u"result.json"_s;
}

QByteArray GameRepairResult::toJson(int code, const QString &message)
{
    const QJsonObject result{
        {u"schemaVersion"_s, 1},
        {u"ok"_s, code == 0},
        {u"errorCode"_s, code},
        {u"message"_s, message.left(maximumMessageLength)},
    };
    return QJsonDocument(result).toJson(QJsonDocument::Compact);
}

GameRepairResult GameRepairResult::read(const QString &path, int exitCode)
{
    GameRepairResult result;
    result.errorCode = exitCode;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0 || file.size() > maximumBytes)
        return result;
    // Asks for one byte more than allowed, so a file that grew after the size test yields 16385
    // bytes and parse refuses it instead of reading a cut document.
    return parse(file.read(maximumBytes + 1), exitCode);
}

GameRepairResult GameRepairResult::parse(const QByteArray &bytes, int exitCode)
{
    GameRepairResult result;
    result.errorCode = exitCode;
    if (bytes.isEmpty() || bytes.size() > maximumBytes)
        return result;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return result;
    const QJsonObject object = document.object();
    if (object.value(u"schemaVersion"_s).toInteger(0) != 1)
        return result;
    result.ok = object.value(u"ok"_s).toBool(false);
    const qint64 code = object.value(u"errorCode"_s).toInteger(exitCode);
    // Range-checked before narrowing: 4294967296 would otherwise turn into 0, the code for
    // success.
    result.errorCode = code >= std::numeric_limits<int>::min() && code <= std::numeric_limits<int>::max() ? int(code)
                                                                                                          : exitCode;
    result.message = object.value(u"message"_s).toString().left(maximumMessageLength);
    return result;
}
