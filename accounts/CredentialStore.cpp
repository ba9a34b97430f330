/*
 * Keeps the remembered sign-in and an unfinished registration in a per-user INI file. The refresh
 * token is sealed with a key from ProtectedDataKeyStore and stored as Base64; the other values are
 * stored as they are. Saves go through a short-lived QSettings object, reads and removals through
 * the member; both name the same file and so see each other's changes within the process. Failed
 * saves and failed unsealing are logged and return a translated text for the player.
 */
#include "accounts/CredentialStore.h"

#include <QDebug>

#include "accounts/PasswordKeyDerivation.h"
#include "accounts/ProtectedDataKeyStore.h"
#include "core/LauncherSettings.h"
#include "platform/ProtectedData.h"

using namespace Qt::StringLiterals;

namespace {

// These names are the file format: after a rename, values saved under the old name are no longer
// found or cleared.
const QString protectedRefreshTokenKey = u"authentication/protectedRefreshToken"_s;
const QString rememberedEmailKey = u"authentication/rememberedEmail"_s;
const QString pendingRegistrationUsernameKey = u"authentication/pendingRegistrationUsername"_s;
const QString pendingRegistrationEmailKey = u"authentication/pendingRegistrationEmail"_s;
const QString pendingRegistrationRememberKey = u"authentication/pendingRegistrationRemember"_s;

// Together they select the INI file. The member and the local writers must use the same pair, or
// saves would land in a file that the getters do not read.
const QString organization = u"Halvern"_s;
const QString application = u"Tarnwick"_s;

} // namespace

CredentialStore::CredentialStore()
    : settings(QSettings::IniFormat, QSettings::UserScope, organization, application)
{
    LauncherSettings::makeFilePrivate(settings);
}

QString CredentialStore::protectionDescription()
{
    // Saving and loading both take the text from here, so the description given to unprotect()
    // matches the one given to protect().
    return u"Halvern launcher refresh token"_s;
}

bool CredentialStore::saveProtectedSession(const QString &refreshToken, const QString &rememberedIdentity,
                                           QString &error)
{
    QByteArray plain = refreshToken.toUtf8();
    QByteArray key;
    QString reason;
    QByteArray blob;
    // If no key can be had, protect() is not tried and reason keeps the key store's explanation;
    // otherwise it holds the protector's last error, which is used only when sealing failed.
    bool sealed = ProtectedDataKeyStore().keyForSealing(key, reason);
    if (sealed) {
        Platform::ProtectedData protector = Platform::ProtectedData::withKey(key);
        sealed = protector.protect(plain, protectionDescription(), blob);
        reason = protector.lastError();
    }
    // Placed before the failure return, so the key and the plain token are overwritten on both
    // paths.
    wipeBytes(key);
    wipeBytes(plain);
    if (!sealed) {
        qWarning().noquote() << "CryptProtectData failed while remembering launcher session; system error"
                             << reason;
        error = tr("Remember me could not be enabled on this computer.");
        return false;
    }

    // QSettings::status() keeps the first error for the object's whole life;
    // a settings object of its own judges each save by its own sync, so one
    // failed save does not make every later one look failed.
    QSettings writer(QSettings::IniFormat, QSettings::UserScope, organization, application);
    // Base64 turns the binary blob into text that fits an INI value; loadRefreshToken() reverses
    // it.
    writer.setValue(protectedRefreshTokenKey, blob.toBase64());
    writer.setValue(rememberedEmailKey, rememberedIdentity);
    // setValue() only changes memory. The sync writes the file, so the status read next tells
    // whether this save got there.
    writer.sync();
    if (writer.status() != QSettings::NoError) {
        // Every QSettings object of this process on the file shares its
        // pending changes: left there, a save reported as failed would reach
        // the file with the next sync of any of them.
        writer.remove(protectedRefreshTokenKey);
        writer.remove(rememberedEmailKey);
        qWarning() << "QSettings failed while saving protected launcher session; status" << writer.status();
        error = tr("Your sign-in could not be remembered.");
        return false;
    }
    return true;
}

