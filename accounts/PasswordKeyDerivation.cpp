/*
 * Prepares the key that is sent in place of a password. A parameters answer is parsed into a
 * challenge, whose salt and costs then feed the argon2id derivation, either directly or on a
 * worker thread. The credential builder takes the resulting key already hex-encoded and repeats
 * the costs and version of the same challenge beside it. Failures come back as false or as an
 * empty array, so callers test the result before going on.
 */
#include "accounts/PasswordKeyDerivation.h"

#include <QJsonValue>
#include <QRandomGenerator>

#include <argon2.h>
#include <openssl/crypto.h>

#include "core/WorkerThread.h"

using namespace Qt::StringLiterals;

namespace {

// A JSON number within the unsigned 32-bit range, truncated toward zero.
bool readUnsigned32(const QJsonObject &object, const QString &key, quint32 &value)
{
    // A missing key yields an undefined value, which is no double, so absent fields are refused
    // like strings and booleans.
    const QJsonValue json = object.value(key);
    if (!json.isDouble())
        return false;
    const double number = json.toDouble();
    // Written so that NaN fails too.
    if (!(number >= 0.0 && number <= 4294967295.0))
        return false;
    // The range test has to come first: converting a double that does not fit the target type is
    // undefined behaviour.
    value = quint32(number);
    return true;
}

// ASCII digits only; QChar's own digit test would also accept those of other scripts.
bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

} // namespace

QByteArray derivePasswordClientKey(const QString &password, const QByteArray &salt,
                                   const PasswordKdfParameters &parameters)
{
    if (!parameters.isValid() || salt.size() < PasswordKdfChallenge::minSaltBytes
        || salt.size() > PasswordKdfChallenge::maxSaltBytes)
        return QByteArray();

    // toUtf8() builds a buffer of its own, so the wipe after the hash call cannot reach the
    // caller's password.
    QByteArray passwordBytes = password.toUtf8();
    QByteArray output(qsizetype(parameters.keyLength), '\0');
    const int result = argon2id_hash_raw(parameters.iterations, parameters.memoryKiB, parameters.parallelism,
                                         passwordBytes.isEmpty() ? nullptr : passwordBytes.constData(),
                                         std::size_t(passwordBytes.size()), salt.constData(),
                                         std::size_t(salt.size()), output.data(), std::size_t(output.size()));
    wipeBytes(passwordBytes);
    if (result != ARGON2_OK) {
        wipeBytes(output);
        return QByteArray();
    }
    return output;
}

QFuture<QByteArray> startPasswordClientKeyDerivation(const QString &password, const QByteArray &salt,
                                                     const PasswordKdfParameters &parameters)
{
    return WorkerThread::run([password, salt, parameters] { return derivePasswordClientKey(password, salt, parameters); });
}

bool parsePasswordKdfChallenge(const QJsonObject &object, PasswordKdfChallenge &challenge)
{
    // toInt() gives 0 for a missing or non-integer value, so these fail the comparison as well.
    if (object.value(u"schemaVersion"_s).toInt() != 1)
        return false;
    if (object.value(u"algorithm"_s).toString() != u"argon2id"_s)
        return false;
    // Argon2 version 0x13, the one libargon2 implements.
    if (object.value(u"version"_s).toInt() != 19)
        return false;

    PasswordKdfChallenge candidate;
    // With a minimum of 16 bytes an empty result can only mean refusal; accepted texts have 32 to
    // 64 hex digits.
    candidate.salt = decodeHexBytes(object.value(u"salt"_s).toString(), PasswordKdfChallenge::minSaltBytes,
                                    PasswordKdfChallenge::maxSaltBytes);
    if (candidate.salt.isEmpty())
        return false;

    PasswordKdfParameters &parameters = candidate.parameters;
    if (!readUnsigned32(object, u"memoryKiB"_s, parameters.memoryKiB)
        || !readUnsigned32(object, u"iterations"_s, parameters.iterations)
        || !readUnsigned32(object, u"parallelism"_s, parameters.parallelism)
        || !readUnsigned32(object, u"keyLength"_s, parameters.keyLength))
        return false;
    if (!parameters.isValid())
        return false;

    // Without a default argument a missing version reads as 0 and is refused, instead of passing
    // as the struct's initial 1.
    candidate.kdfVersion = object.value(u"kdfVersion"_s).toInt();
    if (candidate.kdfVersion < 1)
        return false;
    candidate.legacyPasswordAccepted = object.value(u"legacyPasswordAccepted"_s).toBool(false);

    challenge = candidate;
    return true;
}

QJsonObject buildClientKeyCredential(const QString &clientKeyHex, const PasswordKdfChallenge &challenge,
                                     const QByteArray &salt)
{
    // The casts select one QJsonValue constructor; a plain quint32 would be ambiguous between
    // several.
    QJsonObject credential{
        {u"clientKey"_s, clientKeyHex},
        {u"memoryKiB"_s, qint64(challenge.parameters.memoryKiB)},
        {u"iterations"_s, qint64(challenge.parameters.iterations)},
        {u"parallelism"_s, qint64(challenge.parameters.parallelism)},
        {u"kdfVersion"_s, challenge.kdfVersion},
    };
    // Only the salt argument is sent; challenge.salt is never read here.
    if (!salt.isEmpty())
        credential.insert(u"salt"_s, toHexString(salt));
    return credential;
}

QByteArray decodeHexBytes(const QString &text, int minimumBytes, int maximumBytes)
{
    if (text.isEmpty() || text.size() % 2 != 0)
        return QByteArray();
    const qsizetype bytes = text.size() / 2;
    if (bytes < minimumBytes || bytes > maximumBytes)
        return QByteArray();
    // fromHex() skips characters that are not hex digits, so without this loop a bad text would
    // decode to fewer bytes than the bounds check counted.
    for (const QChar c : text) {
        if (!isHexDigit(c))
            return QByteArray();
    }
    return QByteArray::fromHex(text.toLatin1());
}

QString toHexString(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QByteArray generatePasswordSalt()
{
    QRandomGenerator *generator = QRandomGenerator::system();
    if (!generator)
        return QByteArray();
    QByteArray salt(PasswordKdfChallenge::minSaltBytes, '\0');
    // Each call yields 32 random bits, of which the lowest eight are kept.
    for (char &byte : salt)
        byte = char(generator->generate() & 0xffu);
    return salt;
}

bool isPasswordLengthAllowed(const QString &password)
{
    // Bytes count, not characters: ten "é" take 20 bytes and pass, eleven take 22 and fail.
    QByteArray bytes = password.toUtf8();
    const qsizetype length = bytes.size();
    wipeBytes(bytes);
    return length >= 8 && length <= 20;
}

void wipeBytes(QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Wiped in place, not through data(): on a shared array that would detach
    // and wipe only a fresh copy, while every holder of the buffer (a future's
    // stored result, for one) keeps the same secret. Static and raw data are
    // not ours to write.
    if (bytes.data_ptr()->isMutable())
        OPENSSL_cleanse(const_cast<char *>(bytes.constData()), std::size_t(bytes.size()));
    // Clearing alone would only let go of the buffer and leave its contents in memory, hence the
    // overwrite first.
    bytes.clear();
}
