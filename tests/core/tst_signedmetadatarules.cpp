#include <QTest>
#include <QUrl>
#include <QVersionNumber>

#include "core/SignedMetadataRules.h"

using namespace Qt::StringLiterals;

class SignedMetadataRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strictVersion_data();
    void strictVersion();
    void allowedHttpsUrl_data();
    void allowedHttpsUrl();
};

void SignedMetadataRulesTest::strictVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QString>("parsed");

    QTest::newRow("plain") << u"1.2.3"_s << true << u"1.2.3"_s;
    QTest::newRow("zeros") << u"0.0.0"_s << true << u"0.0.0"_s;
    QTest::newRow("pre-release and build") << u"1.2.3-beta.1+build.7"_s << true << u"1.2.3"_s;
    QTest::newRow("build only") << u"0.1.20+7"_s << true << u"0.1.20"_s;
    QTest::newRow("largest segment") << u"2147483647.0.1"_s << true << u"2147483647.0.1"_s;
    QTest::newRow("four segments") << u"1.2.3.4"_s << false << u"1.2.3.4"_s;
    QTest::newRow("prefix v") << u"v1.2.3"_s << false << u""_s;
    QTest::newRow("two segments") << u"1.2"_s << false << u"1.2"_s;
    QTest::newRow("1.0") << u"1.0"_s << false << u"1.0"_s;
    QTest::newRow("segment above int") << u"1.2.2147483648"_s << false << u"1.2"_s;
    QTest::newRow("leading zero") << u"1.02.0"_s << false << u"1.2.0"_s;
    QTest::newRow("empty pre-release") << u"1.2.3-"_s << false << u"1.2.3"_s;
    QTest::newRow("empty build part") << u"1.2.3+a..b"_s << false << u"1.2.3"_s;
    QTest::newRow("trailing line feed") << u"1.2.3\n"_s << false << u"1.2.3"_s;
    QTest::newRow("leading blank") << u" 1.2.3"_s << false << u"1.2.3"_s;
    QTest::newRow("trailing blank") << u"1.2.3 "_s << false << u"1.2.3"_s;
    QTest::newRow("empty") << QString() << false << u""_s;
}

void SignedMetadataRulesTest::strictVersion()
{
    QFETCH(QString, text);
    QFETCH(bool, strict);
    QFETCH(QString, parsed);

    QVersionNumber version(9, 9, 9);
    QCOMPARE(parseStrictVersion(text, version), strict);
    QCOMPARE(version, QVersionNumber::fromString(text));
    QCOMPARE(version.toString(), parsed);
}

void SignedMetadataRulesTest::allowedHttpsUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("https") << u"https://cdn.example.test/launcher/1.2.3.zip"_s << true;
    QTest::newRow("upper-case scheme") << u"HTTPS://cdn.example.test/a.zip"_s << true;
    QTest::newRow("with port and query") << u"https://cdn.example.test:8443/a.zip?x=1"_s << true;
    QTest::newRow("http") << u"http://cdn.example.test/a.zip"_s << false;
    QTest::newRow("http loopback") << u"http://127.0.0.1/a.zip"_s << false;
    QTest::newRow("ftp") << u"ftp://cdn.example.test/a.zip"_s << false;
    QTest::newRow("file") << u"file:///tmp/a.zip"_s << false;
    QTest::newRow("user information") << u"https://user@cdn.example.test/a.zip"_s << false;
    QTest::newRow("user and password") << u"https://user:secret@cdn.example.test/a.zip"_s << false;
    QTest::newRow("no host") << u"https:///a.zip"_s << false;
    QTest::newRow("relative") << u"/a.zip"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void SignedMetadataRulesTest::allowedHttpsUrl()
{
    QFETCH(QString, text);
    QFETCH(bool, allowed);
    QCOMPARE(isAllowedHttpsUrl(QUrl(text, QUrl::TolerantMode)), allowed);
}

QTEST_GUILESS_MAIN(SignedMetadataRulesTest)
#include "tst_signedmetadatarules.moc"
