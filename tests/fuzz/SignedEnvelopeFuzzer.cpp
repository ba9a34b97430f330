// Feeds arbitrary bytes to SignatureVerifier::verifyEnvelope with the
// compiled-in trusted keys (linked in with halvern_common alone), and checks
// what the verifier promises about its outputs.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/SignatureVerifier.h"
#include "core/SignedEnvelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SignatureVerifier verifier(false);
    // Without the compiled-in keys every input would stop at the key lookup
    // and the signature check would never be reached.
    if (!verifier.hasTrustedKeys())
        std::abort();
    const QByteArray envelope = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray payload;
    QString keyId;
    QString error;
    if (verifier.verifyEnvelope(envelope, payload, keyId, error)) {
        if (payload.isEmpty() || payload.size() > SignedEnvelope::maximumPayloadBytes || keyId.isEmpty()
            || keyId.size() > SignedEnvelope::maximumKeyIdLength || !error.isEmpty())
            std::abort();
    } else if (!payload.isEmpty() || error.isEmpty()) {
        std::abort();
    }
    return 0;
}
