/*
 * Holds the built-in game profiles and answers lookups by id. The constructor fills the table
 * once; afterwards applyServerProfiles() and resetProfiles() alter entries in place and emit
 * changed(), on which QML reads visibleProfiles again. Neither adds or removes an entry, so the
 * ids in order keep matching the table. An unknown id is no error: each lookup answers it with
 * false, Unsupported or an empty value.
 */
#include "core/GameProfileCatalog.h"

#include <QtGlobal>

using namespace Qt::StringLiterals;

namespace {

// Each id is the key in the table, the entry in order and the text that a configuration entry must
// match exactly.
const QString originalGameId = u"varnoke-2006"_s;
const QString currentGameId = u"varnoke-current"_s;

} // namespace

GameProfileCatalog::GameProfileCatalog(bool developmentMode, QObject *parent)
    : QObject(parent)
{
    loadBuiltInProfiles(developmentMode);
}

// Emits nothing, as it runs inside the constructor, before anyone can be connected.
void GameProfileCatalog::loadBuiltInProfiles(bool enable2006)
{
    profiles.clear();
    // QHash iterates in no defined order, so the display order is kept separately. A profile
    // missing from this list would never be shown.
    order = QStringList{originalGameId, currentGameId};

    // The pages translate the eyebrow and the description in the context
    // "Main"; the profiles keep the English text.
    GameProfile original;
    original.id = originalGameId;
    original.displayName = u"Halvern"_s;
    original.manifestId = u"varnoke-2006-stable"_s;
    original.defaultChannel = u"stable"_s;
    original.launchStrategy = GameProfile::InjectX86;
    original.enabled = enable2006;
    original.visible = true;
    original.heroEyebrow = QString::fromUtf8(QT_TRANSLATE_NOOP("Main", "THE ORIGINAL WORLD AWAITS"));
    original.heroTitle = u"Return to Halvern,\nthe way you remember it."_s;
    original.heroDescription = QString::fromUtf8(QT_TRANSLATE_NOOP(
        "Main", "Rediscover the world of 2006, carefully restored for adventures old and new."));
    original.heroImage = u"qrc:/assets/hero-background-cinematic-sunrise.png"_s;
    original.heroImageOpacity = 1.0;
    original.supportsRepair = true;
    profiles.insert(original.id, original);

    GameProfile current;
    current.id = currentGameId;
    current.displayName = u"Varnoke Current"_s;
    current.manifestId = u"varnoke-current-stable"_s;
    current.defaultChannel = u"stable"_s;
    current.launchStrategy = GameProfile::NamedPipe;
    current.enabled = false;
    // Nothing later sets visible, so this game stays out of visibleProfiles() even if the
    // configuration names it.
    current.visible = false;
    current.heroEyebrow = QString::fromUtf8(QT_TRANSLATE_NOOP("Main", "THE NEXT ERA IS COMING"));
    current.heroTitle = u"One launcher.\nTwo generations."_s;
    current.heroDescription = QString::fromUtf8(
        QT_TRANSLATE_NOOP("Main", "Support for the current client is planned for a later release."));
    current.heroImage = u"qrc:/assets/hero-background-cinematic-sunrise.png"_s;
    current.heroImageOpacity = 0.441;
    current.supportsRepair = false;
    profiles.insert(current.id, current);
}

QVariantList GameProfileCatalog::visibleProfiles() const
{
    QVariantList result;
    for (const QString &id : order) {
        const auto it = profiles.constFind(id);
        if (it != profiles.cend() && it->visible)
            result.append(it->toVariantMap());
    }
    return result;
}

void GameProfileCatalog::applyServerProfiles(const BackendConfiguration &configuration)
{
    // Clearing first is what disables the games the configuration leaves out, including one that
    // development mode had enabled. No signal is sent yet, so listeners do not see this
    // intermediate state.
    for (GameProfile &profile : profiles)
        profile.enabled = false;

    for (const BackendGameProfile &entry : configuration.games) {
        const auto it = profiles.find(entry.id);
        if (it == profiles.end())
            continue;
        // The server may not change how a game is started: an entry that
        // disagrees with the built-in strategy leaves the game disabled.
        if (GameProfile::launchStrategyFromName(entry.launchStrategy) != it->launchStrategy)
            continue;
        it->displayName = entry.displayName;
        it->manifestId = entry.manifestId;
        it->defaultChannel = entry.defaultChannel;
        // A named-pipe game takes over the new name, manifest and channel but stays disabled even
        // when its entry says enabled.
        it->enabled = it->launchStrategy == GameProfile::InjectX86 && entry.enabled;
    }
    Q_EMIT changed();
}

// Names, manifests and channels from an earlier configuration remain; the built-in values do not
// come back. Development mode's initial enabling is not restored either.
void GameProfileCatalog::resetProfiles()
{
    for (GameProfile &profile : profiles)
        profile.enabled = false;
    Q_EMIT changed();
}

bool GameProfileCatalog::contains(const QString &id) const
{
    return profiles.contains(id);
}

bool GameProfileCatalog::isEnabled(const QString &id) const
{
    const auto it = profiles.constFind(id);
    return it != profiles.cend() && it->enabled;
}

// The strategy is tested again here, so the answer does not depend on how enabled was set.
bool GameProfileCatalog::isLaunchable(const QString &id) const
{
    const auto it = profiles.constFind(id);
    return it != profiles.cend() && it->enabled && it->launchStrategy == GameProfile::InjectX86;
}

// Unsupported is also the answer for an unknown id; contains() tells the two cases apart.
int GameProfileCatalog::launchStrategy(const QString &id) const
{
    const auto it = profiles.constFind(id);
    return it != profiles.cend() ? int(it->launchStrategy) : int(GameProfile::Unsupported);
}

QString GameProfileCatalog::displayName(const QString &id) const
{
    const auto it = profiles.constFind(id);
    return it != profiles.cend() ? it->displayName : QString();
}

// Unlike visibleProfiles(), this also returns the map of a hidden game. The map is a copy, so it
// does not follow later changes.
QVariantMap GameProfileCatalog::profileMap(const QString &id) const
{
    const auto it = profiles.constFind(id);
    return it != profiles.cend() ? it->toVariantMap() : QVariantMap();
}
