/*
 * Builds a complete repair in a temporary folder, spoils it in one way per data row, and compares
 * the outcome with an expected code and message. A row travels as an int from the data table
 * through mutate(), which edits the in-memory plan and manifest or the files on disk, and then
 * through readGameRepairPlan() and, if that accepts, verifyStagedRepairFiles(). Rows expect 21
 * when the plan is refused, 22 when the manifest is, 23 when a staged file is, and 0 for success.
 * The fixture has to be built before it is changed, because many changes act on files already
 * written. Separate tests pin the size limits of plan and manifest and the spelling rules for the
 * installation root.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include "HelperFixture.h"
#include "core/SignatureVerifier.h"
#include "helper/GameRepairCheck.h"
#include "integrity/RepairFileOperations.h"

using namespace Qt::StringLiterals;
using HelperFixture::Repair;

// The checks that stand between a user-writable staging folder and a helper
// running as root: the plan, the signed manifest beside it, each staged file.
class HelperRepairPlanTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name plus _data, and runs the test once for
    // each row the _data slot adds.
    void checks_data();
    void checks();
    void planSizeLimit_data();
    void planSizeLimit();
    void manifestSizeLimit_data();
    void manifestSizeLimit();
    void installationRootWalk();
};

namespace {

// One value per row of checks_data(). A new value needs a case in mutate() and a row there; two of
// them, RelativePlanPath and PlanIsDirectory, take effect in checks() instead, since they change
// the path passed in and not the repair.
enum Change {
    Nothing,
    RelativePlanPath,
    PlanIsDirectory,
    PlanIsLink,
    EmptyPlan,
    PlanNotJson,
    PlanArray,
    SchemaTwo,
    ChannelCapital,
    GenerationZero,
    FilesMissing,
    TooManyFiles,
    NoFilesFolder,
    RelativeRoot,
    ResourceRoot,
    UncleanRoot,
    NulRoot,
    RootThroughFile,
    RootThroughLink,
    CaseDuplicate,
    BackslashPath,
    DotDotPath,
    ReservedName,
    ManifestMissing,
    ManifestUnsigned,
    ManifestNotJson,
    GameIdTrailingSpace,
    GenerationDiffers,
    UpperCaseHash,
    ShortHash,
    NegativeSize,
    MissingSize,
    EntryIsString,
    PlanPathOutsideManifest,
    ManifestPathOtherCase,
    StagedIsDirectory,
    StagedMissing,
    StagedOneByteMore,
    StagedFourGiBShort,
    StagedSameSizeOtherBytes,
    StagedThroughLink,
    StagedIsLink,
    ManifestIsLink,
    EmptyFileList,
    ManifestFolderPrefix,
    ManifestLauncherOwnFile,
};

QString firstEntryHash(const Repair &repair)
{
    return repair.manifest.value(u"files"_s).toArray().at(0).toObject().value(u"sha256"_s).toString();
}

// Applies one change to a repair that is already built. A case that ends in break has edited the
// JSON objects in memory and relies on the two writes at the bottom; a case that ends in return
// has changed the disk directly, and those writes could undo it.
void mutate(Change change, Repair &repair, const QString &base)
{
    // The trailing slash stays in the result, so file names can be appended to it directly.
    const QString staged = QDir(repair.staging).absoluteFilePath(u"files/"_s);
    auto setFiles = [&](const QStringList &files) {
        repair.plan.insert(u"files"_s, QJsonArray::fromStringList(files));
    };
    // Qt's JSON containers hand out copies, so the changed entry has to go back into the array and
    // the array back into the manifest. An undefined value removes the key.
    auto firstEntry = [&](const char *key, const QJsonValue &value) {
        QJsonArray files = repair.manifest.value(u"files"_s).toArray();
        QJsonObject entry = files.at(0).toObject();
        if (value.isUndefined())
            entry.remove(QString::fromLatin1(key));
        else
            entry.insert(QString::fromLatin1(key), value);
        files.replace(0, entry);
        repair.manifest.insert(u"files"_s, files);
    };
    switch (change) {
    case Nothing:
    case RelativePlanPath:
    case PlanIsDirectory:
        break;
    case PlanIsLink:
        // The link leads to the intact plan, so being a link is the one thing wrong with it.
        QFile::rename(repair.planPath, repair.planPath + u".real"_s);
        QFile::link(repair.planPath + u".real"_s, repair.planPath);
        return;
    case EmptyPlan:
        HelperFixture::writeFile(repair.planPath, QByteArray());
        return;
    case PlanNotJson:
        HelperFixture::writeFile(repair.planPath, "{\"schemaVersion\":1,");
        return;
    case PlanArray:
        // Well-formed JSON, but the top level is not an object; the row expects the same message
        // as for broken JSON.
        HelperFixture::writeFile(repair.planPath, "[1]");
        return;
    case SchemaTwo:
        repair.plan.insert(u"schemaVersion"_s, 2);
        break;
    case ChannelCapital:
        repair.plan.insert(u"channel"_s, u"Stable"_s);
        break;
    case GenerationZero:
        repair.plan.insert(u"generation"_s, 0);
        break;
    case FilesMissing:
        repair.plan.remove(u"files"_s);
        break;
    case TooManyFiles: {
        QStringList files;
        // The names f0 to f20000 are all distinct, so the duplicate rule cannot be what refuses
        // them. None is added to the manifest either, yet the row expects the metadata message,
        // which ties it to the count.
        for (int i = 0; i < 20001; ++i)
            files.append(u"f%1"_s.arg(i));
        setFiles(files);
        break;
    }
    case NoFilesFolder:
        QDir(staged).removeRecursively();
        return;
    case RelativeRoot:
        repair.plan.insert(u"installationRoot"_s, u"install"_s);
        break;
    case ResourceRoot:
        // Qt calls it absolute and cleans it to ".", the working folder.
        repair.plan.insert(u"installationRoot"_s, u":op-/.."_s);
        break;
    case UncleanRoot:
        // Absolute, but not in its cleaned form: /a/install/../install cleans to /a/install.
        repair.plan.insert(u"installationRoot"_s, repair.root + u"/../install"_s);
        break;
    case NulRoot:
        // Clean as text; the system reads it as the folder above the root.
        repair.plan.insert(u"installationRoot"_s, repair.root + u"/.."_s + QChar(0) + u"x"_s);
        break;
    case RootThroughFile:
        // A regular file stands where the path needs a folder, which differs from a component that
        // is merely absent.
        HelperFixture::writeFile(QDir(base).absoluteFilePath(u"plain"_s), "x");
        repair.plan.insert(u"installationRoot"_s, QDir(base).absoluteFilePath(u"plain/install"_s));
        break;
    case RootThroughLink:
        // The link is a parent in the path, not its last component, so looking only at the final
        // name would miss it.
        QFile::link(repair.root, QDir(base).absoluteFilePath(u"link"_s));
        repair.plan.insert(u"installationRoot"_s, QDir(base).absoluteFilePath(u"link/sub"_s));
        break;
    case CaseDuplicate:
        // Two names on a case-sensitive disk, one file on a case-insensitive one.
        setFiles({u"Varnoke.exe"_s, u"VARNOKE.EXE"_s});
        break;
    case BackslashPath:
        // A backslash is an ordinary name character on Unix but a separator on Windows.
        setFiles({u"Data\\maps\\World.vrk"_s});
        break;
    case DotDotPath:
        // Cleans to Varnoke.exe, inside the root, and is refused all the same: the dot-dot itself
        // is the reason, not where it ends up.
        setFiles({u"Data/../Varnoke.exe"_s});
        break;
    case ReservedName:
        // Windows reserves the device name AUX even with an extension.
        setFiles({u"Data/aux.txt"_s});
        break;
    case ManifestMissing:
        QFile::remove(QDir(repair.staging).absoluteFilePath(u"manifest.envelope.json"_s));
        return;
    case ManifestUnsigned:
        // Writes the bare manifest where the signed envelope belongs.
        HelperFixture::writeFile(QDir(repair.staging).absoluteFilePath(u"manifest.envelope.json"_s),
                                 QJsonDocument(repair.manifest).toJson());
        return;
    case ManifestNotJson:
        repair.writeManifestPayload("not json");
        return;
    case GameIdTrailingSpace:
        // The ids have to match exactly; trimming before the comparison would let this through.
        repair.manifest.insert(u"gameId"_s, u"varnoke-2006 "_s);
        break;
    case GenerationDiffers:
        repair.manifest.insert(u"generation"_s, 9);
        break;
    case UpperCaseHash:
        // The same digest in other letters. Only the lower-case spelling is accepted, which leaves
        // one text form per hash.
        firstEntry("sha256", firstEntryHash(repair).toUpper());
        break;
    case ShortHash:
        // A SHA-256 digest takes 64 hexadecimal characters, so this is one short.
        firstEntry("sha256", firstEntryHash(repair).left(63));
        break;
    case NegativeSize:
        firstEntry("size", -1);
        break;
    case MissingSize:
        firstEntry("size", QJsonValue(QJsonValue::Undefined));
        break;
    case EntryIsString: {
        QJsonArray files = repair.manifest.value(u"files"_s).toArray();
        // The string follows the proper entries, so a type check on the first entry alone would
        // not notice it.
        files.append(u"Varnoke.exe"_s);
        repair.manifest.insert(u"files"_s, files);
        break;
    }
    case PlanPathOutsideManifest:
        // The extra file is also staged, so its absence from the manifest is the only reason left
        // to refuse it.
        setFiles({u"Varnoke.exe"_s, u"Other.dll"_s});
        HelperFixture::writeFile(staged + u"Other.dll"_s, "x");
        break;
    case ManifestPathOtherCase:
        // The row expects success: the plan and the manifest are matched without regard to case.
        firstEntry("path", u"VARNOKE.exe"_s);
        break;
    case StagedIsDirectory:
        // The file has to go first, because mkpath() cannot create a folder where a file of that
        // name exists.
        QFile::remove(staged + u"Varnoke.exe"_s);
        QDir().mkpath(staged + u"Varnoke.exe"_s);
        return;
    case StagedMissing:
        QFile::remove(staged + u"Data/sounds/a.snd"_s);
        return;
    case StagedOneByteMore: {
        QFile file(staged + u"Varnoke.exe"_s);
        file.open(QIODevice::Append);
        file.write("x");
        return;
    }
    case StagedFourGiBShort:
        // The staged file has the signed size cut to 32 bits.
        firstEntry("size", repair.manifest.value(u"files"_s)[0][u"size"_s].toInteger() + (Q_INT64_C(1) << 32));
        break;
    case StagedSameSizeOtherBytes: {
        QByteArray bytes = HelperFixture::readFile(staged + u"Varnoke.exe"_s);
        // Keeps the size, so the size check passes and the hash has to catch it. This needs
        // fixture bytes that are not empty and do not already end in x.
        bytes[bytes.size() - 1] = 'x';
        HelperFixture::writeFile(staged + u"Varnoke.exe"_s, bytes);
        return;
    }
    case StagedThroughLink:
        // Data/sounds/a.snd still opens with the right bytes, but through a linked parent folder.
        QDir(staged + u"Data"_s).rename(u"sounds"_s, u"real"_s);
        QFile::link(staged + u"Data/real"_s, staged + u"Data/sounds"_s);
        return;
    case StagedIsLink:
        // The real file moves out of the staging folder with its bytes unchanged, so size and hash
        // would still match through the link.
        QFile::rename(staged + u"Varnoke.exe"_s, QDir(base).absoluteFilePath(u"elsewhere"_s));
        QFile::link(QDir(base).absoluteFilePath(u"elsewhere"_s), staged + u"Varnoke.exe"_s);
        return;
    case ManifestIsLink: {
        const QString path = QDir(repair.staging).absoluteFilePath(u"manifest.envelope.json"_s);
        // As with the plan, the content stays valid and only the link is new.
        QFile::rename(path, QDir(base).absoluteFilePath(u"manifest"_s));
        QFile::link(QDir(base).absoluteFilePath(u"manifest"_s), path);
        return;
    }
    case EmptyFileList:
        // An empty list is accepted, while a plan with no list at all is refused as FilesMissing.
        setFiles({});
        break;
    case ManifestFolderPrefix:
    case ManifestLauncherOwnFile: {
        QJsonArray files = repair.manifest.value(u"files"_s).toArray();
        QJsonObject entry = files.at(0).toObject();
        // The copied entry keeps a valid hash and size, so only its path can be refused. Data is
        // also the parent folder of other files, and one path cannot be both.
        entry.insert(u"path"_s, change == ManifestFolderPrefix ? u"Data"_s : u".halvern-backup/8/Varnoke.exe"_s);
        files.append(entry);
        repair.manifest.insert(u"files"_s, files);
        break;
    }
    }
    // Both are written even if only one changed. The unchanged Nothing row passes through here too
    // and expects 0, which shows that what these writers produce is accepted as it stands.
    repair.writePlan();
    repair.writeManifest();
}

} // namespace

// An empty message beside a code other than 0 means that any text will do, as long as there is
// some. Beside 0 it means that no text may be set.
void HelperRepairPlanTest::checks_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QString pathInvalid = u"The game repair plan path is invalid."_s;
    const QString unreadable = u"The game repair plan could not be read safely."_s;
    const QString notJson = u"The game repair plan is not valid JSON."_s;
    const QString metadata = u"The game repair plan contains invalid metadata."_s;
    const QString unsafe = u"The game repair plan contains an unsafe file path."_s;
    const QString mismatch = u"The signed game manifest does not match the repair plan."_s;
    const QString unsafeEntry = u"The signed game manifest contains unsafe file metadata."_s;
    const QString size = u"A staged repair file does not match its signed size."_s;
    const QString link = u"The repair staging directory contains a symbolic link."_s;

    QTest::newRow("valid") << int(Nothing) << 0 << QString();
    QTest::newRow("relative plan path") << int(RelativePlanPath) << 21 << pathInvalid;
    QTest::newRow("plan path is a directory") << int(PlanIsDirectory) << 21 << pathInvalid;
    QTest::newRow("plan is a link") << int(PlanIsLink) << 21 << pathInvalid;
    QTest::newRow("empty plan") << int(EmptyPlan) << 21 << unreadable;
    QTest::newRow("plan not JSON") << int(PlanNotJson) << 21 << notJson;
    QTest::newRow("plan is an array") << int(PlanArray) << 21 << notJson;
    QTest::newRow("schema 2") << int(SchemaTwo) << 21 << metadata;
    QTest::newRow("channel Stable") << int(ChannelCapital) << 21 << metadata;
    QTest::newRow("generation 0") << int(GenerationZero) << 21 << metadata;
    QTest::newRow("files missing") << int(FilesMissing) << 21 << metadata;
    QTest::newRow("20001 files") << int(TooManyFiles) << 21 << metadata;
    QTest::newRow("no files folder") << int(NoFilesFolder) << 21 << metadata;
    QTest::newRow("relative root") << int(RelativeRoot) << 21 << metadata;
    QTest::newRow("root that begins with a colon") << int(ResourceRoot) << 21 << metadata;
    QTest::newRow("root not clean") << int(UncleanRoot) << 21 << metadata;
    QTest::newRow("root with a NUL") << int(NulRoot) << 21 << metadata;
    QTest::newRow("root below a file") << int(RootThroughFile) << 21 << metadata;
    QTest::newRow("root below a link") << int(RootThroughLink) << 21 << metadata;
    QTest::newRow("case duplicate") << int(CaseDuplicate) << 21 << unsafe;
    QTest::newRow("backslash") << int(BackslashPath) << 21 << unsafe;
    QTest::newRow("dot-dot") << int(DotDotPath) << 21 << unsafe;
    QTest::newRow("reserved name") << int(ReservedName) << 21 << unsafe;
    QTest::newRow("manifest missing") << int(ManifestMissing) << 22
                                      << u"The signed game manifest could not be read."_s;
    QTest::newRow("manifest is a link") << int(ManifestIsLink) << 22
                                        << u"The signed game manifest could not be read."_s;
    // The wording for a failed signature is left open here.
    QTest::newRow("manifest unsigned") << int(ManifestUnsigned) << 22 << QString();
    QTest::newRow("manifest not JSON") << int(ManifestNotJson) << 22
                                       << u"The signed game manifest is not valid JSON."_s;
    QTest::newRow("game id with trailing space") << int(GameIdTrailingSpace) << 22 << mismatch;
    QTest::newRow("other generation") << int(GenerationDiffers) << 22 << mismatch;
    QTest::newRow("upper-case hash") << int(UpperCaseHash) << 22 << unsafeEntry;
    QTest::newRow("63-character hash") << int(ShortHash) << 22 << unsafeEntry;
    QTest::newRow("a path that is also a folder") << int(ManifestFolderPrefix) << 22 << unsafeEntry;
    QTest::newRow("the launcher's own file") << int(ManifestLauncherOwnFile) << 22 << unsafeEntry;
    QTest::newRow("size -1") << int(NegativeSize) << 22 << unsafeEntry;
    QTest::newRow("size missing") << int(MissingSize) << 22 << unsafeEntry;
    QTest::newRow("entry is a string") << int(EntryIsString) << 22
                                       << u"The signed game manifest contains an invalid file entry."_s;
    QTest::newRow("planned file not signed") << int(PlanPathOutsideManifest) << 23
                                             << u"The repair plan references a file outside the signed manifest."_s;
    QTest::newRow("manifest path in other case") << int(ManifestPathOtherCase) << 0 << QString();
    QTest::newRow("staged directory") << int(StagedIsDirectory) << 23 << size;
    QTest::newRow("staged missing") << int(StagedMissing) << 23 << size;
    QTest::newRow("staged one byte more") << int(StagedOneByteMore) << 23 << size;
    QTest::newRow("staged 4 GiB short") << int(StagedFourGiBShort) << 23 << size;
    QTest::newRow("staged other bytes") << int(StagedSameSizeOtherBytes) << 23
                                        << u"A staged repair file does not match its signed hash."_s;
    // Links among the staged files are found by the second step, hence 23; a linked manifest
    // already stops the first step with 22.
    QTest::newRow("staged below a link") << int(StagedThroughLink) << 23 << link;
    QTest::newRow("staged file is a link") << int(StagedIsLink) << 23 << link;
    QTest::newRow("no files: marker only") << int(EmptyFileList) << 0 << QString();
}

// Runs both steps in the order they depend on: the second one works from the plan that the first
// has filled in.
void HelperRepairPlanTest::checks()
{
    QFETCH(int, change);
    QFETCH(int, code);
    QFETCH(QString, message);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    mutate(Change(change), repair, base.path());

    QString planPath = repair.planPath;
    // Replaces only the path passed in; the plan on disk remains valid.
    if (change == RelativePlanPath)
        planPath = u"staging/plan.json"_s;
    if (change == PlanIsDirectory)
        planPath = repair.staging;

    const SignatureVerifier verifier(false);
    GameRepairPlan plan;
    // The reader has to change this to 22 for the manifest rows. The codes 0 and 23 are set below
    // by the test itself, from the bool that verifyStagedRepairFiles() returns.
    int result = 21;
    QString text;
    if (readGameRepairPlan(planPath, verifier, plan, result, text))
        result = verifyStagedRepairFiles(plan, text) ? 0 : 23;
    QCOMPARE(result, code);
    if (!message.isEmpty() || code == 0)
        QCOMPARE(text, message);
    else
        QVERIFY(!text.isEmpty());
    // Acceptance alone is not enough: the plan must also carry the root as written and the files
    // folder inside the staging directory.
    if (code == 0) {
        QCOMPARE(plan.installationRoot, repair.root);
        QCOMPARE(plan.stagedFilesDirectory, QDir(repair.staging).absoluteFilePath(u"files"_s));
    }
}

void HelperRepairPlanTest::planSizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("read");
    // 20000 files with paths of 50 characters already take a megabyte.
    QTest::newRow("1048577 bytes") << qint64(1048577) << true;
    // 16 * 1024 * 1024 bytes is the last size accepted; the next row is one byte more.
    QTest::newRow("16777216 bytes") << qint64(16777216) << true;
    QTest::newRow("16777217 bytes") << qint64(16777217) << false;
}

// Goes through readPlanInstallationRoot(), which answers with the root, or with an empty string
// when the plan is refused.
void HelperRepairPlanTest::planSizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, read);
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    QByteArray bytes = QJsonDocument(repair.plan).toJson(QJsonDocument::Compact);
    // Blanks after the JSON text do not change its meaning, so only the length varies between
    // rows. A plan of 300 bytes gets 1048277 blanks to reach 1048577. The plan must be shorter
    // than the target, or the count turns negative.
    bytes.append(QByteArray(size - bytes.size(), ' '));
    QVERIFY(HelperFixture::writeFile(repair.planPath, bytes));
    QCOMPARE(readPlanInstallationRoot(repair.planPath), read ? repair.root : QString());
}

void HelperRepairPlanTest::manifestSizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // 12 * 1024 * 1024 bytes, the largest manifest accepted, lower than the limit for the plan.
    QTest::newRow("12582912 bytes") << qint64(12582912) << 0 << QString();
    QTest::newRow("12582913 bytes") << qint64(12582913) << 22 << u"The signed game manifest could not be read."_s;
}

void HelperRepairPlanTest::manifestSizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(int, code);
    QFETCH(QString, message);
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    // The signed envelope as written, padded with the blanks JSON allows.
    const QString manifestPath = QDir(repair.staging).absoluteFilePath(u"manifest.envelope.json"_s);
    QByteArray bytes = HelperFixture::readFile(manifestPath);
    // Guards the padding below, whose count would be negative for an envelope already longer than
    // the target, and reports a failed read here instead of later.
    QVERIFY(!bytes.isEmpty() && bytes.size() < size);
    bytes.append(QByteArray(size - bytes.size(), ' '));
    QVERIFY(HelperFixture::writeFile(manifestPath, bytes));

    const SignatureVerifier verifier(false);
    GameRepairPlan plan;
    // Starts at 0, so the refused row passes only if the reader itself sets 22.
    int result = 0;
    QString text;
    QCOMPARE(readGameRepairPlan(repair.planPath, verifier, plan, result, text), code == 0);
    // The code is compared only after a refusal; on success the return value and the empty text
    // are what count.
    if (code != 0)
        QCOMPARE(result, code);
    QCOMPARE(text, message);
}

// Calls the root check directly, without plan or manifest. The same plan object serves all calls,
// and after a refusal only the return value is looked at.
void HelperRepairPlanTest::installationRootWalk()
{
    QTemporaryDir base;
    GameRepairPlan plan;
    // Components that do not exist yet are passed over.
    QVERIFY(resolveInstallationRoot(base.path() + u"/not/yet/there"_s, plan));
    QCOMPARE(plan.installationRoot, base.path() + u"/not/yet/there"_s);
    // Root takes a root only in the one spelling that names it.
    QVERIFY(!resolveInstallationRoot(base.path() + u"/not/yet/there/"_s, plan));
    QVERIFY(!resolveInstallationRoot(QString(), plan));
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc include has to follow
// the class, because Q_OBJECT is used in a source file and the generated code needs the full
// definition.
QTEST_GUILESS_MAIN(HelperRepairPlanTest)
#include "tst_helper_repairplan.moc"
