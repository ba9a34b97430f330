/*
 * Builds small zip archives, runs extractLauncherUpdateArchive() on them and compares its return
 * value, its error text and the files it leaves with what each test expects. Every test works in a
 * fresh temporary folder: init() makes it, zipPath() and packageDir() name the archive and the
 * destination in it, and cleanup() deletes it. The data functions feed rows to the test of the
 * same name, where an empty expected error stands for success. The program also has a second role:
 * started with --extract, main() runs one extraction and reports by exit code, which
 * injectedFault() uses for its child process.
 */
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

#include "FatDriveMount.h"
#include "InjectedFaultRun.h"
#include "ReadOnlyMount.h"
#include "TestZip.h"
#include "integrity/LauncherUpdateArchive.h"

using namespace Qt::StringLiterals;

namespace {

const QString unsafe = u"Unsafe launcher update archive path."_s;

// A file that cannot be opened reads as empty, the same as an empty file. The tests here compare
// the result with non-empty content, so a missing file still fails them.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Uses lstat(), so a link would show its own mode and not its target's. The mask drops the file
// type but keeps set-user-id, set-group-id and sticky: a file left at 04755 does not compare equal
// to 0755. A failed call gives -1, which matches no expected mode.
int permissions(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

// Every path below root, relative, sorted; links are listed, not followed.
QStringList tree(const QString &root)
{
    QStringList paths;
    // Hidden brings in names such as .config, and System brings in what is neither a plain file
    // nor a folder, such as a FIFO or a dangling link. Without them a stray entry could stay out
    // of the comparison.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order, and the expected lists are written sorted, with .config
    // before ok.txt.
    paths.sort();
    return paths;
}

} // namespace

class tst_LauncherUpdateArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void entries_data();
    void entries();
    void specialModes_data();
    void specialModes();
    void specialModeAtTheShortEntryCount_data();
    void specialModeAtTheShortEntryCount();
    void namesAsUtf8_data();
    void namesAsUtf8();
    void truncatedArchive();
    void notAnArchive();
    void modes_data();
    void modes();
    void madeOnWindows();
    void onADriveWithoutModes();
    void existingLinkOnTheWay_data();
    void existingLinkOnTheWay();
    void errorNamesTheEntryAsWritten_data();
    void errorNamesTheEntryAsWritten();
    void replacesExistingFile();
    void cancelledBeforeTheFirstBlock();
    void injectedFault_data();
    void injectedFault();

private:
    QString zipPath() const { return m_dir->filePath(u"launcher.zip"_s); }
    // Two levels below the temporary folder, so that an entry such as ../x or a/../../x would land
    // in staging, where verifyNothingOutside() can see it.
    QString packageDir() const { return m_dir->filePath(u"staging/package"_s); }
    // Nothing but the package folder in the staging folder, and nothing but
    // the staging folder and the archive in the test's folder.
    void verifyNothingOutside();

    // Replaced for each test; QTemporaryDir deletes its folder when it is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_LauncherUpdateArchive::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Makes the staging folder as well, which verifyNothingOutside() expects to find.
    QVERIFY(QDir().mkpath(packageDir()));
}

void tst_LauncherUpdateArchive::cleanup()
{
    m_dir.reset();
}

// Compares complete listings, so one extra name fails. A test that puts its own files next to the
// archive, such as existingLinkOnTheWay() or onADriveWithoutModes(), cannot call it. A failed
// QCOMPARE leaves just this function and not the test, which is why callers have it as their last
// statement.
void tst_LauncherUpdateArchive::verifyNothingOutside()
{
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             (QStringList{u"launcher.zip"_s, u"staging"_s}));
    QCOMPARE(QDir(m_dir->filePath(u"staging"_s))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList{u"package"_s});
}

