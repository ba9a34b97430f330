/*
 * Checks how a password becomes a client key with Argon2id: reading the challenge, the hex, salt
 * and wiping helpers, the derivation itself and its asynchronous form. Most tests call the
 * functions directly and compare against fixed rows or known vectors. A replacement for
 * argon2id_hash_raw sits between the derivation and libargon2 and records each call in shared
 * atomics, which tests read as differences from a starting count because the count is not reset.
 * The program also has a second mode: started with --derive it runs one asynchronous derivation
 * and prints how that ended, and derivationWithoutThreads() launches it that way with thread
 * creation made to fail.
 */
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <argon2.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "accounts/PasswordKeyDerivation.h"
#include "support/InjectedFaultRun.h"

using namespace Qt::StringLiterals;

// Counts the calls that reach libargon2 and forwards them to it, so the tests
// can tell that a refused cost never got as far as the library.
namespace {
// Atomic because the asynchronous derivation calls argon2 away from the test's thread while the
// test reads the count. It only grows, so a test must save it first and compare the difference.
std::atomic<int> argon2Calls{0};
// These two describe the latest call only, so read them before another derivation starts.
std::atomic<bool> lastPasswordWasNull{false};
std::atomic<std::size_t> lastPasswordLength{0};
} // namespace

// The executable's own definition comes first in the dynamic symbol search, so the derivation's
// calls land here instead of in the library. The signature has to stay identical to the one in
// argon2.h, and libargon2 has to be linked as a shared library for the forwarding lookup to find
// it.
extern "C" int argon2id_hash_raw(const uint32_t t_cost, const uint32_t m_cost, const uint32_t parallelism,
                                 const void *pwd, const size_t pwdlen, const void *salt, const size_t saltlen,
                                 void *hash, const size_t hashlen)
{
    using Function = int (*)(uint32_t, uint32_t, uint32_t, const void *, size_t, const void *, size_t, void *,
                             size_t);
    // RTLD_NEXT skips this executable and finds the library's function; an ordinary lookup would
    // return this wrapper and recurse without end. The static makes the lookup happen once, even
    // with several threads.
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "argon2id_hash_raw"));
    if (!real) {
        // Stops the process rather than returning an error code, which a test could mistake for a
        // derivation that was properly refused.
        std::fputs("argon2id_hash_raw not found in libargon2\n", stderr);
        std::abort();
    }
    // Counted before forwarding, so a call that argon2 itself rejects still counts. A difference
    // of 0 therefore proves that the refusal came earlier.
    ++argon2Calls;
    lastPasswordWasNull = pwd == nullptr;
    lastPasswordLength = pwdlen;
    return real(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, hash, hashlen);
}

// Lets QTest carry these types in data columns and QFETCH take them out again. The macro has to
// stand at global scope, outside the unnamed namespaces.
Q_DECLARE_METATYPE(PasswordKdfParameters)
Q_DECLARE_METATYPE(PasswordKdfChallenge)

namespace {

// The four arguments share one type, so a swapped pair compiles unnoticed. Memory comes first
// here, while argon2's own functions take the iterations first: params(256, 2, 2, 32) means 256
// KiB, two passes, two lanes and a 32-byte key.
PasswordKdfParameters params(quint32 memoryKiB, quint32 iterations, quint32 parallelism, quint32 keyLength)
{
    PasswordKdfParameters p;
    p.memoryKiB = memoryKiB;
    p.iterations = iterations;
    p.parallelism = parallelism;
    p.keyLength = keyLength;
    return p;
}

// The accepted starting point that each parse row modifies. It leaves out legacyPasswordAccepted
// on purpose of the baseline row, which thereby shows that a missing flag reads as false. The
// salt's 32 digits are 16 bytes, the shortest accepted.
QJsonObject validChallengeObject()
{
    return QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"algorithm"_s, u"argon2id"_s},
        {u"version"_s, 19},
        {u"salt"_s, u"00112233445566778899aabbccddeeff"_s},
        {u"memoryKiB"_s, 65536},
        {u"iterations"_s, 3},
        {u"parallelism"_s, 1},
        {u"keyLength"_s, 32},
        {u"kdfVersion"_s, 1},
    };
}

