#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/InstanceLock.h"
#include "runtime/SingleInstanceGuard.h"
#include "support/EventOrder.h"
#include "support/LocalSocketOrder.h"

using namespace Qt::StringLiterals;

namespace {

const QString ServerName = u"Halvern.Tarnwick.v1"_s;

QString runtimeDirectory()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

QString socketPath(const QString &name = ServerName)
{
    return runtimeDirectory() + u'/' + name;
}

// What a guard signalled, in order.
struct Recorder
{
    explicit Recorder(SingleInstanceGuard &guard)
    {
        QObject::connect(&guard, &SingleInstanceGuard::activationRequested, &guard,
                         [this] { events.append(u"activate"_s); });
        QObject::connect(&guard, &SingleInstanceGuard::urlActivationRequested, &guard, [this](const QUrl &url) {
            events.append(url.isValid() ? u"url "_s + QString::fromLatin1(url.toEncoded()) : u"url invalid"_s);
        });
    }
    QStringList events;
};

// A raw client on the channel, driven from the test's event loop.
struct ChannelClient
{
    explicit ChannelClient(const QString &path)
    {
        socket.connectToServer(path);
    }
    bool connected() { return socket.state() == QLocalSocket::ConnectedState || socket.waitForConnected(2000); }
    bool closed() const { return socket.state() == QLocalSocket::UnconnectedState; }
    QByteArray answer()
    {
        received += socket.readAll();
        return received;
    }
    QLocalSocket socket;
    QByteArray received;
};

bool writeEmptyFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

QStringList outputLines(QProcess &process)
{
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class SingleInstanceGuardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstClaimsLaterOnesDoNot();
    void secondProcessForwardsItsCommand_data();
    void secondProcessForwardsItsCommand();
    void twoLaunchersStartedAtOnce();
    void killedPrimaryDoesNotBlockTheNext();
    void releasedOnDestruction();
    void lockHasOneHolderAtATime();
    void validationRunHasItsOwnInstance();
    void channelFraming_data();
    void channelFraming();
    void commandSplitOverWrites();
    void clientLeavingEarlyCausesNothing();
    void silentClientIsCutOff();
    void connectionsAreLimited();
    void otherUsersAreRefused();
    void notifyWithoutPrimaryFailsAfterTimeLimit();
    void oversizedUrlIsNotSent();
    void unsafeRuntimeFolderOrLockFileRefused();
    void deepRuntimeFolder_data();
    void deepRuntimeFolder();

private:
    void waitForLine(QProcess &process, QStringList &lines, const QString &line)
    {
        QTRY_VERIFY_WITH_TIMEOUT((lines += outputLines(process), lines.contains(line)), 10000);
    }
};

void SingleInstanceGuardTest::firstClaimsLaterOnesDoNot()
{
    SingleInstanceGuard first(ServerName);
    QVERIFY(first.tryBecomePrimary());
    QVERIFY(first.tryBecomePrimary());
    SingleInstanceGuard second(ServerName);
    QVERIFY(!second.tryBecomePrimary());

    // The lock file is the user's own and no one else's to read.
    const QString lockPath = socketPath() + u".Mutex"_s;
    struct stat status{};
    QCOMPARE(::lstat(QFile::encodeName(lockPath).constData(), &status), 0);
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(status.st_uid, ::geteuid());
    QCOMPARE(::lstat(QFile::encodeName(socketPath()).constData(), &status), 0);
    QVERIFY(S_ISSOCK(status.st_mode));
    QCOMPARE(status.st_mode & 077, mode_t(0));
}

void SingleInstanceGuardTest::secondProcessForwardsItsCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("events");
    // The primary gets to its event loop only once the second launcher has
    // given up (still starting, or busy); it must still carry the command
    // out once, however long the second one waited for the answer.
    QTest::addColumn<bool>("busy");

    const QList<std::pair<QStringList, QStringList>> commands{
        {QStringList(), QStringList{u"activate"_s}},
        {QStringList{u"--unrelated"_s, u"halvern-launcher://market/payment-complete?status=credited"_s},
         QStringList{u"activate"_s, u"url halvern-launcher://market/payment-complete?status=credited"_s}},
        {QStringList{u"halvern-launcher://market/other?status=credited"_s}, QStringList{u"activate"_s}},
        {QStringList{u"halvern-launcher://MARKET/payment-cancelled?status=cancell%65d"_s},
         QStringList{u"activate"_s, u"url halvern-launcher://market/payment-cancelled?status=cancelled"_s}},
    };
    const QStringList names{u"activate"_s, u"payment callback"_s, u"not a callback"_s, u"encoded"_s};
    for (const bool busy : {false, true}) {
        for (qsizetype i = 0; i < commands.size(); ++i) {
            QTest::newRow(qPrintable(busy ? names.at(i) + u", primary busy"_s : names.at(i)))
                << commands.at(i).first << commands.at(i).second << busy;
        }
    }
}

