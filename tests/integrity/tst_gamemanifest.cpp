/*
 * Exercises parseGameManifest() with JSON derived from one accepted manifest. The helpers rebuild
 * that manifest for each call, change part of it and serialize it, so a row differs from a good
 * payload where its name says. The _data functions pair payloads with the allowInsecure flag and
 * an expected message or file count, which refusesPayload() and acceptsEdgeCase() fetch by column
 * name. Rows that change an entry by index depend on the file order of standardGame(), where index
 * 3 is VarnokeData/data0.bin. Several limits are tested from both sides, the accepted value in one
 * table and the first refused one in the other.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTranslator>

#include "integrity/GameManifest.h"
#include "support/InstallationFixture.h"

using namespace Qt::StringLiterals;
using namespace InstallationFixture;

namespace {

// These are the untranslated texts, compared as whole strings: a changed word or full stop in the
// parser's message fails the rows that expect it.
const QString invalidJson = u"Signed game manifest payload is not valid JSON."_s;
const QString unsupportedSchema = u"Signed game manifest schema is not supported."_s;
const QString invalidMetadata = u"Signed game manifest contains invalid metadata."_s;
const QString entryNotObject = u"Manifest file entry must be an object."_s;
// %1 takes the path of the refused entry as the manifest spells it. For an entry without a path
// the message ends after the colon and its space.
const QString entryInvalid = u"Manifest file entry is invalid: %1"_s;
const QString clientOrSdkMissing = u"Manifest must include its selected client executable and SDK DLL."_s;
const QString crashReporterMissing = u"The signed Halvern game manifest must include Embervault32.exe."_s;

// 2^36 bytes bounds a single entry as well as the sum over the whole manifest. Exactly this much
// is accepted, one byte more is refused. It is far below 2^53, so a JSON number holds it without
// rounding.
constexpr qint64 limit = Q_INT64_C(68719476736);
// Sizes of the files of standardGame() added up.
constexpr qint64 standardBytes = 4096 + 2048 + 1024 + 100 + 137 + 174;

// Entry i describes description.files[i]. The rows that change an entry by index and the
// position-by-position comparison in validManifestRoundTrips() need that order.
QList<ManifestEntry> entriesOf(const GameDescription &description)
{
    QList<ManifestEntry> entries;
    for (const FileSpec &spec : description.files)
        entries.append(describeFile(spec, description.downloadBase));
    return entries;
}

QJsonObject validObject()
{
    const GameDescription description = standardGame();
    return manifestObject(description, entriesOf(description));
}

// The bytes go straight to parseGameManifest(). No signature is involved in these tests, although
// the messages speak of a signed manifest.
QByteArray toPayload(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The valid manifest with one top-level member replaced, added, or removed when value is
// undefined. An unknown key is simply added, which the "unknown keys" row uses.
QByteArray withMember(const QString &key, const QJsonValue &value)
{
    QJsonObject object = validObject();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return toPayload(object);
}

// The valid manifest with one member of one file entry replaced (removed
// when value is undefined).
QByteArray withEntryMember(int index, const QString &key, const QJsonValue &value)
{
    QJsonObject object = validObject();
    // toArray() and toObject() hand out copies, so the changed entry has to go back into the array
    // and the array back into the object. Without either step the payload would still be the valid
    // manifest. The index must lie inside the file list.
    QJsonArray files = object.value("files"_L1).toArray();
    QJsonObject entry = files.at(index).toObject();
    if (value.isUndefined())
        entry.remove(key);
    else
        entry.insert(key, value);
    files.replace(index, entry);
    object.insert(u"files"_s, files);
    return toPayload(object);
}

// A well-formed entry with 32 digest bytes and an https address. The address takes at most the
// first 100 characters of the path, so a row about a long path does not bring in a long address as
// well.
QJsonObject entryObject(const QString &path, qint64 size, char fill = 'a')
{
    return manifestEntryObject(
        ManifestEntry{path, size, QByteArray(32, fill), u"https://cdn.halvern.test/game/"_s + path.left(100)});
}

// Appends the entries behind the valid ones in the order given. That order matters where two of
// them clash, because the later one has to be named in the message.
QByteArray withExtraEntries(const QList<QJsonObject> &extra, const QString &gameId = QString())
{
    QJsonObject object = validObject();
    QJsonArray files = object.value("files"_L1).toArray();
    for (const QJsonObject &entry : extra)
        files.append(entry);
    object.insert(u"files"_s, files);
    if (!gameId.isEmpty())
        object.insert(u"gameId"_s, gameId);
    return toPayload(object);
}

// The valid manifest with the crash reporter entry replaced by the given
// entries (none: removed).
QByteArray withCrashReporterAs(const QList<QJsonObject> &replacement, const QString &gameId = QString())
{
    QJsonObject object = validObject();
    QJsonArray files;
    // Leaves out the entry by its exact spelling and keeps the others in order. Replacements go to
    // the end of the list, not to the old position.
    for (const QJsonValue &value : object.value("files"_L1).toArray()) {
        if (value.toObject().value("path"_L1).toString() != "Embervault32.exe"_L1)
            files.append(value);
    }
    for (const QJsonObject &entry : replacement)
        files.append(entry);
    object.insert(u"files"_s, files);
    if (!gameId.isEmpty())
        object.insert(u"gameId"_s, gameId);
    return toPayload(object);
}

QByteArray withFileCount(int count)
{
    QJsonObject object = validObject();
    QJsonArray files = object.value("files"_L1).toArray();
    // Counting starts at the files already there, so count is the final total: with six valid
    // files and a count of 20000, the loop adds bulk/6.bin to bulk/19999.bin. At one byte each
    // they stay far below the size limit, so the number of files alone decides.
    for (int i = int(files.size()); i < count; ++i)
        files.append(entryObject(u"VarnokeData/bulk/%1.bin"_s.arg(i), 1));
    object.insert(u"files"_s, files);
    return toPayload(object);
}

} // namespace

class GameManifestTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validManifestRoundTrips();
    void refusesPayload_data();
    void refusesPayload();
    void acceptsEdgeCase_data();
    void acceptsEdgeCase();
    void crashReporterPathWithoutRequirement();
    void errorsAreTranslated();
};

void GameManifestTest::validManifestRoundTrips()
{
    GameDescription description = standardGame();
    // The fixture's channel is "stable". Another channel and an unusual generation show that both
    // are read from the payload and not filled in.
    description.channel = u"preview"_s;
    description.generation = 42;
    const QList<ManifestEntry> entries = entriesOf(description);
    const QByteArray payload = toPayload(manifestObject(description, entries));

    GameManifest manifest;
    QString error;
    QVERIFY2(parseGameManifest(payload, false, manifest, error), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(manifest.manifestId, description.manifestId);
    QCOMPARE(manifest.generation, 42);
    QCOMPARE(manifest.gameId, u"varnoke-2006"_s);
    QCOMPARE(manifest.channel, u"preview"_s);
    QCOMPARE(manifest.clientRelativePath, u"Varnoke.exe"_s);
    QCOMPARE(manifest.sdkRelativePath, u"HalvernSdk.dll"_s);
    QCOMPARE(manifest.crashReporterPath, u"Embervault32.exe"_s);
    QCOMPARE(manifest.files.size(), entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QCOMPARE(manifest.files.at(i).path, entries.at(i).path);
        QCOMPARE(manifest.files.at(i).size, entries.at(i).size);
        QCOMPARE(manifest.files.at(i).sha256, entries.at(i).sha256);
        // The manifest carries the digest as 64 hex digits, the parsed file as 32 raw bytes. Text
        // left undecoded would fail here.
        QCOMPARE(manifest.files.at(i).sha256.size(), 32);
        QCOMPARE(manifest.files.at(i).url, QUrl(entries.at(i).url));
    }

    // A second parse into the same object starts from scratch.
    GameManifest again = manifest;
    // The target already holds the six files. A parser that appended without clearing the list
    // would end with twelve.
    QVERIFY(parseGameManifest(payload, false, again, error));
    QCOMPARE(again, manifest);
}

void GameManifestTest::refusesPayload_data()
{
    QTest::addColumn<QByteArray>("payload");
    // False except in rows about the address rules, the one thing this flag is tested to change.
    QTest::addColumn<bool>("allowInsecure");
    QTest::addColumn<QString>("expected");

    // Undefined, unlike null, tells withMember() and withEntryMember() to drop the key.
    const QJsonValue removed = QJsonValue(QJsonValue::Undefined);

    QTest::newRow("truncated JSON") << QByteArray("{\"schemaVersion\":1,") << false << invalidJson;
    QTest::newRow("array document") << QByteArray("[]") << false << invalidJson;
    QTest::newRow("empty payload") << QByteArray() << false << invalidJson;

    // A lenient conversion would turn "1" into 1 and cut 1.5 down to 1. Both have to be refused.
    QTest::newRow("schema as string") << withMember(u"schemaVersion"_s, u"1"_s) << false << unsupportedSchema;
    QTest::newRow("schema 1.5") << withMember(u"schemaVersion"_s, 1.5) << false << unsupportedSchema;
    QTest::newRow("schema 2") << withMember(u"schemaVersion"_s, 2) << false << unsupportedSchema;
    QTest::newRow("schema missing") << withMember(u"schemaVersion"_s, removed) << false << unsupportedSchema;
    // A files member of the wrong type counts as a schema fault, while an empty array, further
    // down, is a metadata fault.
    QTest::newRow("files object") << withMember(u"files"_s, QJsonObject()) << false << unsupportedSchema;
    QTest::newRow("files missing") << withMember(u"files"_s, removed) << false << unsupportedSchema;

    QTest::newRow("manifest id blank") << withMember(u"manifestId"_s, u"  "_s) << false << invalidMetadata;
    QTest::newRow("manifest id missing") << withMember(u"manifestId"_s, removed) << false << invalidMetadata;
    QTest::newRow("generation 0") << withMember(u"generation"_s, 0) << false << invalidMetadata;
    QTest::newRow("generation fractional") << withMember(u"generation"_s, 2.5) << false << invalidMetadata;
    QTest::newRow("generation as string") << withMember(u"generation"_s, u"3"_s) << false << invalidMetadata;
    QTest::newRow("generation missing") << withMember(u"generation"_s, removed) << false << invalidMetadata;
    QTest::newRow("game id empty") << withMember(u"gameId"_s, u""_s) << false << invalidMetadata;
    // Channel names respect letter case, but blanks around a name are trimmed, as the "channel
    // with blanks" row of acceptsEdgeCase_data() shows.
    QTest::newRow("channel Stable") << withMember(u"channel"_s, u"Stable"_s) << false << invalidMetadata;
    QTest::newRow("channel beta") << withMember(u"channel"_s, u"beta"_s) << false << invalidMetadata;
    QTest::newRow("client path trailing space")
        << withMember(u"clientRelativePath"_s, u"Varnoke.exe "_s) << false << invalidMetadata;
    QTest::newRow("sdk path climbs out") << withMember(u"sdkRelativePath"_s, u"../HalvernSdk.dll"_s) << false
                                         << invalidMetadata;
    QTest::newRow("files empty") << withMember(u"files"_s, QJsonArray()) << false << invalidMetadata;
    QTest::newRow("20001 files") << withFileCount(20001) << false << invalidMetadata;

    QJsonObject withString = validObject();
    QJsonArray files = withString.value("files"_L1).toArray();
    // The string stands among valid objects, ahead of data0.bin. Its message names no path, since
    // a string has none.
    files.insert(3, u"VarnokeData/extra.bin"_s);
    withString.insert(u"files"_s, files);
    QTest::newRow("entry not an object") << toPayload(withString) << false << entryNotObject;

    // The rows from here to the missing url change entry 3. If the path itself is changed, the
    // message carries the changed spelling, otherwise that of data0.bin.
    QTest::newRow("backslash path") << withEntryMember(3, u"path"_s, u"VarnokeData\\data0.bin"_s) << false
                                    << entryInvalid.arg(u"VarnokeData\\data0.bin"_s);
    QTest::newRow("reserved name") << withEntryMember(3, u"path"_s, u"VarnokeData/con.txt"_s) << false
                                   << entryInvalid.arg(u"VarnokeData/con.txt"_s);
    QTest::newRow("path missing") << withEntryMember(3, u"path"_s, removed) << false << entryInvalid.arg(QString());
    QTest::newRow("size -1") << withEntryMember(3, u"size"_s, -1) << false
                             << entryInvalid.arg(u"VarnokeData/data0.bin"_s);
    QTest::newRow("size as string") << withEntryMember(3, u"size"_s, u"100"_s) << false
                                    << entryInvalid.arg(u"VarnokeData/data0.bin"_s);
    QTest::newRow("size missing") << withEntryMember(3, u"size"_s, removed) << false
                                  << entryInvalid.arg(u"VarnokeData/data0.bin"_s);
    QTest::newRow("size over 2^36") << withEntryMember(3, u"size"_s, limit + 1) << false
                                    << entryInvalid.arg(u"VarnokeData/data0.bin"_s);
    QTest::newRow("digest upper case") << withEntryMember(3, u"sha256"_s, QString(64, u'A')) << false
                                       << entryInvalid.arg(u"VarnokeData/data0.bin"_s);
    QTest::newRow("digest 63 digits") << withEntryMember(3, u"sha256"_s, QString(63, u'a')) << false
                                      << entryInvalid.arg(u"VarnokeData/data0.bin"_s);
    // 65 characters, the last a line feed. A regular expression ending in $ would still match,
    // since $ also matches before a final line feed.
    QTest::newRow("digest with final line feed")
        << withEntryMember(3, u"sha256"_s, QString(64, u'a') + u'\n') << false
        << entryInvalid.arg(u"VarnokeData/data0.bin"_s);
    QTest::newRow("http url") << withEntryMember(3, u"url"_s, u"http://cdn.halvern.test/a"_s) << false
                              << entryInvalid.arg(u"VarnokeData/data0.bin"_s);
    // Plain http needs both a loopback host and allowInsecure. This row lacks the flag and the
    // next one the host; "loopback http with insecure" has both and passes.
    QTest::newRow("http loopback without insecure") << withEntryMember(3, u"url"_s, u"http://127.0.0.1:8080/a"_s)
                                                    << false << entryInvalid.arg(u"VarnokeData/data0.bin"_s);
    QTest::newRow("http remote even with insecure") << withEntryMember(3, u"url"_s, u"http://cdn.halvern.test/a"_s)
                                                    << true << entryInvalid.arg(u"VarnokeData/data0.bin"_s);
    // The flag is on to show that it does not lift the rule against a user name in the address.
    QTest::newRow("url with user info") << withEntryMember(3, u"url"_s, u"https://user@cdn.halvern.test/a"_s) << true
                                        << entryInvalid.arg(u"VarnokeData/data0.bin"_s);
    QTest::newRow("url missing") << withEntryMember(3, u"url"_s, removed) << false
                                 << entryInvalid.arg(u"VarnokeData/data0.bin"_s);
    // The extension is what makes this folder wrong: other rows put .bin files below data/ without
    // trouble, while .vrk archives pass below VarnokeData.
    QTest::newRow("archive outside data folder") << withExtraEntries({entryObject(u"data/a.vrk"_s, 5)}) << false
                                                 << entryInvalid.arg(u"data/a.vrk"_s);
    // Both paths would be one file on a file system that ignores letter case, so the second is a
    // duplicate.
    QTest::newRow("case-folded duplicate")
        << withExtraEntries({entryObject(u"data/file.bin"_s, 5), entryObject(u"Data/File.bin"_s, 5)}) << false
        << entryInvalid.arg(u"Data/File.bin"_s);
    // A file and a folder of the same name cannot both exist: the later of
    // the two is named, whichever order they come in.
    QTest::newRow("file, then a path below it")
        << withExtraEntries({entryObject(u"data/a"_s, 5), entryObject(u"data/a/b.bin"_s, 5)}) << false
        << entryInvalid.arg(u"data/a/b.bin"_s);
    QTest::newRow("path, then its folder as a file")
        << withExtraEntries({entryObject(u"data/a/b.bin"_s, 5), entryObject(u"data/a"_s, 5)}) << false
        << entryInvalid.arg(u"data/a"_s);
    QTest::newRow("folder prefix in another letter case")
        << withExtraEntries({entryObject(u"data/a/b.bin"_s, 5), entryObject(u"DATA"_s, 5)}) << false
        << entryInvalid.arg(u"DATA"_s);
    // The launcher's own files inside an installation.
    QTest::newRow("generation marker") << withExtraEntries({entryObject(u".halvern-manifest-generation"_s, 5)})
                                       << false << entryInvalid.arg(u".halvern-manifest-generation"_s);
    QTest::newRow("transaction journal") << withExtraEntries({entryObject(u".halvern-repair-transaction.json"_s, 5)})
                                         << false << entryInvalid.arg(u".halvern-repair-transaction.json"_s);
    QTest::newRow("below the backup tree")
        << withExtraEntries({entryObject(u".halvern-backup/8/Varnoke.exe"_s, 5)}) << false
        << entryInvalid.arg(u".halvern-backup/8/Varnoke.exe"_s);
    QTest::newRow("launcher folder in upper case") << withExtraEntries({entryObject(u".HALVERN-Update/x.bin"_s, 5)})
                                                   << false << entryInvalid.arg(u".HALVERN-Update/x.bin"_s);
    QTest::newRow("temporary copy name")
        << withExtraEntries({entryObject(u"VarnokeData/data0.bin.halvern-new"_s, 5)}) << false
        << entryInvalid.arg(u"VarnokeData/data0.bin.halvern-new"_s);
    QTest::newRow("temporary copy name in upper case") << withExtraEntries({entryObject(u"x.HALVERN-NEW"_s, 5)})
                                                       << false << entryInvalid.arg(u"x.HALVERN-NEW"_s);
    // 309 characters: 5 for "data/", 300 x and 4 for ".vrk". The folder is what gets it refused,
    // as a path may have 1024 characters. The message keeps the first 200, which are "data/" and
    // 195 x.
    const QString longPath = u"data/"_s + QString(300, u'x') + u".vrk"_s;
    QTest::newRow("long invalid path is cut") << withExtraEntries({entryObject(longPath, 5)}) << false
                                              << entryInvalid.arg(longPath.left(200));
    // The standard files hold 7579 bytes. After big1 the running total is 2^35 + 7579, still
    // allowed; big2 brings it to 2^36 + 1 and is therefore the one named. Neither entry is too
    // large by itself.
    QTest::newRow("total over 2^36")
        << withExtraEntries({entryObject(u"VarnokeData/big1.bin"_s, limit / 2),
                             entryObject(u"VarnokeData/big2.bin"_s, limit / 2 - standardBytes + 1)})
        << false << entryInvalid.arg(u"VarnokeData/big2.bin"_s);

    // This lookup respects letter case, unlike the duplicate check: varnoke.exe does not find the
    // listed Varnoke.exe.
    QTest::newRow("client differs in case") << withMember(u"clientRelativePath"_s, u"varnoke.exe"_s) << false
                                            << clientOrSdkMissing;
    QTest::newRow("sdk not listed") << withMember(u"sdkRelativePath"_s, u"Other.dll"_s) << false << clientOrSdkMissing;

    QTest::newRow("crash reporter missing") << withCrashReporterAs({}) << false << crashReporterMissing;
    // The right path is not enough, the size must be above zero too. The same empty entry passes
    // under another game id, as crashReporterPathWithoutRequirement() shows.
    QTest::newRow("crash reporter empty") << withCrashReporterAs({entryObject(u"Embervault32.exe"_s, 0)}) << false
                                          << crashReporterMissing;
    QTest::newRow("crash reporter lower case")
        << withCrashReporterAs({entryObject(u"embervault32.exe"_s, 10)}) << false << crashReporterMissing;
    QTest::newRow("crash reporter in subfolder")
        << withCrashReporterAs({entryObject(u"bin/Embervault32.exe"_s, 10)}) << false << crashReporterMissing;
}

void GameManifestTest::refusesPayload()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, allowInsecure);
    QFETCH(QString, expected);

    GameManifest manifest;
    QString error;
    // A refusal has to show in both the return value and the message. What manifest holds
    // afterwards is not asserted.
    QVERIFY(!parseGameManifest(payload, allowInsecure, manifest, error));
    QCOMPARE(error, expected);
}

void GameManifestTest::acceptsEdgeCase_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("allowInsecure");
    QTest::addColumn<int>("fileCount");

    QTest::newRow("channel with blanks") << withMember(u"channel"_s, u" stable "_s) << false << 6;
    QTest::newRow("generation 1.0") << withMember(u"generation"_s, 1.0) << false << 6;
    QTest::newRow("unknown keys") << withMember(u"comment"_s, u"x"_s) << false << 6;
    QTest::newRow("20000 files") << withFileCount(20000) << false << 20000;
    // One entry can serve as client and SDK at once. The other game id lifts the crash reporter
    // requirement, which a manifest of this one file could not meet.
    QJsonObject single = validObject();
    single.insert(u"gameId"_s, u"other-game"_s);
    single.insert(u"sdkRelativePath"_s, u"Varnoke.exe"_s);
    single.insert(u"files"_s, QJsonArray{entryObject(u"Varnoke.exe"_s, limit)});
    QTest::newRow("one file of 2^36 bytes") << toPayload(single) << false << 1;
    // 7579 + 2^35 + (2^35 - 7579) is exactly 2^36, one byte less than in the refused row.
    QTest::newRow("total of exactly 2^36")
        << withExtraEntries({entryObject(u"VarnokeData/big1.bin"_s, limit / 2),
                             entryObject(u"VarnokeData/big2.bin"_s, limit / 2 - standardBytes)})
        << false << 8;
    // The data folder is recognized in any letter case, and two spellings of one folder do not
    // clash.
    QTest::newRow("archives in data folder")
        << withExtraEntries({entryObject(u"VarnokeData/maps/a.VRK"_s, 5), entryObject(u"varnokedata/maps/b.vrk"_s, 5)})
        << false << 8;
    // "VarnokeData/" has 12 characters, so 1012 more make 1024.
    QTest::newRow("path of 1024 characters")
        << withExtraEntries({entryObject(u"VarnokeData/"_s + QString(1012, u'p'), 5)}) << false << 7;
    QTest::newRow("loopback http with insecure")
        << withEntryMember(3, u"url"_s, u"http://LocalHost:9/a"_s) << true << 6;
    QTest::newRow("file url with insecure") << withEntryMember(3, u"url"_s, u"file:///srv/a"_s) << true << 6;
    QTest::newRow("upper-case letters in path") << withExtraEntries({entryObject(u"Data/A.bin"_s, 5)}) << false << 7;
    // data/a is the beginning of data/ab.bin but not its folder. A clash needs the slash, as in
    // data/a/b.bin.
    QTest::newRow("name prefix that is not a folder prefix")
        << withExtraEntries({entryObject(u"data/a"_s, 5), entryObject(u"data/ab.bin"_s, 5)}) << false << 8;
    QTest::newRow("launcher prefix below the root is a game file")
        << withExtraEntries({entryObject(u"VarnokeData/.halvern-backup"_s, 5)}) << false << 7;
}

void GameManifestTest::acceptsEdgeCase()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, allowInsecure);
    QFETCH(int, fileCount);

    GameManifest manifest;
    QString error;
    QVERIFY2(parseGameManifest(payload, allowInsecure, manifest, error), qPrintable(error));
    QCOMPARE(manifest.files.size(), fileCount);
    // Holds for each row, as none selects another channel. For the row with blanks it is the proof
    // that they were trimmed.
    QCOMPARE(manifest.channel, u"stable"_s);
}

void GameManifestTest::crashReporterPathWithoutRequirement()
{
    GameManifest manifest;
    QString error;
    QVERIFY2(parseGameManifest(withCrashReporterAs({}, u"other-game"_s), false, manifest, error), qPrintable(error));
    QCOMPARE(manifest.crashReporterPath, QString());

    QVERIFY(parseGameManifest(withCrashReporterAs({entryObject(u"Embervault32.exe"_s, 0)}, u"other-game"_s), false,
                              manifest, error));
    // A listed entry is recorded even with size zero; the size counts only where the crash
    // reporter is required.
    QCOMPARE(manifest.crashReporterPath, u"Embervault32.exe"_s);
}

void GameManifestTest::errorsAreTranslated()
{
    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    QVERIFY(QCoreApplication::installTranslator(&translator));

    GameManifest manifest;
    QString error;
    QVERIFY(!parseGameManifest(withExtraEntries({entryObject(u"data/a.vrk"_s, 5)}), false, manifest, error));
    QCOMPARE(error, u"L'entrée de fichier du manifeste est invalide : data/a.vrk"_s);
    QVERIFY(!parseGameManifest(withCrashReporterAs({}), false, manifest, error));
    QCOMPARE(error, u"Le manifeste de jeu Halvern signé doit inclure Embervault32.exe."_s);
    QVERIFY(!parseGameManifest("{", false, manifest, error));
    QCOMPARE(error, u"Le contenu du manifeste de jeu signé n'est pas un JSON valide."_s);

    // A translator applies to the whole application, so one left installed would also change the
    // messages of later tests.
    QCoreApplication::removeTranslator(&translator);
}

// Supplies a main() with a QCoreApplication, which installTranslator() needs, and without a GUI.
QTEST_GUILESS_MAIN(GameManifestTest)
#include "tst_gamemanifest.moc"
