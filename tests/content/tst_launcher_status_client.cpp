/*
 * Drives a LauncherStatusClient over real HTTP against a local backend double and checks what a
 * status fetch sends and which signals come back. Before a test function or data row runs, a new
 * backend, transport and client are built on top of each other, and they are taken down in reverse
 * afterwards. Most tests hand a body or a whole answer to the fetch helpers, which serve it, wait
 * for a status or failure signal and record the signals in an Outcome. The tests then compare that
 * record with literal texts, so a change of wording, order or limits in the client shows up here.
 */
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

#include "content/LauncherStatusClient.h"
#include "core/HttpTransport.h"
#include "support/BackendDouble.h"
#include "support/EventOrder.h"

// The answers of failedReplies_data travel through a test data column, which stores its values by
// meta type. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(BackendDouble::Answer)

using namespace Qt::StringLiterals;

namespace {

// Given to the transports under test; requestShape expects it back unchanged in a request header.
const QString installationId = u"0b7f9d2e-61c4-4a3b-8e15-2f9a6c0d4e71"_s;
// Expected when the client has no usable answer to read: an unconfigured transport, a refused
// document, or a success status with an empty body.
const QString unknownError = u"An unknown error occurred. Please contact us."_s;
// Expected when no readable reply arrives: a closed connection, a body over the size cap, or an
// error status whose body is a status document instead of an error.
const QString unreachable = u"The launcher service could not be reached. Check your connection and try again."_s;
const QString internalError = u"The launcher service encountered an internal error. Please try again."_s;
const QString rateLimited = u"Too many requests. Please wait a moment and try again."_s;
// Expected for an error code that has no text of its own, such as status_unavailable.
const QString rejected = u"The launcher service rejected the request. Please check your details and try again."_s;

// The example of a typical answer: one world fully described, one without channels.
const QByteArray exampleDocument = R"({"schemaVersion": 1,
    "loginServer": {"online": true},
    "worldServers": [
        {"id": 1, "online": true, "gameServers": [
            {"id": 1, "online": true, "players": 12},
            {"id": 2, "online": false, "players": 0}]},
        {"id": 2, "online": false, "gameServers": []}]})";

// Flattens rows to "label|indent|state" so that whole lists compare as text. Login and worlds have
// indent 0, channels 1, so a running first channel with 12 players reads "Channel 1 - 12
// player(s)|1|on".
QStringList describe(const QList<LauncherSystemStatusRow> &rows)
{
    QStringList lines;
    for (const LauncherSystemStatusRow &row : rows)
        lines << u"%1|%2|%3"_s.arg(row.label).arg(row.indent).arg(row.online ? u"on"_s : u"off"_s);
    return lines;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds well-formed entries, as its parameters are typed. Tests that need a wrong type or a
// missing key write the JSON text by hand instead.
QJsonObject channel(int id, bool online, int players)
{
    return QJsonObject{{u"id"_s, id}, {u"online"_s, online}, {u"players"_s, players}};
}

QJsonObject world(int id, bool online, const QJsonArray &channels)
{
    return QJsonObject{{u"id"_s, id}, {u"online"_s, online}, {u"gameServers"_s, channels}};
}

// The login server is online in every document built here, so a verdict of false must come from
// the worlds. An undefined versions value leaves the key out, whereas a JSON null would still be
// written.
QByteArray statusDocument(const QJsonArray &worlds, const QJsonValue &versions = QJsonValue::Undefined)
{
    QJsonObject root{{u"schemaVersion"_s, 1}, {u"loginServer"_s, QJsonObject{{u"online"_s, true}}},
                     {u"worldServers"_s, worlds}};
    if (!versions.isUndefined())
        root.insert(u"versions"_s, versions);
    return compact(root);
}

// The signals of one fetch, in the order they came.
struct Outcome
{
    // Holds "status", "hints" and "failed" as they arrive. The other fields keep their defaults
    // when their signal did not come, so compare this list first: a false allOnline alone does not
    // prove that a status was received.
    QStringList order;
    bool allOnline = false;
    bool minimumTopologyOnline = false;
    QList<LauncherSystemStatusRow> rows;
    LauncherVersionHints hints;
    QString failure;
};

} // namespace

// Qt Test runs the private slots as tests, feeds each one from the slot of the same name ending in
// _data where there is one, and calls init and cleanup around every data row. No state is
// therefore carried from one row to the next.
class LauncherStatusClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void requestShape_data();
    void requestShape();
    void notConfigured();
    void documentTable_data();
    void documentTable();
    void worldAndChannelLimits();
    void failedReplies_data();
    void failedReplies();
    void versionHints_data();
    void versionHints();
    void frenchRows();

