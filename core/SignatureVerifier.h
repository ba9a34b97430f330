#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

// Checks signed envelopes (a document's bytes in base64url with an Ed25519
// signature over them and the id of the signing key) against the trusted
// keys: those of the document compiled in as ":/config/trusted-keys.json"
// and, in development mode only, those of the file named by
// HALVERN_LAUNCHER_TRUSTED_KEYS_FILE. The key set is fixed once the
// constructor returns, so the const members are reentrant.
class SignatureVerifier : public QObject
{
    Q_OBJECT

public:
    explicit SignatureVerifier(bool developmentMode, QObject *parent = nullptr);

    bool hasTrustedKeys() const;

    // True with the decoded payload and the trimmed key id; false with a
    // translated error. payload and keyId are cleared on entry; keyId holds
    // the trimmed key id on every failure from the key-id check on; error is
    // written only on failure.
    bool verifyEnvelope(const QByteArray &envelopeJson, QByteArray &payload, QString &keyId,
                        QString &error) const;

private:
    bool loadTrustedKeys(const QByteArray &document, QString &error);

    QHash<QString, QByteArray> trustedKeys;
};
