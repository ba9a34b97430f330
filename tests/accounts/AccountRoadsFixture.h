#pragma once

#include <QSettings>
#include <QString>

#include "AuthenticationFixture.h"
#include "support/GameAccountBackend.h"
#include "support/RegistrationBackend.h"

// The account fixture with the rest of the account service's backend:
// registration, verification and password reset (with the mail outbox), game
// accounts and game login tickets.
struct AccountRoadsFixture : AuthenticationFixture
{
    RegistrationBackend registration{&backend, &accounts};
    GameAccountBackend games{&accounts};

    QString latestVerificationCode(const QString &email) const
    {
        return registration.latestCode(email, RegistrationBackend::Mail::Verification);
    }

    QString latestResetCode(const QString &email) const
    {
        return registration.latestCode(email, RegistrationBackend::Mail::PasswordReset);
    }

    static QString settingsFilePath()
    {
        return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvern"),
                         QStringLiteral("Tarnwick"))
            .fileName();
    }

    // A value of the launcher's settings file as a fresh reader finds it.
    static QVariant storedSetting(const QString &key)
    {
        return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvern"),
                         QStringLiteral("Tarnwick"))
            .value(key);
    }
};
