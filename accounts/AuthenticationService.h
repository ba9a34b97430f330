#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

#include "accounts/PasswordKdfChallenge.h"
#include "accounts/PasswordKdfParameters.h"

class CredentialStore;
class HttpTransport;
template<typename T>
class QFutureWatcher;

// The player's launcher session: who is signed in, the access and refresh
// tokens, the account's flags, the game accounts, a pending registration, the
// busy flag and the last user text. Every authenticated request of the
// launcher follows its 401 rule, and one token refresh serves all of them.
//
// Each operation reports the same way: busy set, a progress text in message
// and changed() at the start; busy cleared, the outcome in message and
// changed() at the end. Invokables that would start an operation are ignored
// while busy. Nothing of this service is logged. GUI thread only.
class AuthenticationService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool authenticated READ authenticated NOTIFY changed)
    Q_PROPERTY(bool startupAuthenticationResolved READ startupAuthenticationResolved NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString accountUsername READ accountUsername NOTIFY changed)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY changed)
    Q_PROPERTY(QString accountStatus READ accountStatus NOTIFY changed)
    Q_PROPERTY(bool relaxedFileChecks READ relaxedFileChecks NOTIFY changed)
    Q_PROPERTY(QString rememberedUsername READ rememberedUsername NOTIFY changed)
    Q_PROPERTY(QString rememberedEmail READ rememberedEmail NOTIFY changed)
    Q_PROPERTY(bool registrationPending READ registrationPending NOTIFY changed)
    Q_PROPERTY(QString pendingRegistrationUsername READ pendingRegistrationUsername NOTIFY changed)
    Q_PROPERTY(QString pendingRegistrationEmail READ pendingRegistrationEmail NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QVariantList gameAccounts READ gameAccounts NOTIFY changed)
    Q_PROPERTY(int selectedGameAccountId READ selectedGameAccountId NOTIFY changed)
    Q_PROPERTY(QString selectedGameAccountUsername READ selectedGameAccountUsername NOTIFY changed)

public:
    // Both collaborators must outlive the service.
    AuthenticationService(HttpTransport *transport, CredentialStore *credentialStore, QObject *parent = nullptr);
    ~AuthenticationService() override;

    bool authenticated() const;
    bool startupAuthenticationResolved() const;
    bool busy() const;
    QString accountUsername() const;
    QString accountEmail() const;
    QString accountStatus() const;
    bool relaxedFileChecks() const;
    QString rememberedUsername() const;
    QString rememberedEmail() const;
    bool registrationPending() const;
    QString pendingRegistrationUsername() const;
    QString pendingRegistrationEmail() const;
    QString message() const;
    QVariantList gameAccounts() const;
    int selectedGameAccountId() const;
    QString selectedGameAccountUsername() const;
    bool gameAccountsLoaded() const;

    // The bearer of authenticated requests; empty whenever signed out.
    QString accessToken() const;

    // For the launcher's other authenticated clients after a 401 answer.
    // callback runs exactly once, on the GUI thread: true when accessToken()
    // now returns a new token of the same account; false when no refresh was
    // possible (not signed in) or it failed, in which case the player has
    // been signed out. One refresh request serves every caller waiting on it.
    void refreshAccessToken(std::function<void(bool)> callback);

    // Asks for a game login ticket for the selected game account. Exactly one
    // of gameLoginTicketReceived and gameLoginTicketFailed answers each call;
    // the failure may come before this returns.
    void prepareGameLogin();

    Q_INVOKABLE void restoreRememberedSession();
    Q_INVOKABLE void signIn(const QString &username, const QString &password, bool remember);
    Q_INVOKABLE void createAccount(const QString &username, const QString &email, const QString &password,
                                   bool remember);
    Q_INVOKABLE void confirmAccountRegistration(const QString &code);
    Q_INVOKABLE void resendAccountVerification();
    Q_INVOKABLE void useDifferentRegistrationDetails();
    Q_INVOKABLE void requestPasswordReset(const QString &email);
    Q_INVOKABLE void confirmPasswordReset(const QString &email, const QString &code, const QString &newPassword);
    Q_INVOKABLE void refreshGameAccounts();
    Q_INVOKABLE void createGameAccount(const QString &username);
    Q_INVOKABLE void selectGameAccount(int gameAccountId);
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void changed();
    void passwordResetRequested(const QString &email);
    void passwordResetCompleted(const QString &email);
    void accountVerificationRequested(const QString &email);
    void accountVerificationCompleted(const QString &username);
    void gameAccountCreated(const QString &username);
    // Receivers copy the token during the emission: the service overwrites
    // its own copy right after it and keeps no ticket.
    void gameLoginTicketReceived(const QString &username, const QString &token);
    void gameLoginTicketFailed(const QString &message);

