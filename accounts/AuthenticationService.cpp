/*
 * Keeps one launcher session in memory and runs the requests that start, renew, use and end it.
 * Sign-in, registration and password reset share a path: fetch a challenge, derive a client key
 * from the password in the background, then send that key as hex. acceptSession installs a session
 * answer and clearSession empties the same members; changed() announces the new state. Requests go
 * through send, while sendAuthenticated adds the 401 rule on top of refreshAccessToken. m_busy is
 * the gate between user operations, so a chain that sets it must clear it on each way out, or
 * later operations return at once.
 */
#include "accounts/AuthenticationService.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantMap>

#include <utility>

#include "accounts/CredentialStore.h"
#include "accounts/PasswordKeyDerivation.h"
#include "accounts/SessionDocument.h"
#include "core/GameLoginTicket.h"
#include "core/HttpExchange.h"
#include "core/HttpTransport.h"
#include "core/LauncherApiError.h"
#include "core/TextPatterns.h"

using namespace Qt::StringLiterals;

namespace {

// The limit holds for one request, not for a whole operation. A sign-in with a password upgrade
// makes four requests in turn (challenge, session, upgrade, session), each with its own 10
// seconds.
constexpr int requestTimeoutMs = 10000;
// Every answer of this service is a small JSON document.
constexpr qint64 maxAnswerBytes = 65536;

const QString passwordParametersPath = u"/api/v1/password-parameters"_s;
const QString sessionsPath = u"/api/v1/sessions"_s;
const QString passwordUpgradesPath = u"/api/v1/password-upgrades"_s;
const QString sessionRefreshPath = u"/api/v1/sessions/refresh"_s;
const QString currentSessionPath = u"/api/v1/sessions/current"_s;
const QString accountsPath = u"/api/v1/accounts"_s;
const QString accountVerifyPath = u"/api/v1/accounts/verify"_s;
const QString accountResendPath = u"/api/v1/accounts/resend"_s;
const QString passwordResetsPath = u"/api/v1/password-resets"_s;
const QString passwordResetConfirmPath = u"/api/v1/password-resets/confirm"_s;
const QString gameAccountsPath = u"/api/v1/game-accounts"_s;
const QString gameLoginTicketsPath = u"/api/v1/game-login-tickets"_s;
// The account id is appended to this prefix, so each account keeps its own last selection in the
// settings.
const QString lastGameAccountKey = u"games/lastAccount/"_s;

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

// A refresh that got no answer (unreachable, timed out, an answer past its
// cap), a server fault, a request time-out (408) or a "try again later" (429)
// says nothing about the session itself: the player is signed out for this
// run, but the remembered session is kept for the next attempt. Only an
// answer of the backend about the token forgets it.
bool isTransientFailure(int status)
{
    return status == 0 || status == 408 || status == 429 || status >= 500;
}

// toInt() gives 0 for a missing value and for one that is not a number, so an empty object or a
// version written as the text "1" is refused as well.
bool hasSchemaVersion1(const QJsonObject &object)
{
    return object.value(u"schemaVersion"_s).toInt() == 1;
}

// Overwrites this copy of a secret text. A copy that a receiver took shares
// the buffer and is left alone: fill() detaches first.
void wipeString(QString &text)
{
    if (text.isEmpty())
        return;
    // The characters are overwritten first, because clear() alone would let go of the buffer with
    // its contents still in it.
    text.fill(QChar(0));
    text.clear();
}

// Decides whether a ticket answer may be handed to the game. Each check refuses on its own, and
// missing fields need no special case: they read as empty text, which the name, token or date
// check turns down.
bool isAcceptableTicket(const QJsonObject &object, const GameLoginTicket &ticket, const QString &selectedUsername,
                        const QDateTime &nowUtc)
{
    if (!hasSchemaVersion1(object))
        return false;
    // The name must match the selected game account exactly, including upper and lower case. The
    // empty check comes first, so an empty answer cannot match an empty selection.
    if (ticket.username.isEmpty() || ticket.username.size() > GameLoginTicket::maxUsernameLength
        || ticket.username != selectedUsername)
        return false;
    if (!isLowerCaseUuidV4(ticket.token))
        return false;
    const QDateTime expiresAt = QDateTime::fromString(object.value(u"expiresAt"_s).toString(), Qt::ISODate);
    // A time without a zone would be read as local time: its instant is unknown.
    if (!expiresAt.isValid() || expiresAt.timeSpec() == Qt::LocalTime)
        return false;
    // Both sides are compared in UTC: 14:00+02:00 counts as 12:00. The comparison is strict, so a
    // ticket that expires at exactly nowUtc is already refused.
    return expiresAt.toUTC() > nowUtc;
}

} // namespace

// Brings back an unfinished registration from the credential store, which must not be null because
// the initialisers read from it. No request is sent here; the remembered session is only tried
// when restoreRememberedSession is called.
AuthenticationService::AuthenticationService(HttpTransport *transport, CredentialStore *credentialStore,
                                             QObject *parent)
    : QObject(parent)
    , transport(transport)
    , credentialStore(credentialStore)
    , settings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s)
    , m_pendingRegistrationUsername(credentialStore->pendingRegistrationUsername())
    , m_pendingRegistrationEmail(credentialStore->pendingRegistrationEmail())
    , m_pendingRegistrationRemember(credentialStore->pendingRegistrationRemember())
{
    // Name and address are only useful as a pair: the address is sent with the verification code
    // and the name is reported on completion. If one is missing, both are dropped.
    if (m_pendingRegistrationUsername.isEmpty() || m_pendingRegistrationEmail.isEmpty()) {
        m_pendingRegistrationUsername.clear();
        m_pendingRegistrationEmail.clear();
    }
}

