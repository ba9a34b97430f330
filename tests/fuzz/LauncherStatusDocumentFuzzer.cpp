// Feeds arbitrary bytes, as the body of a successful answer to the server
// status request, to the status client: every answer ends in exactly one
// verdict; an accepted document gives the login row first, at most the
// worlds and channels the list shows, a channel only below a world, an
// "all online" only with every row online and the minimum topology, and
// version hints only when they are whole.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzCheck.h"
#include "content/LauncherStatusClient.h"
#include "content/LauncherStatusClientTestAccess.h"
#include "core/HttpExchange.h"
#include "core/SignedMetadataRules.h"

namespace {

// What the list shows of one answer at most.
constexpr qsizetype maximumWorlds = 32;
constexpr qsizetype maximumChannelsPerWorld = 20;

struct Outcome
{
    int statuses = 0;
    int failures = 0;
    int hintCount = 0;
    bool hintsBeforeStatus = false;
    bool allOnline = false;
    bool minimumTopologyOnline = false;
    QList<LauncherSystemStatusRow> rows;
    LauncherVersionHints hints;
    QString failure;
};

void checkRows(const Outcome &outcome)
{
    const QList<LauncherSystemStatusRow> &rows = outcome.rows;
    check(!rows.isEmpty() && rows.first().indent == 0);
    qsizetype worlds = 0;
    qsizetype channels = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const LauncherSystemStatusRow &row = rows.at(i);
        check(!row.label.isEmpty());
        check(row.indent == 0 || row.indent == 1);
        if (i == 0)
            continue;
        if (row.indent == 0) {
            ++worlds;
            channels = 0;
        } else {
            // Below a world, never right below the login row.
            check(worlds > 0);
            ++channels;
            check(channels <= maximumChannelsPerWorld);
        }
    }
    // The worlds shown, or the one "No servers" row.
    check(worlds >= 1 && worlds <= maximumWorlds);
    if (outcome.allOnline) {
        check(outcome.minimumTopologyOnline);
        for (const LauncherSystemStatusRow &row : rows)
            check(row.online);
    }
    if (outcome.minimumTopologyOnline)
        check(rows.first().online);
}

void checkHints(const LauncherVersionHints &hints)
{
    check(hints.launcherVersion.isEmpty() || isSemanticVersion(hints.launcherVersion));
    check(!hints.launcherMandatory || !hints.launcherVersion.isEmpty());
    const bool gamePartEmpty = hints.gameId.isEmpty() && hints.channel.isEmpty() && hints.generation == 0;
    const bool gamePartWhole = !hints.gameId.isEmpty() && !hints.channel.isEmpty() && hints.generation > 0;
    check(gamePartEmpty || gamePartWhole);
    check(!hints.launcherVersion.isEmpty() || gamePartWhole);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HttpResponse response;
    response.statusCode = 200;
    response.body = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));

    LauncherStatusClient client(nullptr);
    Outcome outcome;
    QObject::connect(&client, &LauncherStatusClient::systemStatusReceived,
                     [&outcome](bool allOnline, bool minimum, const QList<LauncherSystemStatusRow> &rows) {
                         ++outcome.statuses;
                         outcome.allOnline = allOnline;
                         outcome.minimumTopologyOnline = minimum;
                         outcome.rows = rows;
                     });
    QObject::connect(&client, &LauncherStatusClient::versionHintsReceived,
                     [&outcome](const LauncherVersionHints &hints) {
                         ++outcome.hintCount;
                         outcome.hintsBeforeStatus = outcome.statuses == 0;
                         outcome.hints = hints;
                     });
    QObject::connect(&client, &LauncherStatusClient::systemStatusRequestFailed, [&outcome](const QString &message) {
        ++outcome.failures;
        outcome.failure = message;
    });
    LauncherStatusClientTestAccess::deliver(client, response);

    check(outcome.statuses + outcome.failures == 1);
    if (outcome.failures == 1) {
        check(!outcome.failure.isEmpty() && outcome.hintCount == 0);
        return 0;
    }
    checkRows(outcome);
    check(outcome.hintCount <= 1 && !outcome.hintsBeforeStatus);
    if (outcome.hintCount == 1)
        checkHints(outcome.hints);
    return 0;
}