private:
    Outcome fetch(const QByteArray &body);
    Outcome fetchAnswer(const BackendDouble::Answer &answer);

    // Declared in the order of dependence: destruction runs backwards, so the client goes before
    // the transport and the transport before the backend.
    std::unique_ptr<BackendDouble> m_backend;
    std::unique_ptr<HttpTransport> m_transport;
    std::unique_ptr<LauncherStatusClient> m_client;
};

// The URL is read after listen has succeeded, as the transport is built from it. A failed check
// here keeps the test function from running, so the tests use the three pointers without null
// checks.
void LauncherStatusClientTest::init()
{
    m_backend = std::make_unique<BackendDouble>();
    QVERIFY(m_backend->listen());
    m_transport = std::make_unique<HttpTransport>(m_backend->url(), installationId);
    m_client = std::make_unique<LauncherStatusClient>(m_transport.get());
    QVERIFY(m_client->isConfigured());
}

void LauncherStatusClientTest::cleanup()
{
    // The client was built on a raw pointer to the transport, so it has to go first.
    m_client.reset();
    m_transport.reset();
    m_backend.reset();
}

// Serves the answer at the status path, runs one fetch and returns what was signalled. It can be
// called more than once on the same client, as frenchRows does.
Outcome LauncherStatusClientTest::fetchAnswer(const BackendDouble::Answer &answer)
{
    m_backend->addRoute("GET", u"/api/v1/status"_s, answer);
    Outcome outcome;
    int answers = 0;
    // Context object for the connections below. The lambdas hold references to outcome and
    // answers; receiver is declared after both and so dies before them, which cuts the connections
    // before the references dangle. Without it a second fetch would still call the lambdas of the
    // first.
    QObject receiver;
    connect(m_client.get(), &LauncherStatusClient::systemStatusReceived, &receiver,
            [&](bool allOnline, bool minimum, const QList<LauncherSystemStatusRow> &rows) {
                outcome.order << u"status"_s;
                outcome.allOnline = allOnline;
                outcome.minimumTopologyOnline = minimum;
                outcome.rows = rows;
                ++answers;
            });
    // Hints do not count as an answer. They are optional and come on top of a status, so counting
    // them would upset the wait for exactly one answer.
    connect(m_client.get(), &LauncherStatusClient::versionHintsReceived, &receiver,
            [&](const LauncherVersionHints &hints) {
                outcome.order << u"hints"_s;
                outcome.hints = hints;
            });
    connect(m_client.get(), &LauncherStatusClient::systemStatusRequestFailed, &receiver,
            [&](const QString &message) {
                outcome.order << u"failed"_s;
                outcome.failure = message;
                ++answers;
            });
    m_client->fetchSystemStatus(u"varnoke-2006"_s, u"stable"_s);
    // The macro leaves its function with a plain return on failure, which does not compile in a
    // function that returns a value, hence the void lambda. After 15 seconds without an answer the
    // test is marked as failed, but control still goes on below and a nearly empty outcome is
    // returned.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 15000); }();
    // Nothing else may follow from the same reply.
    QCoreApplication::processEvents();
    return outcome;
}

Outcome LauncherStatusClientTest::fetch(const QByteArray &body)
{
    return fetchAnswer(BackendDouble::Answer::json(200, body));
}

void LauncherStatusClientTest::requestShape_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("gameId");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("expectedPath");
    QTest::addColumn<QByteArray>("expectedQuery");

    // Compared byte for byte, so the order of the parameters matters as well as their values.
    const QByteArray fullQuery = "gameId=varnoke-2006&channel=preview&platform=windows&architecture=x86_64";
    QTest::newRow("game and channel") << QString() << u"varnoke-2006"_s << u"preview"_s << u"/api/v1/status"_s
                                      << fullQuery;
    // The query is sent as a whole or not at all: with either the game id or the channel lacking,
    // platform and architecture are left out too.
    QTest::newRow("no game id") << QString() << QString() << u"preview"_s << u"/api/v1/status"_s << QByteArray();
    QTest::newRow("no channel") << QString() << u"varnoke-2006"_s << QString() << u"/api/v1/status"_s
                                << QByteArray();
    // With and without a trailing slash the base path must lead to the same "/edge/api/v1/status",
    // with neither a doubled nor a lost slash.
    QTest::newRow("base path with slash") << u"/edge/"_s << u"varnoke-2006"_s << u"preview"_s
                                          << u"/edge/api/v1/status"_s << fullQuery;
    QTest::newRow("base path without slash") << u"/edge"_s << QString() << QString() << u"/edge/api/v1/status"_s
                                             << QByteArray();
    // Values reach the backend as given: "+" is no space and "%41" no "A".
    QTest::newRow("reserved characters in values")
        << QString() << u"varnoke&limit=9"_s << u"pre+view%41"_s << u"/api/v1/status"_s
        << QByteArray("gameId=varnoke%26limit%3D9&channel=pre%2Bview%2541&platform=windows&architecture=x86_64");
}