void SingleInstanceGuardTest::secondProcessForwardsItsCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, events);
    QFETCH(bool, busy);

    SingleInstanceGuard primary(ServerName);
    QVERIFY(primary.tryBecomePrimary());
    Recorder recorder(primary);

    QProcess second;
    second.start(QStringLiteral(INSTANCE_DOUBLE),
                 QStringList{u"launch"_s, ServerName, busy ? u"1000"_s : u"2000"_s} + arguments);
    QVERIFY(second.waitForStarted());
    if (busy) {
        // No event loop runs here until the second launcher has given up.
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(outputLines(second), QStringList{u"failed"_s});
        QCOMPARE(second.exitCode(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.events.mid(0, events.size()), events, 5000);
        // Connections are taken in order: once a later one is answered,
        // every command the second launcher left has been read.
        ChannelClient marker(socketPath());
        QVERIFY(marker.connected());
        marker.socket.write("ACTIVATE\n");
        QTRY_COMPARE_WITH_TIMEOUT(marker.answer(), QByteArray("OK\n"), 5000);
        QCOMPARE(recorder.events, events + QStringList{u"activate"_s});
        return;
    }
    // The event loop must run while the second one waits for its answer.
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(outputLines(second), QStringList{u"notified"_s});
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE(recorder.events, events);
}

void SingleInstanceGuardTest::twoLaunchersStartedAtOnce()
{
    QProcess first;
    QProcess second;
    for (QProcess *process : {&first, &second})
        process->start(QStringLiteral(INSTANCE_DOUBLE), {u"launch"_s, ServerName, u"5000"_s});
    QVERIFY(first.waitForStarted());
    QVERIFY(second.waitForStarted());

    QStringList firstLines;
    QStringList secondLines;
    QTRY_VERIFY_WITH_TIMEOUT((firstLines += outputLines(first), secondLines += outputLines(second),
                              firstLines.contains(u"primary"_s) || secondLines.contains(u"primary"_s)),
                             10000);
    const bool firstIsPrimary = firstLines.contains(u"primary"_s);
    QProcess &primary = firstIsPrimary ? first : second;
    QProcess &secondary = firstIsPrimary ? second : first;
    QStringList &primaryLines = firstIsPrimary ? firstLines : secondLines;

    QTRY_COMPARE_WITH_TIMEOUT(secondary.state(), QProcess::NotRunning, 10000);
    QCOMPARE(secondary.exitCode(), 0);
    QVERIFY((firstIsPrimary ? secondLines : firstLines).contains(u"primary"_s) == false);
    waitForLine(primary, primaryLines, u"activate"_s);
    primary.kill();
    QVERIFY(primary.waitForFinished());
}

void SingleInstanceGuardTest::killedPrimaryDoesNotBlockTheNext()
{
    QProcess crashed;
    crashed.start(QStringLiteral(INSTANCE_DOUBLE), {u"launch"_s, ServerName, u"2000"_s});
    QStringList lines;
    waitForLine(crashed, lines, u"primary"_s);
    crashed.kill();
    QVERIFY(crashed.waitForFinished());
    // It left its socket file behind.
    QVERIFY(QFileInfo::exists(socketPath()));

    SingleInstanceGuard next(ServerName);
    QVERIFY(next.tryBecomePrimary());
    QSignalSpy activations(&next, &SingleInstanceGuard::activationRequested);
    QProcess second;
    second.start(QStringLiteral(INSTANCE_DOUBLE), {u"launch"_s, ServerName, u"2000"_s});
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(activations.size(), 1);
}

void SingleInstanceGuardTest::releasedOnDestruction()
{
    auto first = std::make_unique<SingleInstanceGuard>(ServerName);
    QVERIFY(first->tryBecomePrimary());
    first.reset();
    // Nothing is left behind: a validation run's instance has a name of its
    // own, and each would otherwise leave a file in the runtime folder.
    QVERIFY(!QFileInfo::exists(socketPath()));
    QVERIFY(!QFileInfo::exists(socketPath() + u".Mutex"_s));

    SingleInstanceGuard next(ServerName);
    QVERIFY(next.tryBecomePrimary());
    QSignalSpy activations(&next, &SingleInstanceGuard::activationRequested);
    QProcess second;
    second.start(QStringLiteral(INSTANCE_DOUBLE), {u"launch"_s, ServerName, u"2000"_s});
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(activations.size(), 1);
}

