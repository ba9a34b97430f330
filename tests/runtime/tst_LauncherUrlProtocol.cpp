/*
 * Checks which payment callback URLs the launcher accepts and how it registers itself as the
 * handler of the halvern-launcher scheme on a freedesktop system. The URL tests feed strings and
 * argument lists to the two lookup functions; the others run registerLauncherUrlProtocol and
 * compare the desktop entry and mimeapps.list byte for byte. Those two files are the state the
 * tests share, so init removes them before each test function and data row. QStandardPaths
 * supplies their locations, so the environment decides which files are removed and written.
 * Expected Exec values are also parsed back by execArguments, a check on the escaping in the table
 * itself.
 */
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include "runtime/LauncherUrlProtocol.h"

using namespace Qt::StringLiterals;

namespace {

QString desktopEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + u"/applications/halvern-launcher.desktop"_s;
}

QString mimeAppsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/mimeapps.list"_s;
}

// A file that is missing or cannot be opened reads as empty, so a comparison only proves that the
// file exists when the expected content is not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, since QFile does not, and replaces any earlier content. A
// short write counts as failure.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The complete expected file. The Exec value goes in as given, so callers pass it already quoted
// and escaped, with the %u field code included.
QByteArray desktopEntry(const QByteArray &execValue)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Halvern Launcher\n"
           "Comment=URL:Halvern Launcher Protocol\n"
           "Exec=" + execValue + "\n"
           "NoDisplay=true\n"
           "MimeType=x-scheme-handler/halvern-launcher;\n";
}

// Reads an Exec value back the way a desktop environment does: the string
// escapes first, then the quoting of the arguments, then "%%".
QStringList execArguments(const QString &value)
{
    // First pass, string escapes: \s, \n and \t become whitespace, and any other character after a
    // backslash stands for itself. Four backslashes in the file leave two here, and the quoting
    // pass below turns those into one. A lone backslash at the very end is kept.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == u'\\' && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            unescaped += next == u's' ? u' ' : next == u'n' ? u'\n' : next == u't' ? u'\t' : next;
        } else {
            unescaped += value.at(i);
        }
    }
    QStringList arguments;
    QString current;
    bool quoted = false;
    bool inArgument = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped.at(i);
        if (quoted) {
            // Inside quotes a backslash makes the next character literal, so an escaped quote does
            // not end the argument. Outside quotes a backslash is an ordinary character.
            if (c == u'\\' && i + 1 < unescaped.size())
                current += unescaped.at(++i);
            else if (c == u'"')
                quoted = false;
            else
                current += c;
        } else if (c == u'"') {
            // The opening quote alone starts an argument, so "" would yield an empty argument
            // instead of none.
            quoted = inArgument = true;
        } else if (c == u' ') {
            // Several spaces in a row, or leading ones, add no empty arguments, because inArgument
            // is false between arguments.
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no space after it to end it, so it is added here.
    if (inArgument)
        arguments.append(current);
    // Done last and per argument: "%%u" becomes the plain text "%u", while a field code with a
    // single percent sign, such as the final %u, stays as it is.
    for (QString &argument : arguments)
        argument.replace(u"%%"_s, u"%"_s);
    return arguments;
}

} // namespace

class LauncherUrlProtocolTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void recognisesPaymentCallbacks_data();
    void recognisesPaymentCallbacks();
    void findsTheCallbackArgument_data();
    void findsTheCallbackArgument();
    void writesDesktopEntry_data();
    void writesDesktopEntry();
    void refusesUnusablePaths_data();
    void refusesUnusablePaths();
    void setsOnlyItsOwnDefaultHandler_data();
    void setsOnlyItsOwnDefaultHandler();
    void failureKeepsWhatWasWritten();
    void linkedMimeAppsListStaysALink();
};

// The no-file row and the checks that a refusal writes nothing rely on this clean start.
// QFile::remove takes away a symbolic link rather than its target, but it cannot remove a folder.
void LauncherUrlProtocolTest::init()
{
    QFile::remove(desktopEntryPath());
    QFile::remove(mimeAppsPath());
}

