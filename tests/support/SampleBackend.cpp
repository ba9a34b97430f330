/*
 * Sets up everything a launcher needs for a trial run on one BackendDouble: game files on disk,
 * signed documents describing them, routes serving both, and environment variables pointing at the
 * result. create() works in one pass, turning the doubles' bytes into file lists, signed
 * manifests, routes and finally the environment file. The manifest and status routes look up the
 * published generation at request time, so publishing the update changes later answers without
 * replacing a route. That number is also written to the sample folder, where the next create()
 * finds it. create() must run before publishGameUpdate(), which relies on the manifest list.
 */
#include "SampleBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/InstallationFixture.h"
#include "support/TestSigning.h"

using namespace Qt::StringLiterals;

namespace {

// The manifest route in create() spells this id out in its path, so the two must change together.
const QString gameId = u"varnoke-2006"_s;
const QString channel = u"preview"_s;
const QString manifestId = u"varnoke-2006-preview"_s;
constexpr int sessionMs = 15000;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray configurationPayload()
{
    const QJsonObject game{
        {u"id"_s, gameId},
        {u"displayName"_s, u"Varnoke"_s},
        {u"enabled"_s, true},
        {u"launchStrategy"_s, u"inject-x86"_s},
        {u"defaultChannel"_s, channel},
        {u"manifestId"_s, manifestId},
    };
    return compact(QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"minimumLauncherVersion"_s, u"0.1.20"_s},
        {u"games"_s, QJsonArray{game}},
    });
}

// Reads the whole file into memory. On failure bytes is left alone, and error names the full path
// and the system's reason.
bool readDouble(const QString &doublesDirectory, const QString &name, QByteArray &bytes, QString &error)
{
    QFile file(QDir(doublesDirectory).absoluteFilePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        error = u"cannot read the double %1: %2"_s.arg(file.fileName(), file.errorString());
        return false;
    }
    bytes = file.readAll();
    return true;
}

// Has the shape of the signing callback that the InstallationFixture calls in create() take.
// create() treats an empty result as a missing key.
QByteArray signDevelopment(const QByteArray &payload)
{
    return TestSigning::signEnvelope(payload, SampleBackend::signingKeyId);
}

} // namespace

// Members are initialised in the order the class declares them, and that order matters:
// SampleContent's constructor adds routes through m_accounts at once, so m_accounts must already
// exist by then.
SampleBackend::SampleBackend(BackendDouble *backend)
    : m_backend(backend)
    , m_accounts(backend)
    , m_gameAccounts(&m_accounts)
    , m_registration(backend, &m_accounts)
    , m_content(backend, &m_accounts, &m_gameAccounts)
{
}

// The login server and one world with one channel, all online, and the game
// generation published on the sample's channel.
QByteArray SampleBackend::statusDocument() const
{
    const QJsonObject channelObject{{u"id"_s, 1}, {u"players"_s, 12}, {u"online"_s, true}};
    const QJsonObject world{{u"id"_s, 1}, {u"online"_s, true}, {u"gameServers"_s, QJsonArray{channelObject}}};
    // Read afresh for each status request, so the first status after an update already names
    // generation 2.
    const QJsonObject game{{u"gameId"_s, gameId}, {u"channel"_s, channel}, {u"generation"_s, m_published}};
    return compact(QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"loginServer"_s, QJsonObject{{u"online"_s, true}}},
        {u"worldServers"_s, QJsonArray{world}},
        {u"versions"_s, QJsonObject{{u"game"_s, game}}},
    });
}

void SampleBackend::publishGameUpdate()
{
    // Generation n sits at index n - 1, so the list's size is the newest generation: 2 after
    // create(). A repeated call sets the same number.
    m_published = m_manifests.size();
    QString error;
    // A failed write is only logged: the update stays published in this process, but the next
    // start will not know of it.
    if (!InstallationFixture::writeBytes(m_publishedFile, QByteArray::number(m_published) + '\n', error))
        qWarning("%s", qPrintable(error));
}

