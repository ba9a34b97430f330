#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "DiscordPeer.h"
#include "runtime/DiscordPresenceService.h"
#include "support/WallClock.h"

using namespace Qt::StringLiterals;

namespace {

using Frame = DiscordPeer::Frame;

// Long enough that nothing in a test comes from a timer unless it says so.
constexpr DiscordPresenceTimings quietTimings{60000, 60000};

// The service lives in the test's own process, so this is the id expected in a clear when no
// client has been published.
uint ownPid()
{
    return uint(QCoreApplication::applicationPid());
}

// Keys stand in alphabetical order without blanks, the compact form QJsonDocument writes, because
// payloads are compared as bytes. The nonce is a string: clearPayload(200, 6) gives
// {"args":{"activity":null,"pid":200},"cmd":"SET_ACTIVITY","nonce":"6"}.
QByteArray clearPayload(uint pid, int nonce)
{
    return "{\"args\":{\"activity\":null,\"pid\":" + QByteArray::number(pid)
        + "},\"cmd\":\"SET_ACTIVITY\",\"nonce\":\"" + QByteArray::number(nonce) + "\"}";
}

// Name and state are pasted in without JSON escaping, so callers must pass text free of quotes,
// backslashes and control characters. Other characters go in as plain UTF-8. The start is in whole
// seconds since the epoch.
QByteArray activityPayload(uint pid, const QString &name, const QString &state, qint64 start, int nonce)
{
    return "{\"args\":{\"activity\":{\"assets\":{\"large_image\":\"halvern_logo\",\"large_text\":\"Halvern\"},"
           "\"details\":\""
        + name.toUtf8() + "\",\"instance\":false,\"state\":\"" + state.toUtf8()
        + "\",\"timestamps\":{\"start\":" + QByteArray::number(start) + "}},\"pid\":" + QByteArray::number(pid)
        + "},\"cmd\":\"SET_ACTIVITY\",\"nonce\":\"" + QByteArray::number(nonce) + "\"}";
}

// Looking up a missing key yields an undefined value, so a frame without a start gives -1 instead
// of failing. An expected payload built from that says "start":-1 and the comparison then fails.
qint64 startOf(const Frame &frame)
{
    return frame.json()[u"args"_s][u"activity"_s][u"timestamps"_s][u"start"_s].toInteger(-1);
}

// Runs the event loop until enough frames are in. More frames than asked for also count as
// success, so a test that forbids extra ones must compare the exact size afterwards.
bool waitForFrames(const DiscordPeer &peer, qsizetype count, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return peer.frames.size() >= count; }, timeoutMs);
}

// A service with its handshake in and READY answered: the frame list then
// holds the handshake and the first publish (a clear, nonce "1").
std::unique_ptr<DiscordPresenceService> readyService(DiscordPeer &peer,
                                                    DiscordPresenceTimings timings = quietTimings)
{
    // The peer must be listening before this call: with the quiet timings the next search is a
    // minute away, far beyond the five seconds waited here. A time-out gives null, which callers
    // have to check before using the service.
    auto service = std::make_unique<DiscordPresenceService>(nullptr, timings);
    if (!waitForFrames(peer, 1))
        return nullptr;
    peer.sendReady();
    if (!waitForFrames(peer, 2))
        return nullptr;
    return service;
}

// A frame that the peer must answer proves that everything sent before it
// has been handled.
bool pingThrough(DiscordPeer &peer, const QByteArray &marker)
{
    // The socket keeps its order, so an unwanted frame sent before the answer either arrives as
    // the next frame with the wrong content or raises the count by two; both return false. Frames
    // that were already in the list are part of the starting count, which is why callers often
    // check the total as well.
    const qsizetype before = peer.frames.size();
    peer.sendFrame(3, marker);
    return waitForFrames(peer, before + 1) && peer.frames.size() == before + 1
        && peer.frames.last().opcode == 4 && peer.frames.last().payload == marker;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data fills the
// table for its namesake, which is then called once for each row.
class DiscordPresenceServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void handshakeGoesToTheFirstListeningPipe_data();
    void handshakeGoesToTheFirstListeningPipe();
    void failedPipeMovesOnAtOnce_data();
    void failedPipeMovesOnAtOnce();
    void withoutDiscordTheNextCycleWaits();
    void socketDirectoryFallsBack_data();
    void socketDirectoryFallsBack();
    void foreignPeerIsNotTold();
    void readyWithoutClientClearsWithOwnPid();
    void publishesTheCharacter_data();
    void publishesTheCharacter();
    void reportsBeforeReadyWaitForIt();
    void newReportRepublishesAtOnceKeepingStart();
    void lastReporterIsShownAndClearsFollow();
    void invalidReportsChangeNothing_data();
    void invalidReportsChangeNothing();
    void idleConnectionStaysQuiet();
    void pingIsAnsweredWithItsPayload_data();
    void pingIsAnsweredWithItsPayload();
    void framesAreCutWhateverTheReads();
    void otherFramesAreIgnored();
    void oversizedHeaderDropsTheConnection();
    void peerGoingAwayIsReconnected();
    void peerEndingEveryConnectionIsNotHammered_data();
    void peerEndingEveryConnectionIsNotHammered();
    void oversizedActivityIsNotSent();
    void destructionSendsNothing();
};

