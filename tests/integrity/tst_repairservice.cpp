/*
 * Runs RepairService end to end against an HTTP backend double, a signed generated game and real
 * folders, and checks the final signal, the progress, the log and the files left behind. Before a
 * test, init() publishes generation 8, picks a fresh installation path and builds a new service;
 * the test then calls install(), damages the copy and lets run() start an operation and wait for
 * its outcome. The backend, transport, client and verifier are shared by the whole run, so a route
 * that a test overrides stays in force until publish() registers it again. Read-only views and
 * special disks need the mount namespace main() enters first.
 */
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QUuid>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BackendDouble.h"
#include "FatDriveMount.h"
#include "FuseBindMount.h"
#include "PowerCutDisk.h"
#include "ReadOnlyMount.h"
#include "SmallFileSystem.h"
#include "core/HttpTransport.h"
#include "core/LauncherMetadataClient.h"
#include "core/SignatureVerifier.h"
#include "core/WorkerThread.h"
#include "integrity/RepairService.h"
#include "integrity/RepairTransactionJournal.h"
#include "integrity/VerificationCache.h"
#include "support/DescriptorLimit.h"
#include "support/InstallationFixture.h"
#include "support/TestSigning.h"
#include "support/EventOrder.h"

using namespace Qt::StringLiterals;
using namespace InstallationFixture;

// Lets updateAcrossGenerations_data() use whole file lists as table cells, which QTest keeps as
// meta-type values. The macro has to stand outside the class and the anonymous namespace, since it
// specialises a Qt template.
Q_DECLARE_METATYPE(QList<InstallationFixture::FileSpec>)

namespace {

// Message texts since init() last cleared the list, in the order the handler received them. Tests
// look for whole lines or for their beginnings, so rewording a log line of the service breaks
// them.
QStringList capturedLog;
// What qInstallMessageHandler() returned in initTestCase(). Messages are passed on to it, so
// capturing them takes nothing away from the normal test output.
QtMessageHandler previousHandler = nullptr;

// In the artifact fault table: an answer whose connection closes halfway
// through the body.
constexpr int droppedMidway = -100;

// Keeps the bare text, without level or category, so that a test can compare a line exactly.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedLog.append(message);
    previousHandler(type, context, message);
}

// Gives an empty array both for an empty file and for one that is missing or cannot be opened. A
// test that has to tell these apart asks QFileInfo as well, as zeroSizeFile() does.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Drops the error text of writeBytes() and keeps its verdict. Tests rely on missing parent folders
// being made on the way: hostileInstallations() writes "8/VarnokeData/data2.bin" below a folder
// that does not exist yet.
bool writeRaw(const QString &path, const QByteArray &data)
{
    QString error;
    return writeBytes(path, data, error);
}

// Everything one final signal carried, and what the service said about
// itself while its receiver ran.
struct Outcome
{
    // Empty until a final signal arrives, which is the condition run() waits on. It becomes "timed
    // out" after 30 seconds without one, and "more than one: a, b" when two arrive, so a
    // comparison with a plain signal name fails in both cases.
    QString signal;
    // The final signal's parameters in their order, empty for repairCompleted, which has none.
    // Several tests compare just this list, because the text of a failure already tells which
    // signal it came with.
    QVariantList arguments;
    // Starts as true so that a run without a final signal does not look idle. finish() replaces it
    // with what isBusy() says at that moment.
    bool busyInHandler = true;
    // Value and text of the progress reports in order of arrival, including repeated ones.
    QList<QPair<double, QString>> progress;
};

// Every entry below a folder outside the installation, links by their
// targets and files byte for byte: what no repair may change.
QMap<QString, QByteArray> outsideSnapshot(const QString &folder)
{
    // Keyed by the path relative to folder, so two snapshots of the same tree compare equal
    // whatever order the iterator walks it in.
    QMap<QString, QByteArray> entries;
    // System is needed for dangling links, which Qt leaves out of a listing otherwise, and Hidden
    // for dot files. Links are not followed into folders, so the walk stays below the folder it
    // was given.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // Asked before isDir(), which follows links: a link to a folder would otherwise count as a
        // folder and go unrecorded. A real folder gets no entry of its own; the files in it do.
        if (info.isSymLink())
            entries.insert(QDir(folder).relativeFilePath(path), "link to " + info.symLinkTarget().toUtf8());
        else if (!info.isDir())
            entries.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return entries;
}

} // namespace

// Where repairDamagedFile() puts the installation. Staging keeps the ordinary path in the
// temporary folder; the other four values mount a file system for the row, which is skipped where
// that mount fails.
enum class InstallationDisk { Staging, Own, WithoutRenameFlags, ExFat, Fat32 };
// Needed for the table column of this type: QFETCH reads the value back out of a meta-type cell.
Q_DECLARE_METATYPE(InstallationDisk)

class TestRepairService : public QObject
{
    Q_OBJECT

    QTemporaryDir temp;
    // Tests change an answer by adding a route again under the same method and path; the later one
    // is then used.
    BackendDouble backend;
    // The transport, client and verifier are made once in initTestCase() and handed to each
    // service as raw pointers. The service is declared after them, so it is destroyed before them.
    std::unique_ptr<HttpTransport> transport;
    std::unique_ptr<LauncherMetadataClient> client;
    std::unique_ptr<SignatureVerifier> verifier;
    // Replaced by makeService() in init() and dropped in cleanup(). Some tests end it themselves
    // to see what is left once it is gone.
    std::unique_ptr<RepairService> service;
    // Paths of the bootstrapper and its signed inventory, created once for the whole run. A test
    // that changes the files behind them has to put them back.
    LauncherComponents components;
    // What publish() builds the game from. A test may change it, but the server goes on giving the
    // old game until publish() is called again; init() starts over from the standard game.
    GameDescription description;
    // Entries and signed envelope of the last publish(). Tests that serve a manifest with an extra
    // entry copy the list and leave this one as it was.
    Installation published;
    // The reference files of the last published generation, "published-8" after init(). install()
    // copies this folder, and repaired files are compared with it.
    QString publishedRoot;
    // The installation path run() uses unless it is given another. In the helper tests this is the
    // read-only view, while the writable files lie in a folder of their own.
    QString root;
    // The launcher's own folder, which is where the service is told to look for the repair helper.
    QString applicationDirectory;
    // Requests per manifest path, counted by the routes of publish(). A test that puts a route of
    // its own on a file bypasses this count and keeps its own.
    QHash<QString, int> downloads;

    // Handed to the fixture builders as a callback, so the manifest and the component inventory
    // are signed with the test key. Tests call it directly when they sign a manifest for files
    // that are not published.
    static QByteArray sign(const QByteArray &payload) { return TestSigning::signEnvelope(payload); }

    // Serves the game as description says, under generation, from the
    // backend double.
    void publish(qint64 generation)
    {
        // Generation and download base go into the signed manifest, so they have to be set before
        // createInstallation(). An entry's URL is the base followed by its path, which is what the
        // file routes below answer to.
        description.generation = generation;
        description.downloadBase = backend.url(u"/files/"_s).toString();
        publishedRoot = temp.filePath(u"published-%1"_s.arg(generation));
        // A test may publish the same generation twice with different files. Without this, files
        // of the first round would stay in the folder and install() would copy them along.
        QDir(publishedRoot).removeRecursively();
        QString error;
        // A failed check returns from this helper alone: the calling test is recorded as failed
        // but still goes on with its next line.
        QVERIFY2(createInstallation(publishedRoot, description, published, error, &sign), qPrintable(error));
        const QByteArray envelope = published.envelope;
        // The braces match one variable part of the path, so the route answers whatever game id is
        // asked for. The envelope is held by value and does not follow a later publish().
        backend.addRoute("GET", u"/api/v1/games/{}/manifest"_s, BackendDouble::Answer::json(200, envelope));
        for (const ManifestEntry &entry : std::as_const(published.entries)) {
            const QString path = QDir(publishedRoot).filePath(entry.path);
            const QString name = entry.path;
            // Path and name are captured by value, so a file of generation 7 is still served from
            // "published-7" after generation 8 is published, unless generation 8 has a file of the
            // same path.
            backend.addRoute("GET", u"/files/"_s + entry.path, [this, path, name](const BackendDouble::Request &) {
                // Counts requests, not finished downloads: a file that is fetched again after a
                // failed attempt stands at 2.
                ++downloads[name];
                return BackendDouble::Answer::file(path);
            });
        }
    }

    // The installed game: a copy of the published files and the marker.
    void install(const QString &at, qint64 marker)
    {
        // cp -R makes the target itself the copy when it does not exist, but puts the source
        // folder inside it when it does. The old tree therefore has to go first.
        QDir(at).removeRecursively();
        // Modes and owners are not copied: a FAT drive refuses to be told any.
        QVERIFY(QProcess::execute(u"cp"_s, {u"-R"_s, u"--preserve=timestamps"_s, publishedRoot, at}) == 0);
        // A marker of 0 leaves the file out, which gives an installation whose generation is not
        // recorded. A marker of 7 under a published generation 8 makes it an outdated one.
        if (marker > 0)
            QVERIFY(writeRaw(QDir(at).filePath(u".halvern-manifest-generation"_s), QByteArray::number(marker)));
    }

    // Starts one operation and turns the event loop until a final signal comes or the time is up.
    // An empty path means root. The handlers write into a local Outcome, so they have to be gone
    // before the function returns; a later operation of the same service would otherwise write
    // into a dead object.
    Outcome run(IntegrityOperation operation, bool relaxed = false, const QString &channel = u"stable"_s,
                const QString &at = QString())
    {
        Outcome outcome;
        QMetaObject::Connection connections[7];
        // The six final signals all end here. A second one is joined to the first instead of
        // replacing it, so "failed" followed by "repairCompleted" shows up as "more than one:
        // failed, repairCompleted".
        auto finish = [this, &outcome](const QString &name, QVariantList arguments) {
            if (!outcome.signal.isEmpty())
                outcome.signal = u"more than one: "_s + outcome.signal + u", "_s + name;
            else
                outcome.signal = name;
            outcome.arguments = arguments;
            // Read inside the handler rather than after the wait, because a receiver may want to
            // start the next operation right there, and a service that still counted itself busy
            // would refuse it.
            outcome.busyInHandler = service->isBusy();
        };
        // Collected beside the final signals: a progress report does not end the wait, not even
        // one of 1.0.
        connections[0] = connect(service.get(), &RepairService::progressChanged, this,
                                 [&outcome](double p, const QString &m) { outcome.progress.append({p, m}); });
        connections[1] = connect(service.get(), &RepairService::installationRequired, this,
                                 [&](qlonglong g) { finish(u"installationRequired"_s, {g}); });
        connections[2] = connect(service.get(), &RepairService::updateAvailabilityChecked, this,
                                 [&](bool a, qlonglong g) { finish(u"updateAvailabilityChecked"_s, {a, g}); });
        connections[3] = connect(service.get(), &RepairService::verifiedForLaunch, this,
                                 [&](const QString &c, const QString &d, const QString &r) {
                                     finish(u"verifiedForLaunch"_s, {c, d, r});
                                 });
        connections[4] = connect(service.get(), &RepairService::repairCompleted, this,
                                 [&] { finish(u"repairCompleted"_s, {}); });
        connections[5] = connect(service.get(), &RepairService::updateCompleted, this,
                                 [&](qlonglong g) { finish(u"updateCompleted"_s, {g}); });
        connections[6] = connect(service.get(), &RepairService::failed, this,
                                 [&](const QString &m, bool r, bool l) { finish(u"failed"_s, {m, r, l}); });
        // Called after the connections are made, so a signal emitted while start() is still
        // running is not lost.
        service->start(operation, description.gameId, channel, at.isEmpty() ? root : at,
                       components.bootstrapperPath, components.inventoryPath, relaxed);
        // Returns at once when the signal has already come. Otherwise it keeps handling events,
        // without which the replies to the service would not be delivered.
        if (!QTest::qWaitFor([&] { return !outcome.signal.isEmpty(); }, 30000))
            outcome.signal = u"timed out"_s;
        // Taken down one by one by their handles, so that spies and connections the test made
        // itself on the same service stay in place.
        for (const auto &connection : connections)
            disconnect(connection);
        return outcome;
    }

    // For these tests this ends in "repairs/varnoke-2006". The first part depends on the
    // organisation and application names, so it is right only after initTestCase() has set them.
    QString stagingRoot() const
    {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
            .filePath(u"repairs/%1"_s.arg(description.gameId));
    }

    // The UUID directories below "repairs/<game>/<generation>".
    QStringList stagingDirectories() const
    {
        // Goes down two levels and lists the second. A generation folder that is itself empty adds
        // nothing, so a leftover "8" still gives an empty list, as does a staging root that does
        // not exist.
        QStringList found;
        QDirIterator generations(stagingRoot(), QDir::Dirs | QDir::NoDotAndDotDot);
        while (generations.hasNext()) {
            // next() moves the iterator on, so the loop body asks filePath() for the same folder
            // instead of calling next() again.
            const QStringList children = QDir(generations.next()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString &child : children)
                found.append(QDir(generations.filePath()).filePath(child));
        }
        return found;
    }

    void makeService(bool developmentMode = false)
    {
        // Ends the old service before the new one is built. Assigning alone would build the new
        // one first, and for a moment two services would listen to the same client.
        service.reset();
        service = std::make_unique<RepairService>(client.get(), transport.get(), verifier.get(), developmentMode);
        // Points the service at the test's launcher folder, where placeHelperDouble() and
        // placeRealHelper() put the program it is to start.
        service->setApplicationDirectory(applicationDirectory);
    }

    // Installs the helper double under the name the service looks for, with its instructions in
    // "helper-double.json" beside it. The instructions stay in the folder until the next call
    // overwrites them.
    void placeHelperDouble(const QString &directory, const QJsonObject &behaviour)
    {
        QDir().mkpath(directory);
        const QString helper = QDir(directory).filePath(RepairService::repairHelperFileName());
        // QFile::copy() does not overwrite, so a helper left by an earlier test has to go before
        // the new one can be put there.
        QFile::remove(helper);
        QVERIFY(QFile::copy(QStringLiteral(HALVERN_REPAIR_HELPER_DOUBLE), helper));
        QVERIFY(writeRaw(QDir(directory).filePath(u"helper-double.json"_s),
                         QJsonDocument(behaviour).toJson(QJsonDocument::Compact)));
    }

    // Changes the first byte and nothing else, so the size stays right and it takes the hash to
    // notice. The file needs at least one byte.
    void corrupt(const QString &at, const QString &path)
    {
        QByteArray content = readFile(QDir(at).filePath(path));
        // XOR with 0x55 always gives a different byte, 0x41 becoming 0x14 for example. A second
        // call on the same file would restore the first byte.
        content[0] = char(content.at(0) ^ 0x55);
        QVERIFY(writeRaw(QDir(at).filePath(path), content));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before anything asks for the application data folder, because both names are part of
        // its path and so of the staging root and the manifest cache.
        QCoreApplication::setOrganizationName(u"Halvern"_s);
        QCoreApplication::setApplicationName(u"Tarnwick"_s);
        // Installed for the whole run. Messages from here until the first init() are captured too
        // and then thrown away by it.
        previousHandler = qInstallMessageHandler(captureMessage);
        QVERIFY(temp.isValid());
        QVERIFY(backend.listen());
        transport = std::make_unique<HttpTransport>(backend.url(), QUuid::createUuid().toString(QUuid::WithoutBraces));
        client = std::make_unique<LauncherMetadataClient>(transport.get());
        verifier = std::make_unique<SignatureVerifier>(false);
        applicationDirectory = temp.filePath(u"launcher"_s);
        QString error;
        // The bootstrapper and inventory are signed with the test key like the manifests, so the
        // component check passes unless a test changes a file.
        QVERIFY2(createLauncherComponents(applicationDirectory, QByteArray(3000, 'B'), components, error, &sign),
                 qPrintable(error));
    }

