/*
 * Fetches the server status document and turns it into flat rows for a list, two summary flags and
 * optional version hints. fetchSystemStatus() builds the query and sends it, and handleReply()
 * does the rest in one pass: it checks the envelope, walks worlds and their channels while
 * updating the running verdicts, then emits the status and after it the hints. An unusable
 * envelope fails the whole reply, while an unusable world or channel is merely left out. Nothing
 * is kept between replies.
 */
#include "content/LauncherStatusClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QUrl>

#include "content/ContentJson.h"
#include "core/HttpExchange.h"
#include "core/HttpTransport.h"
#include "core/LauncherApiError.h"
#include "core/SignedMetadataRules.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int statusTimeoutMs = 7000;
constexpr qint64 statusMaxResponseBytes = 65536;
// Both limits count array entries, including those that are skipped as unusable, so they bound the
// work as well as the number of rows.
constexpr qsizetype maxWorlds = 32;
constexpr qsizetype maxChannelsPerWorld = 20;

// Anything but a JSON bool is "off": the status list must never claim a
// server is up on a value it does not understand.
bool strictBool(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

// Reads two independent parts, launcher and game. Either may be missing or incomplete without
// spoiling the other, and a part that fails its test leaves its fields at their defaults.
LauncherVersionHints readVersionHints(const QJsonValue &versionsValue)
{
    LauncherVersionHints hints;
    // toObject() yields an empty object for a missing or wrongly typed value, so no type checks
    // are needed here or for the nested parts.
    const QJsonObject versions = versionsValue.toObject();
    if (versions.isEmpty())
        return hints;

    const QJsonObject launcher = versions.value("launcher"_L1).toObject();
    const QString launcherVersion = launcher.value("version"_L1).toString();
    // "$" also matches before a final line break; the version must be the whole text.
    if (isSemanticVersion(launcherVersion)) {
        hints.launcherVersion = launcherVersion;
        hints.launcherMandatory = strictBool(launcher.value("mandatory"_L1));
    }

    const QJsonObject game = versions.value("game"_L1).toObject();
    const QString gameId = game.value("gameId"_L1).toString();
    const QString channel = game.value("channel"_L1).toString();
    const qint64 generation = game.value("generation"_L1).toInteger(0);
    // The three values are taken together or not at all: a channel without a generation above 0
    // would leave a half-filled hint.
    if (!gameId.isEmpty() && !channel.isEmpty() && generation > 0) {
        hints.gameId = gameId;
        hints.channel = channel;
        hints.generation = generation;
    }
    return hints;
}

} // namespace

LauncherStatusClient::LauncherStatusClient(HttpTransport *transport, QObject *parent)
    : QObject(parent)
    , m_transport(transport)
{
    qRegisterMetaType<LauncherSystemStatusRow>();
    qRegisterMetaType<QList<LauncherSystemStatusRow>>();
    qRegisterMetaType<LauncherVersionHints>();
}

bool LauncherStatusClient::isConfigured() const
{
    return m_transport && m_transport->isConfigured();
}

void LauncherStatusClient::fetchSystemStatus(const QString &gameId, const QString &channel)
{
    if (!isConfigured()) {
        Q_EMIT systemStatusRequestFailed(LauncherApiError::unknownErrorMessage());
        return;
    }

    HttpTransport::QueryItems query;
    // With either value empty the query stays empty, and the request asks for the general status
    // instead of that of one game channel.
    if (!gameId.isEmpty() && !channel.isEmpty()) {
        query = {{u"gameId"_s, gameId},
                 {u"channel"_s, channel},
                 {u"platform"_s, u"windows"_s},
                 {u"architecture"_s, u"x86_64"_s}};
    }
    const QUrl url = HttpTransport::endpointUrl(m_transport->baseUrl(), u"/api/v1/status"_s, query);

    HttpRequestSpec spec;
    spec.method = QByteArrayLiteral("GET");
    spec.url = url;
    spec.timeoutMs = statusTimeoutMs;
    spec.maxResponseBytes = statusMaxResponseBytes;
    m_transport->send(spec, this, [this](const HttpResponse &response) { handleReply(response); });
}

