/*
 * Checks how a launcher delta plan is read from JSON, and how an extracted package and an
 * installed launcher are compared with it. Small helpers build plans in memory: basePlan() is the
 * valid start from which the rows for the reader each change something, while targetPlan() comes
 * from targetFiles(), the same list from which writePackage() and writeInstallation() lay out
 * matching folders. The tests then spoil one part of such a folder and expect a given message.
 * Files live in a temporary folder made anew for each test. Started with --verify-update-file, the
 * program instead checks one file and prints the outcome, as the child of
 * unreadableFileGivesHashingError().
 */
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "integrity/LauncherUpdatePlan.h"

using namespace Qt::StringLiterals;

namespace {

// These two serve both as the versions written into the plans and as the ones the reader is told
// to expect. The letters in -rc let a row differ from the target version in letter case alone.
const QString fromVersion = u"0.1.20"_s;
const QString toVersion = u"0.1.21-rc"_s;

// Gives the raw 32 bytes, which is how a plan holds a digest once read; the JSON has them as 64
// lower-case hex digits.
QByteArray digestOf(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256);
}

// Size and digest are not tied to real content here, so a row can declare 2 GiB without making
// such a file.
QJsonObject fileEntry(const QString &path, qint64 size, const QByteArray &sha256)
{
    return QJsonObject{{u"path"_s, path}, {u"size"_s, size}, {u"sha256"_s, QString::fromLatin1(sha256.toHex())}};
}

QJsonObject fileEntry(const QString &path, const QByteArray &content)
{
    return fileEntry(path, content.size(), digestOf(content));
}

// The launcher at the target version: what each file holds, and which of
// them the delta carries.
struct TargetFile
{
    QString path;
    QByteArray content;
    // True: listed in "replace" and carried in the package. False: listed in "files" alone, so the
    // installation has to hold this content already.
    bool replaced;
};

// One list feeds the plan, the package and the installation, so a change to an entry reaches all
// three together.
QList<TargetFile> targetFiles()
{
    // Both groups include an empty file, and the replaced group a dot-file and nested folders. The
    // order matters: failures are reported in plan order, and tests name the first one they
    // expect, such as readme.txt before lib/core.dll.
    return {
        {u"Tarnwick"_s, "launcher 0.1.21"_ba, true},
        {u"Fennrow"_s, "helper 0.1.21"_ba, true},
        {u"data/a.bin"_s, "alpha content"_ba, true},
        {u"data/sub/b.bin"_s, "bravo"_ba, true},
        {u"empty.dat"_s, QByteArray(), true},
        {u"data/.settings"_s, "planned dot-file"_ba, true},
        {u"readme.txt"_s, "unchanged readme"_ba, false},
        {u"lib/core.dll"_s, "unchanged library"_ba, false},
        {u"lib/zero.bin"_s, QByteArray(), false},
    };
}

QJsonObject targetPlan()
{
    QJsonArray files;
    QJsonArray replace;
    for (const TargetFile &file : targetFiles()) {
        files.append(fileEntry(file.path, file.content));
        // The inventory gets all nine files, the replacement list just the six marked ones.
        if (file.replaced)
            replace.append(file.path);
    }
    return QJsonObject{{u"schemaVersion"_s, 1},
                       {u"fromVersion"_s, fromVersion},
                       {u"toVersion"_s, toVersion},
                       {u"files"_s, files},
                       {u"replace"_s, replace},
                       {u"remove"_s, QJsonArray{u"old/obsolete.dll"_s}}};
}

// A small valid plan for the reader's table; each row changes one thing.
QJsonObject basePlan()
{
    // Each file is one byte long, so the two programs add 2 to a total in the size rows.
    // Data/a.bin stands at index 2 with a capital D, which gives the letter-case rows something to
    // differ from. Both programs have to be in "replace" for the plan to be valid.
    return QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"fromVersion"_s, fromVersion},
        {u"toVersion"_s, toVersion},
        {u"files"_s,
         QJsonArray{fileEntry(u"Tarnwick"_s, "t"_ba), fileEntry(u"Fennrow"_s, "f"_ba),
                    fileEntry(u"Data/a.bin"_s, "a"_ba)}},
        {u"replace"_s, QJsonArray{u"Tarnwick"_s, u"Fennrow"_s}},
        {u"remove"_s, QJsonArray{u"old/gone.dll"_s}},
    };
}

QByteArray toJson(const QJsonObject &object)
{
    // Compact output starts and ends with a brace and has no final line feed; rows rely on this
    // when they cut one character off either end.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Takes the object by value, so the caller's plan stays as it was. A key that exists is
// overwritten.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

QJsonObject without(QJsonObject object, const QString &key)
{
    object.remove(key);
    return object;
}

// The base plan with its files entry at index replaced.
QJsonObject withFileEntry(int index, const QJsonValue &entry)
{
    QJsonObject plan = basePlan();
    // toArray() hands out a copy, so the array is changed and then put back under its key. The
    // index has to name an existing entry, 0 to 2 in the base plan.
    QJsonArray files = plan.value(u"files"_s).toArray();
    files.replace(index, entry);
    plan.insert(u"files"_s, files);
    return plan;
}

QJsonObject withFileField(int index, const QString &key, const QJsonValue &value)
{
    QJsonObject entry = basePlan().value(u"files"_s).toArray().at(index).toObject();
    // An undefined value takes the field out, which is how rows ask for a missing path, size or
    // digest. A JSON null would be a value of its own.
    if (value.isUndefined())
        entry.remove(key);
    else
        entry.insert(key, value);
    return withFileEntry(index, entry);
}

QJsonObject withAppended(QJsonObject plan, const QString &key, const QJsonValue &value)
{
    QJsonArray array = plan.value(key).toArray();
    array.append(value);
    plan.insert(key, array);
    return plan;
}

QJsonArray repeated(const QJsonValue &value, int count)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(value);
    return array;
}

