/*
 * Tests how signed envelopes and trusted-key documents are accepted or refused, and which error
 * text, key id and payload come back. Data functions build envelopes through TestSigning, most of
 * them altered in one respect, and the paired tests hand them to a SignatureVerifier built without
 * development keys. Other tests set HALVERN_LAUNCHER_TRUSTED_KEYS_FILE before building a verifier,
 * because its constructor reads the variable, and compare the captured log. initTestCase() runs
 * first and skips the rest unless the compiled-in keys are the test keys. The message list and the
 * environment are process-wide, so small scope objects limit each change.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include "core/SignatureVerifier.h"
#include "core/SignedEnvelope.h"
#include "core/TrustedKeyDocument.h"
#include "support/TestSigning.h"

using namespace Qt::StringLiterals;

namespace {

// The first two ids must be in the compiled-in document. The third comes from the development
// document, so a verifier built with false has to report it as unknown.
const QString prodKey = u"launcher-prod-1"_s;
const QString secondKey = u"launcher-test-2"_s;
const QString devKey = u"launcher-dev-1"_s;

// Text that does not parse gives an empty object and no error, so callers must pass JSON they know
// to be valid.
QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QByteArray jsonOf(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Parses the envelope, changes one member and writes it out again. An undefined value removes the
// member, which is how the rows for missing members are made; other values add or replace it. The
// signature covers the decoded payload and not the envelope text, so rewriting the JSON does not
// spoil it.
QByteArray withMember(const QByteArray &envelope, const QString &name, const QJsonValue &value)
{
    QJsonObject object = objectOf(envelope);
    if (value.isUndefined())
        object.remove(name);
    else
        object.insert(name, value);
    return jsonOf(object);
}

// The envelope's base64url text of a member with one character inserted at
// its middle, written as raw JSON text.
QByteArray withInsertedText(const QByteArray &envelope, const QString &member, const QByteArray &inserted)
{
    const QByteArray text = objectOf(envelope).value(member).toString().toLatin1();
    QByteArray changed = text;
    // The middle keeps the extra character away from both ends, where trimming or padding rules
    // might accept it. A 43-byte payload gives 58 characters, so the insertion comes after the
    // 29th.
    changed.insert(text.size() / 2, inserted);
    QByteArray result = envelope;
    // The replacement works on the JSON text itself, so a backslash and an n stay an escape here
    // and turn into a real line break only when the envelope is parsed.
    result.replace(text, changed);
    return result;
}

// Swaps the two characters in which the alphabets differ and leaves length and padding alone. The
// array is taken by value because replace() changes it in place.
QByteArray toStandardBase64(QByteArray text)
{
    return text.replace('-', '+').replace('_', '/');
}

// Without OmitTrailingEquals the padding is kept: a 64-byte signature becomes 86 characters and
// two equals signs.
QByteArray paddedBase64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding);
}

// Everything logged while an instance lives.
class MessageCapture
{
public:
    // Empties the shared list before taking over the handler, so a test sees only what is logged
    // in its own scope. Anything to be observed must therefore happen after this object is built.
    MessageCapture()
    {
        messages().clear();
        previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }

    // Static because Qt's message handler is a plain function without an object to write to. The
    // list outlives a capture and is cleared by the next one.
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Indexed by QtMsgType, whose numeric order puts info last, after fatal. Type 1 with the
        // text "x" is stored as "warning: x", the form the expected log lines use.
        static const char *const names[] = {"debug", "warning", "critical", "fatal", "info"};
        messages().append(QString::fromLatin1(names[type]) + u": "_s + message);
    }

    QtMessageHandler previous = nullptr;
};

// Sets an environment variable for one scope. The destructor removes the variable and does not put
// an earlier value back.
class EnvironmentValue
{
public:
    EnvironmentValue(const char *name, const QByteArray &value)
        : name(name)
    {
        qputenv(name, value);
    }
    ~EnvironmentValue() { qunsetenv(name); }

private:
    // Only the pointer is kept, so the name must live as long as the object; the callers here pass
    // string literals.
    const char *name;
};

} // namespace

class tst_SignatureVerifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void compiledInDocumentIsLoaded();
    // Qt Test calls a _data slot first and then its namesake once per row, so the two must agree
    // on the names and types of the columns.
    void envelopes_data();
    void envelopes();
    void sizeLimits_data();
    void sizeLimits();
    void successKeepsErrorAndFailureClearsOutputs();
    void frenchTexts_data();
    void frenchTexts();

    void trustedKeyDocuments_data();
    void trustedKeyDocuments();

    void developmentKeysOnlyInDevelopmentMode();
    void developmentDocumentReplacesKeyOfSameId();
    void developmentDocumentProblems_data();
    void developmentDocumentProblems();
    void testSigningTool();

private:
    // One folder for the whole run, deleted with the test object. The tests that write here use
    // different file names and so do not overwrite each other's files.
    QTemporaryDir directory;
};

void tst_SignatureVerifier::initTestCase()
{
    QVERIFY(directory.isValid());
    // The resource belongs to halvern_common; nothing here registers it.
    QFile embedded(u":/config/trusted-keys.json"_s);
    QVERIFY2(embedded.open(QIODevice::ReadOnly), "the trusted-key document is not compiled in");
    QFile testDocument(TestSigning::trustedKeysDocumentPath());
    QVERIFY(testDocument.open(QIODevice::ReadOnly));
    // The tests sign with private keys that belong to the test document, so with other embedded
    // keys their signatures could not pass. QSKIP inside initTestCase() skips all the test
    // functions, not just this one.
    if (embedded.readAll() != testDocument.readAll())
        QSKIP("configure with -DHALVERN_TRUSTED_KEYS_FILE=<source>/tests/keys/trusted-keys.json");
}

void tst_SignatureVerifier::compiledInDocumentIsLoaded()
{
    // The capture has to start before the verifier is built, because the keys are loaded, and
    // problems logged, in the constructor. Without development mode a good compiled-in document
    // loads silently.
    MessageCapture capture;
    SignatureVerifier verifier(false);
    QVERIFY(verifier.hasTrustedKeys());
    QVERIFY(MessageCapture::messages().isEmpty());
    QCOMPARE(verifier.parent(), nullptr);
    QCOMPARE(verifier.metaObject()->className(), "SignatureVerifier");
}

void tst_SignatureVerifier::envelopes_data()
{
    QTest::addColumn<QByteArray>("envelope");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QString>("expectedKeyId");
    QTest::addColumn<QByteArray>("expectedPayload");

    const QByteArray payload = R"({"document":"game manifest","generation":7})"_ba;
    const QByteArray valid = TestSigning::signEnvelope(payload);
    // If signing does not work, the data function ends here and adds no rows that would fail for a
    // misleading reason.
    QVERIFY(!valid.isEmpty());
    const QByteArray signature = TestSigning::sign(payload);

    // The expected key ids show how far checking gets. The id is empty after size, JSON, version
    // and algorithm errors; once a non-blank id has been read it is reported, even if it is too
    // long or unknown or a later check fails.
    const QString versionError = u"Signed envelope algorithm or version is not supported."_s;
    const QString keyIdError = u"Signed envelope key ID is invalid."_s;
    const QString malformed = u"Signed envelope payload or signature is malformed."_s;
    const QString invalidSignature = u"Signed envelope signature is invalid."_s;

    QTest::newRow("valid") << valid << QString() << prodKey << payload;
    QTest::newRow("second trusted key") << TestSigning::signEnvelope(payload, secondKey) << QString() << secondKey
                                        << payload;
    {
        // Base64url padding is optional: padded texts pass too.
        const QByteArray odd = "{}x"_ba + payload; // a length that needs padding
        // The 46 bytes leave one over after fifteen groups of three, so the padded text ends in
        // two equals signs. Both members are encoded again from the same bytes, so only their
        // spelling changes and the signature still matches.
        QJsonObject object = objectOf(TestSigning::signEnvelope(odd));
        object.insert("payload"_L1, QString::fromLatin1(paddedBase64Url(odd)));
        object.insert("signature"_L1, QString::fromLatin1(paddedBase64Url(TestSigning::sign(odd))));
        QVERIFY(object.value("payload"_L1).toString().endsWith(u'='));
        QTest::newRow("padded base64url") << jsonOf(object) << QString() << prodKey << odd;
    }
    {
        QByteArray text = valid;
        // Edited as text because a QJsonObject would write 1.0 back as 1. The search string needs
        // compact JSON with no blank after the colon, and the next check fails if nothing was
        // replaced.
        text.replace("\"envelopeVersion\":1", "\"envelopeVersion\":1.0");
        QVERIFY(text.contains("1.0"));
        QTest::newRow("version 1.0") << text << QString() << prodKey << payload;
    }
    // The blanks are stripped before the key is looked up, and the caller gets the stripped id.
    QTest::newRow("key id with blanks around it")
        << withMember(valid, u"keyId"_s, u"  launcher-prod-1\t"_s) << QString() << prodKey << payload;
    QTest::newRow("other members ignored") << withMember(valid, u"kind"_s, u"anything"_s) << QString() << prodKey
                                           << payload;

    QTest::newRow("empty") << QByteArray() << u"Signed envelope is empty or exceeds its size limit."_s << QString()
                           << QByteArray();
    QTest::newRow("not JSON") << "signed"_ba << u"Signed envelope is not valid JSON."_s << QString() << QByteArray();
    QTest::newRow("truncated") << valid.left(valid.size() - 1) << u"Signed envelope is not valid JSON."_s
                               << QString() << QByteArray();
    // An array is valid JSON, but an envelope must be an object; both cases share one error text.
    QTest::newRow("array") << "[" + valid + "]" << u"Signed envelope is not valid JSON."_s << QString()
                           << QByteArray();

    QTest::newRow("version 2") << withMember(valid, u"envelopeVersion"_s, 2) << versionError << QString()
                               << QByteArray();
    // The number must equal 1. Cutting 1.5 down to an integer would wrongly accept this envelope.
    QTest::newRow("version 1.5") << withMember(valid, u"envelopeVersion"_s, 1.5) << versionError << QString()
                                 << QByteArray();
    QTest::newRow("version as string") << withMember(valid, u"envelopeVersion"_s, u"1"_s) << versionError
                                       << QString() << QByteArray();
    QTest::newRow("version missing") << withMember(valid, u"envelopeVersion"_s, QJsonValue::Undefined)
                                     << versionError << QString() << QByteArray();
    QTest::newRow("algorithm lower case") << withMember(valid, u"algorithm"_s, u"ed25519"_s) << versionError
                                          << QString() << QByteArray();
    // Unlike the key id, the algorithm name is compared exactly, with its blanks and letter case.
    QTest::newRow("algorithm not trimmed") << withMember(valid, u"algorithm"_s, u"Ed25519 "_s) << versionError
                                           << QString() << QByteArray();
    QTest::newRow("algorithm missing") << withMember(valid, u"algorithm"_s, QJsonValue::Undefined) << versionError
                                       << QString() << QByteArray();

    QTest::newRow("key id empty") << withMember(valid, u"keyId"_s, QString()) << keyIdError << QString()
                                  << QByteArray();
    QTest::newRow("key id blank") << withMember(valid, u"keyId"_s, u"   "_s) << keyIdError << QString()
                                  << QByteArray();
    QTest::newRow("key id a number") << withMember(valid, u"keyId"_s, 1) << keyIdError << QString()
                                     << QByteArray();
    // An id may have up to 100 characters. At 100 the error comes from the key lookup, at 101 from
    // the length check, and the overlong id is still handed back to the caller.
    const QString id100(100, u'k');
    const QString id101(101, u'k');
    QTest::newRow("key id of 100 characters")
        << withMember(valid, u"keyId"_s, id100) << u"Signed envelope uses an unknown key: %1"_s.arg(id100) << id100
        << QByteArray();
    QTest::newRow("key id of 101 characters") << withMember(valid, u"keyId"_s, id101) << keyIdError << id101
                                              << QByteArray();
    QTest::newRow("unknown key") << withMember(valid, u"keyId"_s, u" other-key "_s)
                                 << u"Signed envelope uses an unknown key: other-key"_s << u"other-key"_s
                                 << QByteArray();
    // The envelope is correctly signed, so the only thing that can stop it is that the verifier
    // does not hold this key.
    QTest::newRow("development key outside development mode")
        << TestSigning::signEnvelope(payload, devKey) << u"Signed envelope uses an unknown key: launcher-dev-1"_s
        << devKey << QByteArray();
    QTest::newRow("key id in other letter case") << withMember(valid, u"keyId"_s, u"LAUNCHER-PROD-1"_s)
                                                 << u"Signed envelope uses an unknown key: LAUNCHER-PROD-1"_s
                                                 << u"LAUNCHER-PROD-1"_s << QByteArray();

    {
        // Bytes whose base64 holds both "+" and "/".
        const QByteArray binary = "\xfb\xff\xfe\xfb\xff\xfe"_ba;
        // The bytes fb ff fe split into the 6-bit values 62, 63, 63, 62, written -__- in base64url
        // and +//+ in standard base64. The group occurs twice in the payload text and the
        // replacement changes both.
        const QByteArray standard = TestSigning::makeEnvelope(binary, TestSigning::sign(binary), prodKey);
        QVERIFY(standard.contains("-__-"));
        QByteArray text = standard;
        text.replace("-__-", "+//+");
        QTest::newRow("payload in standard base64") << text << malformed << prodKey << QByteArray();
        QTest::newRow("same payload in base64url") << standard << QString() << prodKey << binary;
    }
    {
        // A payload whose signature text holds a character that differs
        // between the two alphabets.
        QByteArray candidate;
        QByteArray candidateEnvelope;
        // Tries "payload 0", "payload 1" and so on until a signature text holds - or _. Without
        // either character the text is the same in both alphabets and would be accepted. The check
        // after the loop fails if 100 tries find none.
        for (int i = 0; i < 100; ++i) {
            candidate = "payload " + QByteArray::number(i);
            const QByteArray text = TestSigning::toBase64Url(TestSigning::sign(candidate));
            if (text.contains('-') || text.contains('_')) {
                // Signs the same bytes a second time. Ed25519 signatures are deterministic, so the
                // envelope carries the very text that was just searched.
                candidateEnvelope = TestSigning::signEnvelope(candidate);
                const QString signatureText = objectOf(candidateEnvelope).value("signature"_L1).toString();
                candidateEnvelope = withMember(candidateEnvelope, u"signature"_s,
                                               QString::fromLatin1(toStandardBase64(signatureText.toLatin1())));
                break;
            }
        }
        QVERIFY(!candidateEnvelope.isEmpty());
        QTest::newRow("signature in standard base64") << candidateEnvelope << malformed << prodKey << QByteArray();
    }
    // A lenient base64 decoder skips such characters and still arrives at the signed bytes. This
    // row and the next three therefore pass only if the text itself is checked strictly.
    QTest::newRow("line break inside payload") << withInsertedText(valid, u"payload"_s, "\\n") << malformed
                                               << prodKey << QByteArray();
    QTest::newRow("space inside payload") << withInsertedText(valid, u"payload"_s, " ") << malformed << prodKey
                                          << QByteArray();
    QTest::newRow("line break inside signature") << withInsertedText(valid, u"signature"_s, "\\r\\n") << malformed
                                                 << prodKey << QByteArray();
    QTest::newRow("stray padding inside payload") << withInsertedText(valid, u"payload"_s, "=") << malformed
                                                  << prodKey << QByteArray();
    // The signature over zero bytes is genuine, so the refusal comes from the rule that a payload
    // must not be empty.
    QTest::newRow("empty payload") << TestSigning::makeEnvelope(QByteArray(), TestSigning::sign(QByteArray()), prodKey)
                                   << malformed << prodKey << QByteArray();
    QTest::newRow("payload missing") << withMember(valid, u"payload"_s, QJsonValue::Undefined) << malformed
                                     << prodKey << QByteArray();
    QTest::newRow("payload not a string") << withMember(valid, u"payload"_s, 12) << malformed << prodKey
                                          << QByteArray();
    // An Ed25519 signature has exactly 64 bytes. One byte less or more is reported as malformed,
    // not as a signature that failed to verify.
    QTest::newRow("signature of 63 bytes") << TestSigning::makeEnvelope(payload, signature.left(63), prodKey)
                                           << malformed << prodKey << QByteArray();
    QTest::newRow("signature of 65 bytes") << TestSigning::makeEnvelope(payload, signature + '\0', prodKey)
                                           << malformed << prodKey << QByteArray();
    QTest::newRow("signature missing") << withMember(valid, u"signature"_s, QJsonValue::Undefined) << malformed
                                       << prodKey << QByteArray();

    QByteArray changedPayload = payload;
    // Flips the lowest bit of the sixth byte: u (0x75) becomes t (0x74) and "document" reads
    // "doctment". The payload is still valid JSON, so only the signature check can notice.
    changedPayload[5] = char(changedPayload[5] ^ 0x01);
    QTest::newRow("payload changed by one byte") << TestSigning::makeEnvelope(changedPayload, signature, prodKey)
                                                 << invalidSignature << prodKey << QByteArray();
    QByteArray changedSignature = signature;
    changedSignature[10] = char(changedSignature[10] ^ 0x80);
    QTest::newRow("signature changed by one bit") << TestSigning::makeEnvelope(payload, changedSignature, prodKey)
                                                  << invalidSignature << prodKey << QByteArray();
    // The key id in the envelope decides which key is used. Trying every known key in turn would
    // accept this envelope.
    QTest::newRow("signed by another trusted key")
        << TestSigning::makeEnvelope(payload, TestSigning::sign(payload, secondKey), prodKey) << invalidSignature
        << prodKey << QByteArray();
    // The signature is made over the raw payload bytes; one over their base64url text must not
    // pass.
    QTest::newRow("signature of the base64 text")
        << TestSigning::makeEnvelope(payload, TestSigning::sign(TestSigning::toBase64Url(payload)), prodKey)
        << invalidSignature << prodKey << QByteArray();
}

void tst_SignatureVerifier::envelopes()
{
    QFETCH(QByteArray, envelope);
    QFETCH(QString, expectedError);
    QFETCH(QString, expectedKeyId);
    QFETCH(QByteArray, expectedPayload);

    SignatureVerifier verifier(false);
    // The outputs start with stale values, so one that is left untouched shows up. A failure has
    // to clear the payload and set the error; a success has to leave the caller's error text
    // alone.
    QByteArray payload = "stale"_ba;
    QString keyId = u"stale"_s;
    QString error = u"caller's text"_s;
    const bool ok = verifier.verifyEnvelope(envelope, payload, keyId, error);
    QCOMPARE(ok, expectedError.isEmpty());
    QCOMPARE(error, ok ? u"caller's text"_s : expectedError);
    QCOMPARE(keyId, expectedKeyId);
    QCOMPARE(payload, expectedPayload);
}

void tst_SignatureVerifier::sizeLimits_data()
{
    QTest::addColumn<qsizetype>("payloadSize");
    QTest::addColumn<qsizetype>("envelopeSize");
    QTest::addColumn<QString>("expectedError");

    const QString sizeError = u"Signed envelope is empty or exceeds its size limit."_s;
    const qsizetype maximumPayload = SignedEnvelope::maximumPayloadBytes;
    const qsizetype maximumEnvelope = SignedEnvelope::maximumEnvelopeBytes;
    // Pins the limits to 8 MiB and 12 MiB, so changing either constant fails here first.
    QCOMPARE(maximumPayload, 8388608);
    QCOMPARE(maximumEnvelope, 12582912);

    // An envelope size of 0 means the envelope is used as signed, without filler.
    QTest::newRow("payload at its limit") << maximumPayload << qsizetype(0) << QString();
    // The 8388609 bytes become 11184812 base64url characters, well below the envelope limit of
    // 12582912. The size check therefore lets the envelope through and the payload's own limit
    // stops it.
    QTest::newRow("payload one byte over") << maximumPayload + 1 << qsizetype(0)
                                           << u"Signed envelope payload or signature is malformed."_s;
    QTest::newRow("envelope at its limit") << qsizetype(1000) << maximumEnvelope << QString();
    QTest::newRow("envelope one byte over") << qsizetype(1000) << maximumEnvelope + 1 << sizeError;
}

void tst_SignatureVerifier::sizeLimits()
{
    QFETCH(qsizetype, payloadSize);
    QFETCH(qsizetype, envelopeSize);
    QFETCH(QString, expectedError);

    const QByteArray payload(payloadSize, 'p');
    QByteArray envelope = TestSigning::signEnvelope(payload);
    QVERIFY(envelope.startsWith('{'));
    if (envelopeSize > 0) {
        // White space between members keeps the envelope valid JSON.
        QVERIFY(envelope.size() < envelopeSize);
        // Position 1 lies just behind the opening brace checked above. The filler is outside the
        // payload, so the signature stays valid and only the envelope size varies.
        envelope.insert(1, QByteArray(envelopeSize - envelope.size(), ' '));
        QCOMPARE(envelope.size(), envelopeSize);
    }

    SignatureVerifier verifier(false);
    QByteArray verified;
    QString keyId;
    QString error;
    const bool ok = verifier.verifyEnvelope(envelope, verified, keyId, error);
    QCOMPARE(error, expectedError);
    QCOMPARE(ok, expectedError.isEmpty());
    QCOMPARE(verified.size(), ok ? payloadSize : 0);
    QVERIFY(!ok || verified == payload);
}

void tst_SignatureVerifier::successKeepsErrorAndFailureClearsOutputs()
{
    SignatureVerifier verifier(false);
    QByteArray payload = "stale"_ba;
    QString keyId = u"stale"_s;
    QString error = u"earlier error"_s;
    // A successful call keeps an older error text, so callers must go by the return value and not
    // by whether error is empty.
    QVERIFY(verifier.verifyEnvelope(TestSigning::signEnvelope("one"_ba), payload, keyId, error));
    QCOMPARE(error, u"earlier error"_s);
    QCOMPARE(payload, "one"_ba);

    // The outputs of the earlier success are cleared by the next failure.
    QVERIFY(!verifier.verifyEnvelope("{}"_ba, payload, keyId, error));
    QVERIFY(payload.isEmpty());
    // An empty object already fails on the version, before a key id is read, so the id of the
    // first call must not survive.
    QVERIFY(keyId.isEmpty());
    QCOMPARE(error, u"Signed envelope algorithm or version is not supported."_s);
}

void tst_SignatureVerifier::frenchTexts_data()
{
    QTest::addColumn<QByteArray>("envelope");
    QTest::addColumn<QString>("expectedError");

    const QByteArray valid = TestSigning::signEnvelope("payload"_ba);
    // One letter differs from the signed text, so the envelope is well formed and gets as far as
    // the signature check.
    QByteArray changed = TestSigning::makeEnvelope("paylOad"_ba, TestSigning::sign("payload"_ba), prodKey);
    QTest::newRow("size") << QByteArray() << u"L'enveloppe signée est vide ou dépasse la taille autorisée."_s;
    QTest::newRow("json") << "nope"_ba << u"L'enveloppe signée n'est pas un JSON valide."_s;
    QTest::newRow("version") << withMember(valid, u"envelopeVersion"_s, 3)
                             << u"L'algorithme ou la version de l'enveloppe signée n'est pas pris en charge."_s;
    QTest::newRow("key id") << withMember(valid, u"keyId"_s, QString())
                            << u"L'identifiant de clé de l'enveloppe signée est invalide."_s;
    QTest::newRow("unknown key") << withMember(valid, u"keyId"_s, u"other"_s)
                                 << u"L'enveloppe signée utilise une clé inconnue : other"_s;
    // AAAA is valid base64url but decodes to just three bytes, so the length of the signature is
    // what fails.
    QTest::newRow("malformed") << withMember(valid, u"signature"_s, u"AAAA"_s)
                               << u"Le contenu ou la signature de l'enveloppe signée est mal formé."_s;
    QTest::newRow("signature") << changed << u"La signature de l'enveloppe signée est invalide."_s;
}

void tst_SignatureVerifier::frenchTexts()
{
    QFETCH(QByteArray, envelope);
    QFETCH(QString, expectedError);

    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    // Installed before the verifier is built and used, because text that has already been produced
    // is not translated afterwards. If a check returns early, the destructor of QTranslator takes
    // it out again.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    SignatureVerifier verifier(false);
    QByteArray payload;
    QString keyId;
    QString error;
    QVERIFY(!verifier.verifyEnvelope(envelope, payload, keyId, error));
    QCOMPARE(error, expectedError);
    QCoreApplication::removeTranslator(&translator);
}

void tst_SignatureVerifier::trustedKeyDocuments_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QString>("expectedFrench");
    QTest::addColumn<QStringList>("expectedIds");

    const QByteArray key = TestSigning::publicKey(prodKey);
    const QByteArray other = TestSigning::publicKey(secondKey);
    QCOMPARE(key.size(), 32);
    // 32 bytes give 43 characters without padding. Most rows reuse this one key, since ids and not
    // key bytes have to be unique.
    const QString keyText = QString::fromLatin1(TestSigning::toBase64Url(key));
    // Builds the document as text so that a row can spell the schema as 1.0, which a QJsonObject
    // would write as 1. The two-argument arg() fills both markers in one pass and does not search
    // the inserted keys for markers.
    const auto document = [](const QString &keys, const QString &schema = u"1"_s) {
        return u"{\"schemaVersion\": %1, \"keys\": [%2]}"_s.arg(schema, keys).toUtf8();
    };
    const auto entry = [](const QString &id, const QString &publicKey) {
        return u"{\"keyId\": \"%1\", \"publicKey\": \"%2\"}"_s.arg(id, publicKey);
    };

    const QString notJson = u"Trusted key document is not valid JSON."_s;
    const QString notJsonFr = u"Le document des clés de confiance n'est pas un JSON valide."_s;
    const QString schema = u"Trusted key document schema is not supported."_s;
    const QString schemaFr = u"Le schéma du document des clés de confiance n'est pas pris en charge."_s;
    const QString notObject = u"Trusted key entry must be an object."_s;
    const QString notObjectFr = u"L'entrée de clé de confiance doit être un objet."_s;
    const QString invalid = u"Trusted key entry is invalid or duplicated."_s;
    const QString invalidFr = u"L'entrée de clé de confiance est invalide ou dupliquée."_s;

    QTest::newRow("two keys") << TestSigning::trustedKeyDocument({{prodKey, key}, {secondKey, other}}) << QString()
                              << QString() << QStringList{prodKey, secondKey};
    // An empty list is a valid document: reading succeeds and yields no keys.
    QTest::newRow("no keys") << document(QString()) << QString() << QString() << QStringList();
    QTest::newRow("schema 1.0") << document(entry(u"a"_s, keyText), u"1.0"_s) << QString() << QString()
                                << QStringList{u"a"_s};
    QTest::newRow("key id trimmed") << document(entry(u"  a  "_s, keyText)) << QString() << QString()
                                    << QStringList{u"a"_s};
    QTest::newRow("key id of 100 characters") << document(entry(QString(100, u'k'), keyText)) << QString()
                                              << QString() << QStringList{QString(100, u'k')};
    // One equals sign completes the 43 characters to 44, so correct padding is accepted for keys
    // as it is for envelopes.
    QTest::newRow("padded key") << document(entry(u"a"_s, keyText + u'=')) << QString() << QString()
                                << QStringList{u"a"_s};
    // Ids are compared with their letter case, and the same public key may appear under two ids.
    QTest::newRow("ids differing in case")
        << document(entry(u"a"_s, keyText) + u',' + entry(u"A"_s, keyText)) << QString() << QString()
        << QStringList{u"a"_s, u"A"_s};

    QTest::newRow("empty") << QByteArray() << notJson << notJsonFr << QStringList();
    QTest::newRow("not JSON") << "keys"_ba << notJson << notJsonFr << QStringList();
    QTest::newRow("array") << "[]"_ba << notJson << notJsonFr << QStringList();
    QTest::newRow("schema 2") << document(QString(), u"2"_s) << schema << schemaFr << QStringList();
    QTest::newRow("schema as string") << document(QString(), u"\"1\""_s) << schema << schemaFr << QStringList();
    QTest::newRow("schema missing") << R"({"keys": []})"_ba << schema << schemaFr << QStringList();
    QTest::newRow("keys missing") << R"({"schemaVersion": 1})"_ba << schema << schemaFr << QStringList();
    QTest::newRow("keys an object") << R"({"schemaVersion": 1, "keys": {}})"_ba << schema << schemaFr
                                    << QStringList();
    // The first entry is valid, yet no key is expected: one wrong entry rejects the whole
    // document.
    QTest::newRow("entry a string") << document(entry(u"a"_s, keyText) + u",\"b\""_s) << notObject << notObjectFr
                                    << QStringList();
    QTest::newRow("key id empty") << document(entry(u" "_s, keyText)) << invalid << invalidFr << QStringList();
    QTest::newRow("key id of 101 characters") << document(entry(QString(101, u'k'), keyText)) << invalid
                                              << invalidFr << QStringList();
    QTest::newRow("key id a number") << document(u"{\"keyId\": 7, \"publicKey\": \"%1\"}"_s.arg(keyText))
                                     << invalid << invalidFr << QStringList();
    QTest::newRow("31-byte key") << document(entry(u"a"_s, QString::fromLatin1(TestSigning::toBase64Url(key.left(31)))))
                                 << invalid << invalidFr << QStringList();
    QTest::newRow("33-byte key") << document(entry(u"a"_s, QString::fromLatin1(TestSigning::toBase64Url(key + 'x'))))
                                 << invalid << invalidFr << QStringList();
    // Putting + in place of A keeps the length and brings in a character that base64url does not
    // have. The row relies on the key's text holding an A, or already a + or /.
    QTest::newRow("key in standard base64")
        << document(entry(u"a"_s, QString::fromLatin1(key.toBase64(QByteArray::OmitTrailingEquals)).replace(u'A', u'+')))
        << invalid << invalidFr << QStringList();
    // Duplicates are found after trimming, so " a" repeats the first id. The two valid entries
    // before it are dropped as well.
    QTest::newRow("duplicate key id, second valid entry")
        << document(entry(u"a"_s, keyText) + u',' + entry(u"b"_s, keyText) + u',' + entry(u" a"_s, keyText))
        << invalid << invalidFr << QStringList();
}

void tst_SignatureVerifier::trustedKeyDocuments()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, expectedError);
    QFETCH(QString, expectedFrench);
    QFETCH(QStringList, expectedIds);

    // The stale key must be gone in either case: read() replaces the list on success and empties
    // it on failure.
    QList<TrustedKey> keys{TrustedKey{u"stale"_s, QByteArray(32, 's')}};
    QString error;
    QCOMPARE(TrustedKeyDocument::read(document, keys, error), expectedError.isEmpty());
    QCOMPARE(error, expectedError);
    QStringList ids;
    for (const TrustedKey &key : std::as_const(keys)) {
        ids.append(key.keyId);
        QCOMPARE(key.publicKey.size(), 32);
    }
    QCOMPARE(ids, expectedIds);

    if (!expectedFrench.isEmpty()) {
        QTranslator translator;
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // Rows with a French text are failing ones, so this second read must fail again, now
        // overwriting the English error with the translated one.
        QVERIFY(!TrustedKeyDocument::read(document, keys, error));
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(error, expectedFrench);
    }
}

void tst_SignatureVerifier::developmentKeysOnlyInDevelopmentMode()
{
    const QString path = TestSigning::developmentTrustedKeysDocumentPath();
    // The blanks around the path must be stripped, as the log line expected below holds the bare
    // path. The variable has to be set before the verifiers are built, since their constructors
    // read it.
    EnvironmentValue variable("HALVERN_LAUNCHER_TRUSTED_KEYS_FILE", "  " + QFile::encodeName(path) + " ");
    const QByteArray developmentEnvelope = TestSigning::signEnvelope("dev"_ba, devKey);
    const QByteArray productionEnvelope = TestSigning::signEnvelope("prod"_ba);
    QByteArray payload;
    QString keyId;
    QString error;

    {
        MessageCapture capture;
        SignatureVerifier verifier(false);
        // The variable names a readable document, but outside development mode it is ignored
        // without a message.
        QVERIFY(MessageCapture::messages().isEmpty());
        QVERIFY(!verifier.verifyEnvelope(developmentEnvelope, payload, keyId, error));
        QCOMPARE(error, u"Signed envelope uses an unknown key: launcher-dev-1"_s);
        QVERIFY(verifier.verifyEnvelope(productionEnvelope, payload, keyId, error));
    }
    {
        MessageCapture capture;
        SignatureVerifier verifier(true);
        // The new capture emptied the list, so this one warning must be all that building the
        // verifier logs.
        QCOMPARE(MessageCapture::messages(),
                 QStringList{u"warning: development trusted keys loaded from %1"_s.arg(path)});
        QVERIFY(verifier.verifyEnvelope(developmentEnvelope, payload, keyId, error));
        QCOMPARE(payload, "dev"_ba);
        QCOMPARE(keyId, devKey);
        // The compiled-in keys stay trusted beside the development ones.
        QVERIFY(verifier.verifyEnvelope(productionEnvelope, payload, keyId, error));
        QCOMPARE(payload, "prod"_ba);
    }
}

void tst_SignatureVerifier::developmentDocumentReplacesKeyOfSameId()
{
    const QString path = directory.filePath(u"replacing-keys.json"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Stores the development public key under the production id, so the id clashes with a
    // compiled-in key while the key bytes differ.
    file.write(TestSigning::trustedKeyDocument({{prodKey, TestSigning::publicKey(devKey)}}));
    // Closing writes out buffered data; the verifier opens the file by its path and would
    // otherwise find it incomplete.
    file.close();
    EnvironmentValue variable("HALVERN_LAUNCHER_TRUSTED_KEYS_FILE", QFile::encodeName(path));

    MessageCapture capture;
    SignatureVerifier verifier(true);
    QByteArray payload;
    QString keyId;
    QString error;
    // Signed by the development key under the production key's id.
    QVERIFY(verifier.verifyEnvelope(
        TestSigning::makeEnvelope("x"_ba, TestSigning::sign("x"_ba, devKey), prodKey), payload, keyId, error));
    // The regular production signature now fails as invalid and not as an unknown key: the id is
    // still there, but the key behind it has been replaced.
    QVERIFY(!verifier.verifyEnvelope(TestSigning::signEnvelope("x"_ba), payload, keyId, error));
    QCOMPARE(error, u"Signed envelope signature is invalid."_s);
    // Keys of other ids are untouched.
    QVERIFY(verifier.verifyEnvelope(TestSigning::signEnvelope("x"_ba, secondKey), payload, keyId, error));
}

void tst_SignatureVerifier::developmentDocumentProblems_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("expectedLog");

    QTest::newRow("missing file") << "missing.json"_ba << QByteArray()
                                  << u"critical: development trusted key file could not be opened: %1"_s;
    // The dot resolves to the temporary folder itself, a path that exists but cannot be opened as
    // a file.
    QTest::newRow("directory") << "."_ba << QByteArray()
                               << u"critical: development trusted key file could not be opened: %1"_s;
    const QByteArray dev = TestSigning::publicKey(devKey);
    QTest::newRow("duplicated entry") << "keys.json"_ba
                                      << TestSigning::trustedKeyDocument({{devKey, dev}, {devKey, dev}})
                                      << u"critical: development trusted key file rejected: "
                                         "Trusted key entry is invalid or duplicated."_s;
    QTest::newRow("not JSON") << "keys.json"_ba << "not json"_ba
                              << u"critical: development trusted key file rejected: "
                                 "Trusted key document is not valid JSON."_s;
    // A variable of blanks counts as not set, so no message is expected, whereas a missing file is
    // logged as critical.
    QTest::newRow("blank variable") << "   "_ba << QByteArray() << QString();
}

void tst_SignatureVerifier::developmentDocumentProblems()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, contents);
    QFETCH(QString, expectedLog);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString path;
    if (!variable.trimmed().isEmpty()) {
        // The expected log line quotes the path, so the variable and that line must use the same
        // cleaned form. For the dot, cleaning leaves the bare folder path.
        path = QDir::cleanPath(folder.filePath(QString::fromUtf8(variable)));
        // Rows with empty contents write no file. For missing.json that is what makes opening
        // fail.
        if (!contents.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
    }
    // For the blank row path is empty and the blanks go into the environment as they are.
    EnvironmentValue environment("HALVERN_LAUNCHER_TRUSTED_KEYS_FILE",
                                 path.isEmpty() ? variable : QFile::encodeName(path));

    QStringList expectedLines;
    // Only texts with a marker get the path. On a text without one, arg() would make Qt log a
    // warning of its own.
    if (!expectedLog.isEmpty())
        expectedLines.append(expectedLog.contains(u"%1"_s) ? expectedLog.arg(path) : expectedLog);

    MessageCapture capture;
    SignatureVerifier verifier(true);
    QCOMPARE(MessageCapture::messages(), expectedLines);
    // Nothing of a rejected document is added; the compiled-in keys still work.
    QByteArray payload;
    QString keyId;
    QString error;
    // The first entry of the duplicated document is valid by itself, so an unknown development key
    // shows that no part of the document was kept.
    QVERIFY(!verifier.verifyEnvelope(TestSigning::signEnvelope("d"_ba, devKey), payload, keyId, error));
    QCOMPARE(error, u"Signed envelope uses an unknown key: launcher-dev-1"_s);
    QVERIFY(verifier.verifyEnvelope(TestSigning::signEnvelope("p"_ba), payload, keyId, error));
}

void tst_SignatureVerifier::testSigningTool()
{
    const QString payloadPath = directory.filePath(u"payload.json"_s);
    QFile file(payloadPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"tool": true})");
    file.close();

    const QString tool = QStringLiteral(HALVERN_SIGN_ENVELOPE_TOOL);
    // Returns the exit code, or -1 if the program did not start, crashed or ran longer than 30
    // seconds. The output is replaced only once the process has finished; after a timeout it still
    // holds the text of the previous run.
    const auto run = [&](const QStringList &arguments, QByteArray &output) {
        QProcess process;
        process.start(tool, arguments);
        if (!process.waitForFinished(30000))
            return -1;
        output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };

    SignatureVerifier verifier(false);
    QByteArray output;
    QByteArray payload;
    QString keyId;
    QString error;
    // Without --key-id the tool signs as launcher-prod-1. White space printed around the envelope
    // is trimmed before verifying.
    QCOMPARE(run({payloadPath}, output), 0);
    QVERIFY2(verifier.verifyEnvelope(output.trimmed(), payload, keyId, error), qPrintable(error));
    QCOMPARE(payload, R"({"tool": true})"_ba);
    QCOMPARE(keyId, prodKey);

    QCOMPARE(run({u"--key-id"_s, secondKey, payloadPath}, output), 0);
    QVERIFY(verifier.verifyEnvelope(output.trimmed(), payload, keyId, error));
    QCOMPARE(keyId, secondKey);

    // The private key belongs to launcher-test-2 while the envelope names launcher-dev-1. The
    // lookup by id comes before the signature check, so the error is about the unknown key.
    QCOMPARE(run({u"--key-id"_s, devKey, u"--private-key"_s,
                  TestSigning::keysDirectory() + u"/test-private-launcher-test-2.pem"_s, payloadPath},
                 output),
             0);
    QVERIFY(!verifier.verifyEnvelope(output.trimmed(), payload, keyId, error));
    QCOMPARE(error, u"Signed envelope uses an unknown key: launcher-dev-1"_s);

    // For an unknown id the tool must exit with 1 and print nothing on standard output, so no
    // partial text can be taken for an envelope.
    QCOMPARE(run({u"--key-id"_s, u"no-such-key"_s, payloadPath}, output), 1);
    QVERIFY(output.isEmpty());
}

// Creates a QCoreApplication, which installing translators needs, without requiring a display. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(tst_SignatureVerifier)
#include "tst_signatureverifier.moc"
