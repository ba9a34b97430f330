/*
 * Checks how free text is stripped of personal details before it goes into a diagnostics document,
 * and how the launcher and session documents are laid out as JSON, down to their bytes. Qt Test
 * pairs each slot ending in _data with the slot of the same name: the first fills a table, the
 * second runs once per row and reads its columns with QFETCH. The redaction tests steer the code
 * through the HOME environment variable, which the whole process shares, so it is saved once at
 * the start and put back after every run. The document tests compare text rather than parsed
 * values, so that member order and number format count too.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

#include "diagnostics/DiagnosticsDocument.h"
#include "diagnostics/TelemetryRecord.h"
#include "diagnostics/TelemetryRecordList.h"

using namespace Qt::StringLiterals;

class DiagnosticsDocumentTest : public QObject
{
    Q_OBJECT

private:
    // Holds HOME as it was before any test replaced it.
    QByteArray savedHome;

private Q_SLOTS:
    // Qt Test calls this once, ahead of the first test, so the value is read before any qputenv
    // below can change it.
    void initTestCase() { savedHome = qgetenv("HOME"); }
    // Runs after every data row, also when a check in it failed and returned early, so a made-up
    // home folder cannot leak into the next test.
    void cleanup() { qputenv("HOME", savedHome); }

    // Each row sets its own home folder, the text to redact and the exact result. Rows that are
    // not about the home folder share one, so that only the rule they name is at work.
    void redaction_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("expected");

        const QString home = u"/home/Mira.Vale"_s;
        // Three control characters in a row end as a single space, and the home folder is found
        // although its letters differ in case.
        QTest::newRow("control characters and home in other case")
            << home << u"word\r\n\t/HOME/mira.vale/saves/a.dat"_s << u"word %USERPROFILE%/saves/a.dat"_s;
        QTest::newRow("home with backslashes")
            << home << u"cannot open \\home\\MIRA.VALE\\game.pak"_s << u"cannot open %USERPROFILE%\\game.pak"_s;
        QTest::newRow("home percent-encoded in a url")
            << u"/home/user name"_s << u"cannot open file:///home/user%20name/x.dat"_s
            << u"cannot open file://%USERPROFILE%/x.dat"_s;
        // The accented letter is two bytes in UTF-8, hence the two escapes. Both spellings, %c3%a9
        // and %C3%A9, stand in one text, so every occurrence has to be replaced, not just the
        // first.
        QTest::newRow("home percent-encoded, hex digits in either case")
            << u"/home/Jos\u00e9 Vale"_s << u"at file:///home/jos%c3%a9%20vale/a and file:///home/Jos%C3%A9%20Vale/b"_s
            << u"at file://%USERPROFILE%/a and file://%USERPROFILE%/b"_s;
        // The control characters of the detail become spaces before the
        // home folder is looked for; a home folder that holds one is
        // still found.
        QTest::newRow("home holding a tab")
            << u"/home/Mira\tVale"_s << u"cannot open /home/Mira\tVale/a.dat"_s
            << u"cannot open %USERPROFILE%/a.dat"_s;
        // Covers two things at once: the line feed inside the folder name must not hide the match,
        // and the one at the end of the text is trimmed away.
        QTest::newRow("home holding a line feed, backslashed")
            << u"/home/Mira\nVale"_s << u"cannot open \\home\\mira\nvale\\a.dat\n"_s
            << u"cannot open %USERPROFILE%\\a.dat"_s;
        QTest::newRow("home holding a run of control characters")
            << u"/home/Mira\r\n\x7fVale"_s << u"at /home/Mira\r\n\x7fVale/b"_s << u"at %USERPROFILE%/b"_s;
        QTest::newRow("home holding a tab, percent-encoded in a url")
            << u"/home/Mira\tVale"_s << u"cannot open file:///home/Mira%09Vale/x.dat"_s
            << u"cannot open file://%USERPROFILE%/x.dat"_s;
        // With "/" as home, a plain replacement would turn every slash of every path into the
        // placeholder.
        QTest::newRow("root home is left alone") << u"/"_s << u"cannot open /srv/game.pak"_s << u"cannot open /srv/game.pak"_s;
        // Only the query and the fragment are hidden. Host, port and path stay readable, and the
        // fragment ends at the blank, so the server's reply survives.
        QTest::newRow("transfer error with signed url")
            << home
            << u"Artifact download failed: Error transferring http://127.0.0.1:8080/files/game.pak?sig=c2VjcmV0&exp=9#frag - server replied: Not Found"_s
            << u"Artifact download failed: Error transferring http://127.0.0.1:8080/files/game.pak?<redacted>#<redacted> - server replied: Not Found"_s;
        // The full stop after "frag" disappears with the fragment, since nothing but white space
        // or the end of the text closes it here.
        QTest::newRow("user information")
            << home << u"from https://user:pw@cdn.test/f?sig=abc#frag."_s
            << u"from https://<redacted>@cdn.test/f?<redacted>#<redacted>"_s;
        QTest::newRow("url without secrets") << home << u"see https://cdn.test/a/b now"_s << u"see https://cdn.test/a/b now"_s;
        // Two rules meet in one URL: the identifier in the path and the query are replaced
        // separately, and the rest of the path stays.
        QTest::newRow("guid in a url path")
            << home << u"GET https://h.test/v/0F8FAD5B-D9CB-469F-A165-70867728950E?x=1"_s
            << u"GET https://h.test/v/<redacted-id>?<redacted>"_s;
        QTest::newRow("guid alone, either case")
            << home << u"ticket 0f8fad5b-d9cb-469f-a165-70867728950e and 0F8FAD5B-D9CB-469F-A165-70867728950E"_s
            << u"ticket <redacted-id> and <redacted-id>"_s;
        // The first value has nine hex digits in its leading group and the second has thirteen in
        // its last, so neither counts as an identifier and both pass unchanged.
        QTest::newRow("guid glued to more digits")
            << home << u"a0f8fad5b-d9cb-469f-a165-70867728950e 0f8fad5b-d9cb-469f-a165-70867728950e1"_s
            << u"a0f8fad5b-d9cb-469f-a165-70867728950e 0f8fad5b-d9cb-469f-a165-70867728950e1"_s;
        QTest::newRow("e-mail address")
            << home << u"account mira.vale+x@example.net refused"_s << u"account <redacted-email> refused"_s;
        // The no-break space U+00A0 counts as white space: the whole run around it shrinks to one
        // blank, and both ends are trimmed.
        QTest::newRow("white space") << home << u"  a \u00a0  b  "_s << u"a b"_s;
        QTest::newRow("empty") << home << QString() << QString();
        // The cut counts UTF-16 units but never parts a surrogate pair: a
        // lone half is no character, and strict JSON readers refuse it.
        const QString smile = u"\U0001F600"_s;
        // The limit is 900 units. After 899 letters the pair would fill units 900 and 901, so it
        // is dropped whole and the result is one unit short of the limit.
        QTest::newRow("pair across the cut")
            << home << QString(899, u'x') + smile + u"tail"_s << QString(899, u'x');
        // Here 898 letters and the two halves make exactly 900, so the pair stays.
        QTest::newRow("pair ending at the cut")
            << home << QString(898, u'x') + smile + u"tail"_s << QString(898, u'x') + smile;
        QTest::newRow("pair after the cut") << home << QString(900, u'x') + smile << QString(900, u'x');
        // Outside text may hold a lone half itself: a "\ud800" escape in
        // the bootstrapper's answer, a Windows file name.
        QTest::newRow("lone halves")
            << home << u"a"_s + QChar(0xd800) + u"b "_s + QChar(0xdc00) + u"c"_s + smile + QChar(0xd83d)
            << u"a\ufffdb \ufffdc"_s + smile + u"\ufffd"_s;
    }

    void redaction()
    {
        QFETCH(QString, home);
        QFETCH(QString, detail);
        QFETCH(QString, expected);
        // HOME changes from row to row within one process, so these rows pass only if redactDetail
        // goes by the current value and not by one remembered from an earlier call.
        qputenv("HOME", home.toUtf8());
        QCOMPARE(redactDetail(detail), expected);
    }

    // Folders named after the account outside the home folder: removable and
    // second drives mounted for the user, or the home folder's real place.
    void loginNameInPaths_data()
    {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("expected");
        // The rows are built from the account that runs the test, so they hold on any machine.
        // getpwuid returns null when the user has no entry, and its result lies in storage that a
        // later call may overwrite, so the name is copied into a QString straight after the check.
        const passwd *account = ::getpwuid(::geteuid());
        QVERIFY(account && account->pw_name[0] != '\0');
        const QString login = QString::fromLocal8Bit(account->pw_name);
        QTest::newRow("drive mounted for the user")
            << u"Could not write /run/media/%1/Games/Varnoke/data.pak (system error 13)"_s.arg(login)
            << u"Could not write /run/media/%USERNAME%/Games/Varnoke/data.pak (system error 13)"_s;
        // A colon and a closing full stop both end the name, and stay in the text after it.
        QTest::newRow("other letter case, end of the path")
            << u"missing /media/%1: gone, /media/%1."_s.arg(login.toUpper())
            << u"missing /media/%USERNAME%: gone, /media/%USERNAME%."_s;
        QTest::newRow("home folder's real place")
            << u"cannot open /var/home/%1/x.dat"_s.arg(login) << u"cannot open /var/home/%USERNAME%/x.dat"_s;
        QTest::newRow("backslashes") << u"at D:\\%1\\game"_s.arg(login) << u"at D:\\%USERNAME%\\game"_s;
        // The name must fill a whole path segment. A dot followed by more letters, as in ".old",
        // belongs to the segment, unlike the full stop that ends the sentence in the row above.
        QTest::newRow("part of a longer name is kept")
            << u"/srv/%1-games/x /srv/x%1/y /srv/%1.old/z"_s.arg(login)
            << u"/srv/%1-games/x /srv/x%1/y /srv/%1.old/z"_s.arg(login);
    }

    void loginNameInPaths()
    {
        QFETCH(QString, detail);
        QFETCH(QString, expected);
        // A fixed home folder keeps the home rule away from these paths, so what is replaced must
        // come from the login name.
        qputenv("HOME", "/home/Mira.Vale");
        QCOMPARE(redactDetail(detail), expected);
    }

    // Paths that the system resolves (the launcher's own folder, taken from
    // the running program) name the home folder by its real place when the
    // home folder, or a folder above it, is a link; that place need not
    // carry the login name.
    void homeFolderBehindALink_data()
    {
        // All three are relative to a temporary folder: the link to create, the folder HOME names,
        // and where that folder really lies.
        QTest::addColumn<QString>("linked");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("real");
        QTest::newRow("home folder a link") << u"home"_s << u"home"_s << u"data/Mira Vale files"_s;
        QTest::newRow("folder above it a link") << u"people"_s << u"people/mv"_s << u"disk/staff/mv"_s;
        // Replacing the shorter "mira" inside "mira-files" would leave "%USERPROFILE%-files", so a
        // match has to end where the folder name ends.
        QTest::newRow("real place begins with the home folder's name")
            << u"mira"_s << u"mira"_s << u"mira-files"_s;
    }

    void homeFolderBehindALink()
    {
        QFETCH(QString, linked);
        QFETCH(QString, home);
        QFETCH(QString, real);
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        // The temporary folder may itself be reached through a link. Resolving it first makes
        // realPlace a path the system would report, which the comparison with canonicalPath below
        // depends on.
        const QDir base(QFileInfo(temporary.path()).canonicalFilePath());
        const QString realPlace = base.filePath(real);
        // When the link is the home folder, it points at the real place. When it is the folder
        // above, it points at the parent: people leads to disk/staff, so people/mv resolves to
        // disk/staff/mv.
        const QString linkTarget = linked == home ? realPlace : QFileInfo(realPlace).path();
        QVERIFY(QDir().mkpath(realPlace));
        QVERIFY(QFile::link(linkTarget, base.filePath(linked)));
        qputenv("HOME", QFile::encodeName(base.filePath(home)));
        // Confirms the set-up itself, so that a failure further down can only concern the
        // redaction.
        QCOMPARE(QDir(QDir::homePath()).canonicalPath(), realPlace);

        const QString detail = u"Wickrest32.exe was not found: %1/Apps/Tarnwick/Wickrest32.exe"_s.arg(realPlace);
        QCOMPARE(redactDetail(detail), u"Wickrest32.exe was not found: %USERPROFILE%/Apps/Tarnwick/Wickrest32.exe"_s);
        // The form with two arguments fills both places in one pass, so a percent sign in the
        // first path could not be taken for a place marker.
        const QString both = u"at %1/a and %2/b"_s.arg(base.filePath(home), realPlace);
        QCOMPARE(redactDetail(both), u"at %USERPROFILE%/a and %USERPROFILE%/b"_s);
    }

    void longDetailIsCut()
    {
        // The two leading blanks must go before the cut is made. Cutting first would leave only
        // 898 letters.
        const QString detail = u"  "_s + QString(2000, u'x');
        QCOMPARE(redactDetail(detail), QString(900, u'x'));
    }

    void launcherFailureDocument_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("gameId");
        QTest::addColumn<QString>("sentOperation");
        QTest::addColumn<QString>("sentGameId");
        QTest::newRow("kept") << u"game.launch"_s << u"varnoke-2006"_s << u"game.launch"_s << u"varnoke-2006"_s;
        // An operation with capitals is replaced by a fixed name, and so is an empty game id. The
        // document is still built rather than refused.
        QTest::newRow("capitals") << u"Game.Launch"_s << QString() << u"launcher.operation"_s << u"launcher"_s;
        QTest::newRow("blank") << u"game launch"_s << u"a b"_s << u"launcher.operation"_s << u"launcher"_s;
    }

    void launcherFailureDocument()
    {
        QFETCH(QString, operation);
        QFETCH(QString, gameId);
        QFETCH(QString, sentOperation);
        QFETCH(QString, sentGameId);
        const QByteArray body = buildLauncherFailureDocument(operation, gameId, u"it\nbroke"_s);
        // The anchors make the pattern cover the whole document, so an extra, missing or reordered
        // member fails. The groups capture, in order, process id, game id, error prefix,
        // operation, record time and session start. The line feed in the detail must arrive as a
        // blank.
        static const QRegularExpression shape(QString::fromLatin1(
            "^\\{\"clientBuildId\":\"unknown\",\"clientPid\":(\\d+),\"gameId\":\"([^\"]*)\",\"launcherVersion\":\"0\\.1\\"
            ".20\",\"origin\":\"launcher\",\"records\":\\[\\{\"detail\":\"it broke\",\"error\":\"([^\"]*)\\.failed\",\"even"
            "t\":\"launcher\\.operation\\.failed\",\"operation\":\"([^\"]*)\",\"severity\":\"error\",\"timestamp\":\"([^"
            "\"]*)\"\\}\\],\"schemaVersion\":1,\"sdkVersion\":\"unknown\",\"sessionStartedAt\":\"([^\"]*)\",\"summary\":"
            "\\{\"errorCount\":1\\},\"uploadId\":\"[0-9a-f]{64}\"\\}$"));
        const QRegularExpressionMatch match = shape.match(QString::fromUtf8(body));
        QVERIFY2(match.hasMatch(), body.constData());
        QCOMPARE(match.captured(1).toLongLong(), QCoreApplication::applicationPid());
        QCOMPARE(match.captured(2), sentGameId);
        QCOMPARE(match.captured(3), sentOperation);
        QCOMPARE(match.captured(4), sentOperation);
        // A launcher failure has no session of its own, so its record and its session start carry
        // the same moment.
        QCOMPARE(match.captured(5), match.captured(6));
        QVERIFY(QDateTime::fromString(match.captured(5), Qt::ISODateWithMs).isValid());
        QVERIFY(match.captured(5).endsWith(u'Z'));
    }

    void launcherFailureIdsDiffer()
    {
        const QByteArray first = buildLauncherFailureDocument(u"game.login"_s, u"g"_s, u"same"_s);
        const QByteArray second = buildLauncherFailureDocument(u"game.login"_s, u"g"_s, u"same"_s);
        // The inputs are equal, so the id must depend on more than them. Two bodies that failed to
        // parse would both give an undefined value, compare equal and fail here.
        QVERIFY(QJsonDocument::fromJson(first)["uploadId"_L1] != QJsonDocument::fromJson(second)["uploadId"_L1]);
    }

    void sessionVersions_data()
    {
        QTest::addColumn<QString>("sdkVersion");
        QTest::addColumn<QString>("buildId");
        QTest::addColumn<QString>("sentSdkVersion");
        QTest::addColumn<QString>("sentBuildId");
        const QString hex40 = u"0123456789abcdef0123456789abcdef01234567"_s;
        QTest::newRow("semantic with pre-release and build") << u"1.4.0-rc.1+7"_s << hex40 << u"1.4.0-rc.1+7"_s << hex40;
        // The two values are judged separately: a version with only two parts becomes "unknown"
        // while the build id beside it is kept.
        QTest::newRow("two parts") << u"1.4"_s << u"local"_s << u"unknown"_s << u"local"_s;
        QTest::newRow("leading v") << u"v1.4.0"_s << hex40.left(39) << u"unknown"_s << u"unknown"_s;
        // In a regular expression "$" also matches just before a final line feed, so a check that
        // ends in it would let these two values through.
        QTest::newRow("final line feed") << u"1.4.0\n"_s << u"local\n"_s << u"unknown"_s << u"unknown"_s;
        QTest::newRow("leading zero") << u"01.4.0"_s << u"unknown"_s << u"unknown"_s << u"unknown"_s;
    }

    void sessionVersions()
    {
        QFETCH(QString, sdkVersion);
        QFETCH(QString, buildId);
        QFETCH(QString, sentSdkVersion);
        QFETCH(QString, sentBuildId);
        TelemetrySessionSummary summary;
        summary.errorCount = 1;
        TelemetryRecordList records;
        records.append(QJsonObject{{u"event"_s, u"x"_s}});
        // The process id is the largest 32-bit unsigned value, which would come out as -1 if it
        // passed through a signed 32-bit integer. The start time has milliseconds, so that they
        // are seen to be written.
        const QByteArray body = buildSessionDocument(
            QString(64, u'a'), 4294967295U, QDateTime(QDate(2025, 3, 1), QTime(12, 30, 5, 250), Qt::UTC), sdkVersion,
            buildId, summary, records);
        // Stops just inside the summary, whose members are not this test's concern. The check of
        // the ending below covers what follows it.
        const QByteArray expectedHead = "{\"clientBuildId\":\"" + sentBuildId.toUtf8()
            + "\",\"clientPid\":4294967295,\"gameId\":\"varnoke-2006\",\"launcherVersion\":\"0.1.20\","
              "\"records\":[{\"event\":\"x\"}],\"schemaVersion\":1,\"sdkVersion\":\""
            + sentSdkVersion.toUtf8() + "\",\"sessionStartedAt\":\"2025-03-01T12:30:05.250Z\",\"summary\":{";
        QVERIFY2(body.startsWith(expectedHead), body.constData());
        QVERIFY(body.endsWith(",\"uploadId\":\"" + QByteArray(64, 'a') + "\"}"));
    }

    // The records, held as compact texts, are written between the other
    // members exactly as QJsonDocument writes the whole document.
    void sessionDocumentAsQtWritesIt_data()
    {
        QTest::addColumn<QJsonArray>("records");
        QTest::newRow("one") << QJsonArray{QJsonObject{{u"event"_s, u"x"_s}}};
        // Several records bring in the commas between them, which a single record never needs. The
        // exception code exceeds the signed 32-bit range, so it is given as a double, and must
        // still be written as plain digits.
        QTest::newRow("three with numbers and flags") << QJsonArray{
            QJsonObject{{u"event"_s, u"a"_s}, {u"frameCount"_s, 12}, {u"severity"_s, u"warning"_s}},
            QJsonObject{{u"event"_s, u"b"_s}, {u"windowVisible"_s, true}},
            QJsonObject{{u"event"_s, u"c.d"_s}, {u"exceptionCode"_s, 3221225477.0}, {u"timestamp"_s, u"t"_s}},
        };
    }

    void sessionDocumentAsQtWritesIt()
    {
        QFETCH(QJsonArray, records);
        TelemetryRecordList list;
        for (const QJsonValue &record : std::as_const(records))
            list.append(record.toObject());
        TelemetrySessionSummary summary;
        summary.warningCount = 2;
        // Needs more than 32 bits, so a narrower step on the way to the document would show.
        summary.peakWorkingSetBytes = 123456789012;
        const QDateTime startedAt(QDate(2025, 3, 1), QTime(12, 30, 5, 250), Qt::UTC);
        const QString uploadId(64, u'f');
        const QByteArray body =
            buildSessionDocument(uploadId, 77, startedAt, u"1.2.3"_s, u"local"_s, summary, list);
        // The insertion order does not matter, since QJsonObject keeps its keys sorted. The
        // summary comes from summaryObject, so what is tested is its place in the document.
        const QJsonObject expected{
            {u"clientBuildId"_s, u"local"_s},
            {u"clientPid"_s, 77},
            {u"gameId"_s, u"varnoke-2006"_s},
            {u"launcherVersion"_s, u"0.1.20"_s},
            {u"records"_s, records},
            {u"schemaVersion"_s, 1},
            {u"sdkVersion"_s, u"1.2.3"_s},
            {u"sessionStartedAt"_s, u"2025-03-01T12:30:05.250Z"_s},
            {u"summary"_s, summaryObject(summary)},
            {u"uploadId"_s, uploadId},
        };
        QCOMPARE(body, QJsonDocument(expected).toJson(QJsonDocument::Compact));
    }
};

// Provides a main function with a QCoreApplication, so the tests run without a display. The moc
// output is included after it because the class with Q_OBJECT is declared in a source file and not
// in a header.
QTEST_GUILESS_MAIN(DiagnosticsDocumentTest)
#include "tst_diagnostics_document.moc"
