#pragma once

#include <QByteArray>

#include "accounts/PasswordKdfParameters.h"

// What the backend answered to "/api/v1/password-parameters" for one account.
// A default-constructed challenge is what a failed request hands on.
struct PasswordKdfChallenge
{
    PasswordKdfParameters parameters;
    QByteArray salt;
    // Sent back unchanged in every client key credential.
    int kdfVersion = 1;
    // A key sign-in refused with 401 is then followed by the password upgrade.
    bool legacyPasswordAccepted = false;

    static constexpr int minSaltBytes = 16;
    static constexpr int maxSaltBytes = 32;

    friend bool operator==(const PasswordKdfChallenge &, const PasswordKdfChallenge &) = default;
};