// Each row describes the second entry of an archive whose first entry is ok.txt. Rows refused for
// their name still expect ok.txt, because names are checked as extraction reaches them; the
// refused entry itself must leave nothing behind, not even a parent folder such as a.
void tst_LauncherUpdateArchive::entries_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<quint32>("mode");
    QTest::addColumn<QByteArray>("linkTarget");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QStringList>("expectedTree");

    const QStringList okOnly{u"ok.txt"_s};
    QTest::newRow("plain file") << "data/x.bin"_ba << 0100644u << QByteArray() << QString()
                                << QStringList{u"data"_s, u"data/x.bin"_s, u"ok.txt"_s};
    QTest::newRow("directory") << "empty/"_ba << 040755u << QByteArray() << QString()
                               << QStringList{u"empty"_s, u"ok.txt"_s};
    // A backslash counts as a separator, so this one name makes a folder and a file. It follows
    // that the parent and absolute forms written with a backslash have to be refused just like
    // ../x and /x.
    QTest::newRow("backslashes") << "data\\x.bin"_ba << 0100644u << QByteArray() << QString()
                                 << QStringList{u"data"_s, u"data/x.bin"_s, u"ok.txt"_s};
    QTest::newRow("dot-file") << ".config"_ba << 0100644u << QByteArray() << QString()
                              << QStringList{u".config"_s, u"ok.txt"_s};
    QTest::newRow("parent") << "../x"_ba << 0100644u << QByteArray() << unsafe << okOnly;
    QTest::newRow("parent with backslash") << "..\\x"_ba << 0100644u << QByteArray() << unsafe << okOnly;
    QTest::newRow("parent further down") << "a/../../x"_ba << 0100644u << QByteArray() << unsafe << okOnly;
    QTest::newRow("drive") << "C:/x"_ba << 0100644u << QByteArray() << unsafe << okOnly;
    // The colon is refused inside a longer name too, not only after a drive letter.
    QTest::newRow("colon in a name") << "a:b"_ba << 0100644u << QByteArray() << unsafe << okOnly;
    QTest::newRow("absolute") << "/x"_ba << 0100644u << QByteArray() << unsafe << okOnly;
    QTest::newRow("absolute with backslash") << "\\x"_ba << 0100644u << QByteArray() << unsafe << okOnly;
    QTest::newRow("dot segment") << "a/./b"_ba << 0100644u << QByteArray() << unsafe << okOnly;
    QTest::newRow("blank") << " "_ba << 0100644u << QByteArray() << unsafe << okOnly;
    // The stored type refuses the archive before its first entry is written.
    QTest::newRow("symbolic link") << "link"_ba << 0120777u << "/etc"_ba << unsafe << QStringList();
    // Even a link whose target lies inside the package is refused: the type decides, not the
    // target.
    QTest::newRow("symbolic link inside") << "link"_ba << 0120777u << "ok.txt"_ba << unsafe << QStringList();
}

void tst_LauncherUpdateArchive::entries()
{
    QFETCH(QByteArray, name);
    QFETCH(quint32, mode);
    QFETCH(QByteArray, linkTarget);
    QFETCH(QString, expectedError);
    QFETCH(QStringList, expectedTree);

    // The type bits of the mode choose the content: 0100644 & 0170000 is 0100000, a regular file,
    // which gets a payload. A folder (040000) or a link (0120000) gets none.
    const TestZipEntry entry(name, (mode & 0170000) == 0100000 ? "payload"_ba : QByteArray(), mode, linkTarget);
    QVERIFY(writeTestZip(zipPath(), {{"ok.txt"_ba, "fine"_ba}, entry}));

    QString error;
    // Return value and error text have to agree: false with an empty text, or true with a text,
    // fails one of these two comparisons.
    QCOMPARE(extractLauncherUpdateArchive(zipPath(), packageDir(), error), expectedError.isEmpty());
    QCOMPARE(error, expectedError);
    QCOMPARE(tree(packageDir()), expectedTree);
    verifyNothingOutside();
}

