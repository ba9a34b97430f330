#include "core/StructuredLogger.h"
#include "platform/SystemCall.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstdlib>

#include <sys/file.h>
#include <sys/stat.h>

#include "core/TextPatterns.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessInfo.h"

using namespace Qt::StringLiterals;

namespace StructuredLogger {

namespace {

constexpr qsizetype maxCategoryLength = 128;
constexpr qsizetype maxMessageLength = 8192;
constexpr qsizetype maxSourceLength = 512;

QMutex logMutex;
// Set by install() before the handler is installed and never changed after.
QString logFilePath;

QString generationPath(int generation)
{
    return logFilePath + u'.' + QString::number(generation);
}

// Opens the live file and takes its lock, which every launcher process that
// writes this log holds while it rotates or appends: a second launcher (one
// that hands its request to the first, or a QML validation run) otherwise
// moves the generations while the first is moving them too, and both lose
// or split generations. The file opened may have been rotated away before
// its lock was had; it is then opened again. False when no live file could
// be opened.
bool openLiveFile(QFile &file)
{
    // Each retry follows a rotation by another process, which needs a whole
    // generation written first: a second attempt is all but certain to hold.
    constexpr int attempts = 4;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        file.setFileName(logFilePath);
        // Unbuffered: a line the disk takes only in part is known as such
        // at once, and nothing of it is left to be written later.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return false;
        const int locked = Platform::retryInterrupted([&] { return ::flock(file.handle(), LOCK_EX); });
        // A file system without locks still takes the line, as it did
        // before there was a lock.
        if (locked != 0)
            return true;
        struct stat opened;
        struct stat named;
        if (::fstat(file.handle(), &opened) == 0 && ::stat(QFile::encodeName(logFilePath).constData(), &named) == 0
            && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            return true;
        file.close();
    }
    return false;
}

} // namespace

bool install(QString &error)
{
    const QString directory = logDirectory();
    // The log carries paths and account names, and the data folder above it
    // the sealed session's key: both only for the user, tightened when an
    // earlier version created them readable by everyone.
    if (!directory.isEmpty()) {
        Platform::makePrivateDirectory(QFileInfo(directory).absolutePath());
        Platform::makePrivateDirectory(directory);
    }
    if (directory.isEmpty() || !QFileInfo(directory).isDir()) {
        error = QCoreApplication::translate("StructuredLogger", "Could not create the launcher log directory.");
        return false;
    }
    {
        QMutexLocker locker(&logMutex);
        logFilePath = QDir(directory).absoluteFilePath(u"launcher.jsonl"_s);
        Platform::tightenPrivateFile(logFilePath);
        for (int n = 1; n <= generations; ++n)
            Platform::tightenPrivateFile(generationPath(n));
    }
    qInstallMessageHandler(messageHandler);
    return true;
}

QString logDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty())
        return QString();
    return QDir(base).absoluteFilePath(u"logs"_s);
}

QString levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return u"debug"_s;
    case QtInfoMsg:
        return u"info"_s;
    case QtWarningMsg:
        return u"warning"_s;
    case QtCriticalMsg:
        return u"critical"_s;
    case QtFatalMsg:
        return u"fatal"_s;
    }
    return u"unknown"_s;
}

void rotateIfNeeded()
{
    const QFileInfo live(logFilePath);
    if (!live.exists() || live.size() < rotationBytes)
        return;
    for (int n = generations; n >= 1; --n) {
        const QString target = generationPath(n);
        // Only the oldest generation is given up. A younger one still here
        // could not move up (the one above it would not go away): it stays,
        // and so does everything below it, the live file included, which
        // grows on until the way is free again.
        if (n == generations)
            QFile::remove(target);
        const QString source = n == 1 ? logFilePath : generationPath(n - 1);
        if (QFile::exists(source))
            QFile::rename(source, target);
    }
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker locker(&logMutex);
    if (logFilePath.isEmpty())
        return;

    QFile file;
    if (!openLiveFile(file))
        return;
    if (file.size() >= rotationBytes) {
        rotateIfNeeded();
        // Its lock goes with it: the new live file is the one written.
        file.close();
        if (!openLiveFile(file))
            return;
    }

    QJsonObject line;
    line.insert(u"timestamp"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    line.insert(u"level"_s, levelName(type));
    line.insert(u"category"_s, context.category
                                   ? leftWithoutSplitPair(QString::fromUtf8(context.category), maxCategoryLength)
                                   : u"default"_s);
    line.insert(u"message"_s, leftWithoutSplitPair(message, maxMessageLength));
    line.insert(u"processId"_s, static_cast<qint64>(Platform::currentProcessId()));
    line.insert(u"threadId"_s,
                QString::number(static_cast<quint64>(reinterpret_cast<quintptr>(QThread::currentThreadId()))));
    if (context.file) {
        line.insert(u"source"_s, leftWithoutSplitPair(QString::fromUtf8(context.file), maxSourceLength));
        line.insert(u"line"_s, context.line);
    }

    // A line that a full disk cut short is taken back whole, under the lock:
    // the next line would otherwise be glued to its first part, and neither
    // would read as a line of the log.
    const qint64 end = file.size();
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    if (file.write(text) != text.size())
        file.resize(end);
    file.close();

    if (type == QtFatalMsg)
        std::abort();
}

} // namespace StructuredLogger
