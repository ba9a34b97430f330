/*
 * Reads a JSON document of public keys into a list of id and key pairs. The root's schema version
 * and key array are checked first, then each entry in turn, and the first bad one rejects the
 * whole document. The caller's list is filled only at the very end.
 */
#include "core/TrustedKeyDocument.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include "core/SignedEnvelope.h"

using namespace Qt::StringLiterals;

namespace TrustedKeyDocument {

namespace {

QString translated(const char *text)
{
    // The context must equal the one in the QT_TRANSLATE_NOOP marks below, or the lookup would
    // miss the translation and show the source text.
    return QCoreApplication::translate("SignatureVerifier", text);
}

} // namespace

bool read(const QByteArray &document, QList<TrustedKey> &keys, QString &error)
{
    keys.clear();
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject()) {
        error = translated(QT_TRANSLATE_NOOP("SignatureVerifier", "Trusted key document is not valid JSON."));
        return false;
    }
    const QJsonObject root = json.object();
    const QJsonValue schemaVersion = root.value("schemaVersion"_L1);
    const QJsonValue keyList = root.value("keys"_L1);
    if (!schemaVersion.isDouble() || schemaVersion.toDouble() != double(SignedEnvelope::version)
        || !keyList.isArray()) {
        error = translated(QT_TRANSLATE_NOOP("SignatureVerifier", "Trusted key document schema is not supported."));
        return false;
    }

    // Entries gather here, so that a bad one late in the array leaves the caller's list empty
    // instead of half filled.
    QList<TrustedKey> noted;
    QSet<QString> seen;
    const QJsonArray entries = keyList.toArray();
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject()) {
            error = translated(QT_TRANSLATE_NOOP("SignatureVerifier", "Trusted key entry must be an object."));
            return false;
        }
        const QJsonObject object = entry.toObject();
        const QString keyId = object.value("keyId"_L1).toString().trimmed();
        const QByteArray publicKey =
            SignedEnvelope::decodeBase64Url(object.value("publicKey"_L1).toString().toLatin1());
        // Ids are compared after trimming, so "a" and " a" in one document count as duplicates. An
        // undecodable key is empty and fails the length test.
        if (keyId.isEmpty() || keyId.size() > SignedEnvelope::maximumKeyIdLength
            || publicKey.size() != SignedEnvelope::publicKeyBytes || seen.contains(keyId)) {
            error = translated(QT_TRANSLATE_NOOP("SignatureVerifier", "Trusted key entry is invalid or duplicated."));
            return false;
        }
        seen.insert(keyId);
        noted.append(TrustedKey{keyId, publicKey});
    }
    keys = std::move(noted);
    return true;
}

} // namespace TrustedKeyDocument