void LauncherUrlProtocolTest::recognisesPaymentCallbacks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("credited") << u"halvern-launcher://market/payment-complete?status=credited"_s << true;
    QTest::newRow("pending") << u"halvern-launcher://market/payment-complete?status=pending"_s << true;
    QTest::newRow("failed") << u"halvern-launcher://market/payment-complete?status=failed"_s << true;
    QTest::newRow("cancelled") << u"halvern-launcher://market/payment-cancelled?status=cancelled"_s << true;
    // QUrl lowercases scheme and host while parsing, so their case does not matter. The path, key
    // and status rows below show that case does matter there.
    QTest::newRow("scheme and host case") << u"HALVERN-LAUNCHER://MARKET/payment-complete?status=pending"_s << true;
    // Percent encoding is undone before the comparison: %65 is "e", %2D in the next row is "-" and
    // %61 in the one after is "a".
    QTest::newRow("encoded status") << u"halvern-launcher://market/payment-complete?status=cr%65dited"_s << true;
    QTest::newRow("encoded path") << u"halvern-launcher://market/payment%2Dcomplete?status=credited"_s << true;
    QTest::newRow("encoded key") << u"halvern-launcher://market/payment-cancelled?st%61tus=cancelled"_s << true;

    QTest::newRow("path case") << u"halvern-launcher://market/Payment-Complete?status=pending"_s << false;
    QTest::newRow("other scheme") << u"https://market/payment-complete?status=credited"_s << false;
    QTest::newRow("other host") << u"halvern-launcher://shop/payment-complete?status=credited"_s << false;
    QTest::newRow("no host") << u"halvern-launcher:/payment-complete?status=credited"_s << false;
    QTest::newRow("user info") << u"halvern-launcher://u@market/payment-complete?status=credited"_s << false;
    QTest::newRow("port") << u"halvern-launcher://market:80/payment-complete?status=credited"_s << false;
    QTest::newRow("fragment") << u"halvern-launcher://market/payment-complete?status=credited#x"_s << false;
    // A bare "#" is a fragment that is present but empty, so testing only for an empty fragment
    // text would let this row through.
    QTest::newRow("empty fragment") << u"halvern-launcher://market/payment-complete?status=credited#"_s << false;
    QTest::newRow("trailing slash") << u"halvern-launcher://market/payment-complete/?status=credited"_s << false;
    QTest::newRow("other path") << u"halvern-launcher://market/payment?status=credited"_s << false;
    QTest::newRow("no query") << u"halvern-launcher://market/payment-complete"_s << false;
    // The query must hold exactly one item; even repeating the same valid status, as in the next
    // row, is refused.
    QTest::newRow("second item") << u"halvern-launcher://market/payment-complete?status=credited&x=1"_s << false;
    QTest::newRow("status twice") << u"halvern-launcher://market/payment-complete?status=credited&status=credited"_s
                                  << false;
    QTest::newRow("other key") << u"halvern-launcher://market/payment-complete?state=credited"_s << false;
    QTest::newRow("key case") << u"halvern-launcher://market/payment-complete?Status=credited"_s << false;
    QTest::newRow("status case") << u"halvern-launcher://market/payment-complete?status=Credited"_s << false;
    // Each path has its own set of statuses: "cancelled" belongs only to payment-cancelled, and
    // the next row checks the opposite mix.
    QTest::newRow("cancelled on complete") << u"halvern-launcher://market/payment-complete?status=cancelled"_s
                                           << false;
    QTest::newRow("credited on cancelled") << u"halvern-launcher://market/payment-cancelled?status=credited"_s
                                           << false;
    QTest::newRow("empty") << QString() << false;
}

void LauncherUrlProtocolTest::recognisesPaymentCallbacks()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    // Strict parsing leaves a malformed string as an invalid QUrl instead of repairing it.
    QCOMPARE(isPaymentCallbackUrl(QUrl(url, QUrl::StrictMode)), accepted);
}

void LauncherUrlProtocolTest::findsTheCallbackArgument_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("found");

    const QString credited = u"halvern-launcher://market/payment-complete?status=credited"_s;
    const QString cancelled = u"halvern-launcher://market/payment-cancelled?status=cancelled"_s;
    QTest::newRow("none") << QStringList{u"/opt/tarnwick"_s} << QString();
    // The first argument is the program's own name, so even an acceptable URL in that position is
    // not found.
    QTest::newRow("program itself is skipped") << QStringList{credited} << QString();
    QTest::newRow("third after unrelated") << QStringList{u"/opt/tarnwick"_s, u"--update-ack"_s, credited}
                                           << credited;
    // An argument with the right scheme and host but an unknown path does not stop the search; of
    // the two acceptable URLs after it, the earlier one is returned.
    QTest::newRow("first acceptable wins") << QStringList{u"p"_s, u"halvern-launcher://market/x"_s, cancelled, credited}
                                           << cancelled;
    QTest::newRow("not strict") << QStringList{u"p"_s, credited + u" x"_s} << QString();

    // The padding is computed to reach the length exactly: 58 characters of URL, 3 of "&x=" and
    // 1988 times "a" make 2049. The search must pass over it and still find the next argument.
    QTest::newRow("2049 characters skipped")
        << QStringList{u"p"_s, credited + u"&x="_s + QString(2049 - credited.size() - 3, u'a'), cancelled}
        << cancelled;
}