QJsonArray numberedFiles(int count)
{
    QJsonArray files{fileEntry(u"Tarnwick"_s, "t"_ba), fileEntry(u"Fennrow"_s, "f"_ba)};
    // The count includes the two programs, so numbering starts at 2, and numberedFiles(20001) ends
    // with files/20000.bin. All paths differ, which leaves the number of entries as the single
    // thing wrong.
    for (int i = files.size(); i < count; ++i)
        files.append(fileEntry(u"files/%1.bin"_s.arg(i), "x"_ba));
    return files;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // Tests name nested paths such as data/sub/b.bin, so missing parents are made first.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool makeLink(const QString &target, const QString &link)
{
    // The result is not looked at: without the parent the link fails, and that is returned. The
    // target need not exist, which the dangling rows use.
    QDir().mkpath(QFileInfo(link).absolutePath());
    return QFile::link(target, link);
}

// A plan read back from disk as both programs read it.
LauncherUpdatePlan readTargetPlan(const QString &directory)
{
    const QString path = QDir(directory).filePath(u"launcher-update-plan.json"_s);
    // Leaves the plan file in the directory, and makes the directory if needed. The function
    // returns a value, while a failed QVERIFY returns without one, so a failure ends the program
    // with qFatal() instead.
    if (!writeFile(path, toJson(targetPlan())))
        qFatal("could not write the plan");
    LauncherUpdatePlan plan;
    QString error;
    if (!readLauncherUpdatePlan(path, fromVersion, toVersion, plan, error))
        qFatal("the target plan was refused: %s", qPrintable(error));
    return plan;
}

// An extracted delta package: the plan at the root and every replaced file.
void writePackage(const QString &root)
{
    // Called for the plan file it leaves at the root; the plan it returns is dropped, and tests
    // that need one read it again.
    readTargetPlan(root);
    for (const TargetFile &file : targetFiles()) {
        if (file.replaced && !writeFile(QDir(root).filePath(file.path), file.content))
            qFatal("could not write %s", qPrintable(file.path));
    }
}

// An installation at the source version: the unchanged files already at
// their target content, the replaced ones with older content, and the file
// the plan removes.
void writeInstallation(const QString &root)
{
    for (const TargetFile &file : targetFiles()) {
        // Replaced files get other content and another length, so that "launcher 0.1.21" becomes
        // "older launcher 0.1.21 build". The base check can pass only if it leaves these files
        // alone.
        const QByteArray content = file.replaced ? "older "_ba + file.content + " build"_ba : file.content;
        if (!writeFile(QDir(root).filePath(file.path), content))
            qFatal("could not write %s", qPrintable(file.path));
    }
    if (!writeFile(QDir(root).filePath(u"old/obsolete.dll"_s), "obsolete"_ba))
        qFatal("could not write the obsolete file");
}

} // namespace

class tst_LauncherUpdatePlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void refusedPlans_data();
    void refusedPlans();
    void refusedPlanLeavesPlanUntouched();
    void acceptedPlans_data();
    void acceptedPlans();
    void roundTrip();
    void planFileSize_data();
    void planFileSize();
    void planFileNotRegular();

    void indexByCaseFoldedPath();

    void staging_data();
    void staging();
    void stagingSymbolicLinks_data();
    void stagingSymbolicLinks();
    void stagingCaseFoldedDuplicate();
    void stagingLetterCaseDiffers();
    void stagingThroughLinkedRoot();

    void base_data();
    void base();
    void baseReportsFirstFailureInPlanOrder();

    void symbolicLinksOnTheWay_data();
    void symbolicLinksOnTheWay();
    void updateFileNotRegular();
    void unreadableFileGivesHashingError();

private:
    // Made anew by init() and destroyed by cleanup(), which deletes the folder, so tests share no
    // files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_LauncherUpdatePlan::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_LauncherUpdatePlan::cleanup()
{
    m_dir.reset();
}

