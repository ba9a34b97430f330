/*
 * Downloads artifacts through HttpTransport from a local backend and checks the bytes, their order
 * and the single finished signal, whose text is empty on success and holds the error otherwise.
 * Observer records what one download emits. One backend serves all tests: its routes stay, while
 * its request log is cleared before each test. Since "nothing more happens" cannot be waited for,
 * tests call downloadThrough, which runs another download on the same transport, and then look at
 * the counts again.
 */
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <algorithm>
#include <memory>

#include "core/ArtifactDownload.h"
#include "core/HttpTransport.h"
#include "platform/Sha256.h"
#include "support/BackendDouble.h"

using namespace Qt::StringLiterals;

namespace {

const QString policyText = u"Artifact download redirected outside the allowed URL policy."_s;
// The network layer's own message follows this prefix, so tests compare only the beginning.
const QString failedPrefix = u"Artifact download failed: "_s;

// Everything one download reported, in order.
struct Observer
{
    explicit Observer(ArtifactDownload *download)
    {
        QObject::connect(download, &ArtifactDownload::chunkReceived, download, [this](const QByteArray &chunk) {
            // A late chunk is counted here rather than checked on the spot, so that the test
            // function itself can fail on it.
            if (finishedCount > 0)
                ++chunksAfterFinished;
            ++chunks;
            body.append(chunk);
        });
        QObject::connect(download, &ArtifactDownload::finished, download, [this](const QString &e) {
            ++finishedCount;
            error = e;
        });
    }

    int chunks = 0;
    int chunksAfterFinished = 0;
    int finishedCount = 0;
    QByteArray body;
    QString error;
};

} // namespace

class ArtifactDownloadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Listens once for the whole class. If this fails, QTest runs none of the test functions.
        QVERIFY(backend.listen());
        QVERIFY(files.isValid());
    }

    void init()
    {
        // Lets each test read the first request or a request count as its own. Routes from earlier
        // tests remain, and adding the same path again replaces the old answer.
        backend.clearRequests();
    }

    void refusedArguments_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("maxRedirects");
        QTest::addColumn<bool>("loopbackHttp");
        QTest::addColumn<bool>("nullParent");

        QTest::newRow("http other host") << u"http://cdn.example.com/a"_s << 1000 << 3 << true << false;
        QTest::newRow("user info") << u"https://u:p@cdn.example.com/a"_s << 1000 << 3 << true << false;
        QTest::newRow("time-out 0") << u"https://cdn.example.com/a"_s << 0 << 3 << true << false;
        QTest::newRow("negative redirects") << u"https://cdn.example.com/a"_s << 1000 << -1 << true << false;
        QTest::newRow("null parent") << u"https://cdn.example.com/a"_s << 1000 << 3 << true << true;
        QTest::newRow("loopback http not allowed") << u"http://127.0.0.1:9/a"_s << 1000 << 3 << false << false;
    }

    void refusedArguments()
    {
        QFETCH(QString, url);
        QFETCH(int, timeoutMs);
        QFETCH(int, maxRedirects);
        QFETCH(bool, loopbackHttp);
        QFETCH(bool, nullParent);
        HttpTransport transport(backend.url(), QString());
        QObject parent;
        ArtifactDownload *download =
            transport.download(QUrl(url), timeoutMs, nullParent ? nullptr : &parent, maxRedirects, loopbackHttp);
        QCOMPARE(download, nullptr);
        // A refusal returns null and leaves no half-built child behind under the caller's object.
        QVERIFY(parent.children().isEmpty());
    }

    void largeArtifactArrivesWholeAndInOrder()
    {
        // Random content: a lost, doubled or reordered piece changes the digest.
        const qint64 size = 48 * 1024 * 1024 + 12345;
        const QString path = files.filePath(u"large.bin"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        Platform::Sha256 expected;
        // The fixed seed gives the same content in each run, which makes a failure repeatable.
        QRandomGenerator generator(20261214);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < size;) {
            // Full blocks for the first 48 rounds, then the remaining 12345 bytes. The generator
            // still fills the whole block, but only count bytes are written and hashed.
            const qint64 count = qMin<qint64>(block.size(), size - written);
            generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            QCOMPARE(file.write(block.constData(), count), count);
            expected.update(block.constData(), std::size_t(count));
            written += count;
        }
        file.close();
        backend.addRoute("GET", u"/artifacts/large.bin"_s, BackendDouble::Answer::file(path));

        // Downloads do not depend on the backend base URL.
        HttpTransport transport;
        QVERIFY(!transport.isConfigured());
        QObject owner;
        // No redirect is allowed, and the last argument permits plain http to the loopback
        // address, which the local backend needs.
        ArtifactDownload *download = transport.download(backend.url(u"/artifacts/large.bin"_s), 5000, &owner, 0, true);
        QVERIFY(download);
        QCOMPARE(download->parent(), &owner);

        Platform::Sha256 actual;
        qint64 received = 0;
        int chunks = 0;
        int finishedCount = 0;
        QString error;
        connect(download, &ArtifactDownload::chunkReceived, this, [&](const QByteArray &chunk) {
            // A failed check inside the lambda leaves only the lambda; the failure is still
            // recorded against the running test.
            QVERIFY(!chunk.isEmpty());
            // Chunks may not follow the end: a receiver closes its file and checks the digest on
            // finished.
            QCOMPARE(finishedCount, 0);
            actual.update(chunk);
            received += chunk.size();
            ++chunks;
        });
        connect(download, &ArtifactDownload::finished, this, [&](const QString &e) {
            ++finishedCount;
            error = e;
        });
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, 60000);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(received, size);
        // The content must come in pieces. A single chunk would mean that the whole artifact had
        // been held in memory first.
        QVERIFY(chunks > 1);
        QCOMPARE(actual.finish(), expected.finish());

        const BackendDouble::Request request = backend.requests().constFirst();
        QCOMPARE(request.method, QByteArray("GET"));
        // An artifact may lie on another host than the backend, so the request must not carry the
        // headers that identify this installation, nor an authorization.
        for (const QByteArray name : {"Halvern-Installation-Id", "Halvern-Request-Id", "Halvern-Launcher-Version",
                                      "Halvern-Platform", "Halvern-Architecture", "Authorization"})
            QVERIFY2(!request.hasHeader(name), name.constData());
        QVERIFY(!request.header("User-Agent").startsWith("HalvernTarnwick"));
        QVERIFY(request.header("Accept") != "application/json");

        // Cancelling after the end has no effect: the extra download gives a second finished
        // signal time to appear, and the count stays at one.
        download->cancel(u"too late"_s);
        QVERIFY(downloadThrough(transport));
        QCOMPARE(finishedCount, 1);
    }

    void compressingServerGivesTheFileItself_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("redirected");
        // Both far more compressible than the network layer lets a body
        // expand; the second also well past the amount it lets expand at all.
        QTest::newRow("4 MiB") << qint64(4 * 1024 * 1024) << false;
        QTest::newRow("24 MiB") << qint64(24 * 1024 * 1024) << false;
        QTest::newRow("24 MiB, after a redirect") << qint64(24 * 1024 * 1024) << true;
    }

    void compressingServerGivesTheFileItself()
    {
        // A server that compresses a body whenever the request says it may,
        // as web servers and CDNs do. The artifact is checked by its size
        // and digest as a file, so it has to arrive as the file itself,
        // whatever the server would have made of it.
        QFETCH(qint64, size);
        QFETCH(bool, redirected);
        QByteArray artifact(size, Qt::Uninitialized);
        // Writes runs of 4096 equal bytes that go from a to g and then begin again, so the content
        // repeats every 28 KiB and compresses extremely well.
        for (qint64 i = 0; i < size; ++i)
            artifact[i] = char('a' + (i / 4096) % 7);
        // A zlib stream, as "deflate" carries it: qCompress without its
        // length prefix.
        const QByteArray deflated = qCompress(artifact, 9).mid(4);
        // Makes sure that the test content is as extreme as intended: for 4 MiB the compressed
        // form must stay below about 104857 bytes.
        QVERIFY(deflated.size() * 40 < size);
        backend.addRoute("GET", u"/compressible.bin"_s, [artifact, deflated](const BackendDouble::Request &request) {
            BackendDouble::Answer answer;
            answer.headers = {{"Content-Type", "application/octet-stream"}};
            const QList<QByteArray> accepted = request.header("Accept-Encoding").split(',');
            // Compresses only when the request lists exactly "deflate" among its codings. Without
            // the header the split yields one empty entry, nothing matches and the plain file is
            // sent.
            if (std::any_of(accepted.cbegin(), accepted.cend(),
                            [](const QByteArray &coding) { return coding.trimmed() == "deflate"; })) {
                answer.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")));
                answer.body = deflated;
            } else {
                answer.body = artifact;
            }
            return answer;
        });

        // With this route the artifact is fetched by the request that follows a redirect, which
        // must ask for an uncompressed body just as the first one does.
        backend.addRoute("GET", u"/to-compressible.bin"_s,
                         BackendDouble::Answer::redirect(backend.url(u"/compressible.bin"_s)));

        HttpTransport transport;
        QObject owner;
        const QString path = redirected ? u"/to-compressible.bin"_s : u"/compressible.bin"_s;
        Observer observer(transport.download(backend.url(path), 20000, &owner, 1, true));
        QTRY_COMPARE_WITH_TIMEOUT(observer.finishedCount, 1, 60000);
        QVERIFY2(observer.error.isEmpty(), qPrintable(observer.error));
        // The size is compared first, so that a body cut short or left compressed shows up as two
        // numbers before the contents are looked at.
        QCOMPARE(observer.body.size(), artifact.size());
        QVERIFY(observer.body == artifact);
    }

    // One hop to a second server succeeds with a limit of two, and the receiver gets the target's
    // body as if it had asked there directly.
    void allowedRedirectIsFollowed()
    {
        BackendDouble elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.addRoute("GET", u"/b.bin"_s, BackendDouble::Answer::json(200, "moved body"));
        backend.addRoute("GET", u"/a.bin"_s, BackendDouble::Answer::redirect(elsewhere.url(u"/b.bin"_s)));
        HttpTransport transport;
        QObject owner;
        Observer observer(transport.download(backend.url(u"/a.bin"_s), 5000, &owner, 2, true));
        QTRY_COMPARE(observer.finishedCount, 1);
        QVERIFY2(observer.error.isEmpty(), qPrintable(observer.error));
        QCOMPARE(observer.body, QByteArray("moved body"));
        QCOMPARE(elsewhere.requests().size(), 1);
        // The identifying header must stay away from the redirect target as well, not just from
        // the first address.
        QVERIFY(!elsewhere.requests().constFirst().hasHeader("Halvern-Installation-Id"));
    }

    void forbiddenRedirectCancels_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<int>("status");
        QTest::newRow("plain http to a non-loopback host") << u"127.0.0.2"_s << QString() << 302;
        // The address itself would be allowed here, so the user information is the only ground for
        // refusal.
        QTest::newRow("user information") << u"127.0.0.1"_s << u"user:secret"_s << 302;
        // Every status that the network layer follows is checked before the target is asked.
        for (int status : {301, 303, 307, 308})
            QTest::addRow("%d to a non-loopback host", status) << u"127.0.0.2"_s << QString() << status;
    }

    void forbiddenRedirectCancels()
    {
        QFETCH(QString, address);
        QFETCH(QString, userInfo);
        QFETCH(int, status);
        BackendDouble elsewhere;
        QVERIFY(elsewhere.listen(QHostAddress(address)));
        elsewhere.addRoute("GET", u"/b.bin"_s, BackendDouble::Answer::json(200, "forbidden body"));
        QUrl target = elsewhere.url(u"/b.bin"_s);
        // An empty string leaves the URL without user information, so the other rows differ only
        // in address and status.
        target.setUserInfo(userInfo);
        backend.addRoute("GET", u"/a.bin"_s, BackendDouble::Answer::redirect(target, status));

        HttpTransport transport;
        QObject owner;
        // Five redirects are allowed, so the limit cannot be what stops the download; the error
        // must come from the URL policy.
        Observer observer(transport.download(backend.url(u"/a.bin"_s), 5000, &owner, 5, true));
        QTRY_COMPARE(observer.finishedCount, 1);
        QCOMPARE(observer.error, policyText);
        // Nothing the refused target might answer reaches the receiver, and
        // the refused target is never contacted, not even after the end: a
        // request to it would have gone out, and its answer come back, ahead
        // of a later download through the same transport.
        QVERIFY(downloadThrough(transport));
        // Looks for the forbidden text instead of an empty body, so bytes that belong to the
        // redirect answer itself would not fail the test.
        QVERIFY(!observer.body.contains("forbidden body"));
        QCOMPARE(observer.finishedCount, 1);
        QCOMPARE(observer.chunksAfterFinished, 0);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    void redirectsRefusedByTheNetworkLayer_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("maxRedirects");
        // The target breaks the policy as well, but with no redirect allowed the network layer
        // stops first, so the failure prefix is expected and not the policy text.
        QTest::newRow("forbidden target, no redirect allowed") << u"http://127.0.0.2:%1/b.bin"_s << 0;
        QTest::newRow("another scheme") << u"ftp://127.0.0.2:%1/b.bin"_s << 3;
    }

    void redirectsRefusedByTheNetworkLayer()
    {
        // A redirect that the network layer will not follow at all ends with
        // its own failure, whether or not the URL policy would refuse it.
        QFETCH(QString, target);
        QFETCH(int, maxRedirects);
        BackendDouble elsewhere;
        QVERIFY(elsewhere.listen(QHostAddress(u"127.0.0.2"_s)));
        // The port is known only once the server listens, so it is filled into the %1 of the
        // target here.
        backend.addRoute("GET", u"/refused.bin"_s,
                         BackendDouble::Answer::redirect(QUrl(target.arg(elsewhere.port()))));
        HttpTransport transport;
        QObject owner;
        Observer observer(transport.download(backend.url(u"/refused.bin"_s), 5000, &owner, maxRedirects, true));
        QTRY_COMPARE(observer.finishedCount, 1);
        QVERIFY2(observer.error.startsWith(failedPrefix), qPrintable(observer.error));
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    void forbiddenSecondRedirectCancels()
    {
        // The first hop is allowed and followed; the second is refused.
        BackendDouble elsewhere;
        QVERIFY(elsewhere.listen(QHostAddress(u"127.0.0.2"_s)));
        elsewhere.addRoute("GET", u"/b.bin"_s, BackendDouble::Answer::json(200, "forbidden body"));
        backend.addRoute("GET", u"/first.bin"_s, BackendDouble::Answer::redirect(backend.url(u"/second.bin"_s)));
        backend.addRoute("GET", u"/second.bin"_s,
                         BackendDouble::Answer::redirect(elsewhere.url(u"/b.bin"_s), 307));
        HttpTransport transport;
        QObject owner;
        // Two hops are within the limit, so the second can only fail because of where it leads.
        Observer observer(transport.download(backend.url(u"/first.bin"_s), 5000, &owner, 2, true));
        QTRY_COMPARE(observer.finishedCount, 1);
        QCOMPARE(observer.error, policyText);
        // Both paths on the first server were asked, which shows that the allowed hop was really
        // followed before the refusal.
        QCOMPARE(backend.requests().size(), 2);
        QVERIFY(downloadThrough(transport));
        QCOMPARE(elsewhere.requests().size(), 0);
        QVERIFY(!observer.body.contains("forbidden body"));
    }

    // The chain has two hops, from /hop1 to /hop2 to /end. A limit of 0 stops at the first, 1
    // stops at the second, and 2 is just enough.
    void redirectLimit_data()
    {
        QTest::addColumn<int>("maxRedirects");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("no redirect allowed") << 0 << false;
        QTest::newRow("one of two") << 1 << false;
        QTest::newRow("two of two") << 2 << true;
    }

    void redirectLimit()
    {
        QFETCH(int, maxRedirects);
        QFETCH(bool, succeeds);
        backend.addRoute("GET", u"/hop1"_s, BackendDouble::Answer::redirect(backend.url(u"/hop2"_s)));
        backend.addRoute("GET", u"/hop2"_s, BackendDouble::Answer::redirect(backend.url(u"/end"_s), 307));
        backend.addRoute("GET", u"/end"_s, BackendDouble::Answer::json(200, "end"));
        HttpTransport transport;
        QObject owner;
        Observer observer(transport.download(backend.url(u"/hop1"_s), 5000, &owner, maxRedirects, true));
        QTRY_COMPARE(observer.finishedCount, 1);
        if (succeeds) {
            QVERIFY2(observer.error.isEmpty(), qPrintable(observer.error));
            QCOMPARE(observer.body, QByteArray("end"));
        } else {
            // Running over the limit counts as a network failure, not as a breach of the URL
            // policy, so it carries the general prefix.
            QVERIFY2(observer.error.startsWith(failedPrefix), qPrintable(observer.error));
        }
    }

    void errorStatusEndsWithFailure()
    {
        const BackendDouble::Answer answer = BackendDouble::Answer::error(404, u"not_found"_s);
        backend.addRoute("GET", u"/missing.bin"_s, answer);
        HttpTransport transport;
        QObject owner;
        Observer observer(transport.download(backend.url(u"/missing.bin"_s), 5000, &owner, 0, true));
        QTRY_COMPARE(observer.finishedCount, 1);
        QVERIFY2(observer.error.startsWith(failedPrefix), qPrintable(observer.error));
        // The body of an error reply is passed on in chunks like any other. A receiver must not
        // take the bytes for the artifact until finished arrives with an empty error.
        QCOMPARE(observer.body, answer.body);
        QCOMPARE(observer.chunksAfterFinished, 0);
    }

    void stallTimesOut()
    {
        // The first kilobyte comes at once, the rest not within the test. The
        // time-out counts from the start of the request, so it is kept well
        // above what a loaded machine may take to connect and answer.
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, QByteArray(4096, 'q'));
        // 1024 of the 4096 bytes go out at once and the next piece is due only after two minutes,
        // far beyond the 1500 ms time-out of the download.
        answer.dripBytes = 1024;
        answer.dripIntervalMs = 120000;
        backend.addRoute("GET", u"/stall.bin"_s, answer);
        HttpTransport transport;
        QObject owner;
        Observer observer(transport.download(backend.url(u"/stall.bin"_s), 1500, &owner, 0, true));
        QTRY_COMPARE_WITH_TIMEOUT(observer.finishedCount, 1, 30000);
        QVERIFY2(observer.error.startsWith(failedPrefix), qPrintable(observer.error));
        // What arrived before the time-out has still been delivered, so the receiver is left with
        // an incomplete body and an error.
        QCOMPARE(observer.body, QByteArray(1024, 'q'));
    }

    // A reason that is empty or blank is replaced by a default text. Any other is reported
    // unchanged, outer blanks included, since blanks matter only for the test of emptiness.
    void cancelReasons_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("reported");
        QTest::newRow("empty") << QString() << u"Artifact download was cancelled."_s;
        QTest::newRow("blanks only") << u" \t "_s << u"Artifact download was cancelled."_s;
        QTest::newRow("reason kept with its blanks") << u"  Size mismatch  "_s << u"  Size mismatch  "_s;
    }

    void cancelReasons()
    {
        QFETCH(QString, reason);
        QFETCH(QString, reported);
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, QByteArray(64 * 1024, 'c'));
        // 64 KiB in pieces of 1 KiB every 20 ms takes more than a second, so the download is
        // certain to be running when the first chunk arrives.
        answer.dripBytes = 1024;
        answer.dripIntervalMs = 20;
        backend.addRoute("GET", u"/slow.bin"_s, answer);
        HttpTransport transport;
        QObject owner;
        ArtifactDownload *download = transport.download(backend.url(u"/slow.bin"_s), 5000, &owner, 0, true);
        Observer observer(download);
        QTRY_VERIFY(observer.chunks > 0);
        // The reason wins over the abort the network layer reports.
        download->cancel(reason);
        // The end is reported from inside cancel, before it returns, so callers must be ready for
        // their finished handler to run during the call.
        QCOMPARE(observer.finishedCount, 1);
        QCOMPARE(observer.error, reported);
        // A second cancel neither reports again nor replaces the first reason.
        download->cancel(u"again"_s);
        QVERIFY(downloadThrough(transport));
        QCOMPARE(observer.finishedCount, 1);
        QCOMPARE(observer.error, reported);
        QCOMPARE(observer.chunksAfterFinished, 0);
    }

    // A receiver may stop the download from its own chunk handler, for instance when the data
    // turns out wrong. The end is then reported while chunkReceived is still being emitted, and no
    // further chunk may follow.
    void cancelFromChunkHandler()
    {
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, QByteArray(256 * 1024, 'h'));
        answer.dripBytes = 4096;
        answer.dripIntervalMs = 10;
        backend.addRoute("GET", u"/handler.bin"_s, answer);
        HttpTransport transport;
        QObject owner;
        ArtifactDownload *download = transport.download(backend.url(u"/handler.bin"_s), 5000, &owner, 0, true);
        Observer observer(download);
        // Connected after the observer, and slots run in the order of connection, so the observer
        // has recorded the chunk before the cancel ends the download.
        connect(download, &ArtifactDownload::chunkReceived, this,
                [download] { download->cancel(u"Digest mismatch."_s); });
        QTRY_COMPARE(observer.finishedCount, 1);
        QCOMPARE(observer.error, u"Digest mismatch."_s);
        QVERIFY(downloadThrough(transport));
        QCOMPARE(observer.finishedCount, 1);
        QCOMPARE(observer.chunksAfterFinished, 0);
    }

    void cancelWinsOverConnectionDrop()
    {
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, QByteArray(8192, 'd'));
        // The server announces 8192 bytes but closes after 1000, so a network error is on its way
        // when the handler cancels.
        answer.closeAfterBodyBytes = 1000;
        backend.addRoute("GET", u"/dropped.bin"_s, answer);
        HttpTransport transport;
        QObject owner;
        ArtifactDownload *download = transport.download(backend.url(u"/dropped.bin"_s), 5000, &owner, 0, true);
        Observer observer(download);
        // Cancelled as the first bytes arrive, while the network layer is about
        // to report the dropped connection.
        connect(download, &ArtifactDownload::chunkReceived, this, [download] { download->cancel(u"Stop."_s); });
        QTRY_COMPARE(observer.finishedCount, 1);
        QCOMPARE(observer.error, u"Stop."_s);
    }

    void droppedConnectionFails()
    {
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, QByteArray(8192, 'd'));
        answer.closeAfterBodyBytes = 1000;
        backend.addRoute("GET", u"/dropped.bin"_s, answer);
        HttpTransport transport;
        QObject owner;
        Observer observer(transport.download(backend.url(u"/dropped.bin"_s), 5000, &owner, 0, true));
        QTRY_COMPARE(observer.finishedCount, 1);
        QVERIFY2(observer.error.startsWith(failedPrefix), qPrintable(observer.error));
        // The 1000 bytes that came through are delivered before the failure; only the error tells
        // this end from a complete download.
        QCOMPARE(observer.body, QByteArray(1000, 'd'));
    }

    // Deleting the owner deletes the download as its child. That ends it without a finished
    // signal, so a receiver that waits for one must not destroy the owner.
    void destroyedWhileRunningIsSilent()
    {
        BackendDouble::Answer answer = BackendDouble::Answer::json(200, QByteArray(64 * 1024, 'e'));
        answer.dripBytes = 1024;
        answer.dripIntervalMs = 10;
        backend.addRoute("GET", u"/destroyed.bin"_s, answer);
        HttpTransport transport;
        auto owner = std::make_unique<QObject>();
        ArtifactDownload *download = transport.download(backend.url(u"/destroyed.bin"_s), 5000, owner.get(), 0, true);
        int chunks = 0;
        int finishedCount = 0;
        // The test object is the context here, so the connections do not end with the owner;
        // silence afterwards comes from the download itself.
        connect(download, &ArtifactDownload::chunkReceived, this, [&] { ++chunks; });
        connect(download, &ArtifactDownload::finished, this, [&] { ++finishedCount; });
        QTRY_VERIFY(chunks > 0);
        owner.reset();
        // The count is taken after the deletion, so chunks that arrived before it do not matter
        // and a single later one would show.
        const int chunksAtDestruction = chunks;
        QVERIFY(downloadThrough(transport));
        QCOMPARE(chunks, chunksAtDestruction);
        QCOMPARE(finishedCount, 0);
    }

    void frenchTexts()
    {
        QTranslator translator;
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCoreApplication::installTranslator(&translator);
        // A failed check returns early, so the removal is tied to the scope. The guard is declared
        // after the translator and therefore runs while the translator still exists.
        auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

        BackendDouble elsewhere;
        QVERIFY(elsewhere.listen(QHostAddress(u"127.0.0.2"_s)));
        backend.addRoute("GET", u"/fr/redirect"_s, BackendDouble::Answer::redirect(elsewhere.url(u"/x"_s)));
        backend.addRoute("GET", u"/fr/missing"_s, BackendDouble::Answer::error(404, u"not_found"_s));
        BackendDouble::Answer slow = BackendDouble::Answer::json(200, QByteArray(4096, 'f'));
        // The answer is held back for a second, so the cancel below comes before there is anything
        // to receive.
        slow.delayMs = 1000;
        backend.addRoute("GET", u"/fr/slow"_s, slow);

        HttpTransport transport;
        QObject owner;
        Observer redirected(transport.download(backend.url(u"/fr/redirect"_s), 5000, &owner, 3, true));
        Observer missing(transport.download(backend.url(u"/fr/missing"_s), 5000, &owner, 3, true));
        ArtifactDownload *slowDownload = transport.download(backend.url(u"/fr/slow"_s), 5000, &owner, 3, true);
        // Has to be connected before the cancel, because finished is emitted inside that call and
        // would otherwise be missed.
        Observer cancelled(slowDownload);
        slowDownload->cancel(QString());
        QTRY_COMPARE(redirected.finishedCount + missing.finishedCount + cancelled.finishedCount, 3);
        QCOMPARE(redirected.error, u"Le téléchargement de l'artefact a été redirigé vers une URL non autorisée."_s);
        // The comparison is exact down to the apostrophe, which is a curly one in this text and a
        // straight one in the other two.
        QVERIFY2(missing.error.startsWith(u"Échec du téléchargement de l’artefact : "_s), qPrintable(missing.error));
        QCOMPARE(cancelled.error, u"Le téléchargement de l'artefact a été annulé."_s);
    }

