// A repair as RepairService drives it, cut off at every file operation that
// changes the installation, then picked up by the next start in a fresh
// process: the installation must always end up as the old set of files or the
// new one, never a mix, with nothing of the transaction left behind.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <memory>

#include <signal.h>

#include "BackendDouble.h"
#include "InjectedFaultRun.h"
#include "RepairFileOperationDoubles.h"
#include "core/HttpTransport.h"
#include "core/LauncherMetadataClient.h"
#include "core/SignatureVerifier.h"
#include "integrity/RepairService.h"
#include "integrity/RepairTransactionJournal.h"
#include "support/InstallationFixture.h"
#include "support/TestSigning.h"

using namespace Qt::StringLiterals;
using namespace InstallationFixture;

namespace {

constexpr qint64 oldGeneration = 7;
constexpr qint64 newGeneration = 8;
const auto markerName = u".halvern-manifest-generation"_s;

void setApplicationNames()
{
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setApplicationName(u"Tarnwick"_s);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sign(const QByteArray &payload)
{
    return TestSigning::signEnvelope(payload);
}

IntegrityOperation operationNamed(const QString &name)
{
    if (name == "check"_L1)
        return IntegrityOperation::CheckForUpdate;
    if (name == "update"_L1)
        return IntegrityOperation::Update;
    if (name == "verify"_L1)
        return IntegrityOperation::VerifyForLaunch;
    return IntegrityOperation::Repair;
}

// Runs one operation with file operations that end the process at killAt
// (0: never) and prints its final signal on standard output.
int childMain(const QStringList &arguments)
{
    // --child <operation> <backend> <root> <bootstrapper> <inventory> <killAt>
    if (arguments.size() != 8)
        return 100;
    setApplicationNames();
    HttpTransport transport(QUrl(arguments.at(3)), QUuid::createUuid().toString(QUuid::WithoutBraces));
    LauncherMetadataClient client(&transport);
    SignatureVerifier verifier(false);
    RepairService service(&client, &transport, &verifier, false);
    KillingFileOperations operations(arguments.at(7).toInt());
    service.setFileOperations(&operations);

    auto report = [](const QString &outcome) {
        std::fputs(qPrintable(outcome + u'\n'), stdout);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    };
    QObject::connect(&service, &RepairService::repairCompleted, [&] { report(u"repairCompleted"_s); });
    QObject::connect(&service, &RepairService::updateCompleted,
                     [&](qlonglong generation) { report(u"updateCompleted %1"_s.arg(generation)); });
    QObject::connect(&service, &RepairService::updateAvailabilityChecked, [&](bool available, qlonglong generation) {
        report(u"updateAvailabilityChecked %1 %2"_s.arg(available ? u"true"_s : u"false"_s).arg(generation));
    });
    QObject::connect(&service, &RepairService::installationRequired,
                     [&](qlonglong generation) { report(u"installationRequired %1"_s.arg(generation)); });
    QObject::connect(&service, &RepairService::verifiedForLaunch, [&] { report(u"verifiedForLaunch"_s); });
    QObject::connect(&service, &RepairService::failed,
                     [&](const QString &message) { report(u"failed "_s + message); });
    // From the event loop: a start that fails at once reports before exec()
    // would run, and its exit would be lost.
    QTimer::singleShot(0, &service, [&] {
        service.start(operationNamed(arguments.at(2)), u"varnoke-2006"_s, u"stable"_s, arguments.at(4),
                      arguments.at(5), arguments.at(6), false);
    });
    return QCoreApplication::exec();
}

// Copies that arrive damaged: the repaired installation fails its second
// check.
class CorruptingFileOperations : public RepairFileOperations
{
public:
    bool copyFile(const QString &source, const QString &destination, bool, qint64) override
    {
        QFile in(source);
        QFile out(QDir(installationRoot()).filePath(destination));
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::NewOnly))
            return false;
        QByteArray content = in.readAll();
        if (!content.isEmpty())
            content[0] = char(content.at(0) ^ 0x5a);
        return out.write(content) == content.size();
    }
};

QStringList capturedLog;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedLog.append(message);
    previousHandler(type, context, message);
}

struct ChildResult
{
    int exitCode = -1;
    QString outcome;
};

} // namespace

class TestRepairServiceCrash : public QObject
{
    Q_OBJECT

