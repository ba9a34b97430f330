/*
 * Runs launcher updates end to end against an HTTPS server inside the test: archives are built,
 * described by a release that states their size and digest, served, and downloaded by the service
 * under test. A run is judged by the recorded signals, the requests the server saw, the staging
 * folders on disk and the command line a shell script writes in place of the real helper. The
 * fixture is built afresh for each test row and taken down again after it. The same executable
 * also acts as a launcher when its first argument is --launcher, which lets tests kill an update
 * midway or inject failing system calls into it.
 */
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "InjectedFaultRun.h"
#include "ReadOnlyMount.h"
#include "SmallFileSystem.h"
#include "TestZip.h"
#include "core/BackendLauncherRelease.h"
#include "core/HttpTransport.h"
#include "core/WorkerThread.h"
#include "integrity/AbandonedStaging.h"
#include "integrity/LauncherUpdateService.h"
#include "platform/ProcessWatch.h"
#include "support/BackendDouble.h"
#include "support/TestSigning.h"

using namespace Qt::StringLiterals;

namespace {

const QString releaseVersion = u"0.2.0"_s;
// Deltas are served as starting from this version, and the tests expect the service to pick them,
// so it must be the version the service takes itself to be. One that differed would turn the delta
// tests into downloads of the complete package.
const QString runningVersion = u"0.1.20"_s;
// The same bytes are installed and packed, so in a delta this is a kept file: the plan lists its
// digest, but the archive does not carry it. That makes it the file to alter when the check of the
// installation is to fail.
const QByteArray installedReadme = "readme, unchanged since 0.1.20"_ba;
// Both packages carry other bytes for lib/core.so, so this is the state of a replaced file before
// the update.
const QByteArray installedCore = "core library, unchanged since 0.1.20"_ba;

// A file that no version changes and that does not compress, so that the
// complete package is larger than any delta.
QByteArray incompressible()
{
    // Each block is the hash of the one before, so every call gives the same bytes. The
    // installation, the complete package and the delta plan each call this separately and must
    // agree on size and digest.
    QByteArray bytes;
    QByteArray block = "seed"_ba;
    // One hash adds 32 bytes, so the loop ends after 2048 rounds at exactly 65536 bytes.
    while (bytes.size() < 65536) {
        block = QCryptographicHash::hash(block, QCryptographicHash::Sha256);
        bytes.append(block);
    }
    return bytes;
}

// The helper double: records its process id and its command line
// (NUL-separated) where the test says and ends.
const QByteArray recordingHelper = "#!/bin/sh\n"
                                   "printf '%s' $$ > \"$HALVERN_UPDATE_HELPER_RECORD.pid\"\n"
                                   "printf '%s\\0' \"$@\" > \"$HALVERN_UPDATE_HELPER_RECORD.part\"\n"
                                   "mv \"$HALVERN_UPDATE_HELPER_RECORD.part\" \"$HALVERN_UPDATE_HELPER_RECORD\"\n"_ba;
// One that is still applying the update when the test looks: it stays until
// the test ends it.
const QByteArray runningHelper = recordingHelper + "exec sleep 600\n"_ba;
// Its interpreter does not exist, so it cannot be started.
const QByteArray brokenHelper = "#!/nonexistent/halvern-interpreter\n"_ba;

// Large, yet a package carrying it stays small: the bytes a thread reads
// while it is checked are then nearly all the check's own.
QByteArray largeFile()
{
    return QByteArray(64 * 1024 * 1024, '\0');
}

// The bytes the calling thread has read through read-family calls so far.
qint64 bytesReadByThisThread()
{
    // The kernel keeps this file per thread, so reads made on work threads are not counted here.
    // The rchar figure grows with every read call, whether the bytes come from the disk or from
    // the page cache, so a file that is already cached still shows.
    QFile io(u"/proc/thread-self/io"_s);
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        // The prefix is six characters long, so a line "rchar: 1234" leaves " 1234", which is
        // trimmed and then converted.
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    // A missing counter gives the same -1 as a file that cannot be opened, and the caller checks
    // for it before measuring.
    return -1;
}

// The result is the raw digest of 32 bytes, which is the form a release holds. The update plan
// wants it as hexadecimal text, and planEntry() converts it.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A file that is absent or cannot be opened gives an empty array, just like an empty file. The
// comparisons against expected content therefore fail on a missing file without a separate check
// that it exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are made first, so writing lib/core.so also creates lib, and the tests of left
// folders create a whole staging folder by writing one file into it. Existing content is replaced.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The signed release of one complete package served at url.
BackendLauncherRelease releaseOf(const QUrl &url, qint64 size, const QByteArray &digest, const QString &version)
{
    // Size and digest come from the caller and are not computed from a body here, so a test can
    // state one thing and serve another.
    BackendLauncherRelease release;
    release.version = version;
    release.minimumSupportedVersion = u"0.1.0"_s;
    release.url = url;
    release.size = size;
    release.sha256 = digest;
    // Any envelope will do: the service passes it on unread.
    release.envelope = TestSigning::signEnvelope(R"({"version":")"_ba + version.toUtf8() + R"("})"_ba);
    return release;
}

// Whether the process has ended (an ended process that nobody has reaped yet
// included).
bool processEnded(qint64 processId)
{
    // A status that cannot be read counts as ended, and so does state Z, a process that has exited
    // but still waits for its parent. Helpers this test has adopted stay in that state until they
    // are reaped, so waiting for the process id to vanish would run into the timeout.
    Platform::ProcessStatus status;
    int error = 0;
    return !Platform::readProcessStatus(processId, status, error) || status.state == 'Z';
}

// The location follows from the organization and application names. initTestCase() and
// launcherMain() must set the same two names, or a launcher process started by a test would stage
// its update where that test does not look.
QString updatesDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + u"/updates"_s;
}

// Hidden and special entries are listed too, so anything an update leaves behind counts, whatever
// its name or kind. A missing updates directory gives an empty list, which the tests read as
// nothing left.
QStringList stagingFolders()
{
    return QDir(updatesDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Paths and sizes of everything below root.
QStringList snapshot(const QString &root)
{
    // Each entry is a path with its size, such as "/x/a.bin 4096", so a file that is added,
    // removed or still growing changes the list. Sorting is needed because the iterator promises
    // no order and two snapshots are compared as lists.
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries.append(u"%1 %2"_s.arg(it.filePath()).arg(it.fileInfo().size()));
    }
    entries.sort();
    return entries;
}

// An entry holds the path relative to the installation, the size in bytes and the digest as
// lower-case hexadecimal. Passing content other than what the archive carries makes a plan that
// the staged file fails.
QJsonObject planEntry(const QString &path, const QByteArray &content)
{
    return QJsonObject{{u"path"_s, path},
                       {u"size"_s, content.size()},
                       {u"sha256"_s, QString::fromLatin1(sha256(content).toHex())}};
}

// What the test serves: the complete package and the delta, each as the
// bytes the server sends and the size and digest the release signs.
struct Served
{
    // Faults alter the body or the connection, while the signed fields keep describing the intact
    // archive. The difference between the two is what the service has to notice.
    QByteArray body;
    qint64 signedSize = 0;
    QByteArray signedSha256;
    // The server closes the connection once this many bytes went out (-1:
    // never).
    qint64 closeAfterBodyBytes = -1;
};

// Size and digest are taken before the fault is applied. For an archive of 1000 bytes, "extra
// byte" sends 1001 and "one byte short" 999 against a signed 1000. "one byte altered" flips the
// lowest bit of byte 500, which keeps the size and leaves the digest to tell, and "connection
// dropped" stops after 500. An empty or unknown fault serves the archive as it is.
Served served(const QByteArray &archive, const QString &fault)
{
    Served result{archive, archive.size(), sha256(archive)};
    if (fault == "extra byte"_L1)
        result.body.append('!');
    else if (fault == "one byte short"_L1)
        result.body.chop(1);
    else if (fault == "one byte altered"_L1)
        result.body[result.body.size() / 2] = char(result.body.at(result.body.size() / 2) ^ 0x01);
    else if (fault == "connection dropped"_L1)
        result.closeAfterBodyBytes = result.body.size() / 2;
    return result;
}

// What the service reported, in order.
struct Recorder
{
    // The service is both the sender and the context of these connections, so they end with it.
    // destroyedDuringExtraction() relies on this: it deletes the service and still asks the
    // recorder what had been reported.
    explicit Recorder(LauncherUpdateService *service)
    {
        QObject::connect(service, &LauncherUpdateService::progressChanged, service,
                         [this](double progress, const QString &message) {
                             progress_.append({progress, message});
                             events.append(u"progress"_s);
                         });
        QObject::connect(service, &LauncherUpdateService::handedOff, service, [this] { events.append(u"handedOff"_s); });
        QObject::connect(service, &LauncherUpdateService::failed, service, [this](const QString &message) {
            failures.append(message);
            events.append(u"failed"_s);
        });
    }
    // A refused start counts as an end as well, and the answer stays true until the events are
    // cleared. A test that provokes a refusal during a running update must wait for handedOff
    // itself, and one that runs a second update must clear the lists first.
    bool ended() const { return events.contains(u"handedOff"_s) || events.contains(u"failed"_s); }
    QStringList messagesAt(double progress) const
    {
        // One message is returned per emission, so the size of the list says how often a stage was
        // entered: two at 0.62 means that two packages were extracted.
        QStringList messages;
        for (const auto &[value, message] : progress_) {
            if (qFuzzyCompare(value, progress))
                messages.append(message);
        }
        return messages;
    }

    QList<std::pair<double, QString>> progress_;
    QStringList failures;
    // Holds the kinds of signals in one sequence, which shows their order relative to each other,
    // as the separate lists of progress and failures cannot.
    QStringList events;
};

} // namespace

