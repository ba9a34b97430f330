/*
 * Runs a SystemStatusViewModel on a real client and transport against a backend double, and checks
 * its headline, rows, signals and refresh timer after each kind of answer. The route set up in
 * init reads m_answer when a request arrives, so a test steers the next reply by changing that
 * member. Signals are watched through spies, and the timer and the pending play check through
 * Access. To show that nothing more was sent, tests make a sentinel round trip on the same
 * transport and then count the requests.
 */
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

#include <memory>

#include "SystemStatusViewModelTestAccess.h"
#include "content/LauncherStatusClient.h"
#include "content/SystemStatusViewModel.h"
#include "core/HttpTransport.h"
#include "support/BackendDouble.h"
#include "support/EventOrder.h"

// QTest stores column values through the metatype system, and the declaration has to stand outside
// any namespace.
Q_DECLARE_METATYPE(BackendDouble::Answer)

using namespace Qt::StringLiterals;

using Access = SystemStatusViewModelTestAccess;

namespace {

const QString installationId = u"a3e1c5f0-9b2d-4c47-8f6a-1d0e7b3c5a92"_s;

QJsonObject channel(int id, bool online, int players)
{
    return QJsonObject{{u"id"_s, id}, {u"online"_s, online}, {u"players"_s, players}};
}

QJsonObject world(int id, bool online, const QJsonArray &channels)
{
    return QJsonObject{{u"id"_s, id}, {u"online"_s, online}, {u"gameServers"_s, channels}};
}

// The versions key is left out altogether when no versions are given, so the ordinary documents
// carry no hints.
QByteArray statusDocument(bool loginOnline, const QJsonArray &worlds, const QJsonObject &versions = QJsonObject())
{
    QJsonObject root{{u"schemaVersion"_s, 1}, {u"loginServer"_s, QJsonObject{{u"online"_s, loginOnline}}},
                     {u"worldServers"_s, worlds}};
    if (!versions.isEmpty())
        root.insert(u"versions"_s, versions);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Login and one channel of one online world are up; everything else is down.
QByteArray minimumOnlineDocument()
{
    // The mix is deliberate: world 1 is offline yet has an online channel, world 2 has one channel
    // down and one up, and world 3 is offline without channels. One document thus exercises the
    // row for each of these cases.
    return statusDocument(true, {world(1, false, {channel(1, true, 3)}),
                                 world(2, true, {channel(1, false, 0), channel(2, true, 7)}),
                                 world(3, false, {})});
}

// Rows are compared as whole maps, so the keys here must be exactly those the model puts into
// items, with no extra ones.
QVariantMap row(const QString &label, int indent, bool online)
{
    return QVariantMap{{u"label"_s, label}, {u"indent"_s, indent}, {u"online"_s, online}};
}

// Shown when no status could be read at all. When a document was read and reports the login server
// down, the row is "Login" with online set to false instead.
const QVariantList offlineItems{row(u"Login Server offline"_s, 0, false)};

} // namespace

class SystemStatusViewModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startsQuiet();
    void answers_data();
    void answers();
    void twoRefreshesSendOneRequest();
    void playCheckJoinsRunningRequest();
    void repeatedPlayChecksGetOneAnswer();
    void refreshStopsTheTimer();
    void timerRefreshesWithTheCurrentContext();
    void answerForThePreviousGame_data();
    void answerForThePreviousGame();
    void unconfiguredClient();
    void versionHintsComeLast();
    void frenchTexts();

private:
    // The route handler copies the member for each request, so a new answer applies to requests
    // that arrive later, not to one already being answered.
    void setAnswer(const BackendDouble::Answer &answer) { m_answer = answer; }

    BackendDouble::Answer m_answer;
    // Declared in order of dependency: the client holds the transport by raw pointer and the model
    // holds the client. Implicit destruction runs backwards and so agrees with cleanup.
    std::unique_ptr<BackendDouble> m_backend;
    std::unique_ptr<HttpTransport> m_transport;
    std::unique_ptr<LauncherStatusClient> m_client;
    std::unique_ptr<SystemStatusViewModel> m_model;
};

