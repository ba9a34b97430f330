/*
 * Runs RepairService::verifyFiles() and its helpers on a real installation in a temporary folder
 * and checks what they report, remember and log. init() builds the game, launcher files and
 * manifest and starts capturing messages. check() verifies that state, and repeated calls share
 * the file at cachePath, which lets tests tell a reused digest from a fresh one. The clock is
 * passed in, so a test can age files or act in the middle of a check: exhaust descriptors, record
 * threads, stop it. main() has two extra modes for checks that need a process of their own.
 */
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/FileIdentity.h"
#include "integrity/InstallationVerification.h"
#include "integrity/RepairService.h"
#include "platform/FileHandle.h"
#include "support/DescriptorLimit.h"
#include "support/InjectedFaultRun.h"
#include "support/InstallationFixture.h"

using namespace Qt::StringLiterals;
using namespace InstallationFixture;

namespace {

// Ten seconds ahead of the real clock: every file the test just wrote counts
// as settled, without waiting for it.
qint64 agedNow()
{
    // File times count in units of 100 ns, so 100,000,000 of them make the ten seconds.
    return Platform::currentFileTime() + Q_INT64_C(100000000);
}

// For the --verify-file mode, where the file cannot be opened and its age plays no part.
qint64 realNow()
{
    return Platform::currentFileTime();
}

// Global because a Qt message handler is a plain function with no object to write to. init()
// empties it for each test.
QStringList capturedMessages;

void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Level and text form one string, so comparing the list checks both. Debug, info and fatal
    // messages come out as "other".
    capturedMessages.append(u"%1 %2"_s.arg(type == QtWarningMsg ? u"warning"_s
                                           : type == QtCriticalMsg ? u"critical"_s
                                                                   : u"other"_s,
                                           message));
}

// Rewrites an existing file in place: it keeps its file id while its write and change times move
// on. The folder has to exist already.
bool overwrite(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, just like an empty one. Tests that depend on
// contents check for that first.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opens the file, so it needs read access and a free descriptor. A failure gives a warning, which
// lands in capturedMessages while a test runs, and the identity is returned as it stands.
FileIdentity identityOf(const QString &path)
{
    FileReader reader;
    FileIdentity identity;
    QString error;
    if (!reader.open(path, error) || !reader.readIdentity(identity, error))
        qWarning("%s", qPrintable(error));
    return identity;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// The second digest is the one the check believes the file has. Where a cache entry stands, that
// is the remembered digest, not one computed from the bytes.
QString shaMismatch(const QByteArray &expected, const QByteArray &found)
{
    return u"SHA-256 mismatch (expected %1, found %2)"_s.arg(hex(expected), hex(found));
}

QStringList numbered(int count)
{
    QStringList failures;
    for (int i = 0; i < count; ++i)
        failures.append(u"data/%1.bin: missing"_s.arg(i));
    return failures;
}

// Pins this thread to the first core it may run on, for as long as it
// lives: the checking pool's size follows the cores allowed.
class OneCore
{
public:
    // Pid 0 means the calling thread. On Linux, threads created later inherit its mask, so a pool
    // started while this object lives is confined too. If cores 2, 3 and 5 are allowed, the mask
    // becomes 2 alone.
    OneCore()
    {
        m_pinned = ::sched_getaffinity(0, sizeof m_allowed, &m_allowed) == 0;
        cpu_set_t single;
        CPU_ZERO(&single);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_allowed)) {
                CPU_SET(cpu, &single);
                break;
            }
        }
        // True only if both calls succeeded. If the mask could not be read, the second call is
        // skipped.
        m_pinned = m_pinned && ::sched_setaffinity(0, sizeof single, &single) == 0;
    }
    // Without this the following tests would stay on one core. After a failed pinning nothing is
    // written back, since m_allowed may hold no valid mask.
    ~OneCore()
    {
        if (m_pinned)
            ::sched_setaffinity(0, sizeof m_allowed, &m_allowed);
    }
    // A copy would restore the mask on its own destruction, while the first object still relies on
    // the pin.
    OneCore(const OneCore &) = delete;
    OneCore &operator=(const OneCore &) = delete;

    bool isPinned() const { return m_pinned; }

private:
    cpu_set_t m_allowed;
    bool m_pinned = false;
};

} // namespace

class InstallationVerificationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void passesIntactInstallation();
    void reportsDamagedFile_data();
    void reportsDamagedFile();
    void relaxedCheckIsPresenceOnly();
    void componentCheck_data();
    void componentCheck();
    void unknownBootstrapperDigestSkipsComponentCheck();
    void cacheStandsForUnchangedFiles();
    void unchangedInstallationKeepsCacheFile();
    void touchedFileIsHashedAgain();
    void changeWithSameSizeAndTimeIsCaught_data();
    void changeWithSameSizeAndTimeIsCaught();
    void unsettledFilesAreNotRemembered();
    void corruptCacheIsIgnoredAndRewritten_data();
    void corruptCacheIsIgnoredAndRewritten();
    void resultsFollowManifestOrder_data();
    void resultsFollowManifestOrder();
    void failedCacheSaveIsOnlyLogged();
    void entryOfUnlistedFileDropsOut();
    void stoppedCheckKeepsOldCache();
    void verifyFileRemembersActualDigest();
    void unreadableFileFailsHashing();
    void checkWithoutThreads_data();
    void checkWithoutThreads();
    void descriptorShortageFailsTheWholeCheck_data();
    void descriptorShortageFailsTheWholeCheck();
    void logsFailures_data();
    void logsFailures();
    void summarizesFailures_data();
    void summarizesFailures();
    void shaMismatchIsTranslated();

