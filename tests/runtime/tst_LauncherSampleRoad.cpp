// What a new user does with the sample, without the window: the sample
// backend runs as its own program (halvern-backend-double --sample), the
// launcher's composition root runs here in the sample's environment, and the
// game is installed from the backend and played through the game-side
// doubles.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

#include "runtime/AppController.h"
#include "runtime/LauncherRuntime.h"
#include "support/SampleBackend.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int roadTimeoutMs = 120000;

int fileMode(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return int(info.st_mode & 07777);
}

// What any program started from here inherits: the open descriptors
// without close-on-exec.
QSet<int> inheritableDescriptors()
{
    QSet<int> descriptors;
    const QStringList entries = QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const int fd = entry.toInt();
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            descriptors.insert(fd);
    }
    return descriptors;
}

} // namespace

class LauncherSampleRoadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void signInInstallAndPlay();
    void gameUpdateStaysPublished();

private:
    // Starts the sample program on m_sample; its output up to "listening: ".
    bool startBackend(QByteArray &output);
    // A GET or, with a body, a POST to the running sample; the reply's status.
    int request(const QString &path, QByteArray &reply, const QByteArray &post = QByteArray());

    QTemporaryDir m_temporary;
    QString m_sample;
    QProcess m_backend;
    QUrl m_backendUrl;
    // Handed to this test by whoever started it, not the launcher's.
    QSet<int> m_inheritedFromOutside;
};

