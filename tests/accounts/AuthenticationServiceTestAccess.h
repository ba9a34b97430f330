#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <functional>

#include "accounts/AuthenticationService.h"

// Reaches the service's request layer, which only the later account
// operations call, so that the 401 rule can be tested on its own.
class AuthenticationServiceTestAccess
{
public:
    using Handler = std::function<void(int status, QJsonObject object, QString message)>;

    static void sendAuthenticated(AuthenticationService &service, const QString &path, const QByteArray &method,
                                  const QJsonObject &body, Handler handler)
    {
        service.sendAuthenticated(path, method, body, std::move(handler), true);
    }

    // Takes over a session the backend issued, as a refresh answered for
    // another caller would: the service then holds a newer access token.
    static bool takeOverSession(AuthenticationService &service, const QJsonObject &sessionAnswer)
    {
        return service.acceptSession(sessionAnswer, false, true);
    }

    // The clock that a game login ticket's expiry is compared with.
    static void setClock(AuthenticationService &service, std::function<QDateTime()> clock)
    {
        service.m_currentUtcTime = std::move(clock);
    }
};
