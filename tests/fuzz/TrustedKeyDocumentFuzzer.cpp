// Feeds arbitrary bytes to the trusted-key document reader and checks that a
// document is taken whole, with only well-formed entries, or not at all.

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/SignedEnvelope.h"
#include "core/TrustedKeyDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray document = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<TrustedKey> keys;
    QString error;
    if (!TrustedKeyDocument::read(document, keys, error)) {
        if (!keys.isEmpty() || error.isEmpty())
            std::abort();
        return 0;
    }
    QSet<QString> ids;
    for (const TrustedKey &key : std::as_const(keys)) {
        if (key.keyId.isEmpty() || key.keyId != key.keyId.trimmed()
            || key.keyId.size() > SignedEnvelope::maximumKeyIdLength
            || key.publicKey.size() != SignedEnvelope::publicKeyBytes || ids.contains(key.keyId))
            std::abort();
        ids.insert(key.keyId);
    }
    return 0;
}
