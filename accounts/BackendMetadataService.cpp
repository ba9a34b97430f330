#include "accounts/BackendMetadataService.h"

#include "core/LauncherMetadataClient.h"
#include "core/SignedMetadataRules.h"
#include "core/SignatureVerifier.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QVersionNumber>

using namespace Qt::StringLiterals;

namespace {

// Both patterns are matched against the whole text: a plain "$" would also
// accept a final line feed, and ids end up in requests and folder names.
bool isProfileId(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"^[a-z0-9][a-z0-9-]{0,63}$"_s));
    return pattern.match(text).hasMatch();
}

bool isDigestText(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"^[0-9a-f]{64}$"_s));
    return pattern.match(text).hasMatch();
}

bool isStrictVersion(const QString &text)
{
    QVersionNumber version;
    return parseStrictVersion(text, version);
}

struct Package
{
    QUrl url;
    qint64 size = -1;
    QString sha256Text;
    QByteArray sha256;
};

Package readPackage(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    Package package;
    package.url = QUrl(object.value("url"_L1).toString(), QUrl::TolerantMode);
    package.size = object.value("size"_L1).toInteger(-1);
    package.sha256Text = object.value("sha256"_L1).toString();
    package.sha256 = QByteArray::fromHex(package.sha256Text.toLatin1());
    return package;
}

bool isValidPackage(const Package &package)
{
    return package.size >= 1 && package.size <= BackendMetadataService::maximumPackageSize
        && isDigestText(package.sha256Text) && package.sha256.size() == 32 && isAllowedHttpsUrl(package.url);
}

} // namespace

BackendMetadataService::BackendMetadataService(LauncherMetadataClient *client, SignatureVerifier *verifier,
                                               QObject *parent)
    : QObject(parent)
    , client(client)
    , verifier(verifier)
{
    Q_ASSERT(client);
    Q_ASSERT(verifier);
    // The records travel as signal arguments, and the interaction
    // self-validation emits releaseAccepted by name.
    qRegisterMetaType<BackendConfiguration>("BackendConfiguration");
    qRegisterMetaType<BackendLauncherRelease>("BackendLauncherRelease");

    connect(client, &LauncherMetadataClient::configurationReceived, this,
            &BackendMetadataService::onConfigurationReceived);
    connect(client, &LauncherMetadataClient::configurationRequestFailed, this,
            &BackendMetadataService::onConfigurationRequestFailed);
    connect(client, &LauncherMetadataClient::releaseReceived, this, &BackendMetadataService::onReleaseReceived);
    connect(client, &LauncherMetadataClient::releaseRequestFailed, this,
            &BackendMetadataService::onReleaseRequestFailed);
    connect(client, &LauncherMetadataClient::releaseNotPublished, this,
            &BackendMetadataService::onReleaseNotPublished);
}

void BackendMetadataService::refresh(const QString &locale, const QString &channel)
{
    ++requestId;
    Q_EMIT refreshStarted();
    // The configuration request may answer synchronously (unconfigured client)
    // and a receiver may call refresh() again from that answer; each request
    // carries the id of this call so that such a nested refresh supersedes it.
    const qulonglong id = requestId;
    client->fetchConfiguration(locale, id);
    client->fetchLatestRelease(channel, id);
}

void BackendMetadataService::onConfigurationReceived(qulonglong answerId, const QByteArray &envelopeJson)
{
    if (answerId != requestId)
        return;
    BackendConfiguration configuration;
    QString error;
    if (parseConfiguration(envelopeJson, *verifier, configuration, error))
        Q_EMIT configurationAccepted(configuration);
    else
        Q_EMIT configurationFailed(error);
}

void BackendMetadataService::onReleaseReceived(qulonglong answerId, const QByteArray &envelopeJson)
{
    if (answerId != requestId)
        return;
    BackendLauncherRelease release;
    QString error;
    if (parseRelease(envelopeJson, *verifier, release, error))
        Q_EMIT releaseAccepted(release);
    else
        Q_EMIT releaseFailed(error);
}

void BackendMetadataService::onConfigurationRequestFailed(qulonglong answerId, const QString &message)
{
    if (answerId == requestId)
        Q_EMIT configurationFailed(message);
}

void BackendMetadataService::onReleaseRequestFailed(qulonglong answerId, const QString &message)
{
    if (answerId == requestId)
        Q_EMIT releaseFailed(message);
}

void BackendMetadataService::onReleaseNotPublished(qulonglong answerId)
{
    if (answerId == requestId)
        Q_EMIT releaseNotPublished();
}

bool BackendMetadataService::parseConfiguration(const QByteArray &envelopeJson, SignatureVerifier &verifier,
                                                BackendConfiguration &configuration, QString &error)
{
    QByteArray payload;
    QString keyId;
    if (!verifier.verifyEnvelope(envelopeJson, payload, keyId, error))
        return false;
    return parseConfigurationPayload(payload, configuration, error);
}

