#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One entry of a trusted-key document: a key id and the raw 32-byte Ed25519
// public key it names.
struct TrustedKey
{
    QString keyId;
    QByteArray publicKey;
};

// The trusted-key document: {"schemaVersion": 1, "keys": [{"keyId": ...,
// "publicKey": <base64url>}, ...]}. A document is taken whole or not at all.
namespace TrustedKeyDocument {

// True with every entry in keys (possibly none), or false with keys empty
// and error set to a translated text (context "SignatureVerifier").
bool read(const QByteArray &document, QList<TrustedKey> &keys, QString &error);

} // namespace TrustedKeyDocument