// The default salt and kdfVersion repeat the values in validChallengeObject(); change both places
// together, or the rows that leave these fields alone fail.
PasswordKdfChallenge expectedChallenge(const PasswordKdfParameters &parameters,
                                       const QByteArray &salt = QByteArray::fromHex("00112233445566778899aabbccddeeff"),
                                       int kdfVersion = 1, bool legacy = false)
{
    PasswordKdfChallenge challenge;
    challenge.parameters = parameters;
    challenge.salt = salt;
    challenge.kdfVersion = kdfVersion;
    challenge.legacyPasswordAccepted = legacy;
    return challenge;
}

// A challenge that differs from every parse result, to see that a refusal
// leaves the caller's object alone.
PasswordKdfChallenge sentinelChallenge()
{
    // The fields also differ from those of a default-constructed challenge, so a parser that
    // resets its output before refusing is caught too.
    return expectedChallenge(params(12345, 7, 3, 40), QByteArray(20, 'S'), 99, true);
}

} // namespace

// QTest runs the slots in order of declaration and calls a function ending in _data first to
// supply the rows of the test it is named after.
class PasswordKeyDerivationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults();
    void parseChallenge_data();
    void parseChallenge();
    void decodeHex_data();
    void decodeHex();
    void hexString();
    void passwordLength_data();
    void passwordLength();
    void salt();
    void wipe();
    void clientKeyCredential();
    void knownVectors_data();
    void knownVectors();
    void emptyPassword();
    void refusedBoundsNeverReachArgon2_data();
    void refusedBoundsNeverReachArgon2();
    void eventLoopRunsDuringLargeDerivation();
    void derivationWithoutThreads();
};

// The cost defaults are usable as they stand, but the salt starts empty: isValid() on the
// parameters says nothing about the salt, which has to come from elsewhere.
void PasswordKeyDerivationTest::defaults()
{
    const PasswordKdfChallenge challenge;
    QCOMPARE(challenge.parameters.memoryKiB, 65536u);
    QCOMPARE(challenge.parameters.iterations, 3u);
    QCOMPARE(challenge.parameters.parallelism, 1u);
    QCOMPARE(challenge.parameters.keyLength, 32u);
    QVERIFY(challenge.salt.isEmpty());
    QCOMPARE(challenge.kdfVersion, 1);
    QCOMPARE(challenge.legacyPasswordAccepted, false);
    QVERIFY(challenge.parameters.isValid());
}

