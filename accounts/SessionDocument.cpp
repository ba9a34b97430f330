/*
 * Reads a session answer into a candidate and hands it over only once the schema, the account's
 * id, name and e-mail, and both token lengths have passed.
 */
#include "accounts/SessionDocument.h"

#include "core/TextPatterns.h"

using namespace Qt::StringLiterals;

namespace {

const QRegularExpression &accountIdPattern()
{
    static const QRegularExpression pattern =
        wholeValuePattern(u"[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"_s);
    return pattern;
}

} // namespace

bool SessionDocument::parse(const QJsonObject &object, SessionDocument &document)
{
    if (object.value(u"schemaVersion"_s).toInt() != 1)
        return false;

    // An absent or non-object account becomes an empty object; its empty id then fails the pattern
    // below.
    const QJsonObject account = object.value(u"account"_s).toObject();
    SessionDocument candidate;
    candidate.accountId = account.value(u"id"_s).toString().trimmed();
    candidate.accountUsername = account.value(u"username"_s).toString().trimmed();
    candidate.accountEmail = account.value(u"email"_s).toString().trimmed();
    // An unknown or missing status does not refuse the answer: " dev " gives "dev", while "Dev"
    // gives "normal".
    candidate.accountStatus =
        account.value(u"status"_s).toString().trimmed() == u"dev"_s ? u"dev"_s : u"normal"_s;
    candidate.relaxedFileChecks = account.value(u"relaxedFileChecks"_s).toBool(false);
    candidate.accessToken = object.value(u"accessToken"_s).toString();
    candidate.refreshToken = object.value(u"refreshToken"_s).toString();

    if (!accountIdPattern().match(candidate.accountId).hasMatch())
        return false;
    if (candidate.accountUsername.isEmpty() || candidate.accountEmail.isEmpty())
        return false;
    // Tokens are measured as received, untrimmed: 31 characters fail, 32 pass.
    if (candidate.accessToken.size() < minimumTokenLength || candidate.refreshToken.size() < minimumTokenLength)
        return false;

    document = candidate;
    return true;
}
