/*
 * Signs payloads with Ed25519 keys read from PEM and wraps the result in JSON envelopes. A key id
 * leads to a PEM file in the keys directory, the PEM to an OpenSSL key, and that key to a
 * signature or a raw public key. Failures on this path come back as an empty QByteArray, which
 * each step passes on, so callers test for emptiness. No state is kept between calls: the key file
 * is read again each time.
 */
#include "support/TestSigning.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace TestSigning {

namespace {

struct KeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct ContextDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

struct BioDeleter
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};

// Gives null for an unreadable PEM and for a key of another type, such as EC or RSA. The BIO reads
// pem in place without copying it, so pem must stay alive until the key is parsed.
Key readPrivateKey(const QByteArray &pem)
{
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    // OpenSSL keeps errors in a queue per thread; a leftover entry could be taken for a failure of
    // a later, unrelated call.
    ERR_clear_error();
    return key;
}

QByteArray privateKeyPem(const QString &keyId)
{
    // Key ids are looked up as file names; keep them to names, never paths.
    if (keyId.isEmpty() || keyId.contains(u'/') || keyId.startsWith(u'.'))
        return QByteArray();
    // For "launcher-prod-1" this opens test-private-launcher-prod-1.pem in the keys directory.
    QFile file(keysDirectory() + u"/test-private-"_s + keyId + u".pem"_s);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

QString defaultKeyId()
{
    return u"launcher-prod-1"_s;
}

// The directory is fixed at compile time: the macro must expand to a string literal, as
// QStringLiteral needs one.
QString keysDirectory()
{
    return QStringLiteral(HALVERN_TEST_KEYS_DIR);
}

QString trustedKeysDocumentPath()
{
    return keysDirectory() + u"/trusted-keys.json"_s;
}

QString developmentTrustedKeysDocumentPath()
{
    return keysDirectory() + u"/development-trusted-keys.json"_s;
}

// Derives the public half from the private key file, so no separate public key file is read.
QByteArray publicKey(const QString &keyId)
{
    const Key key = readPrivateKey(privateKeyPem(keyId));
    if (!key)
        return QByteArray();
    QByteArray raw(32, '\0');
    std::size_t length = std::size_t(raw.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(raw.data()), &length) != 1
        || length != 32) {
        ERR_clear_error();
        return QByteArray();
    }
    return raw;
}

QByteArray signWithPrivateKeyPem(const QByteArray &payload, const QByteArray &privateKeyPem)
{
    const Key key = readPrivateKey(privateKeyPem);
    if (!key)
        return QByteArray();
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    QByteArray signature(64, '\0');
    // Holds the buffer's size going in and the number of bytes written coming out, which is why it
    // is compared with 64 afterwards.
    std::size_t length = std::size_t(signature.size());
    // Ed25519 takes no separate digest, hence the null digest argument, and signs the whole
    // message in one EVP_DigestSign call instead of in pieces.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                          reinterpret_cast<const unsigned char *>(payload.constData()),
                          std::size_t(payload.size()))
            != 1
        || length != 64) {
        ERR_clear_error();
        return QByteArray();
    }
    return signature;
}

QByteArray sign(const QByteArray &payload, const QString &keyId)
{
    const QByteArray pem = privateKeyPem(keyId);
    if (pem.isEmpty())
        return QByteArray();
    return signWithPrivateKeyPem(payload, pem);
}

// Leaving out the "=" padding makes a 32-byte key 43 characters long and a 64-byte signature 86.
QByteArray toBase64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Checks nothing, so a wrong signature or an unknown key id goes in as given. The signature is
// expected over the raw payload bytes, not over their base64url text.
QByteArray makeEnvelope(const QByteArray &payload, const QByteArray &signature, const QString &keyId)
{
    QJsonObject envelope;
    envelope.insert("envelopeVersion"_L1, 1);
    envelope.insert("algorithm"_L1, u"Ed25519"_s);
    envelope.insert("keyId"_L1, keyId);
    envelope.insert("payload"_L1, QString::fromLatin1(toBase64Url(payload)));
    envelope.insert("signature"_L1, QString::fromLatin1(toBase64Url(signature)));
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

QByteArray signEnvelope(const QByteArray &payload, const QString &keyId)
{
    const QByteArray signature = sign(payload, keyId);
    if (signature.isEmpty())
        return QByteArray();
    return makeEnvelope(payload, signature, keyId);
}

// Keeps the entries in the order given, and does not check key lengths or repeated ids.
QByteArray trustedKeyDocument(const QList<QPair<QString, QByteArray>> &keys)
{
    QJsonArray entries;
    for (const auto &[keyId, key] : keys) {
        QJsonObject entry;
        entry.insert("keyId"_L1, keyId);
        entry.insert("publicKey"_L1, QString::fromLatin1(toBase64Url(key)));
        entries.append(entry);
    }
    QJsonObject document;
    document.insert("schemaVersion"_L1, 1);
    document.insert("keys"_L1, entries);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

} // namespace TestSigning