// Builds a fresh chain for each test function and each data row, so neither the request log nor
// the timer state carries over. Tests that need another answer change it after this point.
void SystemStatusViewModelTest::init()
{
    m_answer = BackendDouble::Answer::json(200, minimumOnlineDocument());
    m_backend = std::make_unique<BackendDouble>();
    // If the backend cannot listen, QTest skips the test function but still calls cleanup, which
    // copes with the pointers that are still null.
    QVERIFY(m_backend->listen());
    m_backend->addRoute("GET", u"/api/v1/status"_s, [this](const BackendDouble::Request &) { return m_answer; });
    m_transport = std::make_unique<HttpTransport>(m_backend->url(), installationId);
    m_client = std::make_unique<LauncherStatusClient>(m_transport.get());
    m_model = std::make_unique<SystemStatusViewModel>(m_client.get());
}

// Takes the chain down from the user to the used, so that no object is left holding a pointer to
// one that is already gone.
void SystemStatusViewModelTest::cleanup()
{
    m_model.reset();
    m_client.reset();
    m_transport.reset();
    m_backend.reset();
}

void SystemStatusViewModelTest::startsQuiet()
{
    QSignalSpy changed(m_model.get(), &SystemStatusViewModel::changed);
    m_model->setGameContext(u"varnoke-2006"_s, u"stable"_s);
    // A request it sent would go out ahead of a later round trip through the
    // same transport; no refresh is left for later either, as no timer runs.
    QVERIFY(roundTripThrough(*m_transport));

    // Before the first answer the headline already says offline while the rows are empty. That
    // differs from a failed refresh, which fills in the single offline row.
    QCOMPARE(m_model->text(), u"SYSTEMS OFFLINE"_s);
    QVERIFY(m_model->items().isEmpty());
    QVERIFY(!m_model->systemsOnline());
    QVERIFY(!m_model->refreshing());
    QVERIFY(Access::timerSingleShot(*m_model));
    QVERIFY(!Access::timerActive(*m_model));
    // Setting the game context alone does not announce a change.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(m_backend->requests().size(), 1);
    QCOMPARE(m_backend->requests().constFirst().path, QString::fromLatin1(sentinelPath));

    // The QML side reads these by name.
    for (const char *name : {"text", "systemsOnline", "refreshing", "items"}) {
        QVERIFY2(m_model->property(name).isValid(), name);
    }
}