// Launchers that claim and give up the lock side by side, each through a
// descriptor of its own: the file a holder removes as it lets go must never
// be locked again by one that opened it just before.
void SingleInstanceGuardTest::lockHasOneHolderAtATime()
{
    const QString path = socketPath() + u".Mutex"_s;
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    std::atomic<int> acquired{0};
    const auto claimer = [&] {
        Platform::InstanceLock lock;
        for (int i = 0; i < 3000; ++i) {
            int error = 0;
            const Platform::InstanceLock::Result result = lock.acquire(path, error);
            if (result == Platform::InstanceLock::Result::Failed) {
                ++failures;
                continue;
            }
            if (result != Platform::InstanceLock::Result::Acquired)
                continue;
            ++acquired;
            if (holders.fetch_add(1) != 0)
                ++overlaps;
            QThread::yieldCurrentThread();
            holders.fetch_sub(1);
            lock.release();
        }
    };
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back(QThread::create(claimer));
        threads.back()->start();
    }
    for (const std::unique_ptr<QThread> &thread : threads)
        QVERIFY(thread->wait());
    QCOMPARE(overlaps.load(), 0);
    QCOMPARE(failures.load(), 0);
    QVERIFY(acquired.load() > 0);
    QVERIFY(!QFileInfo::exists(path));
}

void SingleInstanceGuardTest::validationRunHasItsOwnInstance()
{
    SingleInstanceGuard launcher(ServerName);
    QVERIFY(launcher.tryBecomePrimary());
    QSignalSpy launcherActivations(&launcher, &SingleInstanceGuard::activationRequested);
    const QString validationName = u"Halvern.Tarnwick.QmlValidation.%1"_s.arg(QCoreApplication::applicationPid());
    SingleInstanceGuard validation(validationName);
    QVERIFY(validation.tryBecomePrimary());
    QSignalSpy validationActivations(&validation, &SingleInstanceGuard::activationRequested);

    QProcess second;
    second.start(QStringLiteral(INSTANCE_DOUBLE), {u"launch"_s, validationName, u"2000"_s});
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(validationActivations.size(), 1);
    QCOMPARE(launcherActivations.size(), 0);
}

void SingleInstanceGuardTest::channelFraming_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("events");

    const QByteArray callback = "halvern-launcher://market/payment-complete?status=pending";
    QTest::newRow("activate") << QByteArray("ACTIVATE\n") << QByteArray("OK\n") << QStringList{u"activate"_s};
    QTest::newRow("open") << "OPEN " + callback + '\n' << QByteArray("OK\n")
                          << QStringList{u"activate"_s, u"url "_s + QString::fromLatin1(callback)};
    QTest::newRow("open, not validated here")
        << QByteArray("OPEN https://example.invalid/x\n") << QByteArray("OK\n")
        << QStringList{u"activate"_s, u"url https://example.invalid/x"_s};
    QTest::newRow("open, unparsable url")
        << QByteArray("OPEN halvern-launcher://market/%zz\n") << QByteArray("OK\n")
        << QStringList{u"activate"_s, u"url invalid"_s};
    QTest::newRow("carriage return") << QByteArray("ACTIVATE\r\n") << QByteArray() << QStringList();
    QTest::newRow("lower case") << QByteArray("activate\n") << QByteArray() << QStringList();
    QTest::newRow("unknown") << QByteArray("HELLO\n") << QByteArray() << QStringList();
    QTest::newRow("only the first line counts")
        << QByteArray("ACTIVATE\nOPEN x\n") << QByteArray("OK\n") << QStringList{u"activate"_s};

    // A whole line of exactly 4096 bytes is taken, one more byte is not.
    QByteArray longest = "OPEN " + callback + '&';
    longest += QByteArray(4095 - longest.size(), 'a') + '\n';
    QCOMPARE(longest.size(), 4096);
    QTest::newRow("4096 bytes") << longest << QByteArray("OK\n")
                                << QStringList{u"activate"_s, u"url "_s + QString::fromLatin1(longest.mid(5, 4090))};
    QByteArray tooLong = longest;
    tooLong.insert(5 + callback.size() + 1, 'a');
    QTest::newRow("4097 bytes with line feed") << tooLong << QByteArray() << QStringList();
    QTest::newRow("4097 bytes without line feed") << QByteArray(4097, 'A') << QByteArray() << QStringList();
    QTest::newRow("flood") << QByteArray(1 << 20, 'A') << QByteArray() << QStringList();
}

