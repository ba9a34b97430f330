/*
 * Feeds signed configuration and release documents to the parsers of the metadata service and
 * checks what they accept, what they refuse and with which text. The helpers build a valid
 * document and change one thing in it, so that a refusal can only come from that change. Most rows
 * go to the payload parser directly; refused ones are then signed and sent through the envelope
 * parser as well, which has to give the same result. Each parse starts from a sentinel record, so
 * a success must replace all of it and a failure must leave it untouched.
 */
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTranslator>

#include <functional>

#include "accounts/BackendMetadataService.h"
#include "core/SignatureVerifier.h"
#include "support/TestSigning.h"

using namespace Qt::StringLiterals;

namespace {

// The texts double as a record of how far the parser got: JSON first, then the schema, the number
// of games, the type of an entry and last its fields. A release has only two texts, one for the
// JSON and one for everything after it.
const QString configurationJson = u"Signed launcher configuration is invalid JSON."_s;
const QString configurationSchema = u"Signed launcher configuration schema is unsupported."_s;
const QString noProfiles = u"Signed launcher configuration contains no usable game profiles."_s;
const QString profileInvalid = u"Signed game profile is invalid."_s;
const QString profileFields = u"Signed game profile contains invalid fields."_s;
const QString releaseJson = u"Signed launcher release is invalid JSON."_s;
const QString releaseFields = u"Signed launcher release contains invalid fields."_s;

// Sixty-four hex digits stand for 32 bytes: "aa" repeated decodes to bytes of 0xaa, "bb" to 0xbb.
// The two differ so that a delta given the digest of the full package would be noticed.
const QString digestA = QString(64, u'a');
const QString digestB = QString(64, u'b');

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Derives the manifest id from the id, so "varnoke-2006" gets "varnoke-2006-stable". An odd id
// therefore gives an odd manifest id too; withGameField() changes the id alone and avoids that.
QJsonObject game(const QString &id)
{
    return QJsonObject{
        {u"id"_s, id},
        {u"displayName"_s, u"Halvern"_s},
        {u"enabled"_s, true},
        {u"launchStrategy"_s, u"inject-x86"_s},
        {u"defaultChannel"_s, u"stable"_s},
        {u"manifestId"_s, id + u"-stable"_s},
    };
}

// Takes any array, so callers can pass no games, too many, or entries that aren't objects.
QJsonObject configuration(const QJsonArray &games)
{
    return QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"minimumLauncherVersion"_s, u"0.1.20"_s},
        {u"games"_s, games},
    };
}

// The second game differs from the first in strategy, channel and enabled state, so a parser that
// mixed up the entries would be caught. Its manifest id still ends in "-stable" although its
// channel is "preview": the two fields aren't tied to each other.
QJsonObject validConfiguration()
{
    QJsonObject current = game(u"varnoke-current"_s);
    current.insert(u"launchStrategy"_s, u"named-pipe"_s);
    current.insert(u"defaultChannel"_s, u"preview"_s);
    current.insert(u"enabled"_s, false);
    return configuration({game(u"varnoke-2006"_s), current});
}

// The configuration with one key of its first game replaced (or removed
// when value is undefined).
QByteArray withGameField(const QString &key, const QJsonValue &value)
{
    // A single game, so the accepted rows built with this expect a count of 1, while those built
    // with withConfigurationField() expect 2.
    QJsonObject first = game(u"varnoke-2006"_s);
    if (value.isUndefined())
        first.remove(key);
    else
        first.insert(key, value);
    return compact(configuration({first}));
}

// Works like withGameField(), but on a top-level key and with both games of the valid
// configuration kept.
QByteArray withConfigurationField(const QString &key, const QJsonValue &value)
{
    QJsonObject object = validConfiguration();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return compact(object);
}

// The ids run from "game-0" upwards and never repeat, so a list of 65 is refused for its length
// and not for a repeated id.
QJsonArray games(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(game(u"game-%1"_s.arg(i)));
    return list;
}

// The size is a JSON value and not a number, so that a test can also put text, a fraction or
// nothing there.
QJsonObject package(const QString &url, const QJsonValue &size, const QString &sha256)
{
    return QJsonObject{{u"url"_s, url}, {u"size"_s, size}, {u"sha256"_s, sha256}};
}

// The default of 1000 is below the 5000 of the package in validRelease(), because a delta has to
// be smaller than the full package.
QJsonObject delta(const QString &fromVersion, qint64 size = 1000)
{
    return QJsonObject{
        {u"fromVersion"_s, fromVersion},
        {u"package"_s, package(u"https://cdn.example.test/delta-%1.zip"_s.arg(fromVersion), size, digestB)},
    };
}

// The second delta has 4999 bytes, one less than the package, which makes it the largest size that
// may still pass. Tests that alter the package size have to keep it above that, or the deltas
// would be refused as well.
QJsonObject validRelease()
{
    return QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"version"_s, u"0.2.0"_s},
        {u"minimumSupportedVersion"_s, u"0.1.0"_s},
        {u"mandatory"_s, true},
        {u"package"_s, package(u"https://cdn.example.test/launcher-0.2.0.zip"_s, 5000, digestA)},
        {u"releaseNotesUrl"_s, u"https://www.example.test/notes/0.2.0"_s},
        {u"deltas"_s, QJsonArray{delta(u"0.1.20"_s), delta(u"0.1.19"_s, 4999)}},
    };
}