QList<QByteArray> SampleBackend::applyLauncherEnvironment(const QStringList &extra) const
{
    QList<QByteArray> names;
    // The extra lines come last, so an extra with the same name as a sample variable replaces its
    // value; the name is then returned twice.
    for (const QString &line : m_environment + extra) {
        // Splits at the first equals sign, so a value may contain more of them. Each line needs at
        // least one.
        const qsizetype equals = line.indexOf(u'=');
        names.append(line.left(equals).toLocal8Bit());
        qputenv(names.constLast().constData(), line.mid(equals + 1).toLocal8Bit());
    }
    return names;
}

QString SampleBackend::gameUpdateCommand() const
{
    return u"curl -X POST "_s + m_backend->url(u"/sample/game-update"_s).toString();
}

bool SampleBackend::create(const QString &directory, const QString &doublesDirectory, QString &error)
{
    QByteArray client, crashReporter, bootstrapper;
    // The doubles are read before anything is deleted, so a missing one leaves an existing sample
    // folder as it was.
    if (!readDouble(doublesDirectory, u"client_double"_s, client, error)
        || !readDouble(doublesDirectory, u"embervault_double"_s, crashReporter, error)
        || !readDouble(doublesDirectory, u"wickrest_double"_s, bootstrapper, error))
        return false;

    const QDir root(QFileInfo(directory).absoluteFilePath());
    const QString launcherDirectory = root.absoluteFilePath(u"launcher"_s);
    const QString gameDirectory = root.absoluteFilePath(u"game"_s);
    const QStringList filesDirectories{root.absoluteFilePath(u"files"_s), root.absoluteFilePath(u"files-2"_s)};
    // The generated folders are removed to leave no stale files; one that does not exist counts as
    // removed, so a first start passes. game/ is only created if missing, which keeps an installed
    // game across restarts.
    if (!QDir(filesDirectories.at(0)).removeRecursively() || !QDir(filesDirectories.at(1)).removeRecursively()
        || !QDir(launcherDirectory).removeRecursively() || !root.mkpath(gameDirectory)) {
        error = u"cannot prepare %1"_s.arg(root.absolutePath());
        return false;
    }

    InstallationFixture::GameDescription game;
    game.manifestId = manifestId;
    game.channel = channel;
    game.downloadBase = m_backend->url(u"/game/"_s).toString();
    // The update below replaces entries by position, so the order counts: index 3 is maps.bin and
    // index 5 is texts.bin. A new file belongs at the end.
    game.files = {
        InstallationFixture::fileWithContent(game.clientRelativePath, client),
        InstallationFixture::generatedFile(game.sdkRelativePath, 64 * 1024, 2),
        InstallationFixture::fileWithContent(u"Embervault32.exe"_s, crashReporter),
        InstallationFixture::generatedFile(u"VarnokeData/maps.bin"_s, 256 * 1024, 3),
        InstallationFixture::generatedFile(u"VarnokeData/sounds.bin"_s, 128 * 1024, 4),
        InstallationFixture::generatedFile(u"VarnokeData/texts.bin"_s, 8 * 1024, 5),
    };
    // The update: new maps and texts, and the Highlands' own data.
    InstallationFixture::GameDescription update = game;
    // update starts as a copy, so files not replaced below, such as the client, are the same in
    // both generations.
    update.generation = 2;
    update.downloadBase = m_backend->url(u"/game/2/"_s).toString();
    update.files[3] = InstallationFixture::generatedFile(u"VarnokeData/maps.bin"_s, 256 * 1024, 6);
    update.files[5] = InstallationFixture::generatedFile(u"VarnokeData/texts.bin"_s, 8 * 1024, 7);
    update.files.append(InstallationFixture::generatedFile(u"VarnokeData/highlands.bin"_s, 64 * 1024, 8));

    m_publishedFile = root.absoluteFilePath(u"published-generation"_s);
    QFile published(m_publishedFile);
    // A missing file, or any content but "2" once the newline is trimmed, means generation 1.
    m_published = published.open(QIODevice::ReadOnly) && published.readAll().trimmed() == "2" ? 2 : 1;

    const QList<InstallationFixture::GameDescription> generations{game, update};
    // Runs parallel to generations and filesDirectories, and each prefix must match that
    // generation's downloadBase. In the second, maps.bin is served at
    // "/game/2/VarnokeData/maps.bin".
    const QStringList servedBelow{u"/game/"_s, u"/game/2/"_s};
    const QByteArray get = QByteArrayLiteral("GET");
    // Without this a second create() would append behind the old manifests, and generation numbers
    // would no longer match their indexes.
    m_manifests.clear();
    for (qsizetype i = 0; i < generations.size(); ++i) {
        InstallationFixture::Installation installation;
        if (!InstallationFixture::createInstallation(filesDirectories.at(i), generations.at(i), installation, error,
                                                     signDevelopment))
            return false;
        m_manifests.append(installation.envelope);
        for (const InstallationFixture::FileSpec &file : generations.at(i).files) {
            m_backend->addRoute(get, servedBelow.at(i) + file.path,
                                BackendDouble::Answer::file(QDir(filesDirectories.at(i)).absoluteFilePath(file.path)));
        }
    }

    InstallationFixture::LauncherComponents components;
    if (!InstallationFixture::createLauncherComponents(launcherDirectory, bootstrapper, components, error,
                                                       signDevelopment))
        return false;

    const QByteArray configuration = signDevelopment(configurationPayload());
    // One manifest is enough to check, since both are signed by the same function with the same
    // key.
    if (m_manifests.constFirst().isEmpty() || configuration.isEmpty()) {
        error = u"the development test key %1 is missing"_s.arg(signingKeyId);
        return false;
    }

    m_backend->addRoute(get, u"/api/v1/configuration"_s, BackendDouble::Answer::json(200, configuration));
    m_backend->addRoute(get, u"/api/v1/launcher/releases/latest"_s,
                        BackendDouble::Answer::error(404, u"release_not_found"_s, u"No launcher release."_s));
    // The handler picks the manifest when asked: generation 1 takes index 0, generation 2 index 1.
    // It captures this, as the two below do, so the object must stay in place while the double
    // answers.
    m_backend->addRoute(get, u"/api/v1/games/varnoke-2006/manifest"_s, [this](const BackendDouble::Request &) {
        return BackendDouble::Answer::json(200, m_manifests.at(m_published - 1));
    });
    m_backend->addRoute(get, u"/api/v1/status"_s, [this](const BackendDouble::Request &) {
        return BackendDouble::Answer::json(200, statusDocument());
    });
    m_backend->addRoute(QByteArrayLiteral("POST"), u"/sample/game-update"_s, [this](const BackendDouble::Request &) {
        publishGameUpdate();
        return BackendDouble::Answer::json(200, compact({{u"gameId"_s, gameId},
                                                         {u"channel"_s, channel},
                                                         {u"generation"_s, m_published}}));
    });

    AccountBackend::Account account;
    account.username = accountUsername;
    account.email = accountEmail;
    account.password = accountPassword;
    m_gameAccounts.addGameAccount(m_accounts.addAccount(account), gameAccountUsername);

    m_environment = {
        u"HALVERN_LAUNCHER_DEVELOPMENT_MODE=1"_s,
        u"HALVERN_LAUNCHER_TRUSTED_KEYS_FILE="_s + TestSigning::developmentTrustedKeysDocumentPath(),
        u"HALVERN_CLIENT_2006_PATH="_s + QDir(gameDirectory).absoluteFilePath(game.clientRelativePath),
        u"HALVERN_BOOTSTRAPPER32_PATH="_s + components.bootstrapperPath,
        u"HALVERN_COMPONENT_ENVELOPE_PATH="_s + components.inventoryPath,
        // The client double's game session: a while, then it ends normally.
        u"CLIENT_DOUBLE_EXIT_AFTER_MS=%1"_s.arg(sessionMs),
    };
    // The environment is already set in memory here; only writing it for a launcher started by
    // hand can still fail.
    return InstallationFixture::writeBytes(root.absoluteFilePath(u"launcher.env"_s),
                                           m_environment.join(u'\n').toUtf8() + '\n', error);
}
