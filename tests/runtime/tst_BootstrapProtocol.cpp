#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>
#include <QTranslator>

#include "diagnostics/DiagnosticsDocument.h"
#include "runtime/BootstrapProtocol.h"

using namespace Qt::StringLiterals;

namespace {

QByteArray result(const QByteArray &fields)
{
    return "{\"protocolVersion\":1," + fields + "}";
}

const QByteArray successResult = result(R"("ok":true,"processId":4242,"errorCode":0,"message":"")");

} // namespace

class BootstrapProtocolTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseResponse_data();
    void parseResponse();
    void invalidResponseIsLoggedWithItsDetail_data();
    void invalidResponseIsLoggedWithItsDetail();
    void cutLeavesNoPieceOfWhatTheReportHides_data();
    void cutLeavesNoPieceOfWhatTheReportHides();
    void textsStayEnglishInFrench();
};

void BootstrapProtocolTest::parseResponse_data()
{
    QTest::addColumn<QByteArray>("standardOutput");
    QTest::addColumn<QByteArray>("standardError");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("processId");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("message");

    const QString sizeLimit = u"The bootstrapper response exceeded its size limit."_s;
    const QString invalid = u"The 32-bit bootstrapper returned an invalid response."_s;
    const QString unsupported = u"The 32-bit bootstrapper protocol is not supported."_s;
    const QString missing = u"The bootstrapper response is missing required fields."_s;
    const QString inconsistent = u"The bootstrapper returned an inconsistent success result."_s;
    const QString couldNotStart = u"The 32-bit bootstrapper could not start the client."_s;

    QTest::newRow("success") << successResult << QByteArray() << 0 << false << true << true << 4242u << 0 << QString();
    QTest::newRow("success with exit code 1")
        << successResult << QByteArray() << 1 << false << true << false << 0u << 0 << couldNotStart;

    QByteArray exact = "free text\n" + successResult + "\n";
    exact.prepend(QByteArray(16384 - exact.size() - 1, 'x') + '\n');
    QCOMPARE(exact.size(), 16384);
    QTest::newRow("16384 bytes are read") << exact << QByteArray() << 0 << false << true << true << 4242u << 0
                                          << QString();
    QTest::newRow("16385 bytes of output") << QByteArray(1, 'y') + exact << QByteArray() << 0 << false << false
                                           << false << 0u << 0 << sizeLimit;
    QTest::newRow("16385 bytes of standard error") << successResult << QByteArray(16385, 'e') << 0 << false
                                                   << false << false << 0u << 0 << sizeLimit;
    QTest::newRow("16384 bytes of standard error") << successResult << QByteArray(16384, 'e') << 0 << false
                                                   << true << true << 4242u << 0 << QString();
    QTest::newRow("crash exit") << successResult << QByteArray() << 0 << true << false << false << 0u << 0
                                << u"The 32-bit bootstrapper crashed."_s;
    QTest::newRow("blank lines after the result")
        << "starting\n" + successResult + "\n   \n \t \n" << QByteArray() << 0 << false << true << true << 4242u
        << 0 << QString();
    QTest::newRow("nothing at all") << QByteArray() << QByteArray() << 0 << false << false << false << 0u << 0
                                    << invalid;
    QTest::newRow("array") << QByteArray("[1,2]\n") << QByteArray() << 0 << false << false << false << 0u << 0
                           << invalid;
    QTest::newRow("result before a last text line") << successResult + "\ndone\n" << QByteArray() << 0 << false
                                                    << false << false << 0u << 0 << invalid;
    QTest::newRow("protocol version 2")
        << QByteArray(R"({"protocolVersion":2,"ok":true,"processId":4242,"errorCode":0,"message":""})") << QByteArray()
        << 0 << false << false << false << 0u << 0 << unsupported;
    QTest::newRow("protocol version missing")
        << QByteArray(R"({"ok":true,"processId":4242,"errorCode":0,"message":""})") << QByteArray() << 0 << false
        << false << false << 0u << 0 << unsupported;
    QTest::newRow("protocol version 1.5")
        << QByteArray(R"({"protocolVersion":1.5,"ok":true,"processId":4242,"errorCode":0,"message":""})")
        << QByteArray() << 0 << false << false << false << 0u << 0 << unsupported;
    QTest::newRow("protocol version as text")
        << QByteArray(R"({"protocolVersion":"1","ok":true,"processId":4242,"errorCode":0,"message":""})")
        << QByteArray() << 0 << false << false << false << 0u << 0 << unsupported;
    QTest::newRow("process id as text") << result(R"("ok":true,"processId":"4242","errorCode":0,"message":"")")
                                        << QByteArray() << 0 << false << false << false << 0u << 0 << missing;
    QTest::newRow("ok missing") << result(R"("processId":4242,"errorCode":0,"message":"")") << QByteArray() << 0
                                << false << false << false << 0u << 0 << missing;
    QTest::newRow("ok as number") << result(R"("ok":1,"processId":4242,"errorCode":0,"message":"")") << QByteArray()
                                  << 0 << false << false << false << 0u << 0 << missing;
    QTest::newRow("error code missing") << result(R"("ok":true,"processId":4242,"message":"")") << QByteArray() << 0
                                        << false << false << false << 0u << 0 << missing;
    QTest::newRow("message null") << result(R"("ok":true,"processId":4242,"errorCode":0,"message":null)")
                                  << QByteArray() << 0 << false << false << false << 0u << 0 << missing;
    QTest::newRow("process id 4294967296")
        << result(R"("ok":true,"processId":4294967296,"errorCode":0,"message":"")") << QByteArray() << 0 << false
        << true << false << 0u << 0 << inconsistent;
    QTest::newRow("process id 4294967295")
        << result(R"("ok":true,"processId":4294967295,"errorCode":0,"message":"")") << QByteArray() << 0 << false
        << true << true << 4294967295u << 0 << QString();
    QTest::newRow("process id 0") << result(R"("ok":true,"processId":0,"errorCode":0,"message":"")")
                                  << QByteArray() << 0 << false << true << false << 0u << 0 << inconsistent;
    QTest::newRow("process id 12.5") << result(R"("ok":true,"processId":12.5,"errorCode":0,"message":"")")
                                     << QByteArray() << 0 << false << true << false << 0u << 0 << inconsistent;
    QTest::newRow("success with an error code")
        << result(R"("ok":true,"processId":4242,"errorCode":3,"message":"")") << QByteArray() << 0 << false << true
        << false << 4242u << 3 << inconsistent;
    QTest::newRow("failure with message and code")
        << result(R"("ok":false,"processId":0,"errorCode":-5,"message":"  no \n   access  ")") << QByteArray() << 1
        << false << true << false << 0u << -5
        << u"The 32-bit bootstrapper could not start the client: no access (bootstrapper error -5)."_s;
    QTest::newRow("failure with code only") << result(R"("ok":false,"processId":7,"errorCode":193,"message":" ")")
                                            << QByteArray() << 1 << false << true << false << 0u << 193
                                            << u"The 32-bit bootstrapper could not start the client (bootstrapper error 193)."_s;
    QTest::newRow("failure with message only")
        << result(R"("ok":false,"processId":0,"errorCode":0,"message":"disk full")") << QByteArray() << 0 << false
        << true << false << 0u << 0 << u"The 32-bit bootstrapper could not start the client: disk full"_s;
    QTest::newRow("failure with a %2 in the message")
        << result(R"("ok":false,"processId":0,"errorCode":9,"message":"odd %2 text")") << QByteArray() << 1 << false
        << true << false << 0u << 9
        << u"The 32-bit bootstrapper could not start the client: odd %2 text (bootstrapper error 9)."_s;
    const QByteArray longMessage(700, 'm');
    QTest::newRow("message cut to 500 characters")
        << result(R"("ok":false,"processId":0,"errorCode":0,"message":")" + longMessage + "\"") << QByteArray() << 1
        << false << true << false << 0u << 0
        << u"The 32-bit bootstrapper could not start the client: "_s + QString(500, u'm');
    // The cut counts UTF-16 units: a character outside the BMP across it is
    // left out whole, not halved into an unpaired surrogate.
    QTest::newRow("character across the cut")
        << result(R"("ok":false,"processId":0,"errorCode":0,"message":")" + QByteArray(499, 'm')
                  + "\xF0\x9F\x98\x80" + QByteArray(10, 'm') + "\"")
        << QByteArray() << 1 << false << true << false << 0u << 0
        << u"The 32-bit bootstrapper could not start the client: "_s + QString(499, u'm');
}

