/*
 * Runs the launcher's network access manager against two local HTTP servers and hands launcher
 * URLs to a recorder. The servers differ in port and are therefore two origins, which lets the
 * tests tell requests that must carry the installation header from those that must not. The same
 * manager is checked for cutting off replies beyond its size limit, for either origin. The servers
 * start once and are shared by the rows, so a test that counts requests clears them first. The URL
 * tests need no server and compare the recorded calls with their order.
 */
#include <QGuiApplication>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "runtime/LauncherEngine.h"
#include "runtime/LauncherNetworkAccessManager.h"
#include "runtime/LauncherNetworkAccessManagerFactory.h"
#include "support/BackendDouble.h"

using namespace Qt::StringLiterals;

namespace {

// Stands in for the window's root object and the content model: records the
// calls a launcher URL makes, in order.
class CallRecorder : public QObject
{
    Q_OBJECT
public:
    // Both methods append to this one list, so it also shows the order of calls made on different
    // roles.
    QStringList calls;
    // Invokable, so that the method can also be called by name through the meta-object, as on a
    // QML object.
    Q_INVOKABLE void openMarket() { calls << u"openMarket"_s; }
    Q_INVOKABLE void handleCheckoutResult(const QString &status) { calls << u"handleCheckoutResult:"_s + status; }
};

const QByteArray headerName = QByteArrayLiteral("Halvern-Installation-Id");

} // namespace

class tst_LauncherEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void header_data();
    void header();
    void invalidUrlPassedOn();
    void origin_data();
    void origin();
    void replyLimit_data();
    void replyLimit();
    void launcherUrl_data();
    void launcherUrl();
    void commandLineUrlOnFirstLoopTurn();

private:
    BackendDouble m_backend;
    BackendDouble m_other;
    QTemporaryDir m_files;
};

void tst_LauncherEngine::initTestCase()
{
    // Qt Test runs this before the data functions, which need the servers listening: header_data()
    // builds its URLs from their ports.
    for (BackendDouble *double_ : {&m_backend, &m_other}) {
        QVERIFY(double_->listen());
        double_->addRoute("GET", u"/image.png"_s, BackendDouble::Answer::json(200, "{}"));
    }
}

void tst_LauncherEngine::header_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("toOther");
    QTest::addColumn<bool>("expected");
    // Only toOther changes where a request goes. The rows for another scheme or host change the
    // base alone, so nothing has to listen at those addresses.
    const QString origin = u"http://127.0.0.1:%1"_s.arg(m_backend.port());
    QTest::newRow("same origin") << origin << false << true;
    QTest::newRow("scheme in capitals") << u"HTTP://127.0.0.1:%1"_s.arg(m_backend.port()) << false << true;
    // The path plays no part in the comparison; scheme, host and port decide.
    QTest::newRow("base with a path") << origin + u"/api/v1"_s << false << true;
    QTest::newRow("other port") << origin << true << false;
    QTest::newRow("other scheme") << u"https://127.0.0.1:%1"_s.arg(m_backend.port()) << false << false;
    QTest::newRow("other host") << u"http://127.0.0.2:%1"_s.arg(m_backend.port()) << false << false;
}

void tst_LauncherEngine::header()
{
    QFETCH(QString, base);
    QFETCH(bool, toOther);
    QFETCH(bool, expected);
    BackendDouble &target = toOther ? m_other : m_backend;
    // Earlier rows used the same server, and the count of one below is meant for this row's
    // request alone.
    target.clearRequests();

    LauncherNetworkAccessManagerFactory factory(QUrl(base), QByteArrayLiteral("install-7"));
    QObject parent;
    QNetworkAccessManager *manager = factory.create(&parent);
    // The factory has to hand the manager to the given parent, which deletes it here. The reply is
    // declared later and so goes before its manager.
    QCOMPARE(manager->parent(), &parent);
    std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(target.url(u"/image.png"_s))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(target.requests().size(), 1);
    const BackendDouble::Request request = target.requests().constFirst();
    // Checked on what the server received, not on the request object. A foreign origin must get
    // the request itself, only without the header.
    QCOMPARE(request.hasHeader(headerName), expected);
    if (expected)
        QCOMPARE(request.header(headerName), QByteArrayLiteral("install-7"));
}

void tst_LauncherEngine::invalidUrlPassedOn()
{
    LauncherNetworkAccessManager manager(m_backend.url(), QByteArrayLiteral("install-7"));
    // A space in the host and a port above 65535 make this URL invalid. It still has to yield a
    // reply with an error, not a null pointer.
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(u"http://exa mple.com:99999/x"_s))));
    // A reply can be finished when it is returned. Its signal would then be over, and waiting for
    // it would fail.
    if (!reply->isFinished()) {
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait());
    }
    QVERIFY(reply->error() != QNetworkReply::NoError);
    QVERIFY(!reply->request().hasRawHeader(headerName));
}

void tst_LauncherEngine::origin_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("expected");
    // QUrl lowers the host's letters when it parses, so capitals make no difference.
    QTest::newRow("host in capitals") << u"https://api.example.test/img.png"_s << u"https://API.Example.TEST"_s << true;
    // Ports are compared as written: 443 on one side and none on the other do not match, although
    // https means the same port. Such a request goes without the header.
    QTest::newRow("explicit default port on the request") << u"https://api.example.test:443/a"_s
                                                          << u"https://api.example.test"_s << false;
    QTest::newRow("explicit default port on the base") << u"https://api.example.test/a"_s
                                                       << u"https://api.example.test:443"_s << false;
    QTest::newRow("same explicit port") << u"https://api.example.test:443/a"_s << u"https://api.example.test:443"_s
                                        << true;
    // A null string gives an empty, invalid URL, which shares its origin with nothing.
    QTest::newRow("invalid base") << u"https://api.example.test/a"_s << QString() << false;
}