// Each row spoils a valid plan in one way and expects the message of the step that finds it:
// parsing, top-level fields, file inventory, replacement list, the two executables, removal list.
// The message matters as much as the refusal, because a row refused by another step would not test
// its own rule.
void tst_LauncherUpdatePlan::refusedPlans_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("expectedError");

    const QString json = u"Launcher delta plan is invalid JSON."_s;
    const QString fields = u"Launcher delta plan fields are invalid."_s;
    const QString inventory = u"Launcher delta target inventory is invalid."_s;
    const QString replacement = u"Launcher delta replacement list is invalid."_s;
    const QString executables = u"Launcher delta does not replace both launcher executables."_s;
    const QString removal = u"Launcher delta removal list is invalid."_s;

    QTest::newRow("truncated JSON") << toJson(basePlan()).chopped(1) << json;
    QTest::newRow("top level array") << "[]"_ba << json;
    QTest::newRow("top level string") << "\"plan\""_ba << json;
    QTest::newRow("trailing garbage") << toJson(basePlan()) + "x"_ba << json;

    QTest::newRow("schema 2") << toJson(with(basePlan(), u"schemaVersion"_s, 2)) << fields;
    QTest::newRow("schema missing") << toJson(without(basePlan(), u"schemaVersion"_s)) << fields;
    QTest::newRow("schema as text") << toJson(with(basePlan(), u"schemaVersion"_s, u"1"_s)) << fields;
    // Catches a reader that converts to an integer first and takes 1.5 for 1.
    QTest::newRow("schema fractional") << toJson(with(basePlan(), u"schemaVersion"_s, 1.5)) << fields;
    QTest::newRow("from version differs") << toJson(with(basePlan(), u"fromVersion"_s, u"0.1.19"_s)) << fields;
    QTest::newRow("from version missing") << toJson(without(basePlan(), u"fromVersion"_s)) << fields;
    QTest::newRow("from version as number") << toJson(with(basePlan(), u"fromVersion"_s, 0.1)) << fields;
    QTest::newRow("to version differs in letter case")
        << toJson(with(basePlan(), u"toVersion"_s, u"0.1.21-RC"_s)) << fields;
    QTest::newRow("to version with blank") << toJson(with(basePlan(), u"toVersion"_s, u"0.1.21-rc "_s)) << fields;
    QTest::newRow("files missing") << toJson(without(basePlan(), u"files"_s)) << fields;
    QTest::newRow("files an object") << toJson(with(basePlan(), u"files"_s, QJsonObject())) << fields;
    QTest::newRow("files empty") << toJson(with(basePlan(), u"files"_s, QJsonArray())) << fields;
    // One over the limit; acceptedPlans_data() has the plan of exactly 20000.
    QTest::newRow("files 20001") << toJson(with(basePlan(), u"files"_s, numberedFiles(20001))) << fields;
    QTest::newRow("replace missing") << toJson(without(basePlan(), u"replace"_s)) << fields;
    QTest::newRow("replace a string") << toJson(with(basePlan(), u"replace"_s, u"Tarnwick"_s)) << fields;
    QTest::newRow("replace empty") << toJson(with(basePlan(), u"replace"_s, QJsonArray())) << fields;
    // The repeated name would also be a duplicate, yet the fields message is expected: the length
    // of a list is checked before its elements. The row with 20001 removals works the same way.
    QTest::newRow("replace 20001")
        << toJson(with(basePlan(), u"replace"_s, repeated(u"Tarnwick"_s, 20001))) << fields;
    QTest::newRow("remove missing") << toJson(without(basePlan(), u"remove"_s)) << fields;
    QTest::newRow("remove null") << toJson(with(basePlan(), u"remove"_s, QJsonValue::Null)) << fields;
    QTest::newRow("remove 20001") << toJson(with(basePlan(), u"remove"_s, repeated(u"x"_s, 20001))) << fields;

    // The rows with an index change entry 2, Data/a.bin, so that both programs stay listed and the
    // inventory is the part that fails.
    QTest::newRow("file entry a string") << toJson(withFileEntry(2, u"Data/a.bin"_s)) << inventory;
    QTest::newRow("path missing") << toJson(withFileField(2, u"path"_s, QJsonValue::Undefined)) << inventory;
    QTest::newRow("path a number") << toJson(withFileField(2, u"path"_s, 7)) << inventory;
    QTest::newRow("path with dot-dot") << toJson(withFileField(2, u"path"_s, u"../a.bin"_s)) << inventory;
    QTest::newRow("path absolute") << toJson(withFileField(2, u"path"_s, u"/etc/a.bin"_s)) << inventory;
    QTest::newRow("path with backslash") << toJson(withFileField(2, u"path"_s, u"Data\\a.bin"_s)) << inventory;
    // Windows reserves names such as CON in any letter case and also with an extension; the plan
    // refuses them on Linux too.
    QTest::newRow("path a device") << toJson(withFileField(2, u"path"_s, u"Data/con.txt"_s)) << inventory;
    QTest::newRow("path doubled slash") << toJson(withFileField(2, u"path"_s, u"Data//a.bin"_s)) << inventory;
    QTest::newRow("size missing") << toJson(withFileField(2, u"size"_s, QJsonValue::Undefined)) << inventory;
    QTest::newRow("size negative") << toJson(withFileField(2, u"size"_s, -1)) << inventory;
    QTest::newRow("size as text") << toJson(withFileField(2, u"size"_s, u"1"_s)) << inventory;
    QTest::newRow("size fractional") << toJson(withFileField(2, u"size"_s, 1.5)) << inventory;
    QTest::newRow("size over 2 GiB") << toJson(withFileField(2, u"size"_s, 2147483649LL)) << inventory;
    // 2147483648 is allowed for one file, but the two programs add one byte each, and 2147483650
    // is over the total of 2 GiB.
    QTest::newRow("sizes together over 2 GiB")
        << toJson(withFileEntry(2, fileEntry(u"Data/a.bin"_s, 2147483648LL, digestOf("a"_ba)))) << inventory;
    QTest::newRow("digest missing") << toJson(withFileField(2, u"sha256"_s, QJsonValue::Undefined)) << inventory;
    QTest::newRow("digest upper case")
        << toJson(withFileField(2, u"sha256"_s, QString::fromLatin1(digestOf("a"_ba).toHex().toUpper()))) << inventory;
    QTest::newRow("digest 63 digits")
        << toJson(withFileField(2, u"sha256"_s, QString::fromLatin1(digestOf("a"_ba).toHex().chopped(1))))
        << inventory;
    QTest::newRow("digest 65 digits")
        << toJson(withFileField(2, u"sha256"_s, QString::fromLatin1(digestOf("a"_ba).toHex() + "0"))) << inventory;
    // In many regular expression dialects $ also matches before a final line feed, so a pattern
    // written that way would let this pass.
    QTest::newRow("digest with a final line feed")
        << toJson(withFileField(2, u"sha256"_s, QString::fromLatin1(digestOf("a"_ba).toHex() + "\n"))) << inventory;
    QTest::newRow("digest not hexadecimal") << toJson(withFileField(2, u"sha256"_s, QString(64, u'g'))) << inventory;
    // data/A.BIN and Data/a.bin would be one file where letter case does not count.
    QTest::newRow("case-folded duplicate file")
        << toJson(withAppended(basePlan(), u"files"_s, fileEntry(u"data/A.BIN"_s, "b"_ba))) << inventory;

    QTest::newRow("replacement a number")
        << toJson(withAppended(basePlan(), u"replace"_s, 3)) << replacement;
    // Resolving the dots would lead to a listed file, but the path is judged as written.
    QTest::newRow("replacement unsafe")
        << toJson(withAppended(basePlan(), u"replace"_s, u"Data/../Data/a.bin"_s)) << replacement;
    QTest::newRow("replacement not in files")
        << toJson(withAppended(basePlan(), u"replace"_s, u"Data/b.bin"_s)) << replacement;
    QTest::newRow("replacement case-folded duplicate")
        << toJson(withAppended(basePlan(), u"replace"_s, u"TARNWICK"_s)) << replacement;
    QTest::newRow("replaces only tarnwick")
        << toJson(with(basePlan(), u"replace"_s, QJsonArray{u"Tarnwick"_s})) << executables;
    QTest::newRow("replaces no fennrow")
        << toJson(with(basePlan(), u"replace"_s, QJsonArray{u"Tarnwick"_s, u"Data/a.bin"_s})) << executables;
    // The .exe files are added to the inventory first, so that the replacement list is in order
    // and only the check for the two executables can fail.
    QTest::newRow("replaces the programs under their Windows names")
        << toJson(with(withAppended(withAppended(basePlan(), u"files"_s, fileEntry(u"Tarnwick.exe"_s, "t"_ba)),
                                    u"files"_s, fileEntry(u"Fennrow.exe"_s, "f"_ba)),
                       u"replace"_s, QJsonArray{u"Tarnwick.exe"_s, u"Fennrow.exe"_s}))
        << executables;

    // Folds to the same path as Data/a.bin: a file cannot be both part of the target and removed.
    QTest::newRow("removal a target file")
        << toJson(withAppended(basePlan(), u"remove"_s, u"data/A.bin"_s)) << removal;
    QTest::newRow("removal case-folded duplicate")
        << toJson(withAppended(basePlan(), u"remove"_s, u"OLD/gone.DLL"_s)) << removal;
    QTest::newRow("removal not a string") << toJson(withAppended(basePlan(), u"remove"_s, true)) << removal;
    QTest::newRow("removal unsafe") << toJson(withAppended(basePlan(), u"remove"_s, u"old/"_s)) << removal;
    QTest::newRow("removal a device") << toJson(withAppended(basePlan(), u"remove"_s, u"LPT3.dat"_s)) << removal;
}

void tst_LauncherUpdatePlan::refusedPlans()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, expectedError);

    const QString path = m_dir->filePath(u"launcher-update-plan.json"_s);
    QVERIFY(writeFile(path, document));
    LauncherUpdatePlan plan;
    QString error;
    QVERIFY(!readLauncherUpdatePlan(path, fromVersion, toVersion, plan, error));
    QCOMPARE(error, expectedError);
    // A refusal leaves the plan at its default value. The same document then goes through the
    // second entry point, from memory instead of from disk, and has to give the same message.
    QCOMPARE(plan, LauncherUpdatePlan());

    QString parseError;
    QVERIFY(!parseLauncherUpdatePlan(document, fromVersion, toVersion, plan, parseError));
    QCOMPARE(parseError, expectedError);
}

