#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include "core/BackendConfiguration.h"
#include "core/GameProfile.h"
#include "core/GameProfileCatalog.h"
#include "core/LauncherSettings.h"

using namespace Qt::StringLiterals;

namespace {

const QString original = u"varnoke-2006"_s;
const QString current = u"varnoke-current"_s;

BackendGameProfile entry(const QString &id, const QString &strategy, bool enabled,
                         const QString &name = u"Server Name"_s, const QString &manifest = u"server-manifest"_s,
                         const QString &channel = u"preview"_s)
{
    return BackendGameProfile{id, name, enabled, strategy, channel, manifest};
}

BackendConfiguration configuration(const QList<BackendGameProfile> &games)
{
    return BackendConfiguration{u"0.1.0"_s, games};
}

const QStringList mapKeys = {
    u"defaultChannel"_s, u"displayName"_s,     u"enabled"_s,   u"heroDescription"_s,
    u"heroEyebrow"_s,    u"heroImage"_s,       u"heroImageOpacity"_s, u"heroTitle"_s,
    u"id"_s,             u"launchStrategy"_s,  u"manifestId"_s, u"supportsRepair"_s,
};

} // namespace

class GameProfileCatalogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void launchStrategyText_data();
    void launchStrategyText();
    void defaultProfile();
    void builtInProfiles();
    void outsideDevelopmentMode();
    void developmentFlagFromSettings_data();
    void developmentFlagFromSettings();
    void unknownIds();
    void serverEntryRefinesProfile();
    void serverEntry_data();
    void serverEntry();
    void unmentionedGamesStayDisabled();
    void emptyConfigurationDisablesEverything();
    void laterEntryForSameIdWins();
    void resetOnlyDisables();
    void configurationDisablesInDevelopmentMode();
    void frenchHeroDescription();
};

void GameProfileCatalogTest::launchStrategyText_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("unsupported") << 0 << u"unsupported"_s;
    QTest::newRow("inject-x86") << 1 << u"inject-x86"_s;
    QTest::newRow("named-pipe") << 2 << u"named-pipe"_s;
    QTest::newRow("three") << 3 << u"unsupported"_s;
    QTest::newRow("negative") << -1 << u"unsupported"_s;
}

void GameProfileCatalogTest::launchStrategyText()
{
    QFETCH(int, number);
    QFETCH(QString, text);
    QCOMPARE(GameProfile::launchStrategyName(number), text);
    if (number >= 0 && number <= 2)
        QCOMPARE(int(GameProfile::launchStrategyFromName(text)), number);
    QCOMPARE(GameProfile::launchStrategyFromName(u"Inject-X86"_s), GameProfile::Unsupported);
    QCOMPARE(GameProfile::launchStrategyFromName(u" inject-x86"_s), GameProfile::Unsupported);
}

void GameProfileCatalogTest::defaultProfile()
{
    const GameProfile profile;
    QVERIFY(profile.id.isEmpty());
    QCOMPARE(profile.launchStrategy, GameProfile::Unsupported);
    QVERIFY(!profile.enabled);
    QVERIFY(!profile.visible);
    QCOMPARE(profile.heroImageOpacity, 1.0);
    QVERIFY(!profile.supportsRepair);
    const QVariantMap map = profile.toVariantMap();
    QCOMPARE(map.keys(), mapKeys);
    QCOMPARE(map.value(u"launchStrategy"_s), QVariant(u"unsupported"_s));
}