class tst_LauncherUpdateService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startRefusals_data();
    void startRefusals();
    void startWhileRunning();
    void completePackageHandOver();
    void deltaHandOver();
    void runningVersionNeverUsesDelta();
    void downloadFaults_data();
    void downloadFaults();
    void deltaUrlNotAllowed();
    void diskFullWhileDownloading_data();
    void diskFullWhileDownloading();
    void packageProblems_data();
    void packageProblems();
    void helperCannotStart();
    void deltaChecksLeaveWindowThread_data();
    void deltaChecksLeaveWindowThread();
    void destroyedDuringExtraction();
    void endedMidwayThenStartedAgain_data();
    void endedMidwayThenStartedAgain();
    void leftFolderWithRecordedProcess_data();
    void leftFolderWithRecordedProcess();
    void leftFolderWithOddRecord_data();
    void leftFolderWithOddRecord();
    void injectedFaults_data();
    void injectedFaults();
    void catalogue_data();
    void catalogue();
    void frenchTexts();

private:
    QList<TestZipEntry> completeEntries(const QString &variant) const;
    QList<TestZipEntry> deltaEntries(const QString &variant) const;
    // A release whose complete package (and, when given, delta from 0.1.20)
    // the backend serves.
    BackendLauncherRelease serve(const Served &complete, const Served *delta = nullptr,
                                 const QString &version = releaseVersion);
    QByteArray zip(const QList<TestZipEntry> &entries, bool stored = false);
    void run(const BackendLauncherRelease &release);
    QStringList recordedArguments() const;

    // The owners are declared in the order in which they depend on each other, so the implicit
    // destruction runs from the recorder back to the folder, the same way as cleanup(). They are
    // pointers because the fixture is replaced for every data row of the one test object.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BackendDouble> m_backend;
    std::unique_ptr<HttpTransport> m_transport;
    std::unique_ptr<LauncherUpdateService> m_service;
    std::unique_ptr<Recorder> m_recorder;
    QString m_installDir;
    // The helper script learns this path from the environment. It first writes its process id to
    // the same name with .pid appended, then the arguments to a .part file that it renames to this
    // name. Once the path exists, the other file exists and the arguments are complete.
    QString m_recordPath;
    int m_zipCount = 0;
};

void tst_LauncherUpdateService::initTestCase()
{
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setApplicationName(u"Tarnwick"_s);
}

// Qt Test runs this before every data row, so no row sees the files, requests or signals of
// another. Of the installed files, the launcher, the helper and the core library differ from the
// packages, while the readme and the sounds are the same in both.
void tst_LauncherUpdateService::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_installDir = m_dir->filePath(u"install"_s);
    QVERIFY(writeFile(m_installDir + u"/Tarnwick"_s, "launcher 0.1.20"_ba));
    QVERIFY(writeFile(m_installDir + u"/Fennrow"_s, "helper 0.1.20"_ba));
    QVERIFY(writeFile(m_installDir + u"/readme.txt"_s, installedReadme));
    QVERIFY(writeFile(m_installDir + u"/lib/core.so"_s, installedCore));
    QVERIFY(writeFile(m_installDir + u"/assets/sounds.bin"_s, incompressible()));
    m_recordPath = m_dir->filePath(u"helper-command-line"_s);
    // The service is handed no test path. The helper inherits the environment of the process that
    // starts it, and so does one started by a launcher process that a test runs.
    qputenv("HALVERN_UPDATE_HELPER_RECORD", QFile::encodeName(m_recordPath));

    m_backend = std::make_unique<BackendDouble>();
    // The service refuses http even for the loopback address, as startRefusals() shows, so the
    // server has to speak HTTPS for a download to begin at all.
    m_backend->enableHttps();
    QVERIFY(m_backend->listen());
    m_transport = std::make_unique<HttpTransport>(m_backend->url(), u"installation-id"_s);
    m_service = std::make_unique<LauncherUpdateService>(m_transport.get(), nullptr);
    m_recorder = std::make_unique<Recorder>(m_service.get());
    // A run that was killed may have left folders here, and they would upset the tests that count
    // staging folders.
    QDir(updatesDirectory()).removeRecursively();
}

void tst_LauncherUpdateService::cleanup()
{
    m_recorder.reset();
    m_service.reset();
    m_transport.reset();
    m_backend.reset();
    // Extraction and checks run on work threads that can outlast the service. They must have ended
    // before the folders go, or they could still be writing below a directory that is being
    // removed.
    WorkerThread::waitForDone();
    QDir(updatesDirectory()).removeRecursively();
    m_dir.reset();
}

// The variant brings in one deviation, and an empty or unknown one gives a package that installs.
// For the unsafe variants the bad entry comes last, after ordinary files.
QList<TestZipEntry> tst_LauncherUpdateService::completeEntries(const QString &variant) const
{
    // The helper must stay the second entry, because the variants below remove or replace it by
    // index 1. The modes are Unix file types with permissions: 0100755 is an executable file,
    // 040755 a directory and 0120777 a symbolic link.
    QList<TestZipEntry> entries{{"Tarnwick"_ba, "launcher 0.2.0"_ba, 0100755},
                                {"Fennrow"_ba, variant == "helper cannot start"_L1 ? brokenHelper : recordingHelper,
                                 0100755},
                                {"readme.txt"_ba, installedReadme},
                                {"lib/"_ba, QByteArray(), 040755},
                                {"lib/core.so"_ba, "core library 0.2.0"_ba},
                                {"assets/sounds.bin"_ba, incompressible()}};
    if (variant == "large file"_L1)
        entries.append(TestZipEntry("assets/music.bin"_ba, largeFile()));
    else if (variant == "no Fennrow"_L1)
        entries.removeAt(1);
    else if (variant == "helper keeps running"_L1)
        entries[1].content = runningHelper;
    else if (variant == "unsafe path"_L1)
        entries.append(TestZipEntry("../escaped.txt"_ba, "out"_ba));
    else if (variant == "drive"_L1)
        entries.append(TestZipEntry("C:/escaped.txt"_ba, "out"_ba));
    else if (variant == "symbolic link"_L1)
        entries.append(TestZipEntry("lib/link"_ba, QByteArray(), 0120777, "/etc/passwd"_ba));
    return entries;
}

// Builds a delta whose plan describes the whole of 0.2.0 while the archive carries the replaced
// files alone. The readme and the sounds are in the plan but not in the archive, so the service
// has to check them in the installation. As in completeEntries(), an empty variant gives a good
// package.
QList<TestZipEntry> tst_LauncherUpdateService::deltaEntries(const QString &variant) const
{
    const QByteArray launcher = "launcher 0.2.0"_ba;
    const QByteArray core = "core library 0.2.0"_ba;
    const bool large = variant.startsWith("large file"_L1);
    // These digests describe the final state of every file, replaced or kept. They come from the
    // intended content, so changing an archive entry or an installed file afterwards creates a
    // mismatch with the plan.
    QJsonArray files{planEntry(u"Tarnwick"_s, launcher), planEntry(u"Fennrow"_s, recordingHelper),
                     planEntry(u"lib/core.so"_s, core), planEntry(u"readme.txt"_s, installedReadme),
                     planEntry(u"assets/sounds.bin"_s, incompressible())};
    QJsonArray replace{u"Tarnwick"_s, u"Fennrow"_s, u"lib/core.so"_s};
    // The large file has to appear in the plan, in the replace list and in the archive, or the
    // delta would fail for a reason other than the one tested.
    if (large) {
        files.append(planEntry(u"assets/music.bin"_s, largeFile()));
        replace.append(u"assets/music.bin"_s);
    }
    const QJsonObject plan{
        {u"schemaVersion"_s, 1},
        {u"fromVersion"_s, variant == "plan for another version"_L1 ? u"0.1.19"_s : runningVersion},
        {u"toVersion"_s, releaseVersion},
        {u"files"_s, files},
        {u"replace"_s, replace},
        {u"remove"_s, QJsonArray{u"old.dat"_s}},
    };
    // The plan comes last because the "no plan" variant drops the last entry.
    QList<TestZipEntry> entries{{"Tarnwick"_ba, launcher},
                                {"Fennrow"_ba, recordingHelper},
                                {"lib/core.so"_ba, core},
                                {"launcher-update-plan.json"_ba, QJsonDocument(plan).toJson()}};
    if (large) {
        QByteArray content = largeFile();
        // Found only once the whole file is hashed.
        if (variant == "large file, last byte altered"_L1)
            content.back() = '\x01';
        entries.append(TestZipEntry("assets/music.bin"_ba, content));
    }
    // The path with a backslash checks that this separator is seen as leaving the folder too. The
    // dot-file has a safe path but is missing from the plan, and its name is one that a listing
    // without hidden files would pass over.
    if (variant == "no plan"_L1)
        entries.removeLast();
    else if (variant == "unsafe path"_L1)
        entries.append(TestZipEntry("..\\escaped.txt"_ba, "out"_ba));
    else if (variant == "unplanned dot-file"_L1)
        entries.append(TestZipEntry("lib/.extra"_ba, "extra"_ba));
    return entries;
}

// The archive goes through a file because the writer takes a path, and the bytes are read back to
// be served. The counter gives each archive of a test its own name. Without an archive no test
// means anything, so a failed write ends the whole run.
QByteArray tst_LauncherUpdateService::zip(const QList<TestZipEntry> &entries, bool stored)
{
    const QString path = m_dir->filePath(u"archive-%1.zip"_s.arg(++m_zipCount));
    if (!writeTestZip(path, entries, stored))
        qFatal("could not write a test archive");
    return readFile(path);
}