void LauncherUrlProtocolTest::findsTheCallbackArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, found);
    const std::optional<QUrl> url = findLauncherUrlArgument(arguments);
    // An empty string in the table means that no URL is expected. Checking this first means the
    // text comparison below is skipped only when none was due.
    QCOMPARE(url.has_value(), !found.isEmpty());
    if (url)
        QCOMPARE(url->toString(), found);
}

void LauncherUrlProtocolTest::writesDesktopEntry_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("execValue");

    // The path is quoted even when it has no spaces, and %u stays outside the quotes as an
    // argument of its own.
    QTest::newRow("plain") << u"/opt/halvern/Tarnwick"_s << QByteArray("\"/opt/halvern/Tarnwick\" %u");
    QTest::newRow("spaces") << u"/opt/Halvern Games/Tarnwick"_s << QByteArray("\"/opt/Halvern Games/Tarnwick\" %u");
    // Percent signs in the path are doubled, otherwise "%u" and "%f" in a folder name would be
    // read as field codes.
    QTest::newRow("percent") << u"/opt/100% sure/%u %f/Tarnwick"_s
                             << QByteArray("\"/opt/100%% sure/%%u %%f/Tarnwick\" %u");
    // The dollar sign and backtick each get two backslashes in the file: the string escapes reduce
    // them to one, and the quoting then consumes that one. The other shell characters need no
    // escape inside double quotes.
    QTest::newRow("shell characters") << u"/opt/it's $HOME `id` ;&|<>*?#()~/Tarnwick"_s
                                      << QByteArray("\"/opt/it's \\\\$HOME \\\\`id\\\\` ;&|<>*?#()~/Tarnwick\" %u");
    // One backslash in the path becomes four in the file, doubled once for the quoting and once
    // more for the string escapes. The C++ literal doubles them again, hence eight here.
    QTest::newRow("backslash") << u"/opt/back\\slash/Tarnwick"_s
                               << QByteArray("\"/opt/back\\\\\\\\slash/Tarnwick\" %u");
    QTest::newRow("not normalised") << u"/opt/halvern/../halvern/./Tarnwick"_s
                                    << QByteArray("\"/opt/halvern/Tarnwick\" %u");
    QTest::newRow("non-ASCII") << u"/opt/Jeux Élan/Tarnwick"_s << QByteArray("\"/opt/Jeux \xc3\x89lan/Tarnwick\" %u");
}

void LauncherUrlProtocolTest::writesDesktopEntry()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, execValue);

    QString error;
    QVERIFY2(registerLauncherUrlProtocol(program, error), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(readFile(desktopEntryPath()), desktopEntry(execValue));
    // Read back as a desktop environment would, the program is the path and
    // the URL is the one and only argument.
    QCOMPARE(execArguments(QString::fromUtf8(execValue)),
             (QStringList{QFileInfo(program).absoluteFilePath(), u"%u"_s}));
}

void LauncherUrlProtocolTest::refusesUnusablePaths_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("error");

    const QString invalid = u"The launcher executable path is invalid."_s;
    QTest::newRow("relative") << u"bin/Tarnwick"_s << invalid;
    QTest::newRow("double quote") << u"/opt/say \"hi\"/Tarnwick"_s << invalid;
    // Written unescaped, this path would end the Exec line and begin a second one of its own.
    QTest::newRow("line feed") << u"/opt/a\nExec=/bin/sh/Tarnwick"_s << invalid;
    QTest::newRow("carriage return") << u"/opt/a\r/Tarnwick"_s << invalid;
    QTest::newRow("tab") << u"/opt/a\t/Tarnwick"_s << invalid;
    // With the leading slash the path has 32769 characters. It is refused with a message of its
    // own, not the one for invalid paths.
    QTest::newRow("too long") << u"/"_s + QString(32768, u'a') << u"The launcher protocol registry value is too long."_s;
}

void LauncherUrlProtocolTest::refusesUnusablePaths()
{
    QFETCH(QString, program);
    QFETCH(QString, error);

    QString reported;
    QVERIFY(!registerLauncherUrlProtocol(program, reported));
    QCOMPARE(reported, error);
    // A refused path must leave neither file behind, so the check of the path has to come before
    // the first write.
    QVERIFY(!QFileInfo::exists(desktopEntryPath()));
    QVERIFY(!QFileInfo::exists(mimeAppsPath()));
}