private:
    bool install(const GameDescription &description);
    InstallationVerification check(bool relaxed = false, const FileTimeSource &now = agedNow) const;
    // The index counts in manifest order, the same numbers that failedIndexes holds.
    QString filePath(int index) const { return installation.root + u'/' + manifest.files.at(index).path; }

    // init() replaces it, which deletes the folder of the test before.
    std::unique_ptr<QTemporaryDir> directory;
    Installation installation;
    GameManifest manifest;
    LauncherComponents components;
    QString cachePath;
    QtMessageHandler previousHandler = nullptr;
};

void InstallationVerificationTest::init()
{
    directory = std::make_unique<QTemporaryDir>();
    QVERIFY(directory->isValid());
    // The folders in this path do not exist yet. A full check creates them once it has something
    // to remember, and relaxedCheckIsPresenceOnly() relies on their absence.
    cachePath = directory->filePath(u"data/verification/varnoke-2006-0123456789abcdef.json"_s);
    QVERIFY(install(standardGame()));
    QString error;
    QVERIFY2(createLauncherComponents(directory->filePath(u"launcher"_s), "MZ bootstrapper build 7", components, error),
             qPrintable(error));
    capturedMessages.clear();
    // Installed last, so trouble during setup still reaches the usual output. From here until
    // cleanup() messages are collected instead of shown.
    previousHandler = qInstallMessageHandler(captureMessage);
}

void InstallationVerificationTest::cleanup()
{
    qInstallMessageHandler(previousHandler);
}

// Tests also call this to put another game into the same folder. It replaces installation and
// manifest, so earlier indexes may mean other files, while cachePath and components stay as they
// are.
bool InstallationVerificationTest::install(const GameDescription &description)
{
    QString error;
    if (!createInstallation(directory->filePath(u"game"_s), description, installation, error)
        || !installation.parseManifest(manifest, error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

// Verifies the current members. With the default clock, files written a moment ago count as
// settled and are remembered. A second full check reads the cache the first one left, so the order
// of calls matters.
InstallationVerification InstallationVerificationTest::check(bool relaxed, const FileTimeSource &now) const
{
    return RepairService::verifyFiles(manifest, installation.root, cachePath, components.bootstrapperPath,
                                      components.bootstrapperSize, components.bootstrapperSha256, relaxed, now);
}

void InstallationVerificationTest::passesIntactInstallation()
{
    const InstallationVerification result = check();
    QCOMPARE(result.failures, QStringList());
    QCOMPARE(result.failedIndexes, QList<int>());
    QVERIFY(!result.componentCheckFailed);
    QVERIFY(result.error.isEmpty());

    // Every settled file is remembered, executables and libraries included.
    const VerificationCache cache = loadVerificationCache(cachePath);
    QCOMPARE(cache.size(), manifest.files.size());
    for (int i = 0; i < manifest.files.size(); ++i) {
        const VerificationCacheEntry *entry = findVerificationCacheEntry(cache, manifest.files.at(i));
        QVERIFY(entry);
        QCOMPARE(entry->sha256, manifest.files.at(i).sha256);
        QCOMPARE(entry->identity, identityOf(filePath(i)));
    }
    QVERIFY(capturedMessages.isEmpty());
}

void InstallationVerificationTest::reportsDamagedFile_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("index");
    // Index 0 is the client, 1 the library, 2 another executable, and 3 to 5 are data files.
    QTest::newRow("missing data file") << u"remove"_s << 3;
    QTest::newRow("folder in place of client") << u"folder"_s << 0;
    QTest::newRow("one byte longer") << u"append"_s << 4;
    QTest::newRow("empty library") << u"empty"_s << 1;
    QTest::newRow("flipped byte in data file") << u"flip"_s << 5;
    QTest::newRow("flipped byte in executable") << u"flip"_s << 2;
}

void InstallationVerificationTest::reportsDamagedFile()
{
    QFETCH(QString, damage);
    QFETCH(int, index);

    // A first check leaves a cache behind, which must not hide the damage.
    QCOMPARE(check().failures, QStringList());

    const GameManifestFile &file = manifest.files.at(index);
    const QString path = filePath(index);
    QByteArray bytes = readAll(path);
    QString reason;
    if (damage == "remove"_L1) {
        QVERIFY(QFile::remove(path));
        reason = u"missing"_s;
    } else if (damage == "folder"_L1) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
        reason = u"not a regular file"_s;
    } else if (damage == "append"_L1) {
        QVERIFY(overwrite(path, bytes + 'x'));
        // The size is compared before anything is hashed, so a change of length is reported as
        // such and without a digest.
        reason = u"size mismatch (expected %1 bytes, found %2)"_s.arg(file.size).arg(file.size + 1);
    } else if (damage == "empty"_L1) {
        QVERIFY(overwrite(path, QByteArray()));
        reason = u"size mismatch (expected %1 bytes, found 0)"_s.arg(file.size);
    } else {
        // One bit changes and the length stays, so only the digest can tell.
        bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x01);
        QVERIFY(overwrite(path, bytes));
        reason = shaMismatch(file.sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }

    const InstallationVerification result = check();
    QCOMPARE(result.failedIndexes, QList<int>{index});
    QCOMPARE(result.failures, QStringList{file.path + u": "_s + reason});
    QVERIFY(!result.componentCheckFailed);
}

void InstallationVerificationTest::relaxedCheckIsPresenceOnly()
{
    // Files 3 and 4 have wrong contents but exist, which is enough for the relaxed check. Only the
    // removed file 5 may fail.
    QVERIFY(overwrite(filePath(3), QByteArray()));
    QVERIFY(overwrite(filePath(4), "corrupt"));
    QVERIFY(QFile::remove(filePath(5)));
    // 23 characters, as many as the text init() gave the bootstrapper, so the size does not reveal
    // the swap. The component check has to catch it by digest even in relaxed mode.
    QVERIFY(overwrite(components.bootstrapperPath, "MZ other bootstrapper!!"));

    const InstallationVerification result = check(true);
    QCOMPARE(result.failedIndexes, QList<int>{5});
    QCOMPARE(result.failures, QStringList{manifest.files.at(5).path + u": missing"_s});
    QVERIFY(result.componentCheckFailed);
    // Neither created nor read.
    QVERIFY(!QFileInfo::exists(cachePath));
    QVERIFY(!QFileInfo::exists(QFileInfo(cachePath).absolutePath()));

    // An existing cache file stays exactly as it was.
    QVERIFY(QDir().mkpath(QFileInfo(cachePath).absolutePath()));
    QVERIFY(overwrite(cachePath, "not a cache"));
    const FileIdentity before = identityOf(cachePath);
    QCOMPARE(check(true).failedIndexes, QList<int>{5});
    // Equal bytes alone would not rule out a rewrite with the same contents; the identity does.
    QCOMPARE(identityOf(cachePath), before);
    QCOMPARE(readAll(cachePath), "not a cache"_ba);
}

void InstallationVerificationTest::componentCheck_data()
{
    QTest::addColumn<QString>("bootstrapper");
    QTest::addColumn<bool>("relaxed");
    QTest::addColumn<bool>("failed");

    for (const bool relaxed : {false, true}) {
        const char *mode = relaxed ? "relaxed" : "full";
        // "keep" matches no branch in componentCheck(), so the bootstrapper stays as init() made
        // it. Both modes expect the same answers, two times five rows.
        QTest::addRow("%s, matching", mode) << u"keep"_s << relaxed << false;
        QTest::addRow("%s, same size other bytes", mode) << u"other bytes"_s << relaxed << true;
        QTest::addRow("%s, other size", mode) << u"other size"_s << relaxed << true;
        QTest::addRow("%s, missing", mode) << u"remove"_s << relaxed << true;
        QTest::addRow("%s, folder", mode) << u"folder"_s << relaxed << true;
    }
}

void InstallationVerificationTest::componentCheck()
{
    QFETCH(QString, bootstrapper);
    QFETCH(bool, relaxed);
    QFETCH(bool, failed);

    const QString path = components.bootstrapperPath;
    if (bootstrapper == "other bytes"_L1) {
        QByteArray bytes = readAll(path);
        // The original begins with "MZ", so this changes one byte and keeps the size.
        bytes[0] = 'Z';
        QVERIFY(overwrite(path, bytes));
    } else if (bootstrapper == "other size"_L1) {
        QVERIFY(overwrite(path, readAll(path) + "!"));
    } else if (bootstrapper == "remove"_L1) {
        QVERIFY(QFile::remove(path));
    } else if (bootstrapper == "folder"_L1) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
    }

    // The game files are fine; only the component check may fail.
    const InstallationVerification result = check(relaxed);
    QCOMPARE(result.componentCheckFailed, failed);
    QCOMPARE(result.failures, QStringList());
    QCOMPARE(result.failedIndexes, QList<int>());
}