// Uses its own transport and client because the base path differs by row; only the backend comes
// from init.
void LauncherStatusClientTest::requestShape()
{
    QFETCH(QString, basePath);
    QFETCH(QString, gameId);
    QFETCH(QString, channel);
    QFETCH(QString, expectedPath);
    QFETCH(QByteArray, expectedQuery);

    QUrl base = m_backend->url();
    base.setPath(basePath);
    HttpTransport transport(base, installationId);
    LauncherStatusClient client(&transport);
    // The route is registered at the expected path, so a client that asks for another one does not
    // get this answer and the wait below fails.
    m_backend->addRoute("GET", expectedPath, BackendDouble::Answer::json(200, statusDocument({})));

    QSignalSpy received(&client, &LauncherStatusClient::systemStatusReceived);
    QSignalSpy failed(&client, &LauncherStatusClient::systemStatusRequestFailed);
    client.fetchSystemStatus(gameId, channel);
    // Neither signal may be raised inside the call itself: with a configured transport the answer
    // comes through the event loop. notConfigured shows the opposite case.
    QCOMPARE(received.size() + failed.size(), 0);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(failed.size(), 0);

    const QList<BackendDouble::Request> requests = m_backend->requests();
    // Also guards first() below, since a failed comparison leaves the function before an empty
    // list is touched.
    QCOMPARE(requests.size(), 1);
    const BackendDouble::Request &request = requests.first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.encodedPath, expectedPath.toUtf8());
    QCOMPARE(request.encodedQuery, expectedQuery);
    QVERIFY(request.body.isEmpty());
    // A status fetch carries no credentials; the installation id is sent in its own header.
    QVERIFY(!request.hasHeader("Authorization"));
    QCOMPARE(request.header("Halvern-Installation-Id"), installationId.toUtf8());
}

void LauncherStatusClientTest::notConfigured()
{
    // Built without a base URL, which is what makes the client report itself as not configured.
    HttpTransport transport;
    LauncherStatusClient client(&transport);
    QVERIFY(!client.isConfigured());

    QSignalSpy received(&client, &LauncherStatusClient::systemStatusReceived);
    QSignalSpy failed(&client, &LauncherStatusClient::systemStatusRequestFailed);
    client.fetchSystemStatus(u"varnoke-2006"_s, u"stable"_s);
    // The refusal is raised before fetchSystemStatus returns, as no event loop has run since the
    // call. Callers must therefore be connected before they fetch.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), unknownError);
    // Nothing leaves an unconfigured transport; what is queued behind the
    // refusal runs ahead of a call queued now.
    QVERIFY(flushQueuedCalls());
    QCOMPARE(received.size(), 0);
    QCOMPARE(failed.size(), 1);
    QVERIFY(m_backend->requests().isEmpty());
}

