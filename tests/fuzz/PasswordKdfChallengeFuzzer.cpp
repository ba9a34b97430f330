// Feeds arbitrary JSON to the password-parameters reader: an accepted
// challenge always lies within the bounds that are safe to hand to argon2,
// and a refused one leaves the caller's challenge as it was.

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "accounts/PasswordKeyDerivation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return 0;
    PasswordKdfChallenge challenge;
    challenge.kdfVersion = -7; // a value no valid answer produces
    const PasswordKdfChallenge before = challenge;
    if (!parsePasswordKdfChallenge(document.object(), challenge)) {
        if (!(challenge == before))
            std::abort();
        return 0;
    }
    if (!challenge.parameters.isValid() || challenge.salt.size() < PasswordKdfChallenge::minSaltBytes
        || challenge.salt.size() > PasswordKdfChallenge::maxSaltBytes)
        std::abort();
    return 0;
}
