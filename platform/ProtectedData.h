#pragma once

#include <QByteArray>
#include <QString>

namespace Platform {

// Seals small secrets (the remembered refresh token) for the current user, in
// the role DPAPI's CryptProtectData/CryptUnprotectData play on Windows.
//
// A blob is AES-256-GCM under a random 32-byte key. The description is
// authenticated as associated data, so a blob opens only with the same key
// and the same description. Blob layout:
//   version (1 byte, 1) | nonce (12 bytes) | ciphertext | tag (16 bytes)
//
// Where the key lives is the caller's choice: withKey() seals under the key
// it is given (the launcher keeps it in the user's keyring); otherwise the
// key is a key file of its own, created on first use with mode 0600. The
// key file functions stay public for the caller that falls back to the file
// or moves its key elsewhere.
//
// The key file is refused, never repaired or replaced, when it is not a
// regular file of exactly 32 bytes owned by the effective user with no group
// or other permission bits: a blob sealed under a key that someone else could
// read or swap would protect nothing.
class ProtectedData
{
public:
    // Key file in the per-user application data folder.
    ProtectedData();
    explicit ProtectedData(const QString &keyFilePath);

    // Seals and opens under key (keySize bytes) and never looks at a file.
    static ProtectedData withKey(const QByteArray &key);
    ~ProtectedData();
    ProtectedData(const ProtectedData &) = default;
    ProtectedData &operator=(const ProtectedData &) = default;

    static QString defaultKeyFilePath();

    // A fresh random key.
    static QByteArray newKey();

    // The key file's key. False with missing set when there is no file, or
    // with lastError() set when it is refused or unreadable.
    bool readKeyFile(QByteArray &key, bool &missing);
    // Creates the key file with a fresh key (or, when another process won
    // the race, reads that one) into key.
    bool createKeyFile(QByteArray &key);
    bool removeKeyFile();
    QString keyFilePath() const { return m_keyFilePath; }

    // Seals plain into blob, creating the key file when there is none yet.
    // On failure blob is left empty and lastError() tells why.
    bool protect(const QByteArray &plain, const QString &description, QByteArray &blob);

    // Opens a blob made by protect() with the same key file and description.
    // Fails when the key file is missing or refused, the blob is malformed,
    // or it was made under another key, with another description or changed
    // in any bit. On failure plain is left empty.
    bool unprotect(const QByteArray &blob, const QString &description, QByteArray &plain);

    // The system's reason for the last failure: "<errno> (<text>)", an
    // OpenSSL reason or what was wrong with the key file or the blob.
    QString lastError() const { return m_lastError; }

    static constexpr int keySize = 32;
    static constexpr int nonceSize = 12;
    static constexpr int tagSize = 16;
    static constexpr unsigned char blobVersion = 1;

private:
    bool loadKey(unsigned char *key, bool createWhenMissing);
    bool readKeyFileInto(unsigned char *key, bool &missing);
    bool createKeyFileInto(unsigned char *key);
    bool failErrno(const QString &action, int code);
    bool failOpenSsl(const char *operation);
    bool fail(const QString &reason);

    QString m_keyFilePath;
    QByteArray m_givenKey; // wiped on destruction
    bool m_keyGiven = false;
    QString m_lastError;
};

} // namespace Platform
