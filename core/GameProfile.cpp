/*
 * Turns a game profile into the map that QML reads and converts its launch strategy between number
 * and text. The two conversions must know the same names, because the catalogue compares
 * strategies received as text with built-in ones.
 */
#include "core/GameProfile.h"

using namespace Qt::StringLiterals;

QVariantMap GameProfile::toVariantMap() const
{
    // The keys are looked up by name, so renaming one breaks its readers without a compile error.
    return QVariantMap{
        {u"id"_s, id},
        {u"displayName"_s, displayName},
        {u"enabled"_s, enabled},
        {u"launchStrategy"_s, launchStrategyName(launchStrategy)},
        {u"defaultChannel"_s, defaultChannel},
        {u"manifestId"_s, manifestId},
        {u"heroEyebrow"_s, heroEyebrow},
        {u"heroTitle"_s, heroTitle},
        {u"heroDescription"_s, heroDescription},
        {u"heroImage"_s, heroImage},
        {u"heroImageOpacity"_s, heroImageOpacity},
        {u"supportsRepair"_s, supportsRepair},
    };
}

QString GameProfile::launchStrategyName(int strategy)
{
    switch (strategy) {
    case InjectX86:
        return u"inject-x86"_s;
    case NamedPipe:
        return u"named-pipe"_s;
    default:
        return u"unsupported"_s;
    }
}

// The comparison is case-sensitive and does not trim: "Inject-X86" gives Unsupported.
GameProfile::LaunchStrategy GameProfile::launchStrategyFromName(const QString &name)
{
    if (name == "inject-x86"_L1)
        return InjectX86;
    if (name == "named-pipe"_L1)
        return NamedPipe;
    return Unsupported;
}
