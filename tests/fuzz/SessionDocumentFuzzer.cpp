// Feeds arbitrary bytes, as the backend's answer to a sign-in, a refresh or
// an account verification, to the session reader: an accepted session names
// its account by a UUID, has a user name and an address without surrounding
// white space, a known status and both tokens of a usable length, each taken
// as sent; a refused one leaves the caller's record as it was.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzCheck.h"
#include "accounts/SessionDocument.h"

using namespace Qt::StringLiterals;

namespace {

bool same(const SessionDocument &a, const SessionDocument &b)
{
    return a.accountId == b.accountId && a.accountUsername == b.accountUsername && a.accountEmail == b.accountEmail
        && a.accountStatus == b.accountStatus && a.relaxedFileChecks == b.relaxedFileChecks
        && a.accessToken == b.accessToken && a.refreshToken == b.refreshToken;
}

bool isTrimmedText(const QString &text)
{
    return !text.isEmpty() && text == text.trimmed();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return 0;
    const QJsonObject object = document.object();

    SessionDocument sentinel;
    sentinel.accountId = u"sentinel"_s;
    sentinel.accountStatus = u"other"_s;
    sentinel.relaxedFileChecks = true;
    SessionDocument session = sentinel;
    if (!SessionDocument::parse(object, session)) {
        check(same(session, sentinel));
        return 0;
    }

    static const QRegularExpression accountId(QRegularExpression::anchoredPattern(
        u"[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"_s));
    check(accountId.match(session.accountId).hasMatch());
    check(isTrimmedText(session.accountUsername) && isTrimmedText(session.accountEmail));
    check(session.accountStatus == "dev"_L1 || session.accountStatus == "normal"_L1);
    check(session.accessToken.size() >= SessionDocument::minimumTokenLength
          && session.refreshToken.size() >= SessionDocument::minimumTokenLength);
    check(session.accessToken == object.value("accessToken"_L1).toString()
          && session.refreshToken == object.value("refreshToken"_L1).toString());

    const QJsonObject account = object.value("account"_L1).toObject();
    const QJsonValue relaxed = account.value("relaxedFileChecks"_L1);
    check(session.relaxedFileChecks == (relaxed.isBool() && relaxed.toBool()));
    check((session.accountStatus == "dev"_L1) == (account.value("status"_L1).toString().trimmed() == "dev"_L1));
    return 0;
}