void SystemStatusViewModelTest::answers_data()
{
    QTest::addColumn<BackendDouble::Answer>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantList>("items");
    // The expected first argument of playAvailabilityChecked, and also the expected value of
    // systemsOnline.
    QTest::addColumn<bool>("available");
    // The second argument: whether a status document could be read at all. A document that reports
    // everything down is still a known status.
    QTest::addColumn<bool>("statusKnown");
    // The delay is 60000 ms when playing is possible and 30000 ms otherwise, whether the servers
    // are down or the request failed.
    QTest::addColumn<int>("nextRefreshMs");

    // The login and channel 2 of world 2 are enough for the online headline, although two of three
    // worlds are down. Channels are indented by one, and a world without channels gets a
    // placeholder row that counts as offline.
    QTest::newRow("minimum topology online")
        << BackendDouble::Answer::json(200, minimumOnlineDocument()) << u"SYSTEMS ONLINE"_s
        << QVariantList{row(u"Login"_s, 0, true), row(u"Server 1"_s, 0, false),
                        row(u"Channel 1 - 3 player(s)"_s, 1, true), row(u"Server 2"_s, 0, true),
                        row(u"Channel 1 - 0 player(s)"_s, 1, false), row(u"Channel 2 - 7 player(s)"_s, 1, true),
                        row(u"Server 3"_s, 0, false), row(u"No channels"_s, 1, false)}
        << true << true << 60000;
    QTest::newRow("all online")
        << BackendDouble::Answer::json(200, statusDocument(true, {world(1, true, {channel(1, true, 1)})}))
        << u"SYSTEMS ONLINE"_s
        << QVariantList{row(u"Login"_s, 0, true), row(u"Server 1"_s, 0, true),
                        row(u"Channel 1 - 1 player(s)"_s, 1, true)}
        << true << true << 60000;
    // Online worlds are not enough without an online channel. Labels use the id, not the position:
    // the only channel of world 2 is shown as Channel 4, and its player count appears even though
    // it is offline.
    QTest::newRow("every channel offline")
        << BackendDouble::Answer::json(
               200, statusDocument(true, {world(1, true, {channel(1, false, 0)}), world(2, true, {channel(4, false, 2)})}))
        << u"SYSTEMS OFFLINE"_s
        << QVariantList{row(u"Login"_s, 0, true), row(u"Server 1"_s, 0, true),
                        row(u"Channel 1 - 0 player(s)"_s, 1, false), row(u"Server 2"_s, 0, true),
                        row(u"Channel 4 - 2 player(s)"_s, 1, false)}
        << false << true << 30000;
    // An online channel does not help while the login server is down, but the world and channel
    // rows are still listed.
    QTest::newRow("login offline")
        << BackendDouble::Answer::json(200, statusDocument(false, {world(1, true, {channel(1, true, 9)})}))
        << u"SYSTEMS OFFLINE"_s
        << QVariantList{row(u"Login"_s, 0, false), row(u"Server 1"_s, 0, true),
                        row(u"Channel 1 - 9 player(s)"_s, 1, true)}
        << false << true << 30000;
    // An empty world list is a readable document, so the status counts as known and a placeholder
    // row stands in for the servers.
    QTest::newRow("no servers") << BackendDouble::Answer::json(200, statusDocument(true, {})) << u"SYSTEMS OFFLINE"_s
                                << QVariantList{row(u"Login"_s, 0, true), row(u"No servers"_s, 0, false)} << false
                                << true << 30000;
    QTest::newRow("server error") << BackendDouble::Answer::error(500, u"internal_error"_s) << u"SYSTEMS OFFLINE"_s
                                  << offlineItems << false << false << 30000;
    // The reply is valid JSON with status 200; the schema version alone turns it into an unknown
    // status.
    QTest::newRow("wrong schema")
        << BackendDouble::Answer::json(200, R"({"schemaVersion": 2, "loginServer": {}, "worldServers": []})")
        << u"SYSTEMS OFFLINE"_s << offlineItems << false << false << 30000;
    BackendDouble::Answer closed;
    closed.closeWithoutAnswer = true;
    QTest::newRow("connection closed") << closed << u"SYSTEMS OFFLINE"_s << offlineItems << false << false << 30000;
}

// Follows one play check from the call to the armed timer, then runs a plain refresh to show that
// the check was used up. The order of the steps matters: the state in between can only be seen
// before the event loop runs.
void SystemStatusViewModelTest::answers()
{
    QFETCH(BackendDouble::Answer, answer);
    QFETCH(QString, text);
    QFETCH(QVariantList, items);
    QFETCH(bool, available);
    QFETCH(bool, statusKnown);
    QFETCH(int, nextRefreshMs);

    setAnswer(answer);
    QSignalSpy changed(m_model.get(), &SystemStatusViewModel::changed);
    QSignalSpy play(m_model.get(), &SystemStatusViewModel::playAvailabilityChecked);
    m_model->checkPlayAvailability();
    // The reply needs the event loop, which first runs inside the QTRY below, so at this point the
    // model must report that it is refreshing and nothing more.
    QCOMPARE(play.size(), 0);
    QVERIFY(m_model->refreshing());
    QCOMPARE(changed.size(), 1);

    QTRY_COMPARE(play.size(), 1);
    QCOMPARE(play.first().at(0).toBool(), available);
    QCOMPARE(play.first().at(1).toBool(), statusKnown);
    // One signal announced the start of the refresh and one its result.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(m_model->text(), text);
    QCOMPARE(m_model->items(), items);
    QCOMPARE(m_model->systemsOnline(), available);
    QVERIFY(!m_model->refreshing());
    QVERIFY(!Access::playCheckPending(*m_model));
    QVERIFY(Access::timerActive(*m_model));
    QCOMPARE(Access::timerInterval(*m_model), nextRefreshMs);
    // The network layer itself sends a GET once more when the connection
    // closes without an answer; every other reply comes from one request.
    const qsizetype requests = m_backend->requests().size();
    if (!answer.closeWithoutAnswer)
        QCOMPARE(requests, 1);

    // A plain refresh answers nobody's play check.
    m_model->refresh();
    QTRY_VERIFY(!m_model->refreshing());
    QCOMPARE(play.size(), 1);
    // Compared with "greater than" because a connection closed without an answer may be counted
    // twice, here as in the first round.
    QVERIFY(m_backend->requests().size() > requests);
}