AuthenticationService::~AuthenticationService() = default;

bool AuthenticationService::authenticated() const
{
    return m_authenticated;
}

// Turns true once restoreRememberedSession has an outcome, whether that is a session or none.
// Until then, not being authenticated may only mean that the stored session is still being tried.
bool AuthenticationService::startupAuthenticationResolved() const
{
    return m_startupAuthenticationResolved;
}

bool AuthenticationService::busy() const
{
    return m_busy;
}

QString AuthenticationService::accountUsername() const
{
    return m_accountUsername;
}

QString AuthenticationService::accountEmail() const
{
    return m_accountEmail;
}

QString AuthenticationService::accountStatus() const
{
    return m_accountStatus;
}

bool AuthenticationService::relaxedFileChecks() const
{
    return m_relaxedFileChecks;
}

QString AuthenticationService::rememberedUsername() const
{
    return credentialStore->rememberedEmail();
}

QString AuthenticationService::rememberedEmail() const
{
    return credentialStore->rememberedEmail();
}

// Derived from the two texts instead of a flag of its own, so clearing either one ends the pending
// state.
bool AuthenticationService::registrationPending() const
{
    return !m_pendingRegistrationUsername.isEmpty() && !m_pendingRegistrationEmail.isEmpty();
}

QString AuthenticationService::pendingRegistrationUsername() const
{
    return m_pendingRegistrationUsername;
}

QString AuthenticationService::pendingRegistrationEmail() const
{
    return m_pendingRegistrationEmail;
}

QString AuthenticationService::message() const
{
    return m_message;
}

QVariantList AuthenticationService::gameAccounts() const
{
    return m_gameAccounts;
}

int AuthenticationService::selectedGameAccountId() const
{
    return m_selectedGameAccountId;
}

QString AuthenticationService::selectedGameAccountUsername() const
{
    return m_selectedGameAccountUsername;
}

bool AuthenticationService::gameAccountsLoaded() const
{
    return m_gameAccountsLoaded;
}

// Gives an empty text while nobody is signed in, so callers can treat "no token" and "no session"
// alike. AuthenticatedRequest relies on this after a refresh.
QString AuthenticationService::accessToken() const
{
    return m_authenticated ? m_accessToken : QString();
}

// The base of all requests in this class. It turns the JSON body into a request and the answer
// into a status, an object and a message for the player. Passing this as the context ties the
// answer to the lifetime of the service.
void AuthenticationService::send(const QString &path, const QByteArray &method, const QJsonObject &body,
                                 const QString &bearerToken, ReplyHandler callback)
{
    HttpRequestSpec spec;
    spec.method = method;
    spec.path = path;
    // GET and DELETE calls pass an empty object and so go out without a body, not with "{}".
    if (!body.isEmpty())
        spec.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    spec.bearerToken = bearerToken;
    spec.contentType = QByteArrayLiteral("application/json");
    spec.timeoutMs = requestTimeoutMs;
    spec.maxResponseBytes = maxAnswerBytes;

    transport->send(spec, this, [callback = std::move(callback)](HttpResponse response) {
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        // A body that is not a JSON object becomes an empty object. Handlers need no check for it,
        // as their own field checks then fail.
        const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
        QString message;
        // Stays empty for a 2xx answer without an error. A handler that still refuses such an
        // answer, for instance because of its contents, therefore brings its own text, as in "Sign
        // in failed."
        if (!response.error.isEmpty() || !isSuccessStatus(response.statusCode))
            message = LauncherApiError::userMessage(response);
        // Session answers carry tokens; the parsed object keeps its own copy
        // only until the handler returns.
        wipeBytes(response.body);
        callback(response.statusCode, object, message);
    });
}

// Sends with the current access token and, on a 401, at most once more. The repeat goes through
// send and not through this method, so a second 401 reaches callback and cannot start a loop.
void AuthenticationService::sendAuthenticated(const QString &path, const QByteArray &method, const QJsonObject &body,
                                              ReplyHandler callback, bool allowRetry)
{
    // Kept to tell, when the 401 arrives, whether the refused token is still the current one or
    // has been replaced meanwhile.
    const QString tokenSent = m_accessToken;
    send(path, method, body, tokenSent,
         [this, path, method, body, tokenSent, allowRetry, callback = std::move(callback)](
             int status, QJsonObject object, QString message) {
             // Besides ordinary answers, this passes on a 401 that cannot be recovered: retry not
             // allowed, session already over, or no refresh token to renew it with.
             if (status != 401 || !allowRetry || !m_authenticated || m_refreshToken.isEmpty()) {
                 callback(status, object, message);
                 return;
             }
             if (!m_accessToken.isEmpty() && m_accessToken != tokenSent) {
                 // Another request refreshed the session while this one was out.
                 send(path, method, body, m_accessToken, callback);
                 return;
             }
             // If the refresh fails, callback gets 401 and an empty object whatever the refresh
             // itself was answered, even a 503. Callers thus see one status for "the session could
             // not be renewed", together with the current message text.
             refreshAccessToken([this, path, method, body, callback](bool refreshed) {
                 if (refreshed)
                     send(path, method, body, m_accessToken, callback);
                 else
                     callback(401, QJsonObject(), m_message);
             });
         });
}