void LauncherSampleRoadTest::initTestCase()
{
    m_inheritedFromOutside = inheritableDescriptors();
    QVERIFY(m_temporary.isValid());
    m_sample = m_temporary.filePath(u"sample"_s);
    QByteArray output;
    QVERIFY2(startBackend(output), output.constData());
    // The command that publishes the game update, as scripts/run shows it.
    QVERIFY2(output.contains("curl -X POST " + m_backendUrl.toEncoded() + "/sample/game-update\n"),
             output.constData());

    // The launcher's environment, as scripts/run sets it.
    QFile environment(QDir(m_sample).filePath(u"launcher.env"_s));
    QVERIFY(environment.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = environment.readAll().split('\n');
    int variables = 0;
    for (const QByteArray &line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        qputenv(line.left(equals).constData(), line.mid(equals + 1));
        ++variables;
    }
    QCOMPARE(variables, 6);
    // The test, not a timer, ends the game session.
    qputenv("CLIENT_DOUBLE_EXIT_WHEN", m_temporary.filePath(u"end-session"_s).toLocal8Bit());
}

bool LauncherSampleRoadTest::startBackend(QByteArray &output)
{
    m_backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_backend.start(QStringLiteral(BACKEND_DOUBLE), {u"--sample"_s, m_sample, u"--port"_s, u"0"_s});
    if (!QTest::qWaitFor([this, &output] {
            return (output += m_backend.readAllStandardOutput()).contains("listening: ")
                || m_backend.state() == QProcess::NotRunning;
        }, roadTimeoutMs)
        || m_backend.state() != QProcess::Running)
        return false;
    const qsizetype start = output.indexOf("listening: ") + 11;
    m_backendUrl = QUrl(QString::fromLatin1(output.mid(start, output.indexOf('\n', start) - start)));
    return m_backendUrl.isValid();
}

int LauncherSampleRoadTest::request(const QString &path, QByteArray &reply, const QByteArray &post)
{
    QNetworkAccessManager network;
    QUrl url = m_backendUrl;
    url.setPath(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> answer(post.isNull() ? network.get(request) : network.post(request, post));
    QSignalSpy finished(answer.get(), &QNetworkReply::finished);
    if (!answer->isFinished() && !finished.wait(roadTimeoutMs))
        return 0;
    reply = answer->readAll();
    return answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void LauncherSampleRoadTest::cleanupTestCase()
{
    m_backend.kill();
    m_backend.waitForFinished();
}

void LauncherSampleRoadTest::signInInstallAndPlay()
{
    LauncherRuntime runtime(true, m_backendUrl);
    AppController *controller = runtime.appController();
    AuthenticationService *authentication = runtime.authenticationService();
    QStringList states;
    QStringList texts;
    connect(controller, &AppController::stateChanged, this, [&states, &texts, controller] {
        if (states.isEmpty() || states.constLast() != controller->launcherState())
            states << controller->launcherState();
        if (texts.isEmpty() || texts.constLast() != controller->statusText())
            texts << controller->statusText();
    });

    authentication->signIn(SampleBackend::accountUsername, SampleBackend::accountPassword, false);
    QTRY_VERIFY_WITH_TIMEOUT(authentication->authenticated() && authentication->gameAccountsLoaded(), roadTimeoutMs);
    const QVariantList gameAccounts = authentication->gameAccounts();
    QCOMPARE(gameAccounts.size(), 1);
    const QVariantMap gameAccount = gameAccounts.constFirst().toMap();
    QCOMPARE(gameAccount.value(u"username"_s).toString(), SampleBackend::gameAccountUsername);
    authentication->selectGameAccount(gameAccount.value(u"id"_s).toInt());
    QTRY_COMPARE_WITH_TIMEOUT(authentication->selectedGameAccountUsername(), SampleBackend::gameAccountUsername,
                              roadTimeoutMs);

    // The game folder is empty: the game offers to install.
    const QString gameFolder = QDir(m_sample).filePath(u"game"_s);
    QTRY_COMPARE_WITH_TIMEOUT(controller->gameAction(), u"install"_s, roadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(controller->canGameAction(), roadTimeoutMs);
    states.clear();
    controller->activateGameAction();
    QTRY_COMPARE_WITH_TIMEOUT(controller->gameAction(), u"play"_s, roadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(controller->launcherState(), u"ready"_s, roadTimeoutMs);
    QCOMPARE(states.constFirst(), u"repairing"_s);
    QCOMPARE(fileMode(QDir(gameFolder).filePath(u"Varnoke.exe"_s)), 0755);
    QCOMPARE(fileMode(QDir(gameFolder).filePath(u"Embervault32.exe"_s)), 0755);
    QCOMPARE(fileMode(QDir(gameFolder).filePath(u"HalvernSdk.dll"_s)), 0644);
    QCOMPARE(QFile(QDir(gameFolder).filePath(u"Varnoke.exe"_s)).size(),
             QFile(QDir(m_sample).filePath(u"files/Varnoke.exe"_s)).size());

    // Play: the bootstrapper double starts the installed client double,
    // which fetches its ticket and ends. The game gets none of the
    // launcher's files, sockets or folders.
    const QString descriptorReport = m_temporary.filePath(u"bootstrapper-descriptors"_s);
    qputenv("WICKREST_DOUBLE_DESCRIPTORS", QFile::encodeName(descriptorReport));
    QTRY_VERIFY_WITH_TIMEOUT(controller->canGameAction(), roadTimeoutMs);
    states.clear();
    controller->activateGameAction();
    QTRY_VERIFY_WITH_TIMEOUT(controller->launcherState() != u"starting"_s, roadTimeoutMs);
    QVERIFY2(controller->clientRunning(), qPrintable(controller->statusText()));
    QCOMPARE(controller->statusText(), u"Halvern is running"_s);
    QFile report(descriptorReport);
    QVERIFY(report.open(QIODevice::ReadOnly));
    for (const QByteArray &line : report.readAll().split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(m_inheritedFromOutside.contains(line.left(line.indexOf(' ')).toInt()), line.constData());
    }

    // The session ends: ready again, and the user is told the game closed
    // (a game update check follows and words the status anew).
    texts = QStringList{controller->statusText()};
    QVERIFY(QFile(m_temporary.filePath(u"end-session"_s)).open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(controller->launcherState(), u"ready"_s, roadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(texts.size() > 1, roadTimeoutMs);
    QCOMPARE(texts.at(1), u"Halvern closed"_s);
    QCOMPARE(states.mid(0, 3), (QStringList{u"starting"_s, u"running"_s, u"ready"_s}));
    QTRY_COMPARE_WITH_TIMEOUT(controller->launcherState(), u"ready"_s, roadTimeoutMs);
    QCOMPARE(controller->gameAction(), u"play"_s);
}

// The command scripts/run prints publishes the game's second generation,
// which the server status names; a later start of the sample on the same
// folder keeps it published.
void LauncherSampleRoadTest::gameUpdateStaysPublished()
{
    const auto publishedGeneration = [this] {
        QByteArray status;
        return request(u"/api/v1/status"_s, status) == 200
            ? QJsonDocument::fromJson(status)["versions"_L1]["game"_L1]["generation"_L1].toInt()
            : 0;
    };
    QCOMPARE(publishedGeneration(), 1);
    QByteArray published;
    QCOMPARE(request(u"/sample/game-update"_s, published, ""), 200);
    QCOMPARE(publishedGeneration(), 2);

    m_backend.kill();
    QVERIFY(m_backend.waitForFinished());
    QByteArray output;
    QVERIFY2(startBackend(output), output.constData());
    QCOMPARE(publishedGeneration(), 2);
}

QTEST_MAIN(LauncherSampleRoadTest)
#include "tst_LauncherSampleRoad.moc"
