/*
 * Serves sign-in, password upgrade, token refresh and sign-out from in-memory lists of accounts
 * and sessions. The constructor binds each route to a handler, which parses the JSON body, finds
 * the account or session and answers with a status and, where needed, a document. A successful
 * sign-in or refresh ends in issueSession, which stores a new token pair; later bearer checks
 * search that same list. Lookups hand out pointers into the account list, so they hold only until
 * another account is added.
 */
#include "AccountBackend.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUuid>

#include <argon2.h>

using namespace Qt::StringLiterals;

namespace {

// A body that is not a JSON object yields an empty object, so missing fields read as empty strings
// or zero and the handlers refuse them by their ordinary checks.
QJsonObject bodyObject(const BackendDouble::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Shared by sign-in and upgrade, so an unknown name, a wrong secret and an account in the wrong
// password state look alike to the client.
BackendDouble::Answer invalidCredentials()
{
    return BackendDouble::Answer::error(401, u"invalid_credentials"_s, u"Wrong username or password."_s);
}

// The count must be a multiple of 4: the buffer starts uninitialized and is filled in whole 32-bit
// words, 4 of them for a 16-byte salt and 8 for a 32-byte token.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

} // namespace

// The route handlers capture this, so the object must stay alive and in place for as long as the
// double can call them.
AccountBackend::AccountBackend(BackendDouble *backend)
    : m_backend(backend)
{
    const QByteArray post = QByteArrayLiteral("POST");
    backend->addRoute(post, u"/api/v1/password-parameters"_s,
                      [this](const BackendDouble::Request &request) { return passwordParameters(request); });
    backend->addRoute(post, u"/api/v1/sessions"_s,
                      [this](const BackendDouble::Request &request) { return signIn(request); });
    backend->addRoute(post, u"/api/v1/password-upgrades"_s,
                      [this](const BackendDouble::Request &request) { return passwordUpgrade(request); });
    backend->addRoute(post, u"/api/v1/sessions/refresh"_s,
                      [this](const BackendDouble::Request &request) { return refresh(request); });
    backend->addRoute(QByteArrayLiteral("DELETE"), u"/api/v1/sessions/current"_s,
                      [this](const BackendDouble::Request &request) { return deleteCurrentSession(request); });
}

// Ids and usernames are not checked for duplicates; lookups return the first match, so a later
// duplicate stays hidden. Appending may move the list and invalidate account pointers obtained
// earlier.
QString AccountBackend::addAccount(Account account)
{
    if (account.id.isEmpty())
        account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (account.salt.isEmpty())
        account.salt = randomBytes(16);
    m_accounts.append(account);
    return account.id;
}

// Returns a copy, so changing it leaves the stored account alone. An unknown id gives a default
// account, recognizable by its empty id.
AccountBackend::Account AccountBackend::account(const QString &id) const
{
    for (const Account &account : m_accounts) {
        if (account.id == id)
            return account;
    }
    return Account();
}

void AccountBackend::expireAccessTokens()
{
    // The entries stay in the list because refresh() ignores this flag and can still trade their
    // refresh tokens.
    for (Session &session : m_sessions)
        session.accessTokenValid = false;
}

void AccountBackend::revokeSessions()
{
    m_sessions.clear();
}

const AccountBackend::Account *AccountBackend::accountForBearer(const BackendDouble::Request &request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return nullptr;
    // Skips the 7 characters of "Bearer ", trailing space included.
    const QString token = QString::fromUtf8(authorization.mid(7));
    for (const Session &session : m_sessions) {
        if (session.accessTokenValid && session.accessToken == token) {
            for (const Account &account : m_accounts) {
                if (account.id == session.accountId)
                    return &account;
            }
        }
    }
    return nullptr;
}

void AccountBackend::addAuthenticatedRoute(const QByteArray &method, const QString &pattern,
                                           AuthenticatedHandler handler)
{
    // The token is looked up on each request, not at registration, so sessions opened or expired
    // later count. The handler gets a reference into the account list and must not use it after
    // adding an account.
    m_backend->addRoute(method, pattern, [this, handler](const BackendDouble::Request &request) {
        const Account *account = accountForBearer(request);
        if (!account)
            return BackendDouble::Answer::error(401, u"invalid_access_token"_s, u"Access token expired."_s);
        return handler(request, *account);
    });
}

QByteArray AccountBackend::issueSession(const QString &accountId)
{
    const Account holder = account(accountId);
    Session session;
    session.accountId = accountId;
    // The access token is drawn first, so each session adds its access token and then its refresh
    // token to the issued list.
    session.accessToken = newToken();
    session.refreshToken = newToken();
    m_sessions.append(session);

    const QJsonObject accountObject{
        {u"id"_s, holder.id},
        {u"username"_s, holder.username},
        {u"email"_s, holder.email},
        {u"status"_s, holder.status},
        {u"relaxedFileChecks"_s, holder.relaxedFileChecks},
    };
    return compact(QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"account"_s, accountObject},
        {u"accessToken"_s, session.accessToken},
        {u"refreshToken"_s, session.refreshToken},
    });
}

