// Feeds arbitrary text as the launcher's command-line argument, as a web page
// or any program can hand it a "halvern-launcher:" URL, and checks that only
// a payment callback is taken, that it reaches a running launcher unchanged
// through the single-instance channel, and that its status is one the market
// knows.
// The input is the argument's UTF-8; a first byte of 0 is no part of it and
// puts another argument before it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "FuzzCheck.h"
#include "runtime/LauncherUrlProtocol.h"
#include "runtime/SingleInstanceGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const bool another = size > 0 && data[0] == 0;
    const QString argument =
        QString::fromUtf8(reinterpret_cast<const char *>(data) + another, qsizetype(size) - another);
    QStringList arguments{QStringLiteral("halvern-launcher")};
    if (another)
        arguments.append(QStringLiteral("--verbose"));
    arguments.append(argument);

    const std::optional<QUrl> url = findLauncherUrlArgument(arguments);
    if (!url)
        return 0;
    check(argument.size() <= 2048);
    check(isPaymentCallbackUrl(*url));

    // A second launcher hands the URL to the running one.
    const QByteArray line = SingleInstanceGuard::commandLine(*url);
    check(line.size() <= SingleInstanceGuard::MaximumCommandBytes);
    const SingleInstanceGuard::Command command = SingleInstanceGuard::readCommand(line);
    check(command.kind == SingleInstanceGuard::Command::Kind::Open);
    check(command.url.toEncoded(QUrl::FullyEncoded) == url->toEncoded(QUrl::FullyEncoded));
    check(isPaymentCallbackUrl(command.url));

    // The status the market is told of.
    const QString status = QUrlQuery(command.url).queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded);
    const bool complete = command.url.path(QUrl::FullyDecoded) == QLatin1StringView("/payment-complete");
    if (complete)
        check(status == QLatin1StringView("credited") || status == QLatin1StringView("pending")
              || status == QLatin1StringView("failed"));
    else
        check(status == QLatin1StringView("cancelled"));
    return 0;
}
