// bench_hash: SHA-256 of a generated file with sha256OfFile against the
// OpenSSL command line ("openssl dgst -sha256") on the same file, both from
// the page cache (target >= 0.9), and against what one core hashes from
// memory in the same run (target >= 0.95).

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <utility>

#include "bench/BareFileHash.h"
#include "bench/MemoryHashLimit.h"
#include "core/FileIdentity.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 mebibyte = 1048576;

void print(const char *key, const QString &value)
{
    std::printf("%s: %s\n", key, qPrintable(value));
    std::fflush(stdout);
}

bool generate(const QString &path, qint64 mebibytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(20240601);
    QByteArray piece(mebibyte, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(piece.data()), piece.size() / qsizetype(sizeof(quint32)));
    for (qint64 i = 0; i < mebibytes; ++i) {
        // Every piece differs from the others.
        std::memcpy(piece.data(), &i, sizeof i);
        if (file.write(piece) != piece.size())
            return false;
    }
    return file.flush();
}

// Seconds for one run, or a negative value with error set.
double timeOurs(const QString &path, QByteArray &digest, QString &error)
{
    QElapsedTimer timer;
    timer.start();
    digest = sha256OfFile(path, error);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return digest.isEmpty() ? -1.0 : seconds;
}

double timeOpenssl(const QString &openssl, const QString &path, QByteArray &digest, QString &error)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(openssl, {u"dgst"_s, u"-sha256"_s, u"-r"_s, path});
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        error = u"openssl dgst failed: %1"_s.arg(QString::fromLocal8Bit(process.readAllStandardError()));
        return -1.0;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // "-r" prints "<hex> *<file>".
    digest = QByteArray::fromHex(process.readAllStandardOutput().split(' ').value(0));
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"SHA-256 throughput of sha256OfFile against openssl dgst."_s);
    parser.addHelpOption();
    const QCommandLineOption sizeOption(u"size-mib"_s, u"Size of the generated file in MiB (default 1024)."_s,
                                        u"mib"_s, u"1024"_s);
    const QCommandLineOption roundsOption(u"rounds"_s, u"Timed runs of each; the best counts (default 3)."_s,
                                          u"count"_s, u"3"_s);
    parser.addOption(sizeOption);
    parser.addOption(roundsOption);
    parser.process(app);
    const qint64 mebibytes = parser.value(sizeOption).toLongLong();
    const int rounds = parser.value(roundsOption).toInt();
    if (mebibytes <= 0 || rounds <= 0) {
        std::fprintf(stderr, "bench_hash: size and rounds must be positive\n");
        return 2;
    }

    const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
    if (openssl.isEmpty()) {
        std::fprintf(stderr, "bench_hash: the openssl program is not installed\n");
        return 2;
    }
    QTemporaryDir directory;
    if (!directory.isValid()) {
        std::fprintf(stderr, "bench_hash: no temporary folder\n");
        return 2;
    }
    const QString path = directory.filePath(u"data.bin"_s);
    if (!generate(path, mebibytes)) {
        std::fprintf(stderr, "bench_hash: cannot write %s\n", qPrintable(path));
        return 2;
    }
    const double bytes = double(mebibytes * mebibyte);
    print("file_bytes", QString::number(mebibytes * mebibyte));

    QString error;
    QByteArray ours;
    QByteArray theirs;
    // One untimed pass each so that both read from the page cache.
    if (timeOurs(path, ours, error) < 0 || timeOpenssl(openssl, path, theirs, error) < 0) {
        std::fprintf(stderr, "bench_hash: %s\n", qPrintable(error));
        return 1;
    }
    double bestOurs = 0;
    double bestTheirs = 0;
    for (int round = 0; round < rounds; ++round) {
        const double a = timeOurs(path, ours, error);
        const double b = timeOpenssl(openssl, path, theirs, error);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "bench_hash: %s\n", qPrintable(error));
            return 1;
        }
        bestOurs = round == 0 ? a : qMin(bestOurs, a);
        bestTheirs = round == 0 ? b : qMin(bestTheirs, b);
    }
    if (ours != theirs) {
        std::fprintf(stderr, "bench_hash: digests differ: %s against %s\n", ours.toHex().constData(),
                     theirs.toHex().constData());
        return 1;
    }

    // The limit: one core hashing a buffer already in memory, as much as
    // the file holds, measured right after the file's runs.
    const double memoryRate = MemoryHashLimit::mebibytesPerSecond(1, mebibytes * mebibyte, rounds);
    if (memoryRate <= 0) {
        std::fprintf(stderr, "bench_hash: the in-memory digest failed\n");
        return 1;
    }

    // And one thread reading the file in 1 MiB pieces and hashing them
    // with nothing else: what the kernel's copy from the page cache leaves
    // of the limit.
    const double bareRate = BareFileHash::mebibytesPerSecond({QFile::encodeName(path).toStdString()}, 1, rounds);
    if (bareRate <= 0) {
        std::fprintf(stderr, "bench_hash: the bare read and digest loop failed\n");
        return 1;
    }
    // What other read sizes would give the same loop: smaller pieces stay in
    // the core's own cache between the copy and the digest but cost more
    // system calls; larger ones the other way round.
    QList<std::pair<int, double>> otherPieces;
    for (const int kibibytes : {64, 256, 4096}) {
        const double rate = BareFileHash::mebibytesPerSecond({QFile::encodeName(path).toStdString()}, 1, rounds,
                                                             std::size_t(kibibytes) * 1024);
        if (rate <= 0) {
            std::fprintf(stderr, "bench_hash: the bare loop with %d KiB reads failed\n", kibibytes);
            return 1;
        }
        otherPieces.append({kibibytes, rate});
    }
    const double oursRate = bytes / mebibyte / bestOurs;
    const double theirsRate = bytes / mebibyte / bestTheirs;
    print("digest", QString::fromLatin1(ours.toHex()));
    print("sha256OfFile_seconds", QString::number(bestOurs, 'f', 3));
    print("sha256OfFile_mib_per_s", QString::number(oursRate, 'f', 1));
    print("openssl_dgst_seconds", QString::number(bestTheirs, 'f', 3));
    print("openssl_dgst_mib_per_s", QString::number(theirsRate, 'f', 1));
    print("memory_one_core_mib_per_s", QString::number(memoryRate, 'f', 1));
    print("bare_loop_mib_per_s", QString::number(bareRate, 'f', 1));
    print("bare_loop_to_memory_limit", QString::number(bareRate / memoryRate, 'f', 3));
    for (const auto &[kibibytes, rate] : otherPieces)
        print(QByteArray("bare_loop_" + QByteArray::number(kibibytes) + "_kib_reads_to_memory_limit").constData(),
              QString::number(rate / memoryRate, 'f', 3));
    print("ratio", QString::number(oursRate / theirsRate, 'f', 3));
    print("ratio_to_bare_loop", QString::number(oursRate / bareRate, 'f', 3));
    print("ratio_to_memory_limit", QString::number(oursRate / memoryRate, 'f', 3));
    return 0;
}