void SystemStatusViewModelTest::twoRefreshesSendOneRequest()
{
    QSignalSpy changed(m_model.get(), &SystemStatusViewModel::changed);
    m_model->refresh();
    m_model->refresh();
    // The second refresh falls into the running one and does not even announce a change; the next
    // signal belongs to the answer.
    QCOMPARE(changed.size(), 1);
    QTRY_COMPARE(changed.size(), 2);
    // A second request would go out ahead of a later round trip through the
    // same transport.
    QVERIFY(roundTripThrough(*m_transport));
    // One status request plus the sentinel.
    QCOMPARE(m_backend->requests().size(), 2);
    QCOMPARE(m_backend->requests().constLast().path, QString::fromLatin1(sentinelPath));
    QCOMPARE(m_model->text(), u"SYSTEMS ONLINE"_s);
}

void SystemStatusViewModelTest::playCheckJoinsRunningRequest()
{
    // The delay keeps the answer back long enough for the play check to be made while the request
    // is still running.
    m_answer.delayMs = 150;
    QSignalSpy play(m_model.get(), &SystemStatusViewModel::playAvailabilityChecked);
    m_model->refresh();
    // Waiting until the backend holds the request makes sure that the check really joins one under
    // way.
    QTRY_COMPARE(m_backend->requests().size(), 1);
    m_model->checkPlayAvailability();
    QVERIFY(Access::playCheckPending(*m_model));
    QTRY_COMPARE(play.size(), 1);
    QCOMPARE(play.first(), (QVariantList{true, true}));
    // A second answer or request would come ahead of a later round trip
    // through the same transport.
    QVERIFY(roundTripThrough(*m_transport));
    QCOMPARE(play.size(), 1);
    // The refresh and the play check share one status request; the other entry is the sentinel.
    QCOMPARE(m_backend->requests().size(), 2);
    QCOMPARE(m_backend->requests().constLast().path, QString::fromLatin1(sentinelPath));
}

void SystemStatusViewModelTest::repeatedPlayChecksGetOneAnswer()
{
    setAnswer(BackendDouble::Answer::error(503, u"rate_limited"_s));
    QSignalSpy play(m_model.get(), &SystemStatusViewModel::playAvailabilityChecked);
    m_model->checkPlayAvailability();
    m_model->checkPlayAvailability();
    QTRY_COMPARE(play.size(), 1);
    // The failed request still answers the check, as neither available nor known, so whoever
    // pressed Play is not left waiting.
    QCOMPARE(play.first(), (QVariantList{false, false}));
    QVERIFY(roundTripThrough(*m_transport));
    QCOMPARE(play.size(), 1);
    QCOMPARE(m_backend->requests().size(), 2);
    QCOMPARE(m_backend->requests().constLast().path, QString::fromLatin1(sentinelPath));

    // Once answered, the next check asks again.
    setAnswer(BackendDouble::Answer::json(200, minimumOnlineDocument()));
    m_model->checkPlayAvailability();
    QTRY_COMPARE(play.size(), 2);
    QCOMPARE(play.at(1), (QVariantList{true, true}));
    // The first status request, the sentinel and the new status request: the earlier failure is
    // not reused for a later check.
    QCOMPARE(m_backend->requests().size(), 3);
}

void SystemStatusViewModelTest::refreshStopsTheTimer()
{
    m_model->refresh();
    QTRY_VERIFY(Access::timerActive(*m_model));
    // Without a delay the second answer could come so soon that the stopped timer would be hard to
    // tell from one started again.
    m_answer.delayMs = 100;
    m_model->refresh();
    QVERIFY(m_model->refreshing());
    QVERIFY(!Access::timerActive(*m_model));
    QTRY_VERIFY(!m_model->refreshing());
    QVERIFY(Access::timerActive(*m_model));
    // The timer starts over with the full interval once the second answer is in.
    QCOMPARE(Access::timerInterval(*m_model), 60000);
}

