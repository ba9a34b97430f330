// The operating-system layer under the game launch: process handles on
// pidfds, /proc status, the child subreaper, the crash reporter's named
// semaphore and the peer credentials of a local socket.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <semaphore.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/NamedSemaphore.h"
#include "platform/PeerCredentials.h"
#include "platform/ProcessWatch.h"
#include "platform/RootedDirectory.h"

using namespace Qt::StringLiterals;

extern char **environ;

namespace {

// Starts a program as a direct child of this process, apart from QProcess,
// with argv[0] as given (the kernel takes the process name from the path).
pid_t spawn(const std::string &path, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), path);
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return child;
}

void waitUntilGone(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// A signal of this thread's own timer, caught, as a terminal's or an ended
// child's reaches a program that handles it; the timer stops itself after
// limit of them.
std::atomic<int> interruptions{0};
timer_t interruptionTimer;
constexpr int interruptionLimit = 300;

void countInterruption(int)
{
    if (interruptions.fetch_add(1) + 1 >= interruptionLimit) {
        const itimerspec stop{};
        ::timer_settime(interruptionTimer, 0, &stop, nullptr);
    }
}

std::string semaphoreName()
{
    return "/HalvernCrash-v1-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "-shutdown";
}

} // namespace

class LaunchPlatformLayerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusIsReadAfterTheLastParenthesis();
    void statusOfAMissingProcess();
    void handleWatchesSignalsAndReaps_data();
    void handleWatchesSignalsAndReaps();
    void handleKeepsNamingItsProcess();
    void interruptedWaitKeepsItsDeadline();
    void foreignProcessIsNotReaped();
    void subreaperAdoptsOrphans();
    void namedSemaphore();
    void semaphoreNotOursIsNotOpened_data();
    void semaphoreNotOursIsNotOpened();
    void peerCredentialsOfASocket();
    void startedProgramsInheritNoFolderOfAnotherThread();
};

void LaunchPlatformLayerTest::statusIsReadAfterTheLastParenthesis()
{
    // A process name that looks like the fields that follow it.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString trap = folder.filePath(u"a) Z 1 1 (b"_s);
    QVERIFY(QFile::link(u"/bin/sleep"_s, trap));
    const pid_t child = spawn(QFile::encodeName(trap).toStdString(), {"30"});
    QVERIFY(child > 0);

    // posix_spawn may return before the exec (under the sanitizers, on a
    // busy machine): wait until the child runs under its new name.
    Platform::ProcessStatus status;
    int error = 0;
    const auto name = [child] {
        QFile comm(u"/proc/%1/comm"_s.arg(child));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(name(), QByteArray("a) Z 1 1 (b"), 10000);
    QVERIFY(Platform::readProcessStatus(child, status, error));
    QCOMPARE(status.processId, std::int64_t(child));
    QCOMPARE(status.parentProcessId, std::int64_t(::getpid()));
    QCOMPARE(status.processGroupId, std::int64_t(::getpgrp()));
    QCOMPARE(status.sessionId, std::int64_t(::getsid(0)));
    QVERIFY(status.state != 'Z');
    // The start time lies after the name too; the child started after us.
    std::int64_t childAgeMs = -1;
    std::int64_t ownAgeMs = -1;
    QVERIFY(Platform::readProcessAge(child, childAgeMs, error));
    QVERIFY(Platform::readProcessAge(::getpid(), ownAgeMs, error));
    QVERIFY(childAgeMs >= 0);
    QVERIFY(childAgeMs <= ownAgeMs);
    std::uint64_t childStart = 0;
    std::uint64_t ownStart = 0;
    QVERIFY(Platform::readProcessStartTime(child, childStart, error));
    QVERIFY(Platform::readProcessStartTime(::getpid(), ownStart, error));
    QVERIFY(childStart >= ownStart);

    std::vector<std::int64_t> children;
    QVERIFY(Platform::childProcessIds(::getpid(), children, error));
    QVERIFY(std::find(children.begin(), children.end(), std::int64_t(child)) != children.end());

    ::kill(child, SIGKILL);
    waitUntilGone(child);
}

void LaunchPlatformLayerTest::statusOfAMissingProcess()
{
    const pid_t child = spawn("/bin/true", {});
    QVERIFY(child > 0);
    waitUntilGone(child);
    Platform::ProcessStatus status;
    int error = 0;
    QVERIFY(!Platform::readProcessStatus(child, status, error));
    QCOMPARE(error, ESRCH);
    std::int64_t ageMs = 0;
    QVERIFY(!Platform::readProcessAge(child, ageMs, error));
    QCOMPARE(error, ESRCH);
    QVERIFY(!Platform::ProcessHandle::open(child, error).isValid());
    QCOMPARE(error, ESRCH);
    QVERIFY(!Platform::ProcessHandle::open(0, error).isValid());
}

void LaunchPlatformLayerTest::handleWatchesSignalsAndReaps_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("exit 0") << u"exit 0"_s << 0 << 0;
    QTest::newRow("exit 3") << u"exit 3"_s << 0 << 3;
    QTest::newRow("ended by SIGTERM") << u"sleep 30"_s << int(SIGTERM) << 128 + SIGTERM;
    QTest::newRow("ended by SIGKILL") << u"sleep 30"_s << int(SIGKILL) << 128 + SIGKILL;
}