// The two verdicts can be read off the rows. allOnline is true when no row is off, and the
// placeholder rows for missing worlds or channels count as off. minimumTopologyOnline needs the
// login online plus one online world that itself has an online channel.
void LauncherStatusClientTest::documentTable_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("allOnline");
    QTest::addColumn<bool>("minimumTopologyOnline");

    const QStringList none;
    // World 1 with its first channel meets the minimum, while the stopped channel and world 2
    // spoil allOnline. World 2 has no channels and gets an indented placeholder row instead.
    QTest::newRow("example") << exampleDocument << false
                             << QStringList{u"Login|0|on"_s, u"Server 1|0|on"_s, u"Channel 1 - 12 player(s)|1|on"_s,
                                            u"Channel 2 - 0 player(s)|1|off"_s, u"Server 2|0|off"_s,
                                            u"No channels|1|off"_s}
                             << false << true;
    QTest::newRow("everything online")
        << statusDocument({world(1, true, {channel(1, true, 3), channel(2, true, 1)}), world(2, true, {channel(1, true, 0)})})
        << false
        << QStringList{u"Login|0|on"_s, u"Server 1|0|on"_s, u"Channel 1 - 3 player(s)|1|on"_s,
                       u"Channel 2 - 1 player(s)|1|on"_s, u"Server 2|0|on"_s, u"Channel 1 - 0 player(s)|1|on"_s}
        << true << true;
    // An empty list of worlds is a valid answer with a placeholder row, unlike a missing list,
    // which is refused further down.
    QTest::newRow("no worlds") << statusDocument({}) << false << QStringList{u"Login|0|on"_s, u"No servers|0|off"_s}
                               << false << false;

    // Documents refused as a whole.
    QTest::newRow("not JSON") << QByteArray("{\"schemaVersion\": 1,") << true << none << false << false;
    // Valid JSON, but the top level has to be an object.
    QTest::newRow("array") << QByteArray("[]") << true << none << false << false;
    QTest::newRow("empty body") << QByteArray() << true << none << false << false;
    QTest::newRow("schema 2")
        << QByteArray(R"({"schemaVersion": 2, "loginServer": {"online": true}, "worldServers": []})") << true << none
        << false << false;
    // The version must be the number 1; text is not converted.
    QTest::newRow("schema as text")
        << QByteArray(R"({"schemaVersion": "1", "loginServer": {"online": true}, "worldServers": []})") << true
        << none << false << false;
    QTest::newRow("schema missing") << QByteArray(R"({"loginServer": {"online": true}, "worldServers": []})")
                                    << true << none << false << false;
    QTest::newRow("login missing") << QByteArray(R"({"schemaVersion": 1, "worldServers": []})") << true << none
                                   << false << false;
    QTest::newRow("login not an object")
        << QByteArray(R"({"schemaVersion": 1, "loginServer": true, "worldServers": []})") << true << none << false
        << false;
    QTest::newRow("worlds as object")
        << QByteArray(R"({"schemaVersion": 1, "loginServer": {"online": true}, "worldServers": {}})") << true << none
        << false << false;
    QTest::newRow("worlds missing") << QByteArray(R"({"schemaVersion": 1, "loginServer": {"online": true}})")
                                    << true << none << false << false;

    // Entries that are skipped or read as off.
    const QByteArray head = R"({"schemaVersion": 1, "loginServer": {"online": true}, "worldServers": [)";
    // Fully online on its own, so a row that adds a bad entry beside it expects both verdicts to
    // stay true.
    const QByteArray good = R"({"id": 7, "online": true, "gameServers": [{"id": 1, "online": true, "players": 2}]})";
    const QStringList goodRows{u"Login|0|on"_s, u"Server 7|0|on"_s, u"Channel 1 - 2 player(s)|1|on"_s};
    // Puts the entry under test ahead of the good world. If it is skipped, goodRows comes out
    // unchanged. Most such entries say they are offline, so reading one by mistake would add a row
    // and turn allOnline false.
    const auto withWorld = [&](const QByteArray &extra) { return head + extra + ", " + good + "]}"; };
    QTest::newRow("world not an object") << withWorld("5") << false << goodRows << true << true;
    QTest::newRow("world id zero") << withWorld(R"({"id": 0, "online": false, "gameServers": []})") << false
                                   << goodRows << true << true;
    QTest::newRow("world id negative") << withWorld(R"({"id": -3, "online": false, "gameServers": []})") << false
                                       << goodRows << true << true;
    QTest::newRow("world id fraction") << withWorld(R"({"id": 1.5, "online": false, "gameServers": []})") << false
                                       << goodRows << true << true;
    QTest::newRow("world id text") << withWorld(R"({"id": "2", "online": false, "gameServers": []})") << false
                                   << goodRows << true << true;
    // 3000000000 lies above 2147483647, the largest 32-bit signed int. Ids of worlds and channels
    // must survive this and be shown in full, neither wrapped nor skipped.
    QTest::newRow("world id of 3000000000")
        << withWorld(R"({"id": 3000000000, "online": true, "gameServers": [{"id": 3000000000, "online": true, "players": 1}]})")
        << false
        << QStringList{u"Login|0|on"_s, u"Server 3000000000|0|on"_s, u"Channel 3000000000 - 1 player(s)|1|on"_s,
                       u"Server 7|0|on"_s, u"Channel 1 - 2 player(s)|1|on"_s}
        << true << true;
    // The id is valid, yet the whole world is dropped. It does not turn into a world with the "No
    // channels" row, which takes a real but empty array.
    QTest::newRow("world without channel array")
        << withWorld(R"({"id": 2, "online": false, "gameServers": {}})") << false << goodRows << true << true;
    // A flag that is not a boolean reads as off, but its entry stays. The login row is kept, and
    // with the login off both verdicts are false.
    QTest::newRow("login online as text")
        << QByteArray(R"({"schemaVersion": 1, "loginServer": {"online": "true"}, "worldServers": [)" + good + "]}")
        << false << QStringList{u"Login|0|off"_s, u"Server 7|0|on"_s, u"Channel 1 - 2 player(s)|1|on"_s} << false
        << false;
    // The number 1 does not count as true. The world is shown as off while its channel stays on,
    // and a channel inside a world that is off does not meet the minimum.
    QTest::newRow("world online as number")
        << QByteArray(head + R"({"id": 3, "online": 1, "gameServers": [{"id": 1, "online": true, "players": 2}]}]})")
        << false << QStringList{u"Login|0|on"_s, u"Server 3|0|off"_s, u"Channel 1 - 2 player(s)|1|on"_s} << false
        << false;
    // A channel without a player count is skipped. That leaves world 4 with no channels, so the
    // placeholder appears and both verdicts fall although the world itself is online.
    QTest::newRow("channel without players")
        << QByteArray(head + R"({"id": 4, "online": true, "gameServers": [{"id": 1, "online": true}]}]})") << false
        << QStringList{u"Login|0|on"_s, u"Server 4|0|on"_s, u"No channels|1|off"_s} << false << false;

    // Same idea as withWorld one level down: the entry under test precedes a good channel 9 in
    // world 4.
    const auto withChannel = [&](const QByteArray &extra) {
        return head + R"({"id": 4, "online": true, "gameServers": [)" + extra
            + R"(, {"id": 9, "online": true, "players": 1}]}]})";
    };
    const QStringList channelRows{u"Login|0|on"_s, u"Server 4|0|on"_s, u"Channel 9 - 1 player(s)|1|on"_s};
    QTest::newRow("channel not an object") << withChannel("[]") << false << channelRows << true << true;
    QTest::newRow("channel id zero") << withChannel(R"({"id": 0, "online": false, "players": 1})") << false
                                     << channelRows << true << true;
    QTest::newRow("channel players negative") << withChannel(R"({"id": 2, "online": false, "players": -1})")
                                              << false << channelRows << true << true;
    // 2147483648 is one more than an int can hold. The channel is dropped; the count is not
    // clamped or wrapped. Ids have no such limit.
    QTest::newRow("channel players above the int range")
        << withChannel(R"({"id": 2, "online": false, "players": 2147483648})") << false << channelRows << true << true;
    QTest::newRow("channel players fraction") << withChannel(R"({"id": 2, "online": false, "players": 2.5})")
                                              << false << channelRows << true << true;
    // Kept and shown as off, which costs allOnline. The minimum still holds through channel 9.
    QTest::newRow("channel online as text")
        << withChannel(R"({"id": 2, "online": "yes", "players": 4})") << false
        << QStringList{u"Login|0|on"_s, u"Server 4|0|on"_s, u"Channel 2 - 4 player(s)|1|off"_s,
                       u"Channel 9 - 1 player(s)|1|on"_s}
        << false << true;

    // World 1 runs without a running channel, and the running channel belongs to the stopped world
    // 2. The minimum is not met, because world and channel have to be online together.
    QTest::newRow("only the login online")
        << statusDocument({world(1, true, {channel(1, false, 0)}), world(2, false, {channel(1, true, 5)})}) << false
        << QStringList{u"Login|0|on"_s, u"Server 1|0|on"_s, u"Channel 1 - 0 player(s)|1|off"_s, u"Server 2|0|off"_s,
                       u"Channel 1 - 5 player(s)|1|on"_s}
        << false << false;
    // World 7 is complete, but without the login neither verdict can be true.
    QTest::newRow("login offline")
        << QByteArray(R"({"schemaVersion": 1, "loginServer": {"online": false}, "worldServers": [)" + good + "]}")
        << false << QStringList{u"Login|0|off"_s, u"Server 7|0|on"_s, u"Channel 1 - 2 player(s)|1|on"_s} << false
        << false;
}