void tst_LauncherUpdatePlan::refusedPlanLeavesPlanUntouched()
{
    // Starts from a filled plan: with an empty one, a parser that clears its output on failure
    // would look the same as one that leaves it alone.
    LauncherUpdatePlan earlier;
    QString error;
    QVERIFY(parseLauncherUpdatePlan(toJson(basePlan()), fromVersion, toVersion, earlier, error));
    LauncherUpdatePlan plan = earlier;
    // Refused only at its last step, after everything else was read.
    const QByteArray document = toJson(withAppended(basePlan(), u"remove"_s, u"Tarnwick"_s));
    QVERIFY(!parseLauncherUpdatePlan(document, fromVersion, toVersion, plan, error));
    QCOMPARE(error, u"Launcher delta removal list is invalid."_s);
    QCOMPARE(plan, earlier);
}

void tst_LauncherUpdatePlan::acceptedPlans_data()
{
    QTest::addColumn<QByteArray>("document");

    QTest::newRow("base") << toJson(basePlan());
    // Neither name is spelled as in "files"; acceptedPlans() then looks for both in the
    // inventory's spelling.
    QTest::newRow("programs in any letter case")
        << toJson(with(basePlan(), u"replace"_s, QJsonArray{u"fENNROW"_s, u"tarnWICK"_s}));
    QTest::newRow("remove empty") << toJson(with(basePlan(), u"remove"_s, QJsonArray()));
    // Spliced as text because the JSON writer would put 1.0 out as 1. mid(1) drops the opening
    // brace, which the new start already brings.
    QTest::newRow("schema written 1.0")
        << "{\"schemaVersion\":1.0,"_ba + toJson(without(basePlan(), u"schemaVersion"_s)).mid(1);
    // One unknown key sits inside a file entry and one at the top level.
    QTest::newRow("unknown keys ignored")
        << toJson(with(withFileField(2, u"comment"_s, u"x"_s), u"generator"_s, u"tooling"_s));
    // The digest still belongs to one byte of content: the reader does not hold size and digest
    // against each other.
    QTest::newRow("size zero") << toJson(withFileField(2, u"size"_s, 0));
    // 2147483646 + 1 + 1 is 2147483648, the largest total allowed.
    QTest::newRow("sizes together exactly 2 GiB")
        << toJson(withFileEntry(2, fileEntry(u"Data/a.bin"_s, 2147483646LL, digestOf("a"_ba))));
    // Fennrow has size 0 here, so the one large file brings the total exactly to the limit.
    QTest::newRow("one file of 2 GiB")
        << toJson(with(with(basePlan(), u"files"_s,
                            QJsonArray{fileEntry(u"Tarnwick"_s, 2147483648LL, digestOf("t"_ba)),
                                       fileEntry(u"Fennrow"_s, 0, digestOf(""_ba))}),
                       u"remove"_s, QJsonArray()));
    QTest::newRow("20000 files") << toJson(with(basePlan(), u"files"_s, numberedFiles(20000)));
    // Built by a lambda called on the spot, with a different name for each removal, since a
    // repeated one is refused.
    QTest::newRow("20000 removals") << [] {
        QJsonArray remove;
        for (int i = 0; i < 20000; ++i)
            remove.append(u"old/%1.dll"_s.arg(i));
        return toJson(with(basePlan(), u"remove"_s, remove));
    }();
    // Begins with CON but is no device name, so a check by prefix alone would wrongly refuse it.
    QTest::newRow("name beginning with a device name")
        << toJson(withAppended(basePlan(), u"remove"_s, u"old/CONSOLE.txt"_s));
}

void tst_LauncherUpdatePlan::acceptedPlans()
{
    QFETCH(QByteArray, document);

    const QString path = m_dir->filePath(u"launcher-update-plan.json"_s);
    QVERIFY(writeFile(path, document));
    LauncherUpdatePlan plan;
    QString error;
    QVERIFY2(readLauncherUpdatePlan(path, fromVersion, toVersion, plan, error), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(plan.fromVersion, fromVersion);
    QCOMPARE(plan.toVersion, toVersion);
    QVERIFY(!plan.files.isEmpty());
    // contains() compares exactly, so this also shows that tarnWICK was stored as Tarnwick.
    QVERIFY(plan.replace.contains(u"Tarnwick"_s));
    QVERIFY(plan.replace.contains(u"Fennrow"_s));
}

void tst_LauncherUpdatePlan::roundTrip()
{
    QJsonObject document = basePlan();
    document.insert(u"files"_s,
                    QJsonArray{fileEntry(u"lib/Core.dll"_s, "core"_ba), fileEntry(u"Tarnwick"_s, "t"_ba),
                               fileEntry(u"Fennrow"_s, "f"_ba), fileEntry(u"empty.bin"_s, ""_ba)});
    // The replacements are stored as "files" spells them, in their own order.
    document.insert(u"replace"_s, QJsonArray{u"FENNROW"_s, u"LIB/core.DLL"_s, u"tarnwick"_s});
    // The removals are stored as written.
    document.insert(u"remove"_s, QJsonArray{u"Old/Gone.dll"_s, u"plugins/legacy.dll"_s});

    // Starts with stale values to show that a successful read replaces the fields rather than
    // adding to them.
    LauncherUpdatePlan plan;
    plan.fromVersion = u"stale"_s;
    plan.remove = QStringList{u"stale"_s};
    QString error;
    QVERIFY(parseLauncherUpdatePlan(toJson(document), fromVersion, toVersion, plan, error));

    LauncherUpdatePlan expected;
    expected.fromVersion = fromVersion;
    expected.toVersion = toVersion;
    expected.files = {
        {u"lib/Core.dll"_s, 4, digestOf("core"_ba)},
        {u"Tarnwick"_s, 1, digestOf("t"_ba)},
        {u"Fennrow"_s, 1, digestOf("f"_ba)},
        {u"empty.bin"_s, 0, digestOf(""_ba)},
    };
    expected.replace = QStringList{u"Fennrow"_s, u"lib/Core.dll"_s, u"Tarnwick"_s};
    expected.remove = QStringList{u"Old/Gone.dll"_s, u"plugins/legacy.dll"_s};
    // Compared field by field before the whole, so that a failure names the part that differs. The
    // list sizes come before the loop, because at(i) needs both lists to be equally long.
    QCOMPARE(plan.fromVersion, expected.fromVersion);
    QCOMPARE(plan.toVersion, expected.toVersion);
    QCOMPARE(plan.files.size(), expected.files.size());
    for (qsizetype i = 0; i < plan.files.size(); ++i) {
        QCOMPARE(plan.files.at(i).path, expected.files.at(i).path);
        QCOMPARE(plan.files.at(i).size, expected.files.at(i).size);
        QCOMPARE(plan.files.at(i).sha256, expected.files.at(i).sha256);
    }
    QCOMPARE(plan.replace, expected.replace);
    QCOMPARE(plan.remove, expected.remove);
    QVERIFY(plan == expected);
}

void tst_LauncherUpdatePlan::planFileSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");

    // An empty file gets the message about a missing or too large plan, not the one about invalid
    // JSON. The limit is 4 * 1024 * 1024 = 4194304 bytes, and that size itself still passes.
    QTest::newRow("empty") << qint64(0) << false;
    QTest::newRow("exactly 4 MiB") << qint64(4194304) << true;
    QTest::newRow("one byte over 4 MiB") << qint64(4194305) << false;
}

