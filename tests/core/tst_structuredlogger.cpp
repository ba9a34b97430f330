#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include "ReadOnlyMount.h"
#include "SmallFileSystem.h"
#include "core/StructuredLogger.h"

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QString logPath()
{
    return QDir(StructuredLogger::logDirectory()).absoluteFilePath(u"launcher.jsonl"_s);
}

QList<QByteArray> logLines(const QString &path = logPath())
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

QJsonObject lastLine()
{
    const QList<QByteArray> lines = logLines();
    return lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(lines.constLast()).object();
}

void writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.resize(size));
}

void handle(QtMsgType type, const char *file, int line, const char *category, const QString &message)
{
    const QMessageLogContext context(file, line, nullptr, category);
    StructuredLogger::messageHandler(type, context, message);
}

// A child of this program logs as another launcher process would.
bool installAsLauncher()
{
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setApplicationName(u"Halvern Launcher"_s);
    QString error;
    return StructuredLogger::install(error);
}

QtMessageHandler previousHandler = nullptr;
void sentinelHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

unsigned modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}

} // namespace

class StructuredLoggerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installFailsWithoutAFolder();
    void installs();
    void installMakesFilesPrivate();
    void init();

    void lineWithoutSource();
    void lineWithSource();
    void cuts_data();
    void cuts();
    void levels_data();
    void levels();
    void rotationBoundary_data();
    void rotationBoundary();
    void rotationPastAStuckGeneration_data();
    void rotationPastAStuckGeneration();
    void concurrentWritersAcrossTheBoundary();
    void concurrentProcessesAcrossTheBoundary();
    void fatalIsWrittenBeforeAbort();
    void liveFileThatCannotBeOpened();
    void lineCutByAFullDisk();

private:
    QTemporaryDir m_data;
};