// Renews the session and reports the result to callback, which can run before this method returns
// when there is no session to renew. Concurrent callers share one request: three requests that get
// a 401 together lead to one POST and three waiters.
void AuthenticationService::refreshAccessToken(std::function<void(bool)> callback)
{
    if (!callback)
        return;
    if (!m_authenticated || m_refreshToken.isEmpty()) {
        callback(false);
        return;
    }
    // A refresh still out for a session that has ended since (signed out,
    // perhaps signed in again) can only fail for this one: its answer is
    // dropped. This session gets a request of its own, and the old one's
    // waiters keep waiting for the old answer.
    if (m_pendingRefresh && m_pendingRefresh->refreshTokenSent == m_refreshToken) {
        m_pendingRefresh->waiters.append(std::move(callback));
        return;
    }
    // Shared by m_pendingRefresh and the answer handler. When a newer session puts its own refresh
    // into m_pendingRefresh, the handler still holds the old one, so its waiters are not lost.
    const auto refresh = std::make_shared<PendingRefresh>();
    refresh->refreshTokenSent = m_refreshToken;
    refresh->waiters.append(std::move(callback));
    // Set before the request goes out, so that a call made from then on finds this refresh and
    // joins it.
    m_pendingRefresh = refresh;

    send(sessionRefreshPath, QByteArrayLiteral("POST"), QJsonObject{{u"refreshToken"_s, refresh->refreshTokenSent}},
         QString(), [this, refresh](int status, QJsonObject object, QString message) {
             // Only its own entry is removed, since a newer session may have put another refresh
             // there. This happens before the waiters run: one that asks for a refresh again must
             // start a new request, not join a list that is already being worked off.
             if (m_pendingRefresh == refresh)
                 m_pendingRefresh.reset();
             bool refreshed = false;
             // After a sign-out (and perhaps a new sign-in) the answer belongs
             // to a session that is gone: it must neither replace nor end the
             // session now held, nor touch what is remembered for it.
             if (m_authenticated && m_refreshToken == refresh->refreshTokenSent) {
                 // A 2xx status is not enough: acceptSession also refuses an unreadable document,
                 // another account or a session that cannot be stored. Such an answer ends the
                 // session like a refusal by the backend, and as 200 is not a transient status the
                 // remembered session is forgotten too.
                 refreshed = isSuccessStatus(status) && acceptSession(object, m_rememberSession, true);
                 if (!refreshed) {
                     if (!isTransientFailure(status))
                         credentialStore->clearProtectedSession();
                     clearSession();
                     // When acceptSession refused a 2xx answer, message is normally empty and the
                     // reason it left in m_message stays visible.
                     if (!message.isEmpty())
                         m_message = message;
                     Q_EMIT changed();
                 }
             }
             // The list is moved out before it is walked, so a waiter may call back into the
             // service without changing the list under the loop. The session is settled by now,
             // and waiters that read accessToken() get the new token.
             const QList<std::function<void(bool)>> waiters = std::exchange(refresh->waiters, {});
             for (const auto &waiter : waiters)
                 waiter(refreshed);
         });
}

// Checks everything first, then updates the store, then the members. When it returns false the
// session members are as before and m_message holds the reason; ending the session and the busy
// state is left to the caller. keepGameAccounts is true for a renewal and false for a new sign-in.
bool AuthenticationService::acceptSession(const QJsonObject &object, bool remember, bool keepGameAccounts)
{
    SessionDocument document;
    if (!SessionDocument::parse(object, document)) {
        m_message = LauncherApiError::unknownErrorMessage();
        return false;
    }
    // A renewal must continue the session that is held. An answer for another account id is
    // refused, because the kept game accounts would otherwise end up under the wrong account.
    if (keepGameAccounts && (!m_authenticated || document.accountId != m_accountId)) {
        m_message = LauncherApiError::unknownErrorMessage();
        return false;
    }

    // Saved before any session member changes, so a failure to store leaves the session in memory
    // untouched.
    if (remember) {
        QString error;
        if (!credentialStore->saveProtectedSession(document.refreshToken, document.accountUsername, error)) {
            m_message = error;
            return false;
        }
    } else {
        // A session stored by an earlier sign-in must not come back at the next start when the
        // player chose not to be remembered this time.
        credentialStore->clearProtectedSession();
    }
    // Any accepted session ends a pending registration, not only the one that confirms it.
    // confirmAccountRegistration therefore copies the name before it calls this method.
    credentialStore->clearPendingRegistration();
    m_pendingRegistrationUsername.clear();
    m_pendingRegistrationEmail.clear();

    m_accessToken = document.accessToken;
    m_refreshToken = document.refreshToken;
    m_accountUsername = document.accountUsername;
    m_accountEmail = document.accountEmail;
    m_accountStatus = document.accountStatus;
    m_relaxedFileChecks = document.relaxedFileChecks;
    m_accountId = document.accountId;

    // List and selection belong to one account, so a new sign-in starts without them. A token
    // renewal keeps them, and the player's selection survives it.
    if (!keepGameAccounts) {
        m_gameAccounts.clear();
        m_selectedGameAccountId = 0;
        m_selectedGameAccountUsername.clear();
        m_gameAccountsLoaded = false;
    }

    // Remembered because refreshAccessToken passes it back in, so the player's choice carries over
    // from one renewal to the next.
    m_rememberSession = remember;
    m_authenticated = true;
    // Sent while m_busy may still be set. Callers that finish an operation set their own text and
    // emit changed() again.
    Q_EMIT changed();
    return true;
}