void LaunchPlatformLayerTest::handleWatchesSignalsAndReaps()
{
    QFETCH(QString, script);
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);

    const pid_t child = spawn("/bin/sh", {"-c", script.toStdString()});
    QVERIFY(child > 0);
    int error = 0;
    Platform::ProcessHandle handle = Platform::ProcessHandle::open(child, error);
    QVERIFY2(handle.isValid(), qPrintable(QString::number(error)));
    QCOMPARE(handle.processId(), std::int64_t(child));
    if (signalNumber != 0) {
        QCOMPARE(handle.state(0, error), Platform::ProcessHandle::State::Running);
        int code = -1;
        QCOMPARE(handle.reap(code, error), Platform::ProcessHandle::ReapResult::Running);
        QVERIFY(handle.sendSignal(signalNumber, error));
    }
    QCOMPARE(handle.state(10000, error), Platform::ProcessHandle::State::Exited);
    int code = -1;
    QCOMPARE(handle.reap(code, error), Platform::ProcessHandle::ReapResult::Reaped);
    QCOMPARE(code, exitCode);
    QVERIFY(!QFile::exists(u"/proc/%1"_s.arg(child)));
}

void LaunchPlatformLayerTest::handleKeepsNamingItsProcess()
{
    const pid_t child = spawn("/bin/sleep", {"30"});
    QVERIFY(child > 0);
    int error = 0;
    Platform::ProcessHandle handle = Platform::ProcessHandle::open(child, error);
    QVERIFY(handle.isValid());
    ::kill(child, SIGKILL);
    waitUntilGone(child);
    // Ended and reaped elsewhere: the handle says so and signals reach nobody.
    QCOMPARE(handle.state(0, error), Platform::ProcessHandle::State::Exited);
    QVERIFY(!handle.sendSignal(SIGTERM, error));
    QCOMPARE(error, ESRCH);

    Platform::ProcessHandle moved = std::move(handle);
    QVERIFY(!handle.isValid());
    QVERIFY(moved.isValid());
    moved.close();
    QVERIFY(!moved.isValid());
    QCOMPARE(moved.state(0, error), Platform::ProcessHandle::State::Failed);
    QCOMPARE(error, EBADF);
}

// Signals that keep coming during a timed wait never give it its whole time
// again: it ends when its time is up, not when they stop.
void LaunchPlatformLayerTest::interruptedWaitKeepsItsDeadline()
{
    const pid_t child = spawn("/bin/sleep", {"30"});
    QVERIFY(child > 0);
    const auto reapChild = qScopeGuard([child] {
        ::kill(child, SIGKILL);
        waitUntilGone(child);
    });
    int error = 0;
    const Platform::ProcessHandle handle = Platform::ProcessHandle::open(child, error);
    QVERIFY(handle.isValid());

    struct sigaction caught {};
    caught.sa_handler = countInterruption;
    sigemptyset(&caught.sa_mask);
    caught.sa_flags = SA_RESTART;
    struct sigaction previous {};
    QCOMPARE(::sigaction(SIGUSR1, &caught, &previous), 0);
    const auto restoreHandler = qScopeGuard([&previous] { ::sigaction(SIGUSR1, &previous, nullptr); });
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGUSR1;
    event._sigev_un._tid = pid_t(::syscall(SYS_gettid));
    QCOMPARE(::timer_create(CLOCK_MONOTONIC, &event, &interruptionTimer), 0);
    const auto deleteTimer = qScopeGuard([] { ::timer_delete(interruptionTimer); });
    interruptions = 0;
    const itimerspec everyTenMs{{0, 10'000'000}, {0, 10'000'000}};
    QCOMPARE(::timer_settime(interruptionTimer, 0, &everyTenMs, nullptr), 0);

    QCOMPARE(handle.state(100, error), Platform::ProcessHandle::State::Running);
    const int seen = interruptions;
    const itimerspec stop{};
    ::timer_settime(interruptionTimer, 0, &stop, nullptr);
    QVERIFY2(seen > 0, "no signal came during the wait");
    QVERIFY2(seen < interruptionLimit, "the wait lasted as long as the signals came");
}