void tst_LauncherUpdateArchive::specialModes_data()
{
    QTest::addColumn<quint32>("mode");
    QTest::addColumn<quint8>("host");
    QTest::addColumn<QString>("expectedError");

    // Host 3 marks Unix attributes and 0 marks MS-DOS. The first four rows each set a different
    // Unix type above the permission bits 0644, for example 0010000 for a FIFO. With no type bits
    // at all the entry passes as a plain file.
    QTest::newRow("FIFO") << 0010644u << quint8(3) << unsafe;
    QTest::newRow("socket") << 0140644u << quint8(3) << unsafe;
    QTest::newRow("character device") << 0020644u << quint8(3) << unsafe;
    QTest::newRow("block device") << 0060644u << quint8(3) << unsafe;
    QTest::newRow("no type") << 0000644u << quint8(3) << QString();
    // Attributes from MS-DOS hosts carry no Unix type, whatever their bits.
    QTest::newRow("FIFO bits made on MS-DOS") << 0010644u << quint8(0) << QString();
}

void tst_LauncherUpdateArchive::specialModes()
{
    QFETCH(quint32, mode);
    QFETCH(quint8, host);
    QFETCH(QString, expectedError);

    // No tool writes such entries: the mode is patched into the central directory.
    QVERIFY(writeTestZip(zipPath(), {{"ok.txt"_ba, "fine"_ba}, {"special"_ba, "payload"_ba}}));
    // Index 1 is the entry named special; indexes count from 0 in the order written.
    QVERIFY(setTestZipEntryMode(zipPath(), 1, mode, host));

    QString error;
    QCOMPARE(extractLauncherUpdateArchive(zipPath(), packageDir(), error), expectedError.isEmpty());
    QCOMPARE(error, expectedError);
    if (expectedError.isEmpty()) {
        const QString special = QDir(packageDir()).filePath(u"special"_s);
        QCOMPARE(tree(packageDir()), (QStringList{u"ok.txt"_s, u"special"_s}));
        QCOMPARE(readFile(special), "payload"_ba);
        // Both accepted rows end at 0644, so the FIFO bits of the MS-DOS row leave no mark on the
        // file.
        QCOMPARE(permissions(special), 0644);
    } else {
        // Not even ok.txt may be there, although it comes first: the stored types are looked
        // through before anything is written.
        QVERIFY(tree(packageDir()).isEmpty());
    }
    verifyNothingOutside();
}

void tst_LauncherUpdateArchive::specialModeAtTheShortEntryCount_data()
{
    QTest::addColumn<int>("count");

    // The classic end record counts up to 65535; at exactly 65535 its count
    // field is full, and writers add no zip64 end record until there are
    // more.
    QTest::newRow("65535 entries, classic end record only") << 65535;
    // A zip64 end record holds the count, and the last entry is past 65535.
    QTest::newRow("70000 entries, zip64 end record") << 70000;
}

// Marks the last entry as a FIFO, so the archive is refused only if the check of the types reaches
// the very end. With 70000 entries that is index 69999; a count cut to 16 bits would give 4464 and
// miss it. The empty package folder shows that the check runs before the first write.
void tst_LauncherUpdateArchive::specialModeAtTheShortEntryCount()
{
    QFETCH(int, count);

    QList<TestZipEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.append(TestZipEntry(u"f%1"_s.arg(i).toUtf8()));
    QVERIFY(writeTestZip(zipPath(), entries, true));
    QVERIFY(setTestZipEntryMode(zipPath(), count - 1, 0010644u));

    QString error;
    QVERIFY(!extractLauncherUpdateArchive(zipPath(), packageDir(), error));
    QCOMPARE(error, unsafe);
    QVERIFY(tree(packageDir()).isEmpty());
}