QString CredentialStore::loadRefreshToken(QString &error)
{
    // Nothing stored yields an empty token with error untouched, while a blob that cannot be
    // opened yields an empty token with error set. Callers need error to tell the two apart.
    const QByteArray blob = QByteArray::fromBase64(settings.value(protectedRefreshTokenKey).toByteArray());
    if (blob.isEmpty())
        return QString();

    QList<QByteArray> keys;
    QString reason;
    QByteArray plain;
    bool opened = false;
    // The keys are tried in the order given until one opens the blob. With three keys of which the
    // second fits, the third is not tried and the first one's failure is not reported.
    if (ProtectedDataKeyStore().keysForOpening(keys, reason)) {
        for (const QByteArray &key : std::as_const(keys)) {
            Platform::ProtectedData protector = Platform::ProtectedData::withKey(key);
            opened = protector.unprotect(blob, protectionDescription(), plain);
            if (opened)
                break;
            // The first key's reason: the one that should have opened it.
            if (reason.isEmpty())
                reason = protector.lastError();
        }
    }
    // Covers all keys, including those after the match that were never tried.
    for (QByteArray &key : keys)
        wipeBytes(key);
    if (!opened) {
        // The stored blob stays in the file after a failure; removing it takes a call to
        // clearProtectedSession().
        qWarning().noquote() << "CryptUnprotectData failed while restoring launcher session; system error"
                             << reason;
        error = tr("Your remembered sign-in could not be restored. Please sign in again.");
        return QString();
    }
    // fromUtf8() makes its own copy, so the buffer can be wiped before the token is returned.
    const QString token = QString::fromUtf8(plain);
    wipeBytes(plain);
    return token;
}

void CredentialStore::clearProtectedSession()
{
    // Ends only the remembered sign-in; a pending registration has its own keys and survives.
    settings.remove(protectedRefreshTokenKey);
    settings.remove(rememberedEmailKey);
    settings.sync();
}

QString CredentialStore::rememberedEmail() const
{
    return settings.value(rememberedEmailKey).toString();
}

bool CredentialStore::savePendingRegistration(const QString &username, const QString &email, bool remember,
                                              QString &error)
{
    // A writer of its own for the reason given in saveProtectedSession(). One sync covers the
    // three values, so they are reported as saved or failed together.
    QSettings writer(QSettings::IniFormat, QSettings::UserScope, organization, application);
    writer.setValue(pendingRegistrationUsernameKey, username);
    writer.setValue(pendingRegistrationEmailKey, email);
    writer.setValue(pendingRegistrationRememberKey, remember);
    writer.sync();
    if (writer.status() != QSettings::NoError) {
        // Withdrawn from the shared pending changes, so the getters below do not show a
        // registration that was reported as not saved.
        writer.remove(pendingRegistrationUsernameKey);
        writer.remove(pendingRegistrationEmailKey);
        writer.remove(pendingRegistrationRememberKey);
        qWarning() << "QSettings failed while saving pending launcher registration; status" << writer.status();
        error = tr("The account setup could not be remembered. Please try again.");
        return false;
    }
    return true;
}

QString CredentialStore::pendingRegistrationUsername() const
{
    return settings.value(pendingRegistrationUsernameKey).toString();
}

QString CredentialStore::pendingRegistrationEmail() const
{
    return settings.value(pendingRegistrationEmailKey).toString();
}

bool CredentialStore::pendingRegistrationRemember() const
{
    // A missing value counts as true, the same default that AuthenticationService gives its own
    // m_pendingRegistrationRemember.
    return settings.value(pendingRegistrationRememberKey, true).toBool();
}

void CredentialStore::clearPendingRegistration()
{
    settings.remove(pendingRegistrationUsernameKey);
    settings.remove(pendingRegistrationEmailKey);
    settings.remove(pendingRegistrationRememberKey);
    // Writes the removal at once instead of leaving it to a later automatic sync, so the
    // registration does not reappear if the process ends abruptly.
    settings.sync();
}
