#include "accounts/AuthenticationService.h"

#include <QFutureWatcher>
#include <QJsonDocument>

#include <utility>

#include "accounts/CredentialStore.h"
#include "accounts/PasswordKeyDerivation.h"
#include "accounts/SessionDocument.h"
#include "core/HttpRequestSpec.h"
#include "core/HttpResponse.h"
#include "core/HttpTransport.h"
#include "core/LauncherApiError.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int requestTimeoutMs = 10000;
// Every answer of this service is a small JSON document.
constexpr qint64 maxAnswerBytes = 65536;

const QString passwordParametersPath = u"/api/v1/password-parameters"_s;
const QString sessionsPath = u"/api/v1/sessions"_s;
const QString passwordUpgradesPath = u"/api/v1/password-upgrades"_s;
const QString sessionRefreshPath = u"/api/v1/sessions/refresh"_s;
const QString currentSessionPath = u"/api/v1/sessions/current"_s;

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

// A refresh that got no answer (unreachable, timed out, an answer past its
// cap) or a server fault says nothing about the session itself: the player is
// signed out for this run, but the remembered session is kept for the next
// attempt. Only an answer of the backend about the token forgets it.
bool isTransientFailure(int status)
{
    return status == 0 || status >= 500;
}

} // namespace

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

QString AuthenticationService::accessToken() const
{
    return m_authenticated ? m_accessToken : QString();
}

void AuthenticationService::send(const QString &path, const QByteArray &method, const QJsonObject &body,
                                 const QString &bearerToken, ReplyHandler callback)
{
    HttpRequestSpec spec;
    spec.method = method;
    spec.path = path;
    if (!body.isEmpty())
        spec.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    spec.bearerToken = bearerToken;
    spec.contentType = QByteArrayLiteral("application/json");
    spec.timeoutMs = requestTimeoutMs;
    spec.maxResponseBytes = maxAnswerBytes;

    transport->send(spec, this, [callback = std::move(callback)](HttpResponse response) {
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
        QString message;
        if (!response.error.isEmpty() || !isSuccessStatus(response.statusCode))
            message = LauncherApiError::userMessage(response);
        // Session answers carry tokens; the parsed object keeps its own copy
        // only until the handler returns.
        wipeBytes(response.body);
        callback(response.statusCode, object, message);
    });
}

void AuthenticationService::sendAuthenticated(const QString &path, const QByteArray &method, const QJsonObject &body,
                                              ReplyHandler callback, bool allowRetry)
{
    const QString tokenSent = m_accessToken;
    send(path, method, body, tokenSent,
         [this, path, method, body, tokenSent, allowRetry, callback = std::move(callback)](
             int status, QJsonObject object, QString message) {
             if (status != 401 || !allowRetry || !m_authenticated || m_refreshToken.isEmpty()) {
                 callback(status, object, message);
                 return;
             }
             if (!m_accessToken.isEmpty() && m_accessToken != tokenSent) {
                 // Another request refreshed the session while this one was out.
                 send(path, method, body, m_accessToken, callback);
                 return;
             }
             refreshAccessToken([this, path, method, body, callback](bool refreshed) {
                 if (refreshed)
                     send(path, method, body, m_accessToken, callback);
                 else
                     callback(401, QJsonObject(), m_message);
             });
         });
}

void AuthenticationService::refreshAccessToken(std::function<void(bool)> callback)
{
    if (!callback)
        return;
    if (!m_authenticated || m_refreshToken.isEmpty()) {
        callback(false);
        return;
    }
    m_refreshWaiters.append(std::move(callback));
    if (m_refreshInFlight)
        return;
    m_refreshInFlight = true;

    const QString refreshTokenSent = m_refreshToken;
    send(sessionRefreshPath, QByteArrayLiteral("POST"), QJsonObject{{u"refreshToken"_s, refreshTokenSent}}, QString(),
         [this, refreshTokenSent](int status, QJsonObject object, QString message) {
             bool refreshed = false;
             // After a sign-out (and perhaps a new sign-in) the answer belongs
             // to a session that is gone: it must neither replace nor end the
             // session now held, nor touch what is remembered for it.
             if (m_authenticated && m_refreshToken == refreshTokenSent) {
                 refreshed = isSuccessStatus(status) && acceptSession(object, m_rememberSession, true);
                 if (!refreshed) {
                     if (!isTransientFailure(status))
                         credentialStore->clearProtectedSession();
                     clearSession();
                     if (!message.isEmpty())
                         m_message = message;
                     Q_EMIT changed();
                 }
             }
             m_refreshInFlight = false;
             const QList<std::function<void(bool)>> waiters = std::exchange(m_refreshWaiters, {});
             for (const auto &waiter : waiters)
                 waiter(refreshed);
         });
}

