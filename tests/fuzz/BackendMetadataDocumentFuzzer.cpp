// Feeds arbitrary bytes to the launcher configuration and launcher release
// readers: an accepted document keeps every promise the catalogue and the
// launcher update rely on, and a refused one gives a message and leaves the
// caller's record as it was.

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QVersionNumber>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "accounts/BackendMetadataService.h"
#include "core/SignedMetadataRules.h"

using namespace Qt::StringLiterals;

namespace {

bool isStrict(const QString &text)
{
    QVersionNumber version;
    return parseStrictVersion(text, version) && version.segmentCount() == 3;
}

bool isId(const QString &text)
{
    // Built once and kept between inputs. Anchoring makes the pattern cover the whole text: one
    // letter or digit plus up to 63 more characters gives a length of 1 to 64, and "-a" or "A"
    // fails.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[a-z0-9][a-z0-9-]{0,63}"_s));
    return pattern.match(text).hasMatch();
}

bool isPackage(const QUrl &url, qint64 size, const QByteArray &sha256)
{
    // The digest is held as 32 raw bytes, not as 64 hex digits, and an empty package does not
    // pass.
    return isAllowedHttpsUrl(url) && size >= 1 && size <= BackendMetadataService::maximumPackageSize
        && sha256.size() == 32;
}

void checkConfiguration(const QByteArray &payload)
{
    // Holds one game, so that a reader which clears or half fills the record before refusing the
    // document shows up in the comparison below.
    const BackendConfiguration sentinel{u"sentinel"_s, {BackendGameProfile{u"x"_s, u"X"_s, true, {}, {}, {}}}};
    BackendConfiguration configuration = sentinel;
    QString error;
    if (!BackendMetadataService::parseConfigurationPayload(payload, configuration, error)) {
        if (error.isEmpty() || !(configuration == sentinel))
            std::abort();
        return;
    }
    if (!error.isEmpty() || !isStrict(configuration.minimumLauncherVersion) || configuration.games.isEmpty()
        || configuration.games.size() > BackendMetadataService::maximumGameProfiles)
        std::abort();
    QSet<QString> ids;
    for (const BackendGameProfile &profile : configuration.games) {
        // Only the id must be unique; two profiles may share a manifestId.
        if (!isId(profile.id) || !isId(profile.manifestId) || ids.contains(profile.id))
            std::abort();
        ids.insert(profile.id);
        // Comparing with the trimmed name rules out white space at either end; spaces inside the
        // name stay allowed.
        if (profile.displayName.isEmpty() || profile.displayName != profile.displayName.trimmed()
            || profile.displayName.size() > BackendMetadataService::maximumDisplayNameLength)
            std::abort();
        if (profile.launchStrategy != "inject-x86"_L1 && profile.launchStrategy != "named-pipe"_L1)
            std::abort();
        if (profile.defaultChannel != "stable"_L1 && profile.defaultChannel != "preview"_L1)
            std::abort();
    }
}

void checkRelease(const QByteArray &payload)
{
    BackendLauncherRelease sentinel;
    sentinel.version = u"sentinel"_s;
    // An accepted release cannot hold this size, since isPackage asks for at least 1.
    sentinel.size = -3;
    BackendLauncherRelease release = sentinel;
    QString error;
    if (!BackendMetadataService::parseReleasePayload(payload, release, error)) {
        if (error.isEmpty() || !(release == sentinel))
            std::abort();
        return;
    }
    if (!error.isEmpty() || !isStrict(release.version) || !isStrict(release.minimumSupportedVersion)
        || !isPackage(release.url, release.size, release.sha256) || !isAllowedHttpsUrl(release.releaseNotesUrl)
        || release.deltas.size() > BackendMetadataService::maximumDeltas)
        std::abort();
    QSet<QString> fromVersions;
    for (const BackendLauncherDelta &delta : release.deltas) {
        // A source version may appear once and may not be the release itself. A delta must also be
        // smaller than the full package: for a release of 1000 bytes, 999 passes and 1000 aborts.
        if (!isStrict(delta.fromVersion) || delta.fromVersion == release.version
            || fromVersions.contains(delta.fromVersion) || !isPackage(delta.url, delta.size, delta.sha256)
            || delta.size >= release.size)
            std::abort();
        fromVersions.insert(delta.fromVersion);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Wraps the bytes without copying them, so payload must not be used after data goes away; both
    // checks finish before this function returns.
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    checkConfiguration(payload);
    checkRelease(payload);
    return 0;
}
