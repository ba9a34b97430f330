/*
 * Answers the HTTP routes for registering, verifying, resending a code and resetting a password. A
 * registration is held in m_pending until verify receives its code; only then does it become an
 * account in the AccountBackend and get a session. A reset goes from requestReset, which stores a
 * code for the account, to confirmReset, which swaps the credential and ends the account's
 * sessions. Both paths send their codes through mail, which records them in the outbox, and both
 * check new credentials with takeCredential.
 */
#include "RegistrationBackend.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// A body that is not a JSON object gives an empty object. Its fields then read as empty strings or
// defaults, which the handlers' own checks refuse.
QJsonObject bodyObject(const BackendDouble::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

BackendDouble::Answer bare(int status)
{
    BackendDouble::Answer answer;
    answer.status = status;
    return answer;
}

BackendDouble::Answer invalidAccount()
{
    return BackendDouble::Answer::error(400, u"invalid_account"_s, u"Invalid account details."_s);
}

bool isValidUsername(const QString &username)
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9_.-]{3,32}$"_s);
    return pattern.match(username).hasMatch();
}

bool isValidEmail(const QString &email)
{
    static const QRegularExpression pattern(u"^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"_s);
    return pattern.match(email).hasMatch();
}

// Limits are in bytes, two digits each: 16 to 32 bytes means 32 to 64 digits. The pattern also
// refuses uppercase digits and an odd count.
bool isLowerHex(const QString &text, qsizetype minBytes, qsizetype maxBytes)
{
    static const QRegularExpression pattern(u"^(?:[0-9a-f]{2})+$"_s);
    return text.size() >= 2 * minBytes && text.size() <= 2 * maxBytes && pattern.match(text).hasMatch();
}

// The credential's key, salt and costs into account; false when a value is
// outside what the service accepts.
bool takeCredential(const QJsonObject &body, AccountBackend::Account &account)
{
    const QString clientKey = body.value(u"clientKey"_s).toString();
    const QString salt = body.value(u"salt"_s).toString();
    // A missing or non-integer value becomes -1, which falls below each lower limit checked
    // further down.
    const qint64 memoryKiB = body.value(u"memoryKiB"_s).toInteger(-1);
    const qint64 iterations = body.value(u"iterations"_s).toInteger(-1);
    const qint64 parallelism = body.value(u"parallelism"_s).toInteger(-1);
    const qint64 kdfVersion = body.value(u"kdfVersion"_s).toInteger(-1);
    if (!isLowerHex(clientKey, 16, 64) || !isLowerHex(salt, 16, 32))
        return false;
    // Memory must be at least 8 KiB per lane, so parallelism 4 needs 32 KiB or more; the upper
    // limit is 1 GiB.
    if (parallelism < 1 || parallelism > 16 || iterations < 1 || iterations > 16 || memoryKiB < 8 * parallelism
        || memoryKiB > 1048576 || kdfVersion < 1)
        return false;
    // Nothing is stored until all checks have passed, so a refused credential leaves account
    // untouched. The key length follows from the hex text: 64 digits give 32 bytes. Clearing the
    // password and the legacy flag leaves the derived key as the account's credential.
    account.clientKey = clientKey;
    account.salt = QByteArray::fromHex(salt.toLatin1());
    account.memoryKiB = quint32(memoryKiB);
    account.iterations = quint32(iterations);
    account.parallelism = quint32(parallelism);
    account.keyLength = quint32(clientKey.size() / 2);
    account.kdfVersion = int(kdfVersion);
    account.password.clear();
    account.legacyPassword = false;
    return true;
}

} // namespace

// The routes capture this, so the object must stay alive as long as backend can call them.
// accounts is kept as a plain pointer and is not owned.
RegistrationBackend::RegistrationBackend(BackendDouble *backend, AccountBackend *accounts)
    : m_accounts(accounts)
{
    const QByteArray post = QByteArrayLiteral("POST");
    backend->addRoute(post, u"/api/v1/accounts"_s,
                      [this](const BackendDouble::Request &request) { return registerAccount(request); });
    backend->addRoute(post, u"/api/v1/accounts/verify"_s,
                      [this](const BackendDouble::Request &request) { return verify(request); });
    backend->addRoute(post, u"/api/v1/accounts/resend"_s,
                      [this](const BackendDouble::Request &request) { return resend(request); });
    backend->addRoute(post, u"/api/v1/password-resets"_s,
                      [this](const BackendDouble::Request &request) { return requestReset(request); });
    backend->addRoute(post, u"/api/v1/password-resets/confirm"_s,
                      [this](const BackendDouble::Request &request) { return confirmReset(request); });
}

QString RegistrationBackend::latestCode(const QString &to, Mail::Kind kind) const
{
    // Searches from the newest mail back, because a resend adds a mail and leaves the older one in
    // place. Mails also stay after their code is used, so a code found here may no longer be
    // accepted.
    for (auto it = m_outbox.crbegin(); it != m_outbox.crend(); ++it) {
        if (it->kind == kind && it->to.compare(to.trimmed(), Qt::CaseInsensitive) == 0)
            return it->code;
    }
    return QString();
}

// The result points into m_pending and is valid only until that list changes. An empty address
// matches nothing.
RegistrationBackend::Pending *RegistrationBackend::pendingFor(const QString &email)
{
    const QString wanted = email.trimmed();
    for (Pending &pending : m_pending) {
        if (!wanted.isEmpty() && pending.account.email.compare(wanted, Qt::CaseInsensitive) == 0)
            return &pending;
    }
    return nullptr;
}

