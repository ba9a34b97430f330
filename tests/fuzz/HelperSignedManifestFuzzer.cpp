// Feeds arbitrary bytes to the helper's signed-manifest road: as an envelope
// through the compiled-in keys, and as a payload through the check against a
// plan, and checks what an accepted manifest promises to the staged-file
// check and the transaction.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/SignatureVerifier.h"
#include "helper/GameRepairCheck.h"
#include "integrity/GameManifestPathSet.h"

using namespace Qt::StringLiterals;

namespace {

void checkPayload(const QByteArray &payload)
{
    GameRepairPlan plan;
    plan.manifestId = u"m-8"_s;
    plan.gameId = u"varnoke-2006"_s;
    plan.channel = u"stable"_s;
    plan.generation = 8;
    QString message;
    if (!parseSignedGameManifest(payload, plan, message)) {
        if (message.isEmpty())
            std::abort();
        return;
    }
    if (!message.isEmpty() || plan.manifestFiles.isEmpty() || plan.manifestFiles.size() > maximumRepairFiles)
        std::abort();
    for (auto it = plan.manifestFiles.cbegin(); it != plan.manifestFiles.cend(); ++it) {
        if (it.key() != it.key().toCaseFolded() || it.value().size < 0 || it.value().sha256.size() != 32
            || GameManifestPathSet::isReservedPath(it.key()))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SignatureVerifier verifier(false);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray payload;
    QString keyId;
    QString error;
    if (verifier.verifyEnvelope(bytes, payload, keyId, error))
        checkPayload(payload);
    checkPayload(bytes);
    return 0;
}
