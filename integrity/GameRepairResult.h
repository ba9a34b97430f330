#pragma once

#include <QByteArray>
#include <QString>

// "result.json": the helper's account of a repair run, written next to the
// plan for every outcome except a missing plan.
struct GameRepairResult
{
    bool ok = false;
    int errorCode = 0;
    QString message;

    static constexpr qint64 maximumBytes = 16384;
    static constexpr qsizetype maximumMessageLength = 1000;

    static QString fileName(); // "result.json"

    // {"errorCode","message","ok","schemaVersion":1}; "ok" exactly when the
    // code is 0, the message cut to its first 1000 characters.
    static QByteArray toJson(int code, const QString &message);

    // What the launcher takes from the file: nothing (false, exitCode, no
    // message) unless it holds 1 to 16384 bytes of a JSON object with
    // "schemaVersion" 1. A missing "ok" is false and a missing "errorCode"
    // is the exit code.
    static GameRepairResult read(const QString &path, int exitCode);
    // The same on the file's bytes.
    static GameRepairResult parse(const QByteArray &bytes, int exitCode);
};
