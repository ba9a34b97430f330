#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>

#include "integrity/PathRules.h"

using namespace Qt::StringLiterals;

namespace {

// Everything in a folder, hidden entries included.
QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class tst_PathRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void safeRelativePaths_data();
    void safeRelativePaths();
    void reservedNames_data();
    void reservedNames();
    void artifactUrls_data();
    void artifactUrls();
    void loopbackHosts_data();
    void loopbackHosts();

    void writableDirectory();
    void notWritable_data();
    void notWritable();
    void readOnlyMount();
    void unprivilegedUser_data();
    void unprivilegedUser();
};

void tst_PathRules::safeRelativePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("safe");

    QTest::newRow("plain") << u"a/b.txt"_s << true;
    QTest::newRow("blank at segment start") << u"a/ b"_s << true;
    QTest::newRow("COM10 is no device") << u"data/COM10"_s << true;
    QTest::newRow("Console.log") << u"data/Console.log"_s << true;
    QTest::newRow("COM0") << u"COM0"_s << true;
    QTest::newRow("letter case kept") << u"Data/A.bin"_s << true;
    QTest::newRow("hidden file") << u"data/.hidden"_s << true;
    QTest::newRow("dots inside a name") << u"a..b/c...d"_s << true;
    QTest::newRow("1024 characters") << QString(1024, u'a') << true;
    QTest::newRow("1024 characters in segments") << (QString(511, u'a') + u'/' + QString(512, u'b')) << true;

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("1025 characters") << QString(1025, u'a') << false;
    QTest::newRow("CON") << u"CON"_s << false;
    QTest::newRow("con.txt") << u"con.txt"_s << false;
    QTest::newRow("COM1.") << u"COM1."_s << false;
    QTest::newRow("device below a folder") << u"data/Con.log"_s << false;
    QTest::newRow("NUL below a folder") << u"data/NUL"_s << false;
    QTest::newRow("Lpt3.dat") << u"Lpt3.dat"_s << false;
    QTest::newRow("device as folder") << u"aux/file"_s << false;
    QTest::newRow("trailing blank") << u"a/b "_s << false;
    QTest::newRow("trailing dot") << u"data/x."_s << false;
    QTest::newRow("dot segment") << u"a/./b"_s << false;
    QTest::newRow("leading dot segment") << u"./a"_s << false;
    QTest::newRow("trailing dot segment") << u"a/."_s << false;
    QTest::newRow("dot") << u"."_s << false;
    QTest::newRow("doubled slash") << u"a//b"_s << false;
    QTest::newRow("trailing slash") << u"a/b/"_s << false;
    QTest::newRow("leading slash") << u"/a"_s << false;
    QTest::newRow("dot-dot") << u".."_s << false;
    QTest::newRow("leading dot-dot") << u"../a"_s << false;
    QTest::newRow("inner dot-dot") << u"a/../b"_s << false;
    QTest::newRow("trailing dot-dot") << u"a/.."_s << false;
    QTest::newRow("drive relative") << u"C:x"_s << false;
    QTest::newRow("colon inside") << u"a/b:stream"_s << false;
    QTest::newRow("backslash") << u"\\x"_s << false;
    // The system reads a name only up to a NUL: "..<NUL>x" would be "..".
    QTest::newRow("NUL after dot-dot") << (u".."_s + QChar(u'\0') + u"x/a"_s) << false;
    QTest::newRow("NUL inside a name") << (u"a"_s + QChar(u'\0') + u"b"_s) << false;
    QTest::newRow("backslash separator") << u"a\\b"_s << false;
}

void tst_PathRules::safeRelativePaths()
{
    QFETCH(QString, path);
    QFETCH(bool, safe);
    QCOMPARE(isSafeRelativePath(path), safe);
}

void tst_PathRules::reservedNames_data()
{
    QTest::addColumn<QString>("segment");
    QTest::addColumn<bool>("reserved");

    for (const char *name : {"CON", "PRN", "AUX", "NUL", "COM1", "COM9", "LPT1", "LPT9"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    QTest::newRow("lower case") << u"aux"_s << true;
    QTest::newRow("mixed case with extension") << u"Lpt3.dat"_s << true;
    QTest::newRow("several extensions") << u"nul.tar.gz"_s << true;
    QTest::newRow("name then line feed") << u"CON\n"_s << true;
    QTest::newRow("trailing blank") << u"name "_s << true;
    QTest::newRow("trailing dot") << u"name."_s << true;
    QTest::newRow("only a dot") << u"."_s << true;

    QTest::newRow("COM0") << u"COM0"_s << false;
    QTest::newRow("COM10") << u"COM10"_s << false;
    QTest::newRow("CONSOLE") << u"CONSOLE"_s << false;
    QTest::newRow("device name inside") << u"xCON"_s << false;
    QTest::newRow("device after the dot") << u"file.con"_s << false;
    QTest::newRow("two line feeds") << u"CON\n\n"_s << false;
    QTest::newRow("leading blank") << u" CON"_s << false;
    QTest::newRow("ordinary") << u"data.bin"_s << false;
    QTest::newRow("hidden") << u".con"_s << false;
}

void tst_PathRules::reservedNames()
{
    QFETCH(QString, segment);
    QFETCH(bool, reserved);
    QCOMPARE(isWindowsReservedName(segment), reserved);
}

void tst_PathRules::artifactUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("secureOnly");
    QTest::addColumn<bool>("withInsecure");

    QTest::newRow("https") << u"https://cdn.example.com/files/a.bin"_s << true << true;
    QTest::newRow("https upper case scheme") << u"HTTPS://cdn.example.com/a.bin"_s << true << true;
    QTest::newRow("https with port") << u"https://cdn.example.com:8443/a.bin"_s << true << true;
    QTest::newRow("https without host") << u"https:///a.bin"_s << false << false;
    QTest::newRow("https with user") << u"https://user@cdn.example.com/a.bin"_s << false << false;
    QTest::newRow("https with user and password") << u"https://user:secret@cdn.example.com/a.bin"_s << false
                                                  << false;
    QTest::newRow("http to localhost") << u"http://localhost/a.bin"_s << false << true;
    QTest::newRow("http to LocalHost with port") << u"http://LocalHost:8080/a.bin"_s << false << true;
    QTest::newRow("http to 127.0.0.1") << u"http://127.0.0.1:9000/a.bin"_s << false << true;
    QTest::newRow("http to ::1") << u"http://[::1]:9000/a.bin"_s << false << true;
    QTest::newRow("http to 127.0.0.2") << u"http://127.0.0.2/a.bin"_s << false << false;
    QTest::newRow("http to another host") << u"http://cdn.example.com/a.bin"_s << false << false;
    QTest::newRow("http to loopback with user") << u"http://user@localhost/a.bin"_s << false << false;
    QTest::newRow("file") << u"file:///srv/files/a.bin"_s << false << true;
    QTest::newRow("ftp") << u"ftp://cdn.example.com/a.bin"_s << false << false;
    QTest::newRow("relative") << u"files/a.bin"_s << false << false;
    QTest::newRow("invalid") << u"https://cdn example.com/a.bin"_s << false << false;
}

void tst_PathRules::artifactUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, secureOnly);
    QFETCH(bool, withInsecure);

    const QUrl parsed(url, QUrl::TolerantMode);
    QCOMPARE(isAllowedArtifactUrl(parsed, false), secureOnly);
    QCOMPARE(isAllowedArtifactUrl(parsed, true), withInsecure);
}