void InstallationVerificationTest::unknownBootstrapperDigestSkipsComponentCheck()
{
    // What a development launcher without an inventory passes on.
    QVERIFY(QFile::remove(components.bootstrapperPath));
    for (const bool relaxed : {false, true}) {
        // The bootstrapper file is gone, so a component check that ran would have to fail. Passing
        // in both modes shows that it was left out.
        const InstallationVerification result = RepairService::verifyFiles(
            manifest, installation.root, cachePath, components.bootstrapperPath, -1, QByteArray(), relaxed, agedNow);
        QVERIFY(!result.componentCheckFailed);
        QCOMPARE(result.failures, QStringList());
    }
}

void InstallationVerificationTest::cacheStandsForUnchangedFiles()
{
    // Executables and libraries in any letter case, and a data file whose
    // name merely contains ".exe".
    GameDescription description = standardGame();
    // The three additions become indexes 6, 7 and 8, behind the six standard files.
    description.files.append(generatedFile(u"tools/Patcher.EXE"_s, 300, 61));
    description.files.append(generatedFile(u"tools/Codec.Dll"_s, 200, 62));
    description.files.append(generatedFile(u"VarnokeData/setup.exe.txt"_s, 50, 63));
    QVERIFY(install(description));
    QCOMPARE(check().failures, QStringList());

    // Give data files, the client, the library and the other executables a
    // wrong remembered digest. Only the data files' may stand: executables
    // and libraries are read on every check.
    VerificationCache cache = loadVerificationCache(cachePath);
    const QByteArray wrong(32, '\x5a');
    const QList<int> damaged{0, 1, 3, 6, 7, 8};
    for (const int index : damaged) {
        // The identity stays and only the digest changes, so the entry still matches the file on
        // disk. Working on a copy avoids holding a pointer into the cache while it is modified.
        VerificationCacheEntry entry = *findVerificationCacheEntry(cache, manifest.files.at(index));
        entry.sha256 = wrong;
        insertVerificationCacheEntry(cache, manifest.files.at(index).path, entry);
    }
    QVERIFY(saveVerificationCache(cache, cachePath));

    const InstallationVerification result = check();
    // Files 3 and 8 fail although their bytes are intact, so they were not read. 0, 1, 6 and 7
    // pass in spite of their wrong entries, so they were.
    QCOMPARE(result.failedIndexes, (QList<int>{3, 8}));
    QCOMPARE(result.failures,
             (QStringList{manifest.files.at(3).path + u": "_s + shaMismatch(manifest.files.at(3).sha256, wrong),
                          manifest.files.at(8).path + u": "_s + shaMismatch(manifest.files.at(8).sha256, wrong)}));

    // The rewritten cache keeps what this run found.
    const VerificationCache rewritten = loadVerificationCache(cachePath);
    for (const int index : damaged) {
        // Files that were read go back with their true digest. 3 and 8 keep the wrong one, because
        // nothing in that run looked at their bytes.
        const bool alwaysHashed = index != 3 && index != 8;
        QCOMPARE(findVerificationCacheEntry(rewritten, manifest.files.at(index))->sha256,
                 alwaysHashed ? manifest.files.at(index).sha256 : wrong);
    }
}