// Resets the session in memory only. The stored session, m_busy and m_message are left alone and
// changed() is not emitted, so callers decide what to forget and when to announce it. A refresh
// still under way needs no cancelling: its handler notices that its session is gone.
void AuthenticationService::clearSession()
{
    m_accessToken.clear();
    m_refreshToken.clear();
    m_accountUsername.clear();
    m_accountEmail.clear();
    m_accountStatus.clear();
    m_accountId.clear();
    m_relaxedFileChecks = false;
    m_gameAccounts.clear();
    m_selectedGameAccountId = 0;
    m_selectedGameAccountUsername.clear();
    m_gameAccountsLoaded = false;
    m_authenticated = false;
    m_rememberSession = false;
}

// An empty text keeps the message shown so far. changed() is emitted even if the flag stays the
// same, which lets a long operation move its text forward, from "Signing in…" to "Checking your
// password…".
void AuthenticationService::setBusy(bool value, const QString &text)
{
    m_busy = value;
    if (!text.isEmpty())
        m_message = text;
    Q_EMIT changed();
}

// Tries the stored session at start-up. Once past the first check, each outcome marks the start-up
// as resolved, including a missing configuration and a failed request, so that nothing waits for
// it forever.
void AuthenticationService::restoreRememberedSession()
{
    if (m_busy || m_authenticated)
        return;
    if (!transport->isConfigured()) {
        m_startupAuthenticationResolved = true;
        Q_EMIT changed();
        return;
    }

    QString error;
    const QString token = credentialStore->loadRefreshToken(error);
    if (token.isEmpty()) {
        // An empty token alone simply ends the attempt. With an error text the stored entry is
        // dropped as well, so the same error does not come up at each start.
        if (!error.isEmpty()) {
            credentialStore->clearProtectedSession();
            m_message = error;
            Q_EMIT changed();
        }
        m_startupAuthenticationResolved = true;
        Q_EMIT changed();
        return;
    }

    setBusy(true, tr("Restoring your session…"));
    // Posts directly, since refreshAccessToken refuses to work before a session is authenticated.
    send(sessionRefreshPath, QByteArrayLiteral("POST"), QJsonObject{{u"refreshToken"_s, token}}, QString(),
         [this](int status, QJsonObject object, QString message) {
             // The token came from the store, so remember is true and the refresh token in the
             // answer is saved in its place. There is no earlier session to continue, hence
             // keepGameAccounts is false.
             if (isSuccessStatus(status) && acceptSession(object, true, false)) {
                 m_startupAuthenticationResolved = true;
                 m_busy = false;
                 m_message = tr("Welcome back.");
                 Q_EMIT changed();
                 return;
             }
             if (!isTransientFailure(status))
                 credentialStore->clearProtectedSession();
             clearSession();
             m_startupAuthenticationResolved = true;
             m_busy = false;
             m_message = message.isEmpty() ? tr("Your remembered session expired. Please sign in again.") : message;
             Q_EMIT changed();
         });
}

// Signs out locally first and tells the backend afterwards, so the player is signed out at once
// even when the network is down.
void AuthenticationService::signOut()
{
    if (m_busy)
        return;
    // Copied because clearSession empties the member, while the DELETE below still has to name the
    // session it ends.
    const QString token = m_accessToken;
    credentialStore->clearProtectedSession();
    clearSession();
    m_message = tr("Signed out.");
    Q_EMIT changed();
    // The answer is ignored: the local session is gone already, so neither a failure nor a 401
    // changes anything or is worth a retry.
    if (!token.isEmpty() && transport->isConfigured())
        send(currentSessionPath, QByteArrayLiteral("DELETE"), QJsonObject(), token, [](int, QJsonObject, QString) {});
}

// Fetches the salt and cost parameters for a password derivation. On failure callback gets a
// default-constructed challenge, which confirmPasswordReset goes on to use, and a message that can
// be empty if a 2xx answer could not be parsed.
void AuthenticationService::requestPasswordKdfChallenge(const QString &username, ChallengeHandler callback)
{
    send(passwordParametersPath, QByteArrayLiteral("POST"), QJsonObject{{u"username"_s, username}}, QString(),
         [callback = std::move(callback)](int status, QJsonObject object, QString message) {
             PasswordKdfChallenge challenge;
             if (isSuccessStatus(status) && parsePasswordKdfChallenge(object, challenge))
                 callback(true, challenge, QString());
             else
                 callback(false, PasswordKdfChallenge(), message);
         });
}

// Derives the client key without blocking the caller. continuation runs only with a usable key; a
// failed derivation is finished in onPasswordKdfFinished, which also ends the busy state, so
// callers need no failure branch.
void AuthenticationService::runPasswordKdf(const QString &password, const QByteArray &salt,
                                           const PasswordKdfParameters &parameters, const QString &failureMessage,
                                           ClientKeyContinuation continuation)
{
    auto *watcher = new QFutureWatcher<QByteArray>(this);
    // Connected before setFuture, so the finished signal cannot be missed even if the derivation
    // ends very quickly.
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, failureMessage, continuation = std::move(continuation)] {
                onPasswordKdfFinished(watcher, failureMessage, continuation);
            });
    watcher->setFuture(startPasswordClientKeyDerivation(password, salt, parameters));
}

void AuthenticationService::onPasswordKdfFinished(QFutureWatcher<QByteArray> *watcher, const QString &failureMessage,
                                                  const ClientKeyContinuation &continuation)
{
    // Deleted later and not at once, because this runs inside the watcher's own signal.
    watcher->deleteLater();
    // A cancelled or failed computation can finish without a result, and result() must not be
    // called then. The empty key stands for that case and for a derivation that returned nothing.
    QByteArray key = watcher->future().resultCount() > 0 ? watcher->result() : QByteArray();
    if (key.isEmpty()) {
        m_busy = false;
        if (!failureMessage.isEmpty())
            m_message = failureMessage;
        Q_EMIT changed();
        return;
    }
    const QString clientKeyHex = toHexString(key);
    // The raw bytes are not needed once the hex text exists, so they are overwritten before the
    // continuation starts further work.
    wipeBytes(key);
    continuation(clientKeyHex);
}

