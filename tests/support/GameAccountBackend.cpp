/*
 * Serves game accounts and login tickets from lists in memory, as routes registered on an
 * AccountBackend, which hands each handler the launcher account that made the request. Creation
 * adds to the same account list that listing and ticket requests read, so an account made over the
 * route or directly by a test can be used at once. Ids come from one counter shared by all owners,
 * and each ticket issued is also kept for the test to inspect.
 */
#include "GameAccountBackend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The game's own rule for names: a letter, then letters, digits or
// underscores, 3 to 16 characters in all.
bool isValidGameUsername(const QString &username)
{
    // The first letter is counted apart from {2,15}, so "ab" fails and "abc" passes.
    static const QRegularExpression pattern(u"^[A-Za-z][A-Za-z0-9_]{2,15}$"_s);
    return pattern.match(username).hasMatch();
}

} // namespace

GameAccountBackend::GameAccountBackend(AccountBackend *accounts)
{
    // The handlers capture this, so the object must outlive any request that accounts may still
    // pass to them.
    accounts->addAuthenticatedRoute(
        QByteArrayLiteral("GET"), u"/api/v1/game-accounts"_s,
        [this](const BackendDouble::Request &, const AccountBackend::Account &owner) {
            BackendDouble::Answer answer = list(owner);
            // The gate is read for each request, after the answer is built: a held answer shows
            // the accounts as they were when the request came in.
            answer.gate = m_accountGate;
            return answer;
        });
    accounts->addAuthenticatedRoute(
        QByteArrayLiteral("POST"), u"/api/v1/game-accounts"_s,
        [this](const BackendDouble::Request &request, const AccountBackend::Account &owner) {
            BackendDouble::Answer answer = create(request, owner);
            answer.gate = m_accountGate;
            return answer;
        });
    // Ticket answers get no gate, so holding the account answers does not delay them.
    accounts->addAuthenticatedRoute(
        QByteArrayLiteral("POST"), u"/api/v1/game-login-tickets"_s,
        [this](const BackendDouble::Request &request, const AccountBackend::Account &owner) {
            return issueTicket(request, owner);
        });
}

// Neither the name rule nor duplicates are checked here, so a test can set up names that the
// creation route would refuse. The first account gets id 101, the next 102.
int GameAccountBackend::addGameAccount(const QString &ownerId, const QString &username)
{
    m_gameAccounts.append(GameAccount{m_nextId, ownerId, username});
    return m_nextId++;
}

QList<GameAccountBackend::GameAccount> GameAccountBackend::gameAccountsOf(const QString &ownerId) const
{
    QList<GameAccount> owned;
    for (const GameAccount &gameAccount : m_gameAccounts) {
        if (gameAccount.ownerId == ownerId)
            owned.append(gameAccount);
    }
    return owned;
}

BackendDouble::Answer GameAccountBackend::list(const AccountBackend::Account &owner) const
{
    QJsonArray entries;
    for (const GameAccount &gameAccount : gameAccountsOf(owner.id))
        entries.append(QJsonObject{{u"id"_s, gameAccount.id}, {u"username"_s, gameAccount.username}});
    return BackendDouble::Answer::json(200, compact(QJsonObject{{u"schemaVersion"_s, 1}, {u"accounts"_s, entries}}));
}

BackendDouble::Answer GameAccountBackend::create(const BackendDouble::Request &request,
                                                 const AccountBackend::Account &owner)
{
    // A body that is not a JSON object, or has no username string, ends up as an empty name and is
    // refused by the name rule with 400.
    const QString username =
        QJsonDocument::fromJson(request.body).object().value(u"username"_s).toString().trimmed();
    if (!isValidGameUsername(username))
        return BackendDouble::Answer::error(400, u"invalid_game_account"_s, u"Invalid game username."_s);
    // Names are unique across all owners and without regard to case: once "Alex" exists, "alex"
    // gets 409 whoever asks.
    for (const GameAccount &gameAccount : std::as_const(m_gameAccounts)) {
        if (gameAccount.username.compare(username, Qt::CaseInsensitive) == 0)
            return BackendDouble::Answer::error(409, u"game_account_exists"_s, u"Game username taken."_s);
    }
    const int id = addGameAccount(owner.id, username);
    return BackendDouble::Answer::json(
        201, compact(QJsonObject{{u"schemaVersion"_s, 1},
                                 {u"account"_s, QJsonObject{{u"id"_s, id}, {u"username"_s, username}}}}));
}

BackendDouble::Answer GameAccountBackend::issueTicket(const BackendDouble::Request &request,
                                                      const AccountBackend::Account &owner)
{
    // A missing or non-numeric id becomes 0, which matches no account because ids start at 101, so
    // the request ends in the 404 below.
    const int id = QJsonDocument::fromJson(request.body).object().value(u"gameAccountId"_s).toInt();
    for (const GameAccount &gameAccount : std::as_const(m_gameAccounts)) {
        // Another owner's account is skipped like an unknown id, so the answer does not reveal
        // that it exists.
        if (gameAccount.id != id || gameAccount.ownerId != owner.id)
            continue;
        Ticket ticket;
        ticket.gameAccountId = id;
        ticket.username = gameAccount.username;
        ticket.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ticket.expiresAt = QDateTime::currentDateTimeUtc().addSecs(ticketLifetimeSeconds);
        // Earlier tickets for the same account stay in the list; asking twice leaves two entries
        // with different tokens.
        m_tickets.append(ticket);
        return BackendDouble::Answer::json(
            200, compact(QJsonObject{{u"schemaVersion"_s, 1},
                                     {u"username"_s, ticket.username},
                                     {u"token"_s, ticket.token},
                                     {u"expiresAt"_s, ticket.expiresAt.toString(Qt::ISODateWithMs)}}));
    }
    return BackendDouble::Answer::error(404, u"game_account_not_found"_s, u"No such game account."_s);
}