void tst_LauncherEngine::origin()
{
    QFETCH(QString, url);
    QFETCH(QString, base);
    QFETCH(bool, expected);
    QCOMPARE(LauncherNetworkAccessManager::sameOrigin(QUrl(url), QUrl(base)), expected);
}

void tst_LauncherEngine::replyLimit_data()
{
    QTest::addColumn<bool>("toOther");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("unannounced");
    QTest::addColumn<bool>("dripped");
    QTest::addColumn<bool>("kept");
    // The limit itself is still allowed; one byte more is refused.
    const qint64 limit = LauncherNetworkAccessManager::maximumReplyBytes;
    QTest::newRow("as large as the limit") << false << limit << false << false << true;
    QTest::newRow("one byte beyond") << false << limit + 1 << false << false << false;
    QTest::newRow("one byte beyond, another origin") << true << limit + 1 << false << false << false;
    // One byte a second: refused for its announced size, the body would
    // take years.
    QTest::newRow("far beyond, announced") << false << (qint64(1) << 30) << false << true << false;
    // Without a length there is nothing to refuse in advance, so the manager has to count the
    // bytes as they arrive.
    QTest::newRow("far beyond, no length") << false << 16 * limit << true << false << false;
}

void tst_LauncherEngine::replyLimit()
{
    QFETCH(bool, toOther);
    QFETCH(qint64, size);
    QFETCH(bool, unannounced);
    QFETCH(bool, dripped);
    QFETCH(bool, kept);
    BackendDouble &target = toOther ? m_other : m_backend;

    // A sparse file: the double streams it without holding it.
    QVERIFY(m_files.isValid());
    // Named by size: the two rows of limit + 1 bytes use the same path, and opening for writing
    // empties the file before it is resized.
    const QString path = m_files.filePath(QString::number(size));
    QFile body(path);
    QVERIFY(body.open(QIODevice::WriteOnly));
    QVERIFY(body.resize(size));
    body.close();
    BackendDouble::Answer answer = BackendDouble::Answer::file(path);
    answer.headers = {{"Content-Type", "image/png"}};
    answer.unannouncedLength = unannounced;
    if (dripped) {
        answer.dripBytes = 1;
        answer.dripIntervalMs = 1000;
    }
    target.addRoute("GET", u"/large.png"_s, answer);

    // The base is the first server in every row. A reply from the second shows that the limit,
    // unlike the header, does not depend on the origin.
    LauncherNetworkAccessManager manager(m_backend.url(), QByteArrayLiteral("install-7"));
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(target.url(u"/large.png"_s))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // Longer than the spy's default of five seconds, as a whole body up to the limit may have to
    // pass.
    QVERIFY(finished.wait(60000));
    if (kept) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll().size(), size);
    } else {
        // The error Qt sets on a reply that was aborted, which tells the cut-off from a network
        // failure.
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    }
}

void tst_LauncherEngine::launcherUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("calls");
    const QStringList none;
    // The result is to be handed over before the market opens, so the order in the list matters.
    QTest::newRow("credited") << u"halvern-launcher://market/payment-complete?status=credited"_s
                              << QStringList{u"handleCheckoutResult:credited"_s, u"openMarket"_s};
    // %65 is the letter e, so "cr%65dited" has to arrive as "credited".
    QTest::newRow("status decoded") << u"halvern-launcher://market/payment-complete?status=cr%65dited"_s
                                    << QStringList{u"handleCheckoutResult:credited"_s, u"openMarket"_s};
    QTest::newRow("cancelled") << u"halvern-launcher://market/payment-cancelled?status=cancelled"_s
                               << QStringList{u"handleCheckoutResult:cancelled"_s, u"openMarket"_s};
    // This row and the next each differ from "credited" in one part, the host or the scheme, and
    // either is enough for no call at all.
    QTest::newRow("other host") << u"halvern-launcher://shop/payment-complete?status=credited"_s << none;
    QTest::newRow("other scheme") << u"https://market/payment-complete?status=credited"_s << none;
}

void tst_LauncherEngine::launcherUrl()
{
    QFETCH(QString, url);
    QFETCH(QStringList, calls);
    CallRecorder recorder;
    // One recorder stands in both places, so the calls to either end up in a single ordered list.
    // The first pointer is null and must be tolerated.
    handleLauncherUrl(LauncherUrlContext{nullptr, &recorder, &recorder}, QUrl(url));
    QCOMPARE(recorder.calls, calls);
}

void tst_LauncherEngine::commandLineUrlOnFirstLoopTurn()
{
    CallRecorder recorder;
    const LauncherUrlContext context{nullptr, &recorder, &recorder};
    const QUrl url(u"halvern-launcher://market/payment-complete?status=pending"_s);
    // A timer of zero fires when the event loop next turns, not here. Context and URL are captured
    // by value; the recorder they point to lives until the function returns.
    QTimer::singleShot(0, qApp, [context, url] { handleLauncherUrl(context, url); });
    // Still empty, since no event has been processed yet. The next check runs the loop until the
    // calls are there.
    QVERIFY(recorder.calls.isEmpty());
    QTRY_COMPARE(recorder.calls, (QStringList{u"handleCheckoutResult:pending"_s, u"openMarket"_s}));
}

QTEST_MAIN(tst_LauncherEngine)
#include "tst_LauncherEngine.moc"
