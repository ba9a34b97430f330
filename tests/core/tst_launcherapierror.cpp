/*
 * Checks how a failed backend response becomes an error code and a text for the user, through
 * LauncherApiError::parse, userMessage and unknownErrorMessage. Helper functions build a JSON
 * error body and wrap it in an HttpResponse, which the tests pass to those calls, comparing the
 * results with exact strings. The expected order of choice is a known code's own text, then a
 * general rejection for a well-formed but unknown code, then a connection message if the response
 * carries an error string, and finally the unknown-error text. French is checked by installing a
 * translator on the application object, which is shared state, so a test that installs one must
 * remove it before the next test expects English.
 */
#include <QTranslator>
#include <QtTest>

#include "core/LauncherApiError.h"

using namespace Qt::StringLiterals;

namespace {

// Puts both strings into the nested error object without JSON escaping, so a quote or backslash in
// either would change or break the JSON. An empty code still gives a well-formed body, with
// "code":"", which the "empty code" row relies on. The default message is wording that no expected
// text contains, so a test fails if the backend's message is passed through to the user.
QByteArray errorBody(const QString &code, const QString &message = u"Backend wording never shown."_s)
{
    // The two-argument form of arg() replaces both markers in a single pass, so a "%2" inside the
    // code would stay as it is and not be filled with the message.
    return u"{\"error\":{\"code\":\"%1\",\"message\":\"%2\"}}"_s.arg(code, message).toUtf8();
}

// The defaults describe a failure with a non-blank error string. That matters when the body yields
// no code: failed(QByteArray()) leads to the "could not be reached" text, while passing an empty
// error leads to the unknown-error text.
HttpResponse failed(const QByteArray &body, int status = 400, const QString &error = u"Launcher backend request failed: x"_s)
{
    HttpResponse response;
    response.statusCode = status;
    response.body = body;
    response.error = error;
    return response;
}

// These three are the fallback texts, compared character for character. They are the English
// source strings, so they match only while no translator is installed.
const QString unreachable = u"The launcher service could not be reached. Check your connection and try again."_s;
const QString unknown = u"An unknown error occurred. Please contact us."_s;
const QString rejected = u"The launcher service rejected the request. Please check your details and try again."_s;

} // namespace