void LauncherStatusClientTest::documentTable()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, refused);
    QFETCH(QStringList, rows);
    QFETCH(bool, allOnline);
    QFETCH(bool, minimumTopologyOnline);

    const Outcome outcome = fetch(body);
    // For a refused document the remaining columns are fillers and are not compared. The order
    // list also shows that no status came along with the failure.
    if (refused) {
        QCOMPARE(outcome.order, QStringList{u"failed"_s});
        QCOMPARE(outcome.failure, unknownError);
        return;
    }
    QCOMPARE(outcome.order, QStringList{u"status"_s});
    QCOMPARE(describe(outcome.rows), rows);
    QCOMPARE(outcome.allOnline, allOnline);
    QCOMPARE(outcome.minimumTopologyOnline, minimumTopologyOnline);
}

// Feeds one channel and one world more than the client reads: 20 channels in a world and 32 worlds
// are kept, the rest is dropped without failing the document.
void LauncherStatusClientTest::worldAndChannelLimits()
{
    QJsonArray channels;
    // The player count equals the id, so each channel of world 1 has a label of its own to look
    // for.
    for (int id = 1; id <= 21; ++id)
        channels.append(channel(id, true, id));
    QJsonArray worlds;
    worlds.append(world(1, true, channels));
    for (int id = 2; id <= 32; ++id)
        worlds.append(world(id, true, {channel(1, true, 0)}));
    // The 33rd world would spoil both verdicts if it were read.
    worlds.append(world(33, false, {channel(1, false, 0)}));

    const Outcome outcome = fetch(statusDocument(worlds));
    QCOMPARE(outcome.order, QStringList{u"status"_s});
    const QStringList lines = describe(outcome.rows);
    // Login, world 1, its 20 channels, then worlds 2 to 32 with a world row and a channel row
    // each: 1 + 1 + 20 + 62 = 84. This has to hold before the fixed positions below are read.
    QCOMPARE(lines.size(), 1 + 1 + 20 + 31 * 2);
    // Login is at 0 and world 1 at 1, so channels 1 to 20 fill 2 to 21 and world 2 follows at 22.
    QCOMPARE(lines.at(21), u"Channel 20 - 20 player(s)|1|on"_s);
    QCOMPARE(lines.at(22), u"Server 2|0|on"_s);
    QCOMPARE(lines.last(), u"Channel 1 - 0 player(s)|1|on"_s);
    // Channel 21 is online and would not change a verdict, so its absence has to be checked by
    // label.
    QVERIFY(!lines.contains(u"Channel 21 - 21 player(s)|1|on"_s));
    QVERIFY(!lines.contains(u"Server 33|0|off"_s));
    QVERIFY(outcome.allOnline);
    QVERIFY(outcome.minimumTopologyOnline);
}

