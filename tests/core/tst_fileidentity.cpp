/*
 * Checks, against real files, how the file reader opens a path, hashes it with SHA-256 and reads
 * its identity, along with the time conversion, the "settled" rule, the error texts and the
 * bounded read beneath them. A typical test writes a file, often gives it an old write time, reads
 * it back through FileReader, and compares the outcome with a value worked out separately by Qt,
 * by stat or by hand. Files live in a temporary directory that is replaced before every test row,
 * so rows share no state. The expectations rest on POSIX: errno codes, inode numbers, a FIFO,
 * /dev/null and /proc.
 */
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/FileIdentity.h"
#include "platform/FileHandle.h"

using namespace Qt::StringLiterals;

namespace {

// File times here count units of 100 nanoseconds, so one second is ten million of them.
constexpr qint64 unitsPerSecond = 10000000;

// The fixed seed makes the bytes the same on every run, so a failing row can be repeated. Varied
// bytes also make a lost or swapped piece alter the digest, which a constant fill could hide.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char &byte : data)
        byte = char(random.bounded(256));
    return data;
}

// Replaces any earlier contents. A short write counts as failure, and the file is closed on
// return, so a caller can open the path again at once.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// Change times cannot be set back, but write times can: an old write time
// makes any later write visible whatever the clock's granularity.
bool setWriteTime(const QString &path, qint64 seconds, long nanoseconds)
{
    // The first entry is the access time and the second the write time. Both get the same value,
    // and the call itself moves the change time to the present.
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Opens a new reader for each call, so two calls compare what two separate opens report. A failure
// only prints a warning and hands back the identity as it stands; the caller's own checks have to
// catch it.
FileIdentity identityOf(const QString &path)
{
    FileReader reader;
    QString error;
    FileIdentity identity;
    if (!reader.open(path, error) || !reader.readIdentity(identity, error))
        qWarning() << "cannot read identity:" << error;
    return identity;
}

} // namespace

// QTest finds the tests as private slots by name. A slot ending in _data fills the table for the
// slot without that suffix, so the two must be renamed together.
class tst_FileIdentity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void hashesWholeFile_data();
    void hashesWholeFile();
    void emptyFileGivesDigestOfEmptyInput();
    void openFailures_data();
    void openFailures();
    void readFailureText();
    void fileChangedWhileHashedFails_data();
    void fileChangedWhileHashedFails();

    void identityFields();
    void identityDoesNotMovePosition();
    void unchangedFileComparesEqual();
    void rewrittenFileComparesUnequal();
    void otherFileWithSameContentsComparesUnequal();

    void settledRule_data();
    void settledRule();
    void settledRuleUsesTheClock();
    void fileTimeConversion();
    void fileTimesBeyondTheRange_data();
    void fileTimesBeyondTheRange();

    void errorTexts();
    void readUpToHoldsNoMoreThanItsLimit_data();
    void readUpToHoldsNoMoreThanItsLimit();

private:
    // Owns the current row's directory and deletes it with its contents when replaced or
    // destroyed. Paths taken from it are valid for one row only.
    std::unique_ptr<QTemporaryDir> directory;
};

void tst_FileIdentity::init()
{
    // QTest calls init before each data row, not just once per test, so fixed names such as
    // data.bin never meet leftovers.
    directory = std::make_unique<QTemporaryDir>();
    QVERIFY(directory->isValid());
}

void tst_FileIdentity::hashesWholeFile_data()
{
    QTest::addColumn<qsizetype>("size");

    // The sizes sit on either side of the reader's piece size, where a loop that reads piece by
    // piece would most easily drop or repeat bytes.
    QTest::newRow("one byte") << qsizetype(1);
    QTest::newRow("one piece less one") << qsizetype(FileReader::pieceBytes - 1);
    QTest::newRow("one piece exactly") << qsizetype(FileReader::pieceBytes);
    QTest::newRow("one piece and one byte") << qsizetype(FileReader::pieceBytes + 1);
    QTest::newRow("three pieces") << qsizetype(3 * FileReader::pieceBytes);
}

