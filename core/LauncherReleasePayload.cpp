/*
 * Reads a release payload in two stages: lenient extraction, where a missing or mistyped field
 * becomes a value that cannot pass, then one strict check over the results. The full package and
 * every delta go through the same readPackage() and isValidPackage(). Everything is gathered in a
 * local copy, which reaches the caller only after the last check.
 */
#include "core/LauncherReleasePayload.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QVersionNumber>

#include "core/SignedMetadataRules.h"
#include "core/TextPatterns.h"

using namespace Qt::StringLiterals;

namespace {

// These are free functions without a class context, so the context is named here; it must match
// the one the translations are filed under.
QString tr(const char *text)
{
    return QCoreApplication::translate("BackendMetadataService", text);
}

bool isStrictVersion(const QString &text)
{
    QVersionNumber version;
    return parseStrictVersion(text, version);
}

// The digest is kept as text as well as bytes because QByteArray::fromHex() skips characters that
// are not hex digits, so the decoded bytes alone can't show that the text was well formed.
struct Package
{
    QUrl url;
    qint64 size = -1;
    QString sha256Text;
    QByteArray sha256;
};

// Reports no errors itself: a value that is not an object yields an empty URL, size -1 and no
// digest. A fractional size such as 1.5 also becomes -1.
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

// Sizes from 1 byte up to and including maximumLauncherPackageBytes pass; the digest must decode
// to 32 bytes, which is 64 hex digits.
bool isValidPackage(const Package &package)
{
    return package.size >= 1 && package.size <= maximumLauncherPackageBytes
        && isLowerCaseSha256Hex(package.sha256Text) && package.sha256.size() == 32 && isAllowedHttpsUrl(package.url);
}

} // namespace

bool parseLauncherReleasePayload(const QByteArray &payload, BackendLauncherRelease &release, QString &error)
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
    // A missing schemaVersion reads as 0 and is refused. A missing "mandatory", in contrast, was
    // read as false above and is no error.
    if (root.value("schemaVersion"_L1).toInt(0) != 1 || !isStrictVersion(accepted.version)
        || !isStrictVersion(accepted.minimumSupportedVersion) || !isValidPackage(package)
        || !isAllowedHttpsUrl(accepted.releaseNotesUrl)) {
        error = invalidFields;
        return false;
    }

    // Leaving "deltas" out is fine, but a null or any other non-array is refused. Sixteen entries
    // pass, seventeen do not.
    if (root.contains("deltas"_L1)) {
        const QJsonValue deltasValue = root.value("deltas"_L1);
        if (!deltasValue.isArray() || deltasValue.toArray().size() > maximumLauncherReleaseDeltas) {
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
            // A delta must start from another version than the target, be the only one for its
            // start version and be smaller than the full package: against 1000 bytes, 999 passes
            // and 1000 fails. One bad entry rejects the whole release.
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
