// Checks the quick reading of the verification cache against the full
// reading through QJsonDocument: whenever the quick one gives a cache, the
// full one must give the same; and so must the quick reading of the same
// bytes handed out in pieces, as a file gives them.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "integrity/VerificationCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<VerificationCache> quick = readVerificationCacheQuickly(bytes);
    if (quick && *quick != readVerificationCacheDocument(bytes)) {
        std::fprintf(stderr, "quick and full readings differ\n");
        std::abort();
    }

    // Window and read sizes from the input's length, so that every input
    // keeps its own cuts when replayed.
    const qsizetype pieceBytes = 1 + qsizetype(size % 61);
    const qint64 readBytes = 1 + qint64(size % 7);
    qsizetype at = 0;
    const VerificationCacheSource source = [&](char *to, qint64 room) {
        const qint64 count = qMin(qMin(room, readBytes), qint64(bytes.size() - at));
        std::memcpy(to, bytes.constData() + at, std::size_t(count));
        at += qsizetype(count);
        return count;
    };
    const std::optional<VerificationCache> inPieces = readVerificationCacheQuickly(source, pieceBytes);
    if (inPieces && *inPieces != readVerificationCacheDocument(bytes)) {
        std::fprintf(stderr, "reading in pieces and full reading differ\n");
        std::abort();
    }
    return 0;
}