private:
    // Runs one more download through transport to its end. Whatever an earlier
    // download on the same transport still had coming (pieces, its end, a
    // request to a redirect target) is sent and delivered ahead of this one's
    // end, so what has not happened by then never does.
    bool downloadThrough(HttpTransport &transport)
    {
        backend.addRoute("GET", u"/sentinel.bin"_s, BackendDouble::Answer::json(200, "sentinel"));
        // Owns the extra download and serves as the context of its connection, so both are gone
        // when this function returns.
        QObject owner;
        ArtifactDownload *sentinel = transport.download(backend.url(u"/sentinel.bin"_s), 20000, &owner, 0, true);
        if (!sentinel)
            return false;
        bool ended = false;
        connect(sentinel, &ArtifactDownload::finished, &owner, [&ended] { ended = true; });
        // Runs the event loop until the download has ended, and gives false after 20 seconds. It
        // does not look at the error text, so callers learn only that the end was reached.
        return QTest::qWaitFor([&ended] { return ended; }, 20000);
    }

    BackendDouble backend;
    // Holds the large artifact on disk while the backend serves it, and is removed together with
    // the test object.
    QTemporaryDir files;
};

QTEST_GUILESS_MAIN(ArtifactDownloadTest)
#include "tst_artifactdownload.moc"
