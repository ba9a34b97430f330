/*
 * Checks how a signed component inventory is read: the parser alone, on payload bytes, and the
 * reader, on a signed file. Small builders at the top make the JSON payloads, and
 * InstallationFixture and TestSigning turn payloads into launcher folders and envelopes. A call is
 * judged by its result, its error text, the size and digest it leaves in its output arguments, and
 * the messages it logs. Those messages pass through a handler that init installs and cleanup takes
 * out again, so a test sees its own messages alone.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <cerrno>

#include "core/SignatureVerifier.h"
#include "integrity/ComponentInventory.h"
#include "support/DescriptorLimit.h"
#include "support/InstallationFixture.h"
#include "support/TestSigning.h"

using namespace Qt::StringLiterals;
using namespace InstallationFixture;

namespace {

// Every reading is tried in both modes: development mode excuses only a
// missing file.
void developmentModeRows()
{
    // A test that uses these rows must fetch a bool column of exactly this name.
    QTest::addColumn<bool>("developmentMode");
    QTest::newRow("release") << false;
    QTest::newRow("development") << true;
}

// These texts are compared in full with what the parser and reader return, so a change of wording
// there must be repeated here.
const QString missingInventory = u"Signed launcher component inventory is missing. Reinstall the launcher."_s;
const QString notVerified = u"Signed launcher component inventory could not be verified. Reinstall the launcher."_s;
const QString invalid = u"Signed launcher component inventory is invalid. Reinstall the launcher."_s;
const QString unsupported = u"Signed launcher component inventory is not supported. Reinstall the launcher."_s;
const QString badBootstrapper = u"The launcher bootstrapper information is invalid. Reinstall the launcher."_s;
const QString noBootstrapper =
    u"The launcher bootstrapper is missing from the signed component inventory. Reinstall the launcher."_s;

// 64 hex digits give 32 bytes, the length of a SHA-256 digest.
const QByteArray digest = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// The size is a QJsonValue so that a row can pass a string where a number belongs.
QJsonObject component(const QString &path, const QJsonValue &size, const QString &sha256)
{
    return QJsonObject{{u"path"_s, path}, {u"size"_s, size}, {u"sha256"_s, sha256}};
}

// The defaults are the accepted case: the "valid" row expects this 4096 back, and the digest as
// raw bytes. The path is the one the parser looks for.
QJsonObject bootstrapper(const QJsonValue &size = 4096, const QString &sha256 = QString::fromLatin1(digest.toHex()))
{
    return component(u"components/Wickrest32.exe"_s, size, sha256);
}

// The schema version is also a QJsonValue, so that a row can send the string "1" in place of the
// number.
QByteArray inventory(const QJsonArray &components, const QJsonValue &schemaVersion = 1)
{
    return QJsonDocument(QJsonObject{{u"schemaVersion"_s, schemaVersion}, {u"components"_s, components}})
        .toJson(QJsonDocument::Compact);
}

// Global because a Qt message handler is a plain function and can carry no state of its own.
QStringList capturedMessages;

void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Giving arg() both texts at once fills them in a single pass, so a "%1" inside a logged
    // message stays as it is.
    capturedMessages.append(u"%1 %2"_s.arg(type == QtWarningMsg ? u"warning"_s
                                           : type == QtCriticalMsg ? u"critical"_s
                                                                   : u"other"_s,
                                           message));
}

} // namespace

class ComponentInventoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void parsesPayload_data();
    void parsesPayload();
    void readsSignedFile();
    void missingFile_data();
    void missingFile();
    void descriptorShortageIsNoMissingFile_data();
    void descriptorShortageIsNoMissingFile();
    void refusesBadSignature_data();
    void refusesBadSignature();
    void errorsAreTranslated();

private:
    // What qInstallMessageHandler returned in init, kept for cleanup to put back.
    QtMessageHandler previousHandler = nullptr;
};

// Qt Test runs this before every test function and every data row, so no row sees the messages of
// the one before.
void ComponentInventoryTest::init()
{
    capturedMessages.clear();
    previousHandler = qInstallMessageHandler(captureMessage);
}

// Runs after a failed test too. While the capture is in place, messages go to the list and not to
// the test log.
void ComponentInventoryTest::cleanup()
{
    qInstallMessageHandler(previousHandler);
}

// The size column is what the output argument holds after the call, on refusal too: -1 if no size
// was read, otherwise the size found, even if the entry is then refused.
void ComponentInventoryTest::parsesPayload_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("expected"); // empty: accepted
    QTest::addColumn<qint64>("size");

    const QString upper = QString::fromLatin1(digest.toHex().toUpper());
    QJsonArray many;
    for (int i = 0; i < 256; ++i)
        many.append(component(u"components/other%1.dll"_s.arg(i), 1, QString()));
    QJsonArray manyWithBootstrapper = many;
    // Replacing index 255 keeps the count at 256 and puts the bootstrapper last, so the row passes
    // only if the whole list is searched.
    manyWithBootstrapper.replace(255, bootstrapper());
    QJsonArray tooMany = many;
    // 256 entries plus a valid bootstrapper make 257, so the count alone can be the reason for
    // refusal.
    tooMany.append(bootstrapper());

    QTest::newRow("valid") << inventory({bootstrapper()}) << QString() << qint64(4096);
    QTest::newRow("empty bootstrapper") << inventory({bootstrapper(0)}) << QString() << qint64(0);
    // Entries before the bootstrapper may be of a wrong type or hold a bad size and digest; they
    // are passed over, not refused.
    QTest::newRow("after other entries")
        << inventory({u"text"_s, 5, component(u"components/Other.dll"_s, u"x"_s, u"bad"_s), bootstrapper()})
        << QString() << qint64(4096);
    QTest::newRow("256 entries") << inventory(manyWithBootstrapper) << QString() << qint64(4096);
    // The second entry has a negative size, yet the result is 10: the search stops at the first
    // match.
    QTest::newRow("first decides when valid") << inventory({bootstrapper(10), bootstrapper(-1)}) << QString()
                                              << qint64(10);

    QTest::newRow("not JSON") << QByteArray("{") << invalid << qint64(-1);
    QTest::newRow("array document") << QByteArray("[]") << invalid << qint64(-1);
    QTest::newRow("schema 2") << inventory({bootstrapper()}, 2) << unsupported << qint64(-1);
    QTest::newRow("schema as string") << inventory({bootstrapper()}, u"1"_s) << unsupported << qint64(-1);
    QTest::newRow("257 entries") << inventory(tooMany) << unsupported << qint64(-1);
    // The right path as a bare string is not an entry; it has to be an object.
    QTest::newRow("only strings") << inventory({u"components/Wickrest32.exe"_s}) << noBootstrapper << qint64(-1);
    // A missing list is reported like an empty one, as a missing bootstrapper and not as an
    // invalid inventory.
    QTest::newRow("no components")
        << QJsonDocument(QJsonObject{{u"schemaVersion"_s, 1}}).toJson() << noBootstrapper << qint64(-1);
    QTest::newRow("path in other case") << inventory({component(u"components/wickrest32.exe"_s, 1, QString())})
                                        << noBootstrapper << qint64(-1);
    QTest::newRow("negative size") << inventory({bootstrapper(-1)}) << badBootstrapper << qint64(-1);
    QTest::newRow("size as string") << inventory({bootstrapper(u"4096"_s)}) << badBootstrapper << qint64(-1);
    // The size is stored before the digest is checked, so 4096 remains although the entry is
    // refused.
    QTest::newRow("digest upper case") << inventory({bootstrapper(4096, upper)}) << badBootstrapper << qint64(4096);
    // 62 digits are valid hex but make 31 bytes, one too few.
    QTest::newRow("digest short") << inventory({bootstrapper(4096, QString(62, u'a'))}) << badBootstrapper
                                  << qint64(4096);
    // Guards against a check by a pattern ending in "$", which would also match before a final
    // line feed.
    QTest::newRow("digest with a final line feed")
        << inventory({bootstrapper(4096, QString::fromLatin1(digest.toHex() + "\n"))}) << badBootstrapper
        << qint64(4096);
    // The -5 shows that a negative size is handed out as read, not turned into -1, and that a
    // valid later entry does not rescue a bad first one.
    QTest::newRow("first decides when invalid") << inventory({bootstrapper(-5), bootstrapper()}) << badBootstrapper
                                                << qint64(-5);
}

void ComponentInventoryTest::parsesPayload()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, expected);
    QFETCH(qint64, size);

    // No row expects 99 or "stale", so an output the parser left untouched would show up.
    qint64 bootstrapperSize = 99;
    QByteArray bootstrapperSha256 = "stale";
    QString error;
    const bool ok = parseComponentInventory(payload, bootstrapperSize, bootstrapperSha256, error);
    QCOMPARE(ok, expected.isEmpty());
    QCOMPARE(error, expected);
    QCOMPARE(bootstrapperSize, size);
    // After a refusal the digest is left unchecked.
    if (ok)
        QCOMPARE(bootstrapperSha256, digest);
    // The parser reports through the error text alone and logs nothing, even for a refused
    // payload.
    QVERIFY(capturedMessages.isEmpty());
}

void ComponentInventoryTest::readsSignedFile()
{
    QTemporaryDir launcher;
    QVERIFY(launcher.isValid());
    LauncherComponents components;
    QString error;
    QVERIFY2(createLauncherComponents(launcher.path(), "MZ bootstrapper", components, error,
                                      [](const QByteArray &payload) { return TestSigning::signEnvelope(payload); }),
             qPrintable(error));

    const SignatureVerifier verifier(false);
    qint64 size = 0;
    QByteArray sha256;
    QVERIFY2(readComponentInventory(components.inventoryPath, verifier, false, size, sha256, error), qPrintable(error));
    QCOMPARE(size, components.bootstrapperSize);
    QCOMPARE(sha256, components.bootstrapperSha256);
    QVERIFY(capturedMessages.isEmpty());

    // A verified payload still has to hold the bootstrapper.
    QVERIFY(writeBytes(components.inventoryPath, TestSigning::signEnvelope(inventory({})), error));
    QVERIFY(!readComponentInventory(components.inventoryPath, verifier, false, size, sha256, error));
    // This error comes from the parser, which shows that the new envelope passed the signature
    // check.
    QCOMPARE(error, noBootstrapper);
}

void ComponentInventoryTest::missingFile_data()
{
    developmentModeRows();
}

void ComponentInventoryTest::missingFile()
{
    QFETCH(bool, developmentMode);
    QTemporaryDir launcher;
    QVERIFY(launcher.isValid());

    const SignatureVerifier verifier(developmentMode);
    // Drops whatever was logged while the verifier was built, so that the comparison below covers
    // the read alone.
    capturedMessages.clear();
    qint64 size = 7;
    QByteArray sha256 = digest;
    QString error;
    const bool ok = readComponentInventory(launcher.filePath(u"components/components.envelope.json"_s), verifier,
                                           developmentMode, size, sha256, error);
    // In development mode the read succeeds without an inventory, but with size -1 and an empty
    // digest. A caller must therefore not take true to mean that there is a bootstrapper to
    // compare with.
    QCOMPARE(ok, developmentMode);
    QCOMPARE(size, -1);
    QVERIFY(sha256.isEmpty());
    if (developmentMode) {
        QVERIFY(error.isEmpty());
        QCOMPARE(capturedMessages,
                 QStringList{u"warning development mode bypassed missing signed component inventory"_s});
    } else {
        QCOMPARE(error, missingInventory);
        QVERIFY(capturedMessages.isEmpty());
    }
}

void ComponentInventoryTest::descriptorShortageIsNoMissingFile_data()
{
    developmentModeRows();
}

void ComponentInventoryTest::descriptorShortageIsNoMissingFile()
{
    QFETCH(bool, developmentMode);
    QTemporaryDir launcher;
    QVERIFY(launcher.isValid());
    LauncherComponents components;
    QString error;
    QVERIFY2(createLauncherComponents(launcher.path(), "MZ bootstrapper", components, error,
                                      [](const QByteArray &payload) { return TestSigning::signEnvelope(payload); }),
             qPrintable(error));
    const SignatureVerifier verifier(developmentMode);
    qint64 size = 0;
    QByteArray sha256;
    // Read once without the limit, so that the sanitizers meet its types.
    QVERIFY2(readComponentInventory(components.inventoryPath, verifier, developmentMode, size, sha256, error),
             qPrintable(error));
    // This goes through captureMessage as well, so the list is cleared right after it.
    qWarning().noquote() << "before the limit:" << components.inventoryPath;
    capturedMessages.clear();

    // The inventory is there; only this process can open no file.
    bool ok = true;
    // Both start as the opposite of what is expected, so the call itself has to set them.
    bool shortage = false;
    {
        // The block ends the life of the limit before the checks that follow.
        DescriptorLimit limit;
        QVERIFY(limit.isActive());
        ok = readComponentInventory(components.inventoryPath, verifier, developmentMode, size, sha256, error,
                                    &shortage);
    }
    QVERIFY(!ok);
    QVERIFY(shortage);
    // The system error number is part of the text, and the result is the same in both modes: a
    // file that could not be opened is not excused as a missing one.
    QCOMPARE(error, u"The launcher component inventory could not be read (system error %1)."_s.arg(EMFILE));
    QVERIFY(capturedMessages.isEmpty());
}

void ComponentInventoryTest::refusesBadSignature_data()
{
    developmentModeRows();
}

void ComponentInventoryTest::refusesBadSignature()
{
    QFETCH(bool, developmentMode);
    QTemporaryDir launcher;
    QVERIFY(launcher.isValid());
    LauncherComponents components;
    QString error;
    QVERIFY(createLauncherComponents(launcher.path(), "MZ bootstrapper", components, error));
    // A valid signature of other bytes.
    const QByteArray otherSignature = TestSigning::sign("other payload");
    // The envelope is well formed and names the default key, so the signature itself is what
    // fails.
    QVERIFY(writeBytes(components.inventoryPath,
                       TestSigning::makeEnvelope(components.inventoryPayload, otherSignature,
                                                 TestSigning::defaultKeyId()),
                       error));

    const SignatureVerifier verifier(developmentMode);
    capturedMessages.clear();
    qint64 size = 0;
    QByteArray sha256;
    QVERIFY(!readComponentInventory(components.inventoryPath, verifier, developmentMode, size, sha256, error));
    QCOMPARE(error, notVerified);
    QCOMPARE(size, -1);
    QVERIFY(sha256.isEmpty());
    // The caller gets the general text, while the exact reason goes to the log as a critical
    // message.
    QCOMPARE(capturedMessages,
             QStringList{u"critical signed launcher component inventory rejected: Signed envelope signature is invalid."_s});
}

void ComponentInventoryTest::errorsAreTranslated()
{
    QTranslator translator;
    // Loaded from the resources built into the test, so it fails here if the French catalogue is
    // not among them.
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    QVERIFY(QCoreApplication::installTranslator(&translator));

    qint64 size = 0;
    QByteArray sha256;
    QString error;
    // One error from each of three cases: no bootstrapper, a bad one, and a missing file.
    QVERIFY(!parseComponentInventory(inventory({}), size, sha256, error));
    QCOMPARE(error,
             u"Le programme d’amorçage du lanceur est absent de l’inventaire signé des composants. Réinstallez le lanceur."_s);
    QVERIFY(!parseComponentInventory(inventory({bootstrapper(-1)}), size, sha256, error));
    QCOMPARE(error, u"Les informations du programme d’amorçage du lanceur sont invalides. Réinstallez le lanceur."_s);
    const SignatureVerifier verifier(false);
    QVERIFY(!readComponentInventory(u"/nonexistent/components.envelope.json"_s, verifier, false, size, sha256, error));
    QCOMPARE(error, u"L’inventaire signé des composants du lanceur est manquant. Réinstallez le lanceur."_s);

    // Other tests compare the English texts, so the translator must not stay installed.
    QCoreApplication::removeTranslator(&translator);
}

// Supplies the QCoreApplication that installTranslator needs, without a display.
QTEST_GUILESS_MAIN(ComponentInventoryTest)
#include "tst_componentinventory.moc"