// An empty result means argon2 refused the parameters, for example a salt under 8 bytes. With the
// default keyLength of 32 the derived key is 64 hex digits.
QString AccountBackend::expectedClientKey(const Account &account)
{
    if (!account.clientKey.isEmpty())
        return account.clientKey;
    const QByteArray password = account.password.toUtf8();
    QByteArray key(int(account.keyLength), '\0');
    const int result = argon2id_hash_raw(account.iterations, account.memoryKiB, account.parallelism,
                                         password.isEmpty() ? nullptr : password.constData(),
                                         std::size_t(password.size()), account.salt.constData(),
                                         std::size_t(account.salt.size()), key.data(), std::size_t(key.size()));
    if (result != ARGON2_OK)
        return QString();
    return QString::fromLatin1(key.toHex());
}

BackendDouble::Answer AccountBackend::passwordParameters(const BackendDouble::Request &request)
{
    const QString username = bodyObject(request).value(u"username"_s).toString();
    // The defaults supply the costs for an unknown name, so its challenge looks like that of an
    // account with default costs. Its salt is 16 bytes, as long as the ones addAccount makes.
    Account challenge;
    if (const Account *account = findByUsername(username)) {
        challenge = *account;
    } else {
        // Like the real service: an unknown name gets a stable made-up
        // challenge, so the answer does not tell which accounts exist.
        challenge.salt = QCryptographicHash::hash(username.trimmed().toUtf8(), QCryptographicHash::Sha256).left(16);
    }
    // The unsigned costs are cast because QJsonValue has no constructor for them and the choice
    // among its numeric ones would be ambiguous.
    return BackendDouble::Answer::json(200, compact(QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"algorithm"_s, u"argon2id"_s},
        {u"version"_s, 19},
        {u"salt"_s, QString::fromLatin1(challenge.salt.toHex())},
        {u"memoryKiB"_s, qint64(challenge.memoryKiB)},
        {u"iterations"_s, qint64(challenge.iterations)},
        {u"parallelism"_s, qint64(challenge.parallelism)},
        {u"keyLength"_s, qint64(challenge.keyLength)},
        {u"kdfVersion"_s, challenge.kdfVersion},
        {u"legacyPasswordAccepted"_s, challenge.legacyPassword},
    }));
}

BackendDouble::Answer AccountBackend::signIn(const BackendDouble::Request &request)
{
    const QJsonObject body = bodyObject(request);
    const Account *account = findByUsername(body.value(u"username"_s).toString());
    if (!account || account->legacyPassword)
        return invalidCredentials();
    const QString expected = expectedClientKey(*account);
    // A missing clientKey reads as an empty string and would equal the empty result of a failed
    // derivation, hence the first test. The comparison is case-sensitive, so upper-case hex is
    // refused.
    if (expected.isEmpty() || body.value(u"clientKey"_s).toString() != expected)
        return invalidCredentials();
    return BackendDouble::Answer::json(200, issueSession(account->id));
}