// Runs after every test row. Removing a name that does not exist only returns false, while a
// socket file left behind would make a later bind to the same path fail. Directories are not
// removed by this call, so the test that makes one deletes it itself.
void DiscordPresenceServiceTest::cleanup()
{
    // Tests that move the socket directory put it back themselves; a failed
    // one may not have.
    for (int index = 0; index < DiscordPresenceService::PipeCount; ++index)
        QFile::remove(DiscordPeer::socketPath(index));
}

// Row 0 succeeds with the first name tried, while rows 3 and 9 need the service to pass over that
// many names on which nobody listens.
void DiscordPresenceServiceTest::handshakeGoesToTheFirstListeningPipe_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("0") << 0;
    QTest::newRow("3") << 3;
    QTest::newRow("9") << 9;
}

void DiscordPresenceServiceTest::handshakeGoesToTheFirstListeningPipe()
{
    QFETCH(int, index);
    DiscordPeer peer(index);
    QVERIFY(peer.isListening());
    DiscordPresenceService service(nullptr, quietTimings);
    QVERIFY(waitForFrames(peer, 1));
    QCOMPARE(peer.connections, 1);
    QCOMPARE(peer.frames.first().opcode, 0u);
    QCOMPARE(peer.frames.first().payload,
             QByteArray("{\"client_id\":\"") + DiscordPresenceService::ApplicationId + "\",\"v\":1}");
    // The comparison above has the same constant on both sides and would hold for an empty or
    // malformed id, so its form is checked separately.
    QVERIFY(QByteArray(DiscordPresenceService::ApplicationId).size() > 0);
    for (const char digit : QByteArray(DiscordPresenceService::ApplicationId))
        QVERIFY(digit >= '0' && digit <= '9');

    // The counting started over: once this peer is gone, a Discord on pipe 0
    // is found at once, without waiting for the next cycle.
    if (index != 0) {
        // This peer appears only after the service has settled on a higher name. Going on from
        // there, say from 3 to 4, would miss it, and the next cycle is a minute off, longer than
        // the wait below.
        DiscordPeer first(0);
        QVERIFY(first.isListening());
        peer.dropConnection();
        QVERIFY(waitForFrames(first, 1));
        QCOMPARE(first.frames.first().opcode, 0u);
    }
}

void DiscordPresenceServiceTest::failedPipeMovesOnAtOnce_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("nothing") << u"nothing"_s;
    QTest::newRow("regular file") << u"file"_s;
    QTest::newRow("directory") << u"directory"_s;
    QTest::newRow("socket nobody listens on") << u"stale"_s;
    // A Discord that has stopped taking connections, its queue of waiting
    // ones full: connecting fails with EAGAIN, which QLocalSocket would
    // retry in a busy loop for half a minute.
    QTest::newRow("listener that takes no more") << u"full"_s;
}