// Runs challenge, derivation and session request in turn. If the backend still accepts the legacy
// password, a 401 leads to a password upgrade and one more session request. m_busy stays set
// across all steps.
void AuthenticationService::signIn(const QString &username, const QString &password, bool remember)
{
    if (m_busy)
        return;
    setBusy(true, tr("Signing in…"));
    requestPasswordKdfChallenge(
        username, [this, username, password, remember](bool ok, PasswordKdfChallenge challenge, QString message) {
            if (!ok) {
                setBusy(false, message.isEmpty() ? tr("Sign in failed.") : message);
                return;
            }
            setBusy(true, tr("Checking your password…"));
            // Only the legacy upgrade needs the password after the derivation.
            const QString upgradePassword = challenge.legacyPasswordAccepted ? password : QString();
            runPasswordKdf(password, challenge.salt, challenge.parameters, tr("Sign in failed."),
                           [this, username, upgradePassword, remember, challenge](QString clientKeyHex) {
                               // Left empty unless the challenge allows the legacy password.
                               // sendClientKeySignIn takes an empty fallback to mean that a 401 is
                               // final.
                               std::function<void()> fallback;
                               if (challenge.legacyPasswordAccepted) {
                                   fallback = [this, username, upgradePassword, clientKeyHex, remember, challenge] {
                                       sendPasswordUpgrade(username, upgradePassword, clientKeyHex, remember,
                                                           challenge);
                                   };
                               }
                               sendClientKeySignIn(username, clientKeyHex, remember, std::move(fallback));
                           });
        });
}

// Used for the first attempt and again after a password upgrade. The two calls differ only in
// fallback, which is empty the second time and so keeps the upgrade from repeating.
void AuthenticationService::sendClientKeySignIn(const QString &username, const QString &clientKeyHex, bool remember,
                                                std::function<void()> fallback)
{
    send(sessionsPath, QByteArrayLiteral("POST"),
         QJsonObject{{u"username"_s, username}, {u"clientKey"_s, clientKeyHex}}, QString(),
         [this, remember, fallback = std::move(fallback)](int status, QJsonObject object, QString message) {
             if (isSuccessStatus(status) && acceptSession(object, remember, false)) {
                 setBusy(false, tr("Signed in."));
                 return;
             }
             // Only a 401 suggests that the backend does not know this key yet. Other failures,
             // such as a 429 or a 500, end the sign-in. The fallback keeps m_busy set and takes
             // over the duty to clear it.
             if (status == 401 && fallback) {
                 fallback();
                 return;
             }
             setBusy(false, message.isEmpty() ? tr("Sign in failed.") : message);
         });
}

// Sends the password itself together with the new client key, so the backend can check the one and
// store the other. No new salt is made: clientKeyHex was derived with the salt of the challenge.
void AuthenticationService::sendPasswordUpgrade(const QString &username, const QString &password,
                                                const QString &clientKeyHex, bool remember,
                                                const PasswordKdfChallenge &challenge)
{
    setBusy(true, tr("Updating your stored credentials…"));
    QJsonObject body = buildClientKeyCredential(clientKeyHex, challenge, QByteArray());
    body.insert(u"username"_s, username);
    body.insert(u"password"_s, password);
    send(passwordUpgradesPath, QByteArrayLiteral("POST"), body, QString(),
         [this, username, clientKeyHex, remember](int status, QJsonObject, QString message) {
             // A 202 brings no session, so the player is signed in with the same key and no second
             // derivation is needed.
             if (status == 202) {
                 setBusy(true, tr("Signing in…"));
                 // No fallback: a second refusal ends the sign-in.
                 sendClientKeySignIn(username, clientKeyHex, remember, {});
                 return;
             }
             setBusy(false, message.isEmpty() ? tr("Sign in failed.") : message);
         });
}

// Checks the password length and makes the salt before the busy state starts, so a local failure
// costs no request. From the challenge only the cost parameters go into the derivation.
void AuthenticationService::createAccount(const QString &username, const QString &email, const QString &password,
                                          bool remember)
{
    if (m_busy)
        return;
    if (!isPasswordLengthAllowed(password)) {
        m_message = tr("Password must contain 8 to 20 characters.");
        Q_EMIT changed();
        return;
    }
    const QByteArray salt = generatePasswordSalt();
    // An empty salt means none could be generated. The registration stops here, before a key is
    // derived without one.
    if (salt.isEmpty()) {
        m_message = tr("Account creation failed.");
        Q_EMIT changed();
        return;
    }

    setBusy(true, tr("Creating your account…"));
    requestPasswordKdfChallenge(username, [this, username, email, password, remember,
                                           salt](bool ok, PasswordKdfChallenge challenge, QString message) {
        if (!ok) {
            setBusy(false, message.isEmpty() ? tr("Account creation failed.") : message);
            return;
        }
        setBusy(true, tr("Securing your password…"));
        // The new account gets a salt of its own, not the one of the challenge.
        runPasswordKdf(password, salt, challenge.parameters, tr("Account creation failed."),
                       [this, challenge, salt, username, email, remember](QString clientKeyHex) {
                           sendAccountRegistration(clientKeyHex, challenge, salt, username, email, remember);
                       });
    });
}

