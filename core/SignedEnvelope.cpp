/*
 * Decodes base64url in Qt's aborting mode, because the default mode would skip invalid characters
 * and still return bytes.
 */
#include "core/SignedEnvelope.h"

namespace SignedEnvelope {

QByteArray decodeBase64Url(const QByteArray &text)
{
    auto result = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return QByteArray();
    return std::move(result.decoded);
}

} // namespace SignedEnvelope