void SingleInstanceGuardTest::channelFraming()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, events);

    SingleInstanceGuard primary(ServerName);
    QVERIFY(primary.tryBecomePrimary());
    Recorder recorder(primary);
    ChannelClient client(socketPath());
    QVERIFY(client.connected());
    client.socket.write(sent);
    // Every case ends with the primary closing the connection, answered or not.
    QTRY_VERIFY_WITH_TIMEOUT((client.answer(), client.closed()), 3000);
    QCOMPARE(client.answer(), answer);
    QCOMPARE(recorder.events, events);
}

void SingleInstanceGuardTest::commandSplitOverWrites()
{
    SingleInstanceGuard primary(ServerName);
    QVERIFY(primary.tryBecomePrimary());
    Recorder recorder(primary);
    ChannelClient client(socketPath());
    QVERIFY(client.connected());
    // Each piece is checked once the primary has read it.
    client.socket.write("OPEN halvern-launcher://market/pay");
    client.socket.flush();
    QTRY_COMPARE_WITH_TIMEOUT(unreadByPeer(client.socket), 0, 5000);
    QVERIFY(flushQueuedCalls());
    QVERIFY(recorder.events.isEmpty());
    client.socket.write("ment-cancelled?status=cancelled");
    client.socket.flush();
    QTRY_COMPARE_WITH_TIMEOUT(unreadByPeer(client.socket), 0, 5000);
    QVERIFY(flushQueuedCalls());
    QVERIFY(recorder.events.isEmpty());
    QVERIFY(!client.closed());
    client.socket.write("\n");
    QTRY_VERIFY_WITH_TIMEOUT((client.answer(), client.closed()), 3000);
    QCOMPARE(client.answer(), QByteArray("OK\n"));
    QCOMPARE(recorder.events,
             (QStringList{u"activate"_s, u"url halvern-launcher://market/payment-cancelled?status=cancelled"_s}));
}

void SingleInstanceGuardTest::clientLeavingEarlyCausesNothing()
{
    SingleInstanceGuard primary(ServerName);
    QVERIFY(primary.tryBecomePrimary());
    Recorder recorder(primary);
    {
        ChannelClient client(socketPath());
        QVERIFY(client.connected());
        client.socket.write("ACTIVATE");
        client.socket.waitForBytesWritten(1000);
    }
    // The primary still serves the next one. Connections are taken in the
    // order they came, and the first one's bytes and end were there before
    // the next one existed: once the next one is answered, the first was
    // handled, and only the next one's command was carried out.
    ChannelClient next(socketPath());
    QVERIFY(next.connected());
    next.socket.write("ACTIVATE\n");
    QTRY_COMPARE_WITH_TIMEOUT(next.answer(), QByteArray("OK\n"), 3000);
    QVERIFY(flushQueuedCalls());
    QCOMPARE(recorder.events, QStringList{u"activate"_s});
}