void PasswordKeyDerivationTest::parseChallenge_data()
{
    QTest::addColumn<QJsonObject>("changes");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<PasswordKdfChallenge>("expected");

    const PasswordKdfParameters base = params(65536, 3, 1, 32);
    // A refused row may leave out the expected challenge, since parseChallenge() then compares
    // with the sentinel instead.
    const auto row = [](const char *name, QJsonObject changes, QStringList removed, bool accepted,
                        PasswordKdfChallenge expected = PasswordKdfChallenge()) {
        QTest::newRow(name) << changes << removed << accepted << expected;
    };

    row("valid", {}, {}, true, expectedChallenge(base));
    row("other keys ignored", {{u"extra"_s, u"x"_s}}, {}, true, expectedChallenge(base));

    // Header.
    row("schemaVersion missing", {}, {u"schemaVersion"_s}, false);
    row("schemaVersion 2", {{u"schemaVersion"_s, 2}}, {}, false);
    row("schemaVersion string", {{u"schemaVersion"_s, u"1"_s}}, {}, false);
    // The header numbers must match exactly. Unlike the cost numbers further down, 1.5 is not
    // truncated to the supported 1.
    row("schemaVersion 1.5", {{u"schemaVersion"_s, 1.5}}, {}, false);
    row("algorithm capital A", {{u"algorithm"_s, u"Argon2id"_s}}, {}, false);
    row("algorithm argon2i", {{u"algorithm"_s, u"argon2i"_s}}, {}, false);
    row("algorithm missing", {}, {u"algorithm"_s}, false);
    // Argon2 numbers its versions in hexadecimal: 19 is 0x13, version 1.3, and 16 is 0x10, the
    // older 1.0, which gives different hashes.
    row("version 16", {{u"version"_s, 16}}, {}, false);
    row("version string", {{u"version"_s, u"19"_s}}, {}, false);
    row("version missing", {}, {u"version"_s}, false);

    // Salt: hex of 16 to 32 bytes in either case.
    const QString hex32 = u"0123456789abcdef0123456789abcdef"_s;
    const QString hex64 = hex32 + hex32;
    row("salt 32 digits lower", {{u"salt"_s, hex32}}, {}, true,
        expectedChallenge(base, QByteArray::fromHex(hex32.toLatin1())));
    row("salt 32 digits upper", {{u"salt"_s, hex32.toUpper()}}, {}, true,
        expectedChallenge(base, QByteArray::fromHex(hex32.toLatin1())));
    row("salt 64 digits", {{u"salt"_s, hex64}}, {}, true,
        expectedChallenge(base, QByteArray::fromHex(hex64.toLatin1())));
    row("salt 64 digits mixed case", {{u"salt"_s, hex32.toUpper() + hex32}}, {}, true,
        expectedChallenge(base, QByteArray::fromHex(hex64.toLatin1())));
    row("salt 31 digits", {{u"salt"_s, hex32.left(31)}}, {}, false);
    // 30 digits are an even count that decodes to 15 bytes, so this row tests the minimum length
    // alone, whereas 31 digits are also an odd count. At the other end 66 digits make 33 bytes,
    // one too many.
    row("salt 30 digits", {{u"salt"_s, hex32.left(30)}}, {}, false);
    row("salt 66 digits", {{u"salt"_s, hex64 + u"00"_s}}, {}, false);
    // The length stays at 32 digits, so only the bad character can cause the refusal.
    // QByteArray::fromHex() skips such characters, so decoding alone would not notice them.
    row("salt non-hex", {{u"salt"_s, hex32.left(31) + u"g"_s}}, {}, false);
    // U+0661 is the Arabic-Indic digit one: Unicode classes it as a digit, but it is not a hex
    // digit.
    row("salt non-latin1", {{u"salt"_s, hex32.left(31) + QChar(0x0661)}}, {}, false);
    row("salt number", {{u"salt"_s, 1234}}, {}, false);
    row("salt missing", {}, {u"salt"_s}, false);

    // Numbers: JSON numbers only, truncated toward zero.
    row("memoryKiB as string", {{u"memoryKiB"_s, u"65536"_s}}, {}, false);
    row("memoryKiB as bool", {{u"memoryKiB"_s, true}}, {}, false);
    // Truncation gives 65536, the baseline value, hence the unchanged expectation.
    row("memoryKiB 65536.9", {{u"memoryKiB"_s, 65536.9}}, {}, true, expectedChallenge(base));
    row("memoryKiB -1", {{u"memoryKiB"_s, -1}}, {}, false);
    // 4294967296 is 2^32, one more than a quint32 holds, and would wrap to 0 if cast carelessly.
    // The next row's value does fit, and is refused by the upper memory bound.
    row("memoryKiB 4294967296", {{u"memoryKiB"_s, 4294967296.0}}, {}, false);
    row("memoryKiB 4294967295", {{u"memoryKiB"_s, 4294967295.0}}, {}, false);
    row("memoryKiB missing", {}, {u"memoryKiB"_s}, false);
    row("iterations 3.7", {{u"iterations"_s, 3.7}}, {}, true, expectedChallenge(base));
    row("iterations missing", {}, {u"iterations"_s}, false);
    row("parallelism null", {{u"parallelism"_s, QJsonValue::Null}}, {}, false);
    row("keyLength missing", {}, {u"keyLength"_s}, false);

    // Bounds at both edges.
    row("memoryKiB 8 parallelism 1", {{u"memoryKiB"_s, 8}}, {}, true, expectedChallenge(params(8, 3, 1, 32)));
    // Each lane needs at least 8 KiB, so two lanes need 16: 8 KiB is enough for one lane, but is
    // refused here and 16 KiB is accepted in the next row.
    row("memoryKiB 8 parallelism 2", {{u"memoryKiB"_s, 8}, {u"parallelism"_s, 2}}, {}, false);
    row("memoryKiB 16 parallelism 2", {{u"memoryKiB"_s, 16}, {u"parallelism"_s, 2}}, {}, true,
        expectedChallenge(params(16, 3, 2, 32)));
    row("memoryKiB 7", {{u"memoryKiB"_s, 7}}, {}, false);
    // 1048576 KiB is 1 GiB, the largest memory cost accepted. The row is only parsed, so the test
    // never allocates that much.
    row("memoryKiB 1048576", {{u"memoryKiB"_s, 1048576}}, {}, true, expectedChallenge(params(1048576, 3, 1, 32)));
    row("memoryKiB 1048577", {{u"memoryKiB"_s, 1048577}}, {}, false);
    row("keyLength 15", {{u"keyLength"_s, 15}}, {}, false);
    row("keyLength 16", {{u"keyLength"_s, 16}}, {}, true, expectedChallenge(params(65536, 3, 1, 16)));
    row("keyLength 64", {{u"keyLength"_s, 64}}, {}, true, expectedChallenge(params(65536, 3, 1, 64)));
    row("keyLength 65", {{u"keyLength"_s, 65}}, {}, false);
    row("iterations 0", {{u"iterations"_s, 0}}, {}, false);
    row("iterations 1", {{u"iterations"_s, 1}}, {}, true, expectedChallenge(params(65536, 1, 1, 32)));
    row("iterations 16", {{u"iterations"_s, 16}}, {}, true, expectedChallenge(params(65536, 16, 1, 32)));
    row("iterations 17", {{u"iterations"_s, 17}}, {}, false);
    row("parallelism 0", {{u"parallelism"_s, 0}}, {}, false);
    row("parallelism 16", {{u"parallelism"_s, 16}}, {}, true, expectedChallenge(params(65536, 3, 16, 32)));
    row("parallelism 17", {{u"parallelism"_s, 17}}, {}, false);

    // kdfVersion and the legacy flag.
    row("kdfVersion missing", {}, {u"kdfVersion"_s}, false);
    row("kdfVersion 0", {{u"kdfVersion"_s, 0}}, {}, false);
    row("kdfVersion -3", {{u"kdfVersion"_s, -3}}, {}, false);
    row("kdfVersion string", {{u"kdfVersion"_s, u"2"_s}}, {}, false);
    row("kdfVersion 7", {{u"kdfVersion"_s, 7}}, {}, true,
        expectedChallenge(base, QByteArray::fromHex("00112233445566778899aabbccddeeff"), 7));
    // The flag is optional, and the one field where a wrong type does not refuse the challenge:
    // the string "true" below is accepted but reads as false, so only a real JSON true turns it
    // on.
    row("legacy true", {{u"legacyPasswordAccepted"_s, true}}, {}, true,
        expectedChallenge(base, QByteArray::fromHex("00112233445566778899aabbccddeeff"), 1, true));
    row("legacy false", {{u"legacyPasswordAccepted"_s, false}}, {}, true, expectedChallenge(base));
    row("legacy not a boolean", {{u"legacyPasswordAccepted"_s, u"true"_s}}, {}, true, expectedChallenge(base));
}

