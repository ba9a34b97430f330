#pragma once

#include <QByteArray>
#include <QtGlobal>

// Bounds of the signed envelope and of the trusted-key document, which both
// programs read and the backend writes.
namespace SignedEnvelope {

inline constexpr int version = 1;
inline constexpr qsizetype maximumEnvelopeBytes = 12582912;
inline constexpr qsizetype maximumPayloadBytes = 8388608;
inline constexpr qsizetype signatureBytes = 64;
inline constexpr qsizetype publicKeyBytes = 32;
inline constexpr qsizetype maximumKeyIdLength = 100;

// Strict base64url: the URL-safe alphabet, padding optional and, if present,
// correct. Anything else (white space, "+" or "/") makes the text
// undecodable, and an undecodable text gives an empty array.
QByteArray decodeBase64Url(const QByteArray &text);

} // namespace SignedEnvelope
