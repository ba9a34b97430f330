#pragma once

#include <QString>
#include <QVariantMap>

// One game the launcher can show and start: built into GameProfileCatalog
// and refined, within limits, by the signed configuration.
struct GameProfile
{
    // How the launcher starts the game; only InjectX86 games can be launched.
    enum LaunchStrategy : int {
        Unsupported = 0,
        InjectX86 = 1,
        NamedPipe = 2,
    };

    QString id;
    QString displayName;
    QString manifestId;
    QString defaultChannel;
    LaunchStrategy launchStrategy = Unsupported;
    bool enabled = false; // may be selected and used now
    bool visible = false; // listed in the user interface
    QString heroEyebrow;
    QString heroTitle;
    QString heroDescription;
    QString heroImage;
    double heroImageOpacity = 1.0;
    bool supportsRepair = false;

    // The map QML reads: twelve keys, the strategy in its text form, without
    // "visible".
    QVariantMap toVariantMap() const;

    // "unsupported", "inject-x86" or "named-pipe"; any unknown number reads
    // as "unsupported".
    static QString launchStrategyName(int strategy);
    // The exact text "inject-x86" or "named-pipe" gives its strategy, any
    // other text Unsupported.
    static LaunchStrategy launchStrategyFromName(const QString &name);

    friend bool operator==(const GameProfile &, const GameProfile &) = default;
};