BackendDouble::Answer AccountBackend::passwordUpgrade(const BackendDouble::Request &request)
{
    const QJsonObject body = bodyObject(request);
    Account *account = findByUsername(body.value(u"username"_s).toString());
    if (!account || !account->legacyPassword || body.value(u"password"_s).toString() != account->password)
        return invalidCredentials();
    // The key must be derived with the stored salt and exactly the announced costs.
    const bool costsMatch = body.value(u"memoryKiB"_s).toInteger() == qint64(account->memoryKiB)
        && body.value(u"iterations"_s).toInteger() == qint64(account->iterations)
        && body.value(u"parallelism"_s).toInteger() == qint64(account->parallelism)
        && body.value(u"kdfVersion"_s).toInteger() == account->kdfVersion && !body.contains(u"salt"_s);
    if (!costsMatch)
        return BackendDouble::Answer::error(400, u"invalid_account"_s, u"Unexpected key parameters."_s);
    if (body.value(u"clientKey"_s).toString() != expectedClientKey(*account))
        return invalidCredentials();
    // Changes the stored account through the pointer: key sign-ins work from here on, and
    // repeating the upgrade gets 401. No session is opened, so the client still has to sign in.
    account->legacyPassword = false;
    BackendDouble::Answer accepted;
    accepted.status = 202;
    return accepted;
}

BackendDouble::Answer AccountBackend::refresh(const BackendDouble::Request &request)
{
    const QString refreshToken = bodyObject(request).value(u"refreshToken"_s).toString();
    for (qsizetype i = 0; i < m_sessions.size(); ++i) {
        if (!refreshToken.isEmpty() && m_sessions.at(i).refreshToken == refreshToken) {
            // The old pair leaves the list before the new one is issued, so a refresh token works
            // once and its access token dies with it. Removing inside the loop is fine because the
            // function returns at once.
            const QString accountId = m_sessions.takeAt(i).accountId;
            return BackendDouble::Answer::json(200, issueSession(accountId));
        }
    }
    return BackendDouble::Answer::error(401, u"invalid_refresh_token"_s, u"Refresh token unknown."_s);
}

BackendDouble::Answer AccountBackend::deleteCurrentSession(const BackendDouble::Request &request)
{
    const QByteArray authorization = request.header("Authorization");
    const QString token = QString::fromUtf8(authorization.mid(7));
    for (qsizetype i = 0; i < m_sessions.size(); ++i) {
        const Session &session = m_sessions.at(i);
        // An expired access token cannot sign out: it gets 401 and its session stays, still open
        // to a refresh.
        if (authorization.startsWith("Bearer ") && session.accessTokenValid && session.accessToken == token) {
            // Drops the whole pair, so the refresh token stops working too. The session reference
            // dangles after this and must not be used.
            m_sessions.removeAt(i);
            BackendDouble::Answer gone;
            gone.status = 204;
            return gone;
        }
    }
    return BackendDouble::Answer::error(401, u"invalid_access_token"_s, u"Access token expired."_s);
}

// Only the requested name is trimmed and case counts, so " bob " finds "bob" but not "Bob". A
// blank name matches nothing, even an account stored without a username.
AccountBackend::Account *AccountBackend::findByUsername(const QString &username)
{
    const QString wanted = username.trimmed();
    for (Account &account : m_accounts) {
        if (!wanted.isEmpty() && account.username == wanted)
            return &account;
    }
    return nullptr;
}

QString AccountBackend::newToken()
{
    // 32 random bytes become 43 URL-safe characters once the padding is dropped.
    const QString token = QString::fromLatin1(
        randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // This record is separate from the sessions, so revoked and replaced tokens remain in it.
    m_issuedTokens.append(token);
    return token;
}

// The pointer leads to the stored account, so edits through it change what later requests are
// checked against.
AccountBackend::Account *AccountBackend::accountWithUsername(const QString &username)
{
    return findByUsername(username);
}

AccountBackend::Account *AccountBackend::accountWithEmail(const QString &email)
{
    const QString wanted = email.trimmed();
    for (Account &account : m_accounts) {
        // Accounts may have no address, so a blank search must not match them.
        if (!wanted.isEmpty() && account.email.compare(wanted, Qt::CaseInsensitive) == 0)
            return &account;
    }
    return nullptr;
}

void AccountBackend::revokeSessionsOf(const QString &accountId)
{
    // Access and refresh tokens go together, while the account itself stays and can sign in again.
    // An id without sessions changes nothing.
    m_sessions.removeIf([&accountId](const Session &session) { return session.accountId == accountId; });
}
