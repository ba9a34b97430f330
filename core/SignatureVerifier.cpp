/*
 * Verifies signed envelopes against a table of Ed25519 public keys, using OpenSSL for the
 * signature itself. The constructor fills the table through loadTrustedKeys(), from the embedded
 * resource first and then, in development mode, from a file named by the environment; afterwards
 * the table is only read. verifyEnvelope() runs its checks in a fixed order, from size and JSON
 * form through version, key id and key lookup to the signature, and stops at the first that fails.
 * The payload reaches the caller only after the signature over its decoded bytes has held.
 */
#include "core/SignatureVerifier.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtDebug>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "core/SignedEnvelope.h"
#include "core/TrustedKeyDocument.h"

using namespace Qt::StringLiterals;

namespace {

const QString embeddedKeysResource = u":/config/trusted-keys.json"_s;

struct PublicKeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};

struct DigestContextDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

bool ed25519Verify(const QByteArray &publicKey, const QByteArray &signature, const QByteArray &message)
{
    std::unique_ptr<EVP_PKEY, PublicKeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()),
        std::size_t(publicKey.size())));
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    bool good = false;
    // Ed25519 hashes the message itself, so the digest argument must stay null. A key or context
    // that OpenSSL could not create ends here as a failed verification.
    if (key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1) {
        // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative value for other
        // errors. The comparison with 1 keeps a negative result from counting as true.
        good = EVP_DigestVerify(context.get(),
                                reinterpret_cast<const unsigned char *>(signature.constData()),
                                std::size_t(signature.size()),
                                reinterpret_cast<const unsigned char *>(message.constData()),
                                std::size_t(message.size()))
            == 1;
    }
    // A refused signature leaves entries in this thread's error queue; they
    // must not be mistaken later for the cause of an unrelated failure.
    ERR_clear_error();
    return good;
}

// Compared as a double, so that 1 and 1.0 pass while 1.5, the string "1" and a missing value fail.
bool isVersionOne(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() == double(SignedEnvelope::version);
}

} // namespace

SignatureVerifier::SignatureVerifier(bool developmentMode, QObject *parent)
    : QObject(parent)
{
    QFile embedded(embeddedKeysResource);
    // A missing or rejected embedded document is logged and construction goes on. If no
    // development keys load either, the table stays empty and verifyEnvelope() refuses every key
    // id as unknown.
    if (!embedded.open(QIODevice::ReadOnly)) {
        qCritical("embedded trusted key configuration is missing");
    } else {
        QString error;
        if (!loadTrustedKeys(embedded.readAll(), error))
            qCritical().noquote() << "trusted key configuration rejected:" << error;
    }

    const QString developmentFile = qEnvironmentVariable("HALVERN_LAUNCHER_TRUSTED_KEYS_FILE").trimmed();
    if (!developmentMode || developmentFile.isEmpty())
        return;
    QFile file(developmentFile);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << "development trusted key file could not be opened:" << developmentFile;
        return;
    }
    QString error;
    if (loadTrustedKeys(file.readAll(), error))
        qWarning().noquote() << "development trusted keys loaded from" << developmentFile;
    else
        qCritical().noquote() << "development trusted key file rejected:" << error;
}

bool SignatureVerifier::hasTrustedKeys() const
{
    return !trustedKeys.isEmpty();
}

// All or nothing for each document: the table is touched only after read() has accepted every
// entry, so a rejected development file leaves the embedded keys in place.
bool SignatureVerifier::loadTrustedKeys(const QByteArray &document, QString &error)
{
    QList<TrustedKey> keys;
    if (!TrustedKeyDocument::read(document, keys, error))
        return false;
    // A later document's key replaces an earlier one of the same id, so a
    // development file can stand in for a compiled-in key.
    for (const TrustedKey &key : std::as_const(keys))
        trustedKeys.insert(key.keyId, key.publicKey);
    return true;
}

bool SignatureVerifier::verifyEnvelope(const QByteArray &envelopeJson, QByteArray &payload, QString &keyId,
                                       QString &error) const
{
    payload.clear();
    keyId.clear();

    // Checked before parsing, so that an oversized input costs no JSON work. A payload of 8388608
    // bytes takes 11184811 base64url characters without padding, which leaves 1398101 bytes of the
    // envelope limit for the other fields.
    if (envelopeJson.isEmpty() || envelopeJson.size() > SignedEnvelope::maximumEnvelopeBytes) {
        error = tr("Signed envelope is empty or exceeds its size limit.");
        return false;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(envelopeJson, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = tr("Signed envelope is not valid JSON.");
        return false;
    }
    const QJsonObject envelope = document.object();

    if (!isVersionOne(envelope.value("envelopeVersion"_L1))
        || envelope.value("algorithm"_L1).toString() != "Ed25519"_L1) {
        error = tr("Signed envelope algorithm or version is not supported.");
        return false;
    }

    // A missing or non-string id becomes an empty string here and fails the next check. Trimming
    // matches what the key document reader does, so both sides look up the same form.
    keyId = envelope.value("keyId"_L1).toString().trimmed();
    if (keyId.isEmpty() || keyId.size() > SignedEnvelope::maximumKeyIdLength) {
        error = tr("Signed envelope key ID is invalid.");
        return false;
    }

    const auto trusted = trustedKeys.constFind(keyId);
    if (trusted == trustedKeys.constEnd() || trusted->size() != SignedEnvelope::publicKeyBytes) {
        error = tr("Signed envelope uses an unknown key: %1").arg(keyId);
        return false;
    }

    const QByteArray decodedPayload =
        SignedEnvelope::decodeBase64Url(envelope.value("payload"_L1).toString().toLatin1());
    const QByteArray signature =
        SignedEnvelope::decodeBase64Url(envelope.value("signature"_L1).toString().toLatin1());
    // Undecodable text arrives as an empty array, so it fails here together with a payload that is
    // really empty.
    if (decodedPayload.isEmpty() || decodedPayload.size() > SignedEnvelope::maximumPayloadBytes
        || signature.size() != SignedEnvelope::signatureBytes) {
        error = tr("Signed envelope payload or signature is malformed.");
        return false;
    }

    if (!ed25519Verify(*trusted, signature, decodedPayload)) {
        error = tr("Signed envelope signature is invalid.");
        return false;
    }

    payload = decodedPayload;
    return true;
}