// The body decides as much as the status. A 503 with an error code gives the rejected text, while
// a 503 with anything else gives the unreachable one.
void LauncherStatusClientTest::failedReplies_data()
{
    QTest::addColumn<BackendDouble::Answer>("answer");
    QTest::addColumn<QString>("message");

    QTest::newRow("server error") << BackendDouble::Answer::error(500, u"internal_error"_s) << internalError;
    QTest::newRow("rate limited") << BackendDouble::Answer::error(429, u"rate_limited"_s) << rateLimited;
    QTest::newRow("unknown code") << BackendDouble::Answer::error(503, u"status_unavailable"_s) << rejected;
    // A valid document does not rescue an error status.
    QTest::newRow("document with error status") << BackendDouble::Answer::json(503, exampleDocument) << unreachable;
    // A success status, but there is no document to read, so it ends like the empty body in
    // documentTable_data.
    QTest::newRow("no content status") << BackendDouble::Answer::json(204, QByteArray()) << unknownError;
    BackendDouble::Answer closed;
    closed.closeWithoutAnswer = true;
    QTest::newRow("connection closed") << closed << unreachable;
    QByteArray large = exampleDocument;
    // Inserted right after the opening brace, so the document stays valid and differs from the
    // accepted example by its size and an extra key. The padding value alone takes 65536 bytes.
    large.insert(1, "\"padding\": \"" + QByteArray(65536, 'x') + "\", ");
    QTest::newRow("over the size cap") << BackendDouble::Answer::json(200, large) << unreachable;
}

void LauncherStatusClientTest::failedReplies()
{
    QFETCH(BackendDouble::Answer, answer);
    QFETCH(QString, message);

    const Outcome outcome = fetchAnswer(answer);
    QCOMPARE(outcome.order, QStringList{u"failed"_s});
    QCOMPARE(outcome.failure, message);
}