void tst_FileIdentity::hashesWholeFile()
{
    QFETCH(qsizetype, size);
    const QString path = directory->filePath(u"data.bin"_s);
    const QByteArray contents = randomBytes(size, quint32(size));
    QVERIFY(writeFile(path, contents));
    const QByteArray expected = QCryptographicHash::hash(contents, QCryptographicHash::Sha256);

    // The text is a marker: success must leave the caller's error string alone, not clear it.
    QString error = u"untouched"_s;
    QCOMPARE(sha256OfFile(path, error), expected);
    QCOMPARE(error, u"untouched"_s);

    // The same digest must come from an explicitly opened reader as from the single call above.
    FileReader reader;
    QVERIFY(reader.open(path, error));
    QCOMPARE(reader.path(), path);
    QCOMPARE(reader.sha256(error), expected);
    QCOMPARE(error, u"untouched"_s);
}

void tst_FileIdentity::emptyFileGivesDigestOfEmptyInput()
{
    const QString path = directory->filePath(u"empty"_s);
    QVERIFY(writeFile(path, QByteArray()));
    QString error;
    // This is the well-known SHA-256 digest of no input. An empty file is therefore a success with
    // a 32-byte result, distinct from the empty array that signals failure.
    QCOMPARE(sha256OfFile(path, error).toHex(),
             "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_ba);
    QVERIFY(error.isEmpty());
}

void tst_FileIdentity::openFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("errorCode");

    QTest::newRow("missing file") << u"missing.bin"_s << ENOENT;
    QTest::newRow("directory") << u"folder"_s << EISDIR;
    // A FIFO without a writer would block an ordinary open for ever.
    QTest::newRow("fifo") << u"pipe"_s << EINVAL;
    QTest::newRow("device") << u"/dev/null"_s << EINVAL;
    QTest::newRow("missing folder on the way") << u"nowhere/data.bin"_s << ENOENT;
}

void tst_FileIdentity::openFailures()
{
    QFETCH(QString, name);
    QFETCH(int, errorCode);

    // Every row creates both the folder and the FIFO, whichever it uses. This works only because
    // init supplies an empty directory each time; otherwise the second mkdir would fail.
    QVERIFY(QDir(directory->path()).mkdir(u"folder"_s));
    QCOMPARE(::mkfifo(QFile::encodeName(directory->filePath(u"pipe"_s)).constData(), 0600), 0);
    // An absolute name such as /dev/null is used as it is; the others are placed in the temporary
    // directory.
    const QString path = name.startsWith(u'/') ? name : directory->filePath(name);
    const QString expected = u"Could not open %1 (system error %2)"_s.arg(path).arg(errorCode);

    QString error;
    QVERIFY(sha256OfFile(path, error).isEmpty());
    QCOMPARE(error, expected);

    FileReader reader;
    error.clear();
    QVERIFY(!reader.open(path, error));
    QCOMPARE(error, expected);
    // A reader that did not open reads nothing.
    FileIdentity identity;
    // 42 is a marker that shows, below, that a failed read leaves the caller's identity unchanged.
    identity.size = 42;
    QVERIFY(!reader.readIdentity(identity, error));
    // With no open descriptor the reader reports EBADF, not the code of the earlier failed open.
    QCOMPARE(error, u"Could not read file information for %1 (system error %2)"_s.arg(path).arg(EBADF));
    QCOMPARE(identity.size, 42);
}

void tst_FileIdentity::readFailureText()
{
    // A regular file whose first read fails: address 0 of this process is
    // never mapped.
    const QString path = u"/proc/self/mem"_s;
    QString error;
    QVERIFY(sha256OfFile(path, error).isEmpty());
    // The text says "read", not "open", which shows that the open succeeded and the first read
    // failed.
    QCOMPARE(error, u"Could not read /proc/self/mem (system error %1)"_s.arg(EIO));
}