void StructuredLoggerTest::initTestCase()
{
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setApplicationName(u"Halvern Launcher"_s);
    // The tests empty the log folder; never the real one, also when this
    // program runs outside the isolated test environment.
    QVERIFY(m_data.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
    QVERIFY(StructuredLogger::logDirectory().startsWith(m_data.path() + u'/'));
}

void StructuredLoggerTest::installFailsWithoutAFolder()
{
    // A regular file where a parent folder must go: mkpath fails even for root.
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    const QString blocker = QDir(QString::fromLocal8Bit(savedDataHome)).absoluteFilePath(u"blocker"_s);
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("XDG_DATA_HOME", blocker.toLocal8Bit());

    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    for (const bool french : {false, true}) {
        if (french)
            QCoreApplication::installTranslator(&translator);
        previousHandler = qInstallMessageHandler(sentinelHandler);
        QString error;
        QVERIFY(!StructuredLogger::install(error));
        QCOMPARE(error, french ? u"Impossible de créer le dossier des journaux du lanceur."_s
                               : u"Could not create the launcher log directory."_s);
        // The handler in force before is still the one Qt calls.
        QVERIFY(qInstallMessageHandler(previousHandler) == &sentinelHandler);
    }
    QCoreApplication::removeTranslator(&translator);

    qputenv("XDG_DATA_HOME", savedDataHome);
    QFile::remove(blocker);
}

void StructuredLoggerTest::installs()
{
    QString error;
    QVERIFY(StructuredLogger::install(error));
    QVERIFY(QFileInfo(StructuredLogger::logDirectory()).isDir());
    QCOMPARE(QFileInfo(StructuredLogger::logDirectory()).fileName(), u"logs"_s);
    QVERIFY(StructuredLogger::logDirectory().contains(u"/Halvern/Halvern Launcher/"_s));
}

void StructuredLoggerTest::installMakesFilesPrivate()
{
    const QString logs = StructuredLogger::logDirectory();
    const QString dataFolder = QFileInfo(logs).absolutePath();
    const QString live = QDir(logs).filePath(u"launcher.jsonl"_s);
    const QString older = live + u".2"_s;
    // As an earlier version left them: readable by everyone.
    QVERIFY(::chmod(QFile::encodeName(dataFolder).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(logs).constData(), 0755) == 0);
    for (const QString &path : {live, older}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    }

    QString error;
    QVERIFY(StructuredLogger::install(error));
    QCOMPARE(modeOf(dataFolder), 0700u);
    QCOMPARE(modeOf(logs), 0700u);
    QCOMPARE(modeOf(live), 0600u);
    QCOMPARE(modeOf(older), 0600u);

    // A log file that the handler creates is private from the start.
    QVERIFY(QFile::remove(live));
    qInfo("private line");
    QCOMPARE(modeOf(live), 0600u);
    QVERIFY(QFile::remove(older));
}

void StructuredLoggerTest::init()
{
    QDir dir(StructuredLogger::logDirectory());
    for (const QString &name : dir.entryList(QDir::Files))
        dir.remove(name);
}

// A message that cannot be written is lost without any other report; the
// next one that can be is written as usual.
void StructuredLoggerTest::liveFileThatCannotBeOpened()
{
    const QString live = logPath();
    QVERIFY(QDir().mkdir(live));
    writeFile(live + u"/kept"_s, 1);
    handle(QtWarningMsg, nullptr, 0, nullptr, u"lost"_s);
    QVERIFY(QFileInfo(live).isDir());
    QCOMPARE(QDir(live).entryList(QDir::Files), QStringList{u"kept"_s});
    QVERIFY(!QFile::exists(live + u".1"_s));
    QVERIFY(QDir(live).removeRecursively());

    handle(QtWarningMsg, nullptr, 0, nullptr, u"written"_s);
    QCOMPARE(logLines().size(), 1);
    QCOMPARE(lastLine().value(u"message"_s).toString(), u"written"_s);
}

// A message that the full disk takes only in part is lost whole: the next
// one, written once there is room again, is a line of its own.
void StructuredLoggerTest::lineCutByAFullDisk()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString data = folder.filePath(u"data"_s);
    SmallFileSystem disk(data, 16 * 4096);
    if (!disk.isMounted())
        QSKIP(qPrintable(u"no small file system to fill: "_s + disk.error()));
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    const auto restore = qScopeGuard([&savedDataHome] {
        qputenv("XDG_DATA_HOME", savedDataHome);
        QString error;
        StructuredLogger::install(error);
    });
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    QString error;
    QVERIFY2(StructuredLogger::install(error), qPrintable(error));
    handle(QtWarningMsg, nullptr, 0, nullptr, u"before"_s);
    QCOMPARE(logLines().size(), 1);

    // Every page of the disk taken but the rest of the log's last one.
    const QString fillerPath = folder.filePath(u"data/filler"_s);
    {
        QFile filler(fillerPath);
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
    }
    handle(QtWarningMsg, nullptr, 0, nullptr, QString(8000, u'x'));
    QVERIFY(QFile::remove(fillerPath));
    handle(QtWarningMsg, nullptr, 0, nullptr, u"after"_s);

    QStringList messages;
    for (const QByteArray &line : logLines()) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        QVERIFY2(document.isObject(), line.left(100).constData());
        messages << document.object().value(u"message"_s).toString();
    }
    QCOMPARE(messages, (QStringList{u"before"_s, u"after"_s}));
}

void StructuredLoggerTest::lineWithoutSource()
{
    handle(QtWarningMsg, nullptr, 0, nullptr, u"plain 7"_s);
    const QList<QByteArray> lines = logLines();
    QCOMPARE(lines.size(), 1);
    const QByteArray &line = lines.constFirst();
    static const QRegularExpression shape(
        uR"(^\{"category":"default","level":"warning","message":"plain 7","processId":\d+,"threadId":"\d+","timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\}$)"_s);
    QVERIFY2(shape.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    QCOMPARE(QJsonDocument::fromJson(line).object().value(u"processId"_s).toInteger(),
             QCoreApplication::applicationPid());
}

void StructuredLoggerTest::lineWithSource()
{
    handle(QtInfoMsg, "src/thing.cpp", 42, "halvern.test", u"with source"_s);
    const QList<QByteArray> lines = logLines();
    QCOMPARE(lines.size(), 1);
    static const QRegularExpression order(
        uR"(^\{"category":"halvern.test","level":"info","line":42,"message":"with source","processId":\d+,"source":"src/thing.cpp","threadId":"\d+","timestamp":"[^"]+"\}$)"_s);
    QVERIFY2(order.match(QString::fromUtf8(lines.constFirst())).hasMatch(), lines.constFirst().constData());
}