// Registers the account but does not sign in. A 202 leaves a pending registration, which
// confirmAccountRegistration later turns into a session.
void AuthenticationService::sendAccountRegistration(const QString &clientKeyHex, const PasswordKdfChallenge &challenge,
                                                    const QByteArray &salt, const QString &username,
                                                    const QString &email, bool remember)
{
    QJsonObject body = buildClientKeyCredential(clientKeyHex, challenge, salt);
    body.insert(u"username"_s, username);
    body.insert(u"email"_s, email);
    send(accountsPath, QByteArrayLiteral("POST"), body, QString(),
         [this, username, email, remember](int status, QJsonObject object, QString message) {
             // Exactly 202 is expected, so a 200 or 201 counts as a failure here too.
             if (status != 202 || !hasSchemaVersion1(object)) {
                 setBusy(false, message.isEmpty() ? tr("Account creation failed.") : message);
                 return;
             }
             m_pendingRegistrationUsername = username.trimmed();
             // The address named by the backend wins over the typed one, because the later verify
             // and resend requests identify the registration by it.
             const QString sentTo = object.value(u"email"_s).toString().trimmed();
             m_pendingRegistrationEmail = sentTo.isEmpty() ? email.trimmed() : sentTo;
             m_pendingRegistrationRemember = remember;

             QString error;
             // A failed save does not undo the registration. The pending data stays in memory and
             // the code can still be entered in this run; the message only adds the storage error.
             if (credentialStore->savePendingRegistration(m_pendingRegistrationUsername, m_pendingRegistrationEmail,
                                                          m_pendingRegistrationRemember, error))
                 m_message = tr("Enter the verification code sent to %1.").arg(m_pendingRegistrationEmail);
             else
                 m_message = tr("Code sent. %1").arg(error);
             // Cleared before the signal below, so a receiver can call confirmAccountRegistration
             // or resendAccountVerification right away.
             m_busy = false;
             Q_EMIT changed();
             Q_EMIT accountVerificationRequested(m_pendingRegistrationEmail);
         });
}

// Completes the pending registration and signs the player in with the remember choice made at
// registration. After a refused code the pending data stays, so another code can be tried.
void AuthenticationService::confirmAccountRegistration(const QString &code)
{
    if (m_busy || !registrationPending())
        return;
    setBusy(true, tr("Verifying your email…"));
    send(accountVerifyPath, QByteArrayLiteral("POST"),
         QJsonObject{{u"email"_s, m_pendingRegistrationEmail}, {u"code"_s, code}}, QString(),
         [this](int status, QJsonObject object, QString message) {
             // Taken before acceptSession, which clears the pending name on success; the signal
             // below still needs it.
             const QString registeredUsername = m_pendingRegistrationUsername;
             if (isSuccessStatus(status) && acceptSession(object, m_pendingRegistrationRemember, false)) {
                 m_busy = false;
                 m_message = tr("Account created. Welcome to Halvern.");
                 Q_EMIT changed();
                 Q_EMIT accountVerificationCompleted(registeredUsername);
                 return;
             }
             setBusy(false, message.isEmpty() ? tr("The verification code could not be confirmed.") : message);
         });
}

// Asks for another code for the address already pending. The pending data does not change,
// whatever the answer is.
void AuthenticationService::resendAccountVerification()
{
    if (m_busy || !registrationPending())
        return;
    setBusy(true, tr("Sending a new code…"));
    send(accountResendPath, QByteArrayLiteral("POST"), QJsonObject{{u"email"_s, m_pendingRegistrationEmail}},
         QString(), [this](int status, QJsonObject, QString message) {
             if (status == 202) {
                 setBusy(false, tr("A new verification code was sent to %1.").arg(m_pendingRegistrationEmail));
                 return;
             }
             setBusy(false, message.isEmpty() ? tr("A new verification code could not be sent.") : message);
         });
}

// Forgets the pending registration in memory and in the store, so it does not return at the next
// start. The backend is not told.
void AuthenticationService::useDifferentRegistrationDetails()
{
    if (m_busy)
        return;
    credentialStore->clearPendingRegistration();
    m_pendingRegistrationUsername.clear();
    m_pendingRegistrationEmail.clear();
    m_message.clear();
    Q_EMIT changed();
}

void AuthenticationService::requestPasswordReset(const QString &email)
{
    if (m_busy)
        return;
    setBusy(true, tr("Requesting a reset code…"));
    send(passwordResetsPath, QByteArrayLiteral("POST"), QJsonObject{{u"email"_s, email}}, QString(),
         [this, email](int status, QJsonObject, QString message) {
             // A 202 does not say whether the account exists, which is why the text is worded
             // conditionally.
             if (status == 202) {
                 setBusy(false, tr("If the account exists, a reset code was sent."));
                 Q_EMIT passwordResetRequested(email.trimmed());
                 return;
             }
             setBusy(false, message.isEmpty() ? tr("The reset request failed.") : message);
         });
}