void tst_FileIdentity::fileChangedWhileHashedFails_data()
{
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<bool>("append");

    QTest::newRow("appended") << "x"_ba << true;
    // The size stays the same here, so a check of the size alone would miss the change.
    QTest::newRow("rewritten in place, same size") << QByteArray(2 * FileReader::pieceBytes, 'b') << false;
    QTest::newRow("truncated") << QByteArray(10, 'c') << false;
}

void tst_FileIdentity::fileChangedWhileHashedFails()
{
    QFETCH(QByteArray, replacement);
    QFETCH(bool, append);

    const QString path = directory->filePath(u"data.bin"_s);
    QVERIFY(writeFile(path, QByteArray(2 * FileReader::pieceBytes, 'a')));
    // Set before the reader opens the file, so that the later write moves the write time from 2020
    // to the present.
    QVERIFY(setWriteTime(path, 1600000000, 0));

    FileReader reader;
    QString error;
    QVERIFY(reader.open(path, error));
    FileIdentity before;
    QVERIFY(reader.readIdentity(before, error));

    // Another program writes through its own descriptor after the reader has
    // opened the file (nothing here can keep it out).
    QFile writer(path);
    QVERIFY(writer.open(append ? QIODevice::Append : QIODevice::ReadWrite));
    QCOMPARE(writer.write(replacement), replacement.size());
    if (replacement.size() < before.size)
        QVERIFY(writer.resize(replacement.size()));
    writer.close();

    QVERIFY(reader.sha256(error).isEmpty());
    // A change during hashing is reported as EBUSY with an empty digest, so a hash of mixed old
    // and new contents never reaches the caller.
    QCOMPARE(error, u"Could not read %1 (system error %2)"_s.arg(path).arg(EBUSY));

    // The file in its new state hashes normally.
    error.clear();
    // A new open takes the changed file as its starting point, so the earlier failure does not
    // stick to the path.
    QVERIFY(!sha256OfFile(path, error).isEmpty());
    QVERIFY(error.isEmpty());
}

void tst_FileIdentity::identityFields()
{
    const QString path = directory->filePath(u"data.bin"_s);
    QVERIFY(writeFile(path, QByteArray(12345, 'z')));
    // 2021-03-04 05:06:07.123456789 UTC.
    QVERIFY(setWriteTime(path, 1614834367, 123456789));

    FileReader reader;
    QString error;
    QVERIFY(reader.open(path, error));
    FileIdentity identity;
    QVERIFY(reader.readIdentity(identity, error));
    QVERIFY(error.isEmpty());

    // The change time cannot be chosen by the test, so the expected value comes from stat. Nothing
    // alters the file between the two readings.
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(identity.size, 12345);
    // 11644473600 is the number of seconds from 1601 to 1970. The 123456789 nanoseconds become
    // 1234567 units, the last 89 being dropped, which gives 132593079671234567 in total.
    QCOMPARE(identity.lastWriteTime, (1614834367LL + 11644473600LL) * unitsPerSecond + 1234567);
    QCOMPARE(identity.changeTime,
             (qint64(info.st_ctim.tv_sec) + 11644473600LL) * unitsPerSecond + info.st_ctim.tv_nsec / 100);
    QCOMPARE(identity.volumeSerialNumber, quint64(info.st_dev));
    // The id is always 16 bytes: the inode number with its lowest byte first, then eight zero
    // bytes. Inode 0x0102 would give 02 01 followed by fourteen zeros.
    QByteArray fileId(16, '\0');
    quint64 inode = quint64(info.st_ino);
    for (int i = 0; i < 8; ++i, inode >>= 8)
        fileId[i] = char(inode & 0xff);
    QCOMPARE(identity.fileId, fileId);
}

void tst_FileIdentity::identityDoesNotMovePosition()
{
    const QString path = directory->filePath(u"data.bin"_s);
    const QByteArray contents = randomBytes(70000, 7);
    QVERIFY(writeFile(path, contents));

    FileReader reader;
    QString error;
    QVERIFY(reader.open(path, error));
    FileIdentity identity;
    // Reading the identity first must not consume any bytes, or the digest below would cover only
    // the rest of the file.
    QVERIFY(reader.readIdentity(identity, error));
    QCOMPARE(reader.sha256(error), QCryptographicHash::hash(contents, QCryptographicHash::Sha256));
}

