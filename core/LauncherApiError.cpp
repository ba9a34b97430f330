/*
 * Reduces a failed backend answer to one translated sentence. The body goes through parse(), which
 * yields a code only if the JSON has the expected shape and the code fits codePattern();
 * userMessage() then searches codeTable for it and picks a general text when there is no row or no
 * code. Nothing is kept between calls except the compiled pattern, so the functions can be called
 * in any order.
 */
#include "core/LauncherApiError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include "core/TextPatterns.h"

using namespace Qt::StringLiterals;

namespace {

// Both pointers refer to string literals, so a row owns nothing and stays valid for the whole run.
// The text is the untranslated source string, which has to pass through tr() before it is shown.
struct CodeText
{
    const char *code;
    const char *text;
};

// QT_TRANSLATE_NOOP only marks a text for extraction; the translation happens at lookup, so it
// follows the translators installed at that moment. The context in each row must stay
// "LauncherApiError", the one this class's tr() searches, or the English source is shown. The
// order of rows doesn't matter because no code occurs twice, and several codes may share a text. A
// new code must also fit codePattern(), or its row is never reached.
const CodeText codeTable[] = {
    {"account_exists", QT_TRANSLATE_NOOP("LauncherApiError", "An account already exists for that username or email.")},
    {"authentication_required", QT_TRANSLATE_NOOP("LauncherApiError", "Your launcher session is invalid or expired. Please sign in again.")},
    {"invalid_access_token", QT_TRANSLATE_NOOP("LauncherApiError", "Your launcher session is invalid or expired. Please sign in again.")},
    {"authentication_unavailable", QT_TRANSLATE_NOOP("LauncherApiError", "The authentication service is temporarily unavailable.")},
    {"game_account_connected", QT_TRANSLATE_NOOP("LauncherApiError", "This game account is already connected. Wait for the previous session to close, then try again.")},
    {"game_account_exists", QT_TRANSLATE_NOOP("LauncherApiError", "That game username already exists.")},
    {"game_account_not_found", QT_TRANSLATE_NOOP("LauncherApiError", "The selected game account no longer exists.")},
    {"https_required", QT_TRANSLATE_NOOP("LauncherApiError", "A secure connection to the launcher service is required.")},
    {"internal_error", QT_TRANSLATE_NOOP("LauncherApiError", "The launcher service encountered an internal error. Please try again.")},
    {"invalid_account", QT_TRANSLATE_NOOP("LauncherApiError", "Enter a valid username, email address, and password.")},
    {"invalid_credentials", QT_TRANSLATE_NOOP("LauncherApiError", "The username or password is incorrect.")},
    {"invalid_game_account", QT_TRANSLATE_NOOP("LauncherApiError", "Select a valid Halvern game account.")},
    {"invalid_refresh_token", QT_TRANSLATE_NOOP("LauncherApiError", "Your remembered session is invalid or expired. Please sign in again.")},
    {"invalid_reset_code", QT_TRANSLATE_NOOP("LauncherApiError", "The reset code is invalid or expired.")},
    {"invalid_verification_code", QT_TRANSLATE_NOOP("LauncherApiError", "The verification code is invalid or expired.")},
    {"manifest_not_found", QT_TRANSLATE_NOOP("LauncherApiError", "The selected game version is not available right now.")},
    {"insufficient_market_currency", QT_TRANSLATE_NOOP("LauncherApiError", "You do not have enough Halvern Coins for this item.")},
    {"invalid_market_character", QT_TRANSLATE_NOOP("LauncherApiError", "Select a valid character for this purchase.")},
    {"invalid_market_order", QT_TRANSLATE_NOOP("LauncherApiError", "Select a valid character for this purchase.")},
    {"market_delivery_unavailable", QT_TRANSLATE_NOOP("LauncherApiError", "Item delivery is temporarily unavailable. Please try again later.")},
    {"market_item_not_available", QT_TRANSLATE_NOOP("LauncherApiError", "This market item is no longer available.")},
    {"market_order_conflict", QT_TRANSLATE_NOOP("LauncherApiError", "This purchase request has already been used. Please try again.")},
    {"market_checkout_unavailable", QT_TRANSLATE_NOOP("LauncherApiError", "Paid currency checkout is temporarily unavailable.")},
    {"currency_offer_not_found", QT_TRANSLATE_NOOP("LauncherApiError", "This paid currency offer is no longer available.")},
    {"invalid_currency_offer", QT_TRANSLATE_NOOP("LauncherApiError", "This paid currency offer is no longer available.")},
    {"release_not_found", QT_TRANSLATE_NOOP("LauncherApiError", "No launcher release is available for this platform and channel.")},
    {"news_not_found", QT_TRANSLATE_NOOP("LauncherApiError", "The requested news content is no longer available.")},
    {"news_asset_not_found", QT_TRANSLATE_NOOP("LauncherApiError", "The requested news content is no longer available.")},
    {"poll_already_answered", QT_TRANSLATE_NOOP("LauncherApiError", "You have already answered this poll.")},
    {"poll_installation_already_answered", QT_TRANSLATE_NOOP("LauncherApiError", "You have already answered this poll.")},
    {"poll_closed", QT_TRANSLATE_NOOP("LauncherApiError", "This poll is closed.")},
    {"poll_not_found", QT_TRANSLATE_NOOP("LauncherApiError", "This poll is no longer available.")},
    {"invalid_poll_response", QT_TRANSLATE_NOOP("LauncherApiError", "Choose valid answers before submitting.")},
    {"rate_limited", QT_TRANSLATE_NOOP("LauncherApiError", "Too many requests. Please wait a moment and try again.")},
    {"diagnostics_unavailable", QT_TRANSLATE_NOOP("LauncherApiError", "A launcher service is temporarily unavailable.")},
    {"request_too_large", QT_TRANSLATE_NOOP("LauncherApiError", "The request could not be completed. Please try again.")},
    {"query_too_large", QT_TRANSLATE_NOOP("LauncherApiError", "The request could not be completed. Please try again.")},
    {"method_not_allowed", QT_TRANSLATE_NOOP("LauncherApiError", "The request could not be completed. Please try again.")},
    {"not_found", QT_TRANSLATE_NOOP("LauncherApiError", "The request could not be completed. Please try again.")},
};

// The static is built on the first call and reused, so the expression is not compiled again for
// each failed request.
const QRegularExpression &codePattern()
{
    // One lower-case letter followed by at most 63 letters, digits or underscores, so 64
    // characters in all: "rate_limited" fits, "404" does not.
    static const QRegularExpression pattern = wholeValuePattern(u"[a-z][a-z0-9_]{0,63}"_s);
    return pattern;
}

} // namespace

