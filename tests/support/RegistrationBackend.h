#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <utility>

#include "AccountBackend.h"
#include "BackendDouble.h"

// Registration with e-mail verification and the password reset, as routes of
// a BackendDouble over the accounts of an AccountBackend. Codes are "mailed"
// into an outbox that tests read. A registration or a reset stores the client
// key, salt and costs the launcher presented, so that a later sign-in proves
// the key was derived the way it was announced.
//
// Routes: "/api/v1/accounts", "/api/v1/accounts/verify",
// "/api/v1/accounts/resend", "/api/v1/password-resets" and
// "/api/v1/password-resets/confirm".
class RegistrationBackend
{
public:
    struct Mail
    {
        enum Kind { Verification, PasswordReset };
        Kind kind = Verification;
        QString to;
        QString code;
    };

    RegistrationBackend(BackendDouble *backend, AccountBackend *accounts);

    QList<Mail> outbox() const { return m_outbox; }
    // The code of the latest mail of that kind to that address, or empty.
    QString latestCode(const QString &to, Mail::Kind kind) const;
    // Registrations that wait for their code.
    qsizetype pendingCount() const { return m_pending.size(); }
    // Called with every mail as it is sent (the sample backend prints them).
    void setMailObserver(std::function<void(const Mail &)> observer) { m_mailObserver = std::move(observer); }

private:
    struct Pending
    {
        AccountBackend::Account account;
        QString code;
    };
    struct ResetCode
    {
        QString accountId;
        QString code;
    };

    BackendDouble::Answer registerAccount(const BackendDouble::Request &request);
    BackendDouble::Answer verify(const BackendDouble::Request &request);
    BackendDouble::Answer resend(const BackendDouble::Request &request);
    BackendDouble::Answer requestReset(const BackendDouble::Request &request);
    BackendDouble::Answer confirmReset(const BackendDouble::Request &request);

    Pending *pendingFor(const QString &email);
    QString mail(Mail::Kind kind, const QString &to);

    AccountBackend *m_accounts;
    QList<Pending> m_pending;
    QList<ResetCode> m_resetCodes;
    QList<Mail> m_outbox;
    std::function<void(const Mail &)> m_mailObserver;
};
