#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include "AccountBackend.h"
#include "BackendDouble.h"
#include "GameAccountBackend.h"

// What the sample's players find besides the game: three news stories with
// pictures, a community poll and a market, in English or in French as the
// request's "locale" asks, for the game "varnoke-2006". It keeps the state a
// player changes: who answered the poll, each account's coin balance and the
// orders by idempotency key. Refusals come in the backend's error shape.
//
// Routes: "GET" "/api/v1/news", "/api/v1/news-assets/<sha-256>.png",
// "/api/v1/polls", "/api/v1/market", "/api/v1/market/characters",
// "/api/v1/market-assets/tesk/<digits>.png"; "POST" "/api/v1/news/{}/clicks",
// "/api/v1/polls/{}/responses", "/api/v1/market/orders",
// "/api/v1/market/checkouts" (always "market_checkout_unavailable") and
// "/api/v1/client-diagnostics".
class SampleContent
{
public:
    static constexpr qint64 startingBalance = 1500;
    inline static const QString pollId = QStringLiteral("next-season-focus");

    // Draws the pictures and adds the routes; the three must outlive it.
    SampleContent(BackendDouble *backend, AccountBackend *accounts, GameAccountBackend *gameAccounts);

    qint64 balanceOf(const QString &accountId) const { return m_balances.value(accountId, startingBalance); }

private:
    BackendDouble::Answer news(const BackendDouble::Request &request) const;
    BackendDouble::Answer polls(const BackendDouble::Request &request, const AccountBackend::Account &player) const;
    BackendDouble::Answer answerPoll(const BackendDouble::Request &request, const AccountBackend::Account &player);
    BackendDouble::Answer market(const BackendDouble::Request &request, const AccountBackend::Account &player) const;
    BackendDouble::Answer characters(const BackendDouble::Request &request,
                                     const AccountBackend::Account &player) const;
    BackendDouble::Answer order(const BackendDouble::Request &request, const AccountBackend::Account &player);
    BackendDouble::Answer placeOrder(const BackendDouble::Request &request, const AccountBackend::Account &player);
    bool ownsCharacter(const AccountBackend::Account &player, int gameAccountId, int characterId) const;

    // Adds a PNG route and gives its path.
    QString servePicture(const QString &path, const QByteArray &png);

    BackendDouble *m_backend;
    GameAccountBackend *m_gameAccounts;
    // News pictures by story, then card, header and body picture.
    QList<QStringList> m_newsPictures;
    QSet<QString> m_pollAnswered;
    QHash<QString, qint64> m_balances;
    // The first answer to each idempotency key, by account.
    QHash<QString, BackendDouble::Answer> m_orders;
    int m_nextOrder = 1;
};