// The callback gets a fresh copy each time, so rows can't affect one another.
QByteArray releaseWith(const std::function<void(QJsonObject &)> &change)
{
    QJsonObject object = validRelease();
    change(object);
    return compact(object);
}

QByteArray releaseWithPackageField(const QString &key, const QJsonValue &value)
{
    return releaseWith([&](QJsonObject &object) {
        // toObject() returns a copy, so the changed package has to be put back into the release;
        // editing p alone would do nothing.
        QJsonObject p = object.value(u"package"_s).toObject();
        if (value.isUndefined())
            p.remove(key);
        else
            p.insert(key, value);
        object.insert(u"package"_s, p);
    });
}

// Replaces the whole list and takes any JSON value, since null and an object in its place are
// cases of their own.
QByteArray releaseWithDeltas(const QJsonValue &deltas)
{
    return releaseWith([&](QJsonObject &object) { object.insert(u"deltas"_s, deltas); });
}

// Starts from a delta that is valid by itself and makes it the only one in the list, so the
// changed package field is the sole reason for a refusal.
QByteArray releaseWithDeltaPackageField(const QString &key, const QJsonValue &value)
{
    QJsonObject d = delta(u"0.1.20"_s);
    QJsonObject p = d.value(u"package"_s).toObject();
    p.insert(key, value);
    d.insert(u"package"_s, p);
    return releaseWithDeltas(QJsonArray{d});
}

// What a failed parse must leave alone.
BackendConfiguration sentinelConfiguration()
{
    return BackendConfiguration{u"9.9.9"_s,
                                {BackendGameProfile{u"kept"_s, u"Kept"_s, true, u"inject-x86"_s, u"stable"_s,
                                                    u"kept-stable"_s}}};
}

// Holds one delta, so a release without deltas also has to empty the list, and appending to the
// old one would give a wrong count.
BackendLauncherRelease sentinelRelease()
{
    BackendLauncherRelease release;
    release.version = u"9.9.9"_s;
    release.size = 7;
    release.deltas.append(BackendLauncherDelta{u"9.9.8"_s, QUrl(u"https://kept.test/d"_s), 3, QByteArray(32, 'k')});
    return release;
}

} // namespace

// Each function with a _data partner runs once per row of that partner. The columns are fetched by
// name and type, so both sides have to change together.
class BackendMetadataDocumentsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validConfigurationRoundTrips();
    void acceptedConfigurations_data();
    void acceptedConfigurations();
    void rejectedConfigurations_data();
    void rejectedConfigurations();
    void validReleaseRoundTrips();
    void acceptedReleases_data();
    void acceptedReleases();
    void rejectedReleases_data();
    void rejectedReleases();
    void envelopeFailures_data();
    void envelopeFailures();
    void frenchMessages_data();
    void frenchMessages();
};

void BackendMetadataDocumentsTest::validConfigurationRoundTrips()
{
    // With false the verifier isn't in development mode, so only the regular key counts;
    // envelopeFailures_data() has a row for the other key.
    SignatureVerifier verifier(false);
    const QByteArray envelope = TestSigning::signEnvelope(compact(validConfiguration()));
    QVERIFY(!envelope.isEmpty());

    // Starting from the sentinel shows that the parsed games replace the old list. Appending would
    // leave three entries instead of two.
    BackendConfiguration parsed = sentinelConfiguration();
    QString error;
    QVERIFY2(BackendMetadataService::parseConfiguration(envelope, verifier, parsed, error), qPrintable(error));
    QVERIFY(error.isEmpty());

    const BackendConfiguration expected{
        u"0.1.20"_s,
        {BackendGameProfile{u"varnoke-2006"_s, u"Halvern"_s, true, u"inject-x86"_s, u"stable"_s,
                            u"varnoke-2006-stable"_s},
         BackendGameProfile{u"varnoke-current"_s, u"Halvern"_s, false, u"named-pipe"_s, u"preview"_s,
                            u"varnoke-current-stable"_s}}};
    QCOMPARE(parsed, expected);

    // The record travels in signals: it must survive a QVariant.
    const QVariant variant = QVariant::fromValue(parsed);
    QCOMPARE(variant.value<BackendConfiguration>(), expected);
}