void GameProfileCatalogTest::builtInProfiles()
{
    GameProfileCatalog catalog(true);
    QVERIFY(catalog.contains(original));
    QVERIFY(catalog.contains(current));

    const QVariantMap first = catalog.profileMap(original);
    QCOMPARE(first.keys(), mapKeys);
    QCOMPARE(first.value(u"id"_s), QVariant(original));
    QCOMPARE(first.value(u"displayName"_s), QVariant(u"Halvern"_s));
    QCOMPARE(first.value(u"enabled"_s), QVariant(true));
    QCOMPARE(first.value(u"launchStrategy"_s), QVariant(u"inject-x86"_s));
    QCOMPARE(first.value(u"defaultChannel"_s), QVariant(u"stable"_s));
    QCOMPARE(first.value(u"manifestId"_s), QVariant(u"varnoke-2006-stable"_s));
    QCOMPARE(first.value(u"heroEyebrow"_s), QVariant(u"THE ORIGINAL WORLD AWAITS"_s));
    QCOMPARE(first.value(u"heroTitle"_s), QVariant(u"Return to Halvern,\nthe way you remember it."_s));
    QCOMPARE(first.value(u"heroDescription"_s),
             QVariant(u"Rediscover the world of 2006, carefully restored for adventures old and new."_s));
    QCOMPARE(first.value(u"heroImage"_s), QVariant(u"qrc:/assets/hero-background-cinematic-sunrise.png"_s));
    QCOMPARE(first.value(u"heroImageOpacity"_s).typeId(), QMetaType::Double);
    QCOMPARE(first.value(u"heroImageOpacity"_s).toDouble(), 1.0);
    QCOMPARE(first.value(u"supportsRepair"_s), QVariant(true));
    QCOMPARE(first.value(u"enabled"_s).typeId(), QMetaType::Bool);

    const QVariantMap second = catalog.profileMap(current);
    QCOMPARE(second.keys(), mapKeys);
    QCOMPARE(second.value(u"displayName"_s), QVariant(u"Varnoke Current"_s));
    QCOMPARE(second.value(u"enabled"_s), QVariant(false));
    QCOMPARE(second.value(u"launchStrategy"_s), QVariant(u"named-pipe"_s));
    QCOMPARE(second.value(u"defaultChannel"_s), QVariant(u"stable"_s));
    QCOMPARE(second.value(u"manifestId"_s), QVariant(u"varnoke-current-stable"_s));
    QCOMPARE(second.value(u"heroEyebrow"_s), QVariant(u"THE NEXT ERA IS COMING"_s));
    QCOMPARE(second.value(u"heroTitle"_s), QVariant(u"One launcher.\nTwo generations."_s));
    QCOMPARE(second.value(u"heroDescription"_s),
             QVariant(u"Support for the current client is planned for a later release."_s));
    QCOMPARE(second.value(u"heroImage"_s), QVariant(u"qrc:/assets/hero-background-cinematic-sunrise.png"_s));
    QCOMPARE(second.value(u"heroImageOpacity"_s).toDouble(), 0.441);
    QCOMPARE(second.value(u"supportsRepair"_s), QVariant(false));
    QVERIFY(!second.contains(u"visible"_s));

    QVERIFY(catalog.isEnabled(original));
    QVERIFY(catalog.isLaunchable(original));
    QVERIFY(!catalog.isEnabled(current));
    QVERIFY(!catalog.isLaunchable(current));
    QCOMPARE(catalog.launchStrategy(original), 1);
    QCOMPARE(catalog.launchStrategy(current), 2);
    QCOMPARE(catalog.displayName(current), u"Varnoke Current"_s);

    // Only the first game is listed.
    const QVariantList visible = catalog.visibleProfiles();
    QCOMPARE(visible.size(), 1);
    QCOMPARE(visible.first().toMap(), first);
    QCOMPARE(catalog.property("visibleProfiles").toList(), visible);
}

void GameProfileCatalogTest::outsideDevelopmentMode()
{
    GameProfileCatalog catalog(false);
    QVERIFY(!catalog.isEnabled(original));
    QVERIFY(!catalog.isLaunchable(original));
    QVERIFY(!catalog.isEnabled(current));
    const QVariantList visible = catalog.visibleProfiles();
    QCOMPARE(visible.size(), 1);
    QCOMPARE(visible.first().toMap().value(u"id"_s), QVariant(original));
    QCOMPARE(visible.first().toMap().value(u"enabled"_s), QVariant(false));
}

void GameProfileCatalogTest::developmentFlagFromSettings_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("unset") << QByteArray() << false;
    QTest::newRow("on") << QByteArray(" On ") << true;
    QTest::newRow("zero") << QByteArray("0") << false;
}

void GameProfileCatalogTest::developmentFlagFromSettings()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, enabled);
    if (value.isNull())
        qunsetenv("HALVERN_LAUNCHER_DEVELOPMENT_MODE");
    else
        qputenv("HALVERN_LAUNCHER_DEVELOPMENT_MODE", value);
    const LauncherSettings settings;
    qunsetenv("HALVERN_LAUNCHER_DEVELOPMENT_MODE");

    GameProfileCatalog catalog(settings.developmentMode());
    QCOMPARE(catalog.isEnabled(original), enabled);
    QCOMPARE(catalog.isLaunchable(original), enabled);
    QVERIFY(!catalog.isEnabled(current));
}