bool BackendMetadataService::parseRelease(const QByteArray &envelopeJson, SignatureVerifier &verifier,
                                          BackendLauncherRelease &release, QString &error)
{
    QByteArray payload;
    QString keyId;
    if (!verifier.verifyEnvelope(envelopeJson, payload, keyId, error))
        return false;
    BackendLauncherRelease accepted;
    if (!parseReleasePayload(payload, accepted, error))
        return false;
    accepted.envelope = envelopeJson;
    release = accepted;
    return true;
}

bool BackendMetadataService::parseConfigurationPayload(const QByteArray &payload,
                                                       BackendConfiguration &configuration, QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = tr("Signed launcher configuration is invalid JSON.");
        return false;
    }
    const QJsonObject root = document.object();
    const QString minimumLauncherVersion = root.value("minimumLauncherVersion"_L1).toString();
    const QJsonValue gamesValue = root.value("games"_L1);
    if (root.value("schemaVersion"_L1).toInt(0) != 1 || !gamesValue.isArray()
        || !isStrictVersion(minimumLauncherVersion)) {
        error = tr("Signed launcher configuration schema is unsupported.");
        return false;
    }
    const QJsonArray games = gamesValue.toArray();
    if (games.isEmpty() || games.size() > maximumGameProfiles) {
        error = tr("Signed launcher configuration contains no usable game profiles.");
        return false;
    }

    QList<BackendGameProfile> profiles;
    profiles.reserve(games.size());
    QSet<QString> seenIds;
    for (const QJsonValue &value : games) {
        if (!value.isObject()) {
            error = tr("Signed game profile is invalid.");
            return false;
        }
        const QJsonObject entry = value.toObject();
        BackendGameProfile profile;
        profile.id = entry.value("id"_L1).toString().trimmed();
        profile.displayName = entry.value("displayName"_L1).toString().trimmed();
        profile.enabled = entry.value("enabled"_L1).toBool(false);
        profile.launchStrategy = entry.value("launchStrategy"_L1).toString();
        profile.defaultChannel = entry.value("defaultChannel"_L1).toString();
        profile.manifestId = entry.value("manifestId"_L1).toString();

        if (!isProfileId(profile.id) || seenIds.contains(profile.id) || profile.displayName.isEmpty()
            || profile.displayName.size() > maximumDisplayNameLength
            || (profile.launchStrategy != "inject-x86"_L1 && profile.launchStrategy != "named-pipe"_L1)
            || (profile.defaultChannel != "stable"_L1 && profile.defaultChannel != "preview"_L1)
            || !isProfileId(profile.manifestId)) {
            error = tr("Signed game profile contains invalid fields.");
            return false;
        }
        seenIds.insert(profile.id);
        profiles.append(profile);
    }

    configuration.minimumLauncherVersion = minimumLauncherVersion;
    configuration.games = profiles;
    return true;
}

bool BackendMetadataService::parseReleasePayload(const QByteArray &payload, BackendLauncherRelease &release,
                                                 QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = tr("Signed launcher release is invalid JSON.");
        return false;
    }
    const QJsonObject root = document.object();
    BackendLauncherRelease accepted;
    accepted.version = root.value("version"_L1).toString();
    accepted.minimumSupportedVersion = root.value("minimumSupportedVersion"_L1).toString();
    accepted.mandatory = root.value("mandatory"_L1).toBool(false);
    accepted.releaseNotesUrl = QUrl(root.value("releaseNotesUrl"_L1).toString(), QUrl::TolerantMode);
    const Package package = readPackage(root.value("package"_L1));
    accepted.url = package.url;
    accepted.size = package.size;
    accepted.sha256 = package.sha256;

    const QString invalidFields = tr("Signed launcher release contains invalid fields.");
    if (root.value("schemaVersion"_L1).toInt(0) != 1 || !isStrictVersion(accepted.version)
        || !isStrictVersion(accepted.minimumSupportedVersion) || !isValidPackage(package)
        || !isAllowedHttpsUrl(accepted.releaseNotesUrl)) {
        error = invalidFields;
        return false;
    }

    if (root.contains("deltas"_L1)) {
        const QJsonValue deltasValue = root.value("deltas"_L1);
        if (!deltasValue.isArray() || deltasValue.toArray().size() > maximumDeltas) {
            error = invalidFields;
            return false;
        }
        const QJsonArray deltas = deltasValue.toArray();
        QSet<QString> seenVersions;
        for (const QJsonValue &value : deltas) {
            if (!value.isObject()) {
                error = invalidFields;
                return false;
            }
            const QJsonObject entry = value.toObject();
            const QString fromVersion = entry.value("fromVersion"_L1).toString();
            const Package deltaPackage = readPackage(entry.value("package"_L1));
            if (!isStrictVersion(fromVersion) || fromVersion == accepted.version
                || seenVersions.contains(fromVersion) || !isValidPackage(deltaPackage)
                || deltaPackage.size >= package.size) {
                error = invalidFields;
                return false;
            }
            seenVersions.insert(fromVersion);
            accepted.deltas.append(
                BackendLauncherDelta{fromVersion, deltaPackage.url, deltaPackage.size, deltaPackage.sha256});
        }
    }

    release = accepted;
    return true;
}
