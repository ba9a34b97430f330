#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

#include "AccountBackend.h"

// The game accounts of each launcher account and the one-time game login
// tickets, as authenticated routes of an AccountBackend (a request without a
// valid access token gets 401 "invalid_access_token").
//
// Routes: "GET" and "POST" "/api/v1/game-accounts", "POST"
// "/api/v1/game-login-tickets".
class GameAccountBackend
{
public:
    struct GameAccount
    {
        int id = 0;
        QString ownerId;
        QString username;
    };

    struct Ticket
    {
        int gameAccountId = 0;
        QString username;
        QString token;
        QDateTime expiresAt;
    };

    explicit GameAccountBackend(AccountBackend *accounts);

    // Adds a game account for the launcher account ownerId; returns its id.
    int addGameAccount(const QString &ownerId, const QString &username);
    QList<GameAccount> gameAccountsOf(const QString &ownerId) const;
    QList<Ticket> issuedTickets() const { return m_tickets; }
    // From now on the answers to list and creation requests wait for gate to
    // open (the request itself is served at once); none lets them go at once.
    void holdAccountAnswers(std::shared_ptr<AnswerGate> gate) { m_accountGate = std::move(gate); }

    // How long a ticket is valid.
    static constexpr int ticketLifetimeSeconds = 120;

private:
    BackendDouble::Answer list(const AccountBackend::Account &owner) const;
    BackendDouble::Answer create(const BackendDouble::Request &request, const AccountBackend::Account &owner);
    BackendDouble::Answer issueTicket(const BackendDouble::Request &request, const AccountBackend::Account &owner);

    QList<GameAccount> m_gameAccounts;
    QList<Ticket> m_tickets;
    int m_nextId = 101;
    std::shared_ptr<AnswerGate> m_accountGate;
};