void BackendMetadataDocumentsTest::acceptedConfigurations_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("minimumLauncherVersion");
    QTest::addColumn<int>("count");
    QTest::addColumn<BackendGameProfile>("first");

    // What game("varnoke-2006") must come out as. The rows below copy it and change only the field
    // they are about.
    const BackendGameProfile base{u"varnoke-2006"_s, u"Halvern"_s, true, u"inject-x86"_s, u"stable"_s,
                                  u"varnoke-2006-stable"_s};
    BackendGameProfile changed = base;

    QTest::newRow("id with blanks is trimmed")
        << withGameField(u"id"_s, u" varnoke-2006 "_s) << u"0.1.20"_s << 1 << base;
    // Each change starts again from the base, or the long name would carry over into the next
    // rows.
    changed = base;
    changed.displayName = QString(100, u'n');
    // The raw text has 103 characters: two blanks, 100 letters and a tab. It passes only if the
    // limit of 100 is applied after trimming.
    QTest::newRow("display name of 100 after trimming")
        << withGameField(u"displayName"_s, u"  "_s + QString(100, u'n') + u"\t"_s) << u"0.1.20"_s << 1 << changed;
    changed = base;
    changed.enabled = false;
    // Only a JSON boolean can enable a game. A missing value and the text "true" in the next row
    // both leave it disabled, without refusing the document.
    QTest::newRow("enabled missing") << withGameField(u"enabled"_s, QJsonValue::Undefined) << u"0.1.20"_s << 1
                                     << changed;
    QTest::newRow("enabled as text") << withGameField(u"enabled"_s, u"true"_s) << u"0.1.20"_s << 1 << changed;
    changed = base;
    changed.defaultChannel = u"preview"_s;
    QTest::newRow("preview channel") << withGameField(u"defaultChannel"_s, u"preview"_s) << u"0.1.20"_s << 1
                                     << changed;
    // An extra key must not break older launchers, so it is skipped and the profile comes out
    // unchanged.
    QTest::newRow("unknown keys ignored") << withGameField(u"heroTitle"_s, u"Ignored"_s) << u"0.1.20"_s << 1 << base;

    // The largest number of games accepted; the row with 65 is among the refused ones.
    QJsonArray many = games(64);
    QTest::newRow("64 profiles") << compact(configuration(many)) << u"0.1.20"_s << 64
                                 << BackendGameProfile{u"game-0"_s, u"Halvern"_s, true, u"inject-x86"_s,
                                                       u"stable"_s, u"game-0-stable"_s};
    // The pre-release and build parts stay in the text as sent, so the parser checks the version
    // but doesn't normalise it.
    QTest::newRow("pre-release minimum version kept as received")
        << withConfigurationField(u"minimumLauncherVersion"_s, u"1.2.3-beta.1+build.7"_s)
        << u"1.2.3-beta.1+build.7"_s << 2 << base;
    QTest::newRow("schema version written as 1.0")
        << withConfigurationField(u"schemaVersion"_s, 1.0) << u"0.1.20"_s << 2 << base;
    QTest::newRow("id and manifest id of 64") << compact(configuration({[] {
        QJsonObject g = game(QString(64, u'a'));
        // Set separately because game() would append "-stable" to the 64 letters and give an id of
        // 71 characters.
        g.insert(u"manifestId"_s, QString(64, u'9'));
        return g;
    }()})) << u"0.1.20"_s << 1
        << BackendGameProfile{QString(64, u'a'), u"Halvern"_s, true, u"inject-x86"_s, u"stable"_s, QString(64, u'9')};
}

// Goes past the envelope, so a failure here lies in the payload rules and not in the signature.
// The count is checked before first() is called, which needs a list that isn't empty.
void BackendMetadataDocumentsTest::acceptedConfigurations()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, minimumLauncherVersion);
    QFETCH(int, count);
    QFETCH(BackendGameProfile, first);

    BackendConfiguration parsed = sentinelConfiguration();
    QString error;
    QVERIFY2(BackendMetadataService::parseConfigurationPayload(payload, parsed, error), qPrintable(error));
    QCOMPARE(parsed.minimumLauncherVersion, minimumLauncherVersion);
    QCOMPARE(parsed.games.size(), count);
    QCOMPARE(parsed.games.first(), first);
}