void InstallationVerificationTest::unchangedInstallationKeepsCacheFile()
{
    QCOMPARE(check().failures, QStringList());
    const QByteArray bytes = readAll(cachePath);
    const FileIdentity before = identityOf(cachePath);
    QVERIFY(!bytes.isEmpty());

    QCOMPARE(check().failures, QStringList());
    // The same identity shows that the cache file was not written again, although executables and
    // libraries were hashed once more.
    QCOMPARE(identityOf(cachePath), before);
    QCOMPARE(readAll(cachePath), bytes);
}

void InstallationVerificationTest::touchedFileIsHashedAgain()
{
    QCOMPARE(check().failures, QStringList());
    VerificationCache cache = loadVerificationCache(cachePath);
    const FileIdentity before = identityOf(cachePath);

    // A wrong remembered digest for a file that is then written again with
    // its right bytes: the new identity makes the check read it.
    VerificationCacheEntry entry = *findVerificationCacheEntry(cache, manifest.files.at(4));
    entry.sha256 = QByteArray(32, '\x11');
    insertVerificationCacheEntry(cache, manifest.files.at(4).path, entry);
    QVERIFY(saveVerificationCache(cache, cachePath));
    QVERIFY(overwrite(filePath(4), readAll(filePath(4))));
    // Size and file id are the same, so only the times can differ. If they did not, the old entry
    // would still match and the test would prove nothing.
    QVERIFY(!(identityOf(filePath(4)) == entry.identity));

    QCOMPARE(check().failures, QStringList());
    const VerificationCache rewritten = loadVerificationCache(cachePath);
    QVERIFY(!(identityOf(cachePath) == before));
    const VerificationCacheEntry *updated = findVerificationCacheEntry(rewritten, manifest.files.at(4));
    QVERIFY(updated);
    QCOMPARE(updated->identity, identityOf(filePath(4)));
    QCOMPARE(updated->sha256, manifest.files.at(4).sha256);
    for (const int index : {0, 1, 2, 3, 5})
        QCOMPARE(*findVerificationCacheEntry(rewritten, manifest.files.at(index)),
                 *findVerificationCacheEntry(cache, manifest.files.at(index)));
}

void InstallationVerificationTest::changeWithSameSizeAndTimeIsCaught_data()
{
    QTest::addColumn<bool>("replaceFile");
    QTest::newRow("rewritten in place") << false;
    QTest::newRow("replaced by another file") << true;
}

void InstallationVerificationTest::changeWithSameSizeAndTimeIsCaught()
{
    QFETCH(bool, replaceFile);
    const int index = 3;
    const QString path = filePath(index);
    QCOMPARE(check().failures, QStringList());
    const FileIdentity before = identityOf(path);

    // The old write time to the nanosecond.
    struct stat old;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &old), 0);
    QByteArray bytes = readAll(path);
    bytes[0] = char(bytes.at(0) ^ 0x40);
    // A replacement is written beside the file and later renamed over it, which gives the path
    // another file id. Writing in place keeps the id and leaves the change time as the only trace.
    const QString written = replaceFile ? path + u".new"_s : path;
    QVERIFY(overwrite(written, bytes));
    // utimensat() takes the access time first, then the write time. It restores the write time,
    // but the kernel sets the change time to the present as it does so.
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(written).constData(), times, 0), 0);
    if (replaceFile)
        QVERIFY(::rename(QFile::encodeName(written).constData(), QFile::encodeName(path).constData()) == 0);

    const FileIdentity after = identityOf(path);
    // Confirms the setup before the check runs: size and write time give nothing away, and the
    // change time or the file id does.
    QCOMPARE(after.size, before.size);
    QCOMPARE(after.lastWriteTime, before.lastWriteTime);
    QVERIFY(after.changeTime != before.changeTime || after.fileId != before.fileId);

    const InstallationVerification result = check();
    QCOMPARE(result.failedIndexes, QList<int>{index});
    QCOMPARE(result.failures, QStringList{manifest.files.at(index).path + u": "_s
                                          + shaMismatch(manifest.files.at(index).sha256,
                                                        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256))});
}

void InstallationVerificationTest::unsettledFilesAreNotRemembered()
{
    // The clock stands at a file's last change, so it is unsettled however
    // long the machine took since it was written.
    const auto changedAt = [](const QString &path) {
        const FileIdentity identity = identityOf(path);
        // The later of the two counts, because restoring an old write time still moves the change
        // time.
        return qMax(identity.lastWriteTime, identity.changeTime);
    };
    // The earliest change over the whole list: with the clock there, no file has a change in the
    // past, so none is settled. Using the latest would let a file written first count as settled
    // on a slow machine.
    qint64 firstChange = changedAt(filePath(0));
    for (int i = 1; i < manifest.files.size(); ++i)
        firstChange = qMin(firstChange, changedAt(filePath(i)));

    // Written moments ago: checked, but not remembered, so no cache file.
    QCOMPARE(check(false, [firstChange] { return firstChange; }).failures, QStringList());
    // With nothing to remember, no cache file is written, not even an empty one.
    QVERIFY(!QFileInfo::exists(cachePath));

    QCOMPARE(check(false, agedNow).failures, QStringList());
    QCOMPARE(loadVerificationCache(cachePath).size(), manifest.files.size());

    // A file written again drops out of the cache until it has settled.
    QVERIFY(overwrite(filePath(3), readAll(filePath(3))));
    // At this clock file 3 is sure to be unsettled. The others changed earlier, by however long
    // the setup took, so nothing is asserted about them.
    const qint64 rewrittenAt = changedAt(filePath(3));
    QCOMPARE(check(false, [rewrittenAt] { return rewrittenAt; }).failures, QStringList());
    const VerificationCache cache = loadVerificationCache(cachePath);
    QVERIFY(!findVerificationCacheEntry(cache, manifest.files.at(3)));
}