void tst_LauncherUpdatePlan::planFileSize()
{
    QFETCH(qint64, size);
    QFETCH(bool, accepted);

    QByteArray document;
    if (size > 0) {
        // A valid plan padded with white space to the size wanted.
        document = toJson(basePlan());
        // White space after the closing brace is valid JSON, so length alone separates the two
        // larger rows.
        document.append(QByteArray(size - document.size(), ' '));
    }
    QCOMPARE(document.size(), size);
    const QString path = m_dir->filePath(u"launcher-update-plan.json"_s);
    QVERIFY(writeFile(path, document));
    LauncherUpdatePlan plan;
    QString error;
    QCOMPARE(readLauncherUpdatePlan(path, fromVersion, toVersion, plan, error), accepted);
    if (accepted) {
        QVERIFY(error.isEmpty());
        QCOMPARE(plan.files.size(), 3);
    } else {
        QCOMPARE(error, u"Launcher delta plan is missing or too large."_s);
        QCOMPARE(plan, LauncherUpdatePlan());
    }
}

void tst_LauncherUpdatePlan::planFileNotRegular()
{
    // A missing path, a folder and a FIFO share one message with a plan of the wrong size, so the
    // text does not tell these cases apart.
    const QString missing = u"Launcher delta plan is missing or too large."_s;
    LauncherUpdatePlan plan;
    QString error;

    QVERIFY(!readLauncherUpdatePlan(m_dir->filePath(u"absent.json"_s), fromVersion, toVersion, plan, error));
    QCOMPARE(error, missing);

    // Cleared so that the text compared next can only come from the next call.
    error.clear();
    QVERIFY(QDir(m_dir->path()).mkdir(u"folder.json"_s));
    QVERIFY(!readLauncherUpdatePlan(m_dir->filePath(u"folder.json"_s), fromVersion, toVersion, plan, error));
    QCOMPARE(error, missing);

    // A FIFO with no writer would block an ordinary open for good.
    error.clear();
    const QString fifo = m_dir->filePath(u"fifo.json"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!readLauncherUpdatePlan(fifo, fromVersion, toVersion, plan, error));
    QCOMPARE(error, missing);
    // Ten seconds is far more than a refusal needs, and catches one that waits for data before it
    // gives up.
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(plan, LauncherUpdatePlan());
}

void tst_LauncherUpdatePlan::indexByCaseFoldedPath()
{
    LauncherUpdatePlan plan;
    QString error;
    QVERIFY(parseLauncherUpdatePlan(toJson(basePlan()), fromVersion, toVersion, plan, error));
    const QHash<QString, LauncherUpdatePlan::File> index = indexPlanFiles(plan);
    // No entry is lost in the index, since the reader refuses plans in which two paths fold to the
    // same key.
    QCOMPARE(index.size(), plan.files.size());
    for (const LauncherUpdatePlan::File &file : plan.files)
        QCOMPARE(index.value(file.path.toCaseFolded()), file);
    // The key is folded but the stored entry keeps the plan's spelling. A lookup therefore has to
    // fold its path first: Data/a.bin as written finds nothing.
    QCOMPARE(index.value(u"data/a.bin"_s).path, u"Data/a.bin"_s);
    QVERIFY(!index.contains(u"Data/a.bin"_s));
    QVERIFY(indexPlanFiles(LauncherUpdatePlan()).isEmpty());
}

// Each row is a set of changes to an exact package, which staging() applies. An empty string in
// the two content columns leaves the files as they are, and an empty error means that the package
// passes.
void tst_LauncherUpdatePlan::staging_data()
{
    QTest::addColumn<QStringList>("omitted");
    QTest::addColumn<QStringList>("extraFiles");
    QTest::addColumn<QStringList>("extraDirectories");
    QTest::addColumn<QString>("sameSizeOtherContent");
    QTest::addColumn<QString>("otherSize");
    QTest::addColumn<QString>("expectedError");

    const QString unexpected = u"Launcher delta staging contains an unexpected file."_s;
    const QString unsafe = u"Launcher delta staging contains an unsafe path."_s;
    const QString incomplete = u"Launcher delta staging is incomplete."_s;
    const QStringList none;

    QTest::newRow("exact package") << none << none << none << QString() << QString() << QString();
    QTest::newRow("empty directories ignored")
        << none << none << QStringList{u"empty"_s, u"data/sub/deeper"_s} << QString() << QString() << QString();
    QTest::newRow("extra dot-file") << none << QStringList{u".hidden"_s} << none << QString() << QString()
                                    << unexpected;
    QTest::newRow("extra file in a dot-directory")
        << none << QStringList{u".cache/x.bin"_s} << none << QString() << QString() << unexpected;
    QTest::newRow("empty dot-directory ignored")
        << none << none << QStringList{u".cache"_s} << QString() << QString() << QString();
    QTest::newRow("extra file") << none << QStringList{u"data/extra.bin"_s} << none << QString() << QString()
                                << unexpected;
    // readme.txt is in the plan's inventory but not in its replacement list, so the package may
    // not carry it.
    QTest::newRow("unchanged file carried")
        << none << QStringList{u"readme.txt"_s} << none << QString() << QString() << unexpected;
    // Needs a file system that tells letter case apart, where this file stands beside the real
    // plan. Only the exact name at the root is exempt, as the next row shows too.
    QTest::newRow("plan name in other letter case")
        << none << QStringList{u"Launcher-Update-Plan.json"_s} << none << QString() << QString() << unexpected;
    QTest::newRow("plan name below the root")
        << none << QStringList{u"data/launcher-update-plan.json"_s} << none << QString() << QString() << unexpected;
    QTest::newRow("missing replaced file")
        << QStringList{u"data/sub/b.bin"_s} << none << none << QString() << QString() << incomplete;
    // A missing file has to be told apart from one that has its declared size of zero.
    QTest::newRow("missing empty replaced file")
        << QStringList{u"empty.dat"_s} << none << none << QString() << QString() << incomplete;
    // The file is removed and an empty folder made in its place. Empty folders are ignored, so
    // what remains is a missing file.
    QTest::newRow("replaced file is a directory")
        << QStringList{u"data/a.bin"_s} << none << QStringList{u"data/a.bin"_s} << QString() << QString()
        << incomplete;
    QTest::newRow("device name") << none << QStringList{u"data/aux.txt"_s} << none << QString() << QString()
                                 << unsafe;
    // An empty folder is otherwise ignored, but its name is still checked.
    QTest::newRow("device name directory")
        << none << none << QStringList{u"com1"_s} << QString() << QString() << unsafe;
    QTest::newRow("trailing blank") << none << QStringList{u"data/a.bin "_s} << none << QString() << QString()
                                    << unsafe;
    // On Linux the backslash is an ordinary character, so this makes a single file at the root
    // with a backslash in its name.
    QTest::newRow("backslash in a name")
        << none << QStringList{u"data\\a.bin"_s} << none << QString() << QString() << unsafe;
    QTest::newRow("colon in a name") << none << QStringList{u"c:x"_s} << none << QString() << QString() << unsafe;
    QTest::newRow("other content, same size")
        << none << none << none << u"data/a.bin"_s << QString()
        << u"Update file does not match its declared hash: data/a.bin"_s;
    QTest::newRow("other size") << none << none << none << QString() << u"data/sub/b.bin"_s
                                << u"Update file does not match its declared size: data/sub/b.bin"_s;
    QTest::newRow("empty file grown") << none << none << none << QString() << u"empty.dat"_s
                                      << u"Update file does not match its declared size: empty.dat"_s;
}

