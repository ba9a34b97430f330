#pragma once

#include <QJsonObject>
#include <QString>

// The backend's session answer ("/api/v1/sessions", "/api/v1/sessions/refresh"
// and "/api/v1/accounts/verify"), read by the rules the launcher holds it to.
struct SessionDocument
{
    // Lower-case UUID of version 1 to 5.
    QString accountId;
    QString accountUsername;
    QString accountEmail;
    // "dev" or "normal".
    QString accountStatus;
    bool relaxedFileChecks = false;
    QString accessToken;
    QString refreshToken;

    // Shorter tokens are refused: they cannot be what the backend hands out.
    static constexpr qsizetype minimumTokenLength = 32;

    // True with document filled when object is a valid session answer; false
    // with document untouched otherwise.
    static bool parse(const QJsonObject &object, SessionDocument &document);
};