void BootstrapProtocolTest::parseResponse()
{
    QFETCH(QByteArray, standardOutput);
    QFETCH(QByteArray, standardError);
    QFETCH(int, exitCode);
    QFETCH(bool, crashed);
    QFETCH(QString, message);

    // Only an unreadable result is logged, and only when there is something to show.
    if (message == u"The 32-bit bootstrapper returned an invalid response."_s
        && !(standardOutput + standardError).trimmed().isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^invalid bootstrapper response: "_s));
    const BootstrapResponse response = BootstrapProtocol::parseResponse(
        standardOutput, standardError, exitCode, crashed ? QProcess::CrashExit : QProcess::NormalExit);
    QTEST(response.valid, "valid");
    QTEST(response.ok, "ok");
    QTEST(response.processId, "processId");
    QTEST(response.errorCode, "errorCode");
    QCOMPARE(response.message, message);
}

void BootstrapProtocolTest::invalidResponseIsLoggedWithItsDetail_data()
{
    QTest::addColumn<QByteArray>("standardOutput");
    QTest::addColumn<QByteArray>("standardError");
    QTest::addColumn<QString>("logged");

    const QByteArray longText = "  " + QByteArray(498, 'a') + QByteArray(100, 'b');
    QTest::newRow("first 500 bytes of output") << longText << QByteArray() << QString(498, u'a');
    QTest::newRow("standard error when it has content")
        << QByteArray("plain text\n") << QByteArray("  access denied\n") << u"access denied"_s;
    QTest::newRow("blank standard error falls back to output")
        << QByteArray("plain text\n") << QByteArray(" \n\t") << u"plain text"_s;
}

void BootstrapProtocolTest::invalidResponseIsLoggedWithItsDetail()
{
    QFETCH(QByteArray, standardOutput);
    QFETCH(QByteArray, standardError);
    QFETCH(QString, logged);

    QTest::ignoreMessage(QtWarningMsg, qPrintable(u"invalid bootstrapper response: "_s + logged));
    const BootstrapResponse response =
        BootstrapProtocol::parseResponse(standardOutput, standardError, 0, QProcess::NormalExit);
    QVERIFY(!response.valid);
    QCOMPARE(response.message, u"The 32-bit bootstrapper returned an invalid response."_s);
}

void BootstrapProtocolTest::cutLeavesNoPieceOfWhatTheReportHides_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hidden");
    QTest::addColumn<QString>("explanation");

    // 490 characters first: the cut at 500 falls inside what follows them.
    const QString head = QString(489, u'x') + u' ';
    QTest::newRow("home folder") << head + u"/home/mira.smith/Games/Halvern.dll was not found"_s << u"mir"_s
                                 << head + u"%USERPROFI"_s;
    QTest::newRow("id") << head + u"0f8fad5b-d9cb-469f-a165-70867728950e is not a session"_s << u"0f8fad5b"_s
                        << head + u"<redacted-"_s;
    QTest::newRow("e-mail address") << head + u"mira.smith@example.org is locked"_s << u"mira"_s
                                    << head + u"<redacted-"_s;
}