void tst_LauncherUpdatePlan::staging()
{
    QFETCH(QStringList, omitted);
    QFETCH(QStringList, extraFiles);
    QFETCH(QStringList, extraDirectories);
    QFETCH(QString, sameSizeOtherContent);
    QFETCH(QString, otherSize);
    QFETCH(QString, expectedError);

    const QString root = m_dir->filePath(u"package"_s);
    writePackage(root);
    const LauncherUpdatePlan plan = readTargetPlan(root);
    // Files go before folders are made, since one row puts a folder where a file was.
    for (const QString &path : omitted)
        QVERIFY(QFile::remove(QDir(root).filePath(path)));
    for (const QString &path : extraDirectories)
        QVERIFY(QDir(root).mkpath(path));
    for (const QString &path : extraFiles)
        QVERIFY(writeFile(QDir(root).filePath(path), "extra"_ba));
    for (const TargetFile &file : targetFiles()) {
        // No target path is empty, so an unset column matches nothing here or below.
        if (file.path == sameSizeOtherContent) {
            QByteArray content = file.content;
            // Flipping the lowest bit of the first byte changes the content but not the length, so
            // only the digest can tell. The file needs at least one byte for this.
            content[0] = char(content.at(0) ^ 1);
            QVERIFY(writeFile(QDir(root).filePath(file.path), content));
        }
        // Adds one byte; empty.dat goes from 0 to 1.
        if (file.path == otherSize)
            QVERIFY(writeFile(QDir(root).filePath(file.path), file.content + "!"_ba));
    }

    QString error;
    QCOMPARE(verifyDeltaStaging(root, plan, error), expectedError.isEmpty());
    QCOMPARE(error, expectedError);
}

void tst_LauncherUpdatePlan::stagingSymbolicLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("toDirectory");

    // Links to what the plan expects, so only the link itself is wrong.
    QTest::newRow("replaced file") << u"data/a.bin"_s << false;
    QTest::newRow("extra file") << u"data/linked.bin"_s << false;
    QTest::newRow("directory") << u"linked"_s << true;
    QTest::newRow("replaced file's directory") << u"data/sub"_s << true;
    QTest::newRow("dangling link") << u"data/dangling.bin"_s << false;
    QTest::newRow("dangling dot-link") << u".dangling"_s << false;
}

void tst_LauncherUpdatePlan::stagingSymbolicLinks()
{
    QFETCH(QString, link);
    QFETCH(bool, toDirectory);

    const QString root = m_dir->filePath(u"package"_s);
    writePackage(root);
    const LauncherUpdatePlan plan = readTargetPlan(root);
    const QString elsewhere = m_dir->filePath(u"elsewhere"_s);
    // A second complete package supplies the link targets: a check that followed the link to
    // data/a.bin would find the right content and pass.
    writePackage(elsewhere);
    const QString linkPath = QDir(root).filePath(link);
    // A link cannot be made where something already stands. Folders are tested first, because
    // exists() is true for them too and QFile::remove() does not delete a folder.
    if (QFileInfo(linkPath).isDir())
        QVERIFY(QDir(linkPath).removeRecursively());
    else if (QFileInfo::exists(linkPath))
        QVERIFY(QFile::remove(linkPath));
    // These two rows are known by their tag, which has to match stagingSymbolicLinks_data(). If a
    // row were renamed there, its link would point at an existing file, and the test would still
    // pass without covering a dangling link.
    const bool dangling = QTest::currentDataTag() == "dangling link"_L1 || QTest::currentDataTag() == "dangling dot-link"_L1;
    const QString target = dangling ? u"nowhere"_s : toDirectory ? u"data/sub"_s : u"data/a.bin"_s;
    QVERIFY(makeLink(QDir(elsewhere).filePath(target), linkPath));

    QString error;
    QVERIFY(!verifyDeltaStaging(root, plan, error));
    QCOMPARE(error, u"Launcher delta staging contains an unsafe path."_s);
}

void tst_LauncherUpdatePlan::stagingCaseFoldedDuplicate()
{
    const QString root = m_dir->filePath(u"package"_s);
    writePackage(root);
    const LauncherUpdatePlan plan = readTargetPlan(root);
    // Has the same content as data/a.bin and a path that folds to it, yet it is one file too many.
    // This needs a file system that tells letter case apart.
    QVERIFY(writeFile(QDir(root).filePath(u"DATA/A.BIN"_s), "alpha content"_ba));

    QString error;
    QVERIFY(!verifyDeltaStaging(root, plan, error));
    QCOMPARE(error, u"Launcher delta staging contains an unexpected file."_s);
}