// The rows follow the order of the checks, and each names the text of the check that must stop it.
// Many rows sit one step outside a limit whose last good value is in
// acceptedConfigurations_data().
void BackendMetadataDocumentsTest::rejectedConfigurations_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty payload") << QByteArray() << configurationJson;
    // Cuts off the closing brace, so everything before it still looks right.
    QTest::newRow("truncated") << compact(validConfiguration()).chopped(1) << configurationJson;
    // This and the next row are well-formed JSON, but a document that isn't an object counts as
    // invalid JSON too.
    QTest::newRow("top-level array") << QByteArray("[{\"schemaVersion\":1}]") << configurationJson;
    QTest::newRow("top-level string") << QByteArray("\"config\"") << configurationJson;

    QTest::newRow("schema 2") << withConfigurationField(u"schemaVersion"_s, 2) << configurationSchema;
    QTest::newRow("schema missing") << withConfigurationField(u"schemaVersion"_s, QJsonValue::Undefined)
                                    << configurationSchema;
    QTest::newRow("schema as text") << withConfigurationField(u"schemaVersion"_s, u"1"_s) << configurationSchema;
    // A conversion to an integer would turn 1.5 into 1 and let the document pass.
    QTest::newRow("schema 1.5") << withConfigurationField(u"schemaVersion"_s, 1.5) << configurationSchema;
    // A missing or mistyped list is a fault of the schema; the text about no usable profiles is
    // kept for a real array of the wrong length.
    QTest::newRow("games missing") << withConfigurationField(u"games"_s, QJsonValue::Undefined)
                                   << configurationSchema;
    QTest::newRow("games an object") << withConfigurationField(u"games"_s, game(u"varnoke-2006"_s))
                                     << configurationSchema;
    QTest::newRow("games null") << withConfigurationField(u"games"_s, QJsonValue::Null) << configurationSchema;
    QTest::newRow("minimum version 1.0") << withConfigurationField(u"minimumLauncherVersion"_s, u"1.0"_s)
                                         << configurationSchema;
    // A number in a version may not start with a zero.
    QTest::newRow("minimum version 1.02.0") << withConfigurationField(u"minimumLauncherVersion"_s, u"1.02.0"_s)
                                            << configurationSchema;
    // In a regular expression a plain "$" also matches before a final line feed, so this row fails
    // a pattern that isn't anchored at the true end.
    QTest::newRow("minimum version with line feed")
        << withConfigurationField(u"minimumLauncherVersion"_s, u"1.0.0\n"_s) << configurationSchema;
    QTest::newRow("minimum version missing")
        << withConfigurationField(u"minimumLauncherVersion"_s, QJsonValue::Undefined) << configurationSchema;
    QTest::newRow("minimum version as number") << withConfigurationField(u"minimumLauncherVersion"_s, 1)
                                               << configurationSchema;
    // Two faults at once, schema 2 and no games. The text of the schema has to win, since the
    // rules of another schema are unknown.
    QTest::newRow("schema before count") << [] {
        QJsonObject object = configuration({});
        object.insert(u"schemaVersion"_s, 2);
        return compact(object);
    }() << configurationSchema;

    // Zero and 65 games share one text: the accepted range is 1 to 64.
    QTest::newRow("no games") << compact(configuration({})) << noProfiles;
    QTest::newRow("65 games") << compact(configuration(games(65))) << noProfiles;

    QTest::newRow("entry a string") << compact(configuration({u"varnoke-2006"_s})) << profileInvalid;
    QTest::newRow("entry null") << compact(configuration({QJsonValue::Null})) << profileInvalid;
    // The inner array is wrapped in a QJsonValue so that the braces make an array inside an array
    // and don't simply copy it.
    QTest::newRow("entry an array") << compact(configuration(QJsonArray{QJsonValue(QJsonArray{game(u"varnoke-2006"_s)})}))
                                    << profileInvalid;
    // One bad entry refuses the whole document. The good first game must not reach the caller,
    // which the sentinel comparison checks.
    QTest::newRow("valid entry then a bad one") << compact(configuration({game(u"varnoke-2006"_s), 5}))
                                                << profileInvalid;

    QTest::newRow("id missing") << withGameField(u"id"_s, QJsonValue::Undefined) << profileFields;
    // Upper case is refused and not folded to lower case, so the accepted id is always the one
    // that was signed, apart from blanks around it.
    QTest::newRow("id upper case") << withGameField(u"id"_s, u"Varnoke-2006"_s) << profileFields;
    QTest::newRow("id starting with hyphen") << withGameField(u"id"_s, u"-varnoke"_s) << profileFields;
    QTest::newRow("id of 65") << withGameField(u"id"_s, QString(65, u'a')) << profileFields;
    QTest::newRow("id with slash") << withGameField(u"id"_s, u"varnoke/2006"_s) << profileFields;
    QTest::newRow("id as number") << withGameField(u"id"_s, 2006) << profileFields;
    // Each entry is valid alone; only the comparison with those already read can refuse the
    // second.
    QTest::newRow("repeated id")
        << compact(configuration({game(u"varnoke-2006"_s), game(u"varnoke-2006"_s)})) << profileFields;
    QTest::newRow("repeated id after trimming")
        << compact(configuration({game(u"varnoke-2006"_s), game(u" varnoke-2006\t"_s)})) << profileFields;
    QTest::newRow("display name missing") << withGameField(u"displayName"_s, QJsonValue::Undefined)
                                          << profileFields;
    // Trimming leaves an empty name, which is treated like a missing one.
    QTest::newRow("display name blanks only") << withGameField(u"displayName"_s, u"   "_s) << profileFields;
    QTest::newRow("display name of 101") << withGameField(u"displayName"_s, QString(101, u'n')) << profileFields;
    QTest::newRow("strategy unsupported") << withGameField(u"launchStrategy"_s, u"unsupported"_s)
                                          << profileFields;
    // The strategy is compared letter by letter. Unlike id and display name, it isn't trimmed, as
    // the next row shows.
    QTest::newRow("strategy other case") << withGameField(u"launchStrategy"_s, u"Inject-x86"_s) << profileFields;
    QTest::newRow("strategy with blank") << withGameField(u"launchStrategy"_s, u"inject-x86 "_s) << profileFields;
    QTest::newRow("strategy missing") << withGameField(u"launchStrategy"_s, QJsonValue::Undefined)
                                      << profileFields;
    QTest::newRow("channel Stable") << withGameField(u"defaultChannel"_s, u"Stable"_s) << profileFields;
    QTest::newRow("channel beta") << withGameField(u"defaultChannel"_s, u"beta"_s) << profileFields;
    // The manifest id isn't trimmed either, although the id is: the same blanks that are dropped
    // there are a fault here.
    QTest::newRow("manifest id with blanks") << withGameField(u"manifestId"_s, u" varnoke-2006-stable "_s)
                                             << profileFields;
    QTest::newRow("manifest id with line feed") << withGameField(u"manifestId"_s, u"varnoke-2006-stable\n"_s)
                                                << profileFields;
    // Slashes and dot segments are refused, so the id can't be read as a path that leads
    // elsewhere.
    QTest::newRow("manifest id with dot segment") << withGameField(u"manifestId"_s, u"../stable"_s)
                                                  << profileFields;
    QTest::newRow("manifest id missing") << withGameField(u"manifestId"_s, QJsonValue::Undefined)
                                         << profileFields;
}