void tst_LauncherUpdateArchive::namesAsUtf8_data()
{
    QTest::addColumn<QByteArray>("storedName");
    QTest::addColumn<bool>("cLocale");
    QTest::addColumn<QString>("expectedError");

    // The writer marks names as UTF-8; the stored bytes are patched after.
    // The "C" locale is what a service or a cleared environment runs with.
    for (const bool cLocale : {false, true}) {
        const char *where = cLocale ? ", C locale" : "";
        QTest::addRow("UTF-8%s", where) << "d\xc3\xa9j\xc3\xa0"_ba << cLocale << QString();
        QTest::addRow("not UTF-8%s", where) << "\xff\xfe\xfd\xfc\xfb\xfa"_ba << cLocale << unsafe;
        // C0 AF is an overlong form of 2F, the slash: a lenient decoder would turn the name into
        // ab/cd. The literal is split because a hex escape takes in every hex digit that follows,
        // so cd would otherwise become part of it.
        QTest::addRow("overlong slash%s", where) << "ab\xc0\xaf" "cd"_ba << cLocale << unsafe;
    }
}

void tst_LauncherUpdateArchive::namesAsUtf8()
{
    QFETCH(QByteArray, storedName);
    QFETCH(bool, cLocale);
    QFETCH(QString, expectedError);

    // The string setlocale() returns may be overwritten by a later call, so it is copied into a
    // QByteArray before the locale changes. The guard restores it even when a failed check returns
    // early; otherwise later tests would run in the C locale.
    const QByteArray previousLocale = std::setlocale(LC_ALL, nullptr);
    const auto restoreLocale = qScopeGuard([&] { std::setlocale(LC_ALL, previousLocale.constData()); });
    if (cLocale)
        QVERIFY(std::setlocale(LC_ALL, "C"));

    // Same length as the real name, six bytes in each row, so that the length fields and offsets
    // in the archive still hold after the swap. The checksum covers the content of an entry and
    // not its name.
    const QByteArray placeholder = QByteArray(storedName.size(), 'n');
    QVERIFY(writeTestZip(zipPath(), {{"ok.txt"_ba, "fine"_ba}, {placeholder, "named"_ba}}));
    QFile file(zipPath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    QCOMPARE(bytes.count(placeholder), 2); // the local and the central header
    bytes.replace(placeholder, storedName);
    // readAll() left the position at the end; without the seek the bytes would be appended as a
    // second copy. The length has not changed, so nothing has to be cut off.
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), bytes.size());
    // Puts buffered bytes on disk before the extractor opens the archive by its path.
    file.close();

    QString error;
    QCOMPARE(extractLauncherUpdateArchive(zipPath(), packageDir(), error), expectedError.isEmpty());
    QCOMPARE(error, expectedError);
    if (expectedError.isEmpty())
        QCOMPARE(readFile(QDir(packageDir()).filePath(QString::fromUtf8(storedName))), "named"_ba);
    else
        QCOMPARE(tree(packageDir()), QStringList{u"ok.txt"_s});
    verifyNothingOutside();
}

void tst_LauncherUpdateArchive::truncatedArchive()
{
    // Halving removes the tail of the file, where a zip keeps its end record. Neither the wording
    // of the error nor what stays in the package folder is fixed here, only that extraction fails,
    // says something and writes nothing outside.
    QVERIFY(writeTestZip(zipPath(), {{"a.bin"_ba, QByteArray(100000, 'a')}, {"b.bin"_ba, QByteArray(100000, 'b')}}));
    QFile file(zipPath());
    QVERIFY(file.resize(file.size() / 2));

    QString error;
    QVERIFY(!extractLauncherUpdateArchive(zipPath(), packageDir(), error));
    QVERIFY(!error.isEmpty());
    verifyNothingOutside();
}

void tst_LauncherUpdateArchive::notAnArchive()
{
    QVERIFY(writeFile(zipPath(), "not a zip archive"_ba));
    QString error;
    QVERIFY(!extractLauncherUpdateArchive(zipPath(), packageDir(), error));
    QVERIFY(!error.isEmpty());
    // Stricter than truncatedArchive(): with no entry to be found, the package folder has to stay
    // empty.
    QVERIFY(tree(packageDir()).isEmpty());
}