// The versions column holds a raw JSON value so that rows can pass an absent key or a wrong type.
// Where emitted is false, the columns after it are not compared.
void LauncherStatusClientTest::versionHints_data()
{
    QTest::addColumn<QJsonValue>("versions");
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<QString>("launcherVersion");
    QTest::addColumn<bool>("mandatory");
    QTest::addColumn<QString>("gameId");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<qint64>("generation");

    // Takes JSON values instead of typed parameters, so that rows can put a number or text where
    // another type belongs.
    const auto launcher = [](const QJsonValue &version, const QJsonValue &mandatory) {
        return QJsonObject{{u"launcher"_s, QJsonObject{{u"version"_s, version}, {u"mandatory"_s, mandatory}}}};
    };
    const auto game = [](const QJsonValue &gameId, const QJsonValue &channel, const QJsonValue &generation) {
        return QJsonObject{{u"gameId"_s, gameId}, {u"channel"_s, channel}, {u"generation"_s, generation}};
    };
    const QJsonObject goodGame = game(u"varnoke-2006"_s, u"stable"_s, 42);

    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false << QString() << false << QString()
                            << QString() << qint64(0);
    QTest::newRow("empty object") << QJsonValue(QJsonObject()) << false << QString() << false << QString()
                                  << QString() << qint64(0);
    // The array holds a valid game entry, not a valid versions object, and it is not searched for
    // one.
    QTest::newRow("not an object") << QJsonValue(QJsonArray{goodGame}) << false << QString() << false << QString()
                                   << QString() << qint64(0);
    QTest::newRow("mandatory launcher") << QJsonValue(launcher(u"1.4.0"_s, true)) << true << u"1.4.0"_s << true
                                        << QString() << QString() << qint64(0);
    QTest::newRow("pre-release and build") << QJsonValue(launcher(u"2.0.0-rc.1+build-7.a"_s, false)) << true
                                           << u"2.0.0-rc.1+build-7.a"_s << false << QString() << QString()
                                           << qint64(0);
    // Only a real true makes the update mandatory. A wrong type reads as false and the version is
    // still reported, whereas a bad version drops the launcher part.
    QTest::newRow("mandatory as text") << QJsonValue(launcher(u"1.4.0"_s, u"true"_s)) << true << u"1.4.0"_s << false
                                       << QString() << QString() << qint64(0);
    // Covers a leading letter, leading zeros in each of the three numbers, a missing third number,
    // empty pre-release, build and inner identifiers, and stray white space. The trailing newline
    // matters because "$" in a Perl-style pattern also matches just before a final newline.
    for (const QString &bad : {u"v1.4.0"_s, u"01.4.0"_s, u"1.04.0"_s, u"1.4.00"_s, u"1.4"_s, u"1.4.0-"_s,
                               u"1.4.0+"_s, u"1.4.0-rc..1"_s, u" 1.4.0"_s, u"1.4.0\n"_s})
        QTest::newRow(qPrintable(u"bad version "_s + bad)) << QJsonValue(launcher(bad, true)) << false << QString()
                                                          << false << QString() << QString() << qint64(0);
    QTest::newRow("version as number") << QJsonValue(launcher(1.4, true)) << false << QString() << false << QString()
                                       << QString() << qint64(0);
    QTest::newRow("game only") << QJsonValue(QJsonObject{{u"game"_s, goodGame}}) << true << QString() << false
                               << u"varnoke-2006"_s << u"stable"_s << qint64(42);
    // 8589934592 is 2 to the power of 33, so a 32-bit generation would lose it. The entry also
    // names preview although the helper fetched stable: hints are passed on as the backend gave
    // them.
    QTest::newRow("64-bit generation")
        << QJsonValue(QJsonObject{{u"game"_s, game(u"varnoke-2006"_s, u"preview"_s, double(8589934592LL))}}) << true
        << QString() << false << u"varnoke-2006"_s << u"preview"_s << qint64(8589934592LL);
    // A generation has to be a positive whole number. Zero is what the hints carry when there is
    // no game part, so it cannot stand for a real one.
    QTest::newRow("generation zero") << QJsonValue(QJsonObject{{u"game"_s, game(u"varnoke-2006"_s, u"stable"_s, 0)}})
                                     << false << QString() << false << QString() << QString() << qint64(0);
    QTest::newRow("generation fraction")
        << QJsonValue(QJsonObject{{u"game"_s, game(u"varnoke-2006"_s, u"stable"_s, 4.5)}}) << false << QString()
        << false << QString() << QString() << qint64(0);
    QTest::newRow("generation as text")
        << QJsonValue(QJsonObject{{u"game"_s, game(u"varnoke-2006"_s, u"stable"_s, u"42"_s)}}) << false << QString()
        << false << QString() << QString() << qint64(0);
    QTest::newRow("game id missing") << QJsonValue(QJsonObject{{u"game"_s, game(QString(), u"stable"_s, 42)}})
                                     << false << QString() << false << QString() << QString() << qint64(0);
    QTest::newRow("channel missing") << QJsonValue(QJsonObject{{u"game"_s, game(u"varnoke-2006"_s, QString(), 42)}})
                                     << false << QString() << false << QString() << QString() << qint64(0);

    QJsonObject both = launcher(u"3.1.2"_s, false);
    both.insert(u"game"_s, goodGame);
    QTest::newRow("both parts") << QJsonValue(both) << true << u"3.1.2"_s << false << u"varnoke-2006"_s
                                << u"stable"_s << qint64(42);
    // The two parts are judged apart. The leading zero costs the launcher part, including its
    // mandatory flag, while the game part is still reported.
    QJsonObject badLauncherGoodGame = launcher(u"03.1.2"_s, true);
    badLauncherGoodGame.insert(u"game"_s, goodGame);
    QTest::newRow("bad version keeps the game part")
        << QJsonValue(badLauncherGoodGame) << true << QString() << false << u"varnoke-2006"_s << u"stable"_s
        << qint64(42);
}