QString RegistrationBackend::mail(Mail::Kind kind, const QString &to)
{
    Mail sent;
    sent.kind = kind;
    sent.to = to;
    // Long enough that a code found in a file cannot be there by chance.
    static const QString alphabet = u"ABCDEFGHJKMNPQRSTUVWXYZ23456789"_s;
    // The alphabet has 31 characters and leaves out I, L, O, 0 and 1, which are easily confused.
    // Ten of them give about 8.2 * 10^14 codes.
    for (int i = 0; i < 10; ++i)
        sent.code.append(alphabet.at(QRandomGenerator::system()->bounded(int(alphabet.size()))));
    // Recorded before the observer runs, so an observer that calls latestCode already finds this
    // mail.
    m_outbox.append(sent);
    if (m_mailObserver)
        m_mailObserver(sent);
    return sent.code;
}

BackendDouble::Answer RegistrationBackend::registerAccount(const BackendDouble::Request &request)
{
    const QJsonObject body = bodyObject(request);
    AccountBackend::Account account;
    account.username = body.value(u"username"_s).toString().trimmed();
    account.email = body.value(u"email"_s).toString().trimmed();
    if (!isValidUsername(account.username) || !isValidEmail(account.email) || !takeCredential(body, account))
        return invalidAccount();

    const auto sameName = [&account](const AccountBackend::Account &other) {
        return other.username.compare(account.username, Qt::CaseInsensitive) == 0;
    };
    if (m_accounts->accountWithUsername(account.username) || m_accounts->accountWithEmail(account.email))
        return BackendDouble::Answer::error(409, u"account_exists"_s, u"Account exists."_s);
    // A name waiting under another address is taken, whatever its case. The same address is let
    // through, since its older registration is replaced below. This check comes before the removal
    // so that a refused request changes nothing.
    for (const Pending &pending : std::as_const(m_pending)) {
        if (sameName(pending.account) && pending.account.email.compare(account.email, Qt::CaseInsensitive) != 0)
            return BackendDouble::Answer::error(409, u"account_exists"_s, u"Account exists."_s);
    }

    // Registering again under the same address starts over with a new code.
    m_pending.removeIf([&account](const Pending &pending) {
        return pending.account.email.compare(account.email, Qt::CaseInsensitive) == 0;
    });
    Pending pending;
    pending.account = account;
    pending.code = mail(Mail::Verification, account.email);
    m_pending.append(pending);
    return BackendDouble::Answer::json(
        202, QJsonDocument(QJsonObject{{u"schemaVersion"_s, 1}, {u"email"_s, account.email}})
                 .toJson(QJsonDocument::Compact));
}

BackendDouble::Answer RegistrationBackend::verify(const BackendDouble::Request &request)
{
    const QJsonObject body = bodyObject(request);
    Pending *pending = pendingFor(body.value(u"email"_s).toString());
    const QString code = body.value(u"code"_s).toString().trimmed();
    // An unknown address and a wrong code get the same answer. Spaces around the code are ignored,
    // but its case counts.
    if (!pending || code.isEmpty() || code != pending->code)
        return BackendDouble::Answer::error(400, u"invalid_verification_code"_s, u"Wrong code."_s);
    const QString id = m_accounts->addAccount(pending->account);
    // Copied because pending points into the list that the next line shrinks.
    const QString email = pending->account.email;
    m_pending.removeIf([&email](const Pending &other) { return other.account.email == email; });
    return BackendDouble::Answer::json(200, m_accounts->issueSession(id));
}

BackendDouble::Answer RegistrationBackend::resend(const BackendDouble::Request &request)
{
    Pending *pending = pendingFor(bodyObject(request).value(u"email"_s).toString());
    if (!pending)
        return invalidAccount();
    // verify compares with this one field, so the code mailed before stops working.
    pending->code = mail(Mail::Verification, pending->account.email);
    return bare(202);
}

BackendDouble::Answer RegistrationBackend::requestReset(const BackendDouble::Request &request)
{
    const QString email = bodyObject(request).value(u"email"_s).toString().trimmed();
    if (!isValidEmail(email))
        return invalidAccount();
    // The answer is the same whether the account exists or not.
    if (const AccountBackend::Account *account = m_accounts->accountWithEmail(email)) {
        const QString accountId = account->id;
        // Drops the account's earlier code first, so at most one reset code per account is valid.
        m_resetCodes.removeIf([&accountId](const ResetCode &reset) { return reset.accountId == accountId; });
        m_resetCodes.append(ResetCode{accountId, mail(Mail::PasswordReset, account->email)});
    }
    return bare(202);
}

BackendDouble::Answer RegistrationBackend::confirmReset(const BackendDouble::Request &request)
{
    const QJsonObject body = bodyObject(request);
    AccountBackend::Account *account = m_accounts->accountWithEmail(body.value(u"email"_s).toString());
    const QString code = body.value(u"code"_s).toString().trimmed();
    // Without an account or a code nothing matches, so an unknown address gets the same error as a
    // wrong code.
    const auto reset = std::find_if(m_resetCodes.cbegin(), m_resetCodes.cend(), [&](const ResetCode &candidate) {
        return account && candidate.accountId == account->id && !code.isEmpty() && candidate.code == code;
    });
    if (reset == m_resetCodes.cend())
        return BackendDouble::Answer::error(400, u"invalid_reset_code"_s, u"Wrong code."_s);

    // Works on a copy, so a refused credential changes neither the account nor the reset code, and
    // the caller can try again with the same code.
    AccountBackend::Account changed = *account;
    if (!takeCredential(body, changed))
        return invalidAccount();
    *account = changed;
    // Removing the code makes it good for one reset. Sessions opened with the old credential end
    // with it.
    m_resetCodes.removeAt(reset - m_resetCodes.cbegin());
    m_accounts->revokeSessionsOf(account->id);
    return bare(204);
}
