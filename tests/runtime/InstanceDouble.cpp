// A second launcher process for the single-instance tests.
//   launch <server name> <time limit ms> [arguments...]
//       does what a starting launcher does: becomes the primary instance and
//       reports what it is asked ("primary", "activate", "url <encoded>"),
//       or notifies the primary one ("notified" / "failed", exit 0 / 1);
//       with INSTANCE_DOUBLE_WAIT set it says "waiting" and reads a line
//       from its standard input before it notifies;
//   raw <socket path> <hex bytes> <wait ms>
//       connects, writes the bytes and prints "answer <hex>" with what came
//       back before the primary closed or the wait ended.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTextStream>

#include <cstdio>

#include "runtime/LauncherUrlProtocol.h"
#include "runtime/SingleInstanceGuard.h"

using namespace Qt::StringLiterals;

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int launch(QCoreApplication &application, const QStringList &arguments)
{
    SingleInstanceGuard guard(arguments.at(2));
    if (guard.tryBecomePrimary()) {
        QObject::connect(&guard, &SingleInstanceGuard::activationRequested, [] { say("activate"); });
        QObject::connect(&guard, &SingleInstanceGuard::urlActivationRequested,
                         [](const QUrl &url) { say("url " + url.toEncoded()); });
        say("primary");
        return application.exec();
    }
    const int timeoutMs = arguments.at(3).toInt();
    if (qEnvironmentVariableIsSet("INSTANCE_DOUBLE_WAIT")) {
        say("waiting");
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 1;
    }
    const std::optional<QUrl> url = findLauncherUrlArgument(arguments);
    const bool notified = url ? guard.notifyPrimary(*url, timeoutMs) : guard.notifyPrimary(timeoutMs);
    say(notified ? "notified" : "failed");
    return notified ? 0 : 1;
}

int raw(const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(arguments.at(2));
    if (!socket.waitForConnected(2000)) {
        say("connect-error " + socket.errorString().toUtf8());
        return 2;
    }
    socket.write(QByteArray::fromHex(arguments.at(3).toLatin1()));
    socket.waitForBytesWritten(2000);
    QByteArray answer;
    QElapsedTimer elapsed;
    elapsed.start();
    const int waitMs = arguments.at(4).toInt();
    while (socket.state() == QLocalSocket::ConnectedState && elapsed.elapsed() < waitMs) {
        socket.waitForReadyRead(int(qMax<qint64>(1, waitMs - elapsed.elapsed())));
        answer += socket.readAll();
    }
    answer += socket.readAll();
    say("answer " + answer.toHex());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() >= 4 && arguments.at(1) == u"launch"_s)
        return launch(application, arguments);
    if (arguments.size() == 5 && arguments.at(1) == u"raw"_s)
        return raw(arguments);
    say("usage: instance_double launch <name> <ms> [args...] | raw <path> <hex> <ms>");
    return 64;
}