    // The order counts: publish() reads the description, and the service is built last, when the
    // routes it will ask are in place.
    void init()
    {
        capturedLog.clear();
        downloads.clear();
        // Gives six files: the client, the library, the crash reporter and data0.bin to data2.bin.
        // Tests depend on the number and on positions, index 0 being the client, 3 data0.bin and 4
        // data1.bin.
        description = standardGame(3);
        publish(8);
        // The folder is not created here, so a test that does not call install() starts without an
        // installation. A new name per test also matters because verification results are filed by
        // game and root, and one test must not find those of another.
        root = temp.filePath(u"game-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        makeService();
    }

    // Runs after failed and skipped tests too. The service goes first, since a download or helper
    // of it could otherwise still be writing below the folder that is removed.
    void cleanup()
    {
        service.reset();
        QDir(stagingRoot()).removeRecursively();
    }

    // The marker matches the published generation, so the files are checked and the answer is
    // (false, 8): no update, current generation 8.
    void checkForUpdateUpToDate()
    {
        install(root, 8);
        const Outcome outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.signal, u"updateAvailabilityChecked"_s);
        QCOMPARE(outcome.arguments, (QVariantList{false, qlonglong(8)}));
        QVERIFY(!outcome.busyInHandler);
        // The exact number matters: a check without downloads reports twice on the way and once at
        // the end.
        QCOMPARE(outcome.progress.size(), 3);
        QCOMPARE(outcome.progress.at(0), qMakePair(0.02, u"Checking game information…"_s));
        QCOMPARE(outcome.progress.at(1), qMakePair(0.08, u"Checking the installation…"_s));
        QCOMPARE(outcome.progress.at(2), qMakePair(1.0, u"Game is up to date."_s));
    }

    // The relaxed mode looks at presence only. One changed byte in data0.bin passes as up to date,
    // while the same file removed is reported as in need of repair.
    void presenceOnlyCheckForUpdate()
    {
        install(root, 8);
        corrupt(root, u"VarnokeData/data0.bin"_s);
        Outcome outcome = run(IntegrityOperation::CheckForUpdate, true);
        QCOMPARE(outcome.signal, u"updateAvailabilityChecked"_s);
        QCOMPARE(outcome.arguments, (QVariantList{false, qlonglong(8)}));
        QFile::remove(QDir(root).filePath(u"VarnokeData/data0.bin"_s));
        outcome = run(IntegrityOperation::CheckForUpdate, true);
        QCOMPARE(outcome.arguments, (QVariantList{u"Game files need repair."_s, true, false}));
        QVERIFY(capturedLog.contains(u"game file failed presence check: VarnokeData/data0.bin: missing"_s));
    }