void tst_LauncherUpdatePlan::stagingLetterCaseDiffers()
{
    // The walk accepts a package copy whose name differs from the plan's only
    // in letter case; the file is then looked up under the plan's spelling,
    // which on a case-sensitive file system is not there.
    const QString root = m_dir->filePath(u"package"_s);
    writePackage(root);
    const LauncherUpdatePlan plan = readTargetPlan(root);
    QVERIFY(QDir(root).rename(u"data"_s, u"Data"_s));

    QString error;
    QVERIFY(!verifyDeltaStaging(root, plan, error));
    // A file that is not there is reported as a wrong size. Tarnwick and Fennrow come earlier in
    // the plan and are intact, so data/a.bin is the first to fail.
    QCOMPARE(error, u"Update file does not match its declared size: data/a.bin"_s);
}

void tst_LauncherUpdatePlan::stagingThroughLinkedRoot()
{
    const QString real = m_dir->filePath(u"package"_s);
    writePackage(real);
    const LauncherUpdatePlan plan = readTargetPlan(real);
    QString error;
    // The package has to pass by its real path first, so that the link is the one difference in
    // the second call.
    QVERIFY2(verifyDeltaStaging(real, plan, error), qPrintable(error));

    const QString linked = m_dir->filePath(u"linked-package"_s);
    QVERIFY(makeLink(real, linked));
    // Every file lies below the linked root, and the error names the first one in plan order.
    QVERIFY(!verifyDeltaStaging(linked, plan, error));
    QCOMPARE(error, u"Update path contains a symbolic link: Tarnwick"_s);
}

// The change is one of remove, grow, flip, directory or link, and base() applies it to the path.
// Files that the update replaces or removes may be missing, and a replaced one may be a link.
// Unchanged files have to be there exactly, because the package does not carry them.
void tst_LauncherUpdatePlan::base_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("as the plan expects") << QString() << QString() << QString();
    QTest::newRow("replaced file missing") << u"remove"_s << u"data/a.bin"_s << QString();
    QTest::newRow("replaced executable missing") << u"remove"_s << u"Tarnwick"_s << QString();
    QTest::newRow("replaced file a link") << u"link"_s << u"Fennrow"_s << QString();
    QTest::newRow("removed file missing") << u"remove"_s << u"old/obsolete.dll"_s << QString();
    QTest::newRow("unchanged file missing") << u"remove"_s << u"lib/core.dll"_s
                                            << u"Update file does not match its declared size: lib/core.dll"_s;
    QTest::newRow("empty unchanged file missing")
        << u"remove"_s << u"lib/zero.bin"_s << u"Update file does not match its declared size: lib/zero.bin"_s;
    QTest::newRow("unchanged file other size")
        << u"grow"_s << u"readme.txt"_s << u"Update file does not match its declared size: readme.txt"_s;
    QTest::newRow("unchanged file other content")
        << u"flip"_s << u"readme.txt"_s << u"Update file does not match its declared hash: readme.txt"_s;
    QTest::newRow("unchanged file a directory")
        << u"directory"_s << u"readme.txt"_s << u"Update file does not match its declared size: readme.txt"_s;
    QTest::newRow("unchanged file a link")
        << u"link"_s << u"lib/core.dll"_s << u"Update path contains a symbolic link: lib/core.dll"_s;
    // The link is at lib, but the message names the file being checked, the first one below lib in
    // plan order.
    QTest::newRow("unchanged file's directory a link")
        << u"link"_s << u"lib"_s << u"Update path contains a symbolic link: lib/core.dll"_s;
}

void tst_LauncherUpdatePlan::base()
{
    QFETCH(QString, change);
    QFETCH(QString, path);
    QFETCH(QString, expectedError);

    const QString root = m_dir->filePath(u"install"_s);
    writeInstallation(root);
    // The plan goes into a folder of its own, so writing it leaves the installation as it was.
    const LauncherUpdatePlan plan = readTargetPlan(m_dir->filePath(u"package"_s));
    const QString target = QDir(root).filePath(path);
    if (change == "remove"_L1) {
        QVERIFY(QFile::remove(target));
    } else if (change == "grow"_L1) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("+"), 1);
    } else if (change == "flip"_L1) {
        QFile file(target);
        // ReadWrite keeps the rest of the file, where WriteOnly alone would truncate it. The U
        // replaces the first letter of "unchanged readme", so the length stays 16. The file is
        // closed at the end of the block, before the check reads it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write("U"), 1);
    } else if (change == "directory"_L1) {
        QVERIFY(QFile::remove(target));
        QVERIFY(QDir().mkpath(target));
    } else if (change == "link"_L1) {
        // A link to an exact copy: only the link itself is wrong.
        const QString copy = m_dir->filePath(u"copy/"_s + path);
        QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
        // Moved rather than copied, which also frees the place for the link. The relative path is
        // kept, so lib/core.dll goes to copy/lib/core.dll.
        QVERIFY(QFileInfo(target).isDir() ? QDir(target).rename(target, copy) : QFile::rename(target, copy));
        QVERIFY(makeLink(copy, target));
    }

    const LauncherUpdatePlan::Verification result = verifyDeltaBase(root, plan);
    QCOMPARE(result.ok, expectedError.isEmpty());
    QCOMPARE(result.error, expectedError);
}

void tst_LauncherUpdatePlan::baseReportsFirstFailureInPlanOrder()
{
    const QString root = m_dir->filePath(u"install"_s);
    writeInstallation(root);
    const LauncherUpdatePlan plan = readTargetPlan(m_dir->filePath(u"package"_s));
    // Three faults, made in the reverse of plan order. The changed readme keeps its 16 bytes and
    // so gives a hash error, while the changed library has 15 bytes instead of 17 and would give a
    // size error. The message thus shows which file was reported.
    QVERIFY(QFile::remove(QDir(root).filePath(u"lib/zero.bin"_s)));
    QVERIFY(writeFile(QDir(root).filePath(u"lib/core.dll"_s), "changed library"_ba));
    QVERIFY(writeFile(QDir(root).filePath(u"readme.txt"_s), "changed readme!!"_ba));

    const LauncherUpdatePlan::Verification result = verifyDeltaBase(root, plan);
    QVERIFY(!result.ok);
    QCOMPARE(result.error, u"Update file does not match its declared hash: readme.txt"_s);

    // Nothing exists below this root. The first unchanged file is named, and its absence again
    // counts as a wrong size.
    const LauncherUpdatePlan::Verification absentRoot = verifyDeltaBase(m_dir->filePath(u"absent"_s), plan);
    QVERIFY(!absentRoot.ok);
    QCOMPARE(absentRoot.error, u"Update file does not match its declared size: readme.txt"_s);

    // readme.txt still has the wrong content, but the link is what gets reported: that check comes
    // before the digest.
    QVERIFY(makeLink(root, m_dir->filePath(u"linked-install"_s)));
    const LauncherUpdatePlan::Verification throughLink = verifyDeltaBase(m_dir->filePath(u"linked-install"_s), plan);
    QVERIFY(!throughLink.ok);
    QCOMPARE(throughLink.error, u"Update path contains a symbolic link: readme.txt"_s);
}