void LaunchPlatformLayerTest::foreignProcessIsNotReaped()
{
    // The parent of this test is not its child; nothing may be collected.
    int error = 0;
    Platform::ProcessHandle parent = Platform::ProcessHandle::open(::getppid(), error);
    QVERIFY(parent.isValid());
    int code = -1;
    QCOMPARE(parent.reap(code, error), Platform::ProcessHandle::ReapResult::NotChild);
    QCOMPARE(Platform::reapChild(::getppid(), code, error), Platform::ProcessHandle::ReapResult::NotChild);
}

void LaunchPlatformLayerTest::subreaperAdoptsOrphans()
{
    // A child starts a grandchild and ends at once, as the bootstrapper leaves
    // the client behind; with the role held the grandchild becomes ours.
    int error = 0;
    QVERIFY(Platform::setChildSubreaper(true, error));
    const pid_t child = spawn("/bin/sh", {"-c", "sleep 30 & echo $! > \"$0\"", QFile::encodeName(
                                                   QDir::temp().filePath(u"grandchild"_s)).toStdString()});
    QVERIFY(child > 0);
    waitUntilGone(child);
    QFile pidFile(QDir::temp().filePath(u"grandchild"_s));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t grandchild = pid_t(pidFile.readAll().trimmed().toLongLong());
    QVERIFY(grandchild > 0);
    pidFile.remove();

    Platform::ProcessStatus status;
    QVERIFY(Platform::readProcessStatus(grandchild, status, error));
    QCOMPARE(status.parentProcessId, std::int64_t(::getpid()));
    Platform::ProcessHandle handle = Platform::ProcessHandle::open(grandchild, error);
    QVERIFY(handle.isValid());
    QVERIFY(handle.sendSignal(SIGKILL, error));
    QCOMPARE(handle.state(10000, error), Platform::ProcessHandle::State::Exited);
    int code = -1;
    QCOMPARE(Platform::reapChild(grandchild, code, error), Platform::ProcessHandle::ReapResult::Reaped);
    QCOMPARE(code, 128 + SIGKILL);
    QVERIFY(Platform::setChildSubreaper(false, error));
}