void InstallationVerificationTest::corruptCacheIsIgnoredAndRewritten_data()
{
    QTest::addColumn<QByteArray>("tail");
    // Adds an array element with a negative size. The file is still JSON, but one bad entry makes
    // the whole cache count as empty.
    QTest::newRow("one bad entry") << QByteArray(",{\"path\":\"x\",\"size\":-5}");
    // Closes the array a second time, so the file is no longer JSON.
    QTest::newRow("cut short") << QByteArray("]");
}

void InstallationVerificationTest::corruptCacheIsIgnoredAndRewritten()
{
    QFETCH(QByteArray, tail);
    QCOMPARE(check().failures, QStringList());

    // A wrong digest for a data file in a cache that is otherwise broken: if
    // any of it were used, the data file would fail.
    VerificationCache cache = loadVerificationCache(cachePath);
    VerificationCacheEntry entry = *findVerificationCacheEntry(cache, manifest.files.at(3));
    entry.sha256 = QByteArray(32, '\x22');
    insertVerificationCacheEntry(cache, manifest.files.at(3).path, entry);
    QVERIFY(saveVerificationCache(cache, cachePath));
    QByteArray bytes = readAll(cachePath);
    // In the compact JSON schemaVersion follows the array of entries, so this finds the closing
    // bracket and the tail goes in just before it. With another layout end would be -1, which the
    // next line catches.
    const qsizetype end = bytes.lastIndexOf("],\"schemaVersion\"");
    QVERIFY(end > 0);
    bytes.insert(end, tail);
    QVERIFY(overwrite(cachePath, bytes));
    QVERIFY(loadVerificationCache(cachePath).isEmpty());

    QCOMPARE(check().failures, QStringList());
    const VerificationCache rewritten = loadVerificationCache(cachePath);
    QCOMPARE(rewritten.size(), manifest.files.size());
    QCOMPARE(findVerificationCacheEntry(rewritten, manifest.files.at(3))->sha256, manifest.files.at(3).sha256);
}

void InstallationVerificationTest::resultsFollowManifestOrder_data()
{
    QTest::addColumn<bool>("oneCore");
    QTest::newRow("every core") << false;
    QTest::newRow("one core") << true;
}

void InstallationVerificationTest::resultsFollowManifestOrder()
{
    QFETCH(bool, oneCore);
    // Optional, so the pin exists only in the one-core row. It lasts until the test returns and
    // thus covers check() below.
    std::optional<OneCore> pinned;
    if (oneCore) {
        pinned.emplace();
        QVERIFY(pinned->isPinned());
        QCOMPARE(QThread::idealThreadCount(), 1);
    }

    // Enough files of uneven sizes for the threads to finish out of order.
    GameDescription description = standardGame(0);
    // The sizes range from 0 bytes, for part0, to 12 * 9000 + 2 = 108002, for part38.
    for (int i = 0; i < 400; ++i)
        description.files.append(generatedFile(u"VarnokeData/part%1.bin"_s.arg(i), (i % 13) * 9000 + (i % 3), quint64(i)));
    QVERIFY(install(description));

    QList<int> expected;
    QStringList expectedFailures;
    // Steps of 7 alternate between odd and even: 3 is removed, 10 grows by two bytes, 17 is
    // removed. The expected lists grow by rising index, the order required whichever thread
    // finishes first.
    for (int i = 3; i < manifest.files.size(); i += 7) {
        const QString path = filePath(i);
        const GameManifestFile &file = manifest.files.at(i);
        if (i % 2) {
            QVERIFY(QFile::remove(path));
            expectedFailures.append(file.path + u": missing"_s);
        } else {
            QVERIFY(overwrite(path, readAll(path) + "++"));
            expectedFailures.append(file.path + u": size mismatch (expected %1 bytes, found %2)"_s.arg(file.size).arg(file.size + 2));
        }
        expected.append(i);
    }

    // Every hashed file asks for the time once, on the thread that checks it.
    QMutex mutex;
    QSet<QThread *> threads;
    const FileTimeSource recordingNow = [&] {
        // Several checking threads may call this at once, so the set needs the lock.
        const QMutexLocker locker(&mutex);
        threads.insert(QThread::currentThread());
        return agedNow();
    };

    const InstallationVerification result = check(false, recordingNow);
    QCOMPARE(result.failedIndexes, expected);
    QCOMPARE(result.failures, expectedFailures);
    // Neither kind of damaged file is remembered: one is gone, the other is refused for its size
    // before hashing.
    QCOMPARE(loadVerificationCache(cachePath).size(), manifest.files.size() - expected.size());

    // Only the private pool of one to four threads checks files, never the
    // thread that waits for them.
    QVERIFY(!threads.isEmpty());
    QVERIFY(!threads.contains(QThread::currentThread()));
    // Sixteen cores allow 4 threads, two cores allow 2. This is an upper bound, since a thread may
    // find no file left to take. With one core the number is exact, because the set is not empty.
    QVERIFY2(threads.size() <= std::clamp(QThread::idealThreadCount(), 1, 4),
             qPrintable(QString::number(threads.size())));
    if (oneCore)
        QCOMPARE(threads.size(), 1);
}