void DiscordPresenceServiceTest::failedPipeMovesOnAtOnce()
{
    QFETCH(QString, obstacle);
    const QString blocked = DiscordPeer::socketPath(0);
    int staleSocket = -1;
    int waitingConnection = -1;
    // Runs on every way out, including the early return of a failed QVERIFY, and so tests for -1,
    // which marks a descriptor never opened. rmdir removes only an empty directory; the file and
    // socket obstacles are left for cleanup().
    const auto closeStale = qScopeGuard([&] {
        if (waitingConnection >= 0)
            ::close(waitingConnection);
        if (staleSocket >= 0)
            ::close(staleSocket);
        QDir().rmdir(blocked);
    });
    if (obstacle == u"file"_s) {
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a socket");
    } else if (obstacle == u"directory"_s) {
        QVERIFY(QDir().mkdir(blocked));
    } else if (obstacle == u"stale"_s || obstacle == u"full"_s) {
        // Binding alone creates the socket file. Without a listen call, a connection to it is
        // refused, which is the "stale" case; "full" goes on to listen.
        staleSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(staleSocket >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(blocked);
        // Strictly smaller, so that at least one byte of the zeroed address remains as the
        // terminator of the path.
        QVERIFY(size_t(encoded.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        QCOMPARE(::bind(staleSocket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        if (obstacle == u"full"_s) {
            // Room for one connection that is never accepted, and it is
            // taken: the next one is turned away at once.
            QCOMPARE(::listen(staleSocket, 0), 0);
            waitingConnection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            QVERIFY(waitingConnection >= 0);
            QCOMPARE(::connect(waitingConnection, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            // Proves that the obstacle works before the service meets it: if the kernel still had
            // room, the row would pass without ever meeting EAGAIN. The probe must not block,
            // since a blocking connect would wait for a place in the queue.
            const int refused = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            QVERIFY(refused >= 0);
            const int result = ::connect(refused, reinterpret_cast<sockaddr *>(&address), sizeof address);
            // Saved before the close, which may overwrite errno.
            const int error = errno;
            ::close(refused);
            QCOMPARE(result, -1);
            QCOMPARE(error, EAGAIN);
        }
    }
    DiscordPeer peer(1);
    QVERIFY(peer.isListening());
    // The reconnect wait is a minute: only the move to the next name at once
    // can reach the peer in time.
    DiscordPresenceService service(nullptr, quietTimings);
    QVERIFY(waitForFrames(peer, 1));
    QCOMPARE(peer.frames.first().opcode, 0u);
}

void DiscordPresenceServiceTest::withoutDiscordTheNextCycleWaits()
{
    // Started before the service exists, so the measured time covers the whole pause. With 400 ms
    // between cycles and a timer up to 5% early, the least acceptable value is 400 * 0.95 = 380.
    QElapsedTimer elapsed;
    elapsed.start();
    DiscordPresenceService service(nullptr, DiscordPresenceTimings{60000, 400});
    // The first name was tried, and failed, inside the constructor: only the
    // next cycle can find the peer that now listens there.
    DiscordPeer peer(0);
    QVERIFY(peer.isListening());
    QVERIFY(waitForFrames(peer, 1));
    // Coarse timers may fire up to 5% early.
    QVERIFY2(elapsed.elapsed() >= 380, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(peer.frames.first().opcode, 0u);
    QCOMPARE(peer.connections, 1);
}

void DiscordPresenceServiceTest::socketDirectoryFallsBack_data()
{
    QTest::addColumn<bool>("unsetRuntimeDirectory");
    QTest::newRow("XDG_RUNTIME_DIR unset") << true;
    QTest::newRow("XDG_RUNTIME_DIR empty") << false;
}

void DiscordPresenceServiceTest::socketDirectoryFallsBack()
{
    QFETCH(bool, unsetRuntimeDirectory);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Declared ahead of the peers and the service, so it runs after they have been destroyed and
    // they see one environment for their whole life.
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", runtime); });
    const QString temporary = qEnvironmentVariable("TMPDIR");
    QVERIFY(!temporary.isEmpty());
    // Both peers listen on pipe 0, one in each directory, and are created while the variable still
    // has its old value. The directory chosen is then the only thing that decides which one is
    // reached.
    DiscordPeer inRuntime(0);
    DiscordPeer inTemporary(0, temporary);
    QVERIFY(inRuntime.isListening());
    QVERIFY(inTemporary.isListening());
    const auto removeSocket = qScopeGuard([&] { QFile::remove(DiscordPeer::socketPath(0, temporary)); });
    if (unsetRuntimeDirectory)
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QByteArray());
    DiscordPresenceService service(nullptr, quietTimings);
    QVERIFY(waitForFrames(inTemporary, 1));
    // A peer was listening in the old directory all along, so zero connections means that the
    // service did not try it there.
    QCOMPARE(inRuntime.connections, 0);
}

void DiscordPresenceServiceTest::foreignPeerIsNotTold()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run the peer as another user");
    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    if (setpriv.isEmpty())
        QSKIP("setpriv is not installed");
    const QString shared = qEnvironmentVariable("HALVERN_TEST_SHARED_DIR");
    QVERIFY(!shared.isEmpty());

    // A directory that every user can write to, as /tmp is.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", runtime);
        QFile::remove(DiscordPeer::socketPath(0, shared));
        QFile::remove(DiscordPeer::socketPath(1, shared));
    });
    QProcess foreign;
    // The helper takes name 0 under user id 65534 and the test's own peer takes name 1, so the
    // service meets the foreign socket first and has to move past it.
    foreign.start(setpriv, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                            QStringLiteral(DISCORD_PEER_DOUBLE), DiscordPeer::socketPath(0, shared), u"8000"_s});
    QVERIFY(foreign.waitForStarted());
    // Also stops waiting when the helper has ended, so that a failed start shows up at once in the
    // comparison below and not after ten seconds.
    QVERIFY(QTest::qWaitFor([&] { return foreign.canReadLine() || foreign.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(foreign.readLine(), QByteArray("listening\n"));
    DiscordPeer own(1, shared);
    QVERIFY(own.isListening());

    // Changed only once both sockets are in place, and before the service is constructed, because
    // the constructor already tries the first name.
    qputenv("XDG_RUNTIME_DIR", shared.toLocal8Bit());
    DiscordPresenceService service(nullptr, quietTimings);
    QVERIFY(waitForFrames(own, 1));
    QCOMPARE(own.frames.first().opcode, 0u);
    // The other user's socket was reached and got nothing, not even the
    // handshake.
    QTRY_COMPARE_WITH_TIMEOUT(foreign.state(), QProcess::NotRunning, 10000);
    // The "listening" line was consumed earlier. What remains shows a connection followed by an
    // empty "received" line, that is, zero bytes.
    QCOMPARE(foreign.readAll(), QByteArray("connected\nreceived \n"));
}

void DiscordPresenceServiceTest::readyWithoutClientClearsWithOwnPid()
{
    DiscordPeer peer(0);
    auto service = readyService(peer);
    QVERIFY(service);
    // READY alone prompts one command: the handshake and a clear make two frames.
    QCOMPARE(peer.frames.size(), 2);
    QCOMPARE(peer.frames.at(1).opcode, 1u);
    QCOMPARE(peer.frames.at(1).payload, clearPayload(ownPid(), 1));
}

// Covers each class number from 0 to 3 in both languages, then language values that come close to
// "fr". The match is exact and case-sensitive, and everything else shown here, including an empty
// language, gives English.
void DiscordPresenceServiceTest::publishesTheCharacter_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("characterClass");
    QTest::addColumn<QString>("state");
    QTest::newRow("fr mage") << u"fr"_s << 3 << u"Niveau 42 \u2022 Mage"_s;
    QTest::newRow("en mage") << u"en"_s << 3 << u"Level 42 \u2022 Mage"_s;
    QTest::newRow("fr adventurer") << u"fr"_s << 0 << u"Niveau 42 \u2022 Aventurier"_s;
    QTest::newRow("en adventurer") << u"en"_s << 0 << u"Level 42 \u2022 Adventurer"_s;
    QTest::newRow("fr swordsman") << u"fr"_s << 1 << u"Niveau 42 \u2022 \u00c9p\u00e9iste"_s;
    QTest::newRow("en swordsman") << u"en"_s << 1 << u"Level 42 \u2022 Swordsman"_s;
    QTest::newRow("fr archer") << u"fr"_s << 2 << u"Niveau 42 \u2022 Archer"_s;
    QTest::newRow("en archer") << u"en"_s << 2 << u"Level 42 \u2022 Archer"_s;
    QTest::newRow("only exactly fr is French") << u"FR"_s << 1 << u"Level 42 \u2022 Swordsman"_s;
    QTest::newRow("regional French is not") << u"fr-CA"_s << 1 << u"Level 42 \u2022 Swordsman"_s;
    QTest::newRow("no language") << QString() << 1 << u"Level 42 \u2022 Swordsman"_s;
}

void DiscordPresenceServiceTest::publishesTheCharacter()
{
    QFETCH(QString, language);
    QFETCH(int, characterClass);
    QFETCH(QString, state);
    DiscordPeer peer(0);
    auto service = readyService(peer);
    QVERIFY(service);

    // The start is expected to be taken during the call, so the two readings around it bound the
    // value. The start found in the frame is then put into the expected payload, which fixes every
    // other byte. The fifth argument, 17, appears nowhere in that payload.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    service->updateCharacter(4242, u"Rowena_7"_s, 42, uchar(characterClass), 17, language);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QVERIFY(waitForFrames(peer, 3));
    QCOMPARE(peer.frames.size(), 3);
    // A reference into the peer's list, valid only while the list does not grow. Nothing below
    // runs the event loop, so no frame can be added while it is in use.
    const Frame &published = peer.frames.at(2);
    QCOMPARE(published.opcode, 1u);
    const qint64 start = startOf(published);
    QVERIFY2(start >= before && start <= after, qPrintable(QString::number(start)));
    QCOMPARE(published.payload, activityPayload(4242, u"Rowena_7"_s, state, start, 2));
}

void DiscordPresenceServiceTest::reportsBeforeReadyWaitForIt()
{
    DiscordPeer peer(0);
    DiscordPresenceService service(nullptr, quietTimings);
    QVERIFY(waitForFrames(peer, 1));
    service.updateCharacter(77, u"Bram_the_Bold"_s, 5, 0, 0, u"en"_s);
    service.clearCharacter(78);
    // Neither the report nor the clear of the unknown process 78 may send anything yet. The two
    // frames are the handshake and this ping's answer. READY then brings a single command showing
    // the state reached by then, not one command per call.
    QVERIFY(pingThrough(peer, "{}"));
    QCOMPARE(peer.frames.size(), 2);

    peer.sendReady();
    QVERIFY(waitForFrames(peer, 3));
    // The first command of the connection carries nonce "1".
    QCOMPARE(peer.frames.at(2).payload,
             activityPayload(77, u"Bram_the_Bold"_s, u"Level 5 \u2022 Adventurer"_s, startOf(peer.frames.at(2)), 1));
}

void DiscordPresenceServiceTest::newReportRepublishesAtOnceKeepingStart()
{
    DiscordPeer peer(0);
    auto service = readyService(peer);
    QVERIFY(service);
    service->updateCharacter(500, u"Isolde"_s, 42, 3, 0, u"en"_s);
    QVERIFY(waitForFrames(peer, 3));
    const qint64 start = startOf(peer.frames.at(2));

    // Two seconds later, so that a recomputed start would differ.
    WallClock::setShiftMs(2000);
    // The shift applies to the whole process and would otherwise carry over into the tests that
    // follow, even when this one fails halfway.
    const auto realClock = qScopeGuard([] { WallClock::setShiftMs(0); });
    service->updateCharacter(500, u"Isolde"_s, 43, 3, 0, u"en"_s);
    QVERIFY(waitForFrames(peer, 4));
    QCOMPARE(peer.frames.at(3).payload, activityPayload(500, u"Isolde"_s, u"Level 43 \u2022 Mage"_s, start, 3));

    // Even an unchanged report goes out again.
    service->updateCharacter(500, u"Isolde"_s, 43, 3, 0, u"en"_s);
    QVERIFY(waitForFrames(peer, 5));
    QCOMPARE(peer.frames.at(4).payload, activityPayload(500, u"Isolde"_s, u"Level 43 \u2022 Mage"_s, start, 4));
}

void DiscordPresenceServiceTest::lastReporterIsShownAndClearsFollow()
{
    DiscordPeer peer(0);
    auto service = readyService(peer);
    QVERIFY(service);
    // After the handshake at index 0 every frame in this test is a command, so until the closing
    // ping a frame's index equals its nonce. The start is read from the frame itself and is
    // therefore not checked here.
    auto expectActivity = [&](qsizetype index, uint pid, const QString &name, const QString &state, int nonce) {
        if (!waitForFrames(peer, index + 1))
            return false;
        const Frame &frame = peer.frames.at(index);
        return frame.payload == activityPayload(pid, name, state, startOf(frame), nonce);
    };

    service->updateCharacter(100, u"Alpha_1"_s, 10, 1, 0, u"en"_s);
    QVERIFY(expectActivity(2, 100, u"Alpha_1"_s, u"Level 10 \u2022 Swordsman"_s, 2));
    // Each report a little later than the last, however fast they come.
    const auto realClock = qScopeGuard([] { WallClock::setShiftMs(0); });
    WallClock::setShiftMs(5);
    service->updateCharacter(200, u"Beta_2"_s, 20, 2, 0, u"fr"_s);
    QVERIFY(expectActivity(3, 200, u"Beta_2"_s, u"Niveau 20 \u2022 Archer"_s, 3));
    WallClock::setShiftMs(10);
    service->updateCharacter(100, u"Alpha_1"_s, 11, 1, 0, u"en"_s);
    QVERIFY(expectActivity(4, 100, u"Alpha_1"_s, u"Level 11 \u2022 Swordsman"_s, 4));

    // The shown client ends: the other one is shown.
    service->clearCharacter(100);
    QVERIFY(expectActivity(5, 200, u"Beta_2"_s, u"Niveau 20 \u2022 Archer"_s, 5));
    // The last one ends: a clear for it.
    service->clearCharacter(200);
    QVERIFY(waitForFrames(peer, 7));
    QCOMPARE(peer.frames.at(6).payload, clearPayload(200, 6));
    // Nothing was published since: the launcher's own id.
    service->clearCharacter(300);
    QVERIFY(waitForFrames(peer, 8));
    QCOMPARE(peer.frames.at(7).payload, clearPayload(ownPid(), 7));
    QVERIFY(pingThrough(peer, "end"));
}

// Levels 0 and 100 lie just outside the accepted range and class 4 just past the last known one.
// The rows for process 7 aim at the client already stored, where a partial update would show; the
// row for process 8 must not create a second client.
void DiscordPresenceServiceTest::invalidReportsChangeNothing_data()
{
    QTest::addColumn<uint>("pid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("characterClass");
    QTest::newRow("process id 0") << 0u << u"Other_1"_s << 50 << 1;
    QTest::newRow("empty name") << 7u << QString() << 50 << 1;
    QTest::newRow("level 0") << 7u << u"Other_1"_s << 0 << 1;
    QTest::newRow("level 100") << 7u << u"Other_1"_s << 100 << 1;
    QTest::newRow("class 4") << 7u << u"Other_1"_s << 50 << 4;
    QTest::newRow("new client, level 100") << 8u << u"Other_1"_s << 100 << 1;
}

void DiscordPresenceServiceTest::invalidReportsChangeNothing()
{
    QFETCH(uint, pid);
    QFETCH(QString, name);
    QFETCH(int, level);
    QFETCH(int, characterClass);
    DiscordPeer peer(0);
    auto service = readyService(peer);
    QVERIFY(service);
    service->updateCharacter(7, u"Kestrel"_s, 42, 0, 0, u"en"_s);
    QVERIFY(waitForFrames(peer, 3));
    const qint64 start = startOf(peer.frames.at(2));

    service->updateCharacter(pid, name, ushort(level), uchar(characterClass), 0, u"en"_s);
    QVERIFY(pingThrough(peer, "after"));
    // Handshake, first clear, Kestrel's activity and the ping's answer: the rejected report added
    // nothing.
    QCOMPARE(peer.frames.size(), 4);

    // Republishing shows the stored character untouched and alone.
    service->clearCharacter(999);
    QVERIFY(waitForFrames(peer, 5));
    // Clearing the unknown process 999 serves only to force another publish. Nonce 3 directly
    // follows Kestrel's 2, so the rejected report did not use one up either.
    QCOMPARE(peer.frames.at(4).payload, activityPayload(7, u"Kestrel"_s, u"Level 42 \u2022 Adventurer"_s, start, 3));
    service->clearCharacter(7);
    QVERIFY(waitForFrames(peer, 6));
    // Had the rejected report for process 8 been stored, removing process 7 would show that
    // client. A clear proves that the list is empty.
    QCOMPARE(peer.frames.at(5).payload, clearPayload(7, 4));
}

void DiscordPresenceServiceTest::idleConnectionStaysQuiet()
{
    DiscordPeer peer(0);
    auto service = readyService(peer, DiscordPresenceTimings{20, 60000});
    QVERIFY(service);
    service->updateCharacter(31, u"Quiet_one"_s, 3, 2, 0, u"en"_s);
    QVERIFY(waitForFrames(peer, 3));
    // The first timing is only 20 ms here, so this wait spans it fifteen times over. Anything it
    // made the service send would raise the count above three.
    QTest::qWait(300);
    QCOMPARE(peer.frames.size(), 3);
}

void DiscordPresenceServiceTest::pingIsAnsweredWithItsPayload_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("json") << QByteArray(R"({"nonce":"abc"})");
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once. Twelve bytes are the eleven written characters plus the literal's own closing zero.
    QTest::newRow("not json") << QByteArray("\x00\xff not json", 12);
    QTest::newRow("empty") << QByteArray();
    // Exactly the largest payload accepted; one byte more is the case that drops the connection in
    // another test.
    QTest::newRow("largest") << QByteArray(65536, 'p');
}

void DiscordPresenceServiceTest::pingIsAnsweredWithItsPayload()
{
    QFETCH(QByteArray, payload);
    DiscordPeer peer(0);
    DiscordPresenceService service(nullptr, quietTimings);
    QVERIFY(waitForFrames(peer, 1));
    // Before READY as after it.
    QVERIFY(pingThrough(peer, payload));
    peer.sendReady();
    // Handshake, ping answer and the clear prompted by READY. The clear must be in before the next
    // ping, since pingThrough accepts exactly one new frame.
    QVERIFY(waitForFrames(peer, 3));
    QVERIFY(pingThrough(peer, payload));
    QCOMPARE(peer.connections, 1);
}

void DiscordPresenceServiceTest::framesAreCutWhateverTheReads()
{
    DiscordPeer peer(0);
    DiscordPresenceService service(nullptr, quietTimings);
    QVERIFY(waitForFrames(peer, 1));

    // Two complete frames in one write: both must be answered, in order, even when a single read
    // delivers them together.
    peer.send(DiscordPeer::frame(3, "first") + DiscordPeer::frame(3, "second"));
    QVERIFY(waitForFrames(peer, 3));
    QCOMPARE(peer.frames.at(1).payload, QByteArray("first"));
    QCOMPARE(peer.frames.at(2).payload, QByteArray("second"));

    // The opposite case, one frame in three pieces. The cut after 5 bytes falls inside the
    // eight-byte header and the one after 25 inside the JSON, so the service has to keep an
    // incomplete frame between reads.
    const QByteArray ready = DiscordPeer::readyEvent();
    // Each piece is read before the next is sent.
    peer.send(ready.left(5));
    QTRY_COMPARE(peer.unreadByLauncher(), 0);
    peer.send(ready.mid(5, 20));
    QTRY_COMPARE(peer.unreadByLauncher(), 0);
    peer.send(ready.mid(25));
    QVERIFY(waitForFrames(peer, 4));
    QCOMPARE(peer.frames.at(3).payload, clearPayload(ownPid(), 1));
    QVERIFY(pingThrough(peer, "once"));
    QCOMPARE(peer.frames.size(), 5);
}

void DiscordPresenceServiceTest::otherFramesAreIgnored()
{
    DiscordPeer peer(0);
    DiscordPresenceService service(nullptr, quietTimings);
    QVERIFY(waitForFrames(peer, 1));
    const QByteArray readyJson = R"({"evt":"READY"})";
    // The first five frames have the right opcode but broken JSON, an array, another event, an
    // event that is no string, or the wrong case. The last four carry a correct READY under other
    // opcodes. None may count as READY, and none may end the connection, which the count at the
    // end confirms.
    peer.send(DiscordPeer::frame(1, "{not json") + DiscordPeer::frame(1, R"(["READY"])")
              + DiscordPeer::frame(1, R"({"evt":"ERROR","data":{"code":4000}})")
              + DiscordPeer::frame(1, R"({"evt":["READY"]})") + DiscordPeer::frame(1, R"({"evt":"ready"})")
              + DiscordPeer::frame(0, readyJson) + DiscordPeer::frame(2, readyJson)
              + DiscordPeer::frame(4, readyJson) + DiscordPeer::frame(5, readyJson));
    QVERIFY(pingThrough(peer, "marker"));
    QCOMPARE(peer.frames.size(), 2);

    // Still not ready: nothing is published until the real event.
    service.updateCharacter(12, u"Wren"_s, 9, 3, 0, u"fr"_s);
    QVERIFY(pingThrough(peer, "marker"));
    QCOMPARE(peer.frames.size(), 3);
    peer.sendFrame(1, readyJson);
    QVERIFY(waitForFrames(peer, 4));
    QCOMPARE(peer.frames.at(3).payload,
             activityPayload(12, u"Wren"_s, u"Niveau 9 \u2022 Mage"_s, startOf(peer.frames.at(3)), 1));
    QCOMPARE(peer.connections, 1);
}

void DiscordPresenceServiceTest::oversizedHeaderDropsTheConnection()
{
    DiscordPeer peer(0);
    auto service = readyService(peer, DiscordPresenceTimings{60000, 100});
    QVERIFY(service);
    // A header announcing one byte more than allowed, even with bytes behind
    // it, ends the connection; a following ping is never answered.
    peer.send(DiscordPeer::frame(1, QByteArray(100, 'x'), 65537) + DiscordPeer::frame(3, "lost"));
    QTRY_COMPARE_WITH_TIMEOUT(peer.connections, 2, 5000);
    QVERIFY(waitForFrames(peer, 3));
    // Both connections add to the same list. An answer to the ping behind the bad header would
    // stand here with opcode 4, in place of the second handshake.
    QCOMPARE(peer.frames.at(2).opcode, 0u);
    // The nonce goes on counting over the new connection.
    peer.sendReady();
    QVERIFY(waitForFrames(peer, 4));
    QCOMPARE(peer.frames.at(3).payload, clearPayload(ownPid(), 2));
}

void DiscordPresenceServiceTest::peerGoingAwayIsReconnected()
{
    DiscordPeer peer(3);
    auto service = readyService(peer);
    QVERIFY(service);
    service->updateCharacter(64, u"Marrow"_s, 70, 1, 0, u"fr"_s);
    QVERIFY(waitForFrames(peer, 3));
    const qint64 start = startOf(peer.frames.at(2));

    // Discord restarts on pipe 0; the first attempt after the loss finds it.
    DiscordPeer restarted(0);
    QVERIFY(restarted.isListening());
    // The peer on pipe 3 has not been destroyed, so reaching the new one shows that the search
    // starts again from 0 and not from the last name that worked.
    peer.dropConnection();
    QVERIFY(waitForFrames(restarted, 1));
    QCOMPARE(restarted.frames.first().opcode, 0u);
    // The characters survived, and the same client is published again.
    restarted.sendReady();
    QVERIFY(waitForFrames(restarted, 2));
    // Nonces 1 and 2 went to the old connection, so this command carries 3. The start is the one
    // first published: losing the connection does not restart the time shown.
    QCOMPARE(restarted.frames.at(1).payload,
             activityPayload(64, u"Marrow"_s, u"Niveau 70 \u2022 \u00c9p\u00e9iste"_s, start, 3));
    QCOMPARE(peer.frames.size(), 3);
}

void DiscordPresenceServiceTest::peerEndingEveryConnectionIsNotHammered_data()
{
    QTest::addColumn<bool>("readyFirst");
    QTest::newRow("handshake refused") << false;
    QTest::newRow("ended after READY") << true;
}

void DiscordPresenceServiceTest::peerEndingEveryConnectionIsNotHammered()
{
    QFETCH(bool, readyFirst);
    DiscordPeer peer(0);
    peer.answerHandshakes = readyFirst;
    peer.closeAfterHandshake = true;
    DiscordPresenceService service(nullptr, DiscordPresenceTimings{60000, 400});
    // A lost connection is retried at once, but a connection lost again
    // straight away waits for the next cycle, every time.
    QTRY_VERIFY_WITH_TIMEOUT(peer.connections >= 5, 10000);
    // Connection 1 is immediate and 2 is the instant retry; 3 has to wait for the next cycle, 4 is
    // again instant and 5 waits. Counting from zero, the waits therefore lie before entries 2 and
    // 4, and both are measured to show that the pause does not happen just once.
    for (const qsizetype waited : {2, 4}) {
        const qint64 pause = peer.connectedAtMs.at(waited) - peer.connectedAtMs.at(waited - 1);
        // Coarse timers may fire up to 5% early.
        QVERIFY2(pause >= 380, qPrintable(u"connection %1 after %2 ms"_s.arg(waited + 1).arg(pause)));
    }
}

void DiscordPresenceServiceTest::oversizedActivityIsNotSent()
{
    DiscordPeer peer(0);
    auto service = readyService(peer);
    QVERIFY(service);
    service->updateCharacter(90, QString(70000, u'n'), 1, 0, 0, u"en"_s);
    QVERIFY(pingThrough(peer, "after"));
    // Handshake, clear and the ping's answer. A command over the size limit is dropped on its own
    // and the connection stays up.
    QCOMPARE(peer.frames.size(), 3);
    QCOMPARE(peer.connections, 1);

    // A name that just fits goes out whole. The refused command used up its
    // nonce.
    const QByteArray emptyName = activityPayload(91, QString(), u"Level 1 \u2022 Adventurer"_s, 0, 3);
    // The template has the same process id and nonce as the real command but a one-digit start of
    // 0. Taking off the digits of the current time and adding that one back leaves the room for
    // the name; with a ten-digit time this is 65536 - size - 10 + 1. Each n is one byte in UTF-8,
    // so characters and bytes agree.
    const qsizetype fits = 65536 - emptyName.size() - QByteArray::number(QDateTime::currentSecsSinceEpoch()).size() + 1;
    service->updateCharacter(91, QString(fits, u'n'), 1, 0, 0, u"en"_s);
    QVERIFY(waitForFrames(peer, 4));
    QCOMPARE(peer.frames.at(3).payload.size(), 65536);
    QCOMPARE(peer.frames.at(3).payload,
             activityPayload(91, QString(fits, u'n'), u"Level 1 \u2022 Adventurer"_s, startOf(peer.frames.at(3)), 3));
}

void DiscordPresenceServiceTest::destructionSendsNothing()
{
    DiscordPeer peer(0);
    auto service = readyService(peer);
    QVERIFY(service);
    service->updateCharacter(5, u"Leaving"_s, 2, 0, 0, u"en"_s);
    QVERIFY(waitForFrames(peer, 3));
    service.reset();
    // The end of the stream comes after anything the service wrote, so once the peer sees the
    // connection closed a farewell command would already be in the list.
    QTRY_VERIFY_WITH_TIMEOUT(!peer.isConnected(), 5000);
    QCOMPARE(peer.frames.size(), 3);
}

// Provides a main with a QCoreApplication and no GUI, which supplies the event loop and the
// process id used above. The moc file is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(DiscordPresenceServiceTest)
#include "tst_DiscordPresenceService.moc"
