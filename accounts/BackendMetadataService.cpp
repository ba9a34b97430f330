/*
 * Runs the launcher's two metadata requests and turns each answer into one signal. An answer comes
 * back through the client's signals, passes the request id check, has its envelope verified, and
 * only then is its payload parsed. The static parsers hold no state, so they can be called without
 * a service object. The object itself keeps just the current request id, which refresh() raises
 * and each handler compares.
 */
#include "accounts/BackendMetadataService.h"

#include "core/LauncherMetadataClient.h"
#include "core/LauncherReleasePayload.h"
#include "core/SignedMetadataRules.h"
#include "core/SignatureVerifier.h"
#include "core/TextPatterns.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QVersionNumber>

using namespace Qt::StringLiterals;

namespace {

// Ids end up in requests and folder names.
bool isProfileId(const QString &text)
{
    // One to 64 characters: lower-case letters, digits and hyphens, with no hyphen in front.
    // "classic-1" fits, "-classic" and "Classic" do not. The pattern is static, so it is built on
    // the first call and reused for every later id.
    static const QRegularExpression pattern = wholeValuePattern(u"[a-z0-9][a-z0-9-]{0,63}"_s);
    return pattern.match(text).hasMatch();
}

bool isStrictVersion(const QString &text)
{
    // Only the verdict is needed here; the parsed number is dropped and the configuration keeps
    // the version as text.
    QVersionNumber version;
    return parseStrictVersion(text, version);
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

    // The connections are made once, here, not per refresh. Answers to older requests therefore
    // still arrive at the handlers, which have to sort them out by id.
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
    // Raised before refreshStarted() is emitted, so answers to the previous refresh are already
    // outdated while receivers react to that signal.
    ++requestId;
    Q_EMIT refreshStarted();
    // The configuration request may answer synchronously (unconfigured client)
    // and a receiver may call refresh() again from that answer; each request
    // carries the id of this call so that such a nested refresh supersedes it.
    const qulonglong id = requestId;
    client->fetchConfiguration(locale, id);
    // Example: this call has id 4 and the configuration answer starts another refresh, which
    // raises requestId to 5. This request still goes out with 4, and its answer is dropped by the
    // handlers. Passing requestId here instead would let two release answers through.
    client->fetchLatestRelease(channel, id);
}

void BackendMetadataService::onConfigurationReceived(qulonglong answerId, const QByteArray &envelopeJson)
{
    if (answerId != requestId)
        return;
    BackendConfiguration configuration;
    QString error;
    // A verification failure and a payload failure both end up in error, so receivers get one
    // message whichever step refused the document.
    if (parseConfiguration(envelopeJson, *verifier, configuration, error))
        Q_EMIT configurationAccepted(configuration);
    else
        Q_EMIT configurationFailed(error);
}

void BackendMetadataService::onReleaseReceived(qulonglong answerId, const QByteArray &envelopeJson)
{
    if (answerId != requestId)
        return;
    // A fresh record for each answer, so no field of an earlier release can carry over into this
    // one.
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
    // Separate from releaseFailed, so a receiver can tell that no release exists from a request
    // that went wrong.
    if (answerId == requestId)
        Q_EMIT releaseNotPublished();
}

bool BackendMetadataService::parseConfiguration(const QByteArray &envelopeJson, SignatureVerifier &verifier,
                                                BackendConfiguration &configuration, QString &error)
{
    QByteArray payload;
    QString keyId;
    // Verification comes first and hands out the payload; nothing in the envelope is read as
    // configuration before it has passed.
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
    // Parsed into a local record, because the envelope is still to be added and the caller's
    // release may change only once everything is complete.
    BackendLauncherRelease accepted;
    if (!parseReleasePayload(payload, accepted, error))
        return false;
    // The bytes as received, not a re-serialised copy, which could differ from what was signed.
    // The payload parser cannot fill this field, as it sees only the payload.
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
    // Missing or wrongly typed values fall back to defaults that fail these tests: schemaVersion
    // becomes 0, as does a fraction such as 1.5, and a version that is not a string becomes an
    // empty text.
    if (root.value("schemaVersion"_L1).toInt(0) != 1 || !gamesValue.isArray()
        || !isStrictVersion(minimumLauncherVersion)) {
        error = tr("Signed launcher configuration schema is unsupported.");
        return false;
    }
    const QJsonArray games = gamesValue.toArray();
    // 64 profiles are accepted, 65 are not. An empty list is refused too, so an accepted
    // configuration has at least one profile, though that profile may be disabled.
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
        // The trimmed id is the one checked, compared and stored: " classic " is accepted as
        // "classic" and collides with another "classic". manifestId, launchStrategy and
        // defaultChannel are not trimmed, so a stray space there rejects the document.
        profile.id = entry.value("id"_L1).toString().trimmed();
        profile.displayName = entry.value("displayName"_L1).toString().trimmed();
        // Only a JSON true enables a profile; a missing value or the string "true" counts as
        // false. A disabled profile must still pass all checks below and stays in the list.
        profile.enabled = entry.value("enabled"_L1).toBool(false);
        profile.launchStrategy = entry.value("launchStrategy"_L1).toString();
        profile.defaultChannel = entry.value("defaultChannel"_L1).toString();
        profile.manifestId = entry.value("manifestId"_L1).toString();

        // Both names are matched exactly against the known values, so a document that introduces a
        // new strategy or channel is refused whole by a launcher without it. The display name's
        // length is counted in UTF-16 units, so a character outside the basic plane counts as two.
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

    // Reached only after the last profile has passed, which keeps the caller's configuration
    // unchanged on every return above.
    configuration.minimumLauncherVersion = minimumLauncherVersion;
    configuration.games = profiles;
    return true;
}

bool BackendMetadataService::parseReleasePayload(const QByteArray &payload, BackendLauncherRelease &release,
                                                 QString &error)
{
    // The rules live in a free function outside this class. The envelope field is left to
    // parseRelease, which has the envelope at hand.
    return parseLauncherReleasePayload(payload, release, error);
}
