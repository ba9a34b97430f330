// Stands in for the game client in tests. It fetches its credentials over the
// launcher's pipe exactly as a client must: one CredentialRequest frame with
// its own process id and the launch id, one answer. The frames are built here
// by hand, apart from the launcher's codec, so that both sides are checked.
//
// Command line: --launcher-pipe <name> --launch-id <id> [--ready-fd <fd>]
// (the bootstrapper double passes the fd; one byte on it says "fetched").
//
// Environment:
//   CLIENT_DOUBLE_REPORT      file that receives one line per step
//   CLIENT_DOUBLE_MODE        comma list: no-fetch, fetch-twice, split,
//                             presence, presence-bad, hang, session-log
//                             (session-log: after the fetch, writes a finished
//                             session as the game client does, the main log
//                             "client-<UTC yyyyMMdd-HHmmss-zzz>-<own pid>.jsonl"
//                             and its ".exceptions.jsonl", into
//                             "$LOCALAPPDATA/Halvern/Telemetry", and reports
//                             "session-log <stem>")
//   CLIENT_DOUBLE_CLAIM_PID   the process id its frames name (default: its own)
//   CLIENT_DOUBLE_START_DELAY_MS  time to wait before the fetch
//   CLIENT_DOUBLE_START_WHEN  wait before the fetch until this file exists
//                             (at most 60 s)
//   CLIENT_DOUBLE_RETRY_MS    how long to ask again while "not bound" (3000)
//   CLIENT_DOUBLE_EXIT_AFTER_MS  time to run after the fetch (default 0)
//   CLIENT_DOUBLE_EXIT_WHEN   run after the fetch until this file exists
//                             (at most 60 s), then wait EXIT_AFTER_MS
//   CLIENT_DOUBLE_EXIT_CODE   exit code (default 0)
//   CLIENT_DOUBLE_SIGNAL      end by this signal instead

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStringList>
#include <QThread>
#include <QtEndian>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