// The paths on the server are fixed, so a second call in the same test is meant to replace the
// first answer: downloadFaults() uses this to serve a broken package first and a whole one after
// it. Without a delta the release lists none, and the service can use the complete package alone.
BackendLauncherRelease tst_LauncherUpdateService::serve(const Served &complete, const Served *delta,
                                                        const QString &version)
{
    BackendDouble::Answer completeAnswer;
    completeAnswer.body = complete.body;
    completeAnswer.closeAfterBodyBytes = complete.closeAfterBodyBytes;
    m_backend->addRoute("GET", u"/launcher/complete.zip"_s, completeAnswer);
    BackendLauncherRelease release =
        releaseOf(m_backend->url(u"/launcher/complete.zip"_s), complete.signedSize, complete.signedSha256, version);
    if (delta) {
        BackendDouble::Answer deltaAnswer;
        deltaAnswer.body = delta->body;
        deltaAnswer.closeAfterBodyBytes = delta->closeAfterBodyBytes;
        m_backend->addRoute("GET", u"/launcher/delta.zip"_s, deltaAnswer);
        release.deltas.append({runningVersion, m_backend->url(u"/launcher/delta.zip"_s), delta->signedSize,
                               delta->signedSha256});
    }
    return release;
}

// Turns the event loop until the update has ended either way, and the caller finds out which. On a
// timeout the macro returns from this function alone, so the calling test goes on and fails at its
// own comparisons.
void tst_LauncherUpdateService::run(const BackendLauncherRelease &release)
{
    m_service->startUpdate(release, m_installDir);
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->ended(), 60000);
}

// Call this once the record file exists, since the helper writes it some time after the hand-over.
QStringList tst_LauncherUpdateService::recordedArguments() const
{
    QByteArray record = readFile(m_recordPath);
    // The helper ends every argument with a NUL, the last one included. Without the chop, "a\0b\0"
    // would split into "a", "b" and an empty third argument, and the counts in the tests would be
    // off by one.
    if (record.endsWith('\0'))
        record.chop(1);
    QStringList arguments;
    for (const QByteArray &argument : record.split('\0'))
        arguments.append(QString::fromUtf8(argument));
    return arguments;
}

void tst_LauncherUpdateService::startRefusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected");

    const QString invalid = u"The signed launcher release is invalid."_s;
    QTest::newRow("installation directory missing")
        << u"missing directory"_s << u"The launcher installation directory does not exist."_s;
    QTest::newRow("installation directory a file")
        << u"file as directory"_s << u"The launcher installation directory does not exist."_s;
    QTest::newRow("default release") << u"default"_s << invalid;
    QTest::newRow("no envelope") << u"no envelope"_s << invalid;
    QTest::newRow("size 0") << u"size 0"_s << invalid;
    QTest::newRow("size over 2 GiB") << u"size over"_s << invalid;
    QTest::newRow("digest of 31 bytes") << u"short digest"_s << invalid;
    QTest::newRow("loopback http") << u"http"_s << invalid;
}

void tst_LauncherUpdateService::startRefusals()
{
    QFETCH(QString, change);
    QFETCH(QString, expected);

    BackendLauncherRelease release = serve(served(zip(completeEntries(QString())), QString()));
    QString directory = m_installDir;
    // One property changes per row and the rest of the release stays good, so the refusal can have
    // no other cause. The size 2147483649 is 2^31 + 1, the first value above 2 GiB. The http row
    // keeps the loopback host and port and changes the scheme alone.
    if (change == "missing directory"_L1)
        directory = m_dir->filePath(u"absent"_s);
    else if (change == "file as directory"_L1)
        directory = m_installDir + u"/readme.txt"_s;
    else if (change == "default"_L1)
        release = BackendLauncherRelease();
    else if (change == "no envelope"_L1)
        release.envelope.clear();
    else if (change == "size 0"_L1)
        release.size = 0;
    else if (change == "size over"_L1)
        release.size = 2147483649LL;
    else if (change == "short digest"_L1)
        release.sha256.chop(1);
    else if (change == "http"_L1)
        release.url.setScheme(u"http"_s);

    m_service->startUpdate(release, directory);
    // Before startUpdate returned.
    QCOMPARE(m_recorder->events, QStringList{u"failed"_s});
    QCOMPARE(m_recorder->failures, QStringList{expected});
    // A refusal has to come before anything is created or requested, so neither a folder nor a
    // request may exist at this point.
    QVERIFY(stagingFolders().isEmpty());
    QVERIFY(m_backend->requests().isEmpty());
}

void tst_LauncherUpdateService::startWhileRunning()
{
    const BackendLauncherRelease release = serve(served(zip(completeEntries(QString())), QString()));
    m_service->startUpdate(release, m_installDir);
    m_service->startUpdate(release, m_installDir);
    // The second start is refused within the call, so the failure is here before the event loop
    // has turned. It must leave the first update untouched.
    QCOMPARE(m_recorder->failures, QStringList{u"A launcher update is already running."_s});
    // run() does not fit here: the refusal already counts as an end, and it would return at once.
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->events.contains(u"handedOff"_s), 60000);
    QCOMPARE(m_recorder->failures.size(), 1);
    // One request and one folder show that the refused start did not begin a download of its own
    // before it gave up.
    QCOMPARE(m_backend->requests().size(), 1);
    QCOMPARE(stagingFolders().size(), 1);
}

void tst_LauncherUpdateService::completePackageHandOver()
{
    const QByteArray archive = zip(completeEntries(QString()));
    const BackendLauncherRelease release = serve(served(archive, QString()));
    // In the handlers of the last two signals the update must already be
    // over: a new start is then refused for its release, not as running.
    QStringList probes;
    // The failure of a refused start arrives during the call, so it sits at the index that was the
    // size of the list before. If none came, value() gives an empty string and the comparison
    // below fails instead of reading past the end.
    const auto probe = [&] {
        const qsizetype before = m_recorder->failures.size();
        m_service->startUpdate(BackendLauncherRelease(), m_installDir);
        probes.append(m_recorder->failures.value(before));
    };
    connect(m_service.get(), &LauncherUpdateService::progressChanged, this, [&](double progress) {
        if (progress == 1.0)
            probe();
    });
    connect(m_service.get(), &LauncherUpdateService::handedOff, this, probe);

    run(release);
    QCOMPARE(probes, QStringList(2, u"The signed launcher release is invalid."_s));
    QCOMPARE(m_recorder->events.last(), u"failed"_s); // the second probe
    // Slots run in the order they were connected, and the recorder was connected first, in init().
    // It therefore notes the progress of 1.0 before the probe adds its failure, and notes
    // handedOff before the second probe adds another.
    QCOMPARE(m_recorder->events.mid(m_recorder->events.size() - 4),
             (QStringList{u"progress"_s, u"failed"_s, u"handedOff"_s, u"failed"_s}));

    const QList<std::pair<double, QString>> &progress = m_recorder->progress_;
    QCOMPARE(progress.first(), std::make_pair(0.02, u"Downloading launcher update 0.2.0…"_s));
    QCOMPARE(progress.last(), std::make_pair(1.0, u"Restarting launcher…"_s));
    QCOMPARE(m_recorder->messagesAt(0.62), QStringList{u"Checking launcher update package…"_s});
    QCOMPARE(m_recorder->messagesAt(0.8), QStringList{u"Installing launcher update…"_s});
    // 0.72 is the stage that checks installed files against a delta plan, and a complete package
    // has no such plan.
    QVERIFY(m_recorder->messagesAt(0.72).isEmpty());
    // Progress must not go backwards. The first report names the version, while the ones after it
    // up to 0.6 carry the shorter text.
    for (qsizetype i = 1; i < progress.size(); ++i) {
        QVERIFY(progress.at(i).first >= progress.at(i - 1).first);
        if (progress.at(i).first > 0.02 && progress.at(i).first <= 0.6)
            QCOMPARE(progress.at(i).second, u"Downloading launcher update…"_s);
    }
    QVERIFY(m_recorder->messagesAt(0.6).size() == 1);

    // The signal says that the helper was started, not that it has done its work, so its record
    // has to be waited for.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_recordPath), 30000);
    const QStringList folders = stagingFolders();
    QCOMPARE(folders.size(), 1);
    const QDir staging(updatesDirectory() + u'/' + folders.first());
    QVERIFY(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_s)
                .match(folders.first())
                .hasMatch());
    // These are eleven arguments, and a delta adds four after them to make fifteen. Tests further
    // down use that count to tell which package was handed over, so a new argument changes them as
    // well.
    QCOMPARE(recordedArguments(),
             (QStringList{u"--apply-update"_s, u"--install-root"_s, QFileInfo(m_installDir).absoluteFilePath(),
                          u"--staged-root"_s, staging.absoluteFilePath(u"package"_s), u"--parent-pid"_s,
                          QString::number(QCoreApplication::applicationPid()), u"--version"_s, u"0.2.0"_s,
                          u"--ack"_s, staging.absoluteFilePath(u"started.ok"_s)}));
    // The release is handed on byte for byte next to the package, so that the signed text itself
    // reaches the staging folder.
    QCOMPARE(readFile(staging.absoluteFilePath(u"release.envelope.json"_s)), release.envelope);
    QCOMPARE(readFile(staging.absoluteFilePath(u"launcher.zip"_s)), archive);
    QCOMPARE(readFile(staging.absoluteFilePath(u"package/lib/core.so"_s)), "core library 0.2.0"_ba);
    // The path is merely announced to the helper as the place for its acknowledgement. The service
    // must not create the file itself, and the script standing in for the helper does not write
    // it.
    QVERIFY(!QFileInfo::exists(staging.absoluteFilePath(u"started.ok"_s)));
    // The installation is only read.
    QCOMPARE(readFile(m_installDir + u"/Tarnwick"_s), "launcher 0.1.20"_ba);
}