private:
    friend class AuthenticationServiceTestAccess;

    using ReplyHandler = std::function<void(int status, QJsonObject object, QString message)>;
    using ChallengeHandler = std::function<void(bool ok, PasswordKdfChallenge challenge, QString message)>;
    using ClientKeyContinuation = std::function<void(QString clientKeyHex)>;

    void send(const QString &path, const QByteArray &method, const QJsonObject &body, const QString &bearerToken,
              ReplyHandler callback);
    void sendAuthenticated(const QString &path, const QByteArray &method, const QJsonObject &body,
                           ReplyHandler callback, bool allowRetry);
    bool acceptSession(const QJsonObject &object, bool remember, bool keepGameAccounts);
    void clearSession();
    void setBusy(bool value, const QString &text);

    void requestPasswordKdfChallenge(const QString &username, ChallengeHandler callback);
    void runPasswordKdf(const QString &password, const QByteArray &salt, const PasswordKdfParameters &parameters,
                        const QString &failureMessage, ClientKeyContinuation continuation);
    void onPasswordKdfFinished(QFutureWatcher<QByteArray> *watcher, const QString &failureMessage,
                               const ClientKeyContinuation &continuation);

    void sendClientKeySignIn(const QString &username, const QString &clientKeyHex, bool remember,
                             std::function<void()> fallback);
    void sendPasswordUpgrade(const QString &username, const QString &password, const QString &clientKeyHex,
                             bool remember, const PasswordKdfChallenge &challenge);

    void sendAccountRegistration(const QString &clientKeyHex, const PasswordKdfChallenge &challenge,
                                 const QByteArray &salt, const QString &username, const QString &email,
                                 bool remember);
    void sendPasswordResetConfirmation(const QString &clientKeyHex, const PasswordKdfChallenge &challenge,
                                       const QByteArray &salt, const QString &email, const QString &code);

    void restoreLastGameAccount();
    void storeLastGameAccount();
    void sendGameLoginTicketRequest(bool allowRetry);

    HttpTransport *transport;
    CredentialStore *credentialStore;
    QSettings settings;
    QString m_accessToken;
    QString m_refreshToken;
    QString m_accountUsername;
    QString m_accountEmail;
    QString m_accountStatus;
    bool m_relaxedFileChecks = false;
    QString m_accountId;
    QString m_message;
    QString m_pendingRegistrationUsername;
    QString m_pendingRegistrationEmail;
    QVariantList m_gameAccounts;
    int m_selectedGameAccountId = 0;
    QString m_selectedGameAccountUsername;
    bool m_authenticated = false;
    bool m_startupAuthenticationResolved = false;
    bool m_busy = false;
    bool m_rememberSession = false;
    bool m_pendingRegistrationRemember = true;
    bool m_gameAccountsLoaded = false;
    // The refresh request that is out, if any, with the callbacks waiting for it.
    struct PendingRefresh
    {
        QString refreshTokenSent;
        QList<std::function<void(bool)>> waiters;
    };
    std::shared_ptr<PendingRefresh> m_pendingRefresh;
    // The clock a ticket's expiry is compared with; tests replace it.
    std::function<QDateTime()> m_currentUtcTime = &QDateTime::currentDateTimeUtc;
};