void GameProfileCatalogTest::unknownIds()
{
    GameProfileCatalog catalog(true);
    for (const QString &id : {u"varnoke-2007"_s, QString(), u"VARNOKE-2006"_s}) {
        QVERIFY(!catalog.contains(id));
        QVERIFY(!catalog.isEnabled(id));
        QVERIFY(!catalog.isLaunchable(id));
        QCOMPARE(catalog.launchStrategy(id), 0);
        QCOMPARE(catalog.displayName(id), QString());
        QVERIFY(catalog.profileMap(id).isEmpty());
    }
}

void GameProfileCatalogTest::serverEntryRefinesProfile()
{
    GameProfileCatalog catalog(false);
    QSignalSpy changed(&catalog, &GameProfileCatalog::changed);
    catalog.applyServerProfiles(configuration(
        {entry(original, u"inject-x86"_s, true, u"Halvern Classic"_s, u"varnoke-2006-preview"_s, u"preview"_s)}));
    QCOMPARE(changed.size(), 1);

    QVERIFY(catalog.isEnabled(original));
    QVERIFY(catalog.isLaunchable(original));
    QCOMPARE(catalog.displayName(original), u"Halvern Classic"_s);
    const QVariantMap map = catalog.profileMap(original);
    QCOMPARE(map.value(u"displayName"_s), QVariant(u"Halvern Classic"_s));
    QCOMPARE(map.value(u"manifestId"_s), QVariant(u"varnoke-2006-preview"_s));
    QCOMPARE(map.value(u"defaultChannel"_s), QVariant(u"preview"_s));
    QCOMPARE(map.value(u"launchStrategy"_s), QVariant(u"inject-x86"_s));
    // What the server may not touch keeps its built-in value.
    QCOMPARE(map.value(u"heroEyebrow"_s), QVariant(u"THE ORIGINAL WORLD AWAITS"_s));
    QCOMPARE(map.value(u"supportsRepair"_s), QVariant(true));
    QCOMPARE(map.value(u"heroImageOpacity"_s).toDouble(), 1.0);
    QCOMPARE(catalog.visibleProfiles().size(), 1);
    QCOMPARE(catalog.visibleProfiles().first().toMap(), map);
}

void GameProfileCatalogTest::serverEntry_data()
{
    QTest::addColumn<bool>("developmentMode");
    QTest::addColumn<BackendGameProfile>("entry");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("manifestId");
    QTest::addColumn<int>("strategy");

    QTest::newRow("2006 named-pipe is refused") << true << entry(original, u"named-pipe"_s, true) << false
                                                << u"Halvern"_s << u"varnoke-2006-stable"_s << 1;
    QTest::newRow("2006 unknown strategy is refused") << true << entry(original, u"unsupported"_s, true) << false
                                                      << u"Halvern"_s << u"varnoke-2006-stable"_s << 1;
    QTest::newRow("2006 disabled by server") << true << entry(original, u"inject-x86"_s, false) << false
                                             << u"Server Name"_s << u"server-manifest"_s << 1;
    QTest::newRow("current named-pipe copies but stays disabled")
        << false << entry(current, u"named-pipe"_s, true) << false << u"Server Name"_s << u"server-manifest"_s << 2;
    QTest::newRow("current inject-x86 is refused") << false << entry(current, u"inject-x86"_s, true) << false
                                                   << u"Varnoke Current"_s << u"varnoke-current-stable"_s << 2;
}

void GameProfileCatalogTest::serverEntry()
{
    QFETCH(bool, developmentMode);
    QFETCH(BackendGameProfile, entry);
    QFETCH(bool, enabled);
    QFETCH(QString, displayName);
    QFETCH(QString, manifestId);
    QFETCH(int, strategy);

    GameProfileCatalog catalog(developmentMode);
    catalog.applyServerProfiles(configuration({entry}));
    QCOMPARE(catalog.isEnabled(entry.id), enabled);
    QVERIFY(!catalog.isLaunchable(entry.id));
    QCOMPARE(catalog.displayName(entry.id), displayName);
    QCOMPARE(catalog.profileMap(entry.id).value(u"manifestId"_s).toString(), manifestId);
    QCOMPARE(catalog.launchStrategy(entry.id), strategy);
    QCOMPARE(catalog.profileMap(entry.id).value(u"launchStrategy"_s).toString(),
             GameProfile::launchStrategyName(strategy));
}