void SingleInstanceGuardTest::silentClientIsCutOff()
{
    SingleInstanceGuard primary(ServerName);
    QVERIFY(primary.tryBecomePrimary());
    Recorder recorder(primary);
    ChannelClient client(socketPath());
    QVERIFY(client.connected());
    client.socket.write("ACTIV");
    QElapsedTimer elapsed;
    elapsed.start();
    QTRY_VERIFY_WITH_TIMEOUT(client.closed(), SingleInstanceGuard::ConnectionTimeoutMs + 3000);
    // A coarse timer may fire up to 5 % early.
    QVERIFY2(elapsed.elapsed() >= SingleInstanceGuard::ConnectionTimeoutMs * 94 / 100,
             qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(client.answer(), QByteArray());
    QVERIFY(recorder.events.isEmpty());
}

void SingleInstanceGuardTest::connectionsAreLimited()
{
    SingleInstanceGuard primary(ServerName);
    QVERIFY(primary.tryBecomePrimary());
    Recorder recorder(primary);
    // A second launcher, started now and told to go once the idle
    // connections are there: its start-up may take a while.
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"INSTANCE_DOUBLE_WAIT"_s, u"1"_s);
    second.setProcessEnvironment(environment);
    const QString url = u"halvern-launcher://market/payment-complete?status=credited"_s;
    second.start(QStringLiteral(INSTANCE_DOUBLE), QStringList{u"launch"_s, ServerName, u"2000"_s, url});
    QVERIFY(second.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(second.canReadLine(), 20000);
    QCOMPARE(second.readLine(), QByteArray("waiting\n"));

    QElapsedTimer sinceIdle;
    sinceIdle.start();
    std::vector<std::unique_ptr<ChannelClient>> idle;
    for (int i = 0; i < SingleInstanceGuard::MaximumConnections; ++i) {
        idle.push_back(std::make_unique<ChannelClient>(socketPath()));
        QVERIFY(idle.back()->connected());
    }
    // Connections are taken in order: the one past the cap closes the oldest
    // idle one, and is served.
    ChannelClient extra(socketPath());
    QVERIFY(extra.connected());
    QTRY_VERIFY_WITH_TIMEOUT(idle.front()->closed(), 2000);
    extra.socket.write("ACTIVATE\n");
    QTRY_COMPARE_WITH_TIMEOUT(extra.answer(), QByteArray("OK\n"), 2000);

    // The second launcher still gets its URL through within its 2000 ms.
    second.write("go\n");
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
    QCOMPARE(outputLines(second), QStringList{u"notified"_s});
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(recorder.events, (QStringList{u"activate"_s, u"activate"_s, u"url "_s + url}));
    // It closed idle connections, not their cut-off (which a very slow run
    // may have reached by now): the newest one is still open.
    if (sinceIdle.elapsed() < SingleInstanceGuard::ConnectionTimeoutMs * 9 / 10)
        QVERIFY(!idle.back()->closed());
}

void SingleInstanceGuardTest::otherUsersAreRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run the client as another user");
    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    if (setpriv.isEmpty())
        QSKIP("setpriv is not installed");

    SingleInstanceGuard primary(ServerName);
    QVERIFY(primary.tryBecomePrimary());
    Recorder recorder(primary);

    // Open the way to the socket for everyone, so that only the guard's own
    // check of the peer stands between the other user and the channel.
    const QString runtime = runtimeDirectory();
    const QString parent = QFileInfo(runtime).absolutePath();
    const QFile::Permissions runtimeWas = QFile::permissions(runtime);
    const QFile::Permissions parentWas = QFile::permissions(parent);
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(runtime, runtimeWas);
        QFile::setPermissions(parent, parentWas);
    });
    QVERIFY(QFile::setPermissions(parent, parentWas | QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(runtime, runtimeWas | QFileDevice::ExeOther));
    QCOMPARE(::chmod(QFile::encodeName(socketPath()).constData(), 0777), 0);

    const QStringList rawActivate{u"raw"_s, socketPath(), QString::fromLatin1(QByteArray("ACTIVATE\n").toHex()),
                                  u"1500"_s};
    QProcess foreign;
    foreign.start(setpriv, QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                       QStringLiteral(INSTANCE_DOUBLE)} + rawActivate);
    QVERIFY(foreign.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(foreign.state(), QProcess::NotRunning, 10000);
    // It did connect, and got nothing.
    QCOMPARE(outputLines(foreign), QStringList{u"answer "_s});
    QCOMPARE(foreign.exitCode(), 0);
    QVERIFY(recorder.events.isEmpty());

    // The same program as our own user is answered.
    QProcess own;
    own.start(QStringLiteral(INSTANCE_DOUBLE), rawActivate);
    QTRY_COMPARE_WITH_TIMEOUT(own.state(), QProcess::NotRunning, 10000);
    QCOMPARE(outputLines(own), QStringList{u"answer "_s + QString::fromLatin1(QByteArray("OK\n").toHex())});
    QCOMPARE(recorder.events, QStringList{u"activate"_s});
}

void SingleInstanceGuardTest::notifyWithoutPrimaryFailsAfterTimeLimit()
{
    SingleInstanceGuard secondary(ServerName);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Could not notify the primary launcher instance: .+"_s));
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!secondary.notifyPrimary(600));
    QVERIFY2(elapsed.elapsed() >= 600, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY2(elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));
}