void PasswordKeyDerivationTest::parseChallenge()
{
    QFETCH(QJsonObject, changes);
    QFETCH(QStringList, removed);
    QFETCH(bool, accepted);
    QFETCH(PasswordKdfChallenge, expected);

    QJsonObject object = validChallengeObject();
    // insert() replaces a key that is already there, so a row can change a baseline field or add a
    // new one. Removal follows and wins if a row names a key in both.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        object.insert(it.key(), it.value());
    for (const QString &key : removed)
        object.remove(key);

    // Starts from the sentinel in the accepted case as well, so a field the parser forgot to fill
    // shows up as a mismatch.
    PasswordKdfChallenge challenge = sentinelChallenge();
    QCOMPARE(parsePasswordKdfChallenge(object, challenge), accepted);
    if (accepted) {
        // Compared field by field so that a failure names the wrong one, with the salt as hex to
        // keep the message readable.
        QCOMPARE(challenge.parameters, expected.parameters);
        QCOMPARE(challenge.salt.toHex(), expected.salt.toHex());
        QCOMPARE(challenge.kdfVersion, expected.kdfVersion);
        QCOMPARE(challenge.legacyPasswordAccepted, expected.legacyPasswordAccepted);
    } else {
        QVERIFY(challenge == sentinelChallenge());
    }
}