void GameProfileCatalogTest::unmentionedGamesStayDisabled()
{
    GameProfileCatalog catalog(true);
    const QVariantMap before = catalog.profileMap(original);
    QSignalSpy changed(&catalog, &GameProfileCatalog::changed);
    // An id the launcher does not know adds nothing and changes nothing else.
    catalog.applyServerProfiles(configuration({entry(u"varnoke-2010"_s, u"inject-x86"_s, true)}));
    QCOMPARE(changed.size(), 1);
    QVERIFY(!catalog.contains(u"varnoke-2010"_s));
    QVERIFY(!catalog.isEnabled(original));
    QVERIFY(!catalog.isEnabled(current));
    QVariantMap expected = before;
    expected.insert(u"enabled"_s, false);
    QCOMPARE(catalog.profileMap(original), expected);
    QCOMPARE(catalog.visibleProfiles().size(), 1);
}

void GameProfileCatalogTest::emptyConfigurationDisablesEverything()
{
    GameProfileCatalog catalog(true);
    QSignalSpy changed(&catalog, &GameProfileCatalog::changed);
    catalog.applyServerProfiles(BackendConfiguration());
    QCOMPARE(changed.size(), 1);
    QVERIFY(!catalog.isEnabled(original));
    QVERIFY(!catalog.isEnabled(current));
    // Merging the same thing again still announces it.
    catalog.applyServerProfiles(BackendConfiguration());
    QCOMPARE(changed.size(), 2);
}

void GameProfileCatalogTest::laterEntryForSameIdWins()
{
    GameProfileCatalog catalog(false);
    catalog.applyServerProfiles(configuration({entry(original, u"inject-x86"_s, true, u"First"_s),
                                               entry(original, u"inject-x86"_s, false, u"Second"_s)}));
    QCOMPARE(catalog.displayName(original), u"Second"_s);
    QVERIFY(!catalog.isEnabled(original));
}

void GameProfileCatalogTest::resetOnlyDisables()
{
    GameProfileCatalog catalog(false);
    catalog.applyServerProfiles(configuration(
        {entry(original, u"inject-x86"_s, true, u"Renamed"_s, u"varnoke-2006-preview"_s, u"preview"_s)}));
    QVERIFY(catalog.isLaunchable(original));
    QVariantMap expected = catalog.profileMap(original);

    QSignalSpy changed(&catalog, &GameProfileCatalog::changed);
    catalog.resetProfiles();
    QCOMPARE(changed.size(), 1);
    QVERIFY(!catalog.isEnabled(original));
    QVERIFY(!catalog.isLaunchable(original));
    expected.insert(u"enabled"_s, false);
    QCOMPARE(catalog.profileMap(original), expected);
    QCOMPARE(catalog.displayName(original), u"Renamed"_s);

    // A later configuration that no longer mentions the game keeps the
    // values of the last one that did.
    catalog.applyServerProfiles(configuration({entry(current, u"named-pipe"_s, true)}));
    QCOMPARE(catalog.displayName(original), u"Renamed"_s);
    QCOMPARE(catalog.profileMap(original).value(u"manifestId"_s), QVariant(u"varnoke-2006-preview"_s));
    QVERIFY(!catalog.isEnabled(original));
}

void GameProfileCatalogTest::configurationDisablesInDevelopmentMode()
{
    GameProfileCatalog catalog(true);
    QVERIFY(catalog.isLaunchable(original));
    catalog.applyServerProfiles(configuration({entry(original, u"inject-x86"_s, false)}));
    QVERIFY(!catalog.isEnabled(original));
    QVERIFY(!catalog.isLaunchable(original));
}

void GameProfileCatalogTest::frenchHeroDescription()
{
    GameProfileCatalog catalog(false);
    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QString description = catalog.profileMap(current).value(u"heroDescription"_s).toString();
    QCOMPARE(QCoreApplication::translate("Main", description.toUtf8().constData()),
             u"La prise en charge du client actuel est prévue pour une prochaine version."_s);
    QCoreApplication::removeTranslator(&translator);
    // The profile itself keeps the English text.
    QCOMPARE(description, u"Support for the current client is planned for a later release."_s);
}

QTEST_GUILESS_MAIN(GameProfileCatalogTest)
#include "tst_gameprofilecatalog.moc"
