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

// The login server and one world with one channel, all online.
QByteArray statusDocument()
{
    const QJsonObject channelObject{{u"id"_s, 1}, {u"players"_s, 12}, {u"online"_s, true}};
    const QJsonObject world{{u"id"_s, 1}, {u"online"_s, true}, {u"gameServers"_s, QJsonArray{channelObject}}};
    return compact(QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"loginServer"_s, QJsonObject{{u"online"_s, true}}},
        {u"worldServers"_s, QJsonArray{world}},
    });
}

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

QByteArray signDevelopment(const QByteArray &payload)
{
    return TestSigning::signEnvelope(payload, SampleBackend::signingKeyId);
}

} // namespace

SampleBackend::SampleBackend(BackendDouble *backend)
    : m_backend(backend)
    , m_accounts(backend)
    , m_gameAccounts(&m_accounts)
    , m_registration(backend, &m_accounts)
{
}

bool SampleBackend::create(const QString &directory, const QString &doublesDirectory, QString &error)
{
    QByteArray client, crashReporter, bootstrapper;
    if (!readDouble(doublesDirectory, u"client_double"_s, client, error)
        || !readDouble(doublesDirectory, u"embervault_double"_s, crashReporter, error)
        || !readDouble(doublesDirectory, u"wickrest_double"_s, bootstrapper, error))
        return false;

    const QDir root(QFileInfo(directory).absoluteFilePath());
    const QString filesDirectory = root.absoluteFilePath(u"files"_s);
    const QString launcherDirectory = root.absoluteFilePath(u"launcher"_s);
    const QString gameDirectory = root.absoluteFilePath(u"game"_s);
    if (!QDir(filesDirectory).removeRecursively() || !QDir(launcherDirectory).removeRecursively()
        || !root.mkpath(gameDirectory)) {
        error = u"cannot prepare %1"_s.arg(root.absolutePath());
        return false;
    }

    InstallationFixture::GameDescription game;
    game.manifestId = manifestId;
    game.channel = channel;
    game.downloadBase = m_backend->url(u"/game/"_s).toString();
    game.files = {
        InstallationFixture::fileWithContent(game.clientRelativePath, client),
        InstallationFixture::generatedFile(game.sdkRelativePath, 64 * 1024, 2),
        InstallationFixture::fileWithContent(u"Embervault32.exe"_s, crashReporter),
        InstallationFixture::generatedFile(u"VarnokeData/maps.bin"_s, 256 * 1024, 3),
        InstallationFixture::generatedFile(u"VarnokeData/sounds.bin"_s, 128 * 1024, 4),
        InstallationFixture::generatedFile(u"VarnokeData/texts.bin"_s, 8 * 1024, 5),
    };
    InstallationFixture::Installation installation;
    if (!InstallationFixture::createInstallation(filesDirectory, game, installation, error, signDevelopment))
        return false;

    InstallationFixture::LauncherComponents components;
    if (!InstallationFixture::createLauncherComponents(launcherDirectory, bootstrapper, components, error,
                                                       signDevelopment))
        return false;

    const QByteArray configuration = signDevelopment(configurationPayload());
    if (installation.envelope.isEmpty() || configuration.isEmpty()) {
        error = u"the development test key %1 is missing"_s.arg(signingKeyId);
        return false;
    }

    const QByteArray get = QByteArrayLiteral("GET");
    m_backend->addRoute(get, u"/api/v1/configuration"_s, BackendDouble::Answer::json(200, configuration));
    m_backend->addRoute(get, u"/api/v1/launcher/releases/latest"_s,
                        BackendDouble::Answer::error(404, u"release_not_found"_s, u"No launcher release."_s));
    m_backend->addRoute(get, u"/api/v1/games/varnoke-2006/manifest"_s,
                        BackendDouble::Answer::json(200, installation.envelope));
    m_backend->addRoute(get, u"/api/v1/status"_s, BackendDouble::Answer::json(200, statusDocument()));
    for (const InstallationFixture::FileSpec &file : std::as_const(game.files)) {
        m_backend->addRoute(get, u"/game/"_s + file.path,
                            BackendDouble::Answer::file(QDir(filesDirectory).absoluteFilePath(file.path)));
    }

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
    return InstallationFixture::writeBytes(root.absoluteFilePath(u"launcher.env"_s),
                                           m_environment.join(u'\n').toUtf8() + '\n', error);
}