void SystemStatusViewModelTest::timerRefreshesWithTheCurrentContext()
{
    // The timers run freely from here on, so the test counts no requests
    // exactly: it checks the context of each one sent after a change.
    Access::setRefreshIntervals(*m_model, 200, 20);
    m_model->setGameContext(u"varnoke-2006"_s, u"stable"_s);
    m_model->refresh();
    QTRY_VERIFY(!m_backend->requests().isEmpty());
    QCOMPARE(m_backend->requests().at(0).queryValue(u"channel"_s), u"stable"_s);
    QTRY_VERIFY(Access::timerActive(*m_model));
    QCOMPARE(Access::timerInterval(*m_model), 200);

    // The timer is counting down, so no request is on its way: setting the
    // context sends nothing, and every request the timer sends from now on
    // carries the new context.
    m_model->setGameContext(u"varnoke-2006"_s, u"preview"_s);
    QVERIFY(!m_model->refreshing());
    // Marks where the new context begins: requests from this index on must carry it, while the
    // earlier ones carry the stable channel.
    const qsizetype sentBefore = m_backend->requests().size();
    setAnswer(BackendDouble::Answer::error(500, u"internal_error"_s));
    // After a failure the shorter delay applies, again and again.
    QTRY_VERIFY(m_backend->requests().size() >= sentBefore + 3);
    const QList<BackendDouble::Request> requests = m_backend->requests();
    for (qsizetype i = sentBefore; i < requests.size(); ++i) {
        QCOMPARE(requests.at(i).queryValue(u"channel"_s), u"preview"_s);
        QCOMPARE(requests.at(i).queryValue(u"gameId"_s), u"varnoke-2006"_s);
    }
    QCOMPARE(m_model->text(), u"SYSTEMS OFFLINE"_s);
    QTRY_VERIFY(Access::timerActive(*m_model));
    QCOMPARE(Access::timerInterval(*m_model), 20);

    m_model->setGameContext(QString(), QString());
    const qsizetype before = m_backend->requests().size();
    // Waits for two more requests, since the first may already have been on its way with the old
    // context. The second was sent after the change and so shows the empty one.
    QTRY_VERIFY(m_backend->requests().size() > before + 1);
    // With an empty game id and channel the request has no query at all, rather than parameters
    // with empty values.
    QVERIFY(m_backend->requests().last().encodedQuery.isEmpty());
}

void SystemStatusViewModelTest::answerForThePreviousGame_data()
{
    QTest::addColumn<BackendDouble::Answer>("previous");
    QTest::addColumn<BackendDouble::Answer>("selected");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("playCheck");

    const BackendDouble::Answer online = BackendDouble::Answer::json(200, minimumOnlineDocument());
    // Login and world are up and only the channel is down, so this status is known but
    // unavailable, unlike the failed one.
    const BackendDouble::Answer offline =
        BackendDouble::Answer::json(200, statusDocument(true, {world(1, true, {channel(1, false, 0)})}));
    const BackendDouble::Answer failed = BackendDouble::Answer::error(500, u"internal_error"_s);
    QTest::newRow("previous game online, selected game offline") << online << offline << false
                                                                 << u"SYSTEMS OFFLINE"_s << true;
    QTest::newRow("previous game offline, selected game online") << offline << online << true << u"SYSTEMS ONLINE"_s
                                                                 << true;
    // If the earlier request's failure leaked through, the check would report an unknown status;
    // the expected answer is known and available.
    QTest::newRow("previous game's request failed, selected game online")
        << failed << online << true << u"SYSTEMS ONLINE"_s << true;
    // Without Play the sidebar shows the selected game's status all the same.
    QTest::newRow("sidebar only, previous game online, selected game offline")
        << online << offline << false << u"SYSTEMS OFFLINE"_s << false;
    QTest::newRow("sidebar only, previous game's request failed, selected game online")
        << failed << online << true << u"SYSTEMS ONLINE"_s << false;
}