    // Marker 7 against a published 8 settles the answer, (true, 8), before any file is read. If
    // the damaged data0.bin were looked at, the result would be the repair message instead.
    void checkForUpdateOtherGeneration()
    {
        install(root, 7);
        corrupt(root, u"VarnokeData/data0.bin"_s); // never looked at
        const Outcome outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.signal, u"updateAvailabilityChecked"_s);
        QCOMPARE(outcome.arguments, (QVariantList{true, qlonglong(8)}));
        // An available update ends at 0.0 and not at 1.0, as nothing has been brought up to date
        // yet.
        QCOMPARE(outcome.progress.last(), qMakePair(0.0, u"Game update available."_s));
        QVERIFY(!outcome.busyInHandler);
    }

    // init() did not create root, so the service has to ask for an installation of generation 8,
    // and a mere check must not create the folder either.
    void checkForUpdateWithoutInstallation()
    {
        const Outcome outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.signal, u"installationRequired"_s);
        QCOMPARE(outcome.arguments, (QVariantList{qlonglong(8)}));
        QCOMPARE(outcome.progress.last(), qMakePair(0.0, u"Halvern is ready to install."_s));
        QVERIFY(!QFileInfo::exists(root));
    }

    // A plain file stands where the installation folder should be. The operation is refused before
    // its first progress report, so the list stays empty.
    void notADirectory()
    {
        QVERIFY(writeRaw(root, "file"));
        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, u"failed"_s);
        QCOMPARE(outcome.arguments,
                 (QVariantList{u"The configured installation location is not a directory."_s, false, false}));
        QVERIFY(outcome.progress.isEmpty());
    }

    // Four runs on one installation: intact, damaged with the relaxed check, damaged with the full
    // check, and damaged with an update check. The same changed file passes or fails depending on
    // the mode and gets a different text from each operation.
    void verifyForLaunch()
    {
        install(root, 8);
        Outcome outcome = run(IntegrityOperation::VerifyForLaunch);
        QCOMPARE(outcome.signal, u"verifiedForLaunch"_s);
        const QDir dir(QFileInfo(root).absoluteFilePath());
        // The launch gets absolute paths, in the order client, library and crash reporter, built
        // from the absolute form of root.
        QCOMPARE(outcome.arguments, (QVariantList{dir.absoluteFilePath(u"Varnoke.exe"_s),
                                                  dir.absoluteFilePath(u"HalvernSdk.dll"_s),
                                                  dir.absoluteFilePath(u"Embervault32.exe"_s)}));
        QCOMPARE(outcome.progress.last(), qMakePair(1.0, u"Installation verified."_s));

        // Damaged after a full check of the same files has passed, so the later full check must
        // not answer from what the earlier one remembered.
        corrupt(root, u"VarnokeData/data1.bin"_s);
        // Presence only: the corrupt file passes.
        outcome = run(IntegrityOperation::VerifyForLaunch, true);
        QCOMPARE(outcome.signal, u"verifiedForLaunch"_s);

        outcome = run(IntegrityOperation::VerifyForLaunch);
        QCOMPARE(outcome.signal, u"failed"_s);
        const QString message = outcome.arguments.at(0).toString();
        // Compared by its beginning and its end, as more detail may stand between the mismatch and
        // the advice to run Repair.
        QVERIFY2(message.startsWith(u"1 game file(s) failed verification: VarnokeData/data1.bin: SHA-256 mismatch"_s),
                 qPrintable(message));
        QVERIFY(message.endsWith(u". Run Repair before playing."_s));
        QCOMPARE(outcome.arguments.at(1).toBool(), true);
        QCOMPARE(outcome.arguments.at(2).toBool(), false);

        outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.arguments, (QVariantList{u"Game files need repair."_s, true, false}));
    }

    // The game files are intact here. Even a repair is refused when the bootstrapper does not
    // match its signed inventory, and the message names that component.
    void bootstrapperMismatch()
    {
        install(root, 8);
        const QByteArray original = readFile(components.bootstrapperPath);
        // The same 3000 bytes in length as the content initTestCase() passed to
        // createLauncherComponents(), but different in value.
        QVERIFY(writeRaw(components.bootstrapperPath, QByteArray(3000, 'X')));
        const Outcome outcome = run(IntegrityOperation::Repair);
        // Restored before the comparison, which returns from the test when it fails. The
        // components are shared, so later tests would otherwise inherit the wrong file.
        QVERIFY(writeRaw(components.bootstrapperPath, original));
        QCOMPARE(outcome.arguments,
                 (QVariantList{u"Wickrest32.exe failed its signed component check. Reinstall or update the launcher."_s,
                               true, true}));
    }

    // The same repair on five kinds of disk. The files are staged in the user's folder and then
    // put into the installation; a plain rename cannot do that across file systems, and some file
    // systems lack rename flags, modes or links.
    void repairDamagedFile_data()
    {
        QTest::addColumn<InstallationDisk>("installationDisk");
        QTest::newRow("installation beside the staging") << InstallationDisk::Staging;
        // The game on another disk than the user's folder it is staged in.
        QTest::newRow("installation on a file system of its own") << InstallationDisk::Own;
        // As a disk formatted for Windows is through ntfs-3g: a FUSE file
        // system that takes no rename flags.
        QTest::newRow("installation on a file system without rename flags") << InstallationDisk::WithoutRenameFlags;
        // External drives: no modes, no links, names without case.
        QTest::newRow("installation on an exFAT drive") << InstallationDisk::ExFat;
        QTest::newRow("installation on a FAT32 drive") << InstallationDisk::Fat32;
    }

    void repairDamagedFile()
    {
        QFETCH(InstallationDisk, installationDisk);
        // At most one of the three is filled. They are declared at the top of the function so that
        // the mount lives until the test returns, on an early return as well.
        std::optional<SmallFileSystem> disk;
        std::optional<FuseBindMount> fuse;
        std::optional<FatDriveMount> drive;
        const QString mountPoint = temp.filePath(u"disk-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        if (installationDisk == InstallationDisk::ExFat || installationDisk == InstallationDisk::Fat32) {
            drive.emplace(installationDisk == InstallationDisk::ExFat ? FatDriveMount::Format::ExFat
                                                                      : FatDriveMount::Format::Fat32,
                          mountPoint + u".img"_s, mountPoint);
            if (!drive->isMounted())
                QSKIP(qPrintable(u"no FAT drive for the installation: "_s + drive->error()));
            // A folder below the mount point, because install() removes its target first and a
            // mount point itself cannot be removed. The other two mounts do the same.
            root = mountPoint + u"/game"_s;
        } else if (installationDisk == InstallationDisk::Own) {
            disk.emplace(mountPoint, 64 * 1024 * 1024);
            if (!disk->isMounted())
                QSKIP(qPrintable(u"no file system of its own for the installation: "_s + disk->error()));
            root = mountPoint + u"/game"_s;
        } else if (installationDisk == InstallationDisk::WithoutRenameFlags) {
            fuse.emplace(mountPoint + u"-backing"_s, mountPoint);
            if (!fuse->isMounted())
                QSKIP(qPrintable(u"no FUSE file system for the installation: "_s + fuse->error()));
            root = mountPoint + u"/game"_s;
        }
        // One damaged and one missing file make two downloads. The other four files are intact and
        // must not be fetched.
        install(root, 8);
        corrupt(root, u"VarnokeData/data2.bin"_s);
        QFile::remove(QDir(root).filePath(u"HalvernSdk.dll"_s));
        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, u"repairCompleted"_s);
        QVERIFY(!outcome.busyInHandler);
        QCOMPARE(downloads.value(u"VarnokeData/data2.bin"_s), 1);
        QCOMPARE(downloads.value(u"HalvernSdk.dll"_s), 1);
        // Counts distinct paths, so together with the two lines above it shows that no third file
        // was asked for.
        QCOMPARE(downloads.size(), 2);
        QCOMPARE(readFile(QDir(root).filePath(u"VarnokeData/data2.bin"_s)),
                 readFile(QDir(publishedRoot).filePath(u"VarnokeData/data2.bin"_s)));
        // A finished repair leaves neither journal nor backups. A journal left here would make the
        // next start undo the repair.
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::fileName())));
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::backupDirectoryName())));
        QCOMPARE(readFile(QDir(root).filePath(u".halvern-manifest-generation"_s)), QByteArray("8"));
        // The UUID folder of this repair is gone, while the generation folder "8" that held it
        // stays.
        QVERIFY(stagingDirectories().isEmpty());
        QVERIFY(QFileInfo(stagingRoot() + u"/8"_s).isDir());
        const QStringList messages = [&] {
            QStringList list;
            for (const auto &p : outcome.progress)
                list.append(p.second);
            return list;
        }();
        QVERIFY(messages.contains(u"Downloading 2 repair file(s)…"_s));
        QVERIFY(capturedLog.contains(u"accepted manifest %1 generation 8 signed by %2"_s.arg(
            description.manifestId, TestSigning::defaultKeyId())));
        const QString installed = QDir::toNativeSeparators(QFileInfo(root).absoluteFilePath());
        // Two passes over the same manifest: one to find what is damaged, one after the files are
        // in place to confirm the result.
        QCOMPARE(capturedLog.count(u"verifying manifest %1 generation 8 in %2"_s.arg(description.manifestId, installed)),
                 2);
        // One line for the whole repair: both files are staged in the same folder.
        QCOMPARE(std::count_if(capturedLog.cbegin(), capturedLog.cend(),
                               [](const QString &line) { return line.startsWith(u"staging game repair in "_s); }),
                 1);
        QVERIFY(messages.contains(u"Repairing HalvernSdk.dll"_s));
        QCOMPARE(outcome.progress.last(), qMakePair(1.0, u"Repair completed and verified."_s));
        for (const auto &p : outcome.progress)
            QVERIFY(p.first >= 0.0 && p.first <= 1.0);
        // The downloads move from 0.2 to 0.9, file after file.
        QList<double> downloadProgress;
        // The share of received bytes is spread over this range: half of them stand at 0.2 + 0.7 ×
        // 0.5 = 0.55, the last one at 0.9. The first report comes with bytes already received,
        // hence strictly above 0.2.
        for (const auto &p : outcome.progress) {
            if (p.second.startsWith(u"Repairing "_s))
                downloadProgress.append(p.first);
        }
        QVERIFY(!downloadProgress.isEmpty());
        QVERIFY(std::is_sorted(downloadProgress.cbegin(), downloadProgress.cend()));
        QVERIFY(downloadProgress.first() > 0.2);
        // Compared loosely because 0.2 plus 0.7 need not give exactly the double nearest to 0.9.
        QVERIFY(qFuzzyCompare(downloadProgress.last(), 0.9));
    }

    // A player's old copy wrote the client's name in other case. The drive
    // finds it under the manifest's name, and the repair leaves one file.
    void repairOnADriveWithoutCase()
    {
        // The image lies beside the mount point under the same unique name with ".img" added, so
        // repeated mounts do not meet.
        const QString mountPoint = temp.filePath(u"disk-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        FatDriveMount drive(FatDriveMount::Format::ExFat, mountPoint + u".img"_s, mountPoint);
        if (!drive.isMounted())
            QSKIP(qPrintable(u"no exFAT drive for the installation: "_s + drive.error()));
        root = mountPoint + u"/game"_s;
        install(root, 8);
        // QFile::rename() takes the other spelling for a file in the way.
        const auto renameAs = [this](const QString &from, const QString &to) {
            // Goes straight to the system call, which takes both spellings as they are and changes
            // just the case of the stored name.
            return ::rename(QFile::encodeName(QDir(root).filePath(from)).constData(),
                            QFile::encodeName(QDir(root).filePath(to)).constData())
                == 0;
        };
        QVERIFY(renameAs(u"Varnoke.exe"_s, u"varnoke.EXE"_s));
        // The renamed client still passes: the drive opens "varnoke.EXE" when asked for
        // "Varnoke.exe".
        QCOMPARE(run(IntegrityOperation::VerifyForLaunch).signal, u"verifiedForLaunch"_s);
        // The damage is done through the manifest's spelling as well, and the folder is renamed
        // afterwards, so the repair has to deal with another case both in a file name and in a
        // folder on the way.
        corrupt(root, u"Varnoke.exe"_s);
        corrupt(root, u"VarnokeData/data2.bin"_s);
        QVERIFY(renameAs(u"VarnokeData"_s, u"varnokedata"_s));
        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, u"repairCompleted"_s);
        // The listing gives the names as the drive stores them. Filtering without regard to case
        // would show a second client or a leftover old spelling, so the one entry proves both the
        // number and the spelling.
        const QStringList names = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(names.filter(u"varnoke.exe"_s, Qt::CaseInsensitive), QStringList{u"Varnoke.exe"_s});
        QCOMPARE(readFile(QDir(root).filePath(u"Varnoke.exe"_s)),
                 readFile(QDir(publishedRoot).filePath(u"Varnoke.exe"_s)));
        QCOMPARE(readFile(QDir(root).filePath(u"VarnokeData/data2.bin"_s)),
                 readFile(QDir(publishedRoot).filePath(u"VarnokeData/data2.bin"_s)));
        QCOMPARE(run(IntegrityOperation::VerifyForLaunch).signal, u"verifiedForLaunch"_s);
        // A second repair finds nothing to do. The download counts below are still 1 after it.
        QCOMPARE(run(IntegrityOperation::Repair).signal, u"repairCompleted"_s);
        QCOMPARE(downloads.value(u"Varnoke.exe"_s), 1);
        QCOMPARE(downloads.value(u"VarnokeData/data2.bin"_s), 1);
    }

    // A repair reported done is on the disk, even when the power goes
    // straight after: the files, no journal that would undo them, and the
    // generation they were repaired to.
    void repairSurvivesPowerCut()
    {
        const QString disk = temp.filePath(u"disk-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        PowerCutDisk power(disk + u".img"_s, disk);
        if (!power.isMounted())
            QSKIP(qPrintable(u"no ext4 file system in a loop-mounted image: "_s + power.error()));
        root = disk + u"/game"_s;
        // Marker 7, so the "8" read after the power cut can have come from the repair alone and
        // not from install().
        install(root, 7);
        corrupt(root, u"VarnokeData/data2.bin"_s);
        // Puts the damaged installation safely on the disk first. What the cut can lose is then
        // limited to what the repair wrote.
        QVERIFY(power.sync());

        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, u"repairCompleted"_s);
        // It holds the installation open.
        service.reset();

        // From here on the reads show what the disk kept. Data the repair had written but not
        // flushed would be missing or old.
        QVERIFY2(power.cutPower(), qPrintable(power.error()));
        QCOMPARE(readFile(QDir(root).filePath(u"VarnokeData/data2.bin"_s)),
                 readFile(QDir(publishedRoot).filePath(u"VarnokeData/data2.bin"_s)));
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::fileName())));
        QCOMPARE(readFile(QDir(root).filePath(u".halvern-manifest-generation"_s)), QByteArray("8"));
    }

    // A repair whose journal cannot be cleared is not done: the next start
    // would take the journal for an interrupted repair and put the damaged
    // original back. Here the installation turns read-only while the
    // repaired files are checked again.
    void repairWhoseJournalCannotBeCleared()
    {
        if (!ReadOnlyMount::isAvailable())
            QSKIP("no private mount namespace here");
        install(root, 8);
        corrupt(root, u"VarnokeData/data2.bin"_s);
        // Kept for the last comparison, which expects exactly these damaged bytes to be back.
        const QByteArray damaged = readFile(QDir(root).filePath(u"VarnokeData/data2.bin"_s));
        std::unique_ptr<ReadOnlyView> frozen;
        // 0.92 is reported when the installed files are checked again: the new files are in place
        // by then, but the journal has not been removed. The check of frozen keeps a second report
        // of the same value from mounting once more.
        const auto freeze = connect(service.get(), &RepairService::progressChanged, this, [&](double progress) {
            if (qFuzzyCompare(progress, 0.92) && !frozen)
                frozen = std::make_unique<ReadOnlyView>(root, root);
        });
        const Outcome outcome = run(IntegrityOperation::Repair);
        disconnect(freeze);
        // If 0.92 had not been reported, nothing would have turned read-only and the rest would
        // prove nothing.
        QVERIFY(frozen);
        QVERIFY2(frozen->isReadOnly(), qPrintable(frozen->error()));
        QCOMPARE(outcome.signal, u"failed"_s);
        QCOMPARE(outcome.arguments,
                 (QVariantList{u"Could not commit the repair transaction journal."_s, true, false}));
        // The journal is still there, which is why the repair must be reported as failed although
        // its files were already in place.
        QVERIFY(QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::fileName())));

        // What the next start makes of it.
        frozen.reset();
        // With the folder writable again, this start finds the journal and rolls the repair back.
        // The check then meets the damaged file, so the launch is refused.
        QCOMPARE(run(IntegrityOperation::VerifyForLaunch).signal, u"failed"_s);
        QCOMPARE(readFile(QDir(root).filePath(u"VarnokeData/data2.bin"_s)), damaged);
    }

    // Without a folder at root, an update is a full installation: all six files are fetched and
    // the marker is written.
    void firstInstallation()
    {
        const Outcome outcome = run(IntegrityOperation::Update);
        QCOMPARE(outcome.signal, u"updateCompleted"_s);
        QCOMPARE(outcome.arguments, (QVariantList{qlonglong(8)}));
        QCOMPARE(downloads.size(), published.entries.size());
        // The first two reports are the game information and the installation check, so the third
        // one, at index 2, announces the downloads.
        QCOMPARE(outcome.progress.at(2).second, u"Downloading 6 update file(s)…"_s);
        for (const ManifestEntry &entry : std::as_const(published.entries))
            QCOMPARE(readFile(QDir(root).filePath(entry.path)), readFile(QDir(publishedRoot).filePath(entry.path)));
        QCOMPARE(readFile(QDir(root).filePath(u".halvern-manifest-generation"_s)), QByteArray("8"));

        // Nothing left to do: ends at once.
        const Outcome again = run(IntegrityOperation::Update);
        // The same operation on a complete installation still ends with updateCompleted rather
        // than with an error or another signal.
        QCOMPARE(again.signal, u"updateCompleted"_s);
        QCOMPARE(downloads.size(), published.entries.size());
    }

    // A manifest carries no file modes: what a launch starts is written
    // executable, everything else plain, whatever the staged copy's bits.
    void installedFileModes_data()
    {
        // The rows install the same set of files and look at one path each. Executable are the
        // client the manifest names and names ending in .exe in any case; an .exe in the middle of
        // a name does not count.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("mode");
        QTest::newRow("client without extension") << u"bin/VarnokeClient"_s << 0755;
        QTest::newRow("crash reporter") << u"Embervault32.exe"_s << 0755;
        QTest::newRow("any .exe, case-folded") << u"tools/Patcher.EXE"_s << 0755;
        QTest::newRow("library") << u"HalvernSdk.dll"_s << 0644;
        QTest::newRow("data") << u"VarnokeData/data0.bin"_s << 0644;
        QTest::newRow(".exe inside the name") << u"VarnokeData/readme.exe.txt"_s << 0644;
    }

    void installedFileModes()
    {
        QFETCH(QString, path);
        QFETCH(int, mode);
        // The client gets a name without extension, so it can be executable only because the
        // manifest names it as the client. Its entry at index 0 has to carry the same path.
        description.clientRelativePath = u"bin/VarnokeClient"_s;
        description.files[0].path = description.clientRelativePath;
        description.files.append(generatedFile(u"tools/Patcher.EXE"_s, 700, 40));
        description.files.append(generatedFile(u"VarnokeData/readme.exe.txt"_s, 90, 41));
        // init() has already signed a manifest with the standard files, so the changed description
        // needs publishing again.
        publish(8);

        // There is no install() here: the folder is missing and the repair writes all the files
        // itself. Files copied by cp would bring modes of their own.
        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, u"repairCompleted"_s);
        struct stat info;
        // lstat() does not follow a link at the path. The mask 07777 takes in the setuid, setgid
        // and sticky bits too, so these have to be clear as well.
        QCOMPARE(::lstat(QFile::encodeName(QDir(root).filePath(path)).constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(int(info.st_mode & 07777), mode);
    }

    // Starts a check without waiting for it and asks for a repair on top. The second request is
    // refused with a failed signal, and the first must go on undisturbed.
    void busyRefusal()
    {
        install(root, 8);
        QSignalSpy failedSpy(service.get(), &RepairService::failed);
        bool busyDuringRefusal = false;
        // Stays connected until the service goes. In this test failed is emitted once, for the
        // refusal.
        connect(service.get(), &RepairService::failed, this, [&] { busyDuringRefusal = service->isBusy(); });
        service->start(IntegrityOperation::CheckForUpdate, description.gameId, u"stable"_s, root,
                       components.bootstrapperPath, components.inventoryPath, false);
        // run() returns with the refusal, since that is the first final signal to arrive.
        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(failedSpy.size(), 1);
        QCOMPARE(failedSpy.at(0), (QVariantList{u"An integrity operation is already running."_s, false, false}));
        // A refusal belongs to the request and not to the running check, so unlike after an
        // ordinary failure the service is still busy while the handler runs.
        QVERIFY(busyDuringRefusal);
        // The running check still ends with its own signal.
        QSignalSpy checked(service.get(), &RepairService::updateAvailabilityChecked);
        QVERIFY(checked.wait(30000));
        QVERIFY(!service->isBusy());
    }

    // The route answers whatever channel is asked for, so a request for "preview" gets the
    // envelope of "stable". Its signature is good, but its content must still fit the request.
    void manifestMismatch()
    {
        install(root, 8);
        const Outcome outcome = run(IntegrityOperation::Repair, false, u"preview"_s);
        QCOMPARE(outcome.arguments,
                 (QVariantList{u"Signed manifest does not match the selected game and channel."_s, true, false}));
    }

    // Goes through three states of the cache while the server answers 503: a good envelope, an
    // altered one and none.
    void backendDownUsesVerifiedCache()
    {
        install(root, 8);
        // The successful check is what fills the cache. It has to come before the route is
        // changed.
        QCOMPARE(run(IntegrityOperation::CheckForUpdate).signal, u"updateAvailabilityChecked"_s);
        const QString cache = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                                  .filePath(u"manifests/varnoke-2006-stable.envelope.json"_s);
        // The envelope is stored byte for byte as it was received, so its signature can be checked
        // again later.
        QCOMPARE(readFile(cache), published.envelope);

        backend.addRoute("GET", u"/api/v1/games/{}/manifest"_s, BackendDouble::Answer::error(503, u"down"_s));
        Outcome outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.signal, u"updateAvailabilityChecked"_s);
        QVERIFY(std::any_of(capturedLog.cbegin(), capturedLog.cend(), [](const QString &line) {
            return line.startsWith(u"using cached signed manifest after backend unavailability:"_s);
        }));

        // A cached envelope is checked again each time it is used.
        QByteArray tampered = published.envelope;
        // Puts one more character at the front of the signature value. The JSON stays well formed,
        // so the refusal has to come from the check of the envelope and not from the parser.
        tampered.replace("\"signature\":\"", "\"signature\":\"A");
        QVERIFY(writeRaw(cache, tampered));
        outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.signal, u"failed"_s);
        QVERIFY(outcome.arguments.at(0).toString().startsWith(u"Signed envelope"_s));

        // With the cache file gone as well, there is nothing left to work from, and the message
        // names both the server and the missing cache.
        QFile::remove(cache);
        outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, u"failed"_s);
        const QString message = outcome.arguments.at(0).toString();
        QVERIFY2(message.endsWith(u" and no verified cached manifest is available."_s), qPrintable(message));
        QCOMPARE(outcome.arguments.at(1).toBool(), true);
    }

    // The test accepts a clean failure as well as a correct answer, because the number left
    // decides which step runs out first. What no row may give is installationRequired.
    void checkForUpdateShortOfDescriptors_data()
    {
        QTest::addColumn<int>("spare");
        for (int spare = 0; spare <= 4; ++spare)
            QTest::addRow("%d descriptors left", spare) << spare;
    }

    // However few descriptors the launcher has left when the manifest
    // arrives, an installed game is never taken for one to install.
    void checkForUpdateShortOfDescriptors()
    {
        QFETCH(int, spare);
        install(root, 8);
        // The manifest this check caches is no other test's.
        const auto removeCache = qScopeGuard([] {
            QFile::remove(QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                              .filePath(u"manifests/varnoke-2006-stable.envelope.json"_s));
        });
        // One check with plenty of descriptors shows that the installation itself is in order, so
        // a later failure comes from the shortage.
        QCOMPARE(run(IntegrityOperation::CheckForUpdate).signal, u"updateAvailabilityChecked"_s);

        // Connected before and after the service's own handler: the limit
        // holds while the service takes the manifest in.
        std::unique_ptr<DescriptorLimit> limit;
        const QMetaObject::Connection lower = connect(
            client.get(), &LauncherMetadataClient::manifestReceived, this,
            [&limit, spare] { limit = std::make_unique<DescriptorLimit>(spare); });
        // Qt calls receivers in the order they were connected. The new service has to be built
        // between the two connections, so that the limit is lowered, the service's handler runs
        // under it, and the limit is lifted again.
        makeService();
        const QMetaObject::Connection restore =
            connect(client.get(), &LauncherMetadataClient::manifestReceived, this, [&limit] { limit.reset(); });
        const Outcome outcome = run(IntegrityOperation::CheckForUpdate);
        disconnect(lower);
        disconnect(restore);
        QVERIFY(!limit);

        // The whole log is printed on failure, as the signal alone would not show which file could
        // not be opened.
        QVERIFY2(outcome.signal != u"installationRequired"_s, qPrintable(capturedLog.join(u'\n')));
        if (outcome.signal == u"failed"_s) {
            const QString message = outcome.arguments.at(0).toString();
            // The failure has to carry the cause. EMFILE, too many open files, is 24 on Linux, so
            // the text contains "(system error 24)".
            QVERIFY2(message.contains(u"(system error %1)"_s.arg(EMFILE)), qPrintable(message));
            QCOMPARE(outcome.arguments.mid(1), (QVariantList{false, false}));
        } else {
            QCOMPARE(outcome.signal, u"updateAvailabilityChecked"_s);
            QCOMPARE(outcome.arguments, (QVariantList{false, qlonglong(8)}));
        }
        // The marker survives the shortage unchanged, whichever of the two outcomes came.
        QCOMPARE(readFile(QDir(root).filePath(u".halvern-manifest-generation"_s)), QByteArray("8"));
    }

    // The cached envelope is read, checked and parsed (up to 12 MB and
    // 20,000 files) by a worker: a slow disk under it holds that worker
    // while the thread that runs the window goes on with its events.
    void cachedManifestReadOffTheEventLoop()
    {
        install(root, 8);
        const QString cache = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                                  .filePath(u"manifests/varnoke-2006-stable.envelope.json"_s);
        // The folder may not exist yet when this test runs alone, and mkfifo() does not create it.
        QVERIFY(QDir().mkpath(QFileInfo(cache).absolutePath()));
        QFile::remove(cache);
        // A named pipe in place of the cache file: opening it waits for the other end, and reading
        // waits for data. The test can so hold the reader for as long as it likes.
        QVERIFY(::mkfifo(QFile::encodeName(cache).constData(), 0600) == 0);
        // Left in place, the pipe would block the next reader of the cache with no one at its
        // other end.
        const auto removeCache = qScopeGuard([cache] { QFile::remove(cache); });
        // Without a server answer the service has to turn to the cache, and so to the pipe.
        backend.addRoute("GET", u"/api/v1/games/{}/manifest"_s, BackendDouble::Answer::error(503, u"down"_s));

        // The disk: once the reader is there, it gives the envelope only
        // after this thread has handled an event posted meanwhile (or after
        // a generous bound, so that a held event loop fails rather than hangs).
        std::mutex mutex;
        std::condition_variable handled;
        bool delivered = false;
        bool deliveredWhileHeld = false;
        const QByteArray envelope = published.envelope;
        std::thread disk([&] {
            // Waits until the service has opened the pipe for reading. The event below is thus
            // posted while the read is already under way.
            const int fd = ::open(QFile::encodeName(cache).constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            // Queued to the test object, so it runs in the thread that turns the event loop. If
            // that thread were itself stuck reading the pipe, the call would not be delivered.
            QMetaObject::invokeMethod(
                this,
                [&] {
                    std::lock_guard lock(mutex);
                    delivered = true;
                    handled.notify_all();
                },
                Qt::QueuedConnection);
            {
                // The condition is checked under the lock, so a call that was delivered before the
                // wait began is not missed, and a wake-up without cause does not count. After 30
                // seconds the result is false and the envelope is written anyway.
                std::unique_lock lock(mutex);
                deliveredWhileHeld = handled.wait_for(lock, std::chrono::seconds(30), [&] { return delivered; });
            }
            // A pipe may take less than is offered, so the loop goes on after the part that was
            // written. Closing the descriptor afterwards tells the reader that the file ends
            // there.
            for (qsizetype written = 0; written < envelope.size();) {
                const ssize_t n = ::write(fd, envelope.constData() + written, size_t(envelope.size() - written));
                if (n <= 0)
                    break;
                written += n;
            }
            ::close(fd);
        });
        const Outcome outcome = run(IntegrityOperation::CheckForUpdate);
        // Joined before the first check, which may return from the test. The thread uses the
        // mutex, the flags and the envelope of this function, and destroying a thread that is
        // still joinable ends the program.
        disk.join();
        QVERIFY(deliveredWhileHeld);
        QCOMPARE(outcome.signal, u"updateAvailabilityChecked"_s);
        QCOMPARE(outcome.arguments, (QVariantList{false, qlonglong(8)}));
        QVERIFY(capturedLog.contains(u"accepted manifest %1 generation 8 signed by %2"_s.arg(
            description.manifestId, TestSigning::defaultKeyId())));
    }

    void noBackendConfigured()
    {
        // A transport without a base address, which the service has to treat as no server
        // configured rather than as one that is down.
        HttpTransport offline;
        LauncherMetadataClient offlineClient(&offline);
        service = std::make_unique<RepairService>(&offlineClient, &offline, verifier.get(), false);
        // Counts on there being no cached manifest for this game. The test before this one removes
        // its cache file when it ends.
        const Outcome outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.arguments,
                 (QVariantList{u"No backend is configured and no verified cached manifest is available."_s, false,
                               false}));
        // The service holds pointers to the two locals above, so it has to go before they do.
        service.reset();
    }

    // A delta is the number of bytes added to or cut from the good file. Three values are markers
    // instead: 0 keeps the length but changes a bit, 100 is the file itself, and droppedMidway
    // breaks the connection. An empty error means that the second attempt succeeds and the repair
    // completes.
    void artifactFaults_data()
    {
        QTest::addColumn<int>("firstDelta");
        QTest::addColumn<int>("secondDelta");
        QTest::addColumn<QString>("error");
        QTest::newRow("one byte too long") << 1 << 1 << u"Download exceeded its signed size."_s;
        QTest::newRow("one byte short") << -1 << -1 << u"Downloaded file size does not match its signed manifest."_s;
        QTest::newRow("wrong bytes") << 0 << 0 << u"Downloaded file hash does not match its signed manifest."_s;
        QTest::newRow("wrong then right") << 1 << 100 << QString();
        QTest::newRow("connection dropped twice")
            << droppedMidway << droppedMidway << u"Artifact download failed: Connection closed"_s;
        QTest::newRow("connection dropped, then whole") << droppedMidway << 100 << QString();
    }

    // Serves one missing file wrongly the first time and, depending on the row, the second time
    // too. The service must ask exactly twice and leave no trace of a failed download.
    void artifactFaults()
    {
        QFETCH(int, firstDelta);
        QFETCH(int, secondDelta);
        QFETCH(QString, error);
        install(root, 8);
        const QString path = u"VarnokeData/data1.bin"_s;
        QFile::remove(QDir(root).filePath(path));
        const QByteArray good = readFile(QDir(publishedRoot).filePath(path));
        // Is not called with droppedMidway, which the route handles first; as a plain number it
        // would cut 100 bytes off.
        auto bodyFor = [good](int delta) {
            if (delta == 100)
                return good;
            if (delta > 0)
                return good + QByteArray(delta, 'x');
            if (delta < 0)
                return good.left(good.size() + delta);
            QByteArray wrong = good;
            // The size still matches, so the hash is what has to catch this one.
            wrong[0] = char(wrong.at(0) ^ 1);
            return wrong;
        };
        int attempts = 0;
        // The handler uses locals of this test by reference. That holds because the next init()
        // publishes data1.bin again and so puts its own route over this one.
        backend.addRoute("GET", u"/files/"_s + path, [&](const BackendDouble::Request &) {
            ++attempts;
            const int delta = attempts == 1 ? firstDelta : secondDelta;
            if (delta != droppedMidway)
                return BackendDouble::Answer::json(200, bodyFor(delta));
            BackendDouble::Answer answer = BackendDouble::Answer::json(200, good);
            // The answer announces the whole file and stops after half of it, so the client sees a
            // broken connection and not a short file.
            answer.closeAfterBodyBytes = good.size() / 2;
            return answer;
        });
        const Outcome outcome = run(IntegrityOperation::Repair);
        // The same in all rows: one retry after a bad first attempt, and no third request after a
        // second one.
        QCOMPARE(attempts, 2);
        if (error.isEmpty()) {
            QCOMPARE(outcome.signal, u"repairCompleted"_s);
            QCOMPARE(readFile(QDir(root).filePath(path)), good);
        } else {
            // The message is that of the last attempt. The file is still missing and there is no
            // journal, since nothing in the installation is touched before the downloads are
            // complete.
            QCOMPARE(outcome.arguments, (QVariantList{error, true, false}));
            QVERIFY(!QFileInfo::exists(QDir(root).filePath(path)));
            QVERIFY(!QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::fileName())));
            QVERIFY(stagingDirectories().isEmpty());

            // The player tries again once the server sends the file whole.
            backend.addRoute("GET", u"/files/"_s + path, BackendDouble::Answer::json(200, good));
            // Run on the same service, which must accept a new operation after a failed one.
            QCOMPARE(run(IntegrityOperation::Repair).signal, u"repairCompleted"_s);
            QCOMPARE(readFile(QDir(root).filePath(path)), good);
        }
        QVERIFY(stagingDirectories().isEmpty());
    }

    // The names that may be removed follow fixed patterns: the marker or journal name, a random
    // part and ".tmp", or the probe prefix with a full UUID. Anything else stays, and so does a
    // link, even under a matching name.
    void abandonedTemporaryFilesRemoved_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("removed");
        // What a launcher killed while it wrote the marker or the journal,
        // or between making its write probe and removing it, leaves behind.
        QTest::newRow("marker being written") << u".halvern-manifest-generation.2aeiwjkeg60np.tmp"_s << false << true;
        QTest::newRow("journal being written") << u".halvern-repair-transaction.json.k3j5.tmp"_s << false << true;
        QTest::newRow("write probe") << u".halvern-repair-probe-0c2f9d7e-5b1a-4e8f-9a3d-6f7e8b9c0d1e"_s << false << true;
        QTest::newRow("another file of a similar name") << u".halvern-manifest-generation.old"_s << false << false;
        QTest::newRow("a temporary file of another name") << u"Varnoke.cfg.2aeiwjkeg60np.tmp"_s << false << false;
        QTest::newRow("a probe name that is no UUID") << u".halvern-repair-probe-0c2f9d7e"_s << false << false;
        QTest::newRow("a link at a temporary name") << u".halvern-manifest-generation.2aeiwjkeg60np.tmp"_s << true << false;
        QTest::newRow("a link at a probe name") << u".halvern-repair-probe-0c2f9d7e-5b1a-4e8f-9a3d-6f7e8b9c0d1e"_s << true
                                                << false;
    }

    // An ordinary check for updates does the cleaning up, and its answer must not change because
    // of it.
    void abandonedTemporaryFilesRemoved()
    {
        QFETCH(QString, name);
        QFETCH(bool, link);
        QFETCH(bool, removed);
        install(root, 8);
        const QString path = QDir(root).filePath(name);
        const QString outside = temp.filePath(u"outside.txt"_s);
        // In the link rows the content goes to a file outside the installation, and the name
        // inside merely points to it.
        QVERIFY(writeRaw(link ? outside : path, "7"));
        if (link)
            QVERIFY(QFile::link(outside, path));
        const Outcome outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.signal, u"updateAvailabilityChecked"_s);
        QCOMPARE(outcome.arguments, (QVariantList{false, qlonglong(8)}));
        // exists() follows links and says nothing about the link itself, so the link is asked for
        // first.
        QCOMPARE(QFileInfo(path).isSymLink() || QFileInfo::exists(path), !removed);
        if (link)
            QCOMPARE(readFile(outside), QByteArray("7"));
    }

    // Rebuilds by hand what a crash in the middle of a repair leaves: the original in the backup
    // tree, a partial file in its place and the journal naming both. A mere check for updates has
    // to put it right before it looks at the files.
    void journalRecoveredOnWritableInstallation()
    {
        install(root, 8);
        const QString data = QDir(root).filePath(u"VarnokeData/data0.bin"_s);
        const QByteArray original = readFile(data);
        // A repair that crashed after it moved the original aside and put a
        // partial new file in place.
        QVERIFY(writeRaw(QDir(root).filePath(u".halvern-backup/8/VarnokeData/data0.bin"_s), original));
        QVERIFY(writeRaw(data, "partial"));
        RepairTransactionJournal journal;
        journal.generation = 8;
        // An entry holds the path, its backup and whether there was an original. With true,
        // recovery puts the backup back; with false, it deletes the new file.
        journal.entries = {{u"VarnokeData/data0.bin"_s, u".halvern-backup/8/VarnokeData/data0.bin"_s, true}};
        QVERIFY(writeRaw(QDir(root).filePath(RepairTransactionJournal::fileName()), journal.toJson()));
        const Outcome outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.signal, u"updateAvailabilityChecked"_s);
        // The check ended as usual, so the original was back before the files were verified.
        // Journal and backup tree have to be gone too, or the next start would recover again.
        QCOMPARE(readFile(data), original);
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::fileName())));
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(u".halvern-backup"_s)));
    }

    // A link at the file itself is replaced by a regular file and the repair completes. A link at
    // a folder on the way to a file is refused, because writing below it would leave the
    // installation. An empty message is not compared.
    void hostileInstallations_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("message");
        const QString linkText = u"Game file path contains a symbolic link: %1"_s;
        QTest::newRow("backup tree a link") << u"backup tree"_s << u"repairCompleted"_s << QString();
        QTest::newRow("target folder a link")
            << u"target folder"_s << u"failed"_s << linkText.arg(u"VarnokeData"_s);
        QTest::newRow("target a link") << u"target"_s << u"repairCompleted"_s << QString();
        QTest::newRow("dangling link at the target") << u"dangling target"_s << u"repairCompleted"_s << QString();
        QTest::newRow("journal entry through a link")
            << u"journal"_s << u"failed"_s << linkText.arg(u"VarnokeData"_s);
    }

    // Plants links that lead out of the installation and takes a snapshot of the folder they lead
    // to. Whatever the outcome, that folder has to be the same afterwards.
    void hostileInstallations()
    {
        QFETCH(QString, layout);
        QFETCH(QString, signal);
        QFETCH(QString, message);
        install(root, 8);
        const QString outside = temp.filePath(u"outside-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        // Lies where the backup of data2.bin for generation 8 would lie if the backup tree were
        // this folder, so a repair that followed the link would overwrite or delete it.
        QVERIFY(writeRaw(QDir(outside).filePath(u"8/VarnokeData/data2.bin"_s), "outside backup"));
        QVERIFY(writeRaw(QDir(outside).filePath(u"HalvernSdk.dll"_s), "outside library"));
        corrupt(root, u"VarnokeData/data2.bin"_s);
        const QString backupTree = QDir(root).filePath(RepairTransactionJournal::backupDirectoryName());
        const QString sdk = QDir(root).filePath(u"HalvernSdk.dll"_s);
        if (layout == "backup tree"_L1) {
            // The whole backup tree becomes a link. The repair has to get rid of the link and not
            // of what is behind it.
            QVERIFY(QFile::link(outside, backupTree));
        } else if (layout == "target folder"_L1 || layout == "journal"_L1) {
            // The folder is moved out and linked back, so its files can still be read through the
            // link and just the path shows the difference.
            QVERIFY(QProcess::execute(u"mv"_s, {QDir(root).filePath(u"VarnokeData"_s), outside}) == 0);
            QVERIFY(QFile::link(QDir(outside).filePath(u"VarnokeData"_s), QDir(root).filePath(u"VarnokeData"_s)));
        } else if (layout == "target"_L1) {
            QVERIFY(QFile::remove(sdk) && QFile::link(QDir(outside).filePath(u"HalvernSdk.dll"_s), sdk));
        } else if (layout == "dangling target"_L1) {
            // The target does not exist, so exists() says no although a link occupies the name.
            // Code that asks only that would write through the link and create "missing.dll"
            // outside.
            QVERIFY(QFile::remove(sdk) && QFile::link(QDir(outside).filePath(u"missing.dll"_s), sdk));
        }
        if (layout == "journal"_L1) {
            // With no original: a recovery that follows the link deletes it.
            RepairTransactionJournal journal;
            journal.generation = 9;
            journal.entries = {{u"VarnokeData/data2.bin"_s, u".halvern-backup/9/VarnokeData/data2.bin"_s, false}};
            QVERIFY(writeRaw(QDir(root).filePath(RepairTransactionJournal::fileName()), journal.toJson()));
        }
        // Taken after the layout is set up, because moving VarnokeData changes this folder too.
        const QMap<QString, QByteArray> before = outsideSnapshot(outside);

        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, signal);
        if (!message.isEmpty())
            QCOMPARE(outcome.arguments.value(0).toString(), message);
        QCOMPARE(outsideSnapshot(outside), before);
        if (signal == "repairCompleted"_L1) {
            QCOMPARE(readFile(QDir(root).filePath(u"VarnokeData/data2.bin"_s)),
                     readFile(QDir(publishedRoot).filePath(u"VarnokeData/data2.bin"_s)));
            // The link has been replaced by a real file, not written through.
            QVERIFY(!QFileInfo(sdk).isSymLink());
            QCOMPARE(readFile(sdk), readFile(QDir(publishedRoot).filePath(u"HalvernSdk.dll"_s)));
            // Both questions are needed, as a link left behind without its target would not count
            // as existing.
            QVERIFY(!QFileInfo::exists(backupTree) && !QFileInfo(backupTree).isSymLink());
        }
        // A refused journal stays for a later recovery.
        QCOMPARE(QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::fileName())), layout == "journal"_L1);
    }

    // An empty journal does not tell what was moved, so nothing can be undone. The service refuses
    // before its first progress report instead of taking the installation for sound.
    void badJournalRefusesStart()
    {
        install(root, 8);
        QVERIFY(writeRaw(QDir(root).filePath(RepairTransactionJournal::fileName()), QByteArray()));
        const Outcome outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.arguments, (QVariantList{u"An interrupted repair journal is invalid."_s, true, false}));
        QVERIFY(outcome.progress.isEmpty());
        QVERIFY(!outcome.busyInHandler);
    }

    // The installation lies in a writable folder and the service sees it through a read-only view
    // at root, as one it may not change itself. With a journal present, both checks have to
    // refuse, since neither starts a helper that could recover it.
    void readOnlyInstallationWithJournal()
    {
        const QString source = temp.filePath(u"rw-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        install(source, 8);
        QVERIFY(writeRaw(QDir(source).filePath(RepairTransactionJournal::fileName()),
                         RepairTransactionJournal{8, {{u"a"_s, u".halvern-backup/8/a"_s, false}}}.toJson()));
        ReadOnlyView view(source, root);
        if (!view.isReadOnly())
            QSKIP(qPrintable(u"no read-only mount here: "_s + view.error()));
        for (IntegrityOperation operation : {IntegrityOperation::CheckForUpdate, IntegrityOperation::VerifyForLaunch}) {
            const Outcome outcome = run(operation);
            QCOMPARE(outcome.arguments,
                     (QVariantList{u"An interrupted repair must be completed before this installation can be checked."_s,
                                   true, false}));
            QVERIFY(outcome.progress.isEmpty());
        }
        // Looked up in the writable folder: the refused checks left the journal for a later
        // repair.
        QVERIFY(QFileInfo::exists(QDir(source).filePath(RepairTransactionJournal::fileName())));
    }

    // The message follows the error code in the helper's result where there is a usable one, and
    // the exit code otherwise. Codes without a text of their own give the general "could not be
    // installed". Success needs a valid result as well as exit code 0.
    void handOff_data()
    {
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("message");
        const QJsonObject scripted{{u"mode"_s, u"script"_s}};
        // Adds settings to a copy of the common "script" object, so the rows do not affect one
        // another.
        auto with = [scripted](std::initializer_list<QPair<QString, QJsonValue>> values) {
            QJsonObject object = scripted;
            for (const auto &value : values)
                object.insert(value.first, value.second);
            return object;
        };
        QTest::newRow("applied") << QJsonObject{{u"mode"_s, u"apply"_s}} << u"repairCompleted"_s << QString();
        QTest::newRow("exit 0, no result") << with({{u"exitCode"_s, 0}, {u"result"_s, u"missing"_s}}) << u"failed"_s
                                           << u"The game update could not be installed."_s;
        QTest::newRow("exit 0, schema 2") << with({{u"exitCode"_s, 0}, {u"result"_s, u"schema2"_s}}) << u"failed"_s
                                          << u"The game update could not be installed."_s;
        QTest::newRow("exit 0, empty result") << with({{u"exitCode"_s, 0}, {u"result"_s, u"empty"_s}})
                                              << u"failed"_s << u"The game update could not be installed."_s;
        QTest::newRow("exit 0, invalid result") << with({{u"exitCode"_s, 0}, {u"result"_s, u"invalid"_s}})
                                                << u"failed"_s << u"The game update could not be installed."_s;
        // The code in the result wins over the exit code: 23 selects the verification text, while
        // 1 has none of its own.
        QTest::newRow("exit 1, result 23") << with({{u"exitCode"_s, 1}, {u"resultErrorCode"_s, 23}}) << u"failed"_s
                                           << u"The downloaded repair files failed verification."_s;
        QTest::newRow("exit 22") << with({{u"exitCode"_s, 22}}) << u"failed"_s
                                 << u"The elevated repair helper rejected the signed game manifest."_s;
        QTest::newRow("exit 24") << with({{u"exitCode"_s, 24}}) << u"failed"_s
                                 << u"The interrupted repair could not be recovered."_s;
        QTest::newRow("exit 25") << with({{u"exitCode"_s, 25}}) << u"failed"_s
                                 << u"The game update could not be installed."_s;
        // Without a result the exit code has to do, and 26 selects the permission text.
        QTest::newRow("exit 26, no result") << with({{u"exitCode"_s, 26}, {u"result"_s, u"missing"_s}}) << u"failed"_s
                                            << u"Administrator permission is required to update this installation."_s;
        // A result that is too large is not used. Its code 23 would give the verification text,
        // but the row expects the general one that goes with exit code 21.
        QTest::newRow("exit 21, oversized result 23")
            << with({{u"exitCode"_s, 21}, {u"result"_s, u"oversized"_s}}) << u"failed"_s
            << u"The game update could not be installed."_s;
        // A crashed helper has failed, even though the result says ok and the exit code given is
        // 0. The code 23 in the result still selects the text.
        QTest::newRow("crash with an ok result")
            << with({{u"exitCode"_s, 0}, {u"resultErrorCode"_s, 23}, {u"resultOk"_s, true}, {u"crash"_s, true}})
            << u"failed"_s << u"The downloaded repair files failed verification."_s;
        // Twelve characters repeated 500 times make 6000 characters of output, of which the log
        // may keep 1000.
        QTest::newRow("long standard error")
            << with({{u"exitCode"_s, 25}, {u"stderr"_s, u"  0123456789"_s}, {u"stderrRepeat"_s, 500}})
            << u"failed"_s << u"The game update could not be installed."_s;
    }

    // The installation is read-only for the service, so it downloads and stages the files itself
    // and then passes a plan to the helper. The test checks the command line, the outcome and the
    // cleaning up, for success and failure alike.
    void handOff()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(QString, result);
        QFETCH(QString, message);
        const QString source = temp.filePath(u"rw-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        install(source, 8);
        corrupt(source, u"VarnokeData/data1.bin"_s);
        QFile::remove(QDir(source).filePath(u"Varnoke.exe"_s));
        ReadOnlyView view(source, root);
        if (!view.isReadOnly())
            QSKIP(qPrintable(u"no read-only mount here: "_s + view.error()));
        const QString arguments = temp.filePath(u"arguments.json"_s);
        // Removes what the previous row recorded, so that the arguments read below come from this
        // run.
        QFile::remove(arguments);
        // The plan names root, which is read-only. The double is told the writable folder behind
        // it, where "apply" can really replace the files.
        behaviour.insert(u"writableRoot"_s, source);
        behaviour.insert(u"recordArguments"_s, arguments);
        placeHelperDouble(applicationDirectory, behaviour);

        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, result);
        QVERIFY(!outcome.busyInHandler);
        // 0.91 lies between the end of the downloads at 0.9 and the final check at 0.92.
        QVERIFY(std::any_of(outcome.progress.cbegin(), outcome.progress.cend(), [](const auto &p) {
            return p == qMakePair(0.91, u"Waiting for administrator permission…"_s);
        }));
        // The list leaves out the program name: an action, an option and the path of the plan,
        // which has to lie in the staging folder of generation 8.
        const QJsonArray passed = QJsonDocument::fromJson(readFile(arguments)).array();
        QCOMPARE(passed.size(), 3);
        QCOMPARE(passed.at(0).toString(), u"--apply-game-repair"_s);
        QCOMPARE(passed.at(1).toString(), u"--plan"_s);
        QVERIFY(passed.at(2).toString().startsWith(stagingRoot() + u"/8/"_s));
        QVERIFY(passed.at(2).toString().endsWith(u"/plan.json"_s));
        if (message.isEmpty()) {
            QVERIFY(std::any_of(outcome.progress.cbegin(), outcome.progress.cend(), [](const auto &p) {
                return p == qMakePair(0.92, u"Verifying installed game files…"_s);
            }));
            // Read through the view at root, which shows the changes made in the folder behind it.
            QCOMPARE(readFile(QDir(root).filePath(u"Varnoke.exe"_s)),
                     readFile(QDir(publishedRoot).filePath(u"Varnoke.exe"_s)));
            QVERIFY(!QFileInfo::exists(QDir(source).filePath(RepairTransactionJournal::fileName())));
        } else {
            // After a failure the client, which was removed above, is still missing: nothing of
            // the repair reached the installation.
            QCOMPARE(outcome.arguments, (QVariantList{message, true, false}));
            QVERIFY(!QFileInfo::exists(QDir(root).filePath(u"Varnoke.exe"_s)));
        }
        if (behaviour.contains(u"stderr"_s)) {
            const auto line = std::find_if(capturedLog.cbegin(), capturedLog.cend(), [](const QString &l) {
                return l.startsWith(u"game repair helper diagnostic:"_s);
            });
            // Checked first, as the line below reads through the iterator.
            QVERIFY(line != capturedLog.cend());
            // Trimmed, then cut to its first 1000 characters.
            QCOMPARE(*line, u"game repair helper diagnostic: "_s + u"  0123456789"_s.repeated(500).trimmed().left(1000));
        }
        // The staging folder is removed whether the helper succeeded, failed or crashed.
        QVERIFY2(stagingDirectories().isEmpty(), qPrintable(stagingDirectories().join(u' ')));
    }

    // The double reports success without touching a file. The service must not take its word for
    // it, but has to find the damaged file in its own check afterwards.
    void handOffReportsSuccessButChangedNothing()
    {
        const QString source = temp.filePath(u"rw-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        install(source, 8);
        corrupt(source, u"VarnokeData/data1.bin"_s);
        ReadOnlyView view(source, root);
        if (!view.isReadOnly())
            QSKIP(qPrintable(u"no read-only mount here: "_s + view.error()));
        placeHelperDouble(applicationDirectory, {{u"mode"_s, u"script"_s}, {u"exitCode"_s, 0}});
        const Outcome outcome = run(IntegrityOperation::Update);
        QCOMPARE(outcome.signal, u"failed"_s);
        const QString message = outcome.arguments.value(0).toString();
        QVERIFY2(message.startsWith(
                     u"Repair finished, but 1 file(s) still fail verification: VarnokeData/data1.bin: SHA-256 mismatch"_s),
                 qPrintable(message));
        QCOMPARE(outcome.arguments.mid(1), (QVariantList{true, false}));
        // An update says "Checking the installation…" at 0.92, where a repair says "Verifying
        // installed game files…", as handOff() expects.
        QVERIFY(std::any_of(outcome.progress.cbegin(), outcome.progress.cend(), [](const auto &p) {
            return p == qMakePair(0.92, u"Checking the installation…"_s);
        }));
        QVERIFY(std::any_of(capturedLog.cbegin(), capturedLog.cend(), [](const QString &line) {
            return line.startsWith(u"game file still failed after repair: VarnokeData/data1.bin"_s);
        }));
        QVERIFY(stagingDirectories().isEmpty());
    }

    // Checks the three things the helper is given: the plan, the signed envelope and the staged
    // file. The outcome of the run does not matter here.
    void handOffPlanDocuments()
    {
        const QString source = temp.filePath(u"rw-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        install(source, 8);
        QFile::remove(QDir(source).filePath(u"VarnokeData/data2.bin"_s));
        ReadOnlyView view(source, root);
        if (!view.isReadOnly())
            QSKIP(qPrintable(u"no read-only mount here: "_s + view.error()));
        // The double copies what it was given before it answers.
        const QString keep = temp.filePath(u"kept-staging"_s);
        // An existing target would make cp put the staging folder inside it, and the paths read
        // below would be wrong.
        QDir(keep).removeRecursively();
        placeHelperDouble(applicationDirectory, {{u"mode"_s, u"script"_s}, {u"exitCode"_s, 25}});
        QSignalSpy progress(service.get(), &RepairService::progressChanged);
        // 0.91 is reported once the staging folder is complete, and the folder is removed when the
        // run ends. The slot runs inside the signal, so the service waits until cp has finished.
        connect(service.get(), &RepairService::progressChanged, this, [&](double value) {
            if (value == 0.91) {
                const QString staging = stagingDirectories().value(0);
                QProcess::execute(u"cp"_s, {u"-a"_s, staging, keep});
            }
        });
        run(IntegrityOperation::Update);
        const QJsonObject plan = QJsonDocument::fromJson(readFile(keep + u"/plan.json"_s)).object();
        // Compared byte for byte. QJsonObject keeps its keys sorted, so the compact form is always
        // the same. The installation root is the path the service was given, not the writable
        // folder behind it.
        QCOMPARE(readFile(keep + u"/plan.json"_s),
                 QJsonDocument(QJsonObject{{u"channel"_s, u"stable"_s},
                                           {u"files"_s, QJsonArray{u"VarnokeData/data2.bin"_s}},
                                           {u"gameId"_s, u"varnoke-2006"_s},
                                           {u"generation"_s, 8},
                                           {u"installationRoot"_s, QFileInfo(root).absoluteFilePath()},
                                           {u"manifestId"_s, description.manifestId},
                                           {u"schemaVersion"_s, 1}})
                     .toJson(QJsonDocument::Compact));
        // The envelope is passed on unchanged, so its signature still holds when the helper reads
        // it.
        QCOMPARE(readFile(keep + u"/manifest.envelope.json"_s), published.envelope);
        QCOMPARE(readFile(keep + u"/files/VarnokeData/data2.bin"_s),
                 readFile(QDir(publishedRoot).filePath(u"VarnokeData/data2.bin"_s)));
    }

    // The helper program itself in place of the double. The launcher sees
    // the installation through a read-only view; in a mount namespace of its
    // own the helper gets the view writable, as the rights of an elevated
    // helper would make it.
    void placeRealHelper()
    {
        const QString helper = QDir(applicationDirectory).filePath(RepairService::repairHelperFileName());
        QFile::remove(helper);
        // The inner shell gets the installation path as $0 and the helper with its arguments as
        // $@. It makes the mount writable and then becomes the helper. Private propagation keeps
        // the change from reaching the launcher's namespace, where the view stays read-only. Both
        // paths stand in single quotes, so they must not contain one.
        const QByteArray script = "#!/bin/sh\nexec unshare -m --propagation private sh -c "
                                  "'mount -o remount,bind,rw \"$0\" && exec \"$@\"' '"
            + QFile::encodeName(QFileInfo(root).absoluteFilePath()) + "' '"
            + QByteArray(HALVERN_HELPER_UNDER_TEST) + "' \"$@\"\n";
        QVERIFY(writeRaw(helper, script));
        // writeRaw() makes an ordinary file, which could not be started without the execute bit.
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Five ways in which an installation can need the helper: one damaged file, two where just the
    // generation is missing or old, and two where a journal was left behind. The operation travels
    // as an int and is cast back in the test.
    void realHelperLeavesAnUpToDateInstallation_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("corrupt");
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("finished");
        QTest::addColumn<bool>("journal");
        QTest::newRow("repaired file") << qint64(8) << true << int(IntegrityOperation::Repair)
                                       << u"repairCompleted"_s << false;
        // Every file is current; only the generation is not recorded, and
        // only the helper can record it.
        QTest::newRow("generation only, update") << qint64(7) << false << int(IntegrityOperation::Update)
                                                 << u"updateCompleted"_s << false;
        QTest::newRow("generation only, install") << qint64(0) << false << int(IntegrityOperation::Update)
                                                  << u"updateCompleted"_s << false;
        // Every file is current and recorded, but an interrupted helper run
        // left its journal: only the helper can clear it, and until it is
        // cleared no check may run.
        QTest::newRow("journal only, repair") << qint64(8) << false << int(IntegrityOperation::Repair)
                                              << u"repairCompleted"_s << true;
        QTest::newRow("journal only, update") << qint64(8) << false << int(IntegrityOperation::Update)
                                              << u"updateCompleted"_s << true;
    }

    // Uses the real helper program and then checks the installation again through the read-only
    // view. That second check can pass only if the journal is gone and the marker says 8.
    void realHelperLeavesAnUpToDateInstallation()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, corrupt);
        QFETCH(int, operation);
        QFETCH(QString, finished);
        QFETCH(bool, journal);
        const QString source = temp.filePath(u"rw-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        install(source, marker);
        // The fetched value hides the member function of the same name, hence the explicit this.
        if (corrupt)
            this->corrupt(source, u"VarnokeData/data1.bin"_s);
        // Written just before the helper would have moved the first
        // original aside: recovering it changes no file.
        if (journal) {
            // Claims an original whose backup does not exist. Recovery must then leave the file in
            // place instead of deleting it.
            QVERIFY(writeRaw(QDir(source).filePath(RepairTransactionJournal::fileName()),
                             RepairTransactionJournal{
                                 8, {{u"VarnokeData/data1.bin"_s, u".halvern-backup/8/VarnokeData/data1.bin"_s, true}}}
                                 .toJson()));
        }
        ReadOnlyView view(source, root);
        if (!view.isReadOnly())
            QSKIP(qPrintable(u"no read-only mount here: "_s + view.error()));
        placeRealHelper();

        Outcome outcome = run(IntegrityOperation(operation));
        // The message is printed along with the signal, since the helper's reason would otherwise
        // be lost.
        QVERIFY2(outcome.signal == finished, qPrintable(outcome.signal + u' ' + outcome.arguments.value(0).toString()));
        QVERIFY(!QFileInfo::exists(QDir(source).filePath(RepairTransactionJournal::fileName())));
        outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.signal, u"updateAvailabilityChecked"_s);
        QCOMPARE(outcome.progress.last(), qMakePair(1.0, u"Game is up to date."_s));
        // Written by the helper in all rows but those where install() had already put 8 there.
        QCOMPARE(readFile(QDir(source).filePath(u".halvern-manifest-generation"_s)), QByteArray("8"));
        QVERIFY(!QFileInfo::exists(QDir(source).filePath(u".halvern-backup"_s)));
        QVERIFY(stagingDirectories().isEmpty());
    }

    // A release build looks beside the program and nowhere else. In development mode the folder
    // above counts as well.
    void missingHelper_data()
    {
        QTest::addColumn<bool>("developmentMode");
        QTest::newRow("release") << false;
        QTest::newRow("development, helper one level up") << true;
    }

    void missingHelper()
    {
        QFETCH(bool, developmentMode);
        const QString source = temp.filePath(u"rw-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        install(source, 8);
        corrupt(source, u"VarnokeData/data1.bin"_s);
        ReadOnlyView view(source, root);
        if (!view.isReadOnly())
            QSKIP(qPrintable(u"no read-only mount here: "_s + view.error()));
        // The service is told "build/bin", while the double goes into "build".
        const QString nested = temp.filePath(u"build/bin"_s);
        QDir().mkpath(nested);
        QFile::remove(QDir(nested).filePath(RepairService::repairHelperFileName()));
        // Exit code 24 has a text of its own, so the development row can tell that this helper was
        // really found and run.
        placeHelperDouble(temp.filePath(u"build"_s), {{u"mode"_s, u"script"_s}, {u"exitCode"_s, 24}});
        // The mode is set when the service is built, so a new one is needed. Its application
        // directory has to be set afterwards, because makeService() sets the usual one.
        makeService(developmentMode);
        service->setApplicationDirectory(nested);
        const Outcome outcome = run(IntegrityOperation::Repair);
        if (developmentMode)
            QCOMPARE(outcome.arguments, (QVariantList{u"The interrupted repair could not be recovered."_s, true, false}));
        else
            QCOMPARE(outcome.arguments,
                     (QVariantList{u"The game repair helper is missing. Reinstall the launcher."_s, true, true}));
        QVERIFY(stagingDirectories().isEmpty());
    }

    // The double is told to hang and does not end by itself. Ending the service has to end the
    // helper too, or it would go on working on the installation unsupervised.
    void hangingHelperEndsWithTheService()
    {
        const QString source = temp.filePath(u"rw-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        install(source, 8);
        corrupt(source, u"VarnokeData/data1.bin"_s);
        ReadOnlyView view(source, root);
        if (!view.isReadOnly())
            QSKIP(qPrintable(u"no read-only mount here: "_s + view.error()));
        placeHelperDouble(applicationDirectory, {{u"mode"_s, u"script"_s}, {u"hang"_s, true}});
        QSignalSpy progress(service.get(), &RepairService::progressChanged);
        QSignalSpy failedSpy(service.get(), &RepairService::failed);
        service->start(IntegrityOperation::Repair, description.gameId, u"stable"_s, root, components.bootstrapperPath,
                       components.inventoryPath, false);
        // The process id file in the staging folder shows that the helper has really started, not
        // just that the files were staged.
        QTRY_VERIFY_WITH_TIMEOUT(!stagingDirectories().isEmpty()
                                     && QFileInfo::exists(stagingDirectories().value(0) + u"/helper.pid"_s),
                                 30000);
        const qint64 helper = readFile(stagingDirectories().value(0) + u"/helper.pid"_s).toLongLong();
        QVERIFY(helper > 0);
        QVERIFY(service->isBusy());
        // Gives the service a little time in which it must neither give up nor report a failure.
        QTest::qWait(200);
        QVERIFY(service->isBusy());
        QCOMPARE(failedSpy.size(), 0);
        service.reset();
        // The process is either gone or a zombie, ended but not yet collected by its parent. In
        // /proc the state letter follows the closing bracket of the program name, and Z stands for
        // such a process.
        QVERIFY(!QFileInfo::exists(u"/proc/%1/cmdline"_s.arg(helper))
                || readFile(u"/proc/%1/stat"_s.arg(helper)).contains(") Z "));
    }

    // The launcher's exit waits for the work threads still running: a check
    // that went on reading after its service ended would hold the exit for
    // as long as the files take, and a launcher quitting for its own update
    // past the time the helper waits for it.
    void endedServiceStopsItsCheck()
    {
        // Adds a file too large to be hashed in the time of a test and ends the service while it
        // is being read.
        install(root, 8);
        // Minutes of reading: 48 GiB of holes.
        constexpr qint64 hugeSize = Q_INT64_C(51539607552);
        const QString hugePath = u"VarnokeData/huge.bin"_s;
        {
            QFile huge(QDir(root).filePath(hugePath));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // Extending an empty file leaves holes that read as zeros and take up next to no room.
            QVERIFY(huge.resize(hugeSize));
        }
        QList<ManifestEntry> entries = published.entries;
        // The size matches the file, so the check has to read it. The hash is arbitrary, as the
        // check is stopped long before it could be compared.
        entries.append(ManifestEntry{hugePath, hugeSize, QByteArray(32, '\x5a'), description.downloadBase + hugePath});
        // Signed here because the huge file is not part of the published game, and published
        // itself stays as it was.
        backend.addRoute("GET", u"/api/v1/games/{}/manifest"_s,
                         BackendDouble::Answer::json(
                             200, sign(QJsonDocument(manifestObject(description, entries)).toJson(QJsonDocument::Compact))));

        QSignalSpy progress(service.get(), &RepairService::progressChanged);
        // Started directly, since run() would wait for a final signal and the service is to go
        // before there is one.
        service->start(IntegrityOperation::VerifyForLaunch, description.gameId, u"stable"_s, root,
                       components.bootstrapperPath, components.inventoryPath, false);
        // The text of the last report shows that the check has begun; ending the service earlier
        // would test nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty()
                                     && progress.last().at(1).toString() == u"Checking the installation…"_s,
                                 30000);
        service.reset();
        // An upper bound only: the check ends within one read.
        QVERIFY(WorkerThread::waitForDone(10000));
        // Nothing of a stopped check is remembered.
        QVERIFY(!QFileInfo::exists(verificationCachePath(description.gameId, root)));
    }

    // Two folders from other launcher runs: one of generation 7 without a process id, and one
    // whose recorded helper is still alive. A repair clears away the first and must leave the
    // second to its owner.
    void staleStagingRemoved()
    {
        install(root, 8);
        corrupt(root, u"VarnokeData/data0.bin"_s);
        const QString abandoned = stagingRoot() + u"/7/0b4e0a5c-5d3c-4f5e-9a47-3f1d2b6c7a10"_s;
        const QString inUse = stagingRoot() + u"/8/3c0f2a6e-1e5b-4c4d-8f2a-7a9d0c1b2e3f"_s;
        QVERIFY(writeRaw(abandoned + u"/files/VarnokeData/data0.bin"_s, "left by a crash"));
        QVERIFY(writeRaw(inUse + u"/plan.json"_s, "{}"));
        // The id of the test program itself, which is certainly running while the service looks.
        QVERIFY(writeRaw(inUse + u"/helper.pid"_s, QByteArray::number(QCoreApplication::applicationPid())));
        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, u"repairCompleted"_s);
        QVERIFY(!QFileInfo::exists(abandoned));
        QVERIFY(QFileInfo::exists(inUse + u"/plan.json"_s));
        // The folder of this repair is gone too, so just the one in use is left.
        QCOMPARE(stagingDirectories(), QStringList{inUse});
    }

    // Delivers replies that carry another request's id while an operation waits for its own. They
    // must neither end it nor be used as its answer.
    void staleRequestIgnored()
    {
        install(root, 8);
        QCOMPARE(run(IntegrityOperation::CheckForUpdate).signal, u"updateAvailabilityChecked"_s);
        // An answer to the first request reaches the second operation late.
        QSignalSpy anySignal(service.get(), &RepairService::updateAvailabilityChecked);
        backend.addRoute("GET", u"/api/v1/games/{}/manifest"_s, [this](const BackendDouble::Request &) {
            BackendDouble::Answer answer = BackendDouble::Answer::json(200, published.envelope);
            // Keeps the real answer back for 300 ms, long enough for the false ones to arrive
            // first.
            answer.delayMs = 300;
            return answer;
        });
        service->start(IntegrityOperation::CheckForUpdate, description.gameId, u"stable"_s, root,
                       components.bootstrapperPath, components.inventoryPath, false);
        // Calling a signal by name emits it, and in the same thread that happens at once, so the
        // service has seen the reply when the call returns.
        QMetaObject::invokeMethod(client.get(), "manifestReceived", Q_ARG(qulonglong, 1),
                                  Q_ARG(QByteArray, published.envelope));
        // Taken as its own, this failure would send the service to its cached manifest, which the
        // log check at the end would show.
        QMetaObject::invokeMethod(client.get(), "manifestRequestFailed", Q_ARG(qulonglong, 1),
                                  Q_ARG(QString, u"late"_s));
        QVERIFY(service->isBusy());
        QVERIFY(anySignal.wait(30000));
        // One answer for one operation: the delayed reply counts, the injected one does not.
        QCOMPARE(anySignal.size(), 1);
        QVERIFY(std::none_of(capturedLog.cbegin(), capturedLog.cend(), [](const QString &line) {
            return line.startsWith(u"using cached signed manifest"_s);
        }));
    }

    // A file of size 0 still has to be downloaded, counted and created. The first answer holds one
    // byte too many, the second is empty and right.
    void zeroSizeFile()
    {
        description.files.append(fileWithContent(u"VarnokeData/empty.bin"_s, QByteArray()));
        publish(8);
        install(root, 8);
        QVERIFY(QFile::remove(QDir(root).filePath(u"VarnokeData/empty.bin"_s)));
        int attempts = 0;
        backend.addRoute("GET", u"/files/VarnokeData/empty.bin"_s, [&](const BackendDouble::Request &) {
            // Any byte is too many; an empty body is the file.
            return BackendDouble::Answer::json(200, ++attempts == 1 ? QByteArray("x") : QByteArray());
        });
        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, u"repairCompleted"_s);
        QCOMPARE(attempts, 2);
        QVERIFY(capturedLog.contains(u"retrying repair download: Download exceeded its signed size."_s));
        // Existence is checked on its own, since an empty and a missing file read the same.
        QVERIFY(QFileInfo(QDir(root).filePath(u"VarnokeData/empty.bin"_s)).isFile());
        QCOMPARE(QFileInfo(QDir(root).filePath(u"VarnokeData/empty.bin"_s)).size(), 0);
    }

    // Puts the envelope of "stable" under the cache name of "preview". Its signature is good, so
    // the service must also compare the channel written in it.
    void cachedManifestOfAnotherChannel()
    {
        install(root, 8);
        const QString cache = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                                  .filePath(u"manifests/varnoke-2006-preview.envelope.json"_s);
        QVERIFY(writeRaw(cache, published.envelope));
        backend.addRoute("GET", u"/api/v1/games/{}/manifest"_s, BackendDouble::Answer::error(503, u"down"_s));
        const Outcome outcome = run(IntegrityOperation::VerifyForLaunch, false, u"preview"_s);
        // Removed before the comparisons, any of which may end the test and leave the wrong
        // envelope to later ones.
        QFile::remove(cache);
        // The first flag is false here, where manifestMismatch() expects true for an envelope that
        // came from the server.
        QCOMPARE(outcome.arguments,
                 (QVariantList{u"Signed manifest does not match the selected game and channel."_s, false, false}));
        QVERIFY(std::any_of(capturedLog.cbegin(), capturedLog.cend(), [](const QString &line) {
            return line.startsWith(u"using cached signed manifest after backend unavailability: "_s);
        }));
        QVERIFY(capturedLog.contains(
            u"integrity operation failed: Signed manifest does not match the selected game and channel."_s));
    }

    // Delivers replies when no operation is running. They must not start anything, not even a
    // progress report.
    void repliesWithoutAnOperationIgnored()
    {
        install(root, 8);
        QCOMPARE(run(IntegrityOperation::CheckForUpdate).signal, u"updateAvailabilityChecked"_s);
        QSignalSpy progress(service.get(), &RepairService::progressChanged);
        QSignalSpy checked(service.get(), &RepairService::updateAvailabilityChecked);
        QSignalSpy failedSpy(service.get(), &RepairService::failed);
        // The id of the request that just ended, once more, after the end.
        QMetaObject::invokeMethod(client.get(), "manifestReceived", Q_ARG(qulonglong, 1),
                                  Q_ARG(QByteArray, published.envelope));
        QMetaObject::invokeMethod(client.get(), "manifestRequestFailed", Q_ARG(qulonglong, 1),
                                  Q_ARG(QString, u"late"_s));
        // The replies are delivered straight away and the service decides on
        // them there; what they queued runs ahead of a call queued now.
        QVERIFY(flushQueuedCalls());
        // The spies were made after the first check had ended, so its own signals are not among
        // those counted.
        QCOMPARE(progress.size(), 0);
        QCOMPARE(checked.size(), 0);
        QCOMPARE(failedSpy.size(), 0);
        QVERIFY(!service->isBusy());
    }

    // A game archive beyond 4 GiB: its size is checked and its progress
    // counted in whole, and no piece is taken for too many. The server
    // stops after a few pieces, so the file is never sent in full.
    void downloadBeyondFourGiB()
    {
        install(root, 8);
        const QString path = u"VarnokeData/archive.VRK"_s;
        // 4 GiB are 4294967296 bytes, so this is 1000 more. A count kept in 32 bits would take the
        // file for one of 1000 bytes.
        const qint64 size = Q_INT64_C(4294968296);
        const qint64 sent = 2 * 1024 * 1024;
        // Holes only: the body costs no room.
        const QString body = temp.filePath(u"archive.VRK"_s);
        // Frees the name again on every way out of the test, including a failed check.
        const auto removeBody = qScopeGuard([&] { QFile::remove(body); });
        QFile bodyFile(body);
        QVERIFY(bodyFile.open(QIODevice::WriteOnly | QIODevice::Truncate) && bodyFile.resize(size));
        bodyFile.close();
        QList<ManifestEntry> entries = published.entries;
        // The hash is arbitrary: the file does not arrive whole, so it is not compared.
        entries.append({path, size, QByteArray(32, '\x7f'), backend.url(u"/files/"_s + path).toString()});
        const QByteArray payload = QJsonDocument(manifestObject(description, entries)).toJson(QJsonDocument::Compact);
        backend.addRoute("GET", u"/api/v1/games/{}/manifest"_s, BackendDouble::Answer::json(200, sign(payload)));
        int attempts = 0;
        backend.addRoute("GET", u"/files/"_s + path, [&](const BackendDouble::Request &) {
            ++attempts;
            BackendDouble::Answer answer = BackendDouble::Answer::file(body);
            // The answer announces the full size and breaks off after 2 MiB, so both attempts end
            // in a lost connection.
            answer.closeAfterBodyBytes = sent;
            return answer;
        });

        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.arguments, (QVariantList{u"Artifact download failed: Connection closed"_s, true, false}));
        QCOMPARE(attempts, 2);
        double furthest = 0;
        for (const auto &[progress, message] : outcome.progress) {
            if (message == u"Repairing "_s + path)
                furthest = qMax(furthest, progress);
        }
        // 2 MiB of the whole is about 0.0005, so progress may reach roughly 0.2003. With a size
        // cut to 1000 bytes the first piece would already have gone far beyond that.
        QVERIFY2(furthest > 0.2 && furthest <= 0.2 + 0.7 * double(sent) / double(size),
                 qPrintable(QString::number(furthest)));
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(path)));
        QVERIFY(stagingDirectories().isEmpty());
    }

    // The second attempt is granted per file and not once per repair: both files fail once, four
    // requests are made, and the repair still completes.
    void everyFileGetsTwoAttempts()
    {
        install(root, 8);
        const QStringList paths{u"VarnokeData/data0.bin"_s, u"VarnokeData/data2.bin"_s};
        QHash<QString, int> attempts;
        for (const QString &path : paths) {
            QFile::remove(QDir(root).filePath(path));
            const QByteArray good = readFile(QDir(publishedRoot).filePath(path));
            // The counter is shared by reference, while path and content are copied, because both
            // change with the next turn of the loop.
            backend.addRoute("GET", u"/files/"_s + path, [&attempts, path, good](const BackendDouble::Request &) {
                // Cut short the first time, whole the second.
                return BackendDouble::Answer::json(200, ++attempts[path] == 1 ? good.left(good.size() - 1) : good);
            });
        }
        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, u"repairCompleted"_s);
        QCOMPARE(attempts.value(paths.at(0)), 2);
        QCOMPARE(attempts.value(paths.at(1)), 2);
        // One line per file that had to be fetched again.
        QCOMPARE(capturedLog.count(u"retrying repair download: Downloaded file size does not match its signed manifest."_s),
                 2);
        for (const QString &path : paths)
            QCOMPARE(readFile(QDir(root).filePath(path)), readFile(QDir(publishedRoot).filePath(path)));
        QVERIFY(stagingDirectories().isEmpty());
    }

    // Mounts a tiny file system where the staged files go, so that writing them fails for lack of
    // room.
    void stagingWriteFailure()
    {
        if (!ReadOnlyMount::isAvailable())
            QSKIP("no private mount namespace here");
        // 12000 bytes do not fit into the 4096 that the mount below offers.
        description.files.append(generatedFile(u"VarnokeData/big.bin"_s, 12000, 77));
        publish(8);
        install(root, 8);
        QVERIFY(QFile::remove(QDir(root).filePath(u"VarnokeData/big.bin"_s)));
        // The staging area has room for one page: the staged file cannot be
        // written whole, although every chunk of it is small.
        const QByteArray generationDirectory = QFile::encodeName(stagingRoot() + u"/8"_s);
        QVERIFY(QDir().mkpath(stagingRoot() + u"/8"_s));
        // Laid over the generation folder, so that the UUID folder the service makes inside it
        // falls on the small disk.
        QVERIFY(::mount("tmpfs", generationDirectory.constData(), "tmpfs", 0, "size=4k") == 0);
        // Detaching works even when something below is still open. It happens at the end of the
        // test, before cleanup() removes the staging root.
        const auto unmount = qScopeGuard([&] { ::umount2(generationDirectory.constData(), MNT_DETACH); });
        const Outcome outcome = run(IntegrityOperation::Repair);
        QCOMPARE(outcome.signal, u"failed"_s);
        QCOMPARE(outcome.arguments, (QVariantList{u"Could not write the staged repair file."_s, true, false}));
        // A failed write counts as a failed attempt, so the file is fetched a second time before
        // the repair gives up.
        QCOMPARE(downloads.value(u"VarnokeData/big.bin"_s), 2);
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(u"VarnokeData/big.bin"_s)));
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(RepairTransactionJournal::fileName())));
        QVERIFY(stagingDirectories().isEmpty());
    }

    // Three redirects are followed and a fourth is not.
    void downloadRedirects_data()
    {
        QTest::addColumn<int>("redirects");
        QTest::addColumn<bool>("repaired");
        QTest::newRow("three redirects") << 3 << true;
        QTest::newRow("four redirects") << 4 << false;
    }

    void downloadRedirects()
    {
        QFETCH(int, redirects);
        QFETCH(bool, repaired);
        install(root, 8);
        const QString path = u"VarnokeData/data1.bin"_s;
        QFile::remove(QDir(root).filePath(path));
        int attempts = 0;
        backend.addRoute("GET", u"/files/"_s + path, [&](const BackendDouble::Request &) {
            ++attempts;
            // This answer is itself the first redirect. For three, the way is /files to /hop/2,
            // /hop/1 and /hop/0, which sends the file; four start at /hop/3.
            return BackendDouble::Answer::redirect(backend.url(u"/hop/%1"_s.arg(redirects - 1)));
        });
        const QString file = QDir(publishedRoot).filePath(path);
        backend.addRoute("GET", u"/hop/{}"_s, [this, file](const BackendDouble::Request &request) {
            // The number that stood in place of the braces, which is how many redirects are still
            // to come.
            const int left = request.captures.value(0).toInt();
            if (left > 0)
                return BackendDouble::Answer::redirect(backend.url(u"/hop/%1"_s.arg(left - 1)));
            return BackendDouble::Answer::file(file);
        });
        const Outcome outcome = run(IntegrityOperation::Repair);
        if (repaired) {
            QCOMPARE(outcome.signal, u"repairCompleted"_s);
            // Following redirects belongs to one attempt and does not use up the retry.
            QCOMPARE(attempts, 1);
            QCOMPARE(readFile(QDir(root).filePath(path)), readFile(file));
        } else {
            QCOMPARE(outcome.signal, u"failed"_s);
            // Too many redirects are a failed attempt like any other and are tried once more.
            QCOMPARE(attempts, 2);
            QVERIFY2(outcome.arguments.at(0).toString().startsWith(u"Artifact download failed:"_s),
                     qPrintable(outcome.arguments.at(0).toString()));
            QVERIFY(!QFileInfo::exists(QDir(root).filePath(path)));
        }
        QVERIFY(stagingDirectories().isEmpty());
    }

    // The helper exists but cannot be run. That has to be reported as a failure to start, not as a
    // missing helper, and the staged files have to go.
    void helperFailsToStart()
    {
        const QString source = temp.filePath(u"rw-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        install(source, 8);
        corrupt(source, u"VarnokeData/data1.bin"_s);
        ReadOnlyView view(source, root);
        if (!view.isReadOnly())
            QSKIP(qPrintable(u"no read-only mount here: "_s + view.error()));
        placeHelperDouble(applicationDirectory, {{u"mode"_s, u"script"_s}, {u"exitCode"_s, 0}});
        // Present but not a program that can be run, even by root.
        const QString helper = QDir(applicationDirectory).filePath(RepairService::repairHelperFileName());
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner));
        const Outcome outcome = run(IntegrityOperation::Update);
        // Given back before the first comparison can end the test early.
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(outcome.signal, u"failed"_s);
        QCOMPARE(outcome.arguments, (QVariantList{u"Could not start the game repair helper."_s, false, false}));
        QVERIFY(!outcome.busyInHandler);
        QVERIFY(capturedLog.contains(u"integrity operation failed: Could not start the game repair helper."_s));
        QVERIFY(stagingDirectories().isEmpty());
    }

    // An installation of generation 7 updated to generation 8 whose files
    // differ in the ways a real game update brings, in process or through
    // the helper.
    void updateAcrossGenerations_data()
    {
        // Seven kinds of change, each once written by the service itself and once through the
        // helper, which makes 14 rows. The lists hold the files by which generation 7 or 8 differs
        // from the common ones.
        QTest::addColumn<QList<FileSpec>>("before");
        QTest::addColumn<QList<FileSpec>>("after");
        QTest::addColumn<bool>("throughHelper");
        // The folder "sub" with two files in generation 7 is a plain file "sub" in generation 8,
        // so the folder has to be out of the way before the file can take its name.
        const QList<FileSpec> folder{generatedFile(u"VarnokeData/sub/a.bin"_s, 50, 7),
                                     generatedFile(u"VarnokeData/sub/b.bin"_s, 60, 8)};
        const QList<FileSpec> file{generatedFile(u"VarnokeData/sub"_s, 70, 9)};
        const QList<FileSpec> moved{generatedFile(u"VarnokeData/data5.bin"_s, 285, 105)};
        const QList<FileSpec> empty{fileWithContent(u"VarnokeData/e.bin"_s, QByteArray())};
        const QList<FileSpec> filled{generatedFile(u"VarnokeData/e.bin"_s, 80, 11)};
        for (const bool throughHelper : {false, true}) {
            const char *const road = throughHelper ? "helper" : "in process";
            QTest::addRow("folder becomes file, %s", road) << folder << file << throughHelper;
            QTest::addRow("file removed, %s", road) << moved << QList<FileSpec>{} << throughHelper;
            QTest::addRow("file moves, %s", road)
                << moved << QList<FileSpec>{generatedFile(u"Other/data5.bin"_s, 285, 105)} << throughHelper;
            // Size and content are the same and only the spelling differs, so comparing hashes
            // alone would not show that anything has to be done.
            QTest::addRow("case only, %s", road)
                << QList<FileSpec>{generatedFile(u"VarnokeData/Case.bin"_s, 80, 11)}
                << QList<FileSpec>{generatedFile(u"VarnokeData/case.bin"_s, 80, 11)} << throughHelper;
            QTest::addRow("to empty, %s", road) << filled << empty << throughHelper;
            QTest::addRow("from empty, %s", road) << empty << filled << throughHelper;
            // One changed and one new file share the same content. Both paths must be filled,
            // though their hashes are equal.
            QTest::addRow("same content twice, %s", road)
                << QList<FileSpec>{generatedFile(u"VarnokeData/x.bin"_s, 80, 11)}
                << QList<FileSpec>{generatedFile(u"VarnokeData/x.bin"_s, 80, 12),
                                   generatedFile(u"VarnokeData/y.bin"_s, 80, 12)}
                << throughHelper;
        }
    }

    void updateAcrossGenerations()
    {
        QFETCH(QList<FileSpec>, before);
        QFETCH(QList<FileSpec>, after);
        QFETCH(bool, throughHelper);
        // Kept so that the files of the old generation can be dropped again before the new one is
        // described.
        const GameDescription base = description;
        description.files += before;
        publish(7);
        // The folder where the files really lie: root itself, or the writable folder behind the
        // read-only view.
        const QString source = throughHelper
            ? temp.filePath(u"rw-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)))
            : root;
        install(source, 7);
        description = base;
        // data0.bin changes in all rows, so that even "file removed" has something to download.
        description.files[3] = generatedFile(u"VarnokeData/data0.bin"_s, 100, 999);
        description.files += after;
        // Published after install(), so the copy on disk is generation 7 while the server now
        // offers 8.
        publish(8);
        std::unique_ptr<ReadOnlyView> view;
        if (throughHelper) {
            view = std::make_unique<ReadOnlyView>(source, root);
            if (!view->isReadOnly())
                QSKIP(qPrintable(u"no read-only mount here: "_s + view->error()));
            placeRealHelper();
        }

        Outcome outcome = run(IntegrityOperation::Update);
        QVERIFY2(outcome.signal == u"updateCompleted"_s,
                 qPrintable(outcome.signal + u' ' + outcome.arguments.value(0).toString()));
        // Compared in the writable folder with the files of generation 8, whichever way they got
        // there.
        for (const ManifestEntry &entry : std::as_const(published.entries))
            QCOMPARE(readFile(QDir(source).filePath(entry.path)), readFile(QDir(publishedRoot).filePath(entry.path)));
        QCOMPARE(readFile(QDir(source).filePath(u".halvern-manifest-generation"_s)), QByteArray("8"));
        // Holds the last value when the loop ends. A finished update has to stop at exactly 1.0.
        double reached = 0;
        for (const auto &p : std::as_const(outcome.progress)) {
            QVERIFY(p.first >= 0.0 && p.first <= 1.0);
            reached = p.first;
        }
        QCOMPARE(reached, 1.0);
        // The finished update must also stand up to a new check, which finds marker 8 and no
        // damaged file.
        outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.arguments, (QVariantList{false, qlonglong(8)}));
    }

    // A helper run of an update from generation 7 to 8 that ended after it
    // had put some new files in place, in an installation only the helper
    // may write. The next update hands the rest to the helper, which first
    // undoes the interrupted run: the files that run had put in place must
    // be put in place again.
    void realHelperAfterInterruptedHelperRun_data()
    {
        // secondPending leaves data1.bin moved aside without its replacement. In the other rows
        // all new files are in place and just the journal and the marker show that the run did not
        // finish.
        QTest::addColumn<bool>("secondPending");
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("finished");
        QTest::newRow("every new file in place, update") << false << int(IntegrityOperation::Update)
                                                         << u"updateCompleted"_s;
        QTest::newRow("one new file still missing, update") << true << int(IntegrityOperation::Update)
                                                            << u"updateCompleted"_s;
        QTest::newRow("every new file in place, repair") << false << int(IntegrityOperation::Repair)
                                                         << u"repairCompleted"_s;
    }

    // Rebuilds the interrupted run by hand. The service sees new files that look right, but
    // recovery in the helper puts the old ones back, so a plan that left those files out would end
    // with a mixture of generations.
    void realHelperAfterInterruptedHelperRun()
    {
        QFETCH(bool, secondPending);
        QFETCH(int, operation);
        QFETCH(QString, finished);
        publish(7);
        const QString source = temp.filePath(u"rw-%1"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        install(source, 7);
        // Generation 8 changes data0.bin and data1.bin and adds a seventh file.
        description.files[3] = generatedFile(u"VarnokeData/data0.bin"_s, 100, 999);
        description.files[4] = generatedFile(u"VarnokeData/data1.bin"_s, 137, 998);
        description.files.append(generatedFile(u"VarnokeData/added.bin"_s, 90, 997));
        publish(8);
        const QStringList changed{u"VarnokeData/data0.bin"_s, u"VarnokeData/data1.bin"_s};
        RepairTransactionJournal journal;
        journal.generation = 8;
        // Does for each changed file what the helper does: notes it in the journal, moves the
        // original to the backup tree and puts the new file in its place.
        for (const QString &path : changed) {
            const QString backup = RepairTransactionJournal::backupPathFor(8, path);
            journal.entries.append({path, backup, true});
            // rename() does not create folders, so the one for the backup has to be there first.
            QVERIFY(QDir().mkpath(QFileInfo(QDir(source).filePath(backup)).absolutePath()));
            QVERIFY(QFile::rename(QDir(source).filePath(path), QDir(source).filePath(backup)));
            // With secondPending, data1.bin is left out here: its original is in the backup tree
            // and nothing is at its path.
            if (!secondPending || path == changed.first())
                QVERIFY(QFile::copy(QDir(publishedRoot).filePath(path), QDir(source).filePath(path)));
        }
        // A file new in generation 8, put in place without an original.
        const QString added = u"VarnokeData/added.bin"_s;
        // Without an original there is no backup. Undoing this entry means deleting the file,
        // although it is already the right one for generation 8.
        journal.entries.append({added, RepairTransactionJournal::backupPathFor(8, added), false});
        QVERIFY(QFile::copy(QDir(publishedRoot).filePath(added), QDir(source).filePath(added)));
        QVERIFY(writeRaw(QDir(source).filePath(RepairTransactionJournal::fileName()), journal.toJson()));
        ReadOnlyView view(source, root);
        if (!view.isReadOnly())
            QSKIP(qPrintable(u"no read-only mount here: "_s + view.error()));
        placeRealHelper();

        Outcome outcome = run(IntegrityOperation(operation));
        QVERIFY2(outcome.signal == finished,
                 qPrintable(outcome.signal + u' ' + outcome.arguments.value(0).toString()));
        // All seven files have to be those of generation 8, including the ones that recovery took
        // away again.
        for (const ManifestEntry &entry : std::as_const(published.entries))
            QCOMPARE(readFile(QDir(source).filePath(entry.path)), readFile(QDir(publishedRoot).filePath(entry.path)));
        QCOMPARE(readFile(QDir(source).filePath(u".halvern-manifest-generation"_s)), QByteArray("8"));
        QVERIFY(!QFileInfo::exists(QDir(source).filePath(RepairTransactionJournal::fileName())));
        outcome = run(IntegrityOperation::CheckForUpdate);
        QCOMPARE(outcome.arguments, (QVariantList{false, qlonglong(8)}));
    }

    // The English text is the key of the lookup, so it has to match the source text exactly, down
    // to the full stop, the "…" and the %1 placeholders. Changing a message in the service means
    // changing its row and the catalogue too.
    void catalogue_data()
    {
        QTest::addColumn<QByteArray>("english");
        QTest::addColumn<QString>("french");
        QTest::newRow("No backend is configured") << "No backend is configured"_ba << u"Aucun service du lanceur n'est configuré"_s;
        QTest::newRow("Game is up to date.") << "Game is up to date."_ba << u"Le jeu est à jour."_s;
        QTest::newRow("An integrity operation is already running.") << "An integrity operation is already running."_ba << u"Une opération d'intégrité est déjà en cours."_s;
        QTest::newRow("The configured installation location is not a directory.") << "The configured installation location is not a directory."_ba << u"L'emplacement d'installation configuré n'est pas un dossier."_s;
        QTest::newRow("An interrupted repair must be completed before this installation can be checked.") << "An interrupted repair must be completed before this installation can be checked."_ba << u"Une réparation interrompue doit être terminée avant de pouvoir vérifier cette installation."_s;
        QTest::newRow("Checking game information…") << "Checking game information…"_ba << u"Vérification des informations du jeu…"_s;
        QTest::newRow("Checking the installation…") << "Checking the installation…"_ba << u"Vérification de l’installation…"_s;
        QTest::newRow("Game update available.") << "Game update available."_ba << u"Une mise à jour du jeu est disponible."_s;
        QTest::newRow("Halvern is ready to install.") << "Halvern is ready to install."_ba << u"Halvern est prêt à être installé."_s;
        QTest::newRow("Wickrest32.exe failed its signed component check. Reinstall or update the launcher.") << "Wickrest32.exe failed its signed component check. Reinstall or update the launcher."_ba << u"La vérification signée de Wickrest32.exe a échoué. Réinstallez ou mettez à jour le lanceur."_s;
        QTest::newRow("Game files need repair.") << "Game files need repair."_ba << u"Les fichiers du jeu doivent être réparés."_s;
        QTest::newRow("Installation verified.") << "Installation verified."_ba << u"Installation vérifiée."_s;
        QTest::newRow("Repair completed and verified.") << "Repair completed and verified."_ba << u"Réparation terminée et vérifiée."_s;
        // The translation has to keep both placeholders, the first for the number of files and the
        // second for the list of them.
        QTest::newRow("Repair finished, but %1 file(s) still fail verification: %2.") << "Repair finished, but %1 file(s) still fail verification: %2."_ba << u"La réparation est terminée, mais %1 fichier(s) échoue(nt) encore à la vérification : %2."_s;
        QTest::newRow("Could not create the repair staging directory.") << "Could not create the repair staging directory."_ba << u"Impossible de créer le dossier temporaire de réparation."_s;
        QTest::newRow("Could not create staged file: %1") << "Could not create staged file: %1"_ba << u"Impossible de créer le fichier temporaire : %1"_s;
        QTest::newRow("The signed repair download URL is not allowed.") << "The signed repair download URL is not allowed."_ba << u"L'URL signée de téléchargement de la réparation n'est pas autorisée."_s;
        QTest::newRow("Download exceeded its signed size.") << "Download exceeded its signed size."_ba << u"Le téléchargement dépasse sa taille signée."_s;
        QTest::newRow("Could not write the staged repair file.") << "Could not write the staged repair file."_ba << u"Impossible d'écrire le fichier de réparation temporaire."_s;
        QTest::newRow("Downloaded file size does not match its signed manifest.") << "Downloaded file size does not match its signed manifest."_ba << u"La taille du fichier téléchargé ne correspond pas au manifeste signé."_s;
        QTest::newRow("Downloaded file hash does not match its signed manifest.") << "Downloaded file hash does not match its signed manifest."_ba << u"L'empreinte du fichier téléchargé ne correspond pas au manifeste signé."_s;
        QTest::newRow("Repair download was cancelled.") << "Repair download was cancelled."_ba << u"Le téléchargement de la réparation a été annulé."_s;
        // Just the first word of a report: the path of the file follows it, as in "Repairing
        // HalvernSdk.dll".
        QTest::newRow("Repairing") << "Repairing"_ba << u"Réparation"_s;
        QTest::newRow("Updating") << "Updating"_ba << u"Mise à jour"_s;
        QTest::newRow("Could not create the repair transaction journal.") << "Could not create the repair transaction journal."_ba << u"Impossible de créer le journal de transaction de réparation."_s;
        QTest::newRow("Could not commit the repair transaction journal.") << "Could not commit the repair transaction journal."_ba << u"Impossible de valider le journal de transaction de réparation."_s;
        QTest::newRow("Could not create repair destination directories.") << "Could not create repair destination directories."_ba << u"Impossible de créer les dossiers de destination de la réparation."_s;
        QTest::newRow("Could not back up file before replacement: %1") << "Could not back up file before replacement: %1"_ba << u"Impossible de sauvegarder le fichier avant son remplacement : %1"_s;
        QTest::newRow("Could not install repaired file: %1") << "Could not install repaired file: %1"_ba << u"Impossible d'installer le fichier réparé : %1"_s;
        QTest::newRow("Game file path contains a symbolic link: %1") << "Game file path contains a symbolic link: %1"_ba << u"Le chemin d'un fichier du jeu contient un lien symbolique : %1"_s;
        QTest::newRow("An interrupted repair journal could not be read safely.") << "An interrupted repair journal could not be read safely."_ba << u"Le journal d'une réparation interrompue n'a pas pu être lu en toute sécurité."_s;
        QTest::newRow("An interrupted repair journal is invalid.") << "An interrupted repair journal is invalid."_ba << u"Le journal d'une réparation interrompue est invalide."_s;
        QTest::newRow("An interrupted repair journal has an unsupported schema.") << "An interrupted repair journal has an unsupported schema."_ba << u"Le schéma du journal d'une réparation interrompue n'est pas pris en charge."_s;
        QTest::newRow("An interrupted repair journal contains an invalid entry.") << "An interrupted repair journal contains an invalid entry."_ba << u"Le journal d'une réparation interrompue contient une entrée invalide."_s;
        QTest::newRow("An interrupted repair journal contains an unsafe path.") << "An interrupted repair journal contains an unsafe path."_ba << u"Le journal d'une réparation interrompue contient un chemin non sécurisé."_s;
        QTest::newRow("Could not remove a partial file from an interrupted repair.") << "Could not remove a partial file from an interrupted repair."_ba << u"Impossible de supprimer un fichier partiel issu d'une réparation interrompue."_s;
        QTest::newRow("Could not remove an interrupted repaired file.") << "Could not remove an interrupted repaired file."_ba << u"Impossible de supprimer un fichier réparé lors d'une opération interrompue."_s;
        QTest::newRow("Could not restore a backup from an interrupted repair.") << "Could not restore a backup from an interrupted repair."_ba << u"Impossible de restaurer une sauvegarde issue d'une réparation interrompue."_s;
        QTest::newRow("Could not clear the recovered repair journal.") << "Could not clear the recovered repair journal."_ba << u"Impossible d'effacer le journal de réparation récupéré."_s;
        QTest::newRow("The elevated repair helper rejected the signed game manifest.") << "The elevated repair helper rejected the signed game manifest."_ba << u"L’outil de réparation avec élévation a rejeté le manifeste signé du jeu."_s;
        QTest::newRow("The downloaded repair files failed verification.") << "The downloaded repair files failed verification."_ba << u"Les fichiers de réparation téléchargés ont échoué à la vérification."_s;
        QTest::newRow("The interrupted repair could not be recovered.") << "The interrupted repair could not be recovered."_ba << u"La réparation interrompue n’a pas pu être restaurée."_s;
        QTest::newRow("Administrator permission is required to update this installation.") << "Administrator permission is required to update this installation."_ba << u"Une autorisation administrateur est nécessaire pour mettre à jour cette installation."_s;
        QTest::newRow("The game update could not be installed.") << "The game update could not be installed."_ba << u"La mise à jour du jeu n’a pas pu être installée."_s;
        QTest::newRow("The staged game repair is incomplete.") << "The staged game repair is incomplete."_ba << u"La réparation du jeu préparée est incomplète."_s;
        QTest::newRow("Could not prepare the elevated game repair.") << "Could not prepare the elevated game repair."_ba << u"Impossible de préparer la réparation du jeu avec élévation de privilèges."_s;
        QTest::newRow("The game repair helper is missing. Reinstall the launcher.") << "The game repair helper is missing. Reinstall the launcher."_ba << u"L’outil de réparation du jeu est manquant. Réinstallez le lanceur."_s;
        QTest::newRow("Could not start the game repair helper.") << "Could not start the game repair helper."_ba << u"Impossible de démarrer l’outil de réparation du jeu."_s;
        QTest::newRow("Waiting for administrator permission…") << "Waiting for administrator permission…"_ba << u"En attente de l’autorisation administrateur…"_s;
        QTest::newRow("Verifying installed game files…") << "Verifying installed game files…"_ba << u"Vérification des fichiers de jeu installés…"_s;
        QTest::newRow("Downloading %1 update file(s)…") << "Downloading %1 update file(s)…"_ba << u"Téléchargement de %1 fichier(s) de mise à jour…"_s;
        QTest::newRow("Downloading %1 repair file(s)…") << "Downloading %1 repair file(s)…"_ba << u"Téléchargement de %1 fichier(s) de réparation…"_s;
    }

    void catalogue()
    {
        QFETCH(QByteArray, english);
        QFETCH(QString, french);
        QTranslator translator;
        // The catalogue is built into the program as a resource, so a failure to load means that
        // it was not compiled in.
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        // The translator is asked directly and not through the application. It gives an empty
        // string for a text it does not know, so a missing entry fails the comparison.
        QCOMPARE(translator.translate("RepairService", english.constData()), french);
    }

    // catalogue() looks the texts up one by one; here a whole installation runs in French, which
    // shows that the service really passes its texts through the translation.
    void frenchTexts()
    {
        QTranslator translator;
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCoreApplication::installTranslator(&translator);
        const Outcome outcome = run(IntegrityOperation::Update);
        // Taken out before the first comparison, as a failed one returns at once, and the tests
        // that follow compare English texts.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(outcome.signal, u"updateCompleted"_s);
        QCOMPARE(outcome.progress.at(0).second, u"Vérification des informations du jeu…"_s);
        // The number of files has been put in place of %1, so the placeholder survived the
        // translation.
        QCOMPARE(outcome.progress.at(2).second, u"Téléchargement de 6 fichier(s) de mise à jour…"_s);
        QVERIFY(outcome.progress.at(3).second.startsWith(u"Mise à jour "_s));
        QCOMPARE(outcome.progress.last().second, u"Le jeu est à jour."_s);
        // With the translator removed, the application gives back the source text, placeholder
        // included.
        QCOMPARE(QCoreApplication::translate("RepairService", "Downloading %1 repair file(s)…"),
                 u"Downloading %1 repair file(s)…"_s);
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCOMPARE(translator.translate("RepairService", "Downloading %1 repair file(s)…"),
                 u"Téléchargement de %1 fichier(s) de réparation…"_s);
        QCOMPARE(translator.translate("RepairService", "An interrupted repair journal contains an unsafe path."),
                 u"Le journal d'une réparation interrompue contient un chemin non sécurisé."_s);
        QCOMPARE(translator.translate("RepairService", "Waiting for administrator permission…"),
                 u"En attente de l’autorisation administrateur…"_s);
    }
};

// Written out instead of using QTEST_MAIN, because the mount namespace has to come before the
// application object. A new namespace applies to the calling thread and is inherited by threads
// started later, so one started earlier would not see the mounts.
int main(int argc, char *argv[])
{
    // Before any thread exists: read-only views of installations stay inside
    // this process's own mount namespace.
    ReadOnlyMount::enterPrivateNamespace();
    // Has to exist before the test object runs, since the event loop, the timers and the
    // application data path depend on it.
    QCoreApplication app(argc, argv);
    TestRepairService test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_repairservice.moc"
