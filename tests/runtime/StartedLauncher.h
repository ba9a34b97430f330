#pragma once

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QString>

// The process id in the log line "launcher.started" of a launcher whose data
// folder (XDG_DATA_HOME) lies below dataFolder, or 0 while it has not started.
inline qint64 startedLauncher(const QString &dataFolder)
{
    QDirIterator files(dataFolder, {QStringLiteral("launcher.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.contains("launcher.started"))
                continue;
            const qsizetype key = line.indexOf("\"processId\":");
            if (key >= 0)
                return line.mid(key + 12, line.indexOf(',', key) - key - 12).toLongLong();
        }
    }
    return 0;
}