// Every file ends at 0644 or 0755, whatever its entry stores. One execute bit for anyone is enough
// for 0755, as in 0100601, and set-user-id, set-group-id and sticky are dropped. Tarnwick and
// Fennrow get 0755 without such a bit, but only directly at the root and in this exact spelling.
void tst_LauncherUpdateArchive::modes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<quint32>("mode");
    QTest::addColumn<int>("expectedMode");

    QTest::newRow("plain") << "data.bin"_ba << 0100644u << 0644;
    QTest::newRow("private") << "data.bin"_ba << 0100600u << 0644;
    QTest::newRow("world-writable") << "data.bin"_ba << 0100666u << 0644;
    QTest::newRow("owner execute") << "tool"_ba << 0100744u << 0755;
    QTest::newRow("other execute only") << "tool"_ba << 0100601u << 0755;
    QTest::newRow("set-user-id") << "tool"_ba << 0104755u << 0755;
    QTest::newRow("set-group-id and sticky") << "data.bin"_ba << 0103644u << 0644;
    QTest::newRow("launcher without execute bit") << "Tarnwick"_ba << 0100644u << 0755;
    QTest::newRow("helper without execute bit") << "Fennrow"_ba << 0100600u << 0755;
    QTest::newRow("launcher name below the root") << "bin/Tarnwick"_ba << 0100644u << 0644;
    QTest::newRow("launcher name in other letter case") << "tarnwick"_ba << 0100644u << 0644;
}

void tst_LauncherUpdateArchive::modes()
{
    QFETCH(QByteArray, name);
    QFETCH(quint32, mode);
    QFETCH(int, expectedMode);

    QVERIFY(writeTestZip(zipPath(), {{name, "content"_ba, mode}}));
    QString error;
    QVERIFY2(extractLauncherUpdateArchive(zipPath(), packageDir(), error), qPrintable(error));
    const QString path = QDir(packageDir()).filePath(QString::fromUtf8(name));
    QCOMPARE(readFile(path), "content"_ba);
    QCOMPARE(permissions(path), expectedMode);
}

void tst_LauncherUpdateArchive::madeOnWindows()
{
    QVERIFY(writeTestZip(zipPath(), {{"Tarnwick"_ba, "launcher"_ba, 0100755},
                                     {"Fennrow"_ba, "helper"_ba, 0100755},
                                     {"lib/tool"_ba, "tool"_ba, 0100755}}));
    QVERIFY(markTestZipMadeOnWindows(zipPath()));

    QString error;
    QVERIFY2(extractLauncherUpdateArchive(zipPath(), packageDir(), error), qPrintable(error));
    const QDir package(packageDir());
    QCOMPARE(permissions(package.filePath(u"Tarnwick"_s)), 0755);
    QCOMPARE(permissions(package.filePath(u"Fennrow"_s)), 0755);
    QCOMPARE(readFile(package.filePath(u"lib/tool"_s)), "tool"_ba);
    // Only the absence of special bits is fixed for lib/tool, not its execute bit. If the file
    // were missing, permissions() would give -1, and -1 & 07000 is not 0, so the check would still
    // fail.
    QCOMPARE(permissions(package.filePath(u"lib/tool"_s)) & 07000, 0);
}

// The launcher's folder on a FAT32 drive, which refuses every mode: the
// files stand with the drive's.
void tst_LauncherUpdateArchive::onADriveWithoutModes()
{
    // The drive takes the place of the package folder, and its image file lies in the test's
    // folder. The object is a local variable so that it outlives the extraction and the reads
    // below.
    FatDriveMount drive(FatDriveMount::Format::Fat32, m_dir->filePath(u"drive.img"_s), packageDir());
    if (!drive.isMounted())
        QSKIP(qPrintable(u"no FAT32 drive: "_s + drive.error()));
    QVERIFY(writeTestZip(zipPath(), {{"Tarnwick"_ba, "launcher"_ba, 0100755}, {"lib/data.bin"_ba, "data"_ba}}));

    QString error;
    QVERIFY2(extractLauncherUpdateArchive(zipPath(), packageDir(), error), qPrintable(error));
    // Contents are compared but no modes, since the drive decides those.
    QCOMPARE(readFile(QDir(packageDir()).filePath(u"Tarnwick"_s)), "launcher"_ba);
    QCOMPARE(readFile(QDir(packageDir()).filePath(u"lib/data.bin"_s)), "data"_ba);
}

