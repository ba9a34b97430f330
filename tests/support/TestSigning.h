#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Signed envelopes for tests, made with the test keys of tests/keys (never
// with a deployment key). Every test that needs a signed document builds it
// here instead of committing an opaque blob.
namespace TestSigning {

// The id of the test key that the test build's compiled-in document trusts
// first ("launcher-prod-1").
QString defaultKeyId();

// tests/keys in the source tree, and the two trusted-key documents there.
QString keysDirectory();
QString trustedKeysDocumentPath();
QString developmentTrustedKeysDocumentPath();

// The raw 32-byte public key of a test key, or empty when there is no such
// test key.
QByteArray publicKey(const QString &keyId = defaultKeyId());

// The 64-byte Ed25519 signature of payload, or empty when the key is missing.
QByteArray sign(const QByteArray &payload, const QString &keyId = defaultKeyId());
// The same with a PEM private key given directly.
QByteArray signWithPrivateKeyPem(const QByteArray &payload, const QByteArray &privateKeyPem);

// A complete envelope as the backend serves it: envelopeVersion 1,
// "Ed25519", keyId, payload and signature in unpadded base64url; empty when
// there is no test key of that id.
QByteArray signEnvelope(const QByteArray &payload, const QString &keyId = defaultKeyId());

// An envelope from its parts, for tests that need one part wrong.
QByteArray makeEnvelope(const QByteArray &payload, const QByteArray &signature, const QString &keyId);

// Unpadded base64url, as the backend writes it.
QByteArray toBase64Url(const QByteArray &bytes);

// A trusted-key document (schemaVersion 1) listing the given key ids with
// their raw public keys.
QByteArray trustedKeyDocument(const QList<QPair<QString, QByteArray>> &keys);

} // namespace TestSigning
