// A launcher update from end to end with the real programs: the launcher's
// update service (in a launcher-side program) downloads the signed package
// from a server on loopback, checks and extracts it and starts the package's
// helper; the helper waits for the launcher side to end, installs the package
// and starts the new launcher, which acknowledges its start.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>

#include "StartedLauncher.h"
#include "TestZip.h"

using namespace Qt::StringLiterals;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The acknowledgement files below the per-user data folder.
QStringList acknowledgements(const QString &dataFolder)
{
    QStringList found;
    QDirIterator files(dataFolder, {u"started.ok"_s}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        found.append(files.next());
    return found;
}

QJsonObject planEntry(const QString &path, const QByteArray &content)
{
    return QJsonObject{{u"path"_s, path},
                       {u"size"_s, content.size()},
                       {u"sha256"_s,
                        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())}};
}

} // namespace

class LauncherUpdateRoadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void updateAppliedAndAcknowledged_data();
    void updateAppliedAndAcknowledged();
};

void LauncherUpdateRoadTest::updateAppliedAndAcknowledged_data()
{
    QTest::addColumn<bool>("delta");
    QTest::newRow("complete package") << false;
    QTest::newRow("delta from the running version") << true;
}

// The launcher's update service downloads and checks the package, starts the
// package's helper and ends; the helper waits for it, installs the package
// and starts the new launcher, which acknowledges its start.
void LauncherUpdateRoadTest::updateAppliedAndAcknowledged()
{
    QFETCH(bool, delta);
    // The restarted launcher is the helper's child; once the helper has
    // ended it becomes ours, and the test ends it by its process id.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    QTemporaryDir base(QDir::tempPath() + u"/r-XXXXXX"_s);
    QVERIFY(base.isValid());
    const QString installation = base.filePath(u"launcher"_s);
    // Larger than the delta's plan, so that the delta is the smaller package.
    const QByteArray readme(20000, 'r');
    QVERIFY(writeFile(installation + u"/Tarnwick"_s, "old launcher"));
    QVERIFY(writeFile(installation + u"/Fennrow"_s, "old helper"));
    QVERIFY(writeFile(installation + u"/readme.txt"_s, readme));
    QVERIFY(writeFile(installation + u"/old.dat"_s, "obsolete"));
    const QByteArray tarnwick = readFile(QStringLiteral(TARNWICK));
    const QByteArray fennrow = readFile(QStringLiteral(FENNROW));
    const QString complete = base.filePath(u"package.zip"_s);
    QVERIFY(writeTestZip(complete, {TestZipEntry("Tarnwick", tarnwick, 0100755),
                                    TestZipEntry("Fennrow", fennrow, 0100755), TestZipEntry("readme.txt", readme)},
                         true));
    QStringList arguments{installation, complete, u"0.2.0"_s};
    if (delta) {
        const QJsonObject plan{
            {u"schemaVersion"_s, 1},
            {u"fromVersion"_s, u"0.1.20"_s},
            {u"toVersion"_s, u"0.2.0"_s},
            {u"files"_s, QJsonArray{planEntry(u"Tarnwick"_s, tarnwick), planEntry(u"Fennrow"_s, fennrow),
                                    planEntry(u"readme.txt"_s, readme)}},
            {u"replace"_s, QJsonArray{u"Tarnwick"_s, u"Fennrow"_s}},
            {u"remove"_s, QJsonArray{u"old.dat"_s}}};
        const QString deltaPackage = base.filePath(u"delta.zip"_s);
        QVERIFY(writeTestZip(deltaPackage,
                             {TestZipEntry("Tarnwick", tarnwick, 0100755), TestZipEntry("Fennrow", fennrow, 0100755),
                              TestZipEntry("launcher-update-plan.json", QJsonDocument(plan).toJson())},
                             true));
        arguments.append(deltaPackage);
    }

    // A data folder of this row's own, for the launcher side, the helper and
    // the restarted launcher, which all inherit it.
    const QString dataFolder = base.filePath(u"data"_s);
    QVERIFY(QDir().mkpath(dataFolder));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_DATA_HOME"_s, dataFolder);

    QProcess launcherSide;
    launcherSide.setProcessEnvironment(environment);
    launcherSide.setProcessChannelMode(QProcess::ForwardedChannels);
    launcherSide.start(QStringLiteral(DRIVER), arguments);
    QVERIFY(launcherSide.waitForFinished(300000));
    QCOMPARE(launcherSide.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcherSide.exitCode(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(startedLauncher(dataFolder) > 0, 120000);
    const qint64 launcher = startedLauncher(dataFolder);
    const auto endLauncher = qScopeGuard([launcher] {
        if (launcher > 0 && ::kill(pid_t(launcher), SIGTERM) == 0)
            ::waitpid(pid_t(launcher), nullptr, 0);
    });
    // The helper has ended once its work folder is gone.
    QTRY_VERIFY_WITH_TIMEOUT(
        QDir(installation + u"/.halvern-update"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(), 120000);
    const QStringList acknowledged = acknowledgements(dataFolder);
    QCOMPARE(acknowledged.size(), 1);
    QCOMPARE(readFile(acknowledged.constFirst()), QByteArray("ready"));
    QCOMPARE(readFile(installation + u"/Tarnwick"_s), tarnwick);
    QCOMPARE(readFile(installation + u"/Fennrow"_s), fennrow);
    QCOMPARE(readFile(installation + u"/readme.txt"_s), readme);
    // The complete package removes nothing; the delta removes what its plan says.
    QCOMPARE(QFile::exists(installation + u"/old.dat"_s), !delta);
    QCOMPARE(::kill(pid_t(launcher), 0), 0);
}

QTEST_GUILESS_MAIN(LauncherUpdateRoadTest)
#include "tst_LauncherUpdateRoad.moc"