// Runs every row twice, once as a bare payload and once signed, because the envelope parser must
// neither change the text nor touch the output on the way.
void BackendMetadataDocumentsTest::rejectedConfigurations()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);

    BackendConfiguration parsed = sentinelConfiguration();
    QString message;
    QVERIFY(!BackendMetadataService::parseConfigurationPayload(payload, parsed, message));
    QCOMPARE(message, error);
    QCOMPARE(parsed, sentinelConfiguration());

    // The same through a signed envelope (which cannot carry an empty payload).
    if (payload.isEmpty())
        return;
    SignatureVerifier verifier(false);
    // Emptied so that the text from the first parse can't satisfy the second comparison. The
    // parsed record can be used again because it was just found unchanged.
    message.clear();
    QVERIFY(!BackendMetadataService::parseConfiguration(TestSigning::signEnvelope(payload), verifier, parsed,
                                                        message));
    QCOMPARE(message, error);
    QCOMPARE(parsed, sentinelConfiguration());
}

void BackendMetadataDocumentsTest::validReleaseRoundTrips()
{
    SignatureVerifier verifier(false);
    const QByteArray envelope = TestSigning::signEnvelope(compact(validRelease()));
    // Its size, version and single delta all differ from the valid release, so any field the
    // parser forgets to set makes the comparison fail.
    BackendLauncherRelease parsed = sentinelRelease();
    QString error;
    QVERIFY2(BackendMetadataService::parseRelease(envelope, verifier, parsed, error), qPrintable(error));
    QVERIFY(error.isEmpty());

    BackendLauncherRelease expected;
    expected.version = u"0.2.0"_s;
    expected.minimumSupportedVersion = u"0.1.0"_s;
    expected.mandatory = true;
    expected.url = QUrl(u"https://cdn.example.test/launcher-0.2.0.zip"_s);
    expected.size = 5000;
    // The digest arrives as text and is kept as raw bytes. The cast is needed because 0xaa is 170,
    // more than a signed char holds.
    expected.sha256 = QByteArray(32, char(0xaa));
    expected.releaseNotesUrl = QUrl(u"https://www.example.test/notes/0.2.0"_s);
    expected.deltas = {
        BackendLauncherDelta{u"0.1.20"_s, QUrl(u"https://cdn.example.test/delta-0.1.20.zip"_s), 1000,
                             QByteArray(32, char(0xbb))},
        BackendLauncherDelta{u"0.1.19"_s, QUrl(u"https://cdn.example.test/delta-0.1.19.zip"_s), 4999,
                             QByteArray(32, char(0xbb))},
    };
    // A release read from an envelope keeps the signed bytes exactly as received, so they remain
    // available for another signature check.
    expected.envelope = envelope;
    QCOMPARE(parsed, expected);
    // The payload alone carries no envelope.
    BackendLauncherRelease fromPayload;
    QVERIFY(BackendMetadataService::parseReleasePayload(compact(validRelease()), fromPayload, error));
    // The expected record drops its envelope for the payload parser and gets it back below for the
    // comparison through the QVariant.
    expected.envelope.clear();
    QCOMPARE(fromPayload, expected);
    expected.envelope = envelope;
    QCOMPARE(QVariant::fromValue(parsed).value<BackendLauncherRelease>(), expected);

    // What is kept until a release is accepted.
    const BackendLauncherRelease empty;
    // Every member has a defined start value, the flag and the size included, so code can tell
    // that no release is known by the empty version.
    QVERIFY(empty.version.isEmpty() && empty.minimumSupportedVersion.isEmpty() && !empty.mandatory);
    QVERIFY(empty.url.isEmpty() && empty.releaseNotesUrl.isEmpty() && empty.sha256.isEmpty());
    QCOMPARE(empty.size, 0);
    QVERIFY(empty.deltas.isEmpty());
    QVERIFY(empty.envelope.isEmpty());
}