void tst_FileIdentity::unchangedFileComparesEqual()
{
    const QString path = directory->filePath(u"data.bin"_s);
    QVERIFY(writeFile(path, "contents"_ba));
    const FileIdentity first = identityOf(path);
    QCOMPARE(first.size, 8);
    QCOMPARE(identityOf(path), first);
}

void tst_FileIdentity::rewrittenFileComparesUnequal()
{
    const QString path = directory->filePath(u"data.bin"_s);
    QVERIFY(writeFile(path, "contents"_ba));
    QVERIFY(setWriteTime(path, 1600000000, 0));
    const FileIdentity before = identityOf(path);

    QFile file(path);
    // ReadWrite keeps the existing file and writes over its bytes, so the file id stays the same.
    // Eight bytes replace eight, which leaves the times as the only difference.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.write("CONTENTS"_ba), 8);
    file.close();

    const FileIdentity after = identityOf(path);
    QCOMPARE(after.size, before.size);
    QCOMPARE(after.fileId, before.fileId);
    QVERIFY(after.lastWriteTime != before.lastWriteTime);
    QVERIFY(!(after == before));
}

void tst_FileIdentity::otherFileWithSameContentsComparesUnequal()
{
    const QString first = directory->filePath(u"first"_s);
    const QString second = directory->filePath(u"second"_s);
    QVERIFY(writeFile(first, "contents"_ba));
    QVERIFY(writeFile(second, "contents"_ba));
    // Equal size and equal write time leave the file id to tell the two files apart. Both exist at
    // once on one file system, so they cannot share an inode.
    QVERIFY(setWriteTime(first, 1600000000, 0));
    QVERIFY(setWriteTime(second, 1600000000, 0));
    const FileIdentity a = identityOf(first);
    const FileIdentity b = identityOf(second);
    QCOMPARE(a.lastWriteTime, b.lastWriteTime);
    QVERIFY(a.fileId != b.fileId);
    QVERIFY(!(a == b));
}

void tst_FileIdentity::settledRule_data()
{
    QTest::addColumn<qint64>("writeAge");
    QTest::addColumn<qint64>("changeAge");
    QTest::addColumn<bool>("hasFileId");
    QTest::addColumn<bool>("settled");

    // Both ages must reach three seconds, or 30000000 units, so the newer of the two times
    // decides. The limit itself counts as settled: 29999999 fails and 30000000 passes.
    const qint64 threeSeconds = 3 * unitsPerSecond;
    QTest::newRow("2.9 s") << 29 * unitsPerSecond / 10 << 29 * unitsPerSecond / 10 << true << false;
    QTest::newRow("one unit short of 3 s") << threeSeconds - 1 << threeSeconds - 1 << true << false;
    QTest::newRow("3.0 s") << threeSeconds << threeSeconds << true << true;
    QTest::newRow("an hour") << 3600 * unitsPerSecond << 3600 * unitsPerSecond << true << true;
    QTest::newRow("change newer than write") << 3600 * unitsPerSecond << threeSeconds - 1 << true << false;
    QTest::newRow("write newer than change") << threeSeconds - 1 << 3600 * unitsPerSecond << true << false;
    QTest::newRow("change just old enough") << 3600 * unitsPerSecond << threeSeconds << true << true;
    // A negative age puts the write time one second after now.
    QTest::newRow("write in the future") << -unitsPerSecond << 3600 * unitsPerSecond << true << false;
    // Without a file id the identity is never settled, however old its times are.
    QTest::newRow("no file id") << 3600 * unitsPerSecond << 3600 * unitsPerSecond << false << false;
}

