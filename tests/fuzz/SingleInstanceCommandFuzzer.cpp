// Feeds arbitrary bytes, as any process of the user could send them over
// the single-instance channel, to the primary launcher's command reader, in
// the growing prefixes its connection handler reads them in, and checks what
// the reader promises; an OPEN command's URL must come through a second
// hand-over unchanged.
// The first byte chooses the piece size (1 to 256 bytes); the rest is what
// the connection sent.

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzCheck.h"
#include "runtime/LauncherUrlProtocol.h"
#include "runtime/SingleInstanceGuard.h"

namespace {

using Command = SingleInstanceGuard::Command;

void checkCommand(const QByteArray &received, const Command &command)
{
    const qsizetype lineEnd = received.indexOf('\n');
    switch (command.kind) {
    case Command::Kind::TooLong:
        check(received.size() > SingleInstanceGuard::MaximumCommandBytes);
        return;
    case Command::Kind::Incomplete:
        check(received.size() <= SingleInstanceGuard::MaximumCommandBytes && lineEnd < 0);
        return;
    case Command::Kind::Unknown:
        check(lineEnd >= 0);
        return;
    case Command::Kind::Activate:
        check(received.left(lineEnd + 1) == "ACTIVATE\n");
        return;
    case Command::Kind::Open:
        check(received.startsWith("OPEN "));
        break;
    }
    if (!command.url.isValid())
        return;
    // What a launcher that was handed this URL would send on.
    const QByteArray again = SingleInstanceGuard::commandLine(command.url);
    const Command reread = SingleInstanceGuard::readCommand(again);
    if (again.size() > SingleInstanceGuard::MaximumCommandBytes) {
        check(reread.kind == Command::Kind::TooLong);
        return;
    }
    check(reread.kind == Command::Kind::Open);
    // The same URL on the wire; QUrl's own == may tell a raw "#" inside the
    // fragment from its "%23", which are one URL.
    check(reread.url.toEncoded(QUrl::FullyEncoded) == command.url.toEncoded(QUrl::FullyEncoded));
    check(isPaymentCallbackUrl(reread.url) == isPaymentCallbackUrl(command.url));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = qsizetype(data[0]) + 1;
    // The handler never takes in more than one byte past the limit.
    const QByteArray sent = QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1))
                                .left(SingleInstanceGuard::MaximumCommandBytes + 1);
    for (qsizetype length = qMin(piece, sent.size());; length = qMin(length + piece, sent.size())) {
        const QByteArray received = sent.left(length);
        const Command command = SingleInstanceGuard::readCommand(received);
        checkCommand(received, command);
        // The first answer other than Incomplete ends the connection.
        if (command.kind != Command::Kind::Incomplete || length == sent.size())
            break;
    }
    check(SingleInstanceGuard::readCommand(SingleInstanceGuard::commandLine(QUrl())).kind
          == Command::Kind::Activate);
    return 0;
}
