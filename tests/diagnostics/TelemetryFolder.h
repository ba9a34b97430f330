#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A diagnostics folder written by the test, with session logs named as the
// game client names them.
struct TelemetryFolder
{
    QTemporaryDir root;

    QString path() const { return root.path(); }

    static QString stem(const QDateTime &startedAt, qint64 processId)
    {
        return QStringLiteral("client-%1-%2")
            .arg(startedAt.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
            .arg(processId);
    }

    QString write(const QString &name, const QByteArray &content) const
    {
        const QString filePath = QDir(path()).filePath(name);
        QFile file(filePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(filePath));
        return filePath;
    }

    // Both files of one session; a null content leaves that file out.
    void writeSession(const QString &sessionStem, const QByteArray &main, const QByteArray &exceptions) const
    {
        if (!main.isNull())
            write(sessionStem + QStringLiteral(".jsonl"), main);
        if (!exceptions.isNull())
            write(sessionStem + QStringLiteral(".exceptions.jsonl"), exceptions);
    }

    QStringList files() const { return QDir(path()).entryList(QDir::Files, QDir::Name); }

    // The id of a process that has ended and been reaped.
    static qint64 endedProcessId()
    {
        QProcess process;
        process.start(QStringLiteral("/bin/true"), {});
        if (!process.waitForStarted())
            qFatal("cannot run /bin/true");
        const qint64 id = process.processId();
        if (!process.waitForFinished())
            qFatal("/bin/true did not end");
        return id;
    }
};
