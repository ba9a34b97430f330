#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "core/BackendConfiguration.h"
#include "core/GameProfile.h"

// The games the launcher can show and start. Both are built in; the signed
// configuration may rename them, point them at other manifests and channels
// and switch them on or off, but can neither add a game nor change how one
// is launched or presented. GUI thread only.
class GameProfileCatalog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList visibleProfiles READ visibleProfiles NOTIFY changed)

public:
    // "varnoke-2006" starts enabled only in development mode.
    explicit GameProfileCatalog(bool developmentMode, QObject *parent = nullptr);

    // The maps of the visible profiles, in catalogue order.
    QVariantList visibleProfiles() const;

    // Disables every game, then lets each entry of the configuration refine
    // the built-in profile of the same id and launch strategy. Games the
    // configuration does not mention stay disabled.
    void applyServerProfiles(const BackendConfiguration &configuration);
    // Disables every game and changes nothing else.
    void resetProfiles();

    bool contains(const QString &id) const;
    bool isEnabled(const QString &id) const;
    // Enabled, and launched by injection into the 32-bit client.
    bool isLaunchable(const QString &id) const;
    int launchStrategy(const QString &id) const;
    QString displayName(const QString &id) const;
    QVariantMap profileMap(const QString &id) const;

Q_SIGNALS:
    void changed();

private:
    void loadBuiltInProfiles(bool enable2006);

    QHash<QString, GameProfile> profiles;
    QStringList order;
};
