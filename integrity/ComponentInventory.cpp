/*
 * Extracts from a signed JSON inventory the size and SHA-256 expected of one component, the
 * bootstrapper. readComponentInventory loads the envelope, hands its bytes to the
 * SignatureVerifier and passes the payload it gets back on to parseComponentInventory, so on that
 * path no field is read before the signature was accepted. The parser checks no signature itself:
 * a direct caller must give it a payload that was verified already.
 */
#include "integrity/ComponentInventory.h"

#include "core/SignatureVerifier.h"
#include "core/TextPatterns.h"
#include "platform/FileHandle.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// 12 MiB (12 x 1024 x 1024). Bounds how much of a file is taken into memory before its signature
// has been checked.
constexpr qint64 maximumEnvelopeFileBytes = 12582912;

// Qt looks a translation up by context and text together, so these texts must stay listed under
// "RepairService" to be found.
QString tr(const char *text)
{
    return QCoreApplication::translate("RepairService", text);
}

} // namespace

bool parseComponentInventory(const QByteArray &payload, qint64 &bootstrapperSize, QByteArray &bootstrapperSha256,
                             QString &error)
{
    bootstrapperSha256.clear();
    bootstrapperSize = -1;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = tr("Signed launcher component inventory is invalid. Reinstall the launcher.");
        return false;
    }
    const QJsonObject root = document.object();
    const QJsonArray components = root.value("components"_L1).toArray();
    // A missing version reads as 0 and is refused here. Missing or mistyped "components" become an
    // empty array, which passes this test and ends below as a missing bootstrapper.
    if (root.value("schemaVersion"_L1).toInt(0) != 1 || components.size() > maximumInventoryComponents) {
        error = tr("Signed launcher component inventory is not supported. Reinstall the launcher.");
        return false;
    }

    for (const QJsonValue &value : components) {
        const QJsonObject component = value.toObject();
        if (component.value("path"_L1).toString() != "components/Wickrest32.exe"_L1)
            continue;
        // The first entry for the bootstrapper decides, valid or not.
        const QString sha256Text = component.value("sha256"_L1).toString();
        bootstrapperSize = component.value("size"_L1).toInteger(-1);
        bootstrapperSha256 = QByteArray::fromHex(sha256Text.toLatin1());
        // fromHex skips characters that are not hex digits, so 32 decoded bytes alone do not prove
        // the text well formed: 64 digits with a space among them decode to 32 bytes too. A
        // missing size arrives as -1 and fails.
        if (bootstrapperSize >= 0 && isLowerCaseSha256Hex(sha256Text) && bootstrapperSha256.size() == 32)
            return true;
        error = tr("The launcher bootstrapper information is invalid. Reinstall the launcher.");
        return false;
    }
    error = tr("The launcher bootstrapper is missing from the signed component inventory. Reinstall the launcher.");
    return false;
}

bool readComponentInventory(const QString &path, const SignatureVerifier &verifier, bool developmentMode,
                            qint64 &bootstrapperSize, QByteArray &bootstrapperSha256, QString &error,
                            bool *descriptorShortage)
{
    // Reset here as well as in the parser, since the development mode return below succeeds
    // without reaching it; values from an earlier call would pass for this inventory's.
    bootstrapperSha256.clear();
    bootstrapperSize = -1;
    if (descriptorShortage)
        *descriptorShortage = false;

    Platform::FileHandle file;
    if (!file.openForSequentialRead(path)) {
        // A process out of descriptors has not lost its inventory.
        if (file.failedForLackOfDescriptors()) {
            error = tr("The launcher component inventory could not be read (system error %1).").arg(file.error());
            if (descriptorShortage)
                *descriptorShortage = true;
            return false;
        }
        if (developmentMode) {
            qWarning() << "development mode bypassed missing signed component inventory";
            return true;
        }
        error = tr("Signed launcher component inventory is missing. Reinstall the launcher.");
        return false;
    }
    // Anything longer is refused by the verifier; reading one byte past its
    // limit is enough for it to say so.
    QByteArray envelope;
    if (!file.readUpTo(maximumEnvelopeFileBytes + 1, envelope))
        envelope.clear();
    file.close();

    QByteArray payload;
    QString keyId;
    QString verifierError;
    if (!verifier.verifyEnvelope(envelope, payload, keyId, verifierError)) {
        qCritical().noquote() << "signed launcher component inventory rejected:" << verifierError;
        error = tr("Signed launcher component inventory could not be verified. Reinstall the launcher.");
        return false;
    }
    return parseComponentInventory(payload, bootstrapperSize, bootstrapperSha256, error);
}
