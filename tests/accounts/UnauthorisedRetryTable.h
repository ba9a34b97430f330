#pragma once

#include <QJsonDocument>
#include <QStringList>
#include <QTest>

#include <memory>
#include <utility>

#include "accounts/AuthenticationFixture.h"
#include "accounts/AuthenticationServiceTestAccess.h"

// The 401 rule that every client carrying an access token follows, as one
// table that each client's test runs against its own requests. "request" in
// the expected sequence is the client's own endpoint.
namespace UnauthorisedRetryTable {

enum class Scenario {
    // The token sent is stale and no newer one is held: one refresh, one resend.
    StaleToken,
    // The service already holds a newer token when the 401 arrives: resent at once.
    NewerTokenHeld,
    // The resend gets a 401 too: it is the answer, no second refresh.
    UnauthorisedTwice,
    // The refresh is refused: the player is signed out, nothing is resent.
    RefreshRefused,
};

inline void addColumns()
{
    QTest::addColumn<int>("scenario");
    QTest::addColumn<QStringList>("sequence");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<bool>("signedInAfter");
}

inline void addRows()
{
    const QString request = QStringLiteral("request");
    const QString refresh = QStringLiteral("refresh");
    QTest::newRow("stale token") << int(Scenario::StaleToken) << QStringList{request, refresh, request} << true
                                 << true;
    QTest::newRow("newer token held") << int(Scenario::NewerTokenHeld) << QStringList{request, request} << true
                                      << true;
    QTest::newRow("401 twice") << int(Scenario::UnauthorisedTwice) << QStringList{request, refresh, request}
                               << false << true;
    QTest::newRow("refresh refused") << int(Scenario::RefreshRefused) << QStringList{request, refresh} << false
                                     << false;
}

// A route for NewerTokenHeld: the first request meets a refresh made for
// another caller (the service takes over a session the backend issued) and
// gets a 401; later ones get accepted when their token is valid.
inline BackendDouble::Handler newerTokenThenAccept(AuthenticationFixture &fixture, const QString &accountId,
                                                   const BackendDouble::Answer &accepted)
{
    // The double keeps its own copy of a handler: the state lives outside.
    return [&fixture, accountId, accepted, first = std::make_shared<bool>(true)](const BackendDouble::Request &request) {
        const BackendDouble::Answer refused = BackendDouble::Answer::error(401, QStringLiteral("invalid_access_token"));
        if (std::exchange(*first, false)) {
            const QByteArray answer = fixture.accounts.issueSession(accountId);
            if (!AuthenticationServiceTestAccess::takeOverSession(*fixture.service,
                                                                  QJsonDocument::fromJson(answer).object()))
                qFatal("the issued session was refused");
            return refused;
        }
        return fixture.accounts.accountForBearer(request) ? accepted : refused;
    };
}

} // namespace UnauthorisedRetryTable