// The message is the launch failure that goes into the diagnostics report,
// redacted there; a piece of a home folder, an id or an address left by the
// cut is no longer known as one, and would leave the machine.
void BootstrapProtocolTest::cutLeavesNoPieceOfWhatTheReportHides()
{
    QFETCH(QString, text);
    QFETCH(QString, hidden);
    QFETCH(QString, explanation);
    const QByteArray home = qgetenv("HOME");
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", home); });
    qputenv("HOME", "/home/mira.smith");

    const BootstrapResponse response = BootstrapProtocol::parseResponse(
        result(R"("ok":false,"processId":0,"errorCode":0,"message":")" + text.toUtf8() + "\""), QByteArray(), 1,
        QProcess::NormalExit);
    const QString reported = redactDetail(response.message);
    QVERIFY2(!reported.contains(hidden), qPrintable(reported.right(40)));
    QCOMPARE(response.message, u"The 32-bit bootstrapper could not start the client: "_s + explanation);
}

void BootstrapProtocolTest::textsStayEnglishInFrench()
{
    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const BootstrapResponse response = BootstrapProtocol::parseResponse(QByteArray(), QByteArray(), 0,
                                                                        QProcess::CrashExit);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(response.message, u"The 32-bit bootstrapper crashed."_s);
}

QTEST_GUILESS_MAIN(BootstrapProtocolTest)
#include "tst_BootstrapProtocol.moc"
