#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

#include "BackendDouble.h"

// The account endpoints of the backend, as routes of a BackendDouble. It holds
// accounts with their passwords and argon2id costs and checks what the
// launcher presents for real: a client key is compared with argon2id
// recomputed from the stored password, the stored salt and the costs it
// announced. Sessions are token pairs; a refresh hands out a new pair and
// retires the old one, and an access token that is retired or expired gets
// 401 "invalid_access_token".
//
// Routes: "/api/v1/password-parameters", "/api/v1/sessions",
// "/api/v1/password-upgrades", "/api/v1/sessions/refresh" and
// "/api/v1/sessions/current". Tests script other answers by adding a route for
// the same method and path to the double, which replaces this one.
class AccountBackend
{
public:
    struct Account
    {
        QString id;
        QString username;
        QString email;
        QString status = QStringLiteral("normal");
        bool relaxedFileChecks = false;
        QString password;
        QByteArray salt;
        // Cheap costs: tests derive many keys under the sanitizers.
        quint32 memoryKiB = 64;
        quint32 iterations = 1;
        quint32 parallelism = 1;
        quint32 keyLength = 32;
        int kdfVersion = 1;
        // The backend holds only the account's legacy password: key sign-ins
        // are refused until the password upgrade has been accepted.
        bool legacyPassword = false;
        // The client key a registration or a password reset presented, in
        // lower-case hex; when set it is what sign-ins are checked against
        // (the backend never saw the password).
        QString clientKey;
    };

    struct Session
    {
        QString accountId;
        QString accessToken;
        QString refreshToken;
        bool accessTokenValid = true;
    };

    using AuthenticatedHandler = std::function<BackendDouble::Answer(const BackendDouble::Request &, const Account &)>;

    explicit AccountBackend(BackendDouble *backend);

    // Fills in a fresh id and salt where they are empty; returns the id.
    QString addAccount(Account account);
    Account account(const QString &id) const;

    // Every access token handed out so far becomes stale; refresh tokens stay good.
    void expireAccessTokens();
    // The backend forgets every session: refreshes get 401 "invalid_refresh_token".
    void revokeSessions();

    // The account of that username or e-mail address (trimmed; the address
    // compared case-insensitively), or null.
    Account *accountWithUsername(const QString &username);
    Account *accountWithEmail(const QString &email);
    // The backend forgets every session of one account.
    void revokeSessionsOf(const QString &accountId);

    QList<Session> sessions() const { return m_sessions; }
    // Every token this backend ever handed out, in order.
    QStringList issuedTokens() const { return m_issuedTokens; }

    // The account whose valid access token the request carries, or null.
    const Account *accountForBearer(const BackendDouble::Request &request) const;
    // Adds an endpoint that answers 401 "invalid_access_token" unless the
    // request carries a valid access token.
    void addAuthenticatedRoute(const QByteArray &method, const QString &pattern, AuthenticatedHandler handler);

    // The session document the backend answers for a new session of account.
    QByteArray issueSession(const QString &accountId);

    // argon2id of the password with the account's salt and costs, lower-case
    // hex; the stored client key for an account that has one.
    static QString expectedClientKey(const Account &account);

private:
    BackendDouble::Answer passwordParameters(const BackendDouble::Request &request);
    BackendDouble::Answer signIn(const BackendDouble::Request &request);
    BackendDouble::Answer passwordUpgrade(const BackendDouble::Request &request);
    BackendDouble::Answer refresh(const BackendDouble::Request &request);
    BackendDouble::Answer deleteCurrentSession(const BackendDouble::Request &request);

    Account *findByUsername(const QString &username);
    QString newToken();

    BackendDouble *m_backend;
    QList<Account> m_accounts;
    QList<Session> m_sessions;
    QStringList m_issuedTokens;
};