void tst_LauncherUpdatePlan::symbolicLinksOnTheWay_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("expected");

    QTest::newRow("plain file") << u"tree"_s << u"a/b/file.bin"_s << false;
    QTest::newRow("missing below") << u"tree"_s << u"a/missing/file.bin"_s << false;
    // Parts that do not exist are not links, so the answer is false, and a later check has to
    // notice that they are missing.
    QTest::newRow("missing root") << u"absent"_s << u"a/b/file.bin"_s << false;
    QTest::newRow("linked root") << u"tree-link"_s << u"a/b/file.bin"_s << true;
    // With a slash at the end, lstat() would follow the link and see a folder, so the slash must
    // not hide the link.
    QTest::newRow("linked root with trailing slash") << u"tree-link/"_s << u"a/b/file.bin"_s << true;
    QTest::newRow("linked directory on the way") << u"tree"_s << u"a/linked-b/file.bin"_s << true;
    QTest::newRow("linked file") << u"tree"_s << u"a/b/linked.bin"_s << true;
    // a/b contains linked.bin, but only the parts of the path itself count, not what lies below
    // it.
    QTest::newRow("link after the path") << u"tree"_s << u"a/b"_s << false;
    // A dangling link counts too: it may name anything by the time it is used.
    QTest::newRow("dangling link") << u"tree"_s << u"a/dangling"_s << true;
    QTest::newRow("dangling link on the way") << u"tree"_s << u"a/dangling/file.bin"_s << true;
}

void tst_LauncherUpdatePlan::symbolicLinksOnTheWay()
{
    QFETCH(QString, root);
    QFETCH(QString, relativePath);
    QFETCH(bool, expected);

    const QDir dir(m_dir->path());
    // One tree serves all rows: it gets a linked root, a linked folder, a linked file and a link
    // to a name that is never made.
    QVERIFY(writeFile(dir.filePath(u"tree/a/b/file.bin"_s), "x"_ba));
    QVERIFY(makeLink(dir.filePath(u"tree"_s), dir.filePath(u"tree-link"_s)));
    QVERIFY(makeLink(dir.filePath(u"tree/a/b"_s), dir.filePath(u"tree/a/linked-b"_s)));
    QVERIFY(makeLink(dir.filePath(u"tree/a/b/file.bin"_s), dir.filePath(u"tree/a/b/linked.bin"_s)));
    QVERIFY(makeLink(dir.filePath(u"nowhere"_s), dir.filePath(u"tree/a/dangling"_s)));

    QCOMPARE(containsSymbolicLink(dir.filePath(root), relativePath), expected);
}

void tst_LauncherUpdatePlan::updateFileNotRegular()
{
    const QString root = m_dir->path();
    QVERIFY(::mkfifo(QFile::encodeName(m_dir->filePath(u"pipe.bin"_s)).constData(), 0600) == 0);
    QString error;
    // The declared size 0 and the digest of no content would fit a FIFO, whose size reads as 0.
    // Only a test for a regular file can refuse it, and the refusal uses the size message.
    QVERIFY(!verifyUpdateFile(root, {u"pipe.bin"_s, 0, digestOf(""_ba)}, error));
    QCOMPARE(error, u"Update file does not match its declared size: pipe.bin"_s);

    QVERIFY(writeFile(m_dir->filePath(u"ok.bin"_s), "fine"_ba));
    error.clear();
    QVERIFY(verifyUpdateFile(root, {u"ok.bin"_s, 4, digestOf("fine"_ba)}, error));
    QVERIFY(error.isEmpty());
    // Same length but another digest, so the size check passes and the hash decides.
    QVERIFY(!verifyUpdateFile(root, {u"ok.bin"_s, 4, digestOf("FINE"_ba)}, error));
    QCOMPARE(error, u"Update file does not match its declared hash: ok.bin"_s);
}

void tst_LauncherUpdatePlan::unreadableFileGivesHashingError()
{
    // Root reads every file, so the check runs in a copy of this program as
    // nobody, in a folder that user can reach.
    const QString shared = qEnvironmentVariable("HALVERN_TEST_SHARED_DIR");
    if (shared.isEmpty())
        QSKIP("needs tests/support/isolated-run (HALVERN_TEST_SHARED_DIR)");
    if (::geteuid() != 0)
        QSKIP("needs root to run a process as another user");
    QTemporaryDir install(shared + u"/install-XXXXXX"_s);
    QVERIFY(install.isValid());
    // QTemporaryDir makes its folder for the owner alone; 0755 lets the other user get through to
    // the file.
    QCOMPARE(::chmod(QFile::encodeName(install.path()).constData(), 0755), 0);
    const QString path = install.filePath(u"locked.bin"_s);
    QVERIFY(writeFile(path, "locked"_ba));
    // Without permission bits the file can still be asked for its size but not opened by an
    // ordinary user.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);

    QProcess process;
    // The child's error output goes straight through, so standard output holds nothing but the
    // answer.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // 65534 is the usual id of nobody. The groups are cleared too, since the child would otherwise
    // keep the supplementary groups of root.
    process.start(u"setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                  QCoreApplication::applicationFilePath(), u"--verify-update-file"_s, install.path()});
    QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QByteArray answer = process.readAllStandardOutput().trimmed();
    // A failure without any text is taken to mean that the check never ran, for example because
    // the other user cannot reach the program file.
    if (process.exitCode() != 0 && answer.isEmpty())
        QSKIP("the test program cannot be run as an unprivileged user from where it was built");
    QCOMPARE(process.exitCode(), 1);
    // 13 is EACCES. A size message here would mean that the check stopped before it tried to open
    // the file.
    QCOMPARE(QString::fromUtf8(answer), u"Could not open %1 (system error 13)"_s.arg(path));
}

int main(int argc, char *argv[])
{
    // The unprivileged half of unreadableFileGivesHashingError(): the file
    // has the declared size, so only hashing can fail.
    if (argc == 3 && std::strcmp(argv[1], "--verify-update-file") == 0) {
        QString error;
        const bool ok =
            verifyUpdateFile(QFile::decodeName(argv[2]), {u"locked.bin"_s, 6, digestOf("locked"_ba)}, error);
        // Prints a line whether or not the check succeeds; the parent trims the line feed and
        // compares the text.
        std::printf("%s\n", error.toUtf8().constData());
        return ok ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    tst_LauncherUpdatePlan test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_launcherupdateplan.moc"