    QTemporaryDir temp;
    BackendDouble backend;
    std::unique_ptr<HttpTransport> transport;
    std::unique_ptr<LauncherMetadataClient> client;
    std::unique_ptr<SignatureVerifier> verifier;
    LauncherComponents components;
    Installation published;
    QString publishedRoot;
    // The installation before the repair: generation 7, with the client and
    // one data file of other content and one data file missing.
    QString originalRoot;
    QString root;

    // The game files of an installation: every regular file but the marker.
    static QMap<QString, QByteArray> gameFiles(const QString &at)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(at, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(at).relativeFilePath(path);
            if (relative != markerName)
                files.insert(relative, readFile(path));
        }
        return files;
    }

    static qint64 marker(const QString &at) { return readFile(QDir(at).filePath(markerName)).toLongLong(); }

    // Generation 7 as it was, or (for a first install) no folder at all.
    void resetInstallation(bool installed = true)
    {
        QDir(root).removeRecursively();
        if (installed)
            QVERIFY(QProcess::execute(u"cp"_s, {u"-a"_s, originalRoot, root}) == 0);
    }

    std::unique_ptr<QProcess> startChild(const QString &operation, int killAt)
    {
        auto child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(),
                     {u"--child"_s, operation, backend.url().toString(), root, components.bootstrapperPath,
                      components.inventoryPath, QString::number(killAt)});
        return child;
    }

    ChildResult runChild(const QString &operation, int killAt)
    {
        const std::unique_ptr<QProcess> started = startChild(operation, killAt);
        QProcess &child = *started;
        ChildResult result;
        // The backend answers from this process's event loop.
        if (!child.waitForStarted(30000)
            || !QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 120000)) {
            child.kill();
            child.waitForFinished();
            return result;
        }
        if (child.exitStatus() == QProcess::NormalExit)
            result.exitCode = child.exitCode();
        result.outcome = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        return result;
    }

    // Old files under the old marker, or new files under either marker; no
    // journal, temporary copy or backup left. Before a first install the old
    // files are none, and there is no marker.
    void checkSettled(const QString &context, bool installed = true)
    {
        const QMap<QString, QByteArray> files = gameFiles(root);
        const qint64 oldMarker = installed ? oldGeneration : 0;
        const bool isOriginal = files == (installed ? gameFiles(originalRoot) : QMap<QString, QByteArray>());
        const bool isRepaired = files == gameFiles(publishedRoot);
        QVERIFY2(isOriginal || isRepaired,
                 qPrintable(u"%1: neither the old nor the new files: %2"_s.arg(
                     context, QStringList(files.keys()).join(u", "_s))));
        if (isOriginal)
            QVERIFY2(marker(root) == oldMarker, qPrintable(context + u": new marker over the old files"_s));
        else
            QVERIFY2(marker(root) == oldMarker || marker(root) == newGeneration, qPrintable(context));
        QVERIFY2(!QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::fileName())),
                 qPrintable(context + u": journal left"_s));
        QVERIFY2(!QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::backupDirectoryName())),
                 qPrintable(context + u": backups left"_s));
    }

    struct Outcome
    {
        QString signal;
        QVariantList arguments;
    };

    Outcome runInProcess(RepairFileOperations *operations, IntegrityOperation operation)
    {
        RepairService service(client.get(), transport.get(), verifier.get(), false);
        service.setFileOperations(operations);
        Outcome outcome;
        connect(&service, &RepairService::repairCompleted, this, [&] { outcome.signal = u"repairCompleted"_s; });
        connect(&service, &RepairService::updateCompleted, this,
                [&](qlonglong generation) { outcome = {u"updateCompleted"_s, {generation}}; });
        connect(&service, &RepairService::updateAvailabilityChecked, this, [&](bool available, qlonglong generation) {
            outcome = {u"updateAvailabilityChecked"_s, {available, generation}};
        });
        connect(&service, &RepairService::failed, this, [&](const QString &message, bool repair, bool reinstall) {
            outcome = {u"failed"_s, {message, repair, reinstall}};
        });
        service.start(operation, u"varnoke-2006"_s, u"stable"_s, root, components.bootstrapperPath,
                      components.inventoryPath, false);
        if (!QTest::qWaitFor([&] { return !outcome.signal.isEmpty(); }, 30000))
            outcome.signal = u"timed out"_s;
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        setApplicationNames();
        previousHandler = qInstallMessageHandler(captureMessage);
        QVERIFY(temp.isValid());
        QVERIFY(backend.listen());
        transport = std::make_unique<HttpTransport>(backend.url(), QUuid::createUuid().toString(QUuid::WithoutBraces));
        client = std::make_unique<LauncherMetadataClient>(transport.get());
        verifier = std::make_unique<SignatureVerifier>(false);
        QString error;
        QVERIFY2(createLauncherComponents(temp.filePath(u"launcher"_s), QByteArray(3000, 'B'), components, error,
                                          &sign),
                 qPrintable(error));

        GameDescription description = standardGame(3);
        description.generation = newGeneration;
        description.downloadBase = backend.url(u"/files/"_s).toString();
        publishedRoot = temp.filePath(u"published"_s);
        QVERIFY2(createInstallation(publishedRoot, description, published, error, &sign), qPrintable(error));
        backend.addRoute("GET", u"/api/v1/games/{}/manifest"_s, BackendDouble::Answer::json(200, published.envelope));
        for (const ManifestEntry &entry : std::as_const(published.entries)) {
            backend.addRoute("GET", u"/files/"_s + entry.path,
                             BackendDouble::Answer::file(QDir(publishedRoot).filePath(entry.path)));
        }

        originalRoot = temp.filePath(u"original"_s);
        QVERIFY(QProcess::execute(u"cp"_s, {u"-a"_s, publishedRoot, originalRoot}) == 0);
        QVERIFY(writeBytes(QDir(originalRoot).filePath(u"Varnoke.exe"_s), "client of generation 7", error));
        QVERIFY(writeBytes(QDir(originalRoot).filePath(u"VarnokeData/data1.bin"_s),
                           QByteArray(300, 'o') + "data of generation 7", error));
        QVERIFY(QFile::remove(QDir(originalRoot).filePath(u"VarnokeData/data2.bin"_s)));
        QVERIFY(writeBytes(QDir(originalRoot).filePath(markerName), QByteArray::number(oldGeneration), error));
        root = temp.filePath(u"game"_s);
    }

    void killedAtEveryFileOperation_data()
    {
        QTest::addColumn<QString>("operation");
        // Generation 7 is installed; else the folder does not exist yet.
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("completed");
        QTest::addColumn<int>("minimumKillPoints");
        // Journal, three files (two with an original), journal removal,
        // marker, backup removal.
        QTest::newRow("repair") << u"repair"_s << true << u"repairCompleted"_s << 12;
        QTest::newRow("update") << u"update"_s << true << u"updateCompleted 8"_s << 12;
        // The launcher installs with a repair. Journal, six files without an
        // original, journal removal, marker, backup removal.
        QTest::newRow("install into a missing folder") << u"repair"_s << false << u"repairCompleted"_s << 16;
    }

    void killedAtEveryFileOperation()
    {
        QFETCH(QString, operation);
        QFETCH(bool, installed);
        QFETCH(QString, completed);
        QFETCH(int, minimumKillPoints);
        int killPoints = 0;
        for (int killAt = 1;; ++killAt) {
            resetInstallation(installed);
            const ChildResult run = runChild(operation, killAt);
            if (run.exitCode == 0) {
                // The operation ran to its end before reaching this point:
                // every operation it makes has been a kill point.
                QCOMPARE(run.outcome, completed);
                QCOMPARE(gameFiles(root), gameFiles(publishedRoot));
                QCOMPARE(marker(root), newGeneration);
                checkSettled(u"completed "_s + operation, installed);
                break;
            }
            QVERIFY2(run.exitCode == KillingFileOperations::killedExitCode,
                     qPrintable(u"kill point %1: %2 %3"_s.arg(killAt).arg(run.exitCode).arg(run.outcome)));
            ++killPoints;

            // The next start of the launcher, in a fresh process.
            const ChildResult check = runChild(u"check"_s, 0);
            const QString context = u"%1 killed at file operation %2"_s.arg(operation).arg(killAt);
            QVERIFY2(check.exitCode == 0, qPrintable(context));
            checkSettled(context, installed);
            if (QTest::currentTestFailed())
                return;
            if (gameFiles(root) == gameFiles(publishedRoot) && marker(root) == newGeneration) {
                QCOMPARE(check.outcome, u"updateAvailabilityChecked false 8"_s);
                continue;
            }
            QCOMPARE(check.outcome,
                     installed ? u"updateAvailabilityChecked true 8"_s : u"installationRequired 8"_s);
            if (gameFiles(root) == gameFiles(publishedRoot)) {
                // New files under the old marker, or none: the same operation
                // finds every file good and records the generation.
                QCOMPARE(runChild(operation, 0).outcome, completed);
                QCOMPARE(marker(root), newGeneration);
                checkSettled(context + u", then run again"_s, installed);
            }
        }
        qInfo("kill points tried: %d, every one recovered", killPoints);
        QVERIFY(killPoints >= minimumKillPoints);
        // The last run, which downloaded, took the staging of every killed
        // one.
        QVERIFY2(stagedFiles().isEmpty(), qPrintable(QStringList(stagedFiles().keys()).join(u", "_s)));
    }

    // The next start, with one of its looks at the interrupted repair's
    // files failing: a file it could not look at is not a file that is
    // missing, so neither a partial copy nor a new file stays, and no
    // original is dropped with the backup tree.
    void recoveryWithAFailedLook_data()
    {
        QTest::addColumn<int>("killAt");
        QTest::addColumn<QString>("fault");
        // Killed with the client's original in the backup tree and its new
        // copy begun.
        QTest::newRow("look at a partial copy fails")
            << 4 << u"newfstatat|\"Varnoke\\.exe\\.halvern-new\"|error=EIO"_s;
        // The first look at either is the check for links on its way.
        QTest::newRow("look at a backed-up original fails")
            << 4 << u"newfstatat|\\.halvern-backup/8>, \"Varnoke\\.exe\"|error=EIO|2"_s;
        // Killed with every file in place, the one without an original too.
        QTest::newRow("look at a new file without an original fails")
            << 10 << u"newfstatat|/game/VarnokeData>, \"data2\\.bin\"|error=EIO|2"_s;
    }

    void recoveryWithAFailedLook()
    {
        QFETCH(int, killAt);
        QFETCH(QString, fault);
        const QString unavailable = InjectedFaultRun::unavailable();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        InjectedFaultRun run;
        const bool ran = run.run(
            [&] {
                resetInstallation();
                const ChildResult repair = runChild(u"repair"_s, killAt);
                if (repair.exitCode != KillingFileOperations::killedExitCode)
                    return QStringList();
                // No backend: the start ends after its recovery, in this
                // process's wait.
                return QStringList{QCoreApplication::applicationFilePath(), u"--child"_s, u"check"_s,
                                   u"https://127.0.0.1:9"_s, root, components.bootstrapperPath,
                                   components.inventoryPath, u"0"_s};
            },
            QProcessEnvironment::systemEnvironment(), {InjectedFaultRun::parse(fault)});
        QVERIFY2(ran, qPrintable(run.error()));
        QVERIFY2(!run.killed() && run.exitCode() == 0, qPrintable(run.standardError().right(2000)));

        const ChildResult check = runChild(u"check"_s, 0);
        QCOMPARE(check.outcome, u"updateAvailabilityChecked true 8"_s);
        checkSettled(u"recovery with a failed look"_s);
        QCOMPARE(gameFiles(root), gameFiles(originalRoot));
        // The next update runs clean, and takes the killed repair's staging.
        QCOMPARE(runChild(u"update"_s, 0).outcome, u"updateCompleted 8"_s);
        QCOMPARE(gameFiles(root), gameFiles(publishedRoot));
        QVERIFY2(stagedFiles().isEmpty(), qPrintable(QStringList(stagedFiles().keys()).join(u", "_s)));
    }

    // An update or a first install whose system call in the installation
    // fails once, wherever the service makes it (the files are put in place
    // and confirmed on worker threads): the operation reports what it says
    // for that step, and the next start finds the old files or the new ones.
    void operationWithAFailedCall_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("outcome");
        // The files that the next start finds.
        QTest::addColumn<bool>("newFiles");
        // Where the call is counted, below the installation: a call on a
        // file's own descriptor is counted on that file, every other on the
        // installation folder (empty).
        QTest::addColumn<QString>("tracedFile");
        QTest::newRow("update, the journal cannot be put in place")
            << u"update"_s << true << u"renameat|\\.halvern-repair-transaction\\.json\\.\\w+\\.tmp\"|error=EIO"_s
            << u"failed Could not commit the repair transaction journal."_s << false << QString();
        // The marker is a record only: the next start offers the update
        // again, and that finds every file good.
        QTest::newRow("update, the marker cannot be put in place")
            << u"update"_s << true << u"renameat|\\.halvern-manifest-generation\\.\\w+\\.tmp\"|error=ENOSPC"_s
            << u"updateCompleted 8"_s << true << QString();
        QTest::newRow("install, a folder of the game cannot be made")
            << u"repair"_s << false << u"mkdirat|/game>, \"VarnokeData\"|error=ENOSPC"_s
            << u"failed Could not create repair destination directories."_s << false << QString();
        // A FAT32 drive takes no file of 4 GiB or more: the copy of a large
        // archive stops there, and the original comes back.
        QTest::newRow("update, a file too large for the drive")
            << u"update"_s << true << u"write|.|error=EFBIG"_s
            << u"failed Could not install repaired file: VarnokeData/data1.bin"_s << false
            << u"VarnokeData/data1.bin.halvern-new"_s;
        // Files without an original, not confirmed: the next start removes
        // them all.
        QTest::newRow("install, the new files cannot be made durable")
            << u"repair"_s << false << u"fsync|^fsync\\(\\d+<[^>]*/game>\\)|error=EIO"_s
            << u"failed Could not commit the repair transaction journal."_s << false << QString();
    }

    void operationWithAFailedCall()
    {
        QFETCH(QString, operation);
        QFETCH(bool, installed);
        QFETCH(QString, fault);
        QFETCH(QString, outcome);
        QFETCH(bool, newFiles);
        QFETCH(QString, tracedFile);
        const QString unavailable = InjectedFaultRun::unavailable();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        InjectedFaultRun::Fault injected = InjectedFaultRun::parse(fault);
        injected.path = tracedFile.isEmpty() ? root : QDir(root).filePath(tracedFile);
        InjectedFaultRun run;
        const bool ran = run.run(
            [&] {
                resetInstallation(installed);
                return QStringList{QCoreApplication::applicationFilePath(), u"--child"_s, operation,
                                   backend.url().toString(), root, components.bootstrapperPath,
                                   components.inventoryPath, u"0"_s};
            },
            QProcessEnvironment::systemEnvironment(), {injected});
        QVERIFY2(ran, qPrintable(run.error()));
        QVERIFY2(!run.killed() && run.exitCode() == 0, qPrintable(run.standardError().right(2000)));
        QCOMPARE(run.standardOutput(), outcome);
        const QString context = u"%1 after a failed %2"_s.arg(operation, injected.syscall);

        // The next start settles the installation (undoing files that were
        // not confirmed), and the operation started again ends the work.
        const ChildResult check = runChild(u"check"_s, 0);
        checkSettled(context, installed);
        QCOMPARE(gameFiles(root), newFiles ? gameFiles(publishedRoot) : gameFiles(installed ? originalRoot : QString()));
        QCOMPARE(check.outcome, installed ? u"updateAvailabilityChecked true 8"_s : u"installationRequired 8"_s);
        QCOMPARE(runChild(operation, 0).outcome, installed ? u"updateCompleted 8"_s : u"repairCompleted"_s);
        QCOMPARE(gameFiles(root), gameFiles(publishedRoot));
        QCOMPARE(marker(root), newGeneration);
        checkSettled(context + u", then run again"_s, installed);
        QVERIFY2(stagedFiles().isEmpty(), qPrintable(QStringList(stagedFiles().keys()).join(u", "_s)));
    }

    // No thread can be created for the work of an operation (a container's
    // pids.max, the user's RLIMIT_NPROC): the operation ends with a failure,
    // instead of waiting for ever, and the process can still end.
    void operationWithoutThreads_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("check") << u"check"_s << u"failed No thread could be started for the work."_s;
    }

    void operationWithoutThreads()
    {
        QFETCH(QString, operation);
        QFETCH(QString, outcome);
        const QString unavailable = InjectedFaultRun::unavailable();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        InjectedFaultRun run;
        const bool ran = run.run(
            [&] {
                resetInstallation(true);
                return QStringList{QCoreApplication::applicationFilePath(), u"--child"_s, operation,
                                   backend.url().toString(), root, components.bootstrapperPath,
                                   components.inventoryPath, u"0"_s};
            },
            QProcessEnvironment::systemEnvironment(), {InjectedFaultRun::parse(u"clone3|.|error=EAGAIN|0"_s)});
        QVERIFY2(ran, qPrintable(run.error()));
        QVERIFY2(!run.killed() && run.exitCode() == 0, qPrintable(run.standardError().right(2000)));
        QCOMPARE(run.standardOutput(), outcome);
        checkSettled(u"%1 without threads"_s.arg(operation));
        QCOMPARE(gameFiles(root), gameFiles(originalRoot));
    }

    // Everything below the per-user data folder's repair staging, with sizes.
    static QMap<QString, qint64> stagedFiles()
    {
        QMap<QString, qint64> files;
        const QString staging =
            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + u"/repairs"_s;
        QDirIterator it(staging, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            files.insert(QDir(staging).relativeFilePath(it.filePath()), it.fileInfo().size());
        }
        return files;
    }

    void killedWhileDownloading_data()
    {
        QTest::addColumn<QString>("stalled");
        QTest::addColumn<qint64>("bytesSent");
        QTest::newRow("first file") << u"Varnoke.exe"_s << qint64(1024);
        QTest::newRow("last file, the others staged") << u"VarnokeData/data2.bin"_s << qint64(64);
    }

    void killedWhileDownloading()
    {
        QFETCH(QString, stalled);
        QFETCH(qint64, bytesSent);
        resetInstallation();
        QVERIFY(stagedFiles().isEmpty());

        // The server sends the start of one file and then nothing more.
        const QString route = u"/files/"_s + stalled;
        BackendDouble::Answer stall = BackendDouble::Answer::file(QDir(publishedRoot).filePath(stalled));
        stall.dripBytes = bytesSent;
        stall.dripIntervalMs = 600000;
        backend.addRoute("GET", route, stall);
        const std::unique_ptr<QProcess> launcher = startChild(u"repair"_s, 0);
        QVERIFY(launcher->waitForStarted(30000));
        const auto partlyStaged = [&] {
            const QMap<QString, qint64> files = stagedFiles();
            for (auto it = files.cbegin(); it != files.cend(); ++it) {
                if (it.key().endsWith(u"/files/"_s + stalled) && it.value() == bytesSent)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(partlyStaged(), 60000);
        QCOMPARE(::kill(pid_t(launcher->processId()), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(launcher->state() == QProcess::NotRunning, 60000);
        QCOMPARE(launcher->exitStatus(), QProcess::CrashExit);
        backend.addRoute("GET", route, BackendDouble::Answer::file(QDir(publishedRoot).filePath(stalled)));

        // Nothing of the installation was touched while files were staged.
        QCOMPARE(gameFiles(root), gameFiles(originalRoot));
        QCOMPARE(marker(root), oldGeneration);
        QVERIFY(!stagedFiles().isEmpty());

        const ChildResult check = runChild(u"check"_s, 0);
        QCOMPARE(check.outcome, u"updateAvailabilityChecked true 8"_s);
        checkSettled(u"after a kill while downloading"_s);
        QCOMPARE(runChild(u"update"_s, 0).outcome, u"updateCompleted 8"_s);
        QCOMPARE(gameFiles(root), gameFiles(publishedRoot));
        QCOMPARE(marker(root), newGeneration);
        checkSettled(u"update after a kill while downloading"_s);
        // The abandoned staging went with the next repair.
        QVERIFY2(stagedFiles().isEmpty(), qPrintable(QStringList(stagedFiles().keys()).join(u", "_s)));
        QCOMPARE(runChild(u"verify"_s, 0).outcome, u"verifiedForLaunch"_s);
    }

    void stillFailingAfterRepairRollsBack()
    {
        resetInstallation();
        capturedLog.clear();
        CorruptingFileOperations operations;
        const Outcome outcome = runInProcess(&operations, IntegrityOperation::Update);
        QCOMPARE(outcome.signal, u"failed"_s);
        const QString message = outcome.arguments.value(0).toString();
        QVERIFY2(message.startsWith(u"Repair finished, but 3 file(s) still fail verification: Varnoke.exe: "_s),
                 qPrintable(message));
        QVERIFY(message.endsWith(u'.'));
        QCOMPARE(outcome.arguments.mid(1), (QVariantList{true, false}));
        QCOMPARE(std::count_if(capturedLog.cbegin(), capturedLog.cend(),
                               [](const QString &line) {
                                   return line.startsWith(u"game file still failed after repair: "_s);
                               }),
                 3);
        // The damaged copies are taken out again and the originals put back.
        QCOMPARE(gameFiles(root), gameFiles(originalRoot));
        QCOMPARE(marker(root), oldGeneration);
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::fileName())));
    }

    void failedApply_data()
    {
        QTest::addColumn<QString>("failingRename");
        QTest::addColumn<bool>("journalKept");
        QTest::newRow("copy fails, originals back") << QString() << false;
        // Putting back the failing file's own original fails too: it lies
        // only in the backup tree, so the journal must stay to recover it.
        QTest::newRow("copy fails, its original cannot be put back")
            << u".halvern-backup/8/VarnokeData/data1.bin"_s << true;
        QTest::newRow("copy fails, rollback of an applied file fails") << u".halvern-backup/8/Varnoke.exe"_s << true;
    }

    void failedApply()
    {
        QFETCH(QString, failingRename);
        QFETCH(bool, journalKept);
        resetInstallation();
        const QString backupSource = failingRename.isEmpty() ? QString() : QDir(root).filePath(failingRename);
        FailingFileOperations operations(
            [failingRename](FailingFileOperations::Kind kind, const QString &from, const QString &to) {
                if (kind == FailingFileOperations::Kind::Copy)
                    return to == u"VarnokeData/data1.bin.halvern-new"_s;
                return kind == FailingFileOperations::Kind::Rename && !failingRename.isEmpty() && from == failingRename;
            });
        const Outcome outcome = runInProcess(&operations, IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, u"failed"_s);
        QCOMPARE(outcome.arguments,
                 (QVariantList{u"Could not install repaired file: VarnokeData/data1.bin"_s, true, false}));
        QCOMPARE(marker(root), oldGeneration);
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(u"VarnokeData/data1.bin.halvern-new"_s)));
        QCOMPARE(QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::fileName())), journalKept);
        if (!journalKept) {
            QCOMPARE(gameFiles(root), gameFiles(originalRoot));
        } else {
            QVERIFY(QFileInfo::exists(backupSource));
        }
        // The emptied backup tree, or the journal and its backups, are dealt
        // with by the next start.
        QVERIFY(QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::backupDirectoryName())));
        const Outcome next = runInProcess(nullptr, IntegrityOperation::CheckForUpdate);
        QCOMPARE(next.signal, u"updateAvailabilityChecked"_s);
        QCOMPARE(next.arguments, (QVariantList{true, newGeneration}));
        checkSettled(u"after a failed apply"_s);
        QCOMPARE(gameFiles(root), gameFiles(originalRoot));
    }

    // Putting the staged files in place and confirming them grow with the
    // repair: the thread that runs the window goes on with its events
    // meanwhile.
    void transactionRunsOffTheEventLoop_data()
    {
        QTest::addColumn<int>("gated");
        QTest::newRow("staged files put in place") << int(GatedFileOperations::Kind::Copy);
        QTest::newRow("backups removed by the commit") << int(GatedFileOperations::Kind::RemoveTree);
    }

    void transactionRunsOffTheEventLoop()
    {
        QFETCH(int, gated);
        resetInstallation();
        GatedFileOperations operations{GatedFileOperations::Kind(gated)};
        RepairService service(client.get(), transport.get(), verifier.get(), false);
        service.setFileOperations(&operations);
        // Before the service ends: it waits for the worker held at the gate.
        const auto release = qScopeGuard([&operations] { operations.release(); });
        QSignalSpy completed(&service, &RepairService::repairCompleted);
        QSignalSpy failed(&service, &RepairService::failed);
        service.start(IntegrityOperation::Repair, u"varnoke-2006"_s, u"stable"_s, root, components.bootstrapperPath,
                      components.inventoryPath, false);

        QTRY_VERIFY_WITH_TIMEOUT(!operations.threads().isEmpty(), 30000);
        QVERIFY(operations.threads().constFirst() != QThread::currentThread());
        QTRY_VERIFY_WITH_TIMEOUT(operations.holding(), 30000);
        bool delivered = false;
        QTimer::singleShot(0, this, [&delivered] { delivered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(delivered, 30000);
        QVERIFY(completed.isEmpty());
        QVERIFY(failed.isEmpty());

        operations.release();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 30000);
        QVERIFY(failed.isEmpty());
        for (QThread *thread : operations.threads())
            QVERIFY(thread != QThread::currentThread());
        QCOMPARE(gameFiles(root), gameFiles(publishedRoot));
        QCOMPARE(marker(root), newGeneration);
        checkSettled(u"repair held at a file operation"_s);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() > 1 && arguments.at(1) == "--child"_L1)
        return childMain(arguments);
    TestRepairServiceCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_repairservicecrash.moc"
