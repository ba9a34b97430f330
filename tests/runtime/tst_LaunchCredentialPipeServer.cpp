/*
 * Drives the launcher's credential socket server from the client side and compares its answers
 * byte for byte with frames built here. The first tests call the frame codec directly. Most of the
 * others register a launch, bind it to a process id and send a request, either from this process
 * through exchange(), where client and server share one event loop, or from a separate client
 * program that writes a report file. That order matters, because a request before the bind, from
 * another process or after delivery is refused, and presence counts only once the credentials are
 * fetched. Some tests also count the copies of a ticket left in this process's memory, and one
 * runs this same executable again with faults injected into its system calls.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include "InjectedFaultRun.h"
#include "MemoryScan.h"
#include "runtime/CredentialPipeFrame.h"
#include "runtime/LaunchCredentialPipeServer.h"
#include "support/DescriptorLimit.h"
#include "support/LocalSocketOrder.h"
#include "support/WallClock.h"

using namespace Qt::StringLiterals;

namespace {

// Tickets to search for are kept XORed with this byte, so that the pattern itself is not counted
// as a copy. The character '0' (0x30), for example, is stored as 0x6a.
constexpr quint8 MaskKey = 0x5a;
// Has the form of a launch id but is not one a server here handed out, so requests with it are
// answered as unknown. Some tests also pass the same text as a ticket.
const QByteArray someLaunchId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The byte order is fixed whatever the host uses: 1 becomes 01 00. The explicit length keeps zero
// bytes, which a plain C string conversion would stop at.
QByteArray le16(quint16 value)
{
    char bytes[2];
    qToLittleEndian<quint16>(value, bytes);
    return QByteArray(bytes, 2);
}

// Serves process ids, payload lengths and status codes alike, each of which takes four bytes in a
// frame.
QByteArray le32(quint32 value)
{
    char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    return QByteArray(bytes, 4);
}

// Frames are spelled out here byte by byte, apart from the codec under test.
QByteArray frame(quint16 type, const QByteArray &payload, const QByteArray &magic = "KTRB", quint16 version = 1,
                 qint64 declaredLength = -1)
{
    // The header is 12 bytes: magic at 0, version at 4, type at 6, payload length at 8. A negative
    // declaredLength means the true payload size; the parameter is 64 bits wide so that 4294967295
    // can still be declared as a false length.
    return magic + le16(version) + le16(type)
        + le32(quint32(declaredLength < 0 ? payload.size() : declaredLength)) + payload;
}

// The payload is always a 4-byte process id and the launch id, so with a 36-character id it is 40
// bytes and the whole frame 52.
QByteArray request(quint32 processId, const QByteArray &launchId)
{
    return frame(1, le32(processId) + launchId);
}

// The name's length byte lies at offset 40 and the name at 41. Around the name there are 4 + 36 +
// 1 + 2 + 1 + 2 = 46 fixed bytes, so "Aldric" gives a payload of 52.
QByteArray presencePayload(quint32 processId, const QByteArray &launchId, const QByteArray &name, quint16 level,
                           quint8 characterClass, quint16 morph)
{
    return le32(processId) + launchId + char(name.size()) + name + le16(level) + char(characterClass) + le16(morph);
}

// Tests that use exchange() bind launches to this id, since the connecting process is then the
// test itself.
quint32 ownPid()
{
    return quint32(QCoreApplication::applicationPid());
}

// Collects what the server sent back on one connection. Both accessors check the size first, so an
// answer that is empty or cut short can be queried as well.
struct Answer
{
    QByteArray bytes;
    // The type ends at byte 8, so fewer bytes give 0, which is not a type the tests expect.
    quint16 type() const { return bytes.size() >= 8 ? qFromLittleEndian<quint16>(bytes.constData() + 6) : 0; }
    // The status is the first field behind the 12-byte header. A shorter answer gives 0xffffffff
    // rather than 0, so that silence cannot pass for success.
    quint32 status() const
    {
        return bytes.size() >= 16 ? qFromLittleEndian<quint32>(bytes.constData() + 12) : 0xffffffffu;
    }
};

// One connection in this thread: the server answers from the same event loop.
// Pieces sent one at a time each reach the server on their own: the next one
// leaves only after the server has read the one before.
Answer exchange(const QString &serverName, const QList<QByteArray> &pieces, bool oneAtATime = false)
{
    // Connected to readyRead before the connection is made, so no early data is missed. The lambda
    // refers to both locals, which is fine as long as the socket does not outlive this function.
    QLocalSocket socket;
    Answer answer;
    QObject::connect(&socket, &QLocalSocket::readyRead, [&] { answer.bytes += socket.readAll(); });
    socket.connectToServer(serverName);
    // A failed connection shows up as an empty answer, which callers notice through its size or
    // status.
    if (!socket.waitForConnected(2000))
        return answer;
    for (const QByteArray &piece : pieces) {
        socket.write(piece);
        socket.flush();
        // Waiting here runs the event loop, and that is what lets the server read the piece.
        // Without the wait several pieces could arrive in one read, and a split frame would not be
        // tested as split.
        if (oneAtATime && !QTest::qWaitFor([&] { return unreadByPeer(socket) == 0; }, 6000))
            return answer;
    }
    // The server closing the connection marks the end of the answer. The result is not checked:
    // after 6 seconds whatever has arrived is returned, and the caller's comparison decides.
    [[maybe_unused]] const bool closed =
        QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 6000);
    // Takes bytes that were still buffered when the connection closed.
    answer.bytes += socket.readAll();
    return answer;
}

Answer exchange(const QString &serverName, const QByteArray &bytes)
{
    // The explicit list type selects the overload above; the bytes go out as a single write.
    return exchange(serverName, QList<QByteArray>{bytes});
}

// A ticket built in one buffer of its own, with a masked copy to look for it.
struct SecretTicket
{
    // The readable ticket. It should stay in this one buffer, because wipe() clears the buffer and
    // not other copies made from it.
    QString text;
    // The ticket as Latin-1 XORed with MaskKey. It survives wipe() and is what later scans and
    // expectedHex() work from.
    QByteArray masked;

    // Makes a random ticket in the form of a version 4 UUID, writing each character straight into
    // the final buffer so that no temporary string is left behind in memory.
    SecretTicket()
        : text(36, u'0')
    {
        static const char hex[] = "0123456789abcdef";
        // The string was just allocated and is not shared, so data() returns its own buffer
        // without copying it.
        QChar *at = text.data();
        for (int i = 0; i < 36; ++i) {
            char c;
            // The dashes split the 36 characters into groups of 8, 4, 4, 4 and 12.
            if (i == 8 || i == 13 || i == 18 || i == 23)
                c = '-';
            else if (i == 14)
                c = '4';
            else if (i == 19)
                c = hex[8 + QRandomGenerator::global()->bounded(4)];
            else
                c = hex[QRandomGenerator::global()->bounded(16)];
            at[i] = QLatin1Char(c);
            masked.append(char(c ^ MaskKey));
        }
    }
    // In place: data() would first copy the text if it were ever shared.
    void wipe() { explicit_bzero(const_cast<QChar *>(text.constData()), size_t(text.size()) * sizeof(QChar)); }
    // Gives the hex form in which the client reports the ticket, worked out from the masked bytes
    // one at a time, so the readable text is not rebuilt. A masked 0x6a turns back into 0x30 and
    // is written as "30".
    QByteArray expectedHex() const
    {
        static const char hex[] = "0123456789abcdef";
        QByteArray out;
        for (const char c : masked) {
            const quint8 value = quint8(c ^ MaskKey);
            out.append(hex[value >> 4]).append(hex[value & 15]);
        }
        return out;
    }
};

// The number of copies of the ticket in this process, with where they lie
// when the count is not the expected one.
#define COMPARE_TICKET_COPIES(ticket, expected)                                                              \
    do {                                                                                                     \
        QByteArray where;                                                                                    \
        const int copies = countMaskedTextInMemory((ticket).masked, MaskKey, &where);                        \
        QVERIFY2(copies == (expected),                                                                       \
                 qPrintable(u"%1 copies of the ticket, %2 expected\n"_s.arg(copies).arg(expected)            \
                            + QString::fromLatin1(where)));                                                  \
    } while (false)

// A file that does not exist yet gives an empty list, so callers can poll a report before the
// client has created it. Blank lines are left out.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Returns the first match, or an empty string if there is none. The tests poll for the "done" line
// first and read the "fetch" line only afterwards, so they do not judge a half-written report.
QString lineStartingWith(const QString &path, const QString &prefix)
{
    const QStringList lines = readLines(path);
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            return line;
    }
    return {};
}

} // namespace

// One object runs all the tests in turn, so its members carry over from one to the next; init()
// and cleanup() undo what a test may have moved.
class LaunchCredentialPipeServerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void frameRead_data();
    void frameRead();
    void presenceFields_data();
    void presenceFields();
    void credentialResponse_data();
    void credentialResponse();

    void requestBeforeBindThenOneDelivery();
    void rejectedMessages_data();
    void rejectedMessages();
    void splitFrameAnsweredOnceComplete();
    void silentConnectionIsAborted();
    void servesAgainAfterDescriptorShortage();
    void deepTemporaryFolder_data();
    void deepTemporaryFolder();
    void connectionFloodLeavesRoomForTheClient();
    void bindRules();
    void expiry();
    void wallClockSetForwardKeepsTheLaunch();
    void atMost64PendingLaunches();
    void unencodableRecordIsConsumed();
    void presence();
    void peerIsTheProcessTheKernelNames();
    void boundIdTakenOverByAnotherProcess();
    void otherUsersCannotConnect();
    void memoryScanSeesEveryCopy();
    void ticketLeavesNoTraceAfterHandOver();
    void ticketLeavesNoTraceAfterExpiry();
    void ticketLeavesNoTraceWhenDropped_data();
    void ticketLeavesNoTraceWhenDropped();
    void interruptedWaitToSendStillDelivers();

private:
    // Starts the separate client program with extra NAME=value settings and returns the path of
    // its report. The process belongs to the caller and has to outlive the wait for that report.
    QString startClient(const QStringList &environment, QProcess &process, const QString &launchId,
                        const QString &serverName);

    // Shared by all tests and data rows, so files from earlier ones are still there. Report names
    // are therefore numbered, and the ".go" files are removed before use.
    QTemporaryDir temp;
    // The time seen by servers that are given a clock function. Tests move it by hand and so reach
    // an expiry without waiting 30 seconds.
    qint64 nowMs = 1700000000000;
};

void LaunchCredentialPipeServerTest::init()
{
    // Expiry tests push the time forward, and the one for 64 launches reckons from exactly this
    // value.
    nowMs = 1700000000000;
}

void LaunchCredentialPipeServerTest::cleanup()
{
    // Runs after each test function, also when a comparison has failed halfway, so a shifted wall
    // clock does not reach the next test.
    WallClock::setShiftMs(0);
}

void LaunchCredentialPipeServerTest::frameRead_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("state");
    // The answer type is expected even for rejected input, since the server needs it to reply: 4
    // for a presence, 2 for everything else, including input too short to show a type.
    QTest::addColumn<int>("answerType");

    // The enum values are stored as int, so the column needs no metatype registration.
    const int incomplete = int(CredentialPipeFrame::ReadState::Incomplete);
    const int complete = int(CredentialPipeFrame::ReadState::Complete);
    const int rejected = int(CredentialPipeFrame::ReadState::Rejected);
    const QByteArray good = request(77, someLaunchId);
    const QByteArray presence = frame(3, presencePayload(77, someLaunchId, "Aldric", 10, 1, 5));

    QTest::newRow("nothing") << QByteArray() << incomplete << 2;
    QTest::newRow("11 bytes") << good.left(11) << incomplete << 2;
    QTest::newRow("header only") << good.left(12) << incomplete << 2;
    // A request is 52 bytes, so 51 must still wait for more.
    QTest::newRow("one byte short") << good.left(good.size() - 1) << incomplete << 2;
    QTest::newRow("request") << good << complete << 2;
    QTest::newRow("presence") << presence << complete << 4;
    // A connection carries one frame. Anything behind it makes the whole input invalid, even a
    // second correct request.
    QTest::newRow("trailing byte") << good + 'x' << rejected << 2;
    QTest::newRow("second request behind the first") << good + good << rejected << 2;
    QTest::newRow("bad magic") << frame(1, le32(77) + someLaunchId, "KTRA") << rejected << 2;
    // The type is read even though the magic is wrong, so the refusal still goes out as a presence
    // answer.
    QTest::newRow("bad magic on a presence") << frame(3, presencePayload(77, someLaunchId, "Aldric", 10, 1, 5), "XTRB")
                                             << rejected << 4;
    QTest::newRow("version 0") << frame(1, le32(77) + someLaunchId, "KTRB", 0) << rejected << 2;
    QTest::newRow("version 2") << frame(1, le32(77) + someLaunchId, "KTRB", 2) << rejected << 2;
    QTest::newRow("type 0") << frame(0, le32(77) + someLaunchId) << rejected << 2;
    QTest::newRow("type 2") << frame(2, le32(77) + someLaunchId) << rejected << 2;
    QTest::newRow("type 4") << frame(4, le32(77) + someLaunchId) << rejected << 2;
    // Only the 12-byte header is present here, so a false length must be refused at once and not
    // after waiting for the payload. 39 and 41 are the direct neighbours of the one accepted
    // length, 40.
    for (const qint64 length : {0LL, 39LL, 41LL, 244LL, 4294967295LL})
        QTest::addRow("request length %lld", length)
            << frame(1, QByteArray(), "KTRB", 1, length) << rejected << 2;
    // The accepted range is 46 to 66: the 46 fixed bytes plus a name of 0 to 20. 45 and 67 lie
    // just outside it.
    for (const qint64 length : {0LL, 40LL, 45LL, 67LL})
        QTest::addRow("presence length %lld", length)
            << frame(3, QByteArray(), "KTRB", 1, length) << rejected << 4;
    // A payload of 46 would mean an empty name. The frame reader lets it pass, and refusing names
    // shorter than four is left to readPresence().
    QTest::newRow("presence length 46 waits") << frame(3, QByteArray(), "KTRB", 1, 46) << incomplete << 4;
    QTest::newRow("presence length 66 waits") << frame(3, QByteArray(), "KTRB", 1, 66) << incomplete << 4;
    QTest::newRow("256 bytes") << QByteArray(256, 'K') << rejected << 2;
    // 12 + 245 bytes make 257. The expected answer type is 2 although the header says presence, so
    // excess size has to be noticed before the type is looked at.
    QTest::newRow("257 bytes behind a presence header")
        << frame(3, QByteArray(245, 'a'), "KTRB", 1, 46) << rejected << 2;
}

void LaunchCredentialPipeServerTest::frameRead()
{
    QFETCH(QByteArray, received);
    CredentialPipeFrame frameRead;
    quint16 answerType = 0;
    const auto state = CredentialPipeFrame::read(received, frameRead, answerType);
    QTEST(int(state), "state");
    QTEST(int(answerType), "answerType");
    // The output is checked only for complete frames; for the other states the rows promise
    // nothing about its contents. Both complete rows use process id 77 and the same launch id.
    if (state == CredentialPipeFrame::ReadState::Complete) {
        QCOMPARE(frameRead.processId, 77u);
        QCOMPARE(frameRead.launchId, QString::fromLatin1(someLaunchId));
        // The payload is everything behind the 12-byte header, process id and launch id included,
        // which is why readPresence() later finds the name's length at offset 40.
        QCOMPARE(frameRead.payload, received.mid(12));
    }
}

void LaunchCredentialPipeServerTest::presenceFields_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("valid") << presencePayload(1, someLaunchId, "Aldric_7", 42, 2, 1234) << true;
    // Together with the next row this pins both ends of each range: name 4 to 20 characters, level
    // 1 to 99, class 0 to 3, morph 0 to 9999. The rows after that step just outside.
    QTest::newRow("lowest values") << presencePayload(1, someLaunchId, "abcd", 1, 0, 0) << true;
    QTest::newRow("highest values") << presencePayload(1, someLaunchId, "abcdefghijklmnopqrst", 99, 3, 9999) << true;
    QTest::newRow("level 0") << presencePayload(1, someLaunchId, "Aldric", 0, 0, 0) << false;
    QTest::newRow("level 100") << presencePayload(1, someLaunchId, "Aldric", 100, 0, 0) << false;
    QTest::newRow("class 4") << presencePayload(1, someLaunchId, "Aldric", 1, 4, 0) << false;
    QTest::newRow("morph 10000") << presencePayload(1, someLaunchId, "Aldric", 1, 0, 10000) << false;
    QTest::newRow("hyphen") << presencePayload(1, someLaunchId, "Al-dric", 1, 0, 0) << false;
    QTest::newRow("name of 3") << presencePayload(1, someLaunchId, "Ald", 1, 0, 0) << false;
    // The line feed makes five characters, so the length is fine and only the character check can
    // refuse it. A pattern ending in a plain $ would let it through.
    QTest::newRow("name with a final line feed") << presencePayload(1, someLaunchId, "abcd\n", 1, 0, 0) << false;
    QTest::newRow("name of 21") << presencePayload(1, someLaunchId, QByteArray(21, 'a'), 1, 0, 0) << false;
    QByteArray lying = presencePayload(1, someLaunchId, "Aldric", 1, 0, 0);
    // Offset 40 is the name's length. It now says 7 for a six-letter name, so the fields behind it
    // would need one byte more than the payload has.
    lying[40] = 7;
    QTest::newRow("length byte disagrees with payload") << lying << false;
    // A single byte above 0x7f: a letter in Latin-1, but not among the characters a name may have.
    QTest::newRow("latin-1 letter") << presencePayload(1, someLaunchId, "Ald\xe9ric", 1, 0, 0) << false;
}

void LaunchCredentialPipeServerTest::presenceFields()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, accepted);
    CharacterPresence presence;
    const CredentialPipeStatus status = CredentialPipeFrame::readPresence(payload, presence);
    QCOMPARE(status == CredentialPipeStatus::Ok, accepted);
    // A refused payload promises nothing about the output, so the name is compared only on
    // success. It is cut out by the payload's own length byte.
    if (accepted)
        QCOMPARE(presence.name.toLatin1(), payload.mid(41, quint8(payload.at(40))));
}

void LaunchCredentialPipeServerTest::credentialResponse_data()
{
    QTest::addColumn<QString>("accountName");
    QTest::addColumn<QString>("ticket");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("expected");

    const QString ticket = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;
    // A successful answer holds status 0, the name's length and text, the 36-character ticket and
    // one language byte, 1 for "fr" and 0 for "en".
    const QByteArray ok = frame(2, le32(0) + char(6) + "Gareth" + ticket.toLatin1() + char(1));
    // If a field cannot be encoded, the answer shrinks to status 5 alone, so no part of the ticket
    // or name goes out with it.
    const QByteArray invalid = frame(2, le32(5));
    QTest::newRow("french") << u"Gareth"_s << ticket << u"fr"_s << ok;
    QByteArray english = ok;
    // Writing to the copy detaches it, so the French row keeps its own last byte.
    english[english.size() - 1] = 0;
    QTest::newRow("english") << u"Gareth"_s << ticket << u"en"_s << english;
    // 32 is the longest account name that still fits; the next row, with 33, must fail as a whole
    // and not be cut to size.
    QTest::newRow("name of 32") << QString(32, u'n') << ticket << u"en"_s
                                << frame(2, le32(0) + char(32) + QByteArray(32, 'n') + ticket.toLatin1() + char(0));
    QTest::newRow("name of 33") << QString(33, u'n') << ticket << u"en"_s << invalid;
    QTest::newRow("empty name") << QString() << ticket << u"en"_s << invalid;
    QTest::newRow("ticket of 35") << u"Gareth"_s << ticket.left(35) << u"en"_s << invalid;
    QTest::newRow("language de") << u"Gareth"_s << ticket << u"de"_s << invalid;
}

void LaunchCredentialPipeServerTest::credentialResponse()
{
    QFETCH(QString, accountName);
    QFETCH(QString, ticket);
    QFETCH(QString, language);
    QFETCH(QByteArray, expected);
    QByteArray written;
    CredentialPipeFrame::writeCredentialResponse(written, accountName, ticket, language);
    QCOMPARE(written.toHex(), expected.toHex());
}

void LaunchCredentialPipeServerTest::requestBeforeBindThenOneDelivery()
{
    LaunchCredentialPipeServer server;
    QVERIFY(server.isListening());
    QVERIFY(server.serverName().startsWith(u"Halvern.Launcher.%1."_s.arg(ownPid())));
    const QString launchId = server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"fr"_s);
    QVERIFY(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s)
                .match(launchId)
                .hasMatch());

    // The launch is known but has no process yet. Status 1 differs from a refusal in that it uses
    // nothing up: the same request succeeds after the bind.
    Answer answer = exchange(server.serverName(), request(ownPid(), launchId.toLatin1()));
    QCOMPARE(answer.type(), quint16(2));
    QCOMPARE(answer.status(), 1u);
    QCOMPARE(answer.bytes.size(), 16);

    QVERIFY(server.bindLaunch(launchId, ownPid()));
    answer = exchange(server.serverName(), request(ownPid(), launchId.toLatin1()));
    QCOMPARE(answer.bytes.toHex(),
             frame(2, le32(0) + char(6) + "Gareth" + "0f8fad5b-d9cb-469f-a165-70867728950e" + char(1)).toHex());
    // 12 header bytes, 42 for status, name length, ticket and language (4 + 1 + 36 + 1), and 6 for
    // "Gareth".
    QCOMPARE(answer.bytes.size(), 12 + 42 + 6);

    // Delivery uses the launch up. Asking again is answered exactly like an id that does not
    // exist, status 4.
    answer = exchange(server.serverName(), request(ownPid(), launchId.toLatin1()));
    QCOMPARE(answer.status(), 4u);
}

void LaunchCredentialPipeServerTest::rejectedMessages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("answerType");
    QTest::addColumn<int>("status");

    // "@" * 36 stands for the registered launch id, "!" * 36 for it in upper
    // case; the test fills them in, lengths unchanged.
    const QByteArray id(36, '@');
    QTest::newRow("bad magic") << frame(1, le32(ownPid()) + id, "BRTK") << 2 << 2;
    QTest::newRow("version 2") << frame(1, le32(ownPid()) + id, "KTRB", 2) << 2 << 2;
    QTest::newRow("type 2") << frame(2, le32(ownPid()) + id) << 2 << 2;
    // The payload really has 40 bytes and only the declared length is wrong.
    QTest::newRow("request length 39") << frame(1, le32(ownPid()) + id, "KTRB", 1, 39) << 2 << 2;
    // 40 is a correct length for a request but below the 46 a presence needs, so it is the type
    // that decides which lengths are valid.
    QTest::newRow("presence header of length 40") << frame(3, le32(ownPid()) + id) << 4 << 2;
    QTest::newRow("trailing byte") << request(ownPid(), id) + 'z' << 2 << 2;
    // 52 + 248 = 300 bytes, more than the codec accepts in one go.
    QTest::newRow("300 bytes at once") << request(ownPid(), id) + QByteArray(248, 'z') << 2 << 2;
    // Launch ids are compared as written. In upper case the id is answered with 3, while a
    // well-formed id that is not registered gets 4.
    QTest::newRow("launch id in upper case") << request(ownPid(), QByteArray(36, '!')) << 2 << 3;
    QTest::newRow("message names another process") << request(ownPid() + 1, id) << 2 << 3;
    QTest::newRow("process id 0") << request(0, id) << 2 << 3;
    QTest::newRow("unknown launch") << request(ownPid(), someLaunchId) << 2 << 4;
    // The placeholder is replaced by the registered id here too. The launch is bound but its
    // credentials are not fetched, and a presence gets status 4 in that state.
    QTest::newRow("presence of an unknown launch")
        << frame(3, presencePayload(ownPid(), id, "Aldric", 1, 0, 0)) << 4 << 4;
}

void LaunchCredentialPipeServerTest::rejectedMessages()
{
    QFETCH(QByteArray, bytes);
    LaunchCredentialPipeServer server;
    const QString launchId = server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s);
    QVERIFY(server.bindLaunch(launchId, ownPid()));
    // Both placeholders are 36 bytes like the id, so the lengths already written in the headers
    // stay as each row meant them.
    bytes.replace(QByteArray(36, '@'), launchId.toLatin1());
    bytes.replace(QByteArray(36, '!'), launchId.toUpper().toLatin1());

    const Answer answer = exchange(server.serverName(), bytes);
    // 12 + 4 bytes: a refusal carries its status and nothing else.
    QCOMPARE(answer.bytes.size(), 16);
    QTEST(int(answer.type()), "answerType");
    QTEST(int(answer.status()), "status");

    // Nothing was spent: the bound process still gets its credentials.
    QCOMPARE(exchange(server.serverName(), request(ownPid(), launchId.toLatin1())).status(), 0u);
}

void LaunchCredentialPipeServerTest::splitFrameAnsweredOnceComplete()
{
    LaunchCredentialPipeServer server;
    const QString launchId = server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s);
    QVERIFY(server.bindLaunch(launchId, ownPid()));
    const QByteArray whole = request(ownPid(), launchId.toLatin1());
    // The 52 bytes are cut inside the version field (at 5) and inside the launch id (at 25), so
    // the first piece does not even hold a whole header.
    const Answer answer = exchange(server.serverName(), {whole.left(5), whole.mid(5, 20), whole.mid(25)}, true);
    QCOMPARE(answer.status(), 0u);
    // One whole answer of 60 bytes shows that the incomplete pieces were not answered on their
    // own.
    QCOMPARE(answer.bytes.size(), 12 + 42 + 6);
}

void LaunchCredentialPipeServerTest::servesAgainAfterDescriptorShortage()
{
    LaunchCredentialPipeServer server;
    QVERIFY(server.isListening());
    // A first exchange, so that the sanitizers meet its types before the limit.
    QCOMPARE(exchange(server.serverName(), request(ownPid(), someLaunchId)).status(), 4u);

    // A connection comes while the launcher can open no descriptor for it.
    QLocalSocket early;
    early.connectToServer(server.serverName());
    // The kernel completes the connection while it still sits in the server's backlog. The server
    // accepts it only once the event loop runs, which is in the wait below, under the limit. The
    // client socket needs its own descriptor, so it has to connect before that.
    QVERIFY(early.waitForConnected(2000));
    {
        // Holds only within this block; everything after it needs new descriptors again.
        DescriptorLimit limit;
        QVERIFY(limit.isActive());
        // The server cannot serve this connection, but the client must see it closed and not be
        // left hanging.
        QTRY_COMPARE(early.state(), QLocalSocket::UnconnectedState);
    }

    // Descriptors are to be had again: the next launch is served.
    const QString launchId = server.registerLaunch(u"Gareth"_s, QString::fromLatin1(someLaunchId), u"en"_s);
    QVERIFY(!launchId.isEmpty());
    QVERIFY(server.isListening());
    QVERIFY(server.bindLaunch(launchId, ownPid()));
    const Answer answer = exchange(server.serverName(), request(ownPid(), launchId.toLatin1()));
    QCOMPARE(answer.type(), quint16(2));
    QCOMPARE(answer.status(), 0u);
}

void LaunchCredentialPipeServerTest::deepTemporaryFolder_data()
{
    // The length of the socket's path below the temporary folder, as the
    // name would lie there; 0 for a folder name of 110 characters.
    QTest::addColumn<int>("socketPathLength");
    // 106 is the longest path that fits into a socket address and 107 the first that does not.
    for (const int length : {106, 107})
        QTest::addRow("socket path of %d bytes", length) << length;
    QTest::newRow("far too deep") << 0;
}

// The socket is named below the temporary folder, and a socket's address
// holds at most 106 bytes of path: a folder too deep for the name still gets
// a socket, which the client it is named to reaches with its ticket.
void LaunchCredentialPipeServerTest::deepTemporaryFolder()
{
    QFETCH(int, socketPathLength);
    // A short base, so that even the row that just fits has room for a folder.
    QTemporaryDir base(u"/tmp/hv.XXXXXX"_s);
    QVERIFY(base.isValid());
    // The socket's name is the prefix, the process id, a dot and a 36-character id; someLaunchId
    // only lends its length. With a four-digit process id that makes 58.
    const qsizetype nameLength = u"Halvern.Launcher.%1."_s.arg(ownPid()).size() + someLaunchId.size();
    // Solves for the folder name that gives the wanted total; the 2 stands for the slashes on
    // either side of it. With a base of 14 bytes and a name of 58, a path of 106 needs a folder of
    // 106 - 14 - 2 - 58 = 32 characters.
    const qsizetype folderLength = socketPathLength == 0
        ? 110
        : socketPathLength - QFile::encodeName(base.path()).size() - 2 - nameLength;
    QVERIFY(folderLength > 0);
    const QString deep = base.filePath(QString(folderLength, u'd'));
    QVERIFY(QDir().mkdir(deep));

    const QByteArray savedTemp = qgetenv("TMPDIR");
    // Runs on every way out, also when a QVERIFY returns early, so later tests get their temporary
    // folder back.
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", savedTemp); });
    // Must come before the server is built, because that is when its socket is placed.
    qputenv("TMPDIR", QFile::encodeName(deep));

    LaunchCredentialPipeServer server;
    QVERIFY(server.isListening());
    const QString launchId = server.registerLaunch(u"Gareth"_s, QString::fromLatin1(someLaunchId), u"en"_s);
    QVERIFY(!launchId.isEmpty());

    const QString go = temp.filePath(u"deep-client.go"_s);
    // All rows use the same file name, and one left by the row before would release the client too
    // early.
    QFile::remove(go);
    QProcess client;
    const QString report =
        startClient({u"TMPDIR="_s + deep, u"CLIENT_DOUBLE_START_WHEN="_s + go}, client, launchId, server.serverName());
    QVERIFY(client.waitForStarted());
    QVERIFY(server.bindLaunch(launchId, quint32(client.processId())));
    // Creating the file is the signal the client waits for. It follows the bind, so the request
    // finds the launch already bound.
    QFile release(go);
    QVERIFY(release.open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(report, u"done"_s).isEmpty(), 10000);
    QVERIFY2(lineStartingWith(report, u"fetch "_s).startsWith(u"fetch 0 "_s), qPrintable(readLines(report).join(u'|')));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 5000);
}

void LaunchCredentialPipeServerTest::silentConnectionIsAborted()
{
    // The third argument shortens the time allowed for a complete request to 200 ms.
    LaunchCredentialPipeServer server(nullptr, {}, 200);
    QLocalSocket socket;
    socket.connectToServer(server.serverName());
    QVERIFY(socket.waitForConnected(2000));
    // A correct beginning, so the server has no reason to reject it and only the time limit can
    // end the connection.
    socket.write("KTRB");
    QElapsedTimer timer;
    timer.start();
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 3000);
    // Shows that the connection was not closed at once; 150 rather than 200 leaves room for a
    // timer that fires a little early.
    QVERIFY(timer.elapsed() >= 150);
    // The cut-off comes without any answer, unlike a malformed frame, which gets a status.
    QCOMPARE(socket.readAll(), QByteArray());
}

void LaunchCredentialPipeServerTest::connectionFloodLeavesRoomForTheClient()
{
    // Silent connections from some process of the user; the cut-off is far away.
    LaunchCredentialPipeServer server;
    // Registered before the flood, so the test also shows that a waiting launch is not disturbed
    // by it.
    const QString launchId = server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s);
    std::vector<std::unique_ptr<QLocalSocket>> flood;
    const auto stillOpen = [&flood] {
        return std::count_if(flood.begin(), flood.end(), [](const std::unique_ptr<QLocalSocket> &socket) {
            return socket->state() != QLocalSocket::UnconnectedState;
        });
    };
    int connected = 0;
    for (int i = 0; i < 300; ++i) {
        flood.push_back(std::make_unique<QLocalSocket>());
        QLocalSocket *socket = flood.back().get();
        connect(socket, &QLocalSocket::connected, socket, [&connected, socket] {
            ++connected;
            // Four bytes of a valid header keep each connection incomplete, so it counts towards
            // the limit.
            socket->write("KTRB");
        });
        socket->connectToServer(server.serverName());
        // Lets the server take the connection off its backlog.
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(connected, 300, 10000);
    // Each one past the limit has closed the oldest.
    QTRY_COMPARE_WITH_TIMEOUT(stillOpen(), qsizetype(GameSidePrograms::MaxIncompleteConnections), 10000);
    // The newest connections are at the end of the vector. All of them must still be open, which
    // means that the oldest were the ones given up.
    for (std::size_t i = flood.size() - GameSidePrograms::MaxIncompleteConnections; i < flood.size(); ++i)
        QVERIFY(flood.at(i)->state() != QLocalSocket::UnconnectedState);

    // The real client still takes its ticket.
    QProcess client;
    const QString report = startClient({}, client, launchId, server.serverName());
    QVERIFY(client.waitForStarted());
    // The client may already have sent its request, but the server reads it only when the event
    // loop runs again, and nothing between start and bind runs it.
    QVERIFY(server.bindLaunch(launchId, quint32(client.processId())));
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(report, u"done"_s).isEmpty(), 10000);
    QVERIFY(lineStartingWith(report, u"fetch "_s).startsWith(u"fetch 0 "_s));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 5000);
    // The client needed a place as well, so the number of open silent connections must not have
    // gone past the limit.
    QVERIFY(stillOpen() <= GameSidePrograms::MaxIncompleteConnections);
}

void LaunchCredentialPipeServerTest::bindRules()
{
    LaunchCredentialPipeServer server;
    const QString launchId = server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s);
    // Another process than this one: in a container this test may well run
    // as process 42.
    const quint32 other = ownPid() == 42 ? 43 : 42;
    // An unknown launch and process id 0 are refused, and neither attempt stops the correct bind
    // that follows.
    QVERIFY(!server.bindLaunch(QString::fromLatin1(someLaunchId), other));
    QVERIFY(!server.bindLaunch(launchId, 0));
    QVERIFY(server.bindLaunch(launchId, other));
    // A launch is bound once. Even repeating the same process id fails, so the first bind cannot
    // be replaced.
    QVERIFY(!server.bindLaunch(launchId, other));
    QVERIFY(!server.bindLaunch(launchId, ownPid()));
    // Bound to the other process, so this one is refused and the launch stays.
    QCOMPARE(exchange(server.serverName(), request(ownPid(), launchId.toLatin1())).status(), 3u);
    server.revokeLaunch(launchId);
    // Revoking an id that is already gone has no effect, so callers need not keep track of it.
    server.revokeLaunch(launchId);
    QVERIFY(!server.bindLaunch(launchId, other + 1));
}

void LaunchCredentialPipeServerTest::expiry()
{
    LaunchCredentialPipeServer server(nullptr, [this] { return nowMs; });
    const QString launchId = server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s);
    // One millisecond before the end of its 30 seconds the launch can still be bound.
    nowMs += 29999;
    QVERIFY(server.bindLaunch(launchId, ownPid()));
    // At exactly 30000 ms it is over. The bind one millisecond earlier did not extend its life, so
    // the request finds nothing.
    nowMs += 1;
    QCOMPARE(exchange(server.serverName(), request(ownPid(), launchId.toLatin1())).status(), 4u);
    QVERIFY(!server.bindLaunch(launchId, ownPid()));
}

// A launch lives 30 s from its registration, however the wall clock is set
// meanwhile (by a time synchronisation or by the user).
void LaunchCredentialPipeServerTest::wallClockSetForwardKeepsTheLaunch()
{
    // Built without a clock function, because the server's own default clock is what is tested
    // here.
    LaunchCredentialPipeServer server;
    const QString launchId = server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s);
    QVERIFY(server.bindLaunch(launchId, ownPid()));
    // One hour, far beyond the 30-second lifetime, so a server that measured by the wall clock
    // would take the launch for expired.
    WallClock::setShiftMs(3600000);
    const Answer answer = exchange(server.serverName(), request(ownPid(), launchId.toLatin1()));
    QCOMPARE(answer.status(), 0u);
    QCOMPARE(answer.bytes.size(), 12 + 42 + 6);
}

void LaunchCredentialPipeServerTest::atMost64PendingLaunches()
{
    LaunchCredentialPipeServer server(nullptr, [this] { return nowMs; });
    QStringList ids;
    for (int i = 0; i < 64; ++i) {
        ids << server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s);
        QVERIFY(!ids.last().isEmpty());
        // Spreads the registrations over times 0 to 630, so that they expire one after another and
        // not all together.
        nowMs += 10;
    }
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 64);
    // When all 64 places are taken, an empty id reports the failure, and no older launch is pushed
    // out.
    QVERIFY(server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s).isEmpty());
    // Frees exactly one place, which the next registration takes, so the one after it fails again.
    server.revokeLaunch(ids.first());
    QVERIFY(!server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s).isEmpty());
    QVERIFY(server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s).isEmpty());
    // The second registration expires first; once it has, there is room again.
    nowMs = 1700000000000 + 10 + 30000;
    // The second launch was registered at +10 and ends at +30010. The first was revoked and the
    // third lasts until +30020, so registering has to drop the expired one itself to find room.
    QVERIFY(!server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s).isEmpty());
}

void LaunchCredentialPipeServerTest::unencodableRecordIsConsumed()
{
    LaunchCredentialPipeServer server;
    // Registering accepts the 33-character name; that it cannot be encoded comes out only when the
    // answer is written.
    const QString launchId =
        server.registerLaunch(QString(33, u'g'), u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s);
    QVERIFY(server.bindLaunch(launchId, ownPid()));
    const Answer answer = exchange(server.serverName(), request(ownPid(), launchId.toLatin1()));
    QCOMPARE(answer.bytes.toHex(), frame(2, le32(5)).toHex());
    // The failed delivery used the launch up all the same, so asking again finds nothing.
    QCOMPARE(exchange(server.serverName(), request(ownPid(), launchId.toLatin1())).status(), 4u);
}

void LaunchCredentialPipeServerTest::presence()
{
    LaunchCredentialPipeServer server;
    QSignalSpy updated(&server, &LaunchCredentialPipeServer::presenceUpdated);
    QSignalSpy cleared(&server, &LaunchCredentialPipeServer::presenceCleared);
    const QString launchId = server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"fr"_s);
    const QByteArray id = launchId.toLatin1();
    QVERIFY(server.bindLaunch(launchId, ownPid()));

    // Not yet authorised: the credentials have not been fetched.
    QCOMPARE(exchange(server.serverName(), frame(3, presencePayload(ownPid(), id, "Aldric_7", 42, 2, 1234))).status(),
             4u);
    QCOMPARE(exchange(server.serverName(), request(ownPid(), id)).status(), 0u);

    // The same message that was refused above is accepted now that the fetch has succeeded.
    Answer answer = exchange(server.serverName(), frame(3, presencePayload(ownPid(), id, "Aldric_7", 42, 2, 1234)));
    QCOMPARE(answer.bytes.toHex(), frame(4, le32(0)).toHex());
    QCOMPARE(updated.size(), 1);
    // Taking the entry out empties the spy, so the later size checks count only new signals.
    const QList<QVariant> arguments = updated.takeFirst();
    QCOMPARE(arguments.at(0).toUInt(), ownPid());
    QCOMPARE(arguments.at(1).toString(), u"Aldric_7"_s);
    QCOMPARE(arguments.at(2).value<ushort>(), ushort(42));
    QCOMPARE(arguments.at(3).value<uchar>(), uchar(2));
    QCOMPARE(arguments.at(4).value<ushort>(), ushort(1234));
    // The message carries no language; this one comes from the registration.
    QCOMPARE(arguments.at(5).toString(), u"fr"_s);

    for (const QByteArray &bad : {presencePayload(ownPid(), id, "Aldric", 0, 0, 0),
                                  presencePayload(ownPid(), id, "Aldric", 1, 4, 0),
                                  presencePayload(ownPid(), id, "Aldric", 1, 0, 10000),
                                  presencePayload(ownPid(), id, "Al-dric", 1, 0, 0)}) {
        answer = exchange(server.serverName(), frame(3, bad));
        QCOMPARE(answer.type(), quint16(4));
        // The launch is authorised, so status 2 here is about the field values alone, and no
        // presenceUpdated signal may follow.
        QCOMPARE(answer.status(), 2u);
    }
    QCOMPARE(updated.size(), 0);

    // Process id 0 is ignored without a signal, while any other id is announced, even one without
    // a presence.
    server.clearPresence(0);
    QCOMPARE(cleared.size(), 0);
    server.clearPresence(ownPid() + 1);
    QCOMPARE(cleared.size(), 1);
    // Clearing another process's presence has left this one's authorisation in place.
    QCOMPARE(exchange(server.serverName(), frame(3, presencePayload(ownPid(), id, "Aldric_7", 42, 2, 1234))).status(),
             0u);
    server.clearPresence(ownPid());
    QCOMPARE(cleared.size(), 2);
    QCOMPARE(cleared.last().at(0).toUInt(), ownPid());
    // Clearing also ends the authorisation: the process cannot bring its presence back with a
    // further message.
    QCOMPARE(exchange(server.serverName(), frame(3, presencePayload(ownPid(), id, "Aldric_7", 42, 2, 1234))).status(),
             4u);
    // Just the accepted message between the two clears is counted; the last one was refused
    // without a signal.
    QCOMPARE(updated.size(), 1);
}

QString LaunchCredentialPipeServerTest::startClient(const QStringList &environment, QProcess &process,
                                                    const QString &launchId, const QString &serverName)
{
    static int count = 0;
    // The number keeps a client from finding, or a test from reading, the report of an earlier
    // client.
    const QString report = temp.filePath(u"client-%1.report"_s.arg(++count));
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(u"CLIENT_DOUBLE_REPORT"_s, report);
    for (const QString &entry : environment)
        variables.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    process.setProcessEnvironment(variables);
    // Returns without waiting for the start; callers that need the process id call
    // waitForStarted() first.
    process.start(QStringLiteral(CLIENT_DOUBLE),
                  {u"--launcher-pipe"_s, serverName, u"--launch-id"_s, launchId});
    return report;
}

// A bound client that ends before it asks frees its process id; a process
// given that id afterwards is not the bound client and gets no ticket. The
// next id is chosen through ns_last_pid, which only a PID namespace of this
// test's own may have changed (the ctest entry runs it in one).
void LaunchCredentialPipeServerTest::boundIdTakenOverByAnotherProcess()
{
    if (qEnvironmentVariableIsEmpty("HALVERN_TEST_OWN_PID_NAMESPACE"))
        QSKIP("needs a PID namespace of its own");
    LaunchCredentialPipeServer server;
    const QString launchId = server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s);

    // Neither client asks before it is told to.
    const QString go = temp.filePath(u"taken-over.go"_s);
    QFile::remove(go);
    QProcess bound;
    startClient({u"CLIENT_DOUBLE_START_WHEN="_s + go}, bound, launchId, server.serverName());
    QVERIFY(bound.waitForStarted());
    // Kept now, because QProcess no longer reports the id once the process has ended.
    const qint64 freed = bound.processId();
    QVERIFY(server.bindLaunch(launchId, quint32(freed)));
    bound.kill();
    // The kernel can give the id out again only after the ended process has been waited for.
    QVERIFY(bound.waitForFinished());

    QProcess impostor;
    QString impostorReport;
    // Another process may take the wanted id between the write and the start, so a miss is killed
    // and tried again, up to 50 times.
    for (int attempt = 0; attempt < 50 && impostor.processId() != freed; ++attempt) {
        if (impostor.state() != QProcess::NotRunning) {
            impostor.kill();
            QVERIFY(impostor.waitForFinished());
        }
        QFile lastPid(u"/proc/sys/kernel/ns_last_pid"_s);
        if (!lastPid.open(QIODevice::WriteOnly))
            QSKIP("the next process id cannot be chosen here");
        // The kernel continues from the last id it gave out, so with 120 freed, writing 119 makes
        // 120 the next one.
        lastPid.write(QByteArray::number(freed - 1));
        // The write is buffered, and a refusal by the kernel shows only when it is flushed.
        if (!lastPid.flush())
            QSKIP("the next process id cannot be chosen here");
        lastPid.close();
        impostorReport = startClient({u"CLIENT_DOUBLE_START_WHEN="_s + go}, impostor, launchId, server.serverName());
        QVERIFY(impostor.waitForStarted());
    }
    QCOMPARE(impostor.processId(), freed);

    QFile release(go);
    QVERIFY(release.open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(impostorReport, u"done"_s).isEmpty(), 10000);
    // The id matches the bound one, yet the answer is 3, so the server must tell processes apart
    // by more than the number.
    QVERIFY2(lineStartingWith(impostorReport, u"fetch "_s).startsWith(u"fetch 3 "_s),
             qPrintable(lineStartingWith(impostorReport, u"fetch "_s)));
    QTRY_COMPARE_WITH_TIMEOUT(impostor.state(), QProcess::NotRunning, 5000);
}

void LaunchCredentialPipeServerTest::peerIsTheProcessTheKernelNames()
{
    LaunchCredentialPipeServer server;
    const QString launchId = server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s);

    // The bound client asks only when told to; meanwhile others try.
    const QString go = temp.filePath(u"bound-client.go"_s);
    QFile::remove(go);
    QProcess bound;
    const QString boundReport = startClient({u"CLIENT_DOUBLE_START_WHEN="_s + go}, bound, launchId,
                                            server.serverName());
    QVERIFY(bound.waitForStarted());
    QVERIFY(server.bindLaunch(launchId, quint32(bound.processId())));

    // This process, honest about its id, is not the bound one.
    QCOMPARE(exchange(server.serverName(), request(ownPid(), launchId.toLatin1())).status(), 3u);

    // Another process that names the bound client's id is caught by the kernel's answer.
    QProcess impostor;
    const QString impostorReport =
        startClient({u"CLIENT_DOUBLE_CLAIM_PID=%1"_s.arg(bound.processId())}, impostor, launchId, server.serverName());
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(impostorReport, u"done"_s).isEmpty(), 10000);
    // The message names the right process, so a server that relied on the message alone would hand
    // the ticket over here.
    QVERIFY(lineStartingWith(impostorReport, u"fetch "_s).startsWith(u"fetch 3 "_s));

    // And one that is honest but not bound.
    QProcess other;
    const QString otherReport = startClient({}, other, launchId, server.serverName());
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(otherReport, u"done"_s).isEmpty(), 10000);
    QVERIFY(lineStartingWith(otherReport, u"fetch "_s).startsWith(u"fetch 3 "_s));

    // The ticket is still unspent for the bound client.
    QFile release(go);
    QVERIFY(release.open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(boundReport, u"done"_s).isEmpty(), 10000);
    // The three refusals before have not used the launch up. 60 bytes is the full answer for a
    // six-letter name, and language 0 is "en".
    QCOMPARE(lineStartingWith(boundReport, u"fetch "_s),
             u"fetch 0 bytes 60 name Gareth ticket-hex %1 language 0"_s.arg(
                 QString::fromLatin1(QByteArray("0f8fad5b-d9cb-469f-a165-70867728950e").toHex())));
    // All three must end by themselves; destroying a QProcess that still runs would kill it.
    for (QProcess *process : {&bound, &impostor, &other})
        QTRY_COMPARE_WITH_TIMEOUT(process->state(), QProcess::NotRunning, 5000);
}

void LaunchCredentialPipeServerTest::otherUsersCannotConnect()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run the client as another user");
    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    if (setpriv.isEmpty())
        QSKIP("setpriv is not installed");

    // The socket lies in this test's temporary folder; let the other user
    // reach it, so that only the socket's own permission stands in the way.
    const QString tempParent = QFileInfo(QDir::tempPath()).absolutePath();
    // Without search permission on this folder the connection would fail for the folder's sake and
    // say nothing about the socket.
    if (!(QFile::permissions(tempParent) & QFileDevice::ExeOther))
        QVERIFY(QFile::setPermissions(tempParent, QFile::permissions(tempParent) | QFileDevice::ExeOther));

    LaunchCredentialPipeServer server;
    const QString launchId = server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"en"_s);
    QTemporaryDir shared;
    // QTemporaryDir creates folders for the owner alone, but the client has to write its report
    // here as another user.
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                     | QFileDevice::WriteOther | QFileDevice::ExeOther));
    const QString report = shared.filePath(u"client.report"_s);
    QProcess client;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(u"CLIENT_DOUBLE_REPORT"_s, report);
    client.setProcessEnvironment(variables);
    // setpriv changes user and group, drops the supplementary groups and then runs the client, so
    // no right of root's is left to help it.
    client.start(setpriv, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                           QStringLiteral(CLIENT_DOUBLE), u"--launcher-pipe"_s, server.serverName(),
                           u"--launch-id"_s, launchId});
    QVERIFY(client.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(report, u"done"_s).isEmpty(), 10000);
    // The failure must come from connecting itself. A refusal answered by the server would mean
    // that the other user had got through to it.
    QVERIFY2(!lineStartingWith(report, u"connect-error"_s).isEmpty(), qPrintable(readLines(report).join(u'|')));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 5000);
}

void LaunchCredentialPipeServerTest::memoryScanSeesEveryCopy()
{
    // The tests below are only as good as the scan: it must find a copy in a
    // small heap block and in a block large enough to get a mapping of its
    // own, as UTF-16 and as Latin-1.
    SecretTicket ticket;
    // Built from pointer and length to get a buffer of its own; a plain copy would share the
    // ticket's buffer and be cleared along with it.
    QString small(ticket.text.constData(), ticket.text.size());
    QByteArray latin1(ticket.text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < ticket.text.size(); ++i)
        latin1[i] = char(ticket.text.at(i).unicode());
    QString large(4 << 20, u' ');
    // 4 << 20 characters take 8 MiB as UTF-16. The copy starts at character 3145735, deep inside
    // the block, so a scan of only the beginning would miss it.
    std::copy(ticket.text.cbegin(), ticket.text.cend(), large.data() + (3 << 20) + 7);
    // With the original cleared, exactly the three copies above are left to be counted.
    ticket.wipe();
    COMPARE_TICKET_COPIES(ticket, 3);
    // What one scan has read must not show up in the next.
    COMPARE_TICKET_COPIES(ticket, 3);
    explicit_bzero(small.data(), size_t(small.size()) * sizeof(QChar));
    explicit_bzero(latin1.data(), size_t(latin1.size()));
    explicit_bzero(large.data(), size_t(large.size()) * sizeof(QChar));
    COMPARE_TICKET_COPIES(ticket, 0);

#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer a released block waits in the quarantine as it
    // was left; the scan reads the sanitizer's heap, so it finds it there.
    SecretTicket released;
    {
        // Copied before the original is wiped and then destroyed without being cleared, so the
        // only text left is in the released block.
        const QString copy(released.text.constData(), released.text.size());
        released.wipe();
    }
    COMPARE_TICKET_COPIES(released, 1);
#endif
}

void LaunchCredentialPipeServerTest::ticketLeavesNoTraceAfterHandOver()
{
    LaunchCredentialPipeServer server;
    SecretTicket ticket;
    const QString launchId = server.registerLaunch(u"Gareth"_s, ticket.text, u"en"_s);
    // If the server merely shared this buffer, wiping would clear its ticket too and the next
    // count would be 0.
    ticket.wipe();
    // The scan sees the one copy the server holds.
    COMPARE_TICKET_COPIES(ticket, 1);

    QProcess client;
    const QString report = startClient({u"CLIENT_DOUBLE_START_DELAY_MS=300"_s}, client, launchId, server.serverName());
    QVERIFY(client.waitForStarted());
    QVERIFY(server.bindLaunch(launchId, quint32(client.processId())));
    QTRY_VERIFY_WITH_TIMEOUT(!lineStartingWith(report, u"done"_s).isEmpty(), 10000);
    // The report holds the ticket in hex, so reading it brings no readable copy into this process.
    QVERIFY(lineStartingWith(report, u"fetch "_s).contains(u"ticket-hex "_s + QString::fromLatin1(ticket.expectedHex())));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 5000);

    // After delivery the record, the encoded answer and the socket's buffers must all be free of
    // the ticket. The client's own memory is not part of this scan.
    COMPARE_TICKET_COPIES(ticket, 0);
}

void LaunchCredentialPipeServerTest::ticketLeavesNoTraceAfterExpiry()
{
    LaunchCredentialPipeServer server(nullptr, [this] { return nowMs; });
    SecretTicket ticket;
    const QString launchId = server.registerLaunch(u"Gareth"_s, ticket.text, u"en"_s);
    ticket.wipe();
    COMPARE_TICKET_COPIES(ticket, 1);
    nowMs += 29999;
    // An unknown id makes the bind fail but still starts a purge, which at 29999 ms must leave the
    // launch alone.
    QVERIFY(!server.bindLaunch(QString::fromLatin1(someLaunchId), 1));
    COMPARE_TICKET_COPIES(ticket, 1);
    nowMs += 1;
    // Any purge drops it; here the one that starts a bind.
    QVERIFY(!server.bindLaunch(launchId, 1));
    COMPARE_TICKET_COPIES(ticket, 0);
}

void LaunchCredentialPipeServerTest::ticketLeavesNoTraceWhenDropped_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("revoked") << u"revoke"_s;
    QTest::newRow("server destroyed") << u"destroy"_s;
    QTest::newRow("record not encodable") << u"unencodable"_s;
}

void LaunchCredentialPipeServerTest::ticketLeavesNoTraceWhenDropped()
{
    QFETCH(QString, how);
    // Held by pointer, so that one row can destroy the server while the test goes on to scan.
    auto server = std::make_unique<LaunchCredentialPipeServer>();
    SecretTicket ticket;
    // 33 characters are one too many for the answer, which leads the third row into the status 5
    // path.
    const QString accountName = how == "unencodable"_L1 ? QString(33, u'g') : u"Gareth"_s;
    const QString launchId = server->registerLaunch(accountName, ticket.text, u"en"_s);
    // Only the unencodable row needs the bind, as it is the one that sends a request.
    QVERIFY(server->bindLaunch(launchId, ownPid()));
    ticket.wipe();
    COMPARE_TICKET_COPIES(ticket, 1);

    if (how == "revoke"_L1) {
        server->revokeLaunch(launchId);
    } else if (how == "destroy"_L1) {
        server.reset();
    } else {
        // The refusal itself carries no ticket, but the record and any half-written answer have
        // held it and must be cleared.
        QCOMPARE(exchange(server->serverName(), request(ownPid(), launchId.toLatin1())).status(), 5u);
    }
    COMPARE_TICKET_COPIES(ticket, 0);
}

// A full socket and a signal while the answer waits for room: the answer
// still goes out whole.
void LaunchCredentialPipeServerTest::interruptedWaitToSendStillDelivers()
{
    const QString unavailable = InjectedFaultRun::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    // The child is this same executable; main() sees the option and calls deliverOne() instead of
    // running the tests.
    const auto prepare = [] { return QStringList{QCoreApplication::applicationFilePath(), u"--deliver-one"_s}; };
    InjectedFaultRun run;
    // The first rule makes the send of the answer, recognised by the account name in it, fail as
    // on a full socket. The second interrupts the wait for room. The name must therefore stay the
    // same as in deliverOne().
    QVERIFY2(run.run(prepare, QProcessEnvironment::systemEnvironment(),
                     InjectedFaultRun::parse({uR"(sendto|Gareth|error=EAGAIN)"_s, uR"(poll|POLLOUT|error=EINTR)"_s})),
             qPrintable(run.error()));
    QVERIFY(!run.killed());
    QVERIFY2(run.exitCode() == 0, qPrintable(run.standardError()));
    // The hex on standard output has to be the complete frame, so an answer lost or cut short
    // after either fault shows up here.
    QCOMPARE(run.standardOutput().toLatin1(),
             frame(2, le32(0) + char(6) + "Gareth" + "0f8fad5b-d9cb-469f-a165-70867728950e" + char(1)).toHex());
}

// The launcher's side and a client in one process, so that the calls of
// the answer can be interrupted from outside: prints the answer.
int deliverOne()
{
    LaunchCredentialPipeServer server;
    const QString launchId = server.registerLaunch(u"Gareth"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"fr"_s);
    // An exit code of its own, which the parent test sees as different from 0.
    if (!server.bindLaunch(launchId, ownPid()))
        return 2;
    const Answer answer = exchange(server.serverName(), request(ownPid(), launchId.toLatin1()));
    // Printed even when it is empty. Whether it is right is decided by the parent, which compares
    // the text, so the exit code stays 0.
    std::fputs(answer.bytes.toHex().constData(), stdout);
    return 0;
}

int main(int argc, char *argv[])
{
    // Needed before anything else: the sockets and timers depend on it, and so does arguments().
    QCoreApplication app(argc, argv);
    // Checked before QTest::qExec(), which would take the option for one of its own and reject it.
    if (app.arguments().value(1) == "--deliver-one"_L1)
        return deliverOne();
    LaunchCredentialPipeServerTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_LaunchCredentialPipeServer.moc"