// The minimum and maximum count decoded bytes, not digits: "0102" just meets a minimum of 2. A
// refusal is an empty array, so with a minimum of 0 the result cannot tell empty input from
// refused input.
void PasswordKeyDerivationTest::decodeHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty with minimum 0") << QString() << 0 << 4 << QByteArray();
    QTest::newRow("lower") << u"00ff7a"_s << 1 << 4 << QByteArray::fromHex("00ff7a");
    QTest::newRow("upper") << u"00FF7A"_s << 1 << 4 << QByteArray::fromHex("00ff7a");
    QTest::newRow("odd length") << u"00f"_s << 1 << 4 << QByteArray();
    // Four characters, so the length is even and only the space is wrong. The sign in the next row
    // is likewise something a general number parser would let through.
    QTest::newRow("space") << u"00 f"_s << 1 << 4 << QByteArray();
    QTest::newRow("sign") << u"+0"_s << 1 << 4 << QByteArray();
    QTest::newRow("at minimum") << u"0102"_s << 2 << 4 << QByteArray::fromHex("0102");
    QTest::newRow("below minimum") << u"01"_s << 2 << 4 << QByteArray();
    QTest::newRow("at maximum") << u"01020304"_s << 2 << 4 << QByteArray::fromHex("01020304");
    QTest::newRow("above maximum") << u"0102030405"_s << 2 << 4 << QByteArray();
    QTest::newRow("fullwidth digit") << (u"0"_s + QChar(0xff11)) << 1 << 4 << QByteArray();
    // This character fits in Latin-1 and survives a conversion to it, unlike the fullwidth digit
    // above, so the check on the digits themselves has to refuse it.
    QTest::newRow("latin1 letter") << (u"0"_s + QChar(0xe9)) << 1 << 4 << QByteArray();
}

void PasswordKeyDerivationTest::decodeHex()
{
    QFETCH(QString, text);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(QByteArray, expected);
    QCOMPARE(decodeHexBytes(text, minimum, maximum), expected);
}

void PasswordKeyDerivationTest::hexString()
{
    QCOMPARE(toHexString(QByteArray()), QString());
    // Upper-case input comes out in lower case, and the leading zero byte keeps both its digits.
    QCOMPARE(toHexString(QByteArray::fromHex("00ABcdEF10")), u"00abcdef10"_s);
}

void PasswordKeyDerivationTest::passwordLength_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("7 ascii") << u"abcdefg"_s << false;
    QTest::newRow("8 ascii") << u"abcdefgh"_s << true;
    QTest::newRow("20 ascii") << QString(20, u'x') << true;
    QTest::newRow("21 ascii") << QString(21, u'x') << false;
    // The limits, 8 to 20, count UTF-8 bytes rather than characters: six ASCII letters and a
    // two-byte é make 8. In the same way 20 two-byte characters are 40 bytes and refused, while 10
    // of them are exactly 20 and allowed.
    QTest::newRow("7 characters, 8 bytes") << u"abcdef\u00e9"_s << true;
    QTest::newRow("20 two-byte characters") << QString(20, QChar(0xe9)) << false;
    QTest::newRow("10 two-byte characters") << QString(10, QChar(0xe9)) << true;
    QTest::newRow("empty") << QString() << false;
}

void PasswordKeyDerivationTest::passwordLength()
{
    QFETCH(QString, password);
    QFETCH(bool, allowed);
    QCOMPARE(isPasswordLengthAllowed(password), allowed);
}

void PasswordKeyDerivationTest::salt()
{
    const QByteArray first = generatePasswordSalt();
    const QByteArray second = generatePasswordSalt();
    QCOMPARE(first.size(), 16);
    QCOMPARE(second.size(), 16);
    // Two random 16-byte salts are equal with a chance of one in 2^128, so equality here means
    // that the generator repeats itself.
    QVERIFY(first != second);
}

void PasswordKeyDerivationTest::wipe()
{
    QByteArray empty;
    wipeBytes(empty);
    QVERIFY(empty.isEmpty());

    QByteArray secret = QByteArray("secret bytes").repeated(2);
    // Copying a QByteArray shares its buffer. A wipe through the ordinary non-const data() would
    // detach first, clear a fresh copy and leave the secret in memory for this holder.
    const QByteArray otherHolder = secret;
    wipeBytes(secret);
    QVERIFY(secret.isEmpty());
    // The shared buffer itself was overwritten, not a detached copy of it.
    QCOMPARE(otherHolder, QByteArray(24, '\0'));

    // Read-only data is left alone (and must not crash).
    QByteArray literal = QByteArrayLiteral("static bytes");
    // The literal's bytes lie in static storage that may be write-protected, so the wipe must
    // recognise data it does not own and only empty the variable.
    wipeBytes(literal);
    QVERIFY(literal.isEmpty());
    QCOMPARE(QByteArrayLiteral("static bytes"), QByteArray("static bytes"));
}