void StructuredLoggerTest::cuts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("kept");
    // Where a character outside the BMP (two units) replaces two of the
    // text's, or -1: the cut never parts it.
    QTest::addColumn<int>("pairAt");

    QTest::newRow("message") << u"message"_s << 10000 << 8192 << -1;
    QTest::newRow("message at the limit") << u"message"_s << 8192 << 8192 << -1;
    QTest::newRow("category") << u"category"_s << 300 << 128 << -1;
    QTest::newRow("source") << u"source"_s << 600 << 512 << -1;
    QTest::newRow("message, pair across the cut") << u"message"_s << 10000 << 8191 << 8191;
    QTest::newRow("message, pair before the cut") << u"message"_s << 10000 << 8192 << 8190;
    QTest::newRow("category, pair across the cut") << u"category"_s << 300 << 127 << 127;
    QTest::newRow("source, pair across the cut") << u"source"_s << 600 << 511 << 511;
}

void StructuredLoggerTest::cuts()
{
    QFETCH(QString, key);
    QFETCH(int, given);
    QFETCH(int, kept);
    QFETCH(int, pairAt);

    // Characters outside Latin-1 count as one each, and JSON escapes do not count.
    QString text = QString(given - 2, u'é') + u"\"\n"_s;
    if (pairAt >= 0)
        text.replace(pairAt, 2, u"\U0001F600"_s);
    const QByteArray utf8 = text.toUtf8();
    const char *file = key == u"source"_s ? utf8.constData() : "f.cpp";
    const char *category = key == u"category"_s ? utf8.constData() : "c";
    const QString message = key == u"message"_s ? text : u"m"_s;
    handle(QtDebugMsg, file, 1, category, message);
    QCOMPARE(lastLine().value(key).toString(), text.left(kept));
}

void StructuredLoggerTest::levels_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("debug") << int(QtDebugMsg) << u"debug"_s;
    QTest::newRow("info") << int(QtInfoMsg) << u"info"_s;
    QTest::newRow("warning") << int(QtWarningMsg) << u"warning"_s;
    QTest::newRow("critical") << int(QtCriticalMsg) << u"critical"_s;
    // No message type has the value 7, yet QtMsgType can hold it (its
    // enumerators need three bits); 99 cannot be a QtMsgType at all.
    QTest::newRow("other") << 7 << u"unknown"_s;
}

void StructuredLoggerTest::levels()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QCOMPARE(StructuredLogger::levelName(QtMsgType(type)), name);
    handle(QtMsgType(type), nullptr, 0, nullptr, u"x"_s);
    QCOMPARE(lastLine().value(u"level"_s).toString(), name);
}

void StructuredLoggerTest::rotationBoundary_data()
{
    QTest::addColumn<qint64>("liveSize");
    QTest::addColumn<bool>("rotates");
    QTest::newRow("one byte short") << qint64(2097151) << false;
    QTest::newRow("at the limit") << qint64(2097152) << true;
}

void StructuredLoggerTest::rotationBoundary()
{
    QFETCH(qint64, liveSize);
    QFETCH(bool, rotates);

    const QString live = logPath();
    writeFile(live, liveSize);
    for (int n = 1; n <= 4; ++n)
        writeFile(live + u'.' + QString::number(n), n); // generation n is n bytes long

    qInfo("next");

    if (!rotates) {
        QFile file(live);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QCOMPARE(content.left(liveSize), QByteArray(liveSize, '\0'));
        const QByteArray appended = content.mid(liveSize);
        QVERIFY(appended.endsWith('\n'));
        QCOMPARE(QJsonDocument::fromJson(appended).object().value(u"message"_s).toString(), u"next"_s);
        for (int n = 1; n <= 4; ++n)
            QCOMPARE(QFileInfo(live + u'.' + QString::number(n)).size(), qint64(n));
        return;
    }
    QCOMPARE(logLines().size(), 1);
    QCOMPARE(lastLine().value(u"message"_s).toString(), u"next"_s);
    QCOMPARE(QFileInfo(live + u".1"_s).size(), liveSize);
    QCOMPARE(QFileInfo(live + u".2"_s).size(), qint64(1));
    QCOMPARE(QFileInfo(live + u".3"_s).size(), qint64(2));
    QCOMPARE(QFileInfo(live + u".4"_s).size(), qint64(3));
    QVERIFY(!QFile::exists(live + u".5"_s));
}

// Generations 1 to 4, one character each: "-" none, a digit a file of that
// many bytes, "D" a directory holding a file (no file removal takes it), "L"
// the live file as it was before the message.
void StructuredLoggerTest::rotationPastAStuckGeneration_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("oldest stuck, nothing can move") << u"123D"_s << u"123D"_s;
    QTest::newRow("oldest stuck, a gap below it") << u"12-D"_s << u"L12D"_s;
    QTest::newRow("oldest stuck, a gap further down") << u"1-3D"_s << u"L13D"_s;
}