void SingleInstanceGuardTest::oversizedUrlIsNotSent()
{
    SingleInstanceGuard primary(ServerName);
    QVERIFY(primary.tryBecomePrimary());
    QSignalSpy activations(&primary, &SingleInstanceGuard::activationRequested);
    SingleInstanceGuard secondary(ServerName);
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    const QUrl url(u"halvern-launcher://market/payment-complete?status="_s + QString(4096, u'a'));
    QVERIFY(url.isValid());
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!secondary.notifyPrimary(url, 2000));
    QVERIFY(elapsed.elapsed() < 500);
    // A command sent before would be handled before this later one.
    ChannelClient later(socketPath());
    QVERIFY(later.connected());
    later.socket.write("ACTIVATE\n");
    QTRY_COMPARE_WITH_TIMEOUT(later.answer(), QByteArray("OK\n"), 3000);
    QVERIFY(flushQueuedCalls());
    QCOMPARE(activations.size(), 1);
}

void SingleInstanceGuardTest::unsafeRuntimeFolderOrLockFileRefused()
{
    const QString runtime = runtimeDirectory();
    QFile::remove(socketPath() + u".Mutex"_s);
    {
        // A runtime folder that is a link to elsewhere is not used.
        QTemporaryDir elsewhere;
        const QString link = elsewhere.filePath(u"link"_s);
        QVERIFY(QFile::link(runtime, link));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(link));
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime)); });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^QStandardPaths: runtime directory .*"_s));
        SingleInstanceGuard guard(ServerName);
        guard.tryBecomePrimary();
        QVERIFY(!QFileInfo::exists(runtime + u'/' + ServerName + u".Mutex"_s));
        QVERIFY(!QFileInfo::exists(runtime + u'/' + ServerName));
    }
    // A lock "file" that points elsewhere is never followed.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(u"target"_s);
    QVERIFY(QFile::link(target, socketPath() + u".Mutex"_s));
    SingleInstanceGuard guard(ServerName);
    QVERIFY(!guard.tryBecomePrimary());
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(QFile::remove(socketPath() + u".Mutex"_s));

    // Nor is a lock file that another user put there.
    if (::geteuid() == 0) {
        QVERIFY(writeEmptyFile(socketPath() + u".Mutex"_s));
        QCOMPARE(::chown(QFile::encodeName(socketPath() + u".Mutex"_s).constData(), 65534, 65534), 0);
        QVERIFY(!guard.tryBecomePrimary());
        QVERIFY(QFile::remove(socketPath() + u".Mutex"_s));
    }
    QVERIFY(guard.tryBecomePrimary());
}

void SingleInstanceGuardTest::deepRuntimeFolder_data()
{
    QTest::addColumn<bool>("belowTemp");
    // The length of the instance socket's path in the runtime folder; 0 for
    // a folder name of 110 characters.
    QTest::addColumn<int>("socketPathLength");
    QTest::newRow("runtime folder") << false << 0;
    QTest::newRow("no runtime folder set, temp folder") << true << 0;
    for (const int length : {106, 107, 108})
        QTest::addRow("socket path of %d bytes", length) << false << length;
}

// A runtime folder deeper than a local socket's path may be long (Qt takes
// names of at most 106 bytes), given or Qt's own below the temp folder, or
// just at that limit: a launcher still becomes the primary one, and a second
// one started alike reaches it.
void SingleInstanceGuardTest::deepRuntimeFolder()
{
    QFETCH(bool, belowTemp);
    QFETCH(int, socketPathLength);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const qsizetype folderLength = socketPathLength == 0
        ? 110
        : socketPathLength - QFile::encodeName(base.path()).size() - 2 - ServerName.size();
    QVERIFY(folderLength > 0);
    const QString deep = base.filePath(QString(folderLength, u'd'));
    QVERIFY(QDir().mkdir(deep));
    QCOMPARE(::chmod(QFile::encodeName(deep).constData(), 0700), 0);

    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemp = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTemp);
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (belowTemp) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^QStandardPaths: XDG_RUNTIME_DIR not set"_s));
        qunsetenv("XDG_RUNTIME_DIR");
        environment.remove(u"XDG_RUNTIME_DIR"_s);
        qputenv("TMPDIR", QFile::encodeName(deep));
        environment.insert(u"TMPDIR"_s, deep);
    } else {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
        environment.insert(u"XDG_RUNTIME_DIR"_s, deep);
    }

    SingleInstanceGuard primary(ServerName);
    QVERIFY(primary.tryBecomePrimary());
    Recorder recorder(primary);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(INSTANCE_DOUBLE), QStringList{u"launch"_s, ServerName, u"2000"_s});
    QVERIFY(second.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
    QCOMPARE(outputLines(second), QStringList{u"notified"_s});
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE(recorder.events, QStringList{u"activate"_s});
}

QTEST_GUILESS_MAIN(SingleInstanceGuardTest)
#include "tst_SingleInstanceGuard.moc"