// Looks at the body alone, never at the status or the transport error. An empty body, broken JSON,
// a top-level array and a missing or misshapen "error" all give the same empty string, so callers
// can't tell these cases apart.
QString LauncherApiError::parse(const HttpResponse &response)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return QString();
    // A missing key gives an undefined value, which is not an object either, so absence needs no
    // check of its own.
    const QJsonValue error = document.object().value("error"_L1);
    if (!error.isObject())
        return QString();
    // A code that is not a JSON string becomes empty here, and the pattern, which needs at least
    // one letter, then turns it down. Blanks around a code are tolerated: " not_found " is
    // returned as "not_found".
    const QString code = error.toObject().value("code"_L1).toString().trimmed();
    return codePattern().match(code).hasMatch() ? code : QString();
}

// The order of the checks is the rule: a usable code wins even when response.error is set as well,
// because it says more than a general connection text.
QString LauncherApiError::userMessage(const HttpResponse &response)
{
    const QString code = parse(response);
    if (!code.isEmpty()) {
        // The pattern admits ASCII characters only, so the conversion loses nothing, and comparing
        // a QByteArray with a row's code compares contents, not pointers.
        const QByteArray latin1 = code.toLatin1();
        for (const CodeText &row : codeTable) {
            if (latin1 == row.code)
                return tr(row.text);
        }
        // The code is well formed but has no row, for instance one newer than this table. The
        // backend did answer, so the text speaks of a rejection and not of the connection.
        return tr("The launcher service rejected the request. Please check your details and try again.");
    }
    // Without a usable code, a transport error that is more than blanks selects the connection
    // text; the error's own wording is not passed on.
    if (!response.error.trimmed().isEmpty())
        return tr("The launcher service could not be reached. Check your connection and try again.");
    return unknownErrorMessage();
}

QString LauncherApiError::unknownErrorMessage()
{
    return tr("An unknown error occurred. Please contact us.");
}