void tst_LauncherUpdateService::deltaHandOver()
{
    const Served complete = served(zip(completeEntries(QString())), QString());
    const Served delta = served(zip(deltaEntries(QString())), QString());
    const BackendLauncherRelease release = serve(complete, &delta);

    // A zero-time call queued as a stage begins must run before the stage
    // ends: extraction and base check leave the event loop turning.
    QList<double> turned;
    // The call queued at 0.62 has to have run by 0.72, when the list must hold one value, and the
    // one queued at 0.72 by 0.8, when it must hold two. If a stage held up this thread, its call
    // would still be waiting in the event loop and the count would be too low.
    connect(m_service.get(), &LauncherUpdateService::progressChanged, this, [&](double progress) {
        if (progress == 0.62 || progress == 0.72)
            QTimer::singleShot(0, this, [&turned, progress] { turned.append(progress); });
        if (progress == 0.72 || progress == 0.8)
            QCOMPARE(turned.size(), progress == 0.72 ? 1 : 2);
    });

    run(release);
    QCOMPARE(m_recorder->events.last(), u"handedOff"_s);
    QCOMPARE(turned, (QList<double>{0.62, 0.72}));
    QCOMPARE(m_recorder->progress_.first(), std::make_pair(0.02, u"Downloading smaller launcher update 0.2.0…"_s));
    QCOMPARE(m_recorder->messagesAt(0.72), QStringList{u"Checking installed launcher files…"_s});
    // One request, for the delta: a good delta makes the complete package unnecessary, so it must
    // not be fetched even as a precaution.
    QCOMPARE(m_backend->requests().size(), 1);
    QCOMPARE(m_backend->requests().first().path, u"/launcher/delta.zip"_s);

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_recordPath), 30000);
    const QStringList folders = stagingFolders();
    QCOMPARE(folders.size(), 1);
    const QDir staging(updatesDirectory() + u'/' + folders.first());
    const QStringList arguments = recordedArguments();
    QCOMPARE(arguments.size(), 15);
    // The first eleven arguments are those of a complete package, so the delta's own begin at
    // index 11. The plan is named where it was extracted, inside the staged package.
    QCOMPARE(arguments.mid(11), (QStringList{u"--delta-plan"_s,
                                             staging.absoluteFilePath(u"package/launcher-update-plan.json"_s),
                                             u"--from-version"_s, u"0.1.20"_s}));
    QCOMPARE(arguments.at(4), staging.absoluteFilePath(u"package"_s));
    QCOMPARE(readFile(staging.absoluteFilePath(u"release.envelope.json"_s)), release.envelope);
}

void tst_LauncherUpdateService::runningVersionNeverUsesDelta()
{
    const Served complete = served(zip(completeEntries(QString())), QString());
    const Served delta = served(zip(deltaEntries(QString())), QString());
    // The release offers a delta that starts from the running version, which would match if
    // versions alone were compared. As its target is that version as well, this is a
    // reinstallation and the complete package must be taken.
    run(serve(complete, &delta, runningVersion));
    QCOMPARE(m_recorder->events.last(), u"handedOff"_s);
    QCOMPARE(m_recorder->progress_.first().second, u"Downloading launcher update 0.1.20…"_s);
    QCOMPARE(m_backend->requests().size(), 1);
    QCOMPARE(m_backend->requests().first().path, u"/launcher/complete.zip"_s);
}

void tst_LauncherUpdateService::downloadFaults_data()
{
    QTest::addColumn<bool>("withDelta");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");

    const QString exceeded = u"Launcher update exceeded its signed size."_s;
    const QString size = u"Launcher update size does not match its signed metadata."_s;
    const QString hash = u"Launcher update hash does not match its signed metadata."_s;
    // The same faults apply to both kinds, which makes eight rows. The expected text is the
    // failure itself for a complete package, while for a delta it is the reason given in the
    // warning before the fallback.
    for (const bool withDelta : {false, true}) {
        const char *kind = withDelta ? "delta" : "complete";
        QTest::addRow("%s, signed size + 1", kind) << withDelta << u"extra byte"_s << exceeded;
        QTest::addRow("%s, one byte short", kind) << withDelta << u"one byte short"_s << size;
        QTest::addRow("%s, one byte altered", kind) << withDelta << u"one byte altered"_s << hash;
        QTest::addRow("%s, connection dropped mid-body", kind)
            << withDelta << u"connection dropped"_s << u"Artifact download failed: Connection closed"_s;
    }
}

void tst_LauncherUpdateService::downloadFaults()
{
    QFETCH(bool, withDelta);
    QFETCH(QString, fault);
    QFETCH(QString, expected);

    const QByteArray completeArchive = zip(completeEntries(QString()));
    // In the delta rows the complete package stays intact, because the fallback to it has to
    // succeed.
    const Served complete = served(completeArchive, withDelta ? QString() : fault);
    const Served delta = served(zip(deltaEntries(QString())), fault);
    // The folder of each download, seen as it starts.
    QList<QStringList> foldersAtStart;
    connect(m_service.get(), &LauncherUpdateService::progressChanged, this, [&](double progress) {
        if (progress == 0.02)
            foldersAtStart.append(stagingFolders());
    });
    // The warning must be announced before the update runs. Qt Test also fails the test if an
    // announced message does not appear, so this checks that the fallback is logged with its
    // reason.
    if (withDelta) {
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(u"launcher delta unavailable; using complete package: "_s + expected));
    }

    run(serve(complete, withDelta ? &delta : nullptr));
    if (!withDelta) {
        QCOMPARE(m_recorder->events.last(), u"failed"_s);
        QCOMPARE(m_recorder->failures, QStringList{expected});
        // A failed download takes its folder with it, so a user who tries again and again does not
        // fill the disk.
        QVERIFY(stagingFolders().isEmpty());

        // Tried again once the server sends the package whole.
        m_recorder->events.clear();
        m_recorder->failures.clear();
        // The recorded events had to be cleared first, or run() would see the earlier failure and
        // return before this update had ended.
        run(serve(served(completeArchive, QString())));
        QCOMPARE(m_recorder->events.last(), u"handedOff"_s);
        QCOMPARE(stagingFolders().size(), 1);
        QCOMPARE(readFile(updatesDirectory() + u'/' + stagingFolders().first() + u"/launcher.zip"_s),
                 completeArchive);
        return;
    }
    QCOMPARE(m_recorder->events.last(), u"handedOff"_s);
    QVERIFY(m_recorder->failures.isEmpty());
    QCOMPARE(m_recorder->messagesAt(0.02), (QStringList{u"Downloading smaller launcher update 0.2.0…"_s,
                                                        u"Downloading launcher update 0.2.0…"_s}));
    // The fallback starts over in a folder of its own. The delta's folder must be gone by then, as
    // one folder is seen at each start and the two names differ, so nothing of the failed package
    // can mix with the complete one.
    QCOMPARE(foldersAtStart.size(), 2);
    QCOMPARE(foldersAtStart.at(0).size(), 1);
    QCOMPARE(foldersAtStart.at(1).size(), 1);
    QVERIFY(foldersAtStart.at(0) != foldersAtStart.at(1));
    QCOMPARE(stagingFolders(), foldersAtStart.at(1));
    QCOMPARE(readFile(updatesDirectory() + u'/' + stagingFolders().first() + u"/launcher.zip"_s), completeArchive);
}

void tst_LauncherUpdateService::deltaUrlNotAllowed()
{
    const Served complete = served(zip(completeEntries(QString())), QString());
    const Served delta = served(zip(deltaEntries(QString())), QString());
    BackendLauncherRelease release = serve(complete, &delta);
    release.deltas.first().url.setScheme(u"http"_s);

    run(release);
    // Unlike a delta that fails to download or to check, a forbidden address does not lead to the
    // complete package. It ends the update before the first request, although the complete package
    // of this release could be used.
    QCOMPARE(m_recorder->failures, QStringList{u"The launcher update package URL is not allowed."_s});
    QVERIFY(stagingFolders().isEmpty());
    QVERIFY(m_backend->requests().isEmpty());
}

void tst_LauncherUpdateService::diskFullWhileDownloading_data()
{
    QTest::addColumn<qint64>("packageBytes");

    // Small enough to sit whole in a write buffer, whose loss only its
    // flush would tell, and larger than the free space.
    QTest::newRow("package smaller than a buffer") << qint64(6000);
    QTest::newRow("package of many buffers") << qint64(200000);
}

void tst_LauncherUpdateService::diskFullWhileDownloading()
{
    QFETCH(qint64, packageBytes);

    // Room for the signed release that is written first, and for no more.
    SmallFileSystem disk(updatesDirectory(), 4096);
    // Mounting may not be permitted where the test runs, and without a full disk there is nothing
    // to check, so the test is skipped and does not fail.
    if (!disk.isMounted())
        QSKIP(qPrintable(u"no small file system to fill: "_s + disk.error()));
    // The bytes need not form an archive, because the update has to end while they are written,
    // before anything opens them. Size and digest match what is served, so the full disk is the
    // one cause of failure.
    QByteArray package(packageBytes, Qt::Uninitialized);
    for (qint64 i = 0; i < packageBytes; ++i)
        package[i] = char(i * 131 % 251);

    run(serve(served(package, QString())));
    QCOMPARE(m_recorder->events.last(), u"failed"_s);
    // Both rows expect the same text, whether the write is refused early on or not until the
    // buffered bytes are flushed at the end.
    QCOMPARE(m_recorder->failures, QStringList{u"Could not write the launcher update package."_s});
    QVERIFY(stagingFolders().isEmpty());
}