void InstallationVerificationTest::failedCacheSaveIsOnlyLogged()
{
    QVERIFY(overwrite(directory->filePath(u"blocker"_s), "file"));
    // The blocker is a regular file, so no folder can be made below it and saving has to fail.
    // init() sets cachePath again for the next test.
    cachePath = directory->filePath(u"blocker/verification/cache.json"_s);

    const InstallationVerification result = check();
    QCOMPARE(result.failures, QStringList());
    QVERIFY(!result.componentCheckFailed);
    QVERIFY(result.error.isEmpty());
    QCOMPARE(capturedMessages, QStringList{u"warning installation verification cache could not be saved at "_s + cachePath});
}

// Every listed file keeps its entry, but the loaded cache remembers one more
// file: the cache is written again without it.
void InstallationVerificationTest::entryOfUnlistedFileDropsOut()
{
    QCOMPARE(check().failures, QStringList());
    const VerificationCache listed = loadVerificationCache(cachePath);
    QCOMPARE(listed.size(), manifest.files.size());
    VerificationCache withUnlisted = listed;
    // A well-formed entry under a path the manifest does not list. It has to go for being
    // unlisted, not for being broken.
    insertVerificationCacheEntry(withUnlisted, u"VarnokeData/removed.bin"_s,
                                 *findVerificationCacheEntry(listed, manifest.files.at(0)));
    QVERIFY(saveVerificationCache(withUnlisted, cachePath));

    QCOMPARE(check().failures, QStringList());
    QCOMPARE(loadVerificationCache(cachePath), listed);
    QVERIFY(capturedMessages.isEmpty());
}

// The new cache is written while the files are still being checked; a check
// stopped after that began leaves the old file as it was, and nothing else
// in its folder.
void InstallationVerificationTest::stoppedCheckKeepsOldCache()
{
    // Enough files for the new cache to leave in several pieces before the
    // check is stopped; one checking thread, so that they are checked in
    // order.
    const OneCore pinned;
    QVERIFY(pinned.isPinned());
    GameDescription description = standardGame(0);
    // The folders run from Region0000 to Region2999 and the sizes from 64 to 70 bytes. The number
    // of entries is what makes the cache file large.
    for (int i = 0; i < 3000; ++i)
        description.files.append(generatedFile(u"VarnokeData/Maps/Region%1/tile.vrk"_s.arg(i, 4, 10, QChar(u'0')),
                                               64 + i % 7, quint64(i)));
    QVERIFY(install(description));
    QCOMPARE(check().failures, QStringList());
    const QByteArray before = readAll(cachePath);
    QVERIFY(!before.isEmpty());

    // The first file changed: the new cache differs from its first entry on.
    QVERIFY(overwrite(filePath(0), readAll(filePath(0))));

    // The new file may have no name until it is complete; it is found
    // among this process's open files.
    const QDir cacheFolder = QFileInfo(cachePath).dir();
    const QString cacheFile = cacheFolder.absoluteFilePath(QFileInfo(cachePath).fileName());
    const auto openNewCacheFiles = [&] {
        QStringList found;
        const QFileInfoList descriptors = QDir(u"/proc/self/fd"_s).entryInfoList(QDir::System | QDir::Files);
        for (const QFileInfo &descriptor : descriptors) {
            const QString target = descriptor.symLinkTarget();
            // Picks descriptors that point into the cache folder, other than the old cache file.
            // The size test waits until some bytes have arrived, since an empty file would not
            // show that writing has begun.
            if (target.startsWith(cacheFolder.absolutePath() + u'/') && target != cacheFile && descriptor.size() > 0)
                found.append(target);
        }
        return found;
    };
    // Set on a checking thread while the check is running and looking at it, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> hashed{0};
    bool sawNewCache = false;
    const FileTimeSource stoppingNow = [&] {
        // Two thirds through, once the new cache is on its way to the disk.
        if (hashed.fetch_add(1) == 2000) {
            const QDeadlineTimer deadline(30000);
            // Yields because the process has a single core, which the writing of the cache needs
            // too. After 30 seconds the check is stopped anyway, and the QVERIFY on sawNewCache
            // fails in place of a test that hangs.
            while (!(sawNewCache = !openNewCacheFiles().isEmpty()) && !deadline.hasExpired())
                QThread::yieldCurrentThread();
            stop = true;
        }
        return agedNow();
    };
    // Written out because check() has no parameter for the stop flag.
    const InstallationVerification result =
        RepairService::verifyFiles(manifest, installation.root, cachePath, components.bootstrapperPath,
                                   components.bootstrapperSize, components.bootstrapperSha256, false, stoppingNow,
                                   &stop);
    QVERIFY(sawNewCache);
    QCOMPARE(result.error, u"The installation check was stopped."_s);
    QCOMPARE(readAll(cachePath), before);
    // Hidden files are listed as well, so a temporary file left behind would show up whatever its
    // name. The next line does the same for files without a name that are still open.
    QCOMPARE(cacheFolder.entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(cachePath).fileName()});
    QCOMPARE(openNewCacheFiles(), QStringList());
    QVERIFY(capturedMessages.isEmpty());
}

void InstallationVerificationTest::verifyFileRemembersActualDigest()
{
    const GameManifestFile file = manifest.files.at(3);
    const QString path = filePath(3);

    // The fourth argument asks for the relaxed check. The file exists, so it passes, but nothing
    // was read and there is no digest to remember.
    FileVerification result = verifyFile(file, path, VerificationCache(), true, agedNow);
    QVERIFY(result.error.isEmpty());
    QVERIFY(!result.cacheEntry);

    // The clock at the file's last change: unsettled, however long ago it was written.
    const FileIdentity identity = identityOf(path);
    const qint64 changedAt = qMax(identity.lastWriteTime, identity.changeTime);
    result = verifyFile(file, path, VerificationCache(), false, [changedAt] { return changedAt; });
    QVERIFY(result.error.isEmpty());
    QVERIFY(!result.cacheEntry);

    QByteArray bytes = readAll(path);
    bytes[1] = char(bytes.at(1) ^ 0x02);
    QVERIFY(overwrite(path, bytes));
    result = verifyFile(file, path, VerificationCache(), false, agedNow);
    const QByteArray actual = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    QCOMPARE(result.error, shaMismatch(file.sha256, actual));
    // A mismatch is remembered too, with the digest the bytes really have. A later check can then
    // report the damage without reading the file again; remembering the manifest's digest would
    // turn the damage into a pass.
    QVERIFY(result.cacheEntry);
    QCOMPARE(result.cacheEntry->sha256, actual);
    QCOMPARE(result.cacheEntry->identity, identityOf(path));

    // A wrong size is never hashed nor remembered.
    QVERIFY(overwrite(path, bytes + "x"));
    result = verifyFile(file, path, VerificationCache(), false, agedNow);
    QVERIFY(result.error.startsWith("size mismatch"_L1));
    QVERIFY(!result.cacheEntry);
}