// Qt Test runs the private slots as tests, in declaration order. A slot whose name has a twin
// ending in _data runs once per row of that twin, and the others run once. The helpers stay
// outside the class so that they are not taken for tests.
class LauncherApiErrorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One row per known code, with the English and French texts expected for it. The row name
    // repeats the code so that a failure names the entry at fault. A new code needs its text here
    // in both languages, matching the translation exactly.
    void codeTable_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("french");
        QTest::newRow("account_exists") << u"account_exists"_s << u"An account already exists for that username or email."_s << u"Un compte existe déjà pour ce nom d'utilisateur ou cette adresse e-mail."_s;
        // This code and the next share one text: the user has to sign in again in both cases.
        // Their codes stay distinct, because codeTable() also checks what parse() returns.
        QTest::newRow("authentication_required") << u"authentication_required"_s << u"Your launcher session is invalid or expired. Please sign in again."_s << u"Votre session du lanceur est invalide ou expirée. Veuillez vous reconnecter."_s;
        QTest::newRow("invalid_access_token") << u"invalid_access_token"_s << u"Your launcher session is invalid or expired. Please sign in again."_s << u"Votre session du lanceur est invalide ou expirée. Veuillez vous reconnecter."_s;
        QTest::newRow("authentication_unavailable") << u"authentication_unavailable"_s << u"The authentication service is temporarily unavailable."_s << u"Le service d'authentification est temporairement indisponible."_s;
        QTest::newRow("game_account_connected") << u"game_account_connected"_s << u"This game account is already connected. Wait for the previous session to close, then try again."_s << u"Ce compte de jeu est déjà connecté. Attendez la fermeture de la session précédente, puis réessayez."_s;
        QTest::newRow("game_account_exists") << u"game_account_exists"_s << u"That game username already exists."_s << u"Ce nom de compte de jeu existe déjà."_s;
        QTest::newRow("game_account_not_found") << u"game_account_not_found"_s << u"The selected game account no longer exists."_s << u"Le compte de jeu sélectionné n'existe plus."_s;
        QTest::newRow("https_required") << u"https_required"_s << u"A secure connection to the launcher service is required."_s << u"Une connexion sécurisée au service du lanceur est requise."_s;
        QTest::newRow("internal_error") << u"internal_error"_s << u"The launcher service encountered an internal error. Please try again."_s << u"Le service du lanceur a rencontré une erreur interne. Veuillez réessayer."_s;
        QTest::newRow("invalid_account") << u"invalid_account"_s << u"Enter a valid username, email address, and password."_s << u"Saisissez un nom d'utilisateur, une adresse e-mail et un mot de passe valides."_s;
        QTest::newRow("invalid_credentials") << u"invalid_credentials"_s << u"The username or password is incorrect."_s << u"Le nom d'utilisateur ou le mot de passe est incorrect."_s;
        QTest::newRow("invalid_game_account") << u"invalid_game_account"_s << u"Select a valid Halvern game account."_s << u"Sélectionnez un compte de jeu Halvern valide."_s;
        QTest::newRow("invalid_refresh_token") << u"invalid_refresh_token"_s << u"Your remembered session is invalid or expired. Please sign in again."_s << u"Votre session mémorisée est invalide ou expirée. Veuillez vous reconnecter."_s;
        QTest::newRow("invalid_reset_code") << u"invalid_reset_code"_s << u"The reset code is invalid or expired."_s << u"Le code de réinitialisation est invalide ou expiré."_s;
        QTest::newRow("invalid_verification_code") << u"invalid_verification_code"_s << u"The verification code is invalid or expired."_s << u"Le code de vérification est invalide ou expiré."_s;
        // Some French texts use the typographic apostrophe ’ and others the straight one. The
        // comparison is exact, so making them uniform here without changing the translation would
        // fail the row.
        QTest::newRow("manifest_not_found") << u"manifest_not_found"_s << u"The selected game version is not available right now."_s << u"La version du jeu sélectionnée n’est pas disponible pour le moment."_s;
        QTest::newRow("insufficient_market_currency") << u"insufficient_market_currency"_s << u"You do not have enough Halvern Coins for this item."_s << u"Vous n’avez pas assez de pièces Halvern pour cet objet."_s;
        QTest::newRow("invalid_market_character") << u"invalid_market_character"_s << u"Select a valid character for this purchase."_s << u"Sélectionnez un personnage valide pour cet achat."_s;
        QTest::newRow("invalid_market_order") << u"invalid_market_order"_s << u"Select a valid character for this purchase."_s << u"Sélectionnez un personnage valide pour cet achat."_s;
        QTest::newRow("market_delivery_unavailable") << u"market_delivery_unavailable"_s << u"Item delivery is temporarily unavailable. Please try again later."_s << u"La livraison d’objets est temporairement indisponible. Veuillez réessayer plus tard."_s;
        QTest::newRow("market_item_not_available") << u"market_item_not_available"_s << u"This market item is no longer available."_s << u"Cet objet du marché n’est plus disponible."_s;
        QTest::newRow("market_order_conflict") << u"market_order_conflict"_s << u"This purchase request has already been used. Please try again."_s << u"Cette demande d’achat a déjà été utilisée. Veuillez réessayer."_s;
        QTest::newRow("market_checkout_unavailable") << u"market_checkout_unavailable"_s << u"Paid currency checkout is temporarily unavailable."_s << u"Le paiement de monnaie premium est temporairement indisponible."_s;
        QTest::newRow("currency_offer_not_found") << u"currency_offer_not_found"_s << u"This paid currency offer is no longer available."_s << u"Cette offre de monnaie premium n'est plus disponible."_s;
        QTest::newRow("invalid_currency_offer") << u"invalid_currency_offer"_s << u"This paid currency offer is no longer available."_s << u"Cette offre de monnaie premium n'est plus disponible."_s;
        QTest::newRow("release_not_found") << u"release_not_found"_s << u"No launcher release is available for this platform and channel."_s << u"Aucune version du lanceur n'est disponible pour cette plateforme et ce canal."_s;
        QTest::newRow("news_not_found") << u"news_not_found"_s << u"The requested news content is no longer available."_s << u"Le contenu d'actualité demandé n'est plus disponible."_s;
        QTest::newRow("news_asset_not_found") << u"news_asset_not_found"_s << u"The requested news content is no longer available."_s << u"Le contenu d'actualité demandé n'est plus disponible."_s;
        QTest::newRow("poll_already_answered") << u"poll_already_answered"_s << u"You have already answered this poll."_s << u"Vous avez déjà répondu à ce sondage."_s;
        QTest::newRow("poll_installation_already_answered") << u"poll_installation_already_answered"_s << u"You have already answered this poll."_s << u"Vous avez déjà répondu à ce sondage."_s;
        QTest::newRow("poll_closed") << u"poll_closed"_s << u"This poll is closed."_s << u"Ce sondage est fermé."_s;
        QTest::newRow("poll_not_found") << u"poll_not_found"_s << u"This poll is no longer available."_s << u"Ce sondage n'est plus disponible."_s;
        QTest::newRow("invalid_poll_response") << u"invalid_poll_response"_s << u"Choose valid answers before submitting."_s << u"Choisissez des réponses valides avant d'envoyer."_s;
        QTest::newRow("rate_limited") << u"rate_limited"_s << u"Too many requests. Please wait a moment and try again."_s << u"Trop de requêtes. Patientez un instant, puis réessayez."_s;
        QTest::newRow("diagnostics_unavailable") << u"diagnostics_unavailable"_s << u"A launcher service is temporarily unavailable."_s << u"Un service du lanceur est temporairement indisponible."_s;
        // The last four codes except for rate limiting and diagnostics share one neutral text, so
        // the user sees no technical cause such as a size limit or a wrong method.
        QTest::newRow("request_too_large") << u"request_too_large"_s << u"The request could not be completed. Please try again."_s << u"La demande n’a pas pu être traitée. Veuillez réessayer."_s;
        QTest::newRow("query_too_large") << u"query_too_large"_s << u"The request could not be completed. Please try again."_s << u"La demande n’a pas pu être traitée. Veuillez réessayer."_s;
        QTest::newRow("method_not_allowed") << u"method_not_allowed"_s << u"The request could not be completed. Please try again."_s << u"La demande n’a pas pu être traitée. Veuillez réessayer."_s;
        QTest::newRow("not_found") << u"not_found"_s << u"The request could not be completed. Please try again."_s << u"La demande n’a pas pu être traitée. Veuillez réessayer."_s;
    }

    void codeTable()
    {
        // QFETCH finds the column by the variable's name, and the type must be the one given to
        // addColumn, so renaming a column means renaming it here too.
        QFETCH(QString, code);
        QFETCH(QString, english);
        QFETCH(QString, french);
        const HttpResponse response = failed(errorBody(code));
        QCOMPARE(LauncherApiError::parse(response), code);
        // Read before the translator is installed, so this is the source text. The same response
        // is used again below, which means the text has to be looked up on every call: one cached
        // here would come back in English and fail the French comparison.
        QCOMPARE(LauncherApiError::userMessage(response), english);

        QTranslator translator;
        // The path points into the Qt resources, so the compiled translation has to be built into
        // the test program. Without this check, a missing file would show up only as a puzzling
        // mismatch of texts.
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCoreApplication::installTranslator(&translator);
        const QString translated = LauncherApiError::userMessage(response);
        // The translator is removed before the comparison because a failing QCOMPARE returns from
        // the function at once. The text was stored beforehand, so removal does not affect it.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(translated, french);
    }

    // The same known code is sent with different statuses. The last row goes furthest: status 200
    // and no error string, where the code in the body must still decide the text.
    void statusPlaysNoPart_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("401") << 401 << u"Launcher backend request failed: x"_s;
        QTest::newRow("400") << 400 << u"Launcher backend request failed: x"_s;
        QTest::newRow("200 without error") << 200 << QString();
    }

    void statusPlaysNoPart()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        const HttpResponse response = failed(errorBody(u"invalid_credentials"_s, u"Secret backend detail"_s), status, error);
        const QString message = LauncherApiError::userMessage(response);
        QCOMPARE(message, u"The username or password is incorrect."_s);
        // The equality above already rules this out. The separate check states the rule itself:
        // the backend's message must not reach the user, even if the expected wording changes
        // later.
        QVERIFY(!message.contains(u"Secret backend detail"_s));
    }

    // Covers the edges of what counts as a usable code and which general text follows. An empty
    // expected code means that parse() rejected the body, and then only the error string decides:
    // non-blank gives the unreachable text, blank gives the unknown one.
    void generalTexts_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        const QString transportError = u"Launcher backend request failed: Connection refused"_s;
        // Surrounding spaces are dropped before the lookup, so " rate_limited " gives the code
        // "rate_limited" and its own text, not the general rejection.
        QTest::newRow("padded code") << errorBody(u" rate_limited "_s) << QString() << u"rate_limited"_s
                                     << u"Too many requests. Please wait a moment and try again."_s;
        // A well-formed code outranks the transport error: although the error says the connection
        // was refused, the backend evidently answered, so the text is the rejection.
        QTest::newRow("unknown usable code") << errorBody(u"quota_exceeded"_s) << transportError
                                             << u"quota_exceeded"_s << rejected;
        QTest::newRow("unknown code, no error") << errorBody(u"x9_"_s) << QString() << u"x9_"_s << rejected;
        // The length limit is inclusive. 64 letters are returned as a code and count as a
        // rejection, while 65 in the next two rows give no code and fall through to the error
        // string.
        QTest::newRow("64 characters") << errorBody(u"a"_s.repeated(64)) << QString() << u"a"_s.repeated(64)
                                       << rejected;
        QTest::newRow("65 characters, transport error") << errorBody(u"a"_s.repeated(65)) << transportError
                                                        << QString() << unreachable;
        QTest::newRow("65 characters, no error") << errorBody(u"a"_s.repeated(65)) << QString() << QString()
                                                 << unknown;
        // Case is not folded. With its capital letter this is no usable code, so it neither
        // matches the known "invalid_credentials" nor counts as a rejection.
        QTest::newRow("upper case") << errorBody(u"Invalid_credentials"_s) << transportError << QString()
                                    << unreachable;
        // A digit may not come first, although "x9_" above shows that digits and underscores are
        // accepted later in the code.
        QTest::newRow("leading digit") << errorBody(u"1rate_limited"_s) << QString() << QString() << unknown;
        QTest::newRow("hyphen") << errorBody(u"rate-limited"_s) << QString() << QString() << unknown;
        QTest::newRow("empty code") << errorBody(QString()) << transportError << QString() << unreachable;
        // The explicit QByteArray is needed because Qt Test stores a plain string literal as a
        // QString, which would not match the type of the body column.
        QTest::newRow("code is a number") << QByteArray("{\"error\":{\"code\":42}}") << transportError << QString()
                                          << unreachable;
        QTest::newRow("error is a string") << QByteArray("{\"error\":\"rate_limited\"}") << QString() << QString()
                                           << unknown;
        QTest::newRow("top level array") << QByteArray("[{\"error\":{\"code\":\"rate_limited\"}}]") << QString()
                                         << QString() << unknown;
        QTest::newRow("not json") << QByteArray("<html>502</html>") << transportError << QString() << unreachable;
        // The body has to be valid JSON as a whole. The object at the start holds a known code,
        // but the extra "x" after it makes the result empty.
        QTest::newRow("trailing garbage") << QByteArray("{\"error\":{\"code\":\"rate_limited\"}} x") << QString()
                                          << QString() << unknown;
        QTest::newRow("empty body, transport error") << QByteArray() << transportError << QString() << unreachable;
        // An error made only of spaces counts as no error, so this row expects the same text as
        // the one with an empty string.
        QTest::newRow("empty body, blank error") << QByteArray() << u"  "_s << QString() << unknown;
        QTest::newRow("empty body, no error") << QByteArray() << QString() << QString() << unknown;
    }

    void generalTexts()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const HttpResponse response = failed(body, 400, error);
        QCOMPARE(LauncherApiError::parse(response), code);
        QCOMPARE(LauncherApiError::userMessage(response), message);
    }

    void generalTextsInFrench()
    {
        QTranslator translator;
        QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
        QCoreApplication::installTranslator(&translator);
        // A failing QCOMPARE leaves the function early, so the removal is tied to scope exit. The
        // guard is declared after the translator and therefore runs before the translator is
        // destroyed.
        auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

        QCOMPARE(LauncherApiError::unknownErrorMessage(), u"Une erreur inconnue s’est produite. Veuillez nous contacter."_s);
        // The three calls walk through the fallbacks in turn: no code and no error gives the
        // unknown text, no code with the default error gives the unreachable one, and a
        // well-formed unknown code gives the rejection.
        QCOMPARE(LauncherApiError::userMessage(failed(QByteArray(), 0, QString())),
                 u"Une erreur inconnue s’est produite. Veuillez nous contacter."_s);
        QCOMPARE(LauncherApiError::userMessage(failed(QByteArray())),
                 u"Le service du lanceur est injoignable. Vérifiez votre connexion et réessayez."_s);
        QCOMPARE(LauncherApiError::userMessage(failed(errorBody(u"something_new"_s))),
                 u"Le service du lanceur a rejeté la requête. Vérifiez vos informations, puis réessayez."_s);
        // The lookup does not depend on the language.
        QCOMPARE(LauncherApiError::parse(failed(errorBody(u"poll_closed"_s))), u"poll_closed"_s);
    }

    void unknownErrorMessage()
    {
        // Expects the English source text, so it also depends on the tests before it having taken
        // their translator away.
        QCOMPARE(LauncherApiError::unknownErrorMessage(), unknown);
    }
};

// Creates a QCoreApplication without a GUI, which installing translators requires, and then runs
// the tests. Because the class with Q_OBJECT is defined in a .cpp file, its generated moc code has
// to be included after it.
QTEST_GUILESS_MAIN(LauncherApiErrorTest)
#include "tst_launcherapierror.moc"