void tst_LauncherUpdateService::packageProblems_data()
{
    QTest::addColumn<QString>("complete");
    QTest::addColumn<QString>("delta");
    QTest::addColumn<bool>("changeInstalledFile");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("expectedFailure");

    const QString extractionWarning = u"launcher update extraction failed: Unsafe launcher update archive path."_s;
    const QString fallback = u"launcher delta unavailable; using complete package: "_s;
    const QString cannotExtract = u"Could not extract the launcher update package."_s;
    // An empty expected failure means that the update has to be handed over. An empty delta
    // variant means that no delta is served, unless the row changes an installed file, which takes
    // a good delta to be noticed.
    const QString none;

    QTest::newRow("complete: ../x") << u"unsafe path"_s << none << false << QStringList{extractionWarning}
                                    << cannotExtract;
    QTest::newRow("complete: C:/x") << u"drive"_s << none << false << QStringList{extractionWarning}
                                    << cannotExtract;
    QTest::newRow("complete: symbolic link") << u"symbolic link"_s << none << false
                                             << QStringList{extractionWarning} << cannotExtract;
    QTest::newRow("complete: truncated")
        << u"truncated"_s << none << false << QStringList{u"^launcher update extraction failed: .+"_s}
        << cannotExtract;
    QTest::newRow("complete: no Fennrow") << u"no Fennrow"_s << none << false << QStringList()
                                          << u"Launcher update package is missing Fennrow."_s;
    // Two warnings are expected, first from the extraction and then from the fallback, which
    // repeats the reason. A complete package with the same kind of entry gives the first alone and
    // then fails with the general text.
    QTest::newRow("delta: ..\\x")
        << QString() << u"unsafe path"_s << false
        << QStringList{extractionWarning, fallback + u"Unsafe launcher update archive path."_s} << none;
    QTest::newRow("delta: truncated")
        << QString() << u"truncated"_s << false
        << QStringList{u"^launcher update extraction failed: .+"_s, u"^launcher delta unavailable; .+"_s} << none;
    QTest::newRow("delta: no plan") << QString() << u"no plan"_s << false
                                    << QStringList{fallback + u"The smaller launcher update is missing its update plan."_s}
                                    << none;
    QTest::newRow("delta: plan for another version")
        << QString() << u"plan for another version"_s << false
        << QStringList{fallback + u"Launcher delta plan fields are invalid."_s} << none;
    QTest::newRow("delta: unplanned dot-file")
        << QString() << u"unplanned dot-file"_s << false
        << QStringList{fallback + u"Launcher delta staging contains an unexpected file."_s} << none;
    QTest::newRow("delta: kept file changed in the installation")
        << QString() << QString() << true
        << QStringList{fallback + u"Update file does not match its declared hash: readme.txt"_s} << none;
    // After a fallback there is nothing left to try. The failure reported to the user is that of
    // the complete package, and the delta's reason stays in the log.
    QTest::newRow("delta falls back to a broken complete package")
        << u"no Fennrow"_s << u"no plan"_s << false
        << QStringList{fallback + u"The smaller launcher update is missing its update plan."_s}
        << u"Launcher update package is missing Fennrow."_s;
}

void tst_LauncherUpdateService::packageProblems()
{
    QFETCH(QString, complete);
    QFETCH(QString, delta);
    QFETCH(bool, changeInstalledFile);
    QFETCH(QStringList, warnings);
    QFETCH(QString, expectedFailure);

    const bool withDelta = !delta.isEmpty() || changeInstalledFile;
    // The archive is cut before its size and digest are taken, so the release describes the half
    // that is served. The download then passes its checks and the extraction is where it fails. A
    // zip file keeps its directory at the end, and that part is gone.
    const auto archive = [this](const QList<TestZipEntry> &entries, const QString &variant) {
        QByteArray bytes = zip(entries);
        if (variant == "truncated"_L1)
            bytes.truncate(bytes.size() / 2);
        return bytes;
    };
    const Served completeServed = served(archive(completeEntries(complete), complete), QString());
    const Served deltaServed = served(archive(deltaEntries(delta), delta), QString());
    // The first letter changes from r to R and the length stays the same, so the size still
    // matches and the digest alone can tell.
    if (changeInstalledFile) {
        QByteArray changed = installedReadme;
        changed[0] = 'R';
        QVERIFY(writeFile(m_installDir + u"/readme.txt"_s, changed));
    }
    // A leading ^ marks the text as a pattern, used where the test does not fix the wording that
    // follows the prefix. Other texts have to match exactly.
    for (const QString &warning : warnings) {
        if (warning.startsWith(u'^'))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        else
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    }

    run(serve(completeServed, withDelta ? &deltaServed : nullptr));
    if (expectedFailure.isEmpty()) {
        QCOMPARE(m_recorder->events.last(), u"handedOff"_s);
        // Both packages were asked for, the delta and then the complete one. The eleven arguments
        // below confirm that no delta plan reached the helper.
        QCOMPARE(m_backend->requests().size(), 2);
        QCOMPARE(stagingFolders().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_recordPath), 30000);
        QCOMPARE(recordedArguments().size(), 11);
    } else {
        QCOMPARE(m_recorder->events.last(), u"failed"_s);
        QCOMPARE(m_recorder->failures, QStringList{expectedFailure});
        QVERIFY(stagingFolders().isEmpty());
    }
    // Nothing escaped the package folder.
    QVERIFY(!QFileInfo::exists(updatesDirectory() + u"/escaped.txt"_s));
    QVERIFY(QDir(updatesDirectory()).entryList({u"escaped*"_s}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

void tst_LauncherUpdateService::helperCannotStart()
{
    run(serve(served(zip(completeEntries(u"helper cannot start"_s)), QString())));
    // The script's interpreter is missing, so the package is complete and passes its checks but
    // starting the helper fails. The last progress step, which announces the restart, may not be
    // reported before the start has succeeded.
    QCOMPARE(m_recorder->failures, QStringList{u"Could not start the launcher updater."_s});
    QVERIFY(!m_recorder->events.contains(u"handedOff"_s));
    QVERIFY(m_recorder->messagesAt(1.0).isEmpty());
    QVERIFY(stagingFolders().isEmpty());
}

void tst_LauncherUpdateService::deltaChecksLeaveWindowThread_data()
{
    QTest::addColumn<QString>("delta");
    QTest::addColumn<QString>("warning");

    QTest::newRow("hands over") << u"large file"_s << QString();
    QTest::newRow("falls back")
        << u"large file, last byte altered"_s
        << u"launcher delta unavailable; using complete package: "
           "Update file does not match its declared hash: assets/music.bin"_s;
}

void tst_LauncherUpdateService::deltaChecksLeaveWindowThread()
{
    QFETCH(QString, delta);
    QFETCH(QString, warning);

    const Served complete = served(zip(completeEntries(u"large file"_s)), QString());
    const Served deltaServed = served(zip(deltaEntries(delta)), QString());
    // Zeros compress to little, so both archives are small although each holds the 64 MiB file.
    // What keeps the complete one larger is the incompressible sounds file, which the delta leaves
    // out.
    QVERIFY(deltaServed.signedSize < complete.signedSize);
    const BackendLauncherRelease release = serve(complete, &deltaServed);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));

    // This thread turns the service's event loop, as the window's does.
    const qint64 before = bytesReadByThisThread();
    QVERIFY(before >= 0);
    run(release);
    const qint64 read = bytesReadByThisThread() - before;
    // The limit is 16 MiB. Hashing the large file once on this thread would read 67108864 bytes,
    // four times as much, whereas handling the small archives stays well below it.
    QVERIFY2(read < largeFile().size() / 4, qPrintable(u"read %1 bytes"_s.arg(read)));

    QCOMPARE(m_recorder->events.last(), u"handedOff"_s);
    QVERIFY(m_recorder->failures.isEmpty());
    QStringList paths;
    for (const BackendDouble::Request &request : m_backend->requests())
        paths.append(request.path);
    if (warning.isEmpty()) {
        QCOMPARE(paths, QStringList{u"/launcher/delta.zip"_s});
        QCOMPARE(m_recorder->messagesAt(0.72), QStringList{u"Checking installed launcher files…"_s});
    } else {
        QCOMPARE(paths, (QStringList{u"/launcher/delta.zip"_s, u"/launcher/complete.zip"_s}));
        QCOMPARE(m_recorder->messagesAt(0.02), (QStringList{u"Downloading smaller launcher update 0.2.0…"_s,
                                                            u"Downloading launcher update 0.2.0…"_s}));
        // The altered file is found among the staged files, which are checked first, so the update
        // falls back without having reached the installed files.
        QVERIFY(m_recorder->messagesAt(0.72).isEmpty());
    }
    // The fallback extracts a second package, so the stage is reported twice. The installing stage
    // is reached once in both rows, since the delta gives up before it.
    QCOMPARE(m_recorder->messagesAt(0.62).size(), warning.isEmpty() ? 1 : 2);
    QCOMPARE(m_recorder->messagesAt(0.8), QStringList{u"Installing launcher update…"_s});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_recordPath), 30000);
    QCOMPARE(recordedArguments().size(), warning.isEmpty() ? 15 : 11);
    QCOMPARE(stagingFolders().size(), 1);
}