void PasswordKeyDerivationTest::clientKeyCredential()
{
    PasswordKdfChallenge challenge = expectedChallenge(params(1048576, 16, 4, 32), QByteArray(16, 'z'), 3);
    const QString key = QString(64, u'a');

    const QJsonObject withoutSalt = buildClientKeyCredential(key, challenge, QByteArray());
    // QJsonObject returns its keys sorted, hence the alphabetical list. An empty salt argument
    // leaves the salt key out altogether rather than sending an empty string.
    QCOMPARE(withoutSalt.keys(),
             QStringList({u"clientKey"_s, u"iterations"_s, u"kdfVersion"_s, u"memoryKiB"_s, u"parallelism"_s}));
    QCOMPARE(withoutSalt.value(u"clientKey"_s).toString(), key);
    QCOMPARE(withoutSalt.value(u"memoryKiB"_s).toInteger(), 1048576);
    QCOMPARE(withoutSalt.value(u"iterations"_s).toInteger(), 16);
    QCOMPARE(withoutSalt.value(u"parallelism"_s).toInteger(), 4);
    QCOMPARE(withoutSalt.value(u"kdfVersion"_s).toInteger(), 3);
    // Integers, not floating-point text, on the wire.
    QCOMPARE(QJsonDocument(withoutSalt).toJson(QJsonDocument::Compact),
             QByteArray(R"({"clientKey":")" + key.toLatin1()
                        + R"(","iterations":16,"kdfVersion":3,"memoryKiB":1048576,"parallelism":4})"));

    const QByteArray salt = QByteArray::fromHex("A0B1C2D3E4F5061728394A5B6C7D8E9F");
    const QJsonObject withSalt = buildClientKeyCredential(key, challenge, salt);
    QCOMPARE(withSalt.value(u"salt"_s).toString(), u"a0b1c2d3e4f5061728394a5b6c7d8e9f"_s);
    // The five keys from before plus the salt, which is written in lower case although it was
    // given in upper case.
    QCOMPARE(withSalt.size(), 6);

    // The challenge's own salt is not what decides: only the salt argument.
    QVERIFY(!buildClientKeyCredential(key, challenge, QByteArray()).contains(u"salt"_s));
}

void PasswordKeyDerivationTest::knownVectors_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<PasswordKdfParameters>("parameters");
    QTest::addColumn<QString>("expectedHex");

    // Computed independently with the reference "argon2" command-line tool:
    //   printf '%s' PASSWORD | argon2 SALT -id -t T -k M -p P -l L -r
    QTest::newRow("two lanes") << u"correct horse"_s << QByteArray("halvern-salt-0001") << params(256, 2, 2, 32)
                               << u"8d2c167199c076f2de2915f49541331533d5f3b1e64390282bc5ed3eb1421021"_s;
    // The password has 9 characters but 13 UTF-8 bytes, and the euro sign does not exist in
    // Latin-1, so hashing any other encoding of it misses the vector.
    QTest::newRow("utf-8 password, shortest key") << u"p\u00e4ssw\u00f6rd\u20ac"_s << QByteArray("sixteen-byte-slt")
                                                  << params(64, 1, 1, 16)
                                                  << u"f835d2ecf0a829fab1467a89a338d5b1"_s;
    // A one-character password derives a key: the derivation does not apply the limits of
    // isPasswordLengthAllowed(), so callers that want them must check for themselves. The 64-byte
    // key gives 128 hex digits.
    QTest::newRow("least memory, longest key, longest salt")
        << u"x"_s << QByteArray("salt-of-exactly-thirty-two-bytes") << params(8, 1, 1, 64)
        << u"339e8464e483564f7e87a5ee8318078b96e4c6415ecfb3434e2e760265e5aa3a"
           "90fa89bae43e048fc6ea85adf96bcd0867cb3471a5afb4509f32d6d31fa10453"_s;
}

void PasswordKeyDerivationTest::knownVectors()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, salt);
    QFETCH(PasswordKdfParameters, parameters);
    QFETCH(QString, expectedHex);

    const QByteArray key = derivePasswordClientKey(password, salt, parameters);
    QCOMPARE(key.size(), qsizetype(parameters.keyLength));
    QCOMPARE(toHexString(key), expectedHex);
    // A second derivation must agree with the first, which shows that no state is carried over,
    // for instance from wiped buffers.
    QCOMPARE(toHexString(derivePasswordClientKey(password, salt, parameters)), expectedHex);
}