void tst_FileIdentity::settledRule()
{
    QFETCH(qint64, writeAge);
    QFETCH(qint64, changeAge);
    QFETCH(bool, hasFileId);
    QFETCH(bool, settled);

    // A fixed now, in file time units, makes the one-unit boundary rows exact and independent of
    // the system clock.
    const qint64 now = (1700000000LL + 11644473600LL) * unitsPerSecond;
    FileIdentity identity;
    identity.size = 10;
    identity.lastWriteTime = now - writeAge;
    identity.changeTime = now - changeAge;
    if (hasFileId)
        identity.fileId = QByteArray(16, '\x01');
    QCOMPARE(identity.isSettled(now), settled);
}

void tst_FileIdentity::settledRuleUsesTheClock()
{
    // A file just written is not settled by the system clock; its change time
    // cannot be made older.
    const QString path = directory->filePath(u"fresh"_s);
    QVERIFY(writeFile(path, "new"_ba));
    QVERIFY(setWriteTime(path, 1600000000, 0));
    // The write time is years old, so only the recent change time can keep this identity from
    // being settled.
    const FileIdentity fresh = identityOf(path);
    QVERIFY(!fresh.fileId.isEmpty());
    QVERIFY(!fresh.isSettled());
    // Three seconds later by the injected clock it is.
    QVERIFY(fresh.isSettled(fresh.changeTime + 3 * unitsPerSecond));
    QVERIFY(!fresh.isSettled(fresh.changeTime + 3 * unitsPerSecond - 1));

    // Giving a copy an old change time as well shows that the call without an argument can also
    // answer true.
    FileIdentity old = fresh;
    old.changeTime = old.lastWriteTime;
    QVERIFY(old.isSettled());
}

void tst_FileIdentity::fileTimeConversion()
{
    QCOMPARE(Platform::fileTimeFromUnix(0, 0), 116444736000000000LL);
    // 999999999 nanoseconds round down to 9999999 units, not up to a full second.
    QCOMPARE(Platform::fileTimeFromUnix(1, 999999999), 116444736000000000LL + unitsPerSecond + 9999999);
    // A millisecond is 10000 units. The two clocks are read one after the other, so the comparison
    // allows five seconds between them.
    const qint64 expected = 116444736000000000LL + QDateTime::currentMSecsSinceEpoch() * 10000;
    QVERIFY(qAbs(Platform::currentFileTime() - expected) < 5 * unitsPerSecond);
}

void tst_FileIdentity::fileTimesBeyondTheRange_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<qint64>("expected");
    // 2^40 seconds lie some 35,000 years ahead; a count of 100-nanosecond
    // units since 1601 ends in the year 30828.
    QTest::newRow("far future") << (qint64(1) << 40) << std::numeric_limits<qint64>::max();
    QTest::newRow("far past") << -(qint64(1) << 40) << std::numeric_limits<qint64>::min();
}

void tst_FileIdentity::fileTimesBeyondTheRange()
{
    QFETCH(qint64, seconds);
    QFETCH(qint64, expected);
    QCOMPARE(Platform::fileTimeFromUnix(seconds, 0), expected);
    // Adding nanoseconds to a time already at the limit must not carry it past the end.
    QCOMPARE(Platform::fileTimeFromUnix(seconds, 999999999), expected);

    // Some file systems keep such a time. A file written "in the future"
    // is not settled, however far ahead.
    if (seconds < 0)
        return;
    // Folders are tried in order until one keeps the time; /dev/shm gives a second chance when the
    // temporary directory's file system cannot.
    QStringList folders{directory->path()};
    if (QFileInfo(u"/dev/shm"_s).isDir())
        folders.append(u"/dev/shm"_s);
    for (const QString &folder : std::as_const(folders)) {
        // /dev/shm is shared between processes, so the process id keeps parallel runs from using
        // the same file.
        const QString path = QDir(folder).filePath(u"far-future-%1"_s.arg(QCoreApplication::applicationPid()));
        // Runs on every way out of the loop body, including continue and the return inside a
        // failed QVERIFY, so nothing is left behind in /dev/shm.
        const auto removeFile = qScopeGuard([&] { QFile::remove(path); });
        QVERIFY(writeFile(path, "data"_ba));
        struct stat info;
        // A file system may refuse the time or store a different one without an error, so the
        // value is read back before anything is concluded from it.
        if (!setWriteTime(path, seconds, 0) || ::stat(QFile::encodeName(path).constData(), &info) != 0
            || info.st_mtim.tv_sec != seconds)
            continue;
        const FileIdentity identity = identityOf(path);
        QCOMPARE(identity.lastWriteTime, expected);
        QVERIFY(!identity.isSettled());
        return;
    }
    // Reached only when no folder kept the time. The conversion checks above have already passed
    // by then.
    QSKIP("no file system here keeps a write time that far ahead");
}

