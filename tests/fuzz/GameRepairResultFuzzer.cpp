// Feeds arbitrary bytes to the reader of "result.json", which the launcher
// takes from a folder the helper wrote, and checks that it never yields more
// than it promises: a cut message, and the exit code when the document is
// not a valid one.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "integrity/GameRepairResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr int exitCode = 77;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const GameRepairResult result = GameRepairResult::parse(bytes, exitCode);
    if (result.message.size() > GameRepairResult::maximumMessageLength)
        std::abort();
    if (bytes.isEmpty() || bytes.size() > GameRepairResult::maximumBytes) {
        if (result.ok || result.errorCode != exitCode || !result.message.isEmpty())
            std::abort();
    }
    // What the helper writes reads back as it was written.
    const QString message = QString::fromUtf8(bytes.left(1500));
    const int code = size > 0 ? int(data[0]) : 0;
    const GameRepairResult written = GameRepairResult::parse(GameRepairResult::toJson(code, message), exitCode);
    if (written.ok != (code == 0) || written.errorCode != code
        || written.message != message.left(GameRepairResult::maximumMessageLength))
        std::abort();
    return 0;
}