void StructuredLoggerTest::rotationPastAStuckGeneration()
{
    QFETCH(QString, before);
    QFETCH(QString, after);

    const QString live = logPath();
    const qint64 liveSize = StructuredLogger::rotationBytes;
    writeFile(live, liveSize);
    for (int n = 1; n <= 4; ++n) {
        const QString path = live + u'.' + QString::number(n);
        QDir(path).removeRecursively();
        const QChar kind = before.at(n - 1);
        if (kind == u'D') {
            QVERIFY(QDir().mkdir(path));
            writeFile(path + u"/kept"_s, 1);
        } else if (kind.isDigit()) {
            writeFile(path, kind.digitValue());
        }
    }

    qInfo("next");

    for (int n = 1; n <= 4; ++n) {
        const QString path = live + u'.' + QString::number(n);
        const QFileInfo info(path);
        const QChar kind = after.at(n - 1);
        if (kind == u'-')
            QVERIFY2(!info.exists(), qPrintable(path));
        else if (kind == u'D')
            QVERIFY2(info.isDir(), qPrintable(path));
        else
            QCOMPARE(info.size(), kind == u'L' ? liveSize : qint64(kind.digitValue()));
    }
    // Not rotated, the message follows what the live file held.
    const qint64 kept = after.contains(u'L') ? 0 : liveSize;
    QFile file(live);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QCOMPARE(content.left(kept), QByteArray(kept, '\0'));
    QCOMPARE(QJsonDocument::fromJson(content.mid(kept)).object().value(u"message"_s).toString(), u"next"_s);
    QVERIFY(QDir(live + u".4"_s).removeRecursively());
}

void StructuredLoggerTest::concurrentWritersAcrossTheBoundary()
{
    // Start close to the limit so that the writers cross it more than once.
    writeFile(logPath(), StructuredLogger::rotationBytes - 4096);

    constexpr int threads = 8;
    constexpr int perThread = 700;
    const QString padding(700, u'p');
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([t, &padding] {
            for (int i = 0; i < perThread; ++i)
                qInfo("writer %d line %d %s", t, i, qPrintable(padding));
        }));
        workers.back()->start();
    }
    for (auto &worker : workers)
        QVERIFY(worker->wait(120000));

    const QDir dir(StructuredLogger::logDirectory());
    const QStringList files = dir.entryList(QDir::Files);
    QVERIFY2(files.size() <= 5, qPrintable(files.join(u',')));
    QVERIFY(files.contains(u"launcher.jsonl.1"_s));

    int parsed = 0;
    static const QRegularExpression keyPattern(u"[{,]\"([A-Za-z]+)\":"_s);
    static const QRegularExpression message(u"^writer (\\d) line (\\d+) p{700}$"_s);
    const QStringList keys = {u"category"_s, u"level"_s, u"message"_s, u"processId"_s, u"threadId"_s,
                              u"timestamp"_s};
    for (const QString &name : files) {
        for (const QByteArray &line : logLines(dir.absoluteFilePath(name))) {
            if (line.startsWith('\0'))
                continue; // the pre-filled zeros of the first generation
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, line.left(200).constData());
            // Keys appear in the text in alphabetical order.
            QStringList written;
            for (const auto &match : keyPattern.globalMatch(QString::fromUtf8(line)))
                written << match.captured(1);
            QCOMPARE(written, object.keys());
            QVERIFY(written.startsWith(keys.first()));
            for (const QString &key : keys)
                QVERIFY(written.contains(key));
            QVERIFY(message.match(object.value(u"message"_s).toString()).hasMatch());
            ++parsed;
        }
    }
    // Rotation drops the oldest generation, so not every line survives; the
    // newest ones always do.
    QVERIFY(parsed > threads * perThread / 2);
}