void LauncherStatusClientTest::versionHints()
{
    QFETCH(QJsonValue, versions);
    QFETCH(bool, emitted);
    QFETCH(QString, launcherVersion);
    QFETCH(bool, mandatory);
    QFETCH(QString, gameId);
    QFETCH(QString, channel);
    QFETCH(qint64, generation);

    // The leading :: is needed because QFETCH has just declared a local string named channel,
    // which hides the helper function.
    const Outcome outcome = fetch(statusDocument({world(1, true, {::channel(1, true, 1)})}, versions));
    // Missing or unusable hints never cost the status itself: it still arrives, just with nothing
    // after it.
    if (!emitted) {
        QCOMPARE(outcome.order, QStringList{u"status"_s});
        return;
    }
    // The status comes before the hints. The extra parentheses keep the preprocessor from taking
    // the comma inside the braces as a separator between macro arguments.
    QCOMPARE(outcome.order, (QStringList{u"status"_s, u"hints"_s}));
    QCOMPARE(outcome.hints.launcherVersion, launcherVersion);
    QCOMPARE(outcome.hints.launcherMandatory, mandatory);
    QCOMPARE(outcome.hints.gameId, gameId);
    QCOMPARE(outcome.hints.channel, channel);
    QCOMPARE(outcome.hints.generation, generation);
}

// The client was created in init, before the translator is installed, so this passes only if the
// texts are looked up while a reply is read and not when the client is built.
void LauncherStatusClientTest::frenchRows()
{
    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // The counts 1, 12 and 0 test the plural rule: French uses the singular for 0 as well as 1, so
    // "0 joueur" is right. World 2 brings in the placeholder for missing channels, the second
    // fetch the one for missing worlds.
    const Outcome withWorlds = fetch(statusDocument(
        {world(1, true, {channel(1, true, 1), channel(2, true, 12), channel(3, false, 0)}), world(2, false, {})}));
    const Outcome empty = fetch(statusDocument({}));
    // The rows already hold their finished text, so the translator can go before the comparisons.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(describe(withWorlds.rows),
             (QStringList{u"Connexion|0|on"_s, u"Serveur 1|0|on"_s, u"Canal 1 - 1 joueur|1|on"_s,
                          u"Canal 2 - 12 joueurs|1|on"_s, u"Canal 3 - 0 joueur|1|off"_s, u"Serveur 2|0|off"_s,
                          u"Aucun canal|1|off"_s}));
    QCOMPARE(describe(empty.rows), (QStringList{u"Connexion|0|on"_s, u"Aucun serveur|0|off"_s}));
}

// Creates a QCoreApplication, which supplies the event loop that the network replies need without
// requiring a display.
QTEST_GUILESS_MAIN(LauncherStatusClientTest)
#include "tst_launcher_status_client.moc"
