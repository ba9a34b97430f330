/*
 * Checks how the launcher's settings are read, cleaned, saved and shared, by comparing the class
 * under test with a raw view of its INI file. A test usually puts values in the file or the
 * environment, builds the settings object, and then looks at both the getters and the file. The
 * order matters, since the file and the override variables are set before the object that is to
 * see them. The INI file is moved to a temporary folder before the first test, and file and
 * variables are cleared before each one. A separate probe process plays a second launcher, and
 * main() sets up a mount namespace first so that one test can make the settings folder read-only.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

#include "core/LauncherSettings.h"
#include "ReadOnlyMount.h"

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Cleared before each test. The variables belong to the process, so a value set by one test would
// otherwise reach the next.
const QStringList overrideVariables = {
    u"HALVERN_LAUNCHER_DEVELOPMENT_MODE"_s, u"HALVERN_CLIENT_2006_PATH"_s,
    u"HALVERN_BOOTSTRAPPER32_PATH"_s, u"HALVERN_COMPONENT_ENVELOPE_PATH"_s,
};

QString iniPath()
{
    // The path is worked out anew at each call, so it follows the folder set in initTestCase().
    // Organisation and application name must be those of the class under test, or the tests would
    // look at another file.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s).fileName();
}

// Raw view of the INI file, bypassing the class under test.
std::unique_ptr<QSettings> iniFile()
{
    // A new object for each look, so a check does not rest on one opened earlier in the test.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s);
}

void store(const QVariantMap &values)
{
    // Sets the given keys and leaves the others alone; some tests call it again to change a single
    // value of a file already in use.
    auto ini = iniFile();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        ini->setValue(it.key(), it.value());
    // Writes the values out before the test builds the settings object that is to read them.
    ini->sync();
}

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

unsigned modeOf(const QString &path)
{
    // lstat looks at the entry itself and does not follow a link. The mask drops the file type:
    // 0100600 becomes 0600. A missing file gives 0, which no test expects, so it fails the
    // comparison.
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}

// One setter, named as the probe program takes it: "language" <value>,
// "channel" <game id> <value> or "root" <game id> <folder>.
bool applyChange(LauncherSettings &settings, const QStringList &change)
{
    // The error text is dropped, as the caller only asks whether the change worked. A list of
    // another length or with another first word gives false and changes nothing.
    QString error;
    if (change.size() == 2 && change.at(0) == u"language"_s)
        return settings.setLanguage(change.at(1), error);
    if (change.size() == 3 && change.at(0) == u"channel"_s)
        return settings.setChannel(change.at(1), change.at(2), error);
    if (change.size() == 3 && change.at(0) == u"root"_s)
        return settings.setInstallationRoot(change.at(1), change.at(2), error);
    return false;
}

} // namespace

// The slots run in the order of their declaration. Each test starts without a settings file, so
// none depends on values saved by another.
class LauncherSettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstStart();
    void settingsFileIsPrivate();
    void storedInstallationId_data();
    void storedInstallationId();
    void channelResetHappensOncePerGame();
    void storedValuesAreValidated_data();
    void storedValuesAreValidated();
    void environmentFlag_data();
    void environmentFlag();
    void clientOverrideWinsOverStoredRoot();
    void componentPathsAndOverrides_data();
    void componentPathsAndOverrides();
    void legacyBackendUrlIsRemoved();
    void setInstallationRoot();
    void setChannel_data();
    void setChannel();
    void setLanguage();
    void settersPersistAcrossInstances();
    void changesOfAnotherLauncherAreKept_data();
    void changesOfAnotherLauncherAreKept();
    void contentMarkers();
    void contentMarkerAfterAFailedSave();
    void frenchErrorTexts();
    void unknownGameFallbacks();

private:
    // One folder for the whole run. Files and folders made in it by one test are still there for
    // the next, so names must not clash; setInstallationRoot() needs "missing" not to exist.
    QTemporaryDir m_scratch;
};

void LauncherSettingsTest::initTestCase()
{
    // The tests delete the settings file; never the real one, also when this
    // program runs outside the isolated test environment.
    QVERIFY(m_scratch.isValid());
    // Affects only QSettings objects made afterwards, so it has to come before the first call of
    // iniPath().
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_scratch.filePath(u"config"_s));
    // The added slash makes sure that the file lies inside the folder and not in a neighbour whose
    // name merely begins the same way.
    QVERIFY(iniPath().startsWith(m_scratch.path() + u'/'));
}

void LauncherSettingsTest::init()
{
    for (const QString &name : overrideVariables)
        qunsetenv(name.toUtf8().constData());
    // Done here as well as in cleanup(), so the first test also begins with no file.
    QFile::remove(iniPath());
}

void LauncherSettingsTest::cleanup()
{
    QFile::remove(iniPath());
}

void LauncherSettingsTest::settingsFileIsPrivate()
{
    // The file holds the sealed session: private from the first start on.
    {
        LauncherSettings settings;
        QCOMPARE(modeOf(iniPath()), 0600u);
        QString error;
        // Picks the language that is not set at the moment, whatever the system's locale: setting
        // the current one again would count as no change. The mode is looked at again because a
        // save may put a new file in place.
        QVERIFY(settings.setLanguage(settings.language() == u"fr"_s ? u"en"_s : u"fr"_s, error));
        QCOMPARE(modeOf(iniPath()), 0600u);
    }
    // One that an earlier version left readable by everyone is tightened.
    QVERIFY(::chmod(QFile::encodeName(iniPath()).constData(), 0644) == 0);
    // Building the object is enough to tighten the mode; no setter runs here.
    LauncherSettings settings;
    QCOMPARE(modeOf(iniPath()), 0600u);
    QVERIFY(!settings.firstLaunch());
}

void LauncherSettingsTest::firstStart()
{
    // Precondition for a first start; with a file left behind, firstLaunch() would be false.
    QVERIFY(!QFile::exists(iniPath()));
    LauncherSettings settings;

    // The fixed 4 is the version of the id, and the digit after the third hyphen must be 8, 9, a
    // or b, its variant.
    static const QRegularExpression uuidV4(
        u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);
    QVERIFY2(uuidV4.match(settings.installationId()).hasMatch(), qPrintable(settings.installationId()));
    QVERIFY(settings.firstLaunch());
    QVERIFY(!settings.developmentMode());
    QCOMPARE(settings.channel(), u"preview"_s);
    QCOMPARE(settings.channelFor(u"varnoke-current"_s), u"preview"_s);
    // Without a stored language the system's locale decides: French gives fr, anything else gives
    // en.
    QCOMPARE(settings.language(), QLocale::system().language() == QLocale::French ? u"fr"_s : u"en"_s);
    QCOMPARE(settings.installationRoot(), QDir(appDir()).absoluteFilePath(u"games/Varnoke2006"_s));
    // The defaults differ by game: one lies in a folder below the program, the other is the
    // program's own folder.
    QCOMPARE(settings.installationRootFor(u"varnoke-current"_s), appDir());

    // Written at once, before any setter runs.
    auto ini = iniFile();
    QCOMPARE(ini->value(u"launcher/installationId"_s).toString(), settings.installationId());
    QCOMPARE(ini->value(u"launcher/hasStarted"_s).toBool(), true);
    // Channel and marker are stored at once, but not the root. The default root stays a computed
    // value and is not fixed in the file by the first start.
    for (const QString &game : {u"varnoke-2006"_s, u"varnoke-current"_s}) {
        QCOMPARE(ini->value(u"games/%1/channel"_s.arg(game)).toString(), u"preview"_s);
        QCOMPARE(ini->value(u"games/%1/deploymentDefaultChannel"_s.arg(game)).toString(), u"preview"_s);
        QVERIFY(!ini->contains(u"games/%1/installationRoot"_s.arg(game)));
    }

    // Built while the first object still exists, so what it sees was saved at the start and not on
    // destruction.
    LauncherSettings second;
    QVERIFY(!second.firstLaunch());
    QCOMPARE(second.installationId(), settings.installationId());
}

void LauncherSettingsTest::storedInstallationId_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("kept");

    QTest::newRow("valid") << u"0f8fad5b-d9cb-469f-a165-70867728950e"_s << true;
    // Case and outer blanks do not matter: the id is used as 0f8fad5b-d9cb-469f-a165-70867728950e.
    QTest::newRow("upper case with blanks") << u"  0F8FAD5B-D9CB-469F-A165-70867728950E \t"_s << true;
    QTest::newRow("variant b") << u"0f8fad5b-d9cb-469f-b165-70867728950e"_s << true;
    // The third group begins with 1 in place of 4, which makes it another version of UUID.
    QTest::newRow("version 1") << u"0f8fad5b-d9cb-169f-a165-70867728950e"_s << false;
    // The fourth group begins with c, outside the range 8 to b; the row above with b is the last
    // one inside.
    QTest::newRow("variant c") << u"0f8fad5b-d9cb-469f-c165-70867728950e"_s << false;
    QTest::newRow("braces") << u"{0f8fad5b-d9cb-469f-a165-70867728950e}"_s << false;
    // The last group has 11 digits in place of 12.
    QTest::newRow("short") << u"0f8fad5b-d9cb-469f-a165-70867728950"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void LauncherSettingsTest::storedInstallationId()
{
    QFETCH(QString, stored);
    QFETCH(bool, kept);
    store({{u"launcher/installationId"_s, stored}});

    LauncherSettings settings;
    // Read after the constructor has run, so it shows whether the constructor rewrote the value.
    const QString rawAfter = iniFile()->value(u"launcher/installationId"_s).toString();
    if (kept) {
        QCOMPARE(settings.installationId(), stored.trimmed().toLower());
        QCOMPARE(rawAfter, stored); // used cleaned, not rewritten
    } else {
        QVERIFY(settings.installationId() != stored.trimmed().toLower());
        // 32 hex digits and 4 hyphens. The new id has to be stored as well, or each start would
        // make up another one.
        QCOMPARE(settings.installationId().size(), 36);
        QCOMPARE(rawAfter, settings.installationId());
    }
}

void LauncherSettingsTest::channelResetHappensOncePerGame()
{
    // An older installation: a stable channel and no marker yet.
    store({{u"games/varnoke-2006/channel"_s, u"stable"_s},
           {u"games/varnoke-current/channel"_s, u"stable"_s},
           {u"games/varnoke-current/deploymentDefaultChannel"_s, u"preview"_s}});
    {
        // One game has no marker and falls back to preview; the other has the marker "preview" and
        // keeps its stable channel.
        LauncherSettings settings;
        QCOMPARE(settings.channelFor(u"varnoke-2006"_s), u"preview"_s);  // reset
        QCOMPARE(settings.channelFor(u"varnoke-current"_s), u"stable"_s); // marker present
        QString error;
        // The user's own choice after the reset. The reset has stored the marker by now, so the
        // next start must leave this value alone.
        QVERIFY(settings.setChannel(u"varnoke-2006"_s, u"stable"_s, error));
    }
    LauncherSettings later;
    QCOMPARE(later.channelFor(u"varnoke-2006"_s), u"stable"_s);
    QCOMPARE(later.deploymentDefaultChannel(u"varnoke-2006"_s), u"preview"_s);

    // A marker holding anything else resets again.
    store({{u"games/varnoke-current/deploymentDefaultChannel"_s, u"stable"_s}});
    // The marker is now "stable", which is not the current default "preview", so the stored stable
    // channel is dropped once more.
    LauncherSettings reset;
    QCOMPARE(reset.channelFor(u"varnoke-current"_s), u"preview"_s);
}

void LauncherSettingsTest::storedValuesAreValidated_data()
{
    // A row fills only one of the two expected columns; an empty one is not compared.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expectedChannel");
    QTest::addColumn<QString>("expectedLanguage");

    const QString marker = u"preview"_s;
    // Channel names are compared exactly. A value that is not recognised reads as stable, not as
    // the default for a new installation, which is preview.
    QTest::newRow("capitalised Preview reads stable") << u"games/varnoke-2006/channel"_s << u"Preview"_s
                                                      << u"stable"_s << QString();
    QTest::newRow("unknown channel reads stable") << u"games/varnoke-2006/channel"_s << u"beta"_s
                                                  << u"stable"_s << QString();
    // A stored but unsupported language gives en whatever the system's locale; that is asked only
    // when nothing is stored.
    QTest::newRow("language de gives en") << u"games/varnoke-2006/language"_s << u"de"_s << QString()
                                          << u"en"_s;
    QTest::newRow("language fr") << u"games/varnoke-2006/language"_s << u"fr"_s << QString() << u"fr"_s;
    QTest::newRow("language FR gives en") << u"games/varnoke-2006/language"_s << u"FR"_s << QString()
                                          << u"en"_s;
}

void LauncherSettingsTest::storedValuesAreValidated()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, expectedChannel);
    QFETCH(QString, expectedLanguage);
    // The marker is stored along with the value. Without it the channel would be reset to preview,
    // and the check of the stored value would never be reached.
    store({{u"games/varnoke-2006/deploymentDefaultChannel"_s, u"preview"_s}, {key, value}});

    LauncherSettings settings;
    if (!expectedChannel.isEmpty())
        QCOMPARE(settings.channel(), expectedChannel);
    if (!expectedLanguage.isEmpty())
        QCOMPARE(settings.language(), expectedLanguage);
}

void LauncherSettingsTest::environmentFlag_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("on");

    // A null array means that the variable is not set at all, unlike the "blank" row, where it is
    // set and holds only blanks.
    QTest::newRow("unset") << QByteArray() << false;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("TRUE") << QByteArray("TRUE") << true;
    QTest::newRow("Yes with blanks") << QByteArray("  Yes \t") << true;
    QTest::newRow("on") << QByteArray("on") << true;
    // From here on values that look like a yes but are not on the list: only 1, true, yes and on
    // count, in any case and with blanks around them.
    QTest::newRow("2") << QByteArray("2") << false;
    QTest::newRow("enabled") << QByteArray("enabled") << false;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("blank") << QByteArray("   ") << false;
    QTest::newRow("y") << QByteArray("y") << false;
}

void LauncherSettingsTest::environmentFlag()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, on);
    if (!value.isNull())
        qputenv("HALVERN_LAUNCHER_DEVELOPMENT_MODE", value);
    // The static function and the object built afterwards must agree on the same variable.
    QCOMPARE(LauncherSettings::environmentFlag("HALVERN_LAUNCHER_DEVELOPMENT_MODE"), on);
    LauncherSettings settings;
    QCOMPARE(settings.developmentMode(), on);
}

void LauncherSettingsTest::clientOverrideWinsOverStoredRoot()
{
    QVERIFY(m_scratch.isValid());
    const QString stored = m_scratch.filePath(u"stored"_s);
    QVERIFY(QDir().mkpath(stored));
    store({{u"games/varnoke-2006/installationRoot"_s, stored}});

    {
        LauncherSettings settings;
        // Baseline: without the variable the stored root is used, so the change below comes from
        // the variable alone.
        QCOMPARE(settings.installationRoot(), stored);
    }

    // The client need not exist; its folder becomes the root for this run only.
    const QString client = m_scratch.filePath(u"override/V/Client.exe"_s);
    // The variable names the program file, here with blanks around it. The root is its folder:
    // override/V/Client.exe gives override/V.
    qputenv("HALVERN_CLIENT_2006_PATH", ("  " + client + " ").toUtf8());
    LauncherSettings settings;
    QCOMPARE(settings.installationRoot(), m_scratch.filePath(u"override/V"_s));
    // Building the object with an override in force does not touch the stored root.
    QCOMPARE(iniFile()->value(u"games/varnoke-2006/installationRoot"_s).toString(), stored);

    // A later save writes the roots as they are in memory.
    QString error;
    // Any real change will do; the language is switched to the other one so that a save does take
    // place.
    QVERIFY(settings.setLanguage(settings.language() == u"fr"_s ? u"en"_s : u"fr"_s, error));
    QCOMPARE(iniFile()->value(u"games/varnoke-2006/installationRoot"_s).toString(),
             m_scratch.filePath(u"override/V"_s));
}

void LauncherSettingsTest::componentPathsAndOverrides_data()
{
    // In the first three columns a null array leaves the variable unset, while an array of blanks
    // sets it to blanks.
    QTest::addColumn<QByteArray>("developmentMode");
    QTest::addColumn<QByteArray>("bootstrapper");
    QTest::addColumn<QByteArray>("envelope");
    QTest::addColumn<QString>("expectedBootstrapper");
    QTest::addColumn<QString>("expectedEnvelope");

    const QString defaultBootstrapper = QDir(appDir()).absoluteFilePath(u"components/Wickrest32.exe"_s);
    const QString defaultEnvelope = QDir(appDir()).absoluteFilePath(u"components/components.envelope.json"_s);

    QTest::newRow("defaults") << QByteArray() << QByteArray() << QByteArray() << defaultBootstrapper
                              << defaultEnvelope;
    // The envelope path counts only in development mode, whereas the row on the bootstrapper shows
    // that its path counts without it.
    QTest::newRow("envelope ignored outside development mode")
        << QByteArray("0") << QByteArray() << QByteArray("/opt/x/components.json") << defaultBootstrapper
        << defaultEnvelope;
    // The path is also cleaned: /opt/x/../y becomes /opt/y.
    QTest::newRow("envelope honoured in development mode")
        << QByteArray("1") << QByteArray() << QByteArray("/opt/x/../y/components.json") << defaultBootstrapper
        << u"/opt/y/components.json"_s;
    QTest::newRow("bootstrapper counts in every mode")
        << QByteArray() << QByteArray("/opt/b/Wickrest32.exe") << QByteArray() << u"/opt/b/Wickrest32.exe"_s
        << defaultEnvelope;
    QTest::newRow("blank variables count as unset")
        << QByteArray("1") << QByteArray("   ") << QByteArray(" \t ") << defaultBootstrapper << defaultEnvelope;
}

void LauncherSettingsTest::componentPathsAndOverrides()
{
    QFETCH(QByteArray, developmentMode);
    QFETCH(QByteArray, bootstrapper);
    QFETCH(QByteArray, envelope);
    QFETCH(QString, expectedBootstrapper);
    QFETCH(QString, expectedEnvelope);
    // Set before the object is built further down, and cleared again by init() before the next
    // row.
    if (!developmentMode.isNull())
        qputenv("HALVERN_LAUNCHER_DEVELOPMENT_MODE", developmentMode);
    if (!bootstrapper.isNull())
        qputenv("HALVERN_BOOTSTRAPPER32_PATH", bootstrapper);
    if (!envelope.isNull())
        qputenv("HALVERN_COMPONENT_ENVELOPE_PATH", envelope);

    LauncherSettings settings;
    QCOMPARE(settings.bootstrapperPath(), expectedBootstrapper);
    QCOMPARE(settings.componentEnvelopePath(), expectedEnvelope);
}

void LauncherSettingsTest::legacyBackendUrlIsRemoved()
{
    // An address stored under this old key must neither be used nor stay in the file.
    store({{u"network/backendUrl"_s, u"http://evil.example"_s}});
    LauncherSettings settings;
    QVERIFY(!iniFile()->contains(u"network/backendUrl"_s));
    // The stored address was http, so https shows that it was not taken over.
    QCOMPARE(settings.backendUrl().scheme(), u"https"_s);
    QVERIFY(settings.backendUrl().path().isEmpty());
}

void LauncherSettingsTest::setInstallationRoot()
{
    LauncherSettings settings;
    QSignalSpy changed(&settings, &LauncherSettings::settingsChanged);
    // Compared again after the refused calls: a refusal must leave the root as it was and send no
    // signal.
    const QString before = settings.installationRoot();

    QFile file(m_scratch.filePath(u"a-file"_s));
    // Opening for writing creates the file: a path that exists but is not a folder.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // ":/" is a folder to Qt: its resources.
    for (const QString &bad : {file.fileName(), m_scratch.filePath(u"missing"_s), QString(), u"   "_s, u":/"_s,
                               u":op-/.."_s}) {
        QString error;
        // A file, a missing folder, an empty text and the rest are all refused with the same text.
        QVERIFY(!settings.setInstallationRoot(u"varnoke-2006"_s, bad, error));
        QCOMPARE(error, u"Choose an existing installation directory."_s);
    }
    QString error;
    // The folder exists here, so it can only be the game that is refused.
    QVERIFY(!settings.setInstallationRoot(u"other-game"_s, m_scratch.path(), error));
    QCOMPARE(error, u"Unknown game profile."_s);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(settings.installationRoot(), before);

    // Native separators, a trailing separator and blanks are normalised.
    const QString folder = m_scratch.filePath(u"Games/V"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString messy = u"  "_s + folder + u"/./"_s;
    // The stored form has neither the blanks nor the trailing "/./", so it equals the plain folder
    // name.
    QVERIFY(settings.setInstallationRoot(u"varnoke-2006"_s, messy, error));
    QCOMPARE(settings.installationRoot(), folder);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(iniFile()->value(u"games/varnoke-2006/installationRoot"_s).toString(), folder);

    // The same folder again is a success without a change: the signal count stays at 1.
    QVERIFY(settings.setInstallationRoot(u"varnoke-2006"_s, folder, error));
    QCOMPARE(changed.count(), 1);
}

void LauncherSettingsTest::setChannel_data()
{
    QTest::addColumn<QString>("game");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("error");

    // Game and channel are both wrong; the text about the game shows which one is looked at first.
    QTest::newRow("unknown game checked first") << u"other"_s << u"beta"_s << u"Unknown game profile."_s;
    QTest::newRow("beta") << u"varnoke-2006"_s << u"beta"_s << u"Channel must be stable or preview."_s;
    QTest::newRow("Stable") << u"varnoke-2006"_s << u"Stable"_s << u"Channel must be stable or preview."_s;
    // Unlike a stored installation id, a channel given to the setter is not trimmed.
    QTest::newRow("padded") << u"varnoke-2006"_s << u" stable"_s << u"Channel must be stable or preview."_s;
}

void LauncherSettingsTest::setChannel()
{
    QFETCH(QString, game);
    QFETCH(QString, channel);
    QFETCH(QString, error);

    LauncherSettings settings;
    QSignalSpy changed(&settings, &LauncherSettings::settingsChanged);
    QString actual;
    // The refused call has its own object and spy in each row, so the counts below start from 0.
    QVERIFY(!settings.setChannel(game, channel, actual));
    QCOMPARE(actual, error);
    QCOMPARE(changed.count(), 0);

    // The valid road: one signal, then none for the same value.
    QVERIFY(settings.setChannel(u"varnoke-current"_s, u"stable"_s, actual));
    // Returns true although nothing changes, which is why the count stays at 1.
    QVERIFY(settings.setChannel(u"varnoke-current"_s, u"stable"_s, actual));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(settings.channelFor(u"varnoke-current"_s), u"stable"_s);
    // The marker keeps the default and not the user's choice; otherwise the next start would reset
    // the channel.
    QCOMPARE(settings.deploymentDefaultChannel(u"varnoke-current"_s), u"preview"_s);
}

void LauncherSettingsTest::setLanguage()
{
    // Gives a known starting language, so that "en" below is no change and "fr" is one on any
    // system.
    store({{u"games/varnoke-2006/language"_s, u"en"_s}});
    LauncherSettings settings;
    QSignalSpy changed(&settings, &LauncherSettings::settingsChanged);
    QString error;
    // Only the exact texts en and fr pass; case and blanks are not forgiven.
    for (const QString &bad : {u"de"_s, u"FR"_s, QString(), u" fr"_s}) {
        QVERIFY(!settings.setLanguage(bad, error));
        QCOMPARE(error, u"Language must be English or French."_s);
    }
    QVERIFY(settings.setLanguage(u"en"_s, error));
    QCOMPARE(changed.count(), 0);
    QVERIFY(settings.setLanguage(u"fr"_s, error));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(iniFile()->value(u"games/varnoke-2006/language"_s).toString(), u"fr"_s);
}

void LauncherSettingsTest::settersPersistAcrossInstances()
{
    const QString folder = m_scratch.filePath(u"persist"_s);
    // The folder must exist, since setInstallationRoot() refuses one that does not.
    QVERIFY(QDir().mkpath(folder));
    {
        LauncherSettings settings;
        QString error;
        // Three settings, two games: each save must keep what the one before it stored.
        QVERIFY(settings.setInstallationRoot(u"varnoke-current"_s, folder, error));
        QVERIFY(settings.setChannel(u"varnoke-2006"_s, u"stable"_s, error));
        QVERIFY(settings.setLanguage(u"fr"_s, error));
    }
    LauncherSettings settings;
    QCOMPARE(settings.installationRootFor(u"varnoke-current"_s), folder);
    QCOMPARE(settings.channel(), u"stable"_s);
    QCOMPARE(settings.language(), u"fr"_s);
}

void LauncherSettingsTest::changesOfAnotherLauncherAreKept_data()
{
    // The two lists have the forms that applyChange() takes. The first goes to the probe as its
    // command line, the second is applied in this process; the keys name the entry in the file
    // that each should change.
    QTest::addColumn<QStringList>("elsewhere");
    QTest::addColumn<QString>("elsewhereKey");
    QTest::addColumn<QString>("elsewhereValue");
    QTest::addColumn<QStringList>("here");
    QTest::addColumn<QString>("hereKey");
    QTest::addColumn<QString>("hereValue");

    const QString folder = m_scratch.filePath(u"elsewhere"_s);
    QTest::newRow("language, then a channel")
        << QStringList{u"language"_s, u"fr"_s} << u"games/varnoke-2006/language"_s << u"fr"_s
        << QStringList{u"channel"_s, u"varnoke-2006"_s, u"stable"_s} << u"games/varnoke-2006/channel"_s
        << u"stable"_s;
    QTest::newRow("channel, then the language")
        << QStringList{u"channel"_s, u"varnoke-2006"_s, u"stable"_s} << u"games/varnoke-2006/channel"_s
        << u"stable"_s << QStringList{u"language"_s, u"fr"_s} << u"games/varnoke-2006/language"_s << u"fr"_s;
    QTest::newRow("folder, then another game's channel")
        << QStringList{u"root"_s, u"varnoke-2006"_s, folder} << u"games/varnoke-2006/installationRoot"_s << folder
        << QStringList{u"channel"_s, u"varnoke-current"_s, u"stable"_s} << u"games/varnoke-current/channel"_s
        << u"stable"_s;
}

void LauncherSettingsTest::changesOfAnotherLauncherAreKept()
{
    QFETCH(QStringList, elsewhere);
    QFETCH(QString, elsewhereKey);
    QFETCH(QString, elsewhereValue);
    QFETCH(QStringList, here);
    QFETCH(QString, hereKey);
    QFETCH(QString, hereValue);

    // A file that a launcher has saved before: every value is there.
    const QString stored = m_scratch.filePath(u"stored"_s);
    QVERIFY(QDir().mkpath(stored));
    QVERIFY(QDir().mkpath(m_scratch.filePath(u"elsewhere"_s)));
    QVariantMap values{{u"games/varnoke-2006/language"_s, u"en"_s}};
    // With the marker in place the channels are not reset, so the only changes to these values are
    // the two made below.
    for (const QString &gameId : {u"varnoke-2006"_s, u"varnoke-current"_s}) {
        values.insert(LauncherSettings::gameKey(gameId, u"installationRoot"_s), stored);
        values.insert(LauncherSettings::gameKey(gameId, u"channel"_s), u"preview"_s);
        values.insert(LauncherSettings::gameKey(gameId, u"deploymentDefaultChannel"_s), u"preview"_s);
    }
    store(values);

    // This launcher runs while one of the same user in another session
    // changes a setting; then this one changes another.
    LauncherSettings settings;
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The folder set with setPath() counts only in this process. The child finds the same file
    // through this variable, which QSettings uses for user settings on Unix.
    environment.insert(u"XDG_CONFIG_HOME"_s, m_scratch.filePath(u"config"_s));
    other.setProcessEnvironment(environment);
    other.start(QString::fromLocal8Bit(LAUNCHER_SETTINGS_PROBE), elsewhere);
    // Also false when the program could not be started at all.
    QVERIFY(other.waitForFinished(60000));
    QCOMPARE(other.exitStatus(), QProcess::NormalExit);
    QVERIFY2(other.exitCode() == 0, other.readAllStandardError().constData());
    // Makes sure that the other change did reach the file; otherwise the last check would say
    // nothing about keeping it.
    QCOMPARE(iniFile()->value(elsewhereKey).toString(), elsewhereValue);

    // The critical step. In the first row this object loaded "en" and the file now says "fr"; if
    // the save for the channel wrote all values from memory, it would bring "en" back.
    QVERIFY(applyChange(settings, here));
    QCOMPARE(iniFile()->value(hereKey).toString(), hereValue);
    QCOMPARE(iniFile()->value(elsewhereKey).toString(), elsewhereValue);
}

void LauncherSettingsTest::contentMarkers()
{
    LauncherSettings settings;
    QSignalSpy changed(&settings, &LauncherSettings::settingsChanged);

    // Ids are cut to 160 characters, so of these 200 the first 160 remain, in the getter and in
    // the file alike.
    const QString longId(200, u'n');
    QVERIFY(settings.setLastReadNewsId(u"varnoke-2006"_s, longId));
    QCOMPARE(settings.lastReadNewsId(u"varnoke-2006"_s), longId.left(160));
    QCOMPARE(iniFile()->value(u"games/varnoke-2006/lastReadNewsId"_s).toString(), longId.left(160));

    // Nothing is left after trimming, so the call is refused and no key is written.
    QVERIFY(!settings.setDismissedPollNotificationId(u"varnoke-2006"_s, u"   "_s));
    QVERIFY(!iniFile()->contains(u"games/varnoke-2006/dismissedPollNotificationId"_s));
    QVERIFY(!settings.setLastReadNewsId(u"other"_s, u"n1"_s));
    // An unknown game has no marker; the getter gives an empty text and no error.
    QCOMPARE(settings.lastReadNewsId(u"other"_s), QString());

    QVERIFY(settings.setDismissedPollNotificationId(u"varnoke-current"_s, u"  poll-7 "_s));
    QCOMPARE(settings.dismissedPollNotificationId(u"varnoke-current"_s), u"poll-7"_s);

    // Read at every call: a change made elsewhere is seen.
    store({{u"games/varnoke-current/dismissedPollNotificationId"_s, u"poll-8"_s}});
    // The same object as before, so the value was not kept from the earlier call.
    QCOMPARE(settings.dismissedPollNotificationId(u"varnoke-current"_s), u"poll-8"_s);
    // Unlike language, channel and root, these markers are saved without settingsChanged.
    QCOMPARE(changed.count(), 0);
}

void LauncherSettingsTest::contentMarkerAfterAFailedSave()
{
    // Without the namespace made in main() the folder cannot be made read-only for this process
    // alone.
    if (!ReadOnlyMount::isAvailable())
        QSKIP("no private mount namespace for a read-only settings folder");
    // The object and its first mark are made while the file can still be written, so only the
    // later saves meet the failure.
    LauncherSettings settings;
    QVERIFY(settings.setLastReadNewsId(u"varnoke-2006"_s, u"news-0"_s));
    const QString folder = QFileInfo(iniPath()).absolutePath();
    {
        // For a while the settings file cannot be written.
        ReadOnlyView view(folder, folder);
        // If the folder could still be written, the refusal expected below would prove nothing.
        QVERIFY2(view.isReadOnly(), qPrintable(view.error()));
        // A mark that is already stored needs no write.
        QVERIFY(settings.setLastReadNewsId(u"varnoke-2006"_s, u" news-0 "_s));
        // A new value does need a write, and the failure is reported to the caller.
        QVERIFY(!settings.setLastReadNewsId(u"varnoke-2006"_s, u"news-1"_s));
    }
    // Then it can again: a save that reaches the file says so.
    QVERIFY(settings.setDismissedPollNotificationId(u"varnoke-current"_s, u"poll-2"_s));
    // The object has a failed save behind it. Its true must describe this save and not the earlier
    // one, and the file confirms it.
    QCOMPARE(iniFile()->value(u"games/varnoke-current/dismissedPollNotificationId"_s).toString(), u"poll-2"_s);
    QVERIFY(settings.setLastReadNewsId(u"varnoke-current"_s, u"news-3"_s));
    QCOMPARE(iniFile()->value(u"games/varnoke-current/lastReadNewsId"_s).toString(), u"news-3"_s);
}

void LauncherSettingsTest::frenchErrorTexts()
{
    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    // Installed before the calls, because the texts are wanted in French at the moment a setter
    // fails.
    QCoreApplication::installTranslator(&translator);
    LauncherSettings settings;
    QString error;
    // One refusal for each of the four texts: unknown game, channel, folder and language.
    QVERIFY(!settings.setChannel(u"other"_s, u"stable"_s, error));
    QCOMPARE(error, u"Profil de jeu inconnu."_s);
    QVERIFY(!settings.setChannel(u"varnoke-2006"_s, u"beta"_s, error));
    QCOMPARE(error, u"Le canal doit être stable ou preview."_s);
    QVERIFY(!settings.setInstallationRoot(u"varnoke-2006"_s, QString(), error));
    QCOMPARE(error, u"Choisissez un dossier d'installation existant."_s);
    QVERIFY(!settings.setLanguage(u"de"_s, error));
    QCOMPARE(error, u"La langue doit être l'anglais ou le français."_s);
    // Later texts should be English again, and the translator lives only as long as this function.
    QCoreApplication::removeTranslator(&translator);
}

void LauncherSettingsTest::unknownGameFallbacks()
{
    LauncherSettings settings;
    // For an unknown game the channel falls back to stable, although the default for the known
    // games is preview.
    QCOMPARE(settings.channelFor(u"unknown"_s), u"stable"_s);
    QCOMPARE(settings.installationRootFor(u"unknown"_s), appDir());
    QCOMPARE(settings.deploymentDefaultChannel(u"unknown"_s), u"preview"_s);
    QCOMPARE(LauncherSettings::gameKey(u"g"_s, u"v"_s), u"games/g/v"_s);
    // A blank path stays empty and does not turn into the current folder, so callers can tell that
    // nothing was given.
    QCOMPARE(LauncherSettings::normalizedPath(u"  "_s), QString());
    // The step back removes b and the trailing slash goes: /a/b/../c/ becomes /a/c.
    QCOMPARE(LauncherSettings::normalizedPath(u"/a/b/../c/"_s), u"/a/c"_s);
}

// Written out because QTEST_GUILESS_MAIN would create the application object first and leave no
// place for a step before it.
int main(int argc, char *argv[])
{
    // While the process has one thread.
    ReadOnlyMount::enterPrivateNamespace();
    QCoreApplication app(argc, argv);
    LauncherSettingsTest test;
    // Gives back a value other than 0 when tests fail, which becomes the exit code of the program.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_launchersettings.moc"