void tst_LauncherUpdateArchive::existingLinkOnTheWay_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QByteArray>("entry");

    // The link stands in turn at a parent of the entry, at the folder the entry names, and at the
    // file itself.
    QTest::newRow("directory on the way") << u"data"_s << "data/x.bin"_ba;
    QTest::newRow("directory entry") << u"data"_s << "data/"_ba;
    QTest::newRow("the file itself") << u"Tarnwick"_s << "Tarnwick"_ba;
}

void tst_LauncherUpdateArchive::existingLinkOnTheWay()
{
    QFETCH(QString, link);
    QFETCH(QByteArray, entry);

    // A link left in the folder (the archive cannot make one) points at a
    // file and a folder outside.
    const QString outside = m_dir->filePath(u"outside"_s);
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(QDir(outside).filePath(u"Tarnwick"_s), "outside"_ba));
    // An entry without a slash is the file row, whose link goes to the outside file; data/x.bin
    // and data/ get a link to the outside folder.
    const bool toFile = !entry.contains('/');
    QVERIFY(QFile::link(toFile ? QDir(outside).filePath(u"Tarnwick"_s) : outside,
                        QDir(packageDir()).filePath(link)));
    QVERIFY(writeTestZip(zipPath(), {{entry, entry.endsWith('/') ? QByteArray() : "payload"_ba,
                                      entry.endsWith('/') ? 040755u : 0100644u}}));

    QString error;
    QVERIFY(!extractLauncherUpdateArchive(zipPath(), packageDir(), error));
    QVERIFY(!error.isEmpty());
    // A failed call is not enough: nothing may have been written through the link before it
    // failed, neither a new x.bin nor new content for Tarnwick.
    QCOMPARE(tree(outside), QStringList{u"Tarnwick"_s});
    QCOMPARE(readFile(QDir(outside).filePath(u"Tarnwick"_s)), "outside"_ba);
}

// These names look like the place markers of QString::arg(). If the error text were built by
// putting the name in first and the number after, the %1 in a%1b would be replaced by the number.
void tst_LauncherUpdateArchive::errorNamesTheEntryAsWritten_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("%0") << u"a%0b"_s;
    QTest::newRow("%1") << u"a%1b"_s;
    QTest::newRow("%3") << u"a%3b"_s;
    QTest::newRow("%99") << u"a%99b"_s;
}

void tst_LauncherUpdateArchive::errorNamesTheEntryAsWritten()
{
    QFETCH(QString, name);

    // A link in the way makes the entry's creation fail with ELOOP.
    const QString outside = m_dir->filePath(u"outside"_s);
    QVERIFY(writeFile(outside, "outside"_ba));
    QVERIFY(QFile::link(outside, QDir(packageDir()).filePath(name)));
    QVERIFY(writeTestZip(zipPath(), {{name.toUtf8(), "payload"_ba}}));

    QString error;
    QVERIFY(!extractLauncherUpdateArchive(zipPath(), packageDir(), error));
    // The expected text is joined with +, and arg() fills just the last literal, so the name goes
    // in unchanged.
    QCOMPARE(error, u"Could not create "_s + name + u" (system error %1)"_s.arg(ELOOP));
    QCOMPARE(readFile(outside), "outside"_ba);
}

void tst_LauncherUpdateArchive::replacesExistingFile()
{
    // The earlier content has 24 characters and the final one 6. If the file were overwritten
    // without being truncated, the tail of the old text would follow the new one.
    QVERIFY(writeFile(QDir(packageDir()).filePath(u"a.txt"_s), "a longer earlier content"_ba));
    // a.txt occurs twice with another entry between; the later one has to win instead of failing
    // because the file exists.
    QVERIFY(writeTestZip(zipPath(), {{"a.txt"_ba, "first"_ba}, {"b/c.txt"_ba, "c"_ba}, {"a.txt"_ba, "second"_ba}}));

    QString error;
    QVERIFY2(extractLauncherUpdateArchive(zipPath(), packageDir(), error), qPrintable(error));
    QCOMPARE(readFile(QDir(packageDir()).filePath(u"a.txt"_s)), "second"_ba);
    QCOMPARE(readFile(QDir(packageDir()).filePath(u"b/c.txt"_s)), "c"_ba);
}

