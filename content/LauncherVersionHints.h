#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// What the backend's status document says about the newest launcher and the
// newest game build; only hints, the signed release documents decide.
struct LauncherVersionHints
{
    // A semantic version, or empty.
    QString launcherVersion;
    // Never true without a launcherVersion.
    bool launcherMandatory = false;
    // The game part is complete (both texts set, generation above 0) or
    // entirely empty.
    QString gameId;
    QString channel;
    qint64 generation = 0;
};

Q_DECLARE_METATYPE(LauncherVersionHints)