void InstallationVerificationTest::unreadableFileFailsHashing()
{
    // Root reads every file, so the check runs in a copy of this program as
    // nobody, in a folder that user can reach.
    const QString shared = qEnvironmentVariable("HALVERN_TEST_SHARED_DIR");
    if (shared.isEmpty())
        QSKIP("needs tests/support/isolated-run (HALVERN_TEST_SHARED_DIR)");
    if (::geteuid() != 0)
        QSKIP("needs root to run a process as another user");
    QTemporaryDir game(shared + u"/game-XXXXXX"_s);
    QVERIFY(game.isValid());
    // QTemporaryDir opens its folder to the owner alone. The other user has to be able to pass
    // through it to reach the file.
    QCOMPARE(::chmod(QFile::encodeName(game.path()).constData(), 0755), 0);
    const QString path = game.filePath(u"locked.bin"_s);
    QVERIFY(overwrite(path, "locked"));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // setpriv switches user and group to 65534, drops root's supplementary groups and starts this
    // program in the --verify-file mode of main().
    process.start(u"setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                  QCoreApplication::applicationFilePath(), u"--verify-file"_s, path});
    QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QByteArray answer = process.readAllStandardOutput().trimmed();
    // A failure without an answer means the program did not get as far as the check, for instance
    // because a folder above it is closed to that user. An answer, once given, is judged below.
    if (process.exitCode() != 0 && answer.isEmpty())
        QSKIP("the test program cannot be run as an unprivileged user from where it was built");
    QCOMPARE(QString::fromUtf8(answer), u"hashing failed (Could not open %1 (system error 13))"_s.arg(path));
}

void InstallationVerificationTest::descriptorShortageFailsTheWholeCheck_data()
{
    QTest::addColumn<bool>("cached");
    QTest::newRow("without a cache") << false;
    QTest::newRow("with a cache") << true;
}

void InstallationVerificationTest::descriptorShortageFailsTheWholeCheck()
{
    QFETCH(bool, cached);
    // One checking thread, so that it already runs when descriptors run out.
    const OneCore pinned;
    QVERIFY(pinned.isPinned());
    QCOMPARE(QThread::idealThreadCount(), 1);

    QCOMPARE(check().failures, QStringList());
    // Executables and libraries are read even when a cache stands, so the clock below is reached
    // in both rows.
    if (!cached)
        QVERIFY(QFile::remove(cachePath));
    // Empty in the row without a cache. The comparison at the end then shows that no cache with
    // contents was written.
    const QByteArray cacheBefore = readAll(cachePath);
    // The sanitizers meet a log line's types here, not under the limit.
    qWarning().noquote() << "before the limit:" << cachePath;
    capturedMessages.clear();

    // The installation is intact; once the first file is read this process
    // can open no further one.
    std::unique_ptr<DescriptorLimit> limit;
    // Runs on the checking thread. The first call sets the limit and later calls leave it in
    // place. It is held outside the lambda so that the test can lift it.
    const FileTimeSource exhaustingNow = [&] {
        if (!limit)
            limit = std::make_unique<DescriptorLimit>();
        return agedNow();
    };
    InstallationVerification result = check(false, exhaustingNow);
    QVERIFY(limit && limit->isActive());
    // Lifted before readAll() below, which needs a descriptor itself.
    limit.reset();
    // A shortage says nothing about the state of the files, so none may be listed as damaged. The
    // trouble shows in error alone.
    QCOMPARE(result.failures, QStringList());
    QCOMPARE(result.failedIndexes, QList<int>());
    QVERIFY(!result.componentCheckFailed);
    QVERIFY2(result.error.contains(u"(system error %1)"_s.arg(EMFILE)), qPrintable(result.error));
    // Nothing was learnt about the other files: the cache stays as it was.
    QCOMPARE(readAll(cachePath), cacheBefore);

    // With descriptors to be had again, the same installation passes.
    result = check();
    QCOMPARE(result.failures, QStringList());
    QVERIFY(!result.componentCheckFailed);
    QVERIFY(result.error.isEmpty());
}

void InstallationVerificationTest::logsFailures_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("omitted"); // 0: no extra line
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("one") << 1 << 0;
    QTest::newRow("fifty") << 50 << 0;
    // Fifty failures get a line each. The fifty-first is only counted, in one extra line.
    QTest::newRow("fifty-one") << 51 << 1;
    QTest::newRow("sixty") << 60 << 10;
}

void InstallationVerificationTest::logsFailures()
{
    QFETCH(int, count);
    QFETCH(int, omitted);
    const QStringList failures = numbered(count);
    logVerificationFailures(failures, u"game file failed verification:"_s);

    QStringList expected;
    // With 60 failures this gives the lines for 0 to 49 in order, and the extra line speaks of the
    // other 10.
    for (int i = 0; i < qMin(count, 50); ++i)
        expected.append(u"critical game file failed verification: "_s + failures.at(i));
    if (omitted)
        expected.append(u"critical game file failed verification: %1 additional failure(s) omitted"_s.arg(omitted));
    QCOMPARE(capturedMessages, expected);
}