void PasswordKeyDerivationTest::emptyPassword()
{
    const QByteArray salt("an-empty-password-salt");
    const int before = argon2Calls;
    const QByteArray key = derivePasswordClientKey(QString(), salt, params(64, 1, 1, 32));
    QCOMPARE(argon2Calls - before, 1);
    // Argon2 accepts a null password only together with length 0, so the pointer and the length
    // are checked as a pair.
    QVERIFY(lastPasswordWasNull);
    QCOMPARE(lastPasswordLength.load(), std::size_t(0));
    QCOMPARE(key.size(), 32);

    // The same as argon2's generic entry point gives for a zero-length password.
    QByteArray expected(32, '\0');
    // The library takes passes before memory, so 1, 64, 1 here is the same cost as params(64, 1,
    // 1, 32). The null and 0 after the key length ask for the raw hash without the encoded text.
    QCOMPARE(argon2_hash(1, 64, 1, nullptr, 0, salt.constData(), std::size_t(salt.size()), expected.data(), 32,
                         nullptr, 0, Argon2_id, ARGON2_VERSION_13),
             int(ARGON2_OK));
    // argon2_hash() does not go through the counted wrapper, so the reference computation must
    // leave the count at 1.
    QCOMPARE(argon2Calls - before, 1);
    QCOMPARE(key, expected);
    QVERIFY(key != derivePasswordClientKey(u"x"_s, salt, params(64, 1, 1, 32)));
}

void PasswordKeyDerivationTest::refusedBoundsNeverReachArgon2_data()
{
    QTest::addColumn<PasswordKdfParameters>("parameters");
    QTest::addColumn<int>("saltBytes");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("lowest accepted") << params(8, 1, 1, 16) << 16 << true;
    QTest::newRow("parallelism 0") << params(64, 1, 0, 32) << 16 << false;
    // 17 lanes need 136 KiB and get 1024, so only the limit on lanes can refuse this row.
    QTest::newRow("parallelism 17") << params(1024, 1, 17, 32) << 16 << false;
    QTest::newRow("iterations 0") << params(64, 0, 1, 32) << 16 << false;
    QTest::newRow("iterations 17") << params(64, 17, 1, 32) << 16 << false;
    QTest::newRow("keyLength 15") << params(64, 1, 1, 15) << 16 << false;
    QTest::newRow("keyLength 65") << params(64, 1, 1, 65) << 16 << false;
    QTest::newRow("memoryKiB 7") << params(7, 1, 1, 32) << 16 << false;
    // Would ask argon2 for 4 TiB.
    QTest::newRow("memoryKiB max uint32") << params(4294967295u, 1, 1, 32) << 16 << false;
    QTest::newRow("memoryKiB 1048577") << params(1048577, 1, 1, 32) << 16 << false;
    // Four lanes need 32 KiB, so 31 falls one short even though it is well above the absolute
    // minimum of 8.
    QTest::newRow("memoryKiB below 8 per lane") << params(31, 1, 4, 32) << 16 << false;
    QTest::newRow("salt 15 bytes") << params(64, 1, 1, 32) << 15 << false;
    QTest::newRow("salt 33 bytes") << params(64, 1, 1, 32) << 33 << false;
    QTest::newRow("salt empty") << params(64, 1, 1, 32) << 0 << false;
    // Exactly 8 KiB for each of the 16 lanes, with the longest salt: several limits are met at
    // their edge at once.
    QTest::newRow("salt 32 bytes, 16 lanes") << params(128, 1, 16, 32) << 32 << true;
}

// The derivation checks the bounds itself, because parameters can be built without going through
// the challenge parser. A refusal shows as an empty key and no call to argon2; an accepted row
// makes exactly one call.
void PasswordKeyDerivationTest::refusedBoundsNeverReachArgon2()
{
    QFETCH(PasswordKdfParameters, parameters);
    QFETCH(int, saltBytes);
    QFETCH(bool, accepted);

    const int before = argon2Calls;
    const QByteArray key = derivePasswordClientKey(u"password"_s, QByteArray(saltBytes, 's'), parameters);
    QCOMPARE(argon2Calls - before, accepted ? 1 : 0);
    QCOMPARE(key.size(), accepted ? qsizetype(parameters.keyLength) : 0);
}