void BackendMetadataDocumentsTest::acceptedReleases_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("deltas");
    QTest::addColumn<bool>("mandatory");

    // 2147483648 is 2 to the power of 31, one more than a signed 32-bit integer can hold, so the
    // size has to stay 64 bits wide all through. The value is written as a double, which
    // represents it exactly.
    QTest::newRow("largest package") << releaseWithPackageField(u"size"_s, 2147483648.0) << Q_INT64_C(2147483648)
                                     << 2 << true;
    // Leaving the list out means no deltas. A null in its place is refused, as a row in
    // rejectedReleases_data() shows.
    QTest::newRow("deltas missing") << releaseWith([](QJsonObject &o) { o.remove(u"deltas"_s); })
                                    << Q_INT64_C(5000) << 0 << true;
    QTest::newRow("deltas empty") << releaseWithDeltas(QJsonArray()) << Q_INT64_C(5000) << 0 << true;
    // Sixteen is the most that is accepted. The versions run from 0.1.0 to 0.1.15, all different
    // and none equal to the release's own 0.2.0.
    QTest::newRow("16 deltas") << releaseWithDeltas([] {
        QJsonArray list;
        for (int i = 0; i < 16; ++i)
            list.append(delta(u"0.1.%1"_s.arg(i)));
        return list;
    }()) << Q_INT64_C(5000) << 16 << true;
    // As with the enabled state of a game, anything but a JSON boolean counts as false, so a
    // malformed flag can't force an update.
    QTest::newRow("mandatory missing") << releaseWith([](QJsonObject &o) { o.remove(u"mandatory"_s); })
                                       << Q_INT64_C(5000) << 2 << false;
    QTest::newRow("mandatory as text") << releaseWith([](QJsonObject &o) { o.insert(u"mandatory"_s, u"yes"_s); })
                                       << Q_INT64_C(5000) << 2 << false;
    // 3.0.0 lies above the release's own 0.2.0 and still passes: each version is checked for its
    // form, but the two aren't compared.
    QTest::newRow("minimum supported above version")
        << releaseWith([](QJsonObject &o) { o.insert(u"minimumSupportedVersion"_s, u"3.0.0"_s); })
        << Q_INT64_C(5000) << 2 << true;
    // Schemes have no case, and QUrl turns them into lower case, so this is an https address like
    // the others.
    QTest::newRow("upper-case scheme") << releaseWithPackageField(u"url"_s, u"HTTPS://cdn.example.test/l.zip"_s)
                                       << Q_INT64_C(5000) << 2 << true;
    QTest::newRow("unknown keys ignored") << releaseWith([](QJsonObject &o) { o.insert(u"channel"_s, 5); })
                                          << Q_INT64_C(5000) << 2 << true;
}

// Compares only the fields that the rows vary. The digest length of 32 shows that the hex text was
// decoded, since the sentinel has no digest at all.
void BackendMetadataDocumentsTest::acceptedReleases()
{
    QFETCH(QByteArray, payload);
    QFETCH(qint64, size);
    QFETCH(int, deltas);
    QFETCH(bool, mandatory);

    BackendLauncherRelease parsed = sentinelRelease();
    QString error;
    QVERIFY2(BackendMetadataService::parseReleasePayload(payload, parsed, error), qPrintable(error));
    QCOMPARE(parsed.size, size);
    QCOMPARE(parsed.deltas.size(), deltas);
    QCOMPARE(parsed.mandatory, mandatory);
    QCOMPARE(parsed.sha256.size(), 32);
}