void tst_PathRules::loopbackHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");

    QTest::newRow("localhost") << u"localhost"_s << true;
    QTest::newRow("LOCALHOST") << u"LOCALHOST"_s << true;
    QTest::newRow("127.0.0.1") << u"127.0.0.1"_s << true;
    QTest::newRow("::1") << u"::1"_s << true;
    QTest::newRow("bracketed") << u"[::1]"_s << false;
    QTest::newRow("127.0.0.2") << u"127.0.0.2"_s << false;
    QTest::newRow("not trimmed") << u" localhost"_s << false;
    QTest::newRow("subdomain") << u"localhost.example.com"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_PathRules::loopbackHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(isLoopbackHost(host), loopback);
}

void tst_PathRules::writableDirectory()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QVERIFY(isDirectoryWritable(directory.path()));
    QVERIFY(isDirectoryWritable(directory.path() + u'/'));
    QCOMPARE(entriesOf(directory.path()), QStringList());
}

void tst_PathRules::notWritable_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("missing directory") << u"missing"_s;
    QTest::newRow("file") << u"file.bin"_s;
    QTest::newRow("below a file") << u"file.bin/below"_s;
}

void tst_PathRules::notWritable()
{
    QFETCH(QString, name);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QFile file(directory.filePath(u"file.bin"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QVERIFY(!isDirectoryWritable(directory.filePath(name)));
    QCOMPARE(entriesOf(directory.path()), QStringList{u"file.bin"_s});
}

void tst_PathRules::readOnlyMount()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QByteArray mountPoint = QFile::encodeName(directory.path());
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") != 0)
        QSKIP(qPrintable(u"cannot mount a read-only file system here: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno)))));
    const bool writable = isDirectoryWritable(directory.path());
    const QStringList entries = entriesOf(directory.path());
    QCOMPARE(::umount2(mountPoint.constData(), MNT_DETACH), 0);
    QVERIFY(!writable);
    QCOMPARE(entries, QStringList());
}

void tst_PathRules::unprivilegedUser_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("writable");

    QTest::newRow("folder of another user") << 0755 << false;
    QTest::newRow("folder open to everyone") << 0777 << true;
}

void tst_PathRules::unprivilegedUser()
{
    QFETCH(int, mode);
    QFETCH(bool, writable);

    // The test runs as root, who may write everywhere. This test program runs
    // itself again as nobody in a folder that user can reach (the test's own
    // temporary folders are private to root).
    const QString shared = qEnvironmentVariable("HALVERN_TEST_SHARED_DIR");
    if (shared.isEmpty())
        QSKIP("needs tests/support/isolated-run (HALVERN_TEST_SHARED_DIR)");
    if (::geteuid() != 0)
        QSKIP("needs root to run a process as another user");
    QTemporaryDir directory(shared + u"/probe-XXXXXX"_s);
    QVERIFY(directory.isValid());
    QCOMPARE(::chmod(QFile::encodeName(directory.path()).constData(), mode_t(mode)), 0);

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(u"setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                  QCoreApplication::applicationFilePath(), u"--probe-writable"_s, directory.path()});
    QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QByteArray answer = process.readAllStandardOutput().trimmed();
    if (process.exitCode() != 0 && answer.isEmpty())
        QSKIP("the test program cannot be run as an unprivileged user from where it was built");
    QCOMPARE(answer, writable ? "writable"_ba : "not writable"_ba);
    QCOMPARE(entriesOf(directory.path()), QStringList());
}

int main(int argc, char *argv[])
{
    // The unprivileged half of unprivilegedUser(): answers for one folder.
    if (argc == 3 && std::strcmp(argv[1], "--probe-writable") == 0) {
        const bool writable = isDirectoryWritable(QFile::decodeName(argv[2]));
        std::printf("%s\n", writable ? "writable" : "not writable");
        return 0;
    }
    QCoreApplication app(argc, argv);
    tst_PathRules test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pathrules.moc"
