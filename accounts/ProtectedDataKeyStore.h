#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Where the key that seals the remembered session lives: in the user's
// keyring (the Secret Service, through QtKeychain: service "Halvern
// Launcher", key "protected-data-key") when one answers, else in the key
// file of Platform::ProtectedData. A key found only in the file is moved to
// the keyring (and the file removed) once a keyring accepts it; when both
// hold a key the keyring's seals, and opening tries it and then the file's.
//
// Every keyring call runs on one worker thread with its own event loop and
// is waited for at most timeoutMs: a locked, absent, erring or hanging
// keyring counts as having no key, and a call that outlives the bound
// finishes alone with its answer dropped. The calling thread never spins an
// event loop while it waits.
//
// Keys are keySize bytes; callers wipe their copies after use.
class ProtectedDataKeyStore
{
public:
    static constexpr int defaultTimeoutMs = 3000;

    explicit ProtectedDataKeyStore(const QString &keyFilePath, int timeoutMs = defaultTimeoutMs);
    // The key file in the per-user data folder.
    ProtectedDataKeyStore();

    // The key to seal with: the keyring's, else the file's, else a new one
    // stored in the keyring or, when no keyring takes it, in a new key file
    // (logged once). False with reason set when there is none to be had.
    bool keyForSealing(QByteArray &key, QString &reason);

    // The keys to open with, to be tried in order: the keyring's, else the
    // file's; when both hold one, the keyring's and then the file's, since a
    // session sealed while no keyring answered lies under the file's key.
    // False with reason set when neither holds one (or the file is refused).
    // Never creates a key.
    bool keysForOpening(QList<QByteArray> &keys, QString &reason);

    static QString serviceName();
    static QString keyName();

private:
    enum class KeyringAnswer {
        Found,
        NotFound,
        Unavailable,
    };

    KeyringAnswer readKeyring(QByteArray &key) const;
    bool writeKeyring(const QByteArray &key) const;
    bool keyFromFile(QByteArray &key, bool &missing, QString &reason);

    QString m_keyFilePath;
    int m_timeoutMs;
};