// Everything after the JSON stage shares one text, so the text can't show which check refused a
// row. That makes it important that each row breaks a single rule.
void BackendMetadataDocumentsTest::rejectedReleases_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty payload") << QByteArray() << releaseJson;
    // The keys are written in sorted order with "version" last, so the two characters cut off are
    // its closing quote and the brace.
    QTest::newRow("truncated") << compact(validRelease()).chopped(2) << releaseJson;
    QTest::newRow("top-level array") << QByteArray("[]") << releaseJson;

    // Unlike a configuration, a release has no text of its own for an unsupported schema.
    QTest::newRow("schema 2") << releaseWith([](QJsonObject &o) { o.insert(u"schemaVersion"_s, 2); })
                              << releaseFields;
    QTest::newRow("schema missing") << releaseWith([](QJsonObject &o) { o.remove(u"schemaVersion"_s); })
                                    << releaseFields;
    QTest::newRow("version 1.2") << releaseWith([](QJsonObject &o) { o.insert(u"version"_s, u"1.2"_s); })
                                 << releaseFields;
    QTest::newRow("version missing") << releaseWith([](QJsonObject &o) { o.remove(u"version"_s); })
                                     << releaseFields;
    QTest::newRow("minimum supported v1.0.0")
        << releaseWith([](QJsonObject &o) { o.insert(u"minimumSupportedVersion"_s, u"v1.0.0"_s); })
        << releaseFields;
    QTest::newRow("package missing") << releaseWith([](QJsonObject &o) { o.remove(u"package"_s); })
                                     << releaseFields;
    QTest::newRow("package a string")
        << releaseWith([](QJsonObject &o) { o.insert(u"package"_s, u"https://cdn.example.test/l.zip"_s); })
        << releaseFields;
    // The accepted range runs from 1 to 2147483648, so 0 and negative numbers fall below it and
    // 2147483649 is the first one above.
    QTest::newRow("size 0") << releaseWithPackageField(u"size"_s, 0) << releaseFields;
    QTest::newRow("size negative") << releaseWithPackageField(u"size"_s, -5) << releaseFields;
    QTest::newRow("size one above limit") << releaseWithPackageField(u"size"_s, 2147483649.0) << releaseFields;
    QTest::newRow("size missing") << releaseWithPackageField(u"size"_s, QJsonValue::Undefined) << releaseFields;
    // The size must be a whole number; rounding it would make the length check of a download
    // wrong.
    QTest::newRow("size 1.5") << releaseWithPackageField(u"size"_s, 1.5) << releaseFields;
    QTest::newRow("size as text") << releaseWithPackageField(u"size"_s, u"5000"_s) << releaseFields;
    // Digests are accepted in lower case only, although both cases would decode to the same bytes.
    QTest::newRow("digest upper case") << releaseWithPackageField(u"sha256"_s, QString(64, u'A')) << releaseFields;
    QTest::newRow("digest of 63") << releaseWithPackageField(u"sha256"_s, QString(63, u'a')) << releaseFields;
    QTest::newRow("digest of 65") << releaseWithPackageField(u"sha256"_s, QString(65, u'a')) << releaseFields;
    // The same trap as with the versions: 64 good digits followed by a line feed that a loose
    // pattern would overlook.
    QTest::newRow("digest with line feed") << releaseWithPackageField(u"sha256"_s, digestA + u"\n"_s)
                                           << releaseFields;
    QTest::newRow("digest missing") << releaseWithPackageField(u"sha256"_s, QJsonValue::Undefined)
                                    << releaseFields;
    QTest::newRow("package url http") << releaseWithPackageField(u"url"_s, u"http://cdn.example.test/l.zip"_s)
                                      << releaseFields;
    // Names and passwords inside an address are refused even when the scheme and the host are
    // fine.
    QTest::newRow("package url with user")
        << releaseWithPackageField(u"url"_s, u"https://user:pw@cdn.example.test/l.zip"_s) << releaseFields;
    // Three slashes leave the host empty, and the text still parses as a URL, so the host needs a
    // check of its own.
    QTest::newRow("package url without host") << releaseWithPackageField(u"url"_s, u"https:///l.zip"_s)
                                              << releaseFields;
    QTest::newRow("package url missing") << releaseWithPackageField(u"url"_s, QJsonValue::Undefined)
                                         << releaseFields;
    // The address of the notes is required and follows the https rule too, as the next row shows.
    QTest::newRow("notes url missing") << releaseWith([](QJsonObject &o) { o.remove(u"releaseNotesUrl"_s); })
                                       << releaseFields;
    QTest::newRow("notes url http")
        << releaseWith([](QJsonObject &o) { o.insert(u"releaseNotesUrl"_s, u"http://www.example.test/n"_s); })
        << releaseFields;

    QTest::newRow("deltas null") << releaseWithDeltas(QJsonValue::Null) << releaseFields;
    QTest::newRow("deltas an object") << releaseWithDeltas(delta(u"0.1.0"_s)) << releaseFields;
    // The versions 0.1.0 to 0.1.16 are valid and differ from each other, so only the count of 17
    // is at fault.
    QTest::newRow("17 deltas") << releaseWithDeltas([] {
        QJsonArray list;
        for (int i = 0; i < 17; ++i)
            list.append(delta(u"0.1.%1"_s.arg(i)));
        return list;
    }()) << releaseFields;
    QTest::newRow("delta a string") << releaseWithDeltas(QJsonArray{u"0.1.0"_s}) << releaseFields;
    // A delta from 0.2.0 to 0.2.0 would lead nowhere.
    QTest::newRow("delta from the release version") << releaseWithDeltas(QJsonArray{delta(u"0.2.0"_s)})
                                                    << releaseFields;
    // The sizes are 1000 and 10, so the entries aren't equal as a whole. The starting version
    // alone has to be unique, or the choice of a delta would be ambiguous.
    QTest::newRow("two deltas from one version")
        << releaseWithDeltas(QJsonArray{delta(u"0.1.5"_s), delta(u"0.1.5"_s, 10)}) << releaseFields;
    QTest::newRow("delta from 0.1") << releaseWithDeltas(QJsonArray{delta(u"0.1"_s)}) << releaseFields;
    // A delta of 5000 bytes saves nothing against the package of 5000. The limit is strict: the
    // 4999 in validRelease() passes.
    QTest::newRow("delta as large as the package") << releaseWithDeltas(QJsonArray{delta(u"0.1.0"_s, 5000)})
                                                   << releaseFields;
    QTest::newRow("delta size 0") << releaseWithDeltas(QJsonArray{delta(u"0.1.0"_s, 0)}) << releaseFields;
    QTest::newRow("delta digest upper case") << releaseWithDeltaPackageField(u"sha256"_s, QString(64, u'B'))
                                             << releaseFields;
    QTest::newRow("delta url http") << releaseWithDeltaPackageField(u"url"_s, u"http://cdn.example.test/d.zip"_s)
                                    << releaseFields;
    QTest::newRow("delta package missing") << releaseWithDeltas(QJsonArray{QJsonObject{{u"fromVersion"_s,
                                                                                        u"0.1.0"_s}}})
                                           << releaseFields;
}

// Works like rejectedConfigurations(): the bare payload first, then the same bytes signed, with
// the sentinel checked after each.
void BackendMetadataDocumentsTest::rejectedReleases()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);

    BackendLauncherRelease parsed = sentinelRelease();
    QString message;
    QVERIFY(!BackendMetadataService::parseReleasePayload(payload, parsed, message));
    QCOMPARE(message, error);
    QCOMPARE(parsed, sentinelRelease());

    if (payload.isEmpty())
        return;
    SignatureVerifier verifier(false);
    message.clear();
    QVERIFY(!BackendMetadataService::parseRelease(TestSigning::signEnvelope(payload), verifier, parsed, message));
    QCOMPARE(message, error);
    QCOMPARE(parsed, sentinelRelease());
}