void tst_LauncherUpdateArchive::cancelledBeforeTheFirstBlock()
{
    QVERIFY(writeTestZip(zipPath(), {{"a.txt"_ba, "a"_ba}}));
    // The flag is set before the call, so extraction has to look at it before it creates a file.
    // The error text is left open.
    const std::atomic<bool> cancel{true};
    QString error;
    QVERIFY(!extractLauncherUpdateArchive(zipPath(), packageDir(), error, &cancel));
    QVERIFY(tree(packageDir()).isEmpty());
}

void tst_LauncherUpdateArchive::injectedFault_data()
{
    // Three parts split by a vertical bar: the system call, a pattern for the call's arguments,
    // and the error to give. InjectedFaultRun::parse() turns the text into a fault.
    QTest::addColumn<QString>("fault");
    // Empty: the extraction succeeds.
    QTest::addColumn<QString>("error");
    // A signal that interrupts the opening of the package folder or of the
    // archive does not fail the extraction.
    QTest::newRow("package folder open interrupted")
        << uR"(openat|/staging/package", O_RDONLY|error=EINTR)"_s << QString();
    QTest::newRow("archive open interrupted") << uR"(openat|/launcher[.]zip", O_RDONLY|error=EINTR)"_s << QString();
    // A drive that keeps modes and still refuses one (a sandbox's filter, a
    // security module): the launcher would stand there without its execute
    // bit, so the extraction fails instead of passing.
    QTest::newRow("mode refused on a drive with modes")
        << uR"(fchmod|/package/Tarnwick>|error=EPERM)"_s << u"Could not create"_s;
}

// The extraction in a child process, with one of its system calls made to
// fail from outside.
void tst_LauncherUpdateArchive::injectedFault()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    const QString unavailable = InjectedFaultRun::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QVERIFY(writeTestZip(zipPath(), {{"Tarnwick"_ba, "launcher"_ba}}));
    // Sets up a run: it empties the package folder, so a file from an earlier extraction cannot
    // pass for a result, and returns the command line for main()'s extraction role, which is four
    // arguments with the program first.
    const auto prepare = [this] {
        QDir(packageDir()).removeRecursively();
        QDir().mkpath(packageDir());
        return QStringList{QCoreApplication::applicationFilePath(), u"--extract"_s, zipPath(), packageDir()};
    };
    InjectedFaultRun run;
    QVERIFY2(run.run(prepare, QProcessEnvironment::systemEnvironment(), {InjectedFaultRun::parse(fault)}),
             qPrintable(run.error()));
    QVERIFY(!run.killed());
    if (error.isEmpty()) {
        QVERIFY2(run.exitCode() == 0, qPrintable(run.standardError()));
        QCOMPARE(readFile(packageDir() + u"/Tarnwick"_s), "launcher"_ba);
    } else {
        // main() returns 1 after a failed extraction and prints the error; a different code would
        // mean that the child ended in some other way.
        QCOMPARE(run.exitCode(), 1);
        QVERIFY2(run.standardError().contains(error), qPrintable(run.standardError()));
    }
}

int main(int argc, char *argv[])
{
    // Before any thread exists: the drives a test mounts stay inside this
    // process's own mount namespace.
    ReadOnlyMount::enterPrivateNamespace();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The size is checked first because at() needs a valid index. Other command lines go on to
    // qExec().
    if (arguments.size() == 4 && arguments.at(1) == "--extract"_L1) {
        QString error;
        if (extractLauncherUpdateArchive(arguments.at(2), arguments.at(3), error))
            return 0;
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    tst_LauncherUpdateArchive test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_launcherupdatearchive.moc"
