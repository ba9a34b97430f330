#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

#include "integrity/GameManifest.h"

// Game installations of any shape for tests and benchmarks, generated from a
// description instead of committed files: the installed files, the manifest
// payload that describes them and, given a signer, its signed envelope; also
// the launcher's bootstrapper and its signed component inventory.
namespace InstallationFixture {

// One file: either the given bytes, or size bytes generated from seed (the
// same seed and size always give the same bytes).
struct FileSpec
{
    QString path;
    qint64 size = 0;
    quint64 seed = 0;
    std::optional<QByteArray> content;
};

FileSpec generatedFile(const QString &path, qint64 size, quint64 seed = 0);
FileSpec fileWithContent(const QString &path, const QByteArray &content);

// A manifest file entry as the payload writes it.
struct ManifestEntry
{
    QString path;
    qint64 size = 0;
    QByteArray sha256; // 32 raw bytes
    QString url;
};

struct GameDescription
{
    QString manifestId = QStringLiteral("fixture-manifest-1");
    qint64 generation = 1;
    QString gameId = QStringLiteral("varnoke-2006");
    QString channel = QStringLiteral("stable");
    QString clientRelativePath = QStringLiteral("Varnoke.exe");
    QString sdkRelativePath = QStringLiteral("HalvernSdk.dll");
    QString downloadBase = QStringLiteral("https://cdn.halvern.test/game/");
    QList<FileSpec> files;
};

// A valid game with the client, the SDK library, the crash reporter and
// extraFiles small data files.
GameDescription standardGame(int extraFiles = 3);

// Turns a payload into envelope bytes; tests sign with a test key.
using EnvelopeSigner = std::function<QByteArray(const QByteArray &payload)>;

struct Installation
{
    QString root;
    QList<ManifestEntry> entries;
    QByteArray payload;
    // Empty unless a signer was given.
    QByteArray envelope;

    // The payload parsed as the launcher parses it (insecure downloads
    // refused).
    bool parseManifest(GameManifest &manifest, QString &error) const;
};

// Writes path (creating its folder) and gives its SHA-256; large generated
// files are streamed in 1 MiB pieces.
bool writeFile(const QString &path, const FileSpec &spec, QByteArray &sha256, QString &error);

// The entry of a file without writing it.
ManifestEntry describeFile(const FileSpec &spec, const QString &downloadBase);

// The manifest payload object for a description and its entries, so tests
// can break one member at a time.
QJsonObject manifestObject(const GameDescription &description, const QList<ManifestEntry> &entries);
QJsonObject manifestEntryObject(const ManifestEntry &entry);

// Writes every file of the description below root and builds the manifest.
bool createInstallation(const QString &root, const GameDescription &description, Installation &installation,
                        QString &error, const EnvelopeSigner &signer = {});

// The bootstrapper "components/Wickrest32.exe" below launcherDirectory and,
// given a signer, the signed inventory "components/components.envelope.json"
// that names it.
struct LauncherComponents
{
    QString bootstrapperPath;
    qint64 bootstrapperSize = -1;
    QByteArray bootstrapperSha256;
    QString inventoryPath;
    QByteArray inventoryPayload;
};

QJsonObject componentInventoryObject(qint64 bootstrapperSize, const QByteArray &bootstrapperSha256);
bool createLauncherComponents(const QString &launcherDirectory, const QByteArray &bootstrapperContent,
                              LauncherComponents &components, QString &error, const EnvelopeSigner &signer = {});

// Writes bytes to path, creating its folder.
bool writeBytes(const QString &path, const QByteArray &bytes, QString &error);

} // namespace InstallationFixture
