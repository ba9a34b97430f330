// A Discord client that the presence tests run as another user.
//   <socket path> <time limit ms>
// Listens on the path and prints "listening"; for a connection it prints
// "connected" and, once the other side has gone or the time is up, "received"
// with the hex of every byte that came in, then ends.
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 2;
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    if (!server.listen(arguments.at(1)))
        return 1;
    std::printf("listening\n");
    std::fflush(stdout);

    QByteArray received;
    auto finish = [&] {
        std::printf("received %s\n", received.toHex().constData());
        std::fflush(stdout);
        app.exit(0);
    };
    QObject::connect(&server, &QLocalServer::newConnection, &app, [&] {
        QLocalSocket *socket = server.nextPendingConnection();
        if (!socket)
            return;
        std::printf("connected\n");
        std::fflush(stdout);
        QObject::connect(socket, &QLocalSocket::readyRead, &app, [&received, socket] {
            received += socket->readAll();
        });
        QObject::connect(socket, &QLocalSocket::disconnected, &app, finish);
    });
    QTimer::singleShot(arguments.at(2).toInt(), &app, finish);
    return app.exec();
}