void PasswordKeyDerivationTest::eventLoopRunsDuringLargeDerivation()
{
    // 256 MiB, one pass; expected value from the reference argon2 tool.
    const PasswordKdfParameters parameters = params(262144, 1, 1, 32);
    QThread *const guiThread = QThread::currentThread();

    int ticks = 0;
    bool finished = false;
    QTimer timer;
    timer.setInterval(1);
    connect(&timer, &QTimer::timeout, this, [&] {
        if (!finished)
            ++ticks;
    });

    QFutureWatcher<QByteArray> watcher;
    QThread *finishedOn = nullptr;
    // Passing this as the context delivers the signal on the test object's thread, whichever
    // thread finishes the work. finishedOn records where the handler really ran.
    connect(&watcher, &QFutureWatcher<QByteArray>::finished, this, [&] {
        finished = true;
        finishedOn = QThread::currentThread();
    });
    // The spy and the handler are connected before setFuture(), since a signal emitted earlier
    // would be missed.
    QSignalSpy finishedSpy(&watcher, &QFutureWatcher<QByteArray>::finished);

    const int before = argon2Calls;
    timer.start();
    watcher.setFuture(startPasswordClientKeyDerivation(u"event loop stays responsive"_s,
                                                       QByteArray("gui-thread-salt-256mib"), parameters));
    // The call returns at once: the derivation must not have finished on this thread.
    QVERIFY(!finished);
    // wait() runs a nested event loop, in which both the timer ticks and the finished signal are
    // delivered. The minute is an upper limit, not a delay.
    QVERIFY(finishedSpy.wait(60000));
    timer.stop();

    QCOMPARE(finishedOn, guiThread);
    QCOMPARE(argon2Calls - before, 1);
    // The timer kept firing on the GUI thread while the derivation ran.
    QVERIFY2(ticks >= 3, qPrintable(u"only %1 timer ticks during the derivation"_s.arg(ticks)));
    // This copy shares its buffer with the result stored in the future. That is why the wipe below
    // turns the stored key into 32 zero bytes instead of clearing only this variable.
    QByteArray raw = watcher.result();
    QCOMPARE(toHexString(raw), u"6257288ad8a59a0720a3ce82971c9f9e82e9b7eed731743db46af91a55f3ff46"_s);

    // The completion handler's wipe of its copy reaches the key the future holds.
    wipeBytes(raw);
    QCOMPARE(watcher.result(), QByteArray(32, '\0'));
}

// No thread can be created for the derivation (a container's pids.max,
// the user's RLIMIT_NPROC): its future still finishes, without a key, so the
// sign-in ends with its failure instead of "Signing in…" for ever.
void PasswordKeyDerivationTest::derivationWithoutThreads()
{
    // A non-empty text is the reason why faults cannot be injected on this machine; the test is
    // then skipped with that reason rather than failed.
    const QString unavailable = InjectedFaultRun::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    InjectedFaultRun run;
    // Runs this same executable again with --derive, which main() handles. The fault makes clone3
    // fail with EAGAIN, the error pthread_create reports when no further thread can be had.
    const bool ran = run.run([] { return QStringList{QCoreApplication::applicationFilePath(), u"--derive"_s}; },
                             QProcessEnvironment::systemEnvironment(),
                             {InjectedFaultRun::parse(u"clone3|.|error=EAGAIN|0"_s)});
    QVERIFY2(ran, qPrintable(run.error()));
    // The exit code counts only if the run was not killed, as a child whose future never finishes
    // would stay in its event loop. The end of its error output is kept for the failure message.
    QVERIFY2(!run.killed() && run.exitCode() == 0, qPrintable(run.standardError().right(2000)));
    QCOMPARE(run.standardOutput(), u"finished without a key"_s);
}

// Written out instead of using a QTEST macro because the --derive mode has to be handled before
// QTest sees the arguments.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The traced half of derivationWithoutThreads().
    if (argc == 2 && std::strcmp(argv[1], "--derive") == 0) {
        QFutureWatcher<QByteArray> watcher;
        QObject::connect(&watcher, &QFutureWatcher<QByteArray>::finished, &app, [&watcher] {
            // Asks for the number of results instead of the result itself, because a future can
            // finish without holding one.
            std::printf("finished %s\n", watcher.future().resultCount() > 0 ? "with a key" : "without a key");
            QCoreApplication::quit();
        });
        // The cost and the 18-byte salt lie within the accepted bounds, so a missing key comes
        // from the failed thread and not from a refusal. The finished signal arrives through the
        // event loop, so the handler's quit() takes effect even if the future is finished already
        // when it is set.
        watcher.setFuture(
            startPasswordClientKeyDerivation(u"no thread"_s, QByteArray("no-thread-salt-16b"), params(65536, 1, 1, 32)));
        return QCoreApplication::exec();
    }
    PasswordKeyDerivationTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_password_key_derivation.moc"
