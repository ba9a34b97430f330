#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include "core/BackendGameProfile.h"

// The accepted payload of the signed launcher configuration.
struct BackendConfiguration
{
    // The lowest launcher version that may run, as received; a strict version.
    QString minimumLauncherVersion;
    // 1 to 64 profiles in payload order.
    QList<BackendGameProfile> games;

    friend bool operator==(const BackendConfiguration &, const BackendConfiguration &) = default;
};

Q_DECLARE_METATYPE(BackendConfiguration)