bool AuthenticationService::acceptSession(const QJsonObject &object, bool remember, bool keepGameAccounts)
{
    SessionDocument document;
    if (!SessionDocument::parse(object, document)) {
        m_message = LauncherApiError::unknownErrorMessage();
        return false;
    }
    if (keepGameAccounts && (!m_authenticated || document.accountId != m_accountId)) {
        m_message = LauncherApiError::unknownErrorMessage();
        return false;
    }

    if (remember) {
        QString error;
        if (!credentialStore->saveProtectedSession(document.refreshToken, document.accountUsername, error)) {
            m_message = error;
            return false;
        }
    } else {
        credentialStore->clearProtectedSession();
    }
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

    if (!keepGameAccounts) {
        m_gameAccounts.clear();
        m_selectedGameAccountId = 0;
        m_selectedGameAccountUsername.clear();
        m_gameAccountsLoaded = false;
    }

    m_rememberSession = remember;
    m_authenticated = true;
    Q_EMIT changed();
    return true;
}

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

void AuthenticationService::setBusy(bool value, const QString &text)
{
    m_busy = value;
    if (!text.isEmpty())
        m_message = text;
    Q_EMIT changed();
}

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
    send(sessionRefreshPath, QByteArrayLiteral("POST"), QJsonObject{{u"refreshToken"_s, token}}, QString(),
         [this](int status, QJsonObject object, QString message) {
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

void AuthenticationService::signOut()
{
    if (m_busy)
        return;
    const QString token = m_accessToken;
    credentialStore->clearProtectedSession();
    clearSession();
    m_message = tr("Signed out.");
    Q_EMIT changed();
    if (!token.isEmpty() && transport->isConfigured())
        send(currentSessionPath, QByteArrayLiteral("DELETE"), QJsonObject(), token, [](int, QJsonObject, QString) {});
}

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

void AuthenticationService::runPasswordKdf(const QString &password, const QByteArray &salt,
                                           const PasswordKdfParameters &parameters, const QString &failureMessage,
                                           ClientKeyContinuation continuation)
{
    auto *watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, failureMessage, continuation = std::move(continuation)] {
                onPasswordKdfFinished(watcher, failureMessage, continuation);
            });
    watcher->setFuture(startPasswordClientKeyDerivation(password, salt, parameters));
}

void AuthenticationService::onPasswordKdfFinished(QFutureWatcher<QByteArray> *watcher, const QString &failureMessage,
                                                  const ClientKeyContinuation &continuation)
{
    watcher->deleteLater();
    QByteArray key = watcher->future().resultCount() > 0 ? watcher->result() : QByteArray();
    if (key.isEmpty()) {
        m_busy = false;
        if (!failureMessage.isEmpty())
            m_message = failureMessage;
        Q_EMIT changed();
        return;
    }
    const QString clientKeyHex = toHexString(key);
    wipeBytes(key);
    continuation(clientKeyHex);
}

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
             if (status == 401 && fallback) {
                 fallback();
                 return;
             }
             setBusy(false, message.isEmpty() ? tr("Sign in failed.") : message);
         });
}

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
             if (status == 202) {
                 setBusy(true, tr("Signing in…"));
                 // No fallback: a second refusal ends the sign-in.
                 sendClientKeySignIn(username, clientKeyHex, remember, {});
                 return;
             }
             setBusy(false, message.isEmpty() ? tr("Sign in failed.") : message);
         });
}
