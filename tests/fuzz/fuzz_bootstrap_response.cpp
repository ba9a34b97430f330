// Feeds arbitrary output to the reader of the bootstrapper's final result.
// The first byte picks the exit code and status; the rest is standard output,
// then (after the first NUL byte) standard error.

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/BootstrapProtocol.h"

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    Q_UNUSED(installed);
    if (size == 0)
        return 0;
    const int exitCode = data[0] & 0x3;
    const QProcess::ExitStatus status = (data[0] & 0x4) ? QProcess::CrashExit : QProcess::NormalExit;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype split = rest.indexOf('\0');
    const QByteArray standardOutput = split < 0 ? rest : rest.left(split);
    const QByteArray standardError = split < 0 ? QByteArray() : rest.mid(split + 1);

    const BootstrapResponse response = BootstrapProtocol::parseResponse(standardOutput, standardError, exitCode, status);
    if (response.ok && (!response.valid || response.processId == 0 || response.errorCode != 0
                        || !response.message.isEmpty() || exitCode != 0 || status != QProcess::NormalExit))
        std::abort();
    if (!response.ok && response.message.isEmpty())
        std::abort();
    return 0;
}