// Another game is selected while the status of the previous one is on its
// way, and Play is pressed before it arrives: the answer must be the
// selected game's.
void SystemStatusViewModelTest::answerForThePreviousGame()
{
    QFETCH(BackendDouble::Answer, previous);
    QFETCH(BackendDouble::Answer, selected);
    QFETCH(bool, available);
    QFETCH(QString, text);
    QFETCH(bool, playCheck);
    const QString previousGame = u"varnoke-current"_s;
    const QString selectedGame = u"varnoke-2006"_s;
    // Holds the previous game's answer back until the test opens it. The route handler keeps a
    // copy of the pointer, so the gate lives as long as either side needs it.
    const auto gate = std::make_shared<AnswerGate>();
    previous.gate = gate;
    // Takes the place of the route from init and chooses by the game id in the query, so each
    // answer belongs to the game that was asked for, whatever the order of arrival.
    m_backend->addRoute("GET", u"/api/v1/status"_s, [=](const BackendDouble::Request &request) {
        return request.queryValue(u"gameId"_s) == previousGame ? previous : selected;
    });
    QSignalSpy play(m_model.get(), &SystemStatusViewModel::playAvailabilityChecked);

    m_model->setGameContext(previousGame, u"preview"_s);
    m_model->refresh();
    // The context may change only once the backend holds the first request; otherwise there would
    // be no outdated answer to deal with.
    QTRY_COMPARE(m_backend->requests().size(), 1);
    m_model->setGameContext(selectedGame, u"preview"_s);
    m_model->refresh();
    if (playCheck)
        m_model->checkPlayAvailability();
    // Only now can the previous game's answer go out, after the new context, the refresh and the
    // optional play check are all in place.
    gate->open();

    if (playCheck) {
        QTRY_COMPARE(play.size(), 1);
        // The status must be known even in the row where the previous request failed, which proves
        // that the result comes from the selected game.
        QCOMPARE(play.first(), (QVariantList{available, true}));
    } else {
        // Without a play signal to wait for, the end is recognised by both requests having arrived
        // and the model being idle again.
        QTRY_VERIFY(m_backend->requests().size() == 2 && !m_model->refreshing());
        QVERIFY(play.isEmpty());
    }
    // One request for each game: the refresh and the play check made after the switch share the
    // second.
    QCOMPARE(m_backend->requests().size(), 2);
    QCOMPARE(m_model->text(), text);
    QCOMPARE(m_model->systemsOnline(), available);
    QVERIFY(!m_model->refreshing());
    QCOMPARE(m_backend->requests().constLast().queryValue(u"gameId"_s), selectedGame);
}

void SystemStatusViewModelTest::unconfiguredClient()
{
    // A transport made without a base URL is not configured, so the client built on it has nowhere
    // to send a request.
    HttpTransport transport;
    LauncherStatusClient client(&transport);
    SystemStatusViewModel model(&client);
    Access::setRefreshIntervals(model, 10, 10);

    QSignalSpy changed(&model, &SystemStatusViewModel::changed);
    QSignalSpy play(&model, &SystemStatusViewModel::playAvailabilityChecked);
    model.checkPlayAvailability();
    // Here the answer comes inside the call itself, with no event loop in between, so a caller has
    // to connect before it asks.
    QCOMPARE(play.size(), 1);
    QCOMPARE(play.first(), (QVariantList{false, false}));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(model.text(), u"SYSTEMS OFFLINE"_s);
    QCOMPARE(model.items(), offlineItems);
    QVERIFY(!model.refreshing());
    QVERIFY(!Access::playCheckPending(model));
    // Asking again would be pointless without a backend, so no timer is armed, not even after this
    // failure.
    QVERIFY(!Access::timerActive(model));

    model.refresh();
    // A plain refresh announces its result but, as the play count below confirms, answers no
    // check.
    QCOMPARE(changed.size(), 2);
    QVERIFY(!Access::timerActive(model));
    // Nothing leaves an unconfigured transport and no timer runs; what is
    // queued behind the refresh runs ahead of a call queued now.
    QVERIFY(flushQueuedCalls());
    QCOMPARE(changed.size(), 2);
    QCOMPARE(play.size(), 1);

    model.checkPlayAvailability();
    // Each check gets its own immediate answer; nothing is left pending that could swallow the
    // second.
    QCOMPARE(play.size(), 2);
}