void StructuredLoggerTest::concurrentProcessesAcrossTheBoundary()
{
    // Two launchers may run at once (a second one hands its request over to
    // the first, a QML validation run goes alongside): both write the same
    // log. Each child writes its lines once every child is ready, so that
    // they cross the rotation boundary together.
    writeFile(logPath(), StructuredLogger::rotationBytes - 4096);

    constexpr int processes = 6;
    constexpr int perProcess = 1000;
    std::vector<std::unique_ptr<QProcess>> children;
    for (int p = 0; p < processes; ++p) {
        auto child = std::make_unique<QProcess>();
        child->setProgram(QCoreApplication::applicationFilePath());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HALVERN_LOGGER_WRITER_CHILD"_s, QString::number(p));
        environment.insert(u"HALVERN_LOGGER_WRITER_LINES"_s, QString::number(perProcess));
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start();
        QVERIFY(child->waitForStarted(60000));
        children.push_back(std::move(child));
    }
    for (auto &child : children) {
        while (!child->canReadLine())
            QVERIFY(child->waitForReadyRead(60000));
        QCOMPARE(child->readLine(), QByteArray("ready\n"));
    }
    for (auto &child : children) {
        QCOMPARE(child->write("go\n"), qint64(3));
        QVERIFY(child->waitForBytesWritten(60000));
    }
    for (auto &child : children) {
        QVERIFY(child->waitForFinished(120000));
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        QCOMPARE(child->exitCode(), 0);
    }

    // The lines fill less than three generations, so every one is kept, and
    // every rotated generation was a live file that had reached the size.
    const QDir dir(StructuredLogger::logDirectory());
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    int generationCount = 0;
    while (files.contains(u"launcher.jsonl.%1"_s.arg(generationCount + 1)))
        ++generationCount;
    QVERIFY2(generationCount >= 1, qPrintable(files.join(u',')));
    QCOMPARE(files.size(), generationCount + 1);
    for (int n = 1; n <= generationCount; ++n) {
        const QString name = u"launcher.jsonl.%1"_s.arg(n);
        QVERIFY2(QFileInfo(dir.absoluteFilePath(name)).size() >= StructuredLogger::rotationBytes,
                 qPrintable(u"%1: %2 bytes"_s.arg(name).arg(QFileInfo(dir.absoluteFilePath(name)).size())));
    }
    static const QRegularExpression message(u"^process (\\d) line (\\d+) p{700}$"_s);
    std::vector<int> seen(processes * perProcess);
    for (const QString &name : files) {
        for (QByteArray line : logLines(dir.absoluteFilePath(name))) {
            // The first line written follows the pre-filled zeros.
            while (line.startsWith('\0'))
                line.remove(0, 1);
            const QRegularExpressionMatch match =
                message.match(QJsonDocument::fromJson(line).object().value(u"message"_s).toString());
            QVERIFY2(match.hasMatch(), line.left(200).constData());
            ++seen.at(std::size_t(match.captured(1).toInt() * perProcess + match.captured(2).toInt()));
        }
    }
    QCOMPARE(std::count(seen.cbegin(), seen.cend(), 1), std::ptrdiff_t(seen.size()));
}

void StructuredLoggerTest::fatalIsWrittenBeforeAbort()
{
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HALVERN_LOGGER_FATAL_CHILD"_s, u"1"_s);
    // The sanitizer's own abort report is not what this test reads.
    environment.insert(u"ASAN_OPTIONS"_s, u"handle_abort=0"_s);
    child.setProcessEnvironment(environment);
    child.start();
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QJsonObject line = lastLine();
    QCOMPARE(line.value(u"level"_s).toString(), u"fatal"_s);
    QCOMPARE(line.value(u"message"_s).toString(), u"fatal end"_s);
    QVERIFY(line.value(u"processId"_s).toInteger() != QCoreApplication::applicationPid());
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("HALVERN_LOGGER_FATAL_CHILD")) {
        if (!installAsLauncher())
            return 2;
        qFatal("fatal end");
    }
    if (qEnvironmentVariableIsSet("HALVERN_LOGGER_WRITER_CHILD")) {
        if (!installAsLauncher())
            return 2;
        const int id = qEnvironmentVariableIntValue("HALVERN_LOGGER_WRITER_CHILD");
        const int lines = qEnvironmentVariableIntValue("HALVERN_LOGGER_WRITER_LINES");
        QFile input;
        QFile output;
        if (!input.open(stdin, QIODevice::ReadOnly) || !output.open(stdout, QIODevice::WriteOnly))
            return 3;
        output.write("ready\n");
        output.flush();
        if (input.readLine() != "go\n")
            return 4;
        const QByteArray padding(700, 'p');
        for (int i = 0; i < lines; ++i)
            qInfo("process %d line %d %s", id, i, padding.constData());
        return 0;
    }
    // Before any thread exists: the small file system stays inside this
    // process's own mount namespace.
    ReadOnlyMount::enterPrivateNamespace();
    StructuredLoggerTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_structuredlogger.moc"