// Each row carries one envelope per parser, broken in the same way, because both have to verify
// before they read anything.
void BackendMetadataDocumentsTest::envelopeFailures_data()
{
    QTest::addColumn<QByteArray>("configurationEnvelope");
    QTest::addColumn<QByteArray>("releaseEnvelope");

    const QByteArray configurationPayload = compact(validConfiguration());
    const QByteArray releasePayload = compact(validRelease());
    // Trusted only in development mode.
    QTest::newRow("untrusted key") << TestSigning::signEnvelope(configurationPayload, u"launcher-dev-1"_s)
                                   << TestSigning::signEnvelope(releasePayload, u"launcher-dev-1"_s);
    // A valid signature over another payload.
    QTest::newRow("signature of another payload")
        << TestSigning::makeEnvelope(configurationPayload, TestSigning::sign(releasePayload),
                                     TestSigning::defaultKeyId())
        << TestSigning::makeEnvelope(releasePayload, TestSigning::sign(configurationPayload),
                                     TestSigning::defaultKeyId());
    // The documents themselves are valid, so accepting them would mean that the signature step was
    // skipped.
    QTest::newRow("not an envelope") << configurationPayload << releasePayload;
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

// Asks the verifier directly first and takes its text as the expected one. The parsers must pass
// that text on unchanged and not replace it with one of their own.
void BackendMetadataDocumentsTest::envelopeFailures()
{
    QFETCH(QByteArray, configurationEnvelope);
    QFETCH(QByteArray, releaseEnvelope);

    SignatureVerifier verifier(false);
    QByteArray payload;
    QString keyId;
    QString verifierMessage;

    QVERIFY(!verifier.verifyEnvelope(configurationEnvelope, payload, keyId, verifierMessage));
    BackendConfiguration configuration = sentinelConfiguration();
    QString error;
    QVERIFY(!BackendMetadataService::parseConfiguration(configurationEnvelope, verifier, configuration, error));
    QCOMPARE(error, verifierMessage);
    QCOMPARE(configuration, sentinelConfiguration());

    // Emptied, like the error below, so that a text left from the configuration can't make the
    // release check pass.
    verifierMessage.clear();
    QVERIFY(!verifier.verifyEnvelope(releaseEnvelope, payload, keyId, verifierMessage));
    BackendLauncherRelease release = sentinelRelease();
    error.clear();
    QVERIFY(!BackendMetadataService::parseRelease(releaseEnvelope, verifier, release, error));
    QCOMPARE(error, verifierMessage);
    QCOMPARE(release, sentinelRelease());
}

// One row for each of the seven texts at the top, so a text missing from the translation shows up
// as its English source.
void BackendMetadataDocumentsTest::frenchMessages_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("isRelease");
    QTest::addColumn<QString>("french");

    QTest::newRow("configuration JSON") << QByteArray("{") << false
                                        << u"La configuration signée du lanceur contient un JSON invalide."_s;
    QTest::newRow("configuration schema")
        << withConfigurationField(u"schemaVersion"_s, 2) << false
        << u"Le schéma de la configuration signée du lanceur n'est pas pris en charge."_s;
    QTest::newRow("no profiles") << compact(configuration({})) << false
                                 << u"La configuration signée du lanceur ne contient aucun profil de jeu utilisable."_s;
    // A number in place of the game object is enough to reach the text for an invalid entry.
    QTest::newRow("profile invalid") << compact(configuration({1})) << false
                                     << u"Le profil de jeu signé est invalide."_s;
    QTest::newRow("profile fields") << withGameField(u"defaultChannel"_s, u"beta"_s) << false
                                    << u"Le profil de jeu signé contient des champs invalides."_s;
    QTest::newRow("release JSON") << QByteArray("[]") << true
                                  << u"La version signée du lanceur contient un JSON invalide."_s;
    QTest::newRow("release fields") << releaseWithDeltas(QJsonValue::Null) << true
                                    << u"La version signée du lanceur contient des champs invalides."_s;
}

void BackendMetadataDocumentsTest::frenchMessages()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, isRelease);
    QFETCH(QString, french);

    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    SignatureVerifier verifier(false);
    // Signed, so that the payload gets past the verifier and the text comes from the parser.
    const QByteArray envelope = TestSigning::signEnvelope(payload);
    QString error;
    if (isRelease) {
        BackendLauncherRelease release;
        QVERIFY(!BackendMetadataService::parseRelease(envelope, verifier, release, error));
    } else {
        BackendConfiguration configuration;
        QVERIFY(!BackendMetadataService::parseConfiguration(envelope, verifier, configuration, error));
    }
    // Taken out before the comparison, which returns from the function on a mismatch. The error
    // already holds the finished text, so removing the translator doesn't change it.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(error, french);
}

// The application object has to exist before the translator is installed; no GUI is needed for it.
QTEST_GUILESS_MAIN(BackendMetadataDocumentsTest)
#include "tst_backend_metadata_documents.moc"