void LauncherStatusClient::handleReply(const HttpResponse &response)
{
    if (!response.error.isEmpty() || response.statusCode < 200 || response.statusCode > 299) {
        Q_EMIT systemStatusRequestFailed(LauncherApiError::userMessage(response));
        return;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    // An unparsable body gives a null document, whose object() is empty, so these reads are
    // harmless before the check below.
    const QJsonObject root = document.object();
    const QJsonValue schemaVersion = root.value("schemaVersion"_L1);
    const QJsonValue loginServer = root.value("loginServer"_L1);
    const QJsonValue worldServers = root.value("worldServers"_L1);
    // The version must be the JSON number 1; the string "1" fails isDouble().
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !schemaVersion.isDouble()
        || schemaVersion.toDouble() != 1.0 || !loginServer.isObject() || !worldServers.isArray()) {
        Q_EMIT systemStatusRequestFailed(LauncherApiError::unknownErrorMessage());
        return;
    }

    const bool loginOnline = strictBool(loginServer.toObject().value("online"_L1));
    QList<LauncherSystemStatusRow> rows;
    rows.append({tr("Login"), 0, loginOnline});

    // all can only fall from here on, and some can only rise. Example: login on and one world on
    // with one channel up and one down ends with all false and some true, so allOnline is false
    // but minimumTopologyOnline is true.
    bool all = loginOnline;
    bool some = false;
    int validWorlds = 0;

    const QJsonArray worlds = worldServers.toArray();
    for (qsizetype i = 0; i < worlds.size() && i < maxWorlds; ++i) {
        if (!worlds.at(i).isObject())
            continue;
        const QJsonObject world = worlds.at(i).toObject();
        // Ids are read as 64-bit integers: the document says only "integer".
        const qint64 worldId = ContentJson::integer(world, u"id"_s, 0);
        const QJsonValue gameServers = world.value("gameServers"_L1);
        // A skipped world adds no row and leaves all and some as they were.
        if (worldId <= 0 || !gameServers.isArray())
            continue;

        const bool worldOnline = strictBool(world.value("online"_L1));
        ++validWorlds;
        rows.append({tr("Server %1").arg(worldId), 0, worldOnline});

        // Starts from all, so an earlier failure carries over to every later world.
        bool worldVerdict = all && worldOnline;
        bool hasChannel = false;
        bool anyChannelOnline = false;
        const QJsonArray channels = gameServers.toArray();
        for (qsizetype j = 0; j < channels.size() && j < maxChannelsPerWorld; ++j) {
            if (!channels.at(j).isObject())
                continue;
            const QJsonObject channel = channels.at(j).toObject();
            const qint64 channelId = ContentJson::integer(channel, u"id"_s, 0);
            // The count is the plural number of tr(), an int.
            const int players = ContentJson::integer32(channel, u"players"_s, -1);
            // The fallback of -1 tells a missing player count from a real 0, which is valid.
            if (channelId <= 0 || players < 0)
                continue;

            const bool channelOnline = strictBool(channel.value("online"_L1));
            // Both values go into one arg() call, which fills the places in a single pass; chained
            // calls could replace a marker inside text already inserted.
            rows.append({tr("Channel %1 - %2").arg(QString::number(channelId), tr("%n player(s)", nullptr, players)),
                         1, channelOnline});
            if (!channelOnline)
                worldVerdict = false;
            hasChannel = true;
            anyChannelOnline = anyChannelOnline || channelOnline;
        }

        if (!hasChannel)
            rows.append({tr("No channels"), 1, false});
        // A world counts only if it is online itself and has a channel online.
        if (worldOnline && anyChannelOnline)
            some = true;
        // A world without a usable channel makes the overall verdict false, even if it reports
        // itself online.
        all = hasChannel ? worldVerdict : false;
    }

    if (validWorlds == 0)
        rows.append({tr("No servers"), 0, false});

    // Without the count, an online login server and an empty world list would pass as all online,
    // since all would still hold its starting value.
    const bool allOnline = all && validWorlds > 0;
    const bool minimumTopologyOnline = loginOnline && some;
    const LauncherVersionHints hints = readVersionHints(root.value("versions"_L1));

    Q_EMIT systemStatusReceived(allOnline, minimumTopologyOnline, rows);
    // Hints follow the status signal, and are left out when neither part was filled.
    if (!hints.launcherVersion.isEmpty() || hints.generation > 0)
        Q_EMIT versionHintsReceived(hints);
}