void SystemStatusViewModelTest::versionHintsComeLast()
{
    const QJsonObject versions{
        {u"launcher"_s, QJsonObject{{u"version"_s, u"1.6.2"_s}, {u"mandatory"_s, true}}},
        {u"game"_s, QJsonObject{{u"gameId"_s, u"varnoke-2006"_s}, {u"channel"_s, u"stable"_s}, {u"generation"_s, 314}}},
    };
    setAnswer(BackendDouble::Answer::json(200, statusDocument(true, {world(1, true, {channel(1, true, 1)})}, versions)));

    // All three signals write into one list, because separate spies would not show the order
    // between different signals.
    QStringList order;
    LauncherVersionHints hints;
    connect(m_model.get(), &SystemStatusViewModel::changed, this, [&] { order << u"changed"_s; });
    connect(m_model.get(), &SystemStatusViewModel::playAvailabilityChecked, this, [&] { order << u"play"_s; });
    connect(m_model.get(), &SystemStatusViewModel::versionHintsReceived, this,
            [&](const LauncherVersionHints &received) {
                order << u"hints"_s;
                hints = received;
            });
    m_model->checkPlayAvailability();
    QTRY_COMPARE(order.size(), 4);
    // The two changes are the start and the result of the refresh. The play answer comes after the
    // state is final, and the hints come after the play answer.
    QCOMPARE(order, (QStringList{u"changed"_s, u"changed"_s, u"play"_s, u"hints"_s}));
    QCOMPARE(hints.launcherVersion, u"1.6.2"_s);
    QVERIFY(hints.launcherMandatory);
    QCOMPARE(hints.gameId, u"varnoke-2006"_s);
    QCOMPARE(hints.channel, u"stable"_s);
    // QCOMPARE wants the same type on both sides, and the generation is a 64-bit number.
    QCOMPARE(hints.generation, qint64(314));
}

// Texts are collected while the translator is installed and most are compared after its removal.
// The model prepares headline and rows when an answer comes in, so a model keeps its first
// headline until then.
void SystemStatusViewModelTest::frenchTexts()
{
    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    QVERIFY(QCoreApplication::installTranslator(&translator));

    // The unconfigured model supplies the offline texts at once, without needing a failing
    // backend.
    HttpTransport unconfigured;
    LauncherStatusClient unconfiguredClient(&unconfigured);
    SystemStatusViewModel offline(&unconfiguredClient);
    // The first headline is not looked up.
    QCOMPARE(offline.text(), u"SYSTEMS OFFLINE"_s);
    offline.checkPlayAvailability();
    const QString offlineText = offline.text();
    const QVariantList offlineRows = offline.items();

    QSignalSpy play(m_model.get(), &SystemStatusViewModel::playAvailabilityChecked);
    m_model->checkPlayAvailability();
    QTRY_COMPARE(play.size(), 1);
    const QString onlineText = m_model->text();
    const QVariantList onlineRows = m_model->items();

    setAnswer(BackendDouble::Answer::json(200, statusDocument(true, {world(1, true, {channel(1, false, 1)})})));
    m_model->checkPlayAvailability();
    QTRY_COMPARE(play.size(), 2);
    const QString downText = m_model->text();
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(offlineText, u"SYSTÈMES HORS LIGNE"_s);
    QCOMPARE(offlineRows, (QVariantList{row(u"Serveur de connexion hors ligne"_s, 0, false)}));
    QCOMPARE(onlineText, u"SYSTÈMES EN LIGNE"_s);
    QCOMPARE(onlineRows.first(), QVariant(row(u"Connexion"_s, 0, true)));
    // Index 2 follows the login and Server 1 rows. The count of 3 selects the French plural, where
    // the untranslated text reads "player(s)".
    QCOMPARE(onlineRows.at(2), QVariant(row(u"Canal 1 - 3 joueurs"_s, 1, true)));
    QCOMPARE(downText, u"SYSTÈMES HORS LIGNE"_s);
}

QTEST_GUILESS_MAIN(SystemStatusViewModelTest)
#include "tst_system_status_view_model.moc"
