#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtGlobal>

// A package of a launcher release that updates one older installed version
// to the release's version.
struct BackendLauncherDelta
{
    // The installed version it applies to; a strict version, never the
    // release's own version.
    QString fromVersion;
    QUrl url;
    // Smaller than the complete package.
    qint64 size = 0;
    QByteArray sha256; // 32 raw bytes

    friend bool operator==(const BackendLauncherDelta &, const BackendLauncherDelta &) = default;
};