void tst_FileIdentity::errorTexts()
{
    QCOMPARE(systemErrorMessage("Could not open", u"/games/data.bin"_s, 13),
             u"Could not open /games/data.bin (system error 13)"_s);
    // The form without a code takes it from errno, so errno is set directly before the call. The
    // path contains %1 to show that it is inserted as plain text and not treated as a placeholder
    // for the code.
    errno = ENOENT;
    QCOMPARE(systemErrorMessage("Could not read", u"/games/a %1 b"_s),
             u"Could not read /games/a %1 b (system error 2)"_s);
    QCOMPARE(hashStageErrorMessage("update", u"/games/data.bin"_s, 0xc0000017UL),
             u"SHA-256 update failed for /games/data.bin (status 0xc0000017)"_s);
    // The status is padded to eight hexadecimal digits, so 0x17 appears as 0x00000017.
    QCOMPARE(hashStageErrorMessage("provider", u"/x"_s, 0x17UL), u"SHA-256 provider failed for /x (status 0x00000017)"_s);
    QCOMPARE(hashStageErrorMessage("finalization", u"/x"_s, 0UL),
             u"SHA-256 finalization failed for /x (status 0x00000000)"_s);
}

void tst_FileIdentity::readUpToHoldsNoMoreThanItsLimit_data()
{
    QTest::addColumn<int>("openedSize");
    QTest::addColumn<int>("grownBy");
    QTest::addColumn<int>("maximum");
    QTest::newRow("empty") << 0 << 0 << 16;
    QTest::newRow("shorter than the limit") << 10 << 0 << 16;
    QTest::newRow("as long as the limit") << 16 << 0 << 16;
    QTest::newRow("longer than the limit") << 40 << 0 << 16;
    QTest::newRow("grown after the open, within the limit") << 3 << 9 << 16;
    QTest::newRow("grown after the open, beyond the limit") << 3 << 100 << 16;
    // The result here is 5001 bytes, far more than the single byte present at the open, so a
    // buffer sized from the opened length alone would not do.
    QTest::newRow("grown much after the open") << 1 << 5000 << 100000;
}

void tst_FileIdentity::readUpToHoldsNoMoreThanItsLimit()
{
    QFETCH(int, openedSize);
    QFETCH(int, grownBy);
    QFETCH(int, maximum);
    const QString path = directory->filePath(u"file.bin"_s);
    // Holds the file's final contents: the first openedSize bytes are written before the open and
    // the rest are appended after it.
    const QByteArray contents = randomBytes(openedSize + grownBy, 7);
    QVERIFY(writeFile(path, contents.left(openedSize)));

    Platform::FileHandle handle;
    QVERIFY(handle.openForSequentialRead(path));
    QFile grow(path);
    QVERIFY(grow.open(QIODevice::Append));
    QCOMPARE(grow.write(contents.mid(openedSize)), qint64(grownBy));
    grow.close();

    // Old contents of the buffer must be replaced, not added to; the empty row shows that they
    // vanish even when nothing is read.
    QByteArray bytes("stale");
    QVERIFY(handle.readUpTo(maximum, bytes));
    // When the limit exceeds the file, left() returns everything. With 3 bytes grown by 100 and a
    // limit of 16, exactly the first 16 are expected, and the cut is a success, not an error.
    QCOMPARE(bytes, contents.left(maximum));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(tst_FileIdentity)
#include "tst_fileidentity.moc"