void LauncherUrlProtocolTest::setsOnlyItsOwnDefaultHandler_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // Kept without a line ending, so that the rows can add a line feed, a CRLF or nothing.
    const QByteArray entry = "x-scheme-handler/halvern-launcher=halvern-launcher.desktop";
    // The exists column separates a missing file from an empty one, as both have empty content in
    // the table; the result must be the same.
    QTest::newRow("no file") << false << QByteArray() << "[Default Applications]\n" + entry + '\n';
    QTest::newRow("empty file") << true << QByteArray() << "[Default Applications]\n" + entry + '\n';
    // The unfinished last line must first get its line feed, or the new group header would be
    // glued to it.
    QTest::newRow("other groups, no final line feed")
        << true << QByteArray("[Added Associations]\ntext/plain=gedit.desktop;")
        << "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n" + entry + '\n';
    // Two near misses that must survive: a longer scheme that begins with the launcher's, and the
    // very same key in another group.
    const QByteArray others = "# kept as it is\n"
                              "[Default Applications]\n"
                              "text/html=firefox.desktop\n"
                              "x-scheme-handler/halvern-launcher-beta=beta.desktop\n"
                              "\n"
                              "[Added Associations]\n"
                              "x-scheme-handler/halvern-launcher=other.desktop;\n";
    QByteArray othersAfter = others;
    // A new entry goes directly below the group header, ahead of the entries already there.
    othersAfter.insert(others.indexOf("text/html"), entry + '\n');
    QTest::newRow("group without the entry") << true << others << othersAfter;
    // The old value is replaced where it stands, although spaces surround its equals sign, and the
    // file's CRLF endings are kept.
    QTest::newRow("old entry, CRLF")
        << true
        << QByteArray("[Default Applications]\r\ntext/html=firefox.desktop\r\n"
                      "x-scheme-handler/halvern-launcher = old.desktop\r\nimage/png=eog.desktop\r\n")
        << "[Default Applications]\r\ntext/html=firefox.desktop\r\n" + entry + "\r\nimage/png=eog.desktop\r\n";
    // Replacing the last line does not add a line feed that was not there before.
    QTest::newRow("old entry last, no final line feed")
        << true << QByteArray("[Default Applications]\nx-scheme-handler/halvern-launcher=old.desktop")
        << "[Default Applications]\n" + entry;
    QTest::newRow("header without line feed")
        << true << QByteArray("text/x=y\n[Default Applications]") << "text/x=y\n[Default Applications]\n" + entry + '\n';
    const QByteArray current = "[Default Applications]\n" + entry + "\n[Removed Associations]\n";
    QTest::newRow("already set") << true << current << current;
}

void LauncherUrlProtocolTest::setsOnlyItsOwnDefaultHandler()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    QFile::remove(mimeAppsPath());
    if (exists)
        QVERIFY(writeFile(mimeAppsPath(), before));
    QString error;
    QVERIFY2(registerLauncherUrlProtocol(u"/opt/halvern/Tarnwick"_s, error), qPrintable(error));
    QCOMPARE(readFile(mimeAppsPath()), after);
    // A second registration changes nothing.
    QVERIFY(registerLauncherUrlProtocol(u"/opt/halvern/Tarnwick"_s, error));
    QCOMPARE(readFile(mimeAppsPath()), after);
}

// A folder in the place of mimeapps.list makes reading it fail. The desktop entry is written
// before that step and stays in place when the registration reports failure.
void LauncherUrlProtocolTest::failureKeepsWhatWasWritten()
{
    QVERIFY(QDir().mkpath(mimeAppsPath()));
    QString error;
    QVERIFY(!registerLauncherUrlProtocol(u"/opt/halvern/Tarnwick"_s, error));
    QVERIFY2(error.startsWith(u"Could not read "_s + mimeAppsPath()), qPrintable(error));
    QCOMPARE(readFile(desktopEntryPath()), desktopEntry("\"/opt/halvern/Tarnwick\" %u"));
    // The folder has to go here, because init only removes files and the next test needs this name
    // for its link.
    QVERIFY(QDir(mimeAppsPath()).removeRecursively());
}

void LauncherUrlProtocolTest::linkedMimeAppsListStaysALink()
{
    // Kept elsewhere and linked in, as dotfile managers do.
    const QString target = QDir::homePath() + u"/dotfiles/mimeapps.list"_s;
    QVERIFY(writeFile(target, "[Default Applications]\ntext/html=firefox.desktop\n"));
    // QFile::link needs the link's name to be free and its folder to exist, as it creates neither
    // folders nor replacements.
    QVERIFY(QFile::link(target, mimeAppsPath()));
    QString error;
    QVERIFY2(registerLauncherUrlProtocol(u"/opt/halvern/Tarnwick"_s, error), qPrintable(error));
    // Saving by renaming a new file over this path would replace the link with a plain file and
    // leave the target unchanged; this check and the next one rule that out.
    QVERIFY(QFileInfo(mimeAppsPath()).isSymLink());
    QCOMPARE(readFile(target), QByteArray("[Default Applications]\n"
                                          "x-scheme-handler/halvern-launcher=halvern-launcher.desktop\n"
                                          "text/html=firefox.desktop\n"));
}

// Runs on QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(LauncherUrlProtocolTest)
#include "tst_LauncherUrlProtocol.moc"