// Follows the order of createAccount: length check, own salt, challenge, derivation, request.
// Unlike there, a failed challenge does not stop it, because the default-constructed challenge
// still carries usable cost parameters.
void AuthenticationService::confirmPasswordReset(const QString &email, const QString &code, const QString &newPassword)
{
    if (m_busy)
        return;
    if (!isPasswordLengthAllowed(newPassword)) {
        m_message = tr("Password must contain 8 to 20 characters.");
        Q_EMIT changed();
        return;
    }
    const QByteArray salt = generatePasswordSalt();
    if (salt.isEmpty()) {
        m_message = tr("The password could not be changed.");
        Q_EMIT changed();
        return;
    }

    setBusy(true, tr("Changing your password…"));
    // The challenge is asked for under the e-mail address; when it cannot be
    // had the reset goes on with the default costs.
    requestPasswordKdfChallenge(email, [this, email, code, newPassword, salt](bool, PasswordKdfChallenge challenge,
                                                                              QString) {
        setBusy(true, tr("Securing your password…"));
        runPasswordKdf(newPassword, salt, challenge.parameters, tr("The password could not be changed."),
                       [this, challenge, salt, email, code](QString clientKeyHex) {
                           sendPasswordResetConfirmation(clientKeyHex, challenge, salt, email, code);
                       });
    });
}

void AuthenticationService::sendPasswordResetConfirmation(const QString &clientKeyHex,
                                                          const PasswordKdfChallenge &challenge,
                                                          const QByteArray &salt, const QString &email,
                                                          const QString &code)
{
    QJsonObject body = buildClientKeyCredential(clientKeyHex, challenge, salt);
    body.insert(u"email"_s, email);
    body.insert(u"code"_s, code);
    send(passwordResetConfirmPath, QByteArrayLiteral("POST"), body, QString(),
         [this, email](int status, QJsonObject, QString message) {
             // Success is a 204, an answer without a body, so there is no session to accept and
             // the player has to sign in again.
             if (status != 204) {
                 setBusy(false, message.isEmpty() ? tr("The password could not be changed.") : message);
                 return;
             }
             // Both the stored and the current session are dropped before success is announced, so
             // neither goes on after the password change.
             credentialStore->clearProtectedSession();
             clearSession();
             setBusy(false, tr("Password changed. Sign in with your new password."));
             Q_EMIT passwordResetCompleted(email.trimmed());
         });
}

// Loads the game accounts, settles the selection and, when the list is empty, goes on to create a
// first one.
void AuthenticationService::refreshGameAccounts()
{
    if (m_busy || !m_authenticated)
        return;
    setBusy(true, tr("Loading game accounts…"));
    // Compared with the account id when the answer arrives, as the session can end or change while
    // the request is out.
    const QString requestedFor = m_accountId;
    sendAuthenticated(
        gameAccountsPath, QByteArrayLiteral("GET"), QJsonObject(),
        [this, requestedFor](int status, QJsonObject object, QString message) {
            // A list that comes back after the session ended (a failed refresh
            // of another client) belongs to nobody now.
            if (!m_authenticated || m_accountId != requestedFor) {
                setBusy(false, message.isEmpty() ? tr("Game accounts could not be loaded.") : message);
                return;
            }
            const QJsonValue accounts = object.value(u"accounts"_s);
            if (!isSuccessStatus(status) || !hasSchemaVersion1(object) || !accounts.isArray()) {
                // Also set after a failed answer: the flag says that an attempt has finished, not
                // that it went well. The previous list is kept.
                m_gameAccountsLoaded = true;
                setBusy(false, message.isEmpty() ? tr("Game accounts could not be loaded.") : message);
                return;
            }

            // Collected in a list of its own, so m_gameAccounts is replaced only after all entries
            // have been checked.
            QVariantList list;
            const QJsonArray entries = accounts.toArray();
            for (const QJsonValue &value : entries) {
                const QJsonObject entry = value.toObject();
                const QString username = entry.value(u"username"_s).toString().trimmed();
                const int id = entry.value(u"id"_s).toInt();
                // One unusable entry refuses the whole answer. A missing or non-numeric id reads
                // as 0 and is caught by the lower limit of 1.
                if (id < 1 || username.isEmpty()) {
                    m_gameAccountsLoaded = true;
                    setBusy(false, LauncherApiError::unknownErrorMessage());
                    return;
                }
                list.append(QVariantMap{{u"id"_s, id}, {u"username"_s, username}});
            }

            m_gameAccounts = list;
            m_gameAccountsLoaded = true;
            // A selection the backend no longer lists would still be offered
            // to the game and the market should the first game account not
            // be made: with an empty list nothing stays selected.
            restoreLastGameAccount();
            if (!m_gameAccounts.isEmpty()) {
                setBusy(false, tr("Game accounts loaded."));
                return;
            }
            // The busy state has to end first, because createGameAccount returns at once while
            // m_busy is set.
            setBusy(false, tr("Creating your first game account…"));
            createGameAccount(m_accountUsername);
        },
        true);
}

// Settles the selection after a list was loaded: the remembered game account if it is still
// listed, otherwise the first one. With 7 remembered and 3 and 9 listed, 3 is selected and stored.
// changed() is left to the caller.
void AuthenticationService::restoreLastGameAccount()
{
    if (m_gameAccounts.isEmpty()) {
        m_selectedGameAccountId = 0;
        m_selectedGameAccountUsername.clear();
        return;
    }
    // Read as text: QVariant would cut a number past int down to one, which
    // may be another listed game account's id.
    const int remembered = settings.value(lastGameAccountKey + m_accountId).toString().toInt();
    // remembered is 0 when nothing readable was stored. Listed ids start at 1, so 0 matches
    // nothing and the first entry is used.
    for (const QVariant &value : std::as_const(m_gameAccounts)) {
        const QVariantMap entry = value.toMap();
        if (entry.value(u"id"_s).toInt() == remembered) {
            m_selectedGameAccountId = remembered;
            m_selectedGameAccountUsername = entry.value(u"username"_s).toString();
            return;
        }
    }
    const QVariantMap first = m_gameAccounts.constFirst().toMap();
    m_selectedGameAccountId = first.value(u"id"_s).toInt();
    m_selectedGameAccountUsername = first.value(u"username"_s).toString();
    storeLastGameAccount();
}

