// Artifact download throughput against curl, and the download's memory.
//
// Serves a 512 MiB artifact from the backend double (its own process, so it
// does not share this event loop) over loopback and fetches it with
// HttpTransport::download into a file while hashing it, then with
// "curl -o" from the same URL, in three rounds of one each; every round is
// printed. Last line: the median of the rounds' ratios, our throughput over
// curl's (target >= 0.97). The peak
// resident memory of the download should stay flat whatever the artifact's
// size (target: under 64 MiB above the idle process).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include "bench/BackendDoubleProcess.h"
#include "bench/ProcessMemory.h"
#include "core/ArtifactDownload.h"
#include "core/HttpTransport.h"
#include "platform/Sha256.h"

using namespace Qt::StringLiterals;

namespace {

// Has to be a multiple of the 4 MiB block in writeArtifact(), which writes whole blocks only, here
// 128. Otherwise the file would be larger than the size both downloads are checked against.
constexpr qint64 artifactBytes = 512LL * 1024 * 1024;
constexpr int rounds = 3;

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "bench_download: %s\n", qPrintable(message));
    std::exit(1);
}

QByteArray writeArtifact(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(u"cannot create %1"_s.arg(path));
    Platform::Sha256 digest;
    // Left uninitialized because fillRange() overwrites the whole block before it is written.
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same artifact in every run.
    QRandomGenerator generator(512);
    for (qint64 written = 0; written < artifactBytes; written += block.size()) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            fail(u"cannot write %1"_s.arg(path));
        // Hashing the blocks on their way out gives the expected digest without reading the file
        // again.
        digest.update(block);
    }
    return digest.finish();
}

struct Result
{
    double seconds = 0;
    qint64 bytes = 0;
    QByteArray digest;
    // Empty after a successful download. main checks it before the byte count and the digest.
    QString error;
};

Result download(HttpTransport &transport, const QUrl &url, const QString &target)
{
    Result result;
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(u"cannot create %1"_s.arg(target));
    Platform::Sha256 digest;
    // Context of both connections. They end with it when the function returns, so no handler can
    // reach the locals afterwards.
    QObject owner;
    QEventLoop loop;
    QElapsedTimer timer;
    // Started before the request, so setting up the connection counts, as starting the process
    // does for curl.
    timer.start();
    ArtifactDownload *running = transport.download(url, 30000, &owner, 0, true);
    if (!running)
        fail(u"download refused"_s);
    QObject::connect(running, &ArtifactDownload::chunkReceived, &owner, [&](const QByteArray &chunk) {
        // A failed write skips the hash, and either failure cancels the download with a reason.
        if (file.write(chunk) != chunk.size() || !digest.update(chunk))
            running->cancel(u"local write or hash failed"_s);
        result.bytes += chunk.size();
    });
    QObject::connect(running, &ArtifactDownload::finished, &owner, [&](const QString &error) {
        result.error = error;
        loop.quit();
    });
    loop.exec();
    // Closing writes out what QFile still buffers, and it comes before the time is taken so that
    // our figure includes those writes.
    file.close();
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.digest = digest.finish();
    return result;
}

double curlSeconds(const QUrl &url, const QString &target)
{
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    // With -f an HTTP error status becomes a failing exit code, and -sS hides the progress display
    // but keeps the error text for the message below.
    curl.start(u"curl"_s, {u"-sS"_s, u"-f"_s, u"-o"_s, target, url.toString()});
    if (!curl.waitForFinished(300000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        fail(u"curl failed: %1"_s.arg(QString::fromLocal8Bit(curl.readAllStandardError())));
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Checked after the time is taken, so it does not count against curl.
    if (QFileInfo(target).size() != artifactBytes)
        fail(u"curl wrote a file of the wrong size"_s);
    return seconds;
}

// Sorts its own copy, so the caller's list keeps the order of the rounds. The list must not be
// empty. 1.00, 0.97 and 0.99 give 0.99; an even count gives the mean of the middle two.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

double mibPerSecond(double seconds)
{
    // 512 MiB in half a second are 1024 MiB/s.
    return artifactBytes / (1024.0 * 1024.0) / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    if (!work.isValid())
        fail(u"no temporary folder"_s);
    const QString artifact = work.filePath(u"artifact.bin"_s);
    const QByteArray expected = writeArtifact(artifact);

    QProcess server;
    QString error;
    QUrl url = startBackendDouble(server, QString::fromUtf8(HALVERN_BACKEND_DOUBLE_PROGRAM),
                                  {u"--file"_s, u"/artifacts/artifact.bin="_s + artifact}, error);
    if (url.isEmpty())
        fail(error);
    url.setPath(u"/artifacts/artifact.bin"_s);

    HttpTransport transport;
    // Taken after the artifact is written and the server runs, and followed by the reset, so that
    // the peak belongs to the downloads and not to the preparation.
    const qint64 idleKiB = ProcessMemory::statusKiB("VmRSS");
    const bool peakReset = ProcessMemory::resetPeak();
    QList<double> oursRates;
    QList<double> curlRates;
    QList<double> roundRatios;
    for (int round = 0; round < rounds; ++round) {
        const Result ours = download(transport, url, work.filePath(u"ours.bin"_s));
        if (!ours.error.isEmpty())
            fail(u"download failed: %1"_s.arg(ours.error));
        if (ours.bytes != artifactBytes || ours.digest != expected)
            fail(u"downloaded bytes differ from the artifact"_s);
        oursRates.append(mibPerSecond(ours.seconds));
        // Removed outside the timed part, so the folder holds no more than the artifact and one
        // copy.
        QFile::remove(work.filePath(u"ours.bin"_s));

        curlRates.append(mibPerSecond(curlSeconds(url, work.filePath(u"curl.bin"_s))));
        QFile::remove(work.filePath(u"curl.bin"_s));
        // Each ratio pairs two runs made right after each other, so slow drift of the machine
        // largely cancels out.
        roundRatios.append(oursRates.constLast() / curlRates.constLast());
        std::printf("round_%d: download %.1f MiB/s, curl %.1f MiB/s, ratio %.3f\n", round + 1, oursRates.constLast(),
                    curlRates.constLast(), roundRatios.constLast());
        std::fflush(stdout);
    }
    // Covers all the rounds. curl and the server are processes of their own and do not count here.
    const qint64 peakKiB = ProcessMemory::statusKiB("VmHWM");

    server.terminate();
    server.waitForFinished();

    std::printf("artifact_mib: %lld\n", artifactBytes / (1024 * 1024));
    std::printf("download_mib_per_s_median: %.1f\n", median(oursRates));
    std::printf("curl_mib_per_s_median: %.1f\n", median(curlRates));
    const auto [lowest, highest] = std::minmax_element(roundRatios.cbegin(), roundRatios.cend());
    std::printf("ratio_spread: %.3f to %.3f\n", *lowest, *highest);
    std::printf("idle_rss_mib: %.1f\n", idleKiB / 1024.0);
    std::printf("download_peak_rss_mib: %.1f\n", peakKiB / 1024.0);
    std::printf("download_peak_above_idle_mib: %.1f%s\n", (peakKiB - idleKiB) / 1024.0,
                peakReset ? "" : " (peak not resettable; includes start-up)");
    // The median of the ratios, which can differ from the ratio of the two medians above.
    std::printf("ratio_download_to_curl: %.3f\n", median(roundRatios));
    return 0;
}
