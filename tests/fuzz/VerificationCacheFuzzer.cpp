// Checks the quick reading of the verification cache against the full
// reading through QJsonDocument: whenever the quick one gives a cache, the
// full one must give the same.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "integrity/VerificationCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<VerificationCache> quick = readVerificationCacheQuickly(bytes);
    if (quick && *quick != readVerificationCacheDocument(bytes)) {
        std::fprintf(stderr, "quick and full readings differ\n");
        std::abort();
    }
    return 0;
}
