/*
 * Checks how a verification cache is saved, loaded, searched and named on disk. Helpers build
 * numbered sample entries and the JSON that Qt's own writer gives for them, so the cache's writer
 * and its quick reading can be compared with Qt's result. Qt Test calls init() before each test
 * function and each data row, which gives that run a fresh folder; a slot ending in _data fills
 * the rows that its namesake fetches. The save tests go from entries to a file and back, while the
 * reading tests start from altered bytes and expect an empty cache or two readings that agree.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <memory>

#include "integrity/GameManifest.h"
#include "integrity/VerificationCache.h"

using namespace Qt::StringLiterals;

namespace {

// The same n gives the same entry each time, so a test can rebuild the expected value instead of
// keeping it. For n = 1 the size is 1001, the write time 133500000000000001, the change time
// 133500000000000002, the volume 18446744073709551614 and the file id sixteen bytes of 0xa1. Tests
// that replace text in a document rely on these exact values.
VerificationCacheEntry makeEntry(int n)
{
    VerificationCacheEntry entry;
    entry.identity.size = 1000 + n;
    entry.identity.lastWriteTime = Q_INT64_C(133500000000000000) + n;
    entry.identity.changeTime = Q_INT64_C(133500000000000001) + n;
    // Counts down from the largest unsigned 64-bit value, so the number does not fit a signed
    // 64-bit integer and a reader that parsed it as signed would fail.
    entry.identity.volumeSerialNumber = Q_UINT64_C(18446744073709551615) - quint64(n);
    // The conversion to char keeps the low byte, so file ids repeat after 256 values of n; size,
    // times and volume still tell the entries of a 3000-entry test apart.
    entry.identity.fileId = QByteArray(16, char(0xa0 + n));
    entry.sha256 = QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha256);
    return entry;
}

// Builds the expected JSON without the cache's own writer. Times and volume are decimal strings,
// because a double is exact only up to 2^53, about 9.0e15, and the times here are near 1.3e17; the
// size stays a number. The path is used as given, so a caller that expects folded output must fold
// it first.
QJsonObject entryObject(const QString &path, const VerificationCacheEntry &entry)
{
    return QJsonObject{
        {u"changeTime"_s, QString::number(entry.identity.changeTime)},
        {u"fileId"_s, QString::fromLatin1(entry.identity.fileId.toHex())},
        {u"lastWriteTime"_s, QString::number(entry.identity.lastWriteTime)},
        {u"path"_s, path},
        {u"sha256"_s, QString::fromLatin1(entry.sha256.toHex())},
        {u"size"_s, entry.identity.size},
        {u"volumeSerialNumber"_s, QString::number(entry.identity.volumeSerialNumber)},
    };
}

// QJsonObject writes its keys sorted, so files comes before schemaVersion whatever the order here.
// The version is a QJsonValue so that a test can pass another number or a string.
QByteArray cacheDocument(const QJsonArray &files, const QJsonValue &schemaVersion = 1)
{
    return QJsonDocument(QJsonObject{{u"files"_s, files}, {u"schemaVersion"_s, schemaVersion}})
        .toJson(QJsonDocument::Compact);
}

// Puts the altered entry after a good one: a reader that skipped just the bad element would still
// return data/a.bin, and the test for an empty cache would fail. An undefined value leaves the
// member out, which is a different case from a member with a wrong value.
QByteArray withEntryMember(const QString &key, const QJsonValue &value)
{
    QJsonObject bad = entryObject(u"data/b.bin"_s, makeEntry(2));
    if (value.isUndefined())
        bad.remove(key);
    else
        bad.insert(key, value);
    return cacheDocument({entryObject(u"data/a.bin"_s, makeEntry(1)), bad});
}

// True only when the file opened and write() took the full length. The folder must already exist.
// The local QFile closes on return, so a reader called next finds the whole content.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty array as an empty file, so compare the result
// with content known not to be empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The values after the path are the same for each call, so when two lookups give different
// results, the path is the reason.
GameManifestFile manifestFile(const QString &path)
{
    return GameManifestFile{path, 1, QByteArray(32, 'x'), QUrl()};
}

} // namespace

class VerificationCacheTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void savesAndLoads();
    void fileFormat();
    void loadsEntryForms();
    void ignoresWholeCache_data();
    void ignoresWholeCache();
    void sizeLimit();
    void entryLimit();
    void saveFailureKeepsNothingHalfWritten();
    void writesWhatQJsonDocumentWrites_data();
    void writesWhatQJsonDocumentWrites();
    void savesVisitedEntries_data();
    void savesVisitedEntries();
    void quickReadingAgreesWithFullReading_data();
    void quickReadingAgreesWithFullReading();
    void findAndInsertFoldCase();
    void pathPerGameAndFolder();

private:
    // Assigning a new folder in init() destroys the previous QTemporaryDir, which removes its
    // folder along with the files of the run before.
    std::unique_ptr<QTemporaryDir> directory;
};

void VerificationCacheTest::init()
{
    // Every test starts with an empty folder of its own.
    directory = std::make_unique<QTemporaryDir>();
    // A failure here skips the test function, which would otherwise write into a folder that does
    // not exist.
    QVERIFY(directory->isValid());
}

void VerificationCacheTest::savesAndLoads()
{
    VerificationCache cache;
    insertVerificationCacheEntry(cache, u"Data/A.bin"_s, makeEntry(1));
    insertVerificationCacheEntry(cache, u"Varnoke.exe"_s, makeEntry(2));
    // Neither nested nor folder exists yet, so saving must create the missing folders itself.
    const QString path = directory->filePath(u"nested/folder/cache.json"_s);
    QVERIFY(saveVerificationCache(cache, path));
    // The inserts already folded the keys, so the file and the cache in memory both hold
    // data/a.bin and varnoke.exe rather than the spellings passed in.
    QCOMPARE(loadVerificationCache(path), cache);

    // An empty cache is a valid file too, and loads as "no cache".
    QVERIFY(saveVerificationCache(VerificationCache(), path));
    // An empty result therefore does not tell a caller whether the file was missing, refused or
    // simply had no entries.
    QVERIFY(loadVerificationCache(path).isEmpty());
}

// Spells the document out by hand instead of building it with QJsonDocument, so a change in member
// order, spacing or number form shows up even if the writer and the reader change together.
void VerificationCacheTest::fileFormat()
{
    VerificationCache cache;
    insertVerificationCacheEntry(cache, u"Data/A.bin"_s, makeEntry(1));
    const QString path = directory->filePath(u"cache.json"_s);
    QVERIFY(saveVerificationCache(cache, path));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const VerificationCacheEntry entry = makeEntry(1);
    // For entry 1 the change time is 133500000000000001 + 1, the size 1000 + 1 and the volume
    // 18446744073709551615 - 1. Members stand in alphabetical order, and the size is the one entry
    // member without quotes.
    const QByteArray expected = "{\"files\":[{\"changeTime\":\"133500000000000002\",\"fileId\":\""
        + entry.identity.fileId.toHex() + "\",\"lastWriteTime\":\"133500000000000001\",\"path\":\"data/a.bin\","
        + "\"sha256\":\"" + entry.sha256.toHex() + "\",\"size\":1001,"
        + "\"volumeSerialNumber\":\"18446744073709551614\"}],\"schemaVersion\":1}";
    QCOMPARE(bytes, expected);
}

void VerificationCacheTest::loadsEntryForms()
{
    const QString path = directory->filePath(u"cache.json"_s);
    // Upper-case hexadecimal is read; a later element replaces an earlier one
    // with the same folded path.
    QJsonObject upper = entryObject(u"DATA/A.BIN"_s, makeEntry(3));
    // Entry 3 has file id bytes of 0xa3, written here as A3 where entryObject() gives a3. The
    // loaded entry must equal makeEntry(3), so both spellings have to decode to the same bytes.
    upper.insert(u"fileId"_s, QString::fromLatin1(makeEntry(3).identity.fileId.toHex().toUpper()));
    QVERIFY(writeFile(path, cacheDocument({entryObject(u"data/a.bin"_s, makeEntry(1)), upper})));

    const VerificationCache cache = loadVerificationCache(path);
    QCOMPARE(cache.size(), 1);
    QCOMPARE(cache.value(u"data/a.bin"_s), makeEntry(3));
}

// Each row is wrong in one way, so the name of a failing row points to the check that no longer
// works.
void VerificationCacheTest::ignoresWholeCache_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QJsonArray tooMany;
    // 20001 is one more than entryLimit() loads. The paths f0 to f20000 differ, so the count
    // cannot shrink through later elements replacing earlier ones.
    for (int i = 0; i < 20001; ++i)
        tooMany.append(entryObject(u"f%1"_s.arg(i), makeEntry(1)));
    const QJsonValue removed(QJsonValue::Undefined);

    QTest::newRow("not JSON") << QByteArray("{\"files\":[");
    QTest::newRow("array document") << QByteArray("[]");
    QTest::newRow("schema 2") << cacheDocument({entryObject(u"a"_s, makeEntry(1))}, 2);
    QTest::newRow("schema as string") << cacheDocument({entryObject(u"a"_s, makeEntry(1))}, u"1"_s);
    QTest::newRow("20001 entries") << cacheDocument(tooMany);
    // The value itself is a usable time, but it has the wrong JSON type: times must be strings.
    QTest::newRow("write time as number") << withEntryMember(u"lastWriteTime"_s, 133500000000000000.0);
    QTest::newRow("change time missing") << withEntryMember(u"changeTime"_s, removed);
    QTest::newRow("volume negative") << withEntryMember(u"volumeSerialNumber"_s, u"-1"_s);
    QTest::newRow("path empty") << withEntryMember(u"path"_s, u""_s);
    QTest::newRow("size negative") << withEntryMember(u"size"_s, -1);
    QTest::newRow("size missing") << withEntryMember(u"size"_s, removed);
    // 30 hexadecimal digits decode to 15 bytes where a file id has 16. The digits are valid, so it
    // is the length that must be refused.
    QTest::newRow("file id 15 bytes") << withEntryMember(u"fileId"_s, QString(30, u'a'));
    // 62 digits decode to 31 bytes, one short of a SHA-256 digest.
    QTest::newRow("digest 31 bytes") << withEntryMember(u"sha256"_s, QString(62, u'a'));
    QTest::newRow("element not an object")
        << cacheDocument({entryObject(u"data/a.bin"_s, makeEntry(1)), u"data/b.bin"_s});
}

void VerificationCacheTest::ignoresWholeCache()
{
    QFETCH(QByteArray, bytes);
    const QString path = directory->filePath(u"cache.json"_s);
    QVERIFY(writeFile(path, bytes));
    QVERIFY(loadVerificationCache(path).isEmpty());
}

// Tests both sides of the byte limit: a file of exactly maximumVerificationCacheBytes loads its
// one entry, and one byte more gives an empty cache. The added byte is white space, so nothing but
// the length can be the reason.
void VerificationCacheTest::sizeLimit()
{
    const QString path = directory->filePath(u"cache.json"_s);
    QByteArray bytes = cacheDocument({entryObject(u"data/a.bin"_s, makeEntry(1))});
    // White space after the document keeps it valid JSON.
    bytes.append(QByteArray(maximumVerificationCacheBytes - bytes.size(), ' '));
    QVERIFY(writeFile(path, bytes));
    QCOMPARE(loadVerificationCache(path).size(), 1);

    bytes.append(' ');
    QVERIFY(writeFile(path, bytes));
    QVERIFY(loadVerificationCache(path).isEmpty());

    // A file that does not exist reads as an empty cache too, so a first run needs no special
    // case.
    QVERIFY(loadVerificationCache(directory->filePath(u"missing.json"_s)).isEmpty());
}

// Loads the largest allowed number of entries. The document must also fit
// maximumVerificationCacheBytes, so raising the entry limit or lowering the byte limit can make
// this test fail.
void VerificationCacheTest::entryLimit()
{
    const QString path = directory->filePath(u"cache.json"_s);
    QJsonArray files;
    for (int i = 0; i < maximumVerificationCacheEntries; ++i)
        files.append(entryObject(u"VarnokeData/f%1.bin"_s.arg(i), makeEntry(i % 50)));
    QVERIFY(writeFile(path, cacheDocument(files)));
    const VerificationCache cache = loadVerificationCache(path);
    // The literal pins the constant: a change of maximumVerificationCacheEntries has to be made
    // here and in the row with 20001 entries as well.
    QCOMPARE(cache.size(), 20000);
    // The last element, i = 19999, was given makeEntry(49). Its key is asked for in lower case
    // because loading folds the paths.
    QCOMPARE(cache.value(u"varnokedata/f19999.bin"_s), makeEntry(19999 % 50));
}

// Goes through three ways to fail: the folder cannot be made, the target cannot be replaced, and
// the entries stop early. The folder listings show that no temporary file stays behind.
void VerificationCacheTest::saveFailureKeepsNothingHalfWritten()
{
    VerificationCache cache;
    insertVerificationCacheEntry(cache, u"a"_s, makeEntry(1));
    // The folder cannot be made where a file stands.
    const QString blocker = directory->filePath(u"blocker"_s);
    QVERIFY(writeFile(blocker, "file"));
    QVERIFY(!saveVerificationCache(cache, blocker + u"/verification/cache.json"_s));

    // A folder in the cache file's place: nothing can replace it.
    const QString occupied = directory->filePath(u"occupied.json"_s);
    QVERIFY(QDir().mkpath(occupied));
    QVERIFY(!saveVerificationCache(cache, occupied));
    // The second form of the save takes a function that hands over the entries and returns true
    // once all were given. It is tried on the same occupied path, since it is an overload of its
    // own.
    const auto one = [](const VerificationCacheVisitor &visit) {
        visit(u"a"_s, makeEntry(1));
        return true;
    };
    QVERIFY(!saveVerificationCache(one, occupied));
    QVERIFY(QFileInfo(occupied).isDir());
    // These filters leave out folders, so occupied.json is not listed, while a leftover temporary
    // file would be, hidden or not.
    QCOMPARE(QDir(directory->path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"blocker"_s});

    // Entries that end before all were given, after several pieces of the
    // new document were already written: the old file stays as it was.
    const QString existing = directory->filePath(u"existing.json"_s);
    QVERIFY(saveVerificationCache(cache, existing));
    const QByteArray before = readAll(existing);
    // Returning false says that the entries are incomplete, so the save must drop what it has
    // written instead of replacing the target.
    const auto cutShort = [](const VerificationCacheVisitor &visit) {
        for (int i = 0; i < 3000; ++i)
            visit(u"VarnokeData/Maps/Region%1/tile.vrk"_s.arg(i), makeEntry(i));
        return false;
    };
    QVERIFY(!saveVerificationCache(cutShort, existing));
    // The old file holds the entry for a, so an empty array from a failed read could not pass as
    // equal.
    QCOMPARE(readAll(existing), before);
    QCOMPARE(QDir(directory->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{u"blocker"_s, u"existing.json"_s}));
}

void VerificationCacheTest::writesWhatQJsonDocumentWrites_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("none") << QStringList();
    QTest::newRow("plain") << QStringList{u"data/a.bin"_s, u"varnoke.exe"_s, u"varnokedata/maps/x.vrk"_s};
    // Both characters need a backslash before them in JSON: c\d is written as c\\d.
    QTest::newRow("quote and backslash") << QStringList{u"a\"b"_s, u"c\\d"_s};
    QTest::newRow("control characters") << QStringList{u"tab\tnew\nline\r\b\f"_s, u"nul"_s + QChar(1) + QChar(31)};
    QTest::newRow("non-ASCII") << QStringList{u"données/ÉTÉ.bin"_s, u"日本/ファイル"_s, u"emoji 😀"_s};
    // The first path holds a backslash followed by u0041 as plain text. If the writer left that
    // backslash alone, a reader would decode the letter A instead.
    QTest::newRow("slash and unicode escape look-alike") << QStringList{u"a/b\\u0041"_s, u"</script>"_s};
}

// The cache is written by hand for speed; it must stay the document Qt's
// own writer gives, byte for byte, and read back as it was.
void VerificationCacheTest::writesWhatQJsonDocumentWrites()
{
    QFETCH(QStringList, paths);
    VerificationCache cache;
    for (int i = 0; i < paths.size(); ++i)
        insertVerificationCacheEntry(cache, paths.at(i), makeEntry(i));

    QJsonArray files;
    // The expected array follows the cache's own iteration order and its stored keys, which are
    // already folded. Order counts, because the documents are compared as bytes.
    for (auto it = cache.cbegin(); it != cache.cend(); ++it)
        files.append(entryObject(it.key(), it.value()));
    const QByteArray written = verificationCacheDocument(cache);
    QCOMPARE(written, cacheDocument(files));
    // Checks the way back as well: reading must undo each escape that the writer put in.
    QCOMPARE(readVerificationCache(written), cache);
}

void VerificationCacheTest::savesVisitedEntries_data()
{
    QTest::addColumn<QStringList>("paths");

    QTest::newRow("none") << QStringList();
    QTest::newRow("letter case folded") << QStringList{u"Data/A.bin"_s, u"VARNOKE.EXE"_s, u"straße/Ärger"_s};
    QTest::newRow("escapes") << QStringList{u"a\"b"_s, u"tab\tnew\nline"_s};
    // Far more than the writer holds at once: the document leaves in pieces.
    QStringList many;
    for (int i = 0; i < 3000; ++i)
        many.append(u"VarnokeData/Maps/Region%1/tile.vrk"_s.arg(i));
    QTest::newRow("3000 entries") << many;
}

void VerificationCacheTest::savesVisitedEntries()
{
    QFETCH(QStringList, paths);
    // Makes each entry when it is asked for, so the save works without a cache built first. The
    // index serves as the entry number, which the expected side below uses again.
    const auto forEachEntry = [&](const VerificationCacheVisitor &visit) {
        for (int i = 0; i < paths.size(); ++i)
            visit(paths.at(i), makeEntry(i));
        return true;
    };
    const QString path = directory->filePath(u"nested/cache.json"_s);
    QVERIFY(saveVerificationCache(forEachEntry, path));

    // In the order visited, each under its path case-folded, byte for byte
    // what QJsonDocument writes.
    QJsonArray files;
    // Two expectations from one list: files keeps the visiting order for the comparison of bytes,
    // and this cache, keyed by folded path, is what loading must give. VARNOKE.EXE, for example,
    // is saved as varnoke.exe.
    VerificationCache expected;
    for (int i = 0; i < paths.size(); ++i) {
        files.append(entryObject(paths.at(i).toCaseFolded(), makeEntry(i)));
        insertVerificationCacheEntry(expected, paths.at(i), makeEntry(i));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), cacheDocument(files));
    QCOMPARE(loadVerificationCache(path), expected);
}

// False in the quick column does not mean a bad file: 1001.0, or a space after a comma, is legal
// JSON that the quick reading leaves to the full one. The altered rows start from one written
// document with two entries.
void VerificationCacheTest::quickReadingAgreesWithFullReading_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Whether the quick reading must take the bytes itself (what the writer
    // writes) rather than leave them to the full reading.
    QTest::addColumn<bool>("quick");

    VerificationCache two;
    insertVerificationCacheEntry(two, u"Data/A.bin"_s, makeEntry(1));
    insertVerificationCacheEntry(two, u"Varnoke.exe"_s, makeEntry(2));
    const QByteArray written = verificationCacheDocument(two);
    // Replaces each occurrence in a copy, as QByteArray::replace() changes its own object.
    // 133500000000000001 occurs once, as the first entry's write time, because the other times end
    // in 2 and 3; the text {"changeTime" occurs in both entries.
    const auto replaced = [&](const QByteArray &from, const QByteArray &to) {
        QByteArray bytes = written;
        return bytes.replace(from, to);
    };
    const VerificationCacheEntry one = makeEntry(1);
    const QByteArray firstFileId = one.identity.fileId.toHex();

    QTest::newRow("as written") << written << true;
    QTest::newRow("empty cache") << verificationCacheDocument({}) << true;
    QTest::newRow("negative and zero times") << replaced("133500000000000001", "-0") << true;
    QTest::newRow("leading zeros in a time") << replaced("133500000000000001", "00133500000000000001") << true;
    QTest::newRow("upper-case file id") << replaced(firstFileId, firstFileId.toUpper()) << true;
    QTest::newRow("largest volume") << replaced("18446744073709551614", "18446744073709551615") << true;
    // 18446744073709551616 is 2^64, one more than the row above; arithmetic that wrapped would
    // read it as 0.
    QTest::newRow("volume past 64 bits") << replaced("18446744073709551614", "18446744073709551616") << false;
    // One above the largest signed 64-bit value, 9223372036854775807.
    QTest::newRow("time past 64 bits") << replaced("133500000000000001", "9223372036854775808") << false;
    // This value fits a signed 64-bit integer, but its digits without the sign do not, and the
    // quick reading leaves it to the full one.
    QTest::newRow("smallest time") << replaced("133500000000000001", "-9223372036854775808") << false;
    QTest::newRow("size with leading zero") << replaced("\"size\":1001", "\"size\":01001") << false;
    QTest::newRow("size as fraction") << replaced("\"size\":1001", "\"size\":1001.0") << false;
    QTest::newRow("size with exponent") << replaced("\"size\":1001", "\"size\":1.001e3") << false;
    QTest::newRow("size negative") << replaced("\"size\":1001", "\"size\":-1") << false;
    // 50 * 2^30 is 53687091200, more than 32 bits can hold, yet the quick reading must take it.
    // The next row has a size of 16 digits, which it must decline.
    QTest::newRow("size of a 50 GiB archive") << replaced("\"size\":1001", "\"size\":53687091200") << true;
    QTest::newRow("size of 16 digits") << replaced("\"size\":1001", "\"size\":1000000000000000") << false;
    QTest::newRow("white space") << replaced(",\"schemaVersion", ", \"schemaVersion") << false;
    QTest::newRow("trailing white space") << written + "\n" << false;
    QTest::newRow("trailing garbage") << written + "x" << false;
    QTest::newRow("trailing entry end") << written + "\"}x" << false;
    QTest::newRow("escaped path") << replaced("data/a.bin", "data\\/a.bin") << false;
    // The literal is split because a hexadecimal escape takes in all hex digits that follow:
    // without the break, the e of "es" would become part of \xa9.
    QTest::newRow("non-ASCII path") << replaced("data/a.bin", "donn\xc3\xa9" "es") << false;
    // 0xc3 opens a two-byte UTF-8 sequence, and the closing quote that follows cannot complete it.
    QTest::newRow("invalid UTF-8 path") << replaced("data/a.bin", "donn\xc3") << false;
    QTest::newRow("empty path") << replaced("data/a.bin", "") << false;
    QTest::newRow("short file id") << replaced(firstFileId, firstFileId.left(30)) << false;
    QTest::newRow("file id not hex") << replaced(firstFileId, "zz" + firstFileId.mid(2)) << false;
    QTest::newRow("time not a number") << replaced("133500000000000001", "12a") << false;
    QTest::newRow("time empty") << replaced("133500000000000001", "") << false;
    QTest::newRow("schema 2") << replaced("\"schemaVersion\":1", "\"schemaVersion\":2") << false;
    QTest::newRow("members reordered") << replaced("{\"changeTime\"", "{\"extra\":1,\"changeTime\"") << false;
    QTest::newRow("cut short") << written.left(written.size() - 1) << false;
}

// Whenever the quick reading gives a cache, the full reading gives the same
// one; what the writer writes is always read quickly.
void VerificationCacheTest::quickReadingAgreesWithFullReading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, quick);
    // An empty optional means that the bytes were declined, which is not the same as a cache
    // without entries: the row for an empty cache must give a value.
    const std::optional<VerificationCache> quickly = readVerificationCacheQuickly(bytes);
    QCOMPARE(quickly.has_value(), quick);

    if (quickly)
        QCOMPARE(*quickly, readVerificationCacheDocument(bytes));
    // Holds for declined bytes too: the caller gets the full reading's result whichever way was
    // taken.
    QCOMPARE(readVerificationCache(bytes), readVerificationCacheDocument(bytes));

    // A file is read in pieces: wherever they end, and however short the
    // reads come back, the reading is the same as from the whole bytes.
    for (const qsizetype pieceBytes : {1, 2, 7, 64, 333, 4096}) {
        // Six piece sizes and three read limits give 18 combinations per row. The limits 1 and 5
        // cut reads short, while 1 << 20 is far above the largest piece size, 4096.
        for (const qint64 readBytes : {qint64(1), qint64(5), qint64(1) << 20}) {
            qint64 at = 0;
            // Copies the smallest of the room offered, the read limit and the bytes left, then
            // moves on. With a limit of 5 and 3 bytes left it gives 3, and after that 0 at the
            // end. The position starts at 0 again for each combination.
            const VerificationCacheSource read = [&](char *to, qint64 room) {
                const qint64 count = std::min({room, readBytes, qint64(bytes.size()) - at});
                std::memcpy(to, bytes.constData() + at, std::size_t(count));
                at += count;
                return count;
            };
            const std::optional<VerificationCache> inPieces = readVerificationCacheQuickly(read, pieceBytes);
            // Two optionals are equal when both are empty or both hold equal caches, so declining
            // must not depend on the cuts either. The message names the combination, which the row
            // name does not show.
            QVERIFY2(inPieces == quickly, qPrintable(u"pieces of %1, reads of %2"_s.arg(pieceBytes).arg(readBytes)));
        }
    }
}

void VerificationCacheTest::findAndInsertFoldCase()
{
    VerificationCache cache;
    QCOMPARE(findVerificationCacheEntry(cache, manifestFile(u"a"_s)), nullptr);

    insertVerificationCacheEntry(cache, u"VarnokeData/Maps/A.VRK"_s, makeEntry(1));
    QCOMPARE(cache.keys(), QStringList{u"varnokedata/maps/a.vrk"_s});
    // The pointer is used before the next insert and looked up again after it, so the test does
    // not rely on a pointer outliving a change to the cache.
    const VerificationCacheEntry *found = findVerificationCacheEntry(cache, manifestFile(u"varnokedata/MAPS/a.vrk"_s));
    QVERIFY(found);
    QCOMPARE(*found, makeEntry(1));
    QCOMPARE(findVerificationCacheEntry(cache, manifestFile(u"VarnokeData/Maps/B.VRK"_s)), nullptr);

    insertVerificationCacheEntry(cache, u"VARNOKEDATA/maps/a.vrk"_s, makeEntry(2));
    // A second spelling of the path replaces the value under the one folded key instead of adding
    // another.
    QCOMPARE(cache.size(), 1);
    QCOMPARE(*findVerificationCacheEntry(cache, manifestFile(u"VarnokeData/Maps/A.VRK"_s)), makeEntry(2));

    // Equality covers every identity field and the digest.
    VerificationCacheEntry changed = makeEntry(2);
    QCOMPARE(changed, makeEntry(2));
    changed.identity.changeTime += 1;
    QVERIFY(!(changed == makeEntry(2)));
    changed = makeEntry(2);
    // Turns the last of the sixteen bytes from 0xa2 into 0, so a comparison that stopped early
    // would miss it.
    changed.identity.fileId[15] = 0;
    QVERIFY(!(changed == makeEntry(2)));
}

void VerificationCacheTest::pathPerGameAndFolder()
{
    const QString root = directory->filePath(u"Games/Varnoke"_s);
    const QString path = verificationCachePath(u"varnoke-2006"_s, root);

    // The file name carries the first 16 hexadecimal digits, or 8 bytes, of the SHA-256 of the
    // folder path after cleaning, folding and conversion to UTF-8. Changing one of these steps
    // would give known folders a new cache file.
    const QString expectedKey = QString::fromLatin1(
        QCryptographicHash::hash(QDir::cleanPath(root).toCaseFolded().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QVERIFY(!dataFolder.isEmpty());
    QCOMPARE(path, dataFolder + u"/verification/varnoke-2006-"_s + expectedKey + u".json"_s);

    // Other spellings of the same folder share the file.
    QCOMPARE(verificationCachePath(u"varnoke-2006"_s, directory->filePath(u"GAMES/varnoke/"_s)), path);
    QCOMPARE(verificationCachePath(u"varnoke-2006"_s, directory->filePath(u"Games/./Extra/../Varnoke"_s)), path);
    // A relative folder counts from the process's current folder, so that is set before the
    // comparison.
    QDir::setCurrent(directory->path());
    QCOMPARE(verificationCachePath(u"varnoke-2006"_s, u"Games/Varnoke"_s), path);

    // Another copy of the game, or another game, has its own.
    QVERIFY(verificationCachePath(u"varnoke-2006"_s, directory->filePath(u"Games/Varnoke2"_s)) != path);
    // The root is the same as in path, so the game id must make the difference.
    QVERIFY(verificationCachePath(u"other-game"_s, root) != path);
}

// Runs without a GUI application, as no test here opens a window. The .moc file is included
// because a class with Q_OBJECT is defined in this .cpp.
QTEST_GUILESS_MAIN(VerificationCacheTest)
#include "tst_verificationcache.moc"