void tst_LauncherUpdateService::destroyedDuringExtraction()
{
    // Large enough that the extraction is still running when the service
    // goes: stored files of 4 MiB each, written a block at a time.
    QList<TestZipEntry> entries = completeEntries(QString());
    for (int i = 0; i < 8; ++i)
        entries.append(TestZipEntry(u"data/%1.bin"_s.arg(i).toUtf8(), QByteArray(4 * 1024 * 1024, char('a' + i))));
    // The entries are stored without compression, so 32 MiB really pass through the archive and
    // the extraction takes time. Compressed runs of one letter would shrink to almost nothing.
    const BackendLauncherRelease release = serve(served(zip(entries, true), QString()));

    // Destroyed as soon as the extraction has written its first entries;
    // what the package holds is taken the moment the service is gone.
    QPointer<LauncherUpdateService> service = m_service.release();
    QFileSystemWatcher watcher;
    // The package folder exists by the time 0.62 is reported, so it can be watched from here on
    // and the first entry made in it is noticed.
    connect(service.data(), &LauncherUpdateService::progressChanged, this, [&](double progress) {
        if (progress == 0.62)
            watcher.addPath(updatesDirectory() + u'/' + stagingFolders().value(0) + u"/package"_s);
    });
    // The signal can come several times before the deletion and again after it, which is why the
    // guarded pointer is checked. deleteLater() leaves the deletion to the event loop, so the
    // service is not destroyed in the middle of one of its own calls.
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [&] {
        if (service)
            service->deleteLater();
    });
    QString package;
    QStringList afterDestruction;
    // QObject emits this from its own destructor, after the destructor of the service has
    // finished. Whatever changes on disk after this snapshot was therefore written by work that
    // outlived the service.
    connect(service.data(), &QObject::destroyed, this, [&] {
        const QStringList folders = stagingFolders();
        QCOMPARE(folders.size(), 1);
        package = updatesDirectory() + u'/' + folders.first() + u"/package"_s;
        afterDestruction = snapshot(package);
    });
    service->startUpdate(release, m_installDir);
    QTRY_VERIFY_WITH_TIMEOUT(service.isNull(), 60000);
    // An empty path would mean that the handler above had not completed its look at the folder,
    // and the comparison that follows would prove nothing.
    QVERIFY(!package.isEmpty());

    // Whatever still ran on a work thread has ended now; none of it wrote anything.
    WorkerThread::waitForDone();
    QCOMPARE(snapshot(package), afterDestruction);
    // A service that is destroyed midway reports neither a hand-over nor a failure.
    QVERIFY(!m_recorder->ended());
}

void tst_LauncherUpdateService::endedMidwayThenStartedAgain_data()
{
    QTest::addColumn<QString>("stage");
    // Whether the first update's folder must outlive the second update.
    QTest::addColumn<bool>("kept");
    QTest::newRow("killed while downloading") << u"downloading"_s << false;
    QTest::newRow("killed while extracting") << u"extracting"_s << false;
    QTest::newRow("handed over, helper ended") << u"helper ended"_s << false;
    QTest::newRow("handed over, helper still applying") << u"helper applying"_s << true;
}

void tst_LauncherUpdateService::endedMidwayThenStartedAgain()
{
    QFETCH(QString, stage);
    QFETCH(bool, kept);

    // The first update runs in a launcher process of its own, which is
    // killed at the stage or ends after its hand-over.
    const bool extracting = stage == "extracting"_L1;
    QList<TestZipEntry> entries = completeEntries(kept ? u"helper keeps running"_s : QString());
    if (stage == "downloading"_L1) {
        // Far more than the file's buffer holds, so that what arrived before
        // the stall reaches the disk.
        for (int i = 0; i < 8; ++i)
            entries.append(TestZipEntry(u"data/%1.bin"_s.arg(i).toUtf8(), incompressible()));
    }
    // The entries are stored, so the extraction has 32 MiB to write and is still busy when the
    // kill arrives after the first entry.
    if (extracting) {
        for (int i = 0; i < 8; ++i)
            entries.append(TestZipEntry(u"data/%1.bin"_s.arg(i).toUtf8(), QByteArray(4 * 1024 * 1024, char('a' + i))));
    }
    const QString firstPackage = m_dir->filePath(u"first-package.zip"_s);
    QVERIFY(writeTestZip(firstPackage, entries, extracting));
    qint64 helperId = 0;
    // The id belongs to a helper that would otherwise sleep for ten minutes, and the guard ends it
    // when a check fails as well. The script replaces itself with sleep by exec, which keeps the
    // recorded id valid. Zero has to be excluded because kill() would then signal the whole
    // process group, this test included.
    const auto endHelper = qScopeGuard([&helperId] {
        if (helperId > 0)
            ::kill(pid_t(helperId), SIGKILL);
    });

    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    launcher.start(QCoreApplication::applicationFilePath(),
                   {u"--launcher"_s, m_installDir, firstPackage, stage == "downloading"_L1 ? u"stall"_s : u"whole"_s});
    QVERIFY(launcher.waitForStarted(30000));
    // The watcher can call this again after the launcher has ended, when its process id is 0, and
    // a signal to 0 would hit the test's own process group.
    const auto killLauncher = [&launcher] {
        if (launcher.state() != QProcess::NotRunning && launcher.processId() > 0)
            ::kill(pid_t(launcher.processId()), SIGKILL);
    };
    // The folder has a random name and does not exist at first, so it is looked up anew at each
    // use. Until it appears, the path leads to a file that does not exist, whose size is 0, and
    // the waits below simply go on.
    const auto firstFolder = [] { return updatesDirectory() + u'/' + stagingFolders().value(0); };
    QFileSystemWatcher watcher;
    if (stage == "downloading"_L1) {
        // In this mode the launcher's server sends 262144 bytes and then pauses for ten minutes.
        // The 65536 bytes waited for are sure to be sent, and the download cannot finish before
        // the kill.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(firstFolder() + u"/launcher.zip"_s).size() >= 65536, 60000);
        killLauncher();
    } else if (extracting) {
        // The package folder is made before the download; the first entry
        // written into it is the extraction under way.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(firstFolder() + u"/package"_s).isDir(), 60000);
        connect(&watcher, &QFileSystemWatcher::directoryChanged, this, killLauncher);
        QVERIFY(watcher.addPath(firstFolder() + u"/package"_s));
    }
    QTRY_VERIFY_WITH_TIMEOUT(launcher.state() == QProcess::NotRunning, 60000);
    // A launcher killed at its stage shows as a crash. One that has handed over must have ended by
    // itself with code 0.
    if (!kept && stage != "helper ended"_L1) {
        QCOMPARE(launcher.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_recordPath), 60000);
        helperId = readFile(m_recordPath + u".pid"_s).toLongLong();
        QVERIFY(helperId > 0);
        // A helper that is still alive would rightly keep its folder, so the row where it has
        // ended must wait for that before the next update looks.
        if (!kept)
            QTRY_VERIFY_WITH_TIMEOUT(processEnded(helperId), 60000);
    }
    // Whichever way the launcher went, its folder is still there. It stays until a later start
    // clears it away.
    const QStringList left = stagingFolders();
    QCOMPARE(left.size(), 1);
    // The wait for the second helper looks for the same file, and the record of the first would
    // satisfy it too early.
    QFile::remove(m_recordPath);

    // The next start updates as if nothing had been left, and what was left
    // goes unless a helper still works from it.
    const QByteArray archive = zip(completeEntries(QString()));
    run(serve(served(archive, QString())));
    QCOMPARE(m_recorder->events.last(), u"handedOff"_s);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_recordPath), 60000);
    QStringList folders = stagingFolders();
    QCOMPARE(folders.size(), kept ? 2 : 1);
    QCOMPARE(folders.contains(left.first()), kept);
    if (kept)
        QVERIFY(QFileInfo(updatesDirectory() + u'/' + left.first() + u"/package/Fennrow"_s).isFile());
    folders.removeOne(left.first());
    QCOMPARE(readFile(updatesDirectory() + u'/' + folders.value(0) + u"/launcher.zip"_s), archive);
}

void tst_LauncherUpdateService::leftFolderWithRecordedProcess_data()
{
    // How far back the modification time of helper.pid is set, which is all that dates the record
    // when no start was written with it.
    QTest::addColumn<qint64>("recordedAgeSeconds");
    // Whether the launcher's own record is written (the id and the start of
    // its process), and how many clock ticks its start is moved by.
    QTest::addColumn<bool>("recordedByLauncher");
    QTest::addColumn<qint64>("recordedStartShift");
    QTest::addColumn<bool>("kept");
    // The id recorded is this test's own, so a process of that id runs.
    QTest::newRow("recorded after its process started") << qint64(0) << false << qint64(0) << true;
    // Ids come back into use: the process of that id now is not the helper
    // that was recorded, which had started before its id was written.
    QTest::newRow("recorded long before its process started")
        << qint64(2 * 24 * 3600) << false << qint64(0) << false;
    // The wall clock, which dates the file, was set forward (a clock kept in
    // local time corrected after the start): the process still runs.
    QTest::newRow("recorded with its start, clock set forward since")
        << qint64(2 * 24 * 3600) << true << qint64(0) << true;
    // The file is fresh and the id is running, so either of these would keep the folder. The
    // recorded start differs by one tick from that of the process with this id, and this alone has
    // to decide that it is another process.
    QTest::newRow("recorded with an earlier start") << qint64(0) << true << qint64(-1) << false;
}