void AuthenticationService::storeLastGameAccount()
{
    // Without an account id the key would be the bare prefix and no longer belong to one account.
    // An id of 0 means that nothing is selected.
    if (m_accountId.isEmpty() || m_selectedGameAccountId <= 0)
        return;
    settings.setValue(lastGameAccountKey + m_accountId, m_selectedGameAccountId);
    // Writes the choice out now and does not leave it to a later automatic save.
    settings.sync();
}

// Accepts only ids from the loaded list and ignores others silently. m_busy is deliberately not
// checked, since createGameAccount selects the new account while it is still busy.
void AuthenticationService::selectGameAccount(int gameAccountId)
{
    if (!m_authenticated || gameAccountId < 1)
        return;
    for (const QVariant &value : std::as_const(m_gameAccounts)) {
        const QVariantMap entry = value.toMap();
        if (entry.value(u"id"_s).toInt() != gameAccountId)
            continue;
        const QString username = entry.value(u"username"_s).toString();
        // Choosing the same account again neither writes the settings nor emits changed(). The
        // name is compared too, so an entry with the same id but a new name is still taken over.
        if (gameAccountId == m_selectedGameAccountId && username == m_selectedGameAccountUsername)
            return;
        m_selectedGameAccountId = gameAccountId;
        m_selectedGameAccountUsername = username;
        storeLastGameAccount();
        Q_EMIT changed();
        return;
    }
}

// Creates a game account and selects it. Called by the player, or by refreshGameAccounts with the
// account's own name when the list came back empty.
void AuthenticationService::createGameAccount(const QString &username)
{
    if (m_busy || !m_authenticated)
        return;
    setBusy(true, tr("Creating game account…"));
    const QString requestedFor = m_accountId;
    sendAuthenticated(
        gameAccountsPath, QByteArrayLiteral("POST"), QJsonObject{{u"username"_s, username.trimmed()}},
        [this, requestedFor](int status, QJsonObject object, QString message) {
            const QJsonObject account = object.value(u"account"_s).toObject();
            const int id = account.value(u"id"_s).toInt();
            const QString createdName = account.value(u"username"_s).toString().trimmed();
            const bool sameSession = m_authenticated && m_accountId == requestedFor;
            // A missing "account" object reads as an empty one, giving id 0 and no name, and is
            // refused here. The session check keeps a late answer out of another account's list.
            if (!sameSession || !isSuccessStatus(status) || !hasSchemaVersion1(object) || id < 1
                || createdName.isEmpty()) {
                setBusy(false, message.isEmpty() ? tr("The game account could not be created.") : message);
                return;
            }
            // Appended before the selection, because selectGameAccount looks the id up in this
            // list.
            m_gameAccounts.append(QVariantMap{{u"id"_s, id}, {u"username"_s, createdName}});
            m_gameAccountsLoaded = true;
            selectGameAccount(id);
            setBusy(false, tr("Game account created."));
            Q_EMIT gameAccountCreated(createdName);
        },
        true);
}

// Reports its outcome through a signal, gameLoginTicketReceived or gameLoginTicketFailed, also
// when it refuses before sending anything.
void AuthenticationService::prepareGameLogin()
{
    if (m_busy || !m_authenticated || m_selectedGameAccountId <= 0) {
        Q_EMIT gameLoginTicketFailed(tr("Select a Halvern game account before playing."));
        return;
    }
    setBusy(true, tr("Preparing the game…"));
    sendGameLoginTicketRequest(true);
}

// Asks for a ticket for the selected game account. The selection can change while the request is
// out; the ticket is compared with the name selected when the answer arrives, so a ticket for the
// earlier choice is refused.
void AuthenticationService::sendGameLoginTicketRequest(bool allowRetry)
{
    sendAuthenticated(
        gameLoginTicketsPath, QByteArrayLiteral("POST"),
        QJsonObject{{u"gameAccountId"_s, m_selectedGameAccountId}},
        [this](int status, QJsonObject object, QString message) {
            GameLoginTicket ticket;
            ticket.username = object.value(u"username"_s).toString().trimmed();
            ticket.token = object.value(u"token"_s).toString();
            if (isSuccessStatus(status)
                && isAcceptableTicket(object, ticket, m_selectedGameAccountUsername, m_currentUtcTime())) {
                setBusy(false, tr("The game is ready to start."));
                Q_EMIT gameLoginTicketReceived(ticket.username, ticket.token);
                // Wiped only after the signal, which hands this very text to the receivers.
                wipeString(ticket.token);
                return;
            }
            // A refused answer can carry a token as well, for instance one that has expired, so
            // this copy is wiped too.
            wipeString(ticket.token);
            if (status == 401) {
                // Still signed in: the backend refused this session and the 401
                // rule could not recover it. Signed out already: a refresh
                // failed and ended the session itself, having decided whether
                // the remembered session is worth keeping (it is kept when
                // the backend could not be reached).
                if (m_authenticated)
                    credentialStore->clearProtectedSession();
                // Clears the members in both cases; for a session that a failed refresh has
                // already ended, this changes nothing more.
                clearSession();
                Q_EMIT changed();
            }
            setBusy(false, message.isEmpty() ? tr("The game could not be prepared for launch. Please try again.")
                                             : message);
            // Emitted after setBusy has stored the text, so the signal and message() give the same
            // wording.
            Q_EMIT gameLoginTicketFailed(m_message);
        },
        allowRetry);
}