void InstallationVerificationTest::summarizesFailures_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << 0 << QString();
    QTest::newRow("one") << 1 << u"data/0.bin: missing"_s;
    QTest::newRow("five") << 5 << numbered(5).join("; "_L1);
    // Five are named in full. From six on, the first five are followed by the number left out, so
    // seven give "and 2 more".
    QTest::newRow("six") << 6 << numbered(5).join("; "_L1) + u"; and 1 more"_s;
    QTest::newRow("seven") << 7 << numbered(5).join("; "_L1) + u"; and 2 more"_s;
}

void InstallationVerificationTest::summarizesFailures()
{
    QFETCH(int, count);
    QFETCH(QString, expected);
    QCOMPARE(summarizeVerificationFailures(numbered(count)), expected);
}

void InstallationVerificationTest::shaMismatchIsTranslated()
{
    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    QVERIFY(QCoreApplication::installTranslator(&translator));

    QByteArray bytes = readAll(filePath(3));
    bytes[0] = char(bytes.at(0) ^ 0x01);
    QVERIFY(overwrite(filePath(3), bytes));
    QVERIFY(QFile::remove(filePath(4)));
    const InstallationVerification result = check();
    // The messages were made during check(), so the translator is not needed for the comparisons.
    QCoreApplication::removeTranslator(&translator);

    const QString found = hex(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    // Only the digest message is expected in French. The word "missing" stays English even with
    // the translator installed.
    QCOMPARE(result.failures,
             QStringList({manifest.files.at(3).path + u": Empreinte SHA-256 différente (attendue : "_s
                              + hex(manifest.files.at(3).sha256) + u", trouvée : "_s + found + u')',
                          manifest.files.at(4).path + u": missing"_s}));
}

// What a check found, as one line: the whole check's error, else each
// failure.
QString outcome(const InstallationVerification &verification)
{
    // Empty when the files pass. The component check does not appear here, so a run without
    // bootstrapper values can be compared with one that has them.
    return verification.error.isEmpty() ? verification.failures.join(u"; "_s) : u"error "_s + verification.error;
}

void InstallationVerificationTest::checkWithoutThreads_data()
{
    QTest::addColumn<QString>("fault");
    // clone3 is a Linux call that creates threads, and EAGAIN is its answer when a limit on
    // processes is reached.
    QTest::newRow("a checking thread cannot be created") << u"clone3|.|error=EAGAIN|2"_s;
    QTest::newRow("no checking thread can be created") << u"clone3|.|error=EAGAIN|0"_s;
}

// A check whose file threads cannot all be created (a container's pids.max,
// the user's RLIMIT_NPROC) still checks every file and ends.
void InstallationVerificationTest::checkWithoutThreads()
{
    QFETCH(QString, fault);
    const QString unavailable = InjectedFaultRun::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    const QString payloadPath = directory->filePath(u"manifest.json"_s);
    QString error;
    QVERIFY2(writeBytes(payloadPath, installation.payload, error), qPrintable(error));
    // One deliberate failure, so the expected line is not empty and a child that printed nothing
    // could not match it.
    QVERIFY(QFile::remove(filePath(1)));
    // Made in this process, where threads can be created. The run with the fault has to print the
    // same line.
    const QString expected = outcome(check());
    QVERIFY(!expected.isEmpty());

    InjectedFaultRun run;
    const bool ran = run.run(
        [&] {
            // check() above left a cache behind. Without it the child has to read the data files
            // as well.
            QFile::remove(cachePath);
            return QStringList{QCoreApplication::applicationFilePath(), u"--verify-installation"_s, payloadPath,
                               installation.root, cachePath};
        },
        QProcessEnvironment::systemEnvironment(), {InjectedFaultRun::parse(fault)});
    QVERIFY2(ran, qPrintable(run.error()));
    QVERIFY2(!run.killed() && run.exitCode() == 0, qPrintable(run.standardError().right(2000)));
    QCOMPARE(run.standardOutput(), expected);
}

int main(int argc, char *argv[])
{
    // The traced half of checkWithoutThreads(): threads are created here
    // for the file checks only.
    if (argc == 5 && std::strcmp(argv[1], "--verify-installation") == 0) {
        QFile payload(QFile::decodeName(argv[2]));
        GameManifest manifest;
        QString error;
        // Exit code 1 means the manifest could not be read or parsed. A check that finds damage
        // still exits with 0 and prints it.
        if (!payload.open(QIODevice::ReadOnly) || !parseGameManifest(payload.readAll(), false, manifest, error))
            return 1;
        // No bootstrapper values are passed, so the component check is left out.
        const InstallationVerification result = RepairService::verifyFiles(
            manifest, QFile::decodeName(argv[3]), QFile::decodeName(argv[4]), QString(), -1, QByteArray(), false,
            agedNow);
        std::printf("%s\n", outcome(result).toUtf8().constData());
        return 0;
    }
    // The unprivileged half of unreadableFileFailsHashing().
    if (argc == 3 && std::strcmp(argv[1], "--verify-file") == 0) {
        const QString path = QFile::decodeName(argv[2]);
        // 6 is the length of "locked", so the size is right and the failure comes from opening the
        // file to hash it. The digest is not reached.
        const GameManifestFile file{u"locked.bin"_s, 6, QByteArray(32, '\0'), QUrl()};
        const FileVerification result = verifyFile(file, path, VerificationCache(), false, realNow);
        std::printf("%s\n", result.error.toUtf8().constData());
        return 0;
    }
    // The modes above have to be handled first, because qExec() would take their arguments for its
    // own. That is also why main() is written out here and not left to a QTEST macro.
    QCoreApplication app(argc, argv);
    InstallationVerificationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_installationverification.moc"