void tst_LauncherUpdateService::leftFolderWithRecordedProcess()
{
    QFETCH(qint64, recordedAgeSeconds);
    QFETCH(bool, recordedByLauncher);
    QFETCH(qint64, recordedStartShift);
    QFETCH(bool, kept);

    const QString left = updatesDirectory() + u"/left-by-an-earlier-update"_s;
    const QString recorded = left + u"/helper.pid"_s;
    QVERIFY(writeFile(left + u"/launcher.zip"_s, "partial"_ba));
    if (recordedByLauncher) {
        QVERIFY(AbandonedStaging::recordHelper(left, QCoreApplication::applicationPid()));
        const QString start = left + u"/helper.start"_s;
        // The file holds two fields separated by a space, and the second is the start in clock
        // ticks. With a shift of -1, a start of 5000 is written back as 4999. A shift of 0 writes
        // the same value back.
        QList<QByteArray> fields = readFile(start).trimmed().split(' ');
        QCOMPARE(fields.size(), 2);
        fields[1] = QByteArray::number(fields.at(1).toLongLong() + recordedStartShift);
        QVERIFY(writeFile(start, fields.join(' ')));
    } else {
        QVERIFY(writeFile(recorded, QByteArray::number(QCoreApplication::applicationPid())));
    }
    // The time is set after the content is written, since writing would renew it. Opening the file
    // for reading and writing keeps the id in it, where opening it for writing alone would empty
    // it.
    QFile record(recorded);
    QVERIFY(record.open(QIODevice::ReadWrite));
    QVERIFY(record.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-recordedAgeSeconds),
                               QFileDevice::FileModificationTime));
    record.close();

    run(serve(served(zip(completeEntries(QString())), QString())));
    QCOMPARE(m_recorder->events.last(), u"handedOff"_s);
    // Left folders are judged while an update starts, so a complete update has to run before it
    // can be seen whether this one stayed.
    QCOMPARE(QFileInfo::exists(left), kept);
}

void tst_LauncherUpdateService::leftFolderWithOddRecord_data()
{
    QTest::addColumn<QString>("record");
    // "fifo": a FIFO that no process writes to; "link": a link to a file
    // outside the folder that holds the id of a running process.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("kept");
    QTest::newRow("helper.pid a FIFO") << u"helper.pid"_s << u"fifo"_s << false;
    // The id still tells, with the file's time.
    QTest::newRow("helper.start a FIFO") << u"helper.start"_s << u"fifo"_s << true;
    QTest::newRow("helper.pid a link out of the folder") << u"helper.pid"_s << u"link"_s << false;
}

// The folders are looked at on the window's thread as an update starts: a
// record that is not a regular file of the folder's own must neither stall
// the look nor speak for the folder.
void tst_LauncherUpdateService::leftFolderWithOddRecord()
{
    QFETCH(QString, record);
    QFETCH(QString, kind);
    QFETCH(bool, kept);

    const QString left = updatesDirectory() + u"/left-by-an-earlier-update"_s;
    QVERIFY(writeFile(left + u"/launcher.zip"_s, "partial"_ba));
    const QByteArray runningId = QByteArray::number(QCoreApplication::applicationPid());
    // For an odd helper.start the id is still recorded properly and just now, so it speaks for the
    // folder without the start.
    if (record != "helper.pid"_L1)
        QVERIFY(writeFile(left + u"/helper.pid"_s, runningId));
    const QByteArray odd = QFile::encodeName(left + u'/' + record);
    if (kind == "fifo"_L1) {
        QCOMPARE(::mkfifo(odd.constData(), 0600), 0);
    } else {
        const QString outside = m_dir->filePath(u"recorded-elsewhere"_s);
        QVERIFY(writeFile(outside, runningId));
        // The file outside holds the id of a running process. Following the link would keep the
        // folder, so its removal shows that the link was not trusted.
        QVERIFY(QFile::link(outside, QFile::decodeName(odd)));
    }

    QStringList abandoned;
    // Opening a FIFO for reading waits until something opens it for writing. On a thread of its
    // own, a look that gets stuck becomes a timeout below and does not hang the whole run.
    std::unique_ptr<QThread> look(
        QThread::create([&abandoned] { abandoned = AbandonedStaging::find(updatesDirectory(), QString()); }));
    look->start();
    // A look stuck in the FIFO's open is let go once the test has given up.
    const auto release = qScopeGuard([&] {
        // A thread must have ended before its QThread is destroyed, and this guard, declared
        // later, runs first. Opening the writing end without blocking succeeds only once a reader
        // is waiting, which lets that reader go on, and closing it gives the end of the file. It
        // repeats because the look may open the FIFO more than once.
        while (!look->wait(10)) {
            const int writer = ::open(odd.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(look->isFinished(), 30000);
    QCOMPARE(abandoned.contains(left), !kept);
}

void tst_LauncherUpdateService::injectedFaults_data()
{
    // A fault is written as fields separated by "|": the system call, a pattern that picks out the
    // call by its traced arguments, the error to return and, where given, the number of the
    // matching call at which the errors begin. A "|" inside a pattern would be taken for a
    // separator.
    QTest::addColumn<QString>("fault");
    // Empty: the update is handed over.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<bool>("helperStarts");
    // A folder an earlier update left, recorded for a helper that still runs
    // ("recorded"), the wall clock set forward since ("clock set forward"),
    // or none.
    QTest::addColumn<QString>("left");

    // QSaveFile holds what is written until its commit, which takes a
    // refused write for success unless the file was flushed before. Its
    // file is nameless where the file system allows.
    QTest::newRow("signed release not written") << uR"(write|/updates/[^/>]+/[^/>]+>(\(deleted\))?, "\{|error=EIO)"_s
                                                << u"Could not start the launcher updater."_s << QString()
                                                << false << QString();
    // The last bytes of a file on a network file system are refused at its
    // close only.
    QTest::newRow("package not closed") << uR"(close|/launcher\.zip>\)|error=EIO)"_s
                                        << u"Could not write the launcher update package."_s << QString() << false
                                        << QString();
    // Without its record the folder of a running helper looks abandoned to
    // the next start.
    QTest::newRow("helper not recorded") << uR"(linkat|/updates/[^/"]+/helper\.pid"|error=EIO)"_s
                                         << u"Could not start the launcher updater."_s
                                         << u"helper keeps running"_s << true << QString();
    // A record that cannot be read says nothing about its helper: the folder
    // waits for a start that can read it.
    QTest::newRow("helper id not opened")
        << uR"(openat|/helper\.pid"|error=EIO)"_s << QString() << QString() << true << u"recorded"_s;
    QTest::newRow("helper id not read")
        << uR"(read|/helper\.pid>|error=EIO)"_s << QString() << QString() << true << u"recorded"_s;
    QTest::newRow("helper id, no descriptor left")
        << uR"(openat|/helper\.pid"|error=EMFILE)"_s << QString() << QString() << true << u"recorded"_s;
    QTest::newRow("helper start not opened, clock set forward")
        << uR"(openat|/helper\.start"|error=EIO)"_s << QString() << QString() << true << u"clock set forward"_s;
    QTest::newRow("helper start not read, clock set forward")
        << uR"(read|/helper\.start>|error=EIO)"_s << QString() << QString() << true << u"clock set forward"_s;
    // A container's pids.max, the user's RLIMIT_NPROC, from the second
    // thread on: the first is the network's.
    QTest::newRow("no thread for the extraction") << u"clone3|.|error=EAGAIN|2"_s
                                              << u"Could not extract the launcher update package."_s << QString()
                                              << false << QString();
}

