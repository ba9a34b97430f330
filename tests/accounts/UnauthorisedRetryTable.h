#pragma once

#include <QStringList>
#include <QTest>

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

} // namespace UnauthorisedRetryTable
