#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QtGlobal>

// One file of the signed game manifest. Its position in GameManifest::files
// is its manifest index, by which the check, the repair list and the repair
// plan refer to it.
struct GameManifestFile
{
    QString path;
    qint64 size = 0;
    QByteArray sha256; // 32 raw bytes
    QUrl url;

    friend bool operator==(const GameManifestFile &, const GameManifestFile &) = default;
};

// What a correct installation of one game on one channel consists of, as
// the backend signed it.
struct GameManifest
{
    QString manifestId;
    qint64 generation = 0;
    QString gameId;
    QString channel;
    QString clientRelativePath;
    QString sdkRelativePath;
    // "Embervault32.exe" when the list names it at the root, otherwise empty.
    QString crashReporterPath;
    QList<GameManifestFile> files;

    friend bool operator==(const GameManifest &, const GameManifest &) = default;
};

// Turns the verified payload of a game manifest envelope into a manifest,
// all of it or nothing: false with a translated error (context
// "RepairService") on the first rule it breaks, and then manifest holds
// partial data that must not be used. allowInsecureDownloads is handed to
// isAllowedArtifactUrl for every file URL.
bool parseGameManifest(const QByteArray &payload, bool allowInsecureDownloads, GameManifest &manifest,
                       QString &error);

// Limits of the manifest format.
inline constexpr int maximumManifestFiles = 20000;
inline constexpr qint64 maximumManifestBytes = Q_INT64_C(68719476736); // 2^36, per file and in total
