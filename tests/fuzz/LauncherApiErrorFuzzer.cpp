// Feeds arbitrary bytes, as the body of a failed backend answer, to the error
// code reader: a code it takes has the one form the table is keyed by and is
// the body's own code, and the user's sentence never depends on anything of
// the body but that code (the backend's "message" is never shown).
// The first byte chooses the transfer's outcome: 0 none, 1 white space only,
// anything else a network error text. The rest is the body.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzCheck.h"
#include "core/LauncherApiError.h"

using namespace Qt::StringLiterals;

namespace {

QString transferError(uint8_t choice)
{
    switch (choice) {
    case 0:
        return QString();
    case 1:
        return u" \t\n"_s;
    default:
        return u"Connection refused"_s;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    HttpResponse response;
    response.statusCode = 400;
    response.error = transferError(data[0]);
    response.body = QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const QString code = LauncherApiError::parse(response);
    const QString message = LauncherApiError::userMessage(response);
    check(!message.isEmpty());

    if (!code.isEmpty()) {
        static const QRegularExpression form(QRegularExpression::anchoredPattern(u"[a-z][a-z0-9_]{0,63}"_s));
        check(form.match(code).hasMatch());
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        check(document.isObject());
        const QJsonValue error = document.object().value("error"_L1);
        check(error.isObject() && error.toObject().value("code"_L1).toString().trimmed() == code);
    }

    // The same sentence as for a body that holds nothing but the code.
    HttpResponse bare;
    bare.statusCode = response.statusCode;
    bare.error = response.error;
    if (!code.isEmpty())
        bare.body = QJsonDocument(QJsonObject{{"error"_L1, QJsonObject{{"code"_L1, code}}}}).toJson();
    check(LauncherApiError::parse(bare) == code);
    check(LauncherApiError::userMessage(bare) == message);
    return 0;
}