// An error at one system call of a launcher that updates, injected from
// outside it: the failure is reported with its text, no helper is left
// running and the staging folder goes; or the update goes on and a folder
// whose helper still runs stays.
void tst_LauncherUpdateService::injectedFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QString, variant);
    QFETCH(bool, helperStarts);
    QFETCH(QString, left);
    const QString unavailable = InjectedFaultRun::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));

    // The helpers the launchers start outlive them and become ours, so that
    // each is seen to end, however early it is ended.
    int error = 0;
    // From here on a helper whose launcher has exited becomes a child of this test, so it can be
    // listed, waited for and reaped.
    QVERIFY(Platform::setChildSubreaper(true, error));
    // Goes round until no child is left, since ending one process can hand over another. Each is
    // killed, waited for and reaped, because one that has ended but was not reaped stays in the
    // list of children.
    const auto endHelpers = [] {
        std::vector<std::int64_t> children;
        int error = 0;
        // A helper ended mid-command leaves that command to us as well.
        while (Platform::childProcessIds(::getpid(), children, error) && !children.empty()) {
            for (const std::int64_t child : children) {
                const Platform::ProcessHandle handle = Platform::ProcessHandle::open(child, error);
                if (handle.isValid() && handle.sendSignal(SIGKILL, error))
                    handle.state(-1, error);
                int exitCode = 0;
                Platform::reapChild(child, exitCode, error);
            }
        }
    };
    // The helpers are ended while they still belong to this process. Afterwards the setting is
    // taken back, so that later tests do not adopt processes.
    const auto stopReaping = qScopeGuard([&endHelpers] {
        endHelpers();
        int error = 0;
        Platform::setChildSubreaper(false, error);
    });

    const QString package = m_dir->filePath(u"package.zip"_s);
    QVERIFY(writeTestZip(package, completeEntries(variant)));
    // The helper recorded is this test's own process, which runs throughout.
    const QString leftFolder = updatesDirectory() + u"/left-by-an-earlier-update"_s;
    // The test macros return without a value, which a function that returns the command line
    // cannot do. Failures are collected here and checked after the run.
    bool prepared = true;
    // Called before every pass of the run, so it has to build the whole starting state anew: no
    // helper, no staging folder, no record, and the left folder if the row asks for one.
    const auto prepare = [&] {
        // The pass that finds the call hands off to a helper that stays.
        endHelpers();
        QDir(updatesDirectory()).removeRecursively();
        QFile::remove(m_recordPath);
        if (!left.isEmpty()) {
            prepared = prepared && writeFile(leftFolder + u"/launcher.zip"_s, "partial"_ba)
                && AbandonedStaging::recordHelper(leftFolder, QCoreApplication::applicationPid());
            // The start of the helper remains recorded while the id file becomes two days old. If
            // the start then cannot be read, the age alone would make the running process look
            // like a later one that got the same id, and the folder would be lost.
            if (left == "clock set forward"_L1) {
                QFile record(leftFolder + u"/helper.pid"_s);
                prepared = prepared && record.open(QIODevice::ReadWrite)
                    && record.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2),
                                          QFileDevice::FileModificationTime);
            }
        }
        return QStringList{QCoreApplication::applicationFilePath(), u"--launcher"_s, m_installDir, package,
                           u"whole"_s};
    };
    InjectedFaultRun run;
    QVERIFY2(run.run(prepare, QProcessEnvironment::systemEnvironment(), {InjectedFaultRun::parse(fault)}),
             qPrintable(run.error()));
    QVERIFY(prepared);
    QVERIFY(!run.killed());
    // These rows fail a read of the left record, which must not stop the update, and the folder
    // must still hold its file afterwards.
    if (message.isEmpty()) {
        QCOMPARE(run.exitCode(), 0);
        QVERIFY(QFileInfo::exists(leftFolder + u"/launcher.zip"_s));
        // Kept until a start reads a record that names no running helper.
        QVERIFY(writeFile(leftFolder + u"/helper.pid"_s, "0"_ba));
        // With an id that names no helper the folder counts as abandoned. It was therefore the
        // unreadable record that kept it during the run, and not something else about the folder.
        QVERIFY(AbandonedStaging::find(updatesDirectory(), QString()).contains(leftFolder));
        return;
    }
    QCOMPARE(run.exitCode(), 1);
    // The launcher prints the failure it was given to its standard error, so the text can be
    // checked from outside the process.
    QVERIFY2(run.standardError().contains(u"launcher update failed: "_s + message), qPrintable(run.standardError()));
    QVERIFY(stagingFolders().isEmpty());
    std::vector<std::int64_t> helpers;
    // A helper that was started and then ended by the launcher has become a child of this test and
    // stays listed until it is reaped. An empty list therefore means that none was started.
    QVERIFY(Platform::childProcessIds(::getpid(), helpers, error));
    QCOMPARE(!helpers.empty(), helperStarts);
    for (const std::int64_t helper : helpers)
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(helper), 30000);
    if (!helperStarts)
        QVERIFY(!QFileInfo::exists(m_recordPath));
}

void tst_LauncherUpdateService::catalogue_data()
{
    QTest::addColumn<QByteArray>("english");
    QTest::addColumn<QString>("french");

    // Every source text has to match the one in the service to the letter, including the ellipsis
    // character and the %1 placeholder, because the text is the key of the translation.
    const QList<std::pair<const char *, const char *>> rows{
        {"A launcher update is already running.", "Une mise à jour du lanceur est déjà en cours."},
        {"The launcher installation directory does not exist.", "Le dossier d'installation du lanceur n'existe pas."},
        {"The signed launcher release is invalid.", "La version signée du lanceur est invalide."},
        {"Could not create the launcher update staging directory.",
         "Impossible de créer le dossier temporaire de mise à jour du lanceur."},
        {"Could not create the launcher update package file.",
         "Impossible de créer le paquet de mise à jour du lanceur."},
        {"The launcher update package URL is not allowed.",
         "L'URL du paquet de mise à jour du lanceur n'est pas autorisée."},
        {"Launcher update exceeded its signed size.", "La mise à jour du lanceur dépasse sa taille signée."},
        {"Could not write the launcher update package.", "Impossible d'écrire le paquet de mise à jour du lanceur."},
        {"Launcher update size does not match its signed metadata.",
         "La taille de la mise à jour du lanceur ne correspond pas aux métadonnées signées."},
        {"Launcher update hash does not match its signed metadata.",
         "L'empreinte de la mise à jour du lanceur ne correspond pas aux métadonnées signées."},
        {"Could not extract the launcher update package.",
         "Impossible d'extraire le paquet de mise à jour du lanceur."},
        {"Launcher update package is missing %1.", "Le paquet de mise à jour du lanceur ne contient pas %1."},
        {"The smaller launcher update is missing its update plan.",
         "Le plan de mise à jour est absent de la mise à jour réduite du lanceur."},
        {"Could not start the launcher updater.", "Impossible de démarrer le programme de mise à jour du lanceur."},
        {"Launcher update download was cancelled.", "Le téléchargement de la mise à jour du lanceur a été annulé."},
        {"Launcher delta download was cancelled.",
         "Le téléchargement de la mise à jour réduite du lanceur a été annulé."},
        {"Downloading launcher update %1…", "Téléchargement de la mise à jour %1 du lanceur…"},
        {"Downloading smaller launcher update %1…", "Téléchargement de la mise à jour réduite %1 du lanceur…"},
        {"Downloading launcher update…", "Téléchargement de la mise à jour du lanceur…"},
        {"Checking launcher update package…", "Vérification du paquet de mise à jour du lanceur…"},
        {"Checking installed launcher files…", "Vérification des fichiers installés du lanceur…"},
        {"Installing launcher update…", "Installation de la mise à jour du lanceur…"},
        {"Restarting launcher…", "Redémarrage du lanceur…"},
    };
    for (const auto &[english, french] : rows)
        QTest::newRow(english) << QByteArray(english) << QString::fromUtf8(french);
}

void tst_LauncherUpdateService::catalogue()
{
    QFETCH(QByteArray, english);
    QFETCH(QString, french);
    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    // The first argument is the context under which the texts are filed, the class name. A text
    // missing from the catalogue comes back empty, so its row fails.
    QCOMPARE(translator.translate("LauncherUpdateService", english.constData()), french);
}

void tst_LauncherUpdateService::frenchTexts()
{
    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    // Installed before the update starts, because texts are translated when they are made and not
    // when they are shown. It is removed before the comparisons, so one that fails cannot leave
    // later tests in French.
    QCoreApplication::installTranslator(&translator);
    run(serve(served(zip(completeEntries(u"no Fennrow"_s)), QString())));
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(m_recorder->progress_.first().second, u"Téléchargement de la mise à jour 0.2.0 du lanceur…"_s);
    // The name Fennrow takes the place of %1 in the translated text, which shows that the
    // placeholder survived the translation.
    QCOMPARE(m_recorder->failures, QStringList{u"Le paquet de mise à jour du lanceur ne contient pas Fennrow."_s});
}

// A launcher that runs one update and ends after its hand-over (exit 0) or
// failure (exit 1), unless the test kills it first. It serves the package
// itself, all at once or ("stall") its first 256 KiB and then nothing.
// Arguments: --launcher <installation> <package> <whole|stall>
int launcherMain(const QStringList &arguments)
{
    // The program name counts, so four arguments follow it. Code 2 stands for a launcher that
    // could not be set up, apart from 0 for a hand-over and 1 for a failed update.
    if (arguments.size() != 5)
        return 2;
    // The same names as in initTestCase(), so that this process stages its update where the test
    // watches.
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setApplicationName(u"Tarnwick"_s);
    BackendDouble backend;
    backend.enableHttps();
    if (!backend.listen())
        return 2;
    BackendDouble::Answer package;
    package.body = readFile(arguments.at(3));
    // After the first 262144 bytes the next ones are due in 600000 ms, ten minutes, which is
    // longer than the test waits before it kills the process. A package no larger than that would
    // arrive whole and not stall.
    if (arguments.at(4) == "stall"_L1) {
        package.dripBytes = 262144;
        package.dripIntervalMs = 600000;
    }
    backend.addRoute("GET", u"/launcher/complete.zip"_s, package);
    HttpTransport transport(backend.url(), u"installation-id"_s);
    LauncherUpdateService service(&transport, nullptr);
    QObject::connect(&service, &LauncherUpdateService::handedOff, [] { QCoreApplication::exit(0); });
    QObject::connect(&service, &LauncherUpdateService::failed, [](const QString &message) {
        // injectedFaults() looks for this exact prefix in the captured output, followed by the
        // message of the service.
        std::fprintf(stderr, "launcher update failed: %s\n", qPrintable(message));
        QCoreApplication::exit(1);
    });
    // Once the loop turns: a start refused at once ends the launcher too.
    QTimer::singleShot(0, &service, [&] {
        // Size and digest are taken from the very bytes that are served, so an update here fails
        // only through what the test does to the process or its system calls.
        service.startUpdate(releaseOf(backend.url(u"/launcher/complete.zip"_s), package.body.size(),
                                      sha256(package.body), releaseVersion),
                            arguments.at(2));
    });
    return QCoreApplication::exec();
}

int main(int argc, char *argv[])
{
    // Before any thread exists: the small file system of the disk-full case
    // stays inside this process's own mount namespace.
    ReadOnlyMount::enterPrivateNamespace();
    QCoreApplication app(argc, argv);
    // The role is decided before Qt Test sees the arguments, as it would not know --launcher. The
    // launcher therefore shares the executable but runs no test.
    if (app.arguments().value(1) == "--launcher"_L1)
        return launcherMain(app.arguments());
    tst_LauncherUpdateService test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_launcherupdateservice.moc"
