#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QString>

// What the launcher remembers about the player between runs, in the
// launcher's INI file: the session's refresh token sealed for the current
// user (Platform::ProtectedData), the remembered sign-in name, and an account
// registration that waits for its e-mail verification. It keeps no state of
// its own; every call reads or writes the file. GUI thread only.
class CredentialStore
{
    Q_DECLARE_TR_FUNCTIONS(CredentialStore)

public:
    CredentialStore();

    // Seals the token and stores it with the account's username. On failure
    // error holds the user text and nothing of this call stays in the file
    // or in the settings object.
    bool saveProtectedSession(const QString &refreshToken, const QString &rememberedIdentity, QString &error);

    // The remembered refresh token. "" with error untouched when nothing is
    // remembered; "" with error set when the stored value cannot be opened
    // (the value stays; the caller removes it with clearProtectedSession).
    QString loadRefreshToken(QString &error);

    void clearProtectedSession();

    // The remembered account's username (the key name is historical).
    QString rememberedEmail() const;

    bool savePendingRegistration(const QString &username, const QString &email, bool remember, QString &error);
    QString pendingRegistrationUsername() const;
    QString pendingRegistrationEmail() const;
    bool pendingRegistrationRemember() const;
    void clearPendingRegistration();

    // Associated data of the sealed token.
    static QString protectionDescription();

private:
    QSettings settings;
};