void LaunchPlatformLayerTest::namedSemaphore()
{
    const std::string name = semaphoreName();
    int error = 0;
    Platform::NamedSemaphore missing;
    QCOMPARE(missing.open(name, error), Platform::NamedSemaphore::OpenResult::Missing);
    QCOMPARE(error, ENOENT);
    QVERIFY(!missing.post(error));

    Platform::NamedSemaphore created;
    QVERIFY(created.create(name, error));
    // Only its own user may open it.
    struct stat info{};
    QCOMPARE(::stat(("/dev/shm/sem." + name.substr(1)).c_str(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    Platform::NamedSemaphore again;
    QVERIFY(!again.create(name, error));
    QCOMPARE(error, EEXIST);

    Platform::NamedSemaphore opened;
    QCOMPARE(opened.open(name, error), Platform::NamedSemaphore::OpenResult::Opened);
    QVERIFY(opened.post(error));
    QVERIFY(created.wait(error));

    QVERIFY(Platform::NamedSemaphore::unlink(name, error));
    QVERIFY(!Platform::NamedSemaphore::unlink(name, error));
    QCOMPARE(error, ENOENT);
    Platform::NamedSemaphore gone;
    QCOMPARE(gone.open(name, error), Platform::NamedSemaphore::OpenResult::Missing);
}

void LaunchPlatformLayerTest::semaphoreNotOursIsNotOpened_data()
{
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<int>("size");
    // Posting a semaphore that a file too short backs ends this process with
    // SIGBUS; one of another user is not the crash reporter's.
    QTest::newRow("another user's empty file") << true << 0;
    QTest::newRow("another user's semaphore") << true << int(sizeof(sem_t));
    QTest::newRow("own file too short") << false << 0;
}

// Anyone may make a file under the name of the crash reporter's event (its
// session is on the reporter's command line): only a semaphore that the
// launcher's own user made is opened and posted.
void LaunchPlatformLayerTest::semaphoreNotOursIsNotOpened()
{
    QFETCH(bool, otherUser);
    QFETCH(int, size);
    const std::string name = semaphoreName();
    const QString path = QString::fromStdString("/dev/shm/sem." + name.substr(1));
    const auto remove = qScopeGuard([&] { QFile::remove(path); });
    if (otherUser) {
        if (::geteuid() != 0)
            QSKIP("needs root to make the file as another user");
        const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
        if (setpriv.isEmpty())
            QSKIP("setpriv is not installed");
        QProcess planter;
        planter.start(setpriv, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"sh"_s, u"-c"_s,
                                u"umask 0; head -c \"$1\" /dev/zero > \"$0\""_s, path, QString::number(size)});
        QVERIFY(planter.waitForFinished(10000));
        QCOMPARE(planter.exitCode(), 0);
        QCOMPARE(QFileInfo(path).ownerId(), 65534u);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
    }

    int error = 0;
    Platform::NamedSemaphore event;
    QCOMPARE(event.open(name, error), Platform::NamedSemaphore::OpenResult::Failed);
    QVERIFY(!event.post(error));
}

void LaunchPlatformLayerTest::peerCredentialsOfASocket()
{
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Platform::PeerCredentials peer;
    int error = 0;
    QVERIFY(Platform::peerCredentials(pair[0], peer, error));
    QCOMPARE(peer.processId, std::int64_t(::getpid()));
    QCOMPARE(peer.userId, std::uint32_t(::geteuid()));
    QCOMPARE(Platform::currentUserId(), std::uint32_t(::geteuid()));
    ::close(pair[0]);
    ::close(pair[1]);
    QVERIFY(!Platform::peerCredentials(-1, peer, error));
    QCOMPARE(error, EBADF);
}

void LaunchPlatformLayerTest::startedProgramsInheritNoFolderOfAnotherThread()
{
    // One thread walks folders below a root while this one starts programs,
    // as the launcher checks its files on a worker while it starts the game.
    QTemporaryDir root;
    QTemporaryDir outside;
    QVERIFY(root.isValid() && outside.isValid());
    QVERIFY(QDir(root.path()).mkpath(u"a/b"_s));
    const QByteArray rootPath = QFile::encodeName(QFileInfo(root.path()).canonicalFilePath());
    Platform::RootedDirectory directory;
    QVERIFY(directory.open(root.path()));
    std::atomic<bool> done{false};
    std::thread walker([&] {
        QString link;
        while (!done.load())
            directory.findSymbolicLink(u"a/b/c"_s, true, link);
    });
    const std::string listing = QFile::encodeName(outside.filePath(u"descriptors"_s)).toStdString();
    bool listed = true;
    bool inherited = false;
    // Without close-on-exec, one of the first few programs inherits the root.
    for (int started = 0; started < 50 && listed && !inherited; ++started) {
        const pid_t child = spawn("/bin/sh", {"-c", "exec ls -l /proc/self/fd/ > \"$0\"", listing});
        if (child > 0)
            waitUntilGone(child);
        QFile file(QString::fromStdString(listing));
        listed = child > 0 && file.open(QIODevice::ReadOnly);
        for (const QByteArray &line : file.readAll().split('\n'))
            inherited = inherited || line.endsWith(" -> " + rootPath);
        file.remove();
    }
    done = true;
    walker.join();
    QVERIFY(listed);
    QVERIFY2(!inherited, "a started program inherited a folder descriptor of the walk");
}

QTEST_GUILESS_MAIN(LaunchPlatformLayerTest)
#include "tst_LaunchPlatformLayer.moc"