void report(const std::string &line)
{
    const char *path = std::getenv("CLIENT_DOUBLE_REPORT");
    if (!path || !*path)
        return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

QByteArray header(quint16 type, quint32 length)
{
    QByteArray bytes("KTRB", 4);
    char field[4];
    qToLittleEndian<quint16>(1, field);
    bytes.append(field, 2);
    qToLittleEndian<quint16>(type, field);
    bytes.append(field, 2);
    qToLittleEndian<quint32>(length, field);
    bytes.append(field, 4);
    return bytes;
}

QByteArray identity(quint32 processId, const QByteArray &launchId)
{
    char field[4];
    qToLittleEndian<quint32>(processId, field);
    return QByteArray(field, 4) + launchId.leftJustified(36, '\0', true);
}

QByteArray presence(quint32 processId, const QByteArray &launchId, const QByteArray &name, quint16 level,
                    quint8 characterClass, quint16 morph)
{
    QByteArray payload = identity(processId, launchId);
    payload.append(char(name.size()));
    payload.append(name);
    char field[2];
    qToLittleEndian<quint16>(level, field);
    payload.append(field, 2);
    payload.append(char(characterClass));
    qToLittleEndian<quint16>(morph, field);
    payload.append(field, 2);
    return header(3, quint32(payload.size())) + payload;
}

// One connection, one frame, one answer.
QByteArray exchange(const QString &pipe, const QByteArray &frame, bool split)
{
    QLocalSocket socket;
    socket.connectToServer(pipe);
    if (!socket.waitForConnected(5000)) {
        report("connect-error " + socket.errorString().toStdString());
        return {};
    }
    if (split) {
        socket.write(frame.left(7));
        socket.waitForBytesWritten(1000);
        QThread::msleep(100);
        socket.write(frame.mid(7));
    } else {
        socket.write(frame);
    }
    socket.waitForBytesWritten(1000);
    QByteArray answer;
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer.append(socket.readAll());
    answer.append(socket.readAll());
    return answer;
}

quint32 statusOf(const QByteArray &answer)
{
    return answer.size() >= 16 ? qFromLittleEndian<quint32>(answer.constData() + 12) : 0xffffffffu;
}

void reportCredentials(const QByteArray &answer)
{
    std::string line = "fetch " + std::to_string(statusOf(answer)) + " bytes " + std::to_string(answer.size());
    if (answer.size() >= 17 && statusOf(answer) == 0) {
        const int nameLength = quint8(answer.at(16));
        if (answer.size() == 12 + 42 + nameLength) {
            // The ticket is written as hex so that its plain text exists in
            // no file and no test's memory.
            line += " name " + answer.mid(17, nameLength).toStdString() + " ticket-hex "
                + answer.mid(17 + nameLength, 36).toHex().toStdString() + " language "
                + std::to_string(int(answer.at(17 + nameLength + 36)));
        }
    }
    report(line);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A short session: an informational line with the versions, a warning and a
// memory sample in the main log, a captured exception in the other.
void writeSessionLog(quint32 self)
{
    const QString folder = QDir::cleanPath(qEnvironmentVariable("LOCALAPPDATA") + QStringLiteral("/Halvern/Telemetry"));
    const QString stem = QStringLiteral("client-%1-%2")
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
                             .arg(self);
    const QByteArray main =
        "{\"timestamp\":\"2025-03-01T12:00:00.000Z\",\"severity\":\"info\",\"event\":\"client.started\","
        "\"sdk_version\":\"1.4.0\",\"build_id\":\"local\"}\n"
        "{\"timestamp\":\"2025-03-01T12:00:01.500Z\",\"severity\":\"warning\",\"event\":\"render.slow\","
        "\"operation\":\"present\",\"frames\":120,\"message\":\"free text stays here\"}\n"
        "{\"severity\":\"info\",\"event\":\"process.memory.sample\",\"working_set_bytes\":1048576}\n";
    const QByteArray exceptions =
        "{\"timestamp\":\"2025-03-01T12:00:02.000Z\",\"severity\":\"error\",\"event\":\"exception.captured\","
        "\"source\":\"unhandled\",\"module\":\"Halvern.dll\",\"module_offset\":4096}\n";
    if (!QDir().mkpath(folder) || !writeFile(QDir(folder).filePath(stem + QStringLiteral(".jsonl")), main)
        || !writeFile(QDir(folder).filePath(stem + QStringLiteral(".exceptions.jsonl")), exceptions)) {
        report("session-log-error " + folder.toStdString());
        return;
    }
    report("session-log " + stem.toStdString());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    auto option = [&arguments](const char *name) {
        const qsizetype at = arguments.indexOf(QString::fromLatin1(name));
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
    };
    const QString pipe = option("--launcher-pipe");
    const QByteArray launchId = option("--launch-id").toLatin1();
    bool haveReadyFd = false;
    const int readyFd = option("--ready-fd").toInt(&haveReadyFd);
    const QStringList mode = QString::fromLocal8Bit(qgetenv("CLIENT_DOUBLE_MODE")).split(QLatin1Char(','));

    const quint32 self = quint32(::getpid());
    report("pid " + std::to_string(self));
    bool claimsOther = false;
    const quint32 claimed = qEnvironmentVariableIntValue("CLIENT_DOUBLE_CLAIM_PID", &claimsOther);
    const quint32 named = claimsOther ? claimed : self;
    const int startDelay = qEnvironmentVariableIntValue("CLIENT_DOUBLE_START_DELAY_MS");
    if (startDelay > 0)
        QThread::msleep(startDelay);
    const QString startWhen = qEnvironmentVariable("CLIENT_DOUBLE_START_WHEN");
    for (int waited = 0; !startWhen.isEmpty() && !QFileInfo::exists(startWhen) && waited < 60000; waited += 20)
        QThread::msleep(20);

    if (!mode.contains(QLatin1String("no-fetch"))) {
        const QByteArray request = header(1, 40) + identity(named, launchId);
        // "Not bound yet" (1) means the launcher has not yet read the
        // bootstrapper's report of this process; ask again for a while.
        const int retryFor = qEnvironmentVariableIsSet("CLIENT_DOUBLE_RETRY_MS")
            ? qEnvironmentVariableIntValue("CLIENT_DOUBLE_RETRY_MS") : 3000;
        QByteArray answer;
        for (int waited = 0;; waited += 100) {
            answer = exchange(pipe, request, mode.contains(QLatin1String("split")));
            if (statusOf(answer) != 1 || waited >= retryFor)
                break;
            QThread::msleep(100);
        }
        reportCredentials(answer);
        if (mode.contains(QLatin1String("fetch-twice")))
            reportCredentials(exchange(pipe, request, false));
    }
    if (haveReadyFd) {
        [[maybe_unused]] const ssize_t written = ::write(readyFd, "1", 1);
        ::close(readyFd);
    }

    if (mode.contains(QLatin1String("presence"))) {
        const QByteArray answer = exchange(pipe, presence(self, launchId, "Aldric_7", 42, 2, 1234), false);
        report("presence " + std::to_string(statusOf(answer)) + " type "
               + std::to_string(answer.size() >= 8 ? qFromLittleEndian<quint16>(answer.constData() + 6) : 0));
    }
    if (mode.contains(QLatin1String("presence-bad"))) {
        const QByteArray answer = exchange(pipe, presence(self, launchId, "Al-dric", 0, 4, 10000), false);
        report("presence " + std::to_string(statusOf(answer)));
    }
    if (mode.contains(QLatin1String("session-log")))
        writeSessionLog(self);
    report("done");

    if (mode.contains(QLatin1String("hang"))) {
        for (;;)
            ::pause();
    }
    const QString exitWhen = qEnvironmentVariable("CLIENT_DOUBLE_EXIT_WHEN");
    for (int waited = 0; !exitWhen.isEmpty() && !QFileInfo::exists(exitWhen) && waited < 60000; waited += 20)
        QThread::msleep(20);
    const int runFor = qEnvironmentVariableIntValue("CLIENT_DOUBLE_EXIT_AFTER_MS");
    if (runFor > 0)
        QThread::msleep(runFor);
    bool haveSignal = false;
    const int signalNumber = qEnvironmentVariableIntValue("CLIENT_DOUBLE_SIGNAL", &haveSignal);
    if (haveSignal) {
        std::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
    }
    return qEnvironmentVariableIntValue("CLIENT_DOUBLE_EXIT_CODE");
}
