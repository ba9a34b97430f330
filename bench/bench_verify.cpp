// bench_verify: the installation check on a generated installation of about
// 2 GiB in 2,000 files, and on the same 2 GiB in 20,000 files, first with an
// empty verification cache and then with the cache that run saved, against
// references on the same files: "openssl dgst -sha256" of every file, a plain
// stat() walk plus the hashing of the executables and libraries, and what
// the check's threads hash from memory at the same time. The last is the
// limit of the full check; the stat walk is that of the cached one.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/BareFileHash.h"
#include "bench/MemoryHashLimit.h"
#include "bench/ProcessMemory.h"
#include "core/FileIdentity.h"
#include "integrity/RepairService.h"
#include "platform/FileHandle.h"
#include "support/InstallationFixture.h"

using namespace Qt::StringLiterals;
using namespace InstallationFixture;

namespace {

constexpr qint64 mebibyte = 1048576;
constexpr qint64 kibibyte = 1024;

void print(const char *key, const QString &value)
{
    std::printf("%s: %s\n", key, qPrintable(value));
    std::fflush(stdout);
}

QString seconds(double value)
{
    return QString::number(value, 'f', 3);
}

// The installation: four archives of 256 MiB, the client, its library and
// the crash reporter, 40 plug-in libraries, and the rest data files whose
// sizes spread log-uniformly from 1 KiB to 4 MiB, scaled so that everything
// adds up to totalMib. Listed in path order, as the backend writes it.
GameDescription describe(int fileCount, qint64 totalMib)
{
    GameDescription description;
    QList<FileSpec> files;
    // Each file takes the next seed, so no two share one, and equal arguments lead to the same
    // paths, sizes and seeds on every run.
    quint64 seed = 1;
    for (int i = 0; i < 4; ++i)
        files.append(generatedFile(u"VarnokeData/archive%1.VRK"_s.arg(i), 256 * mebibyte, seed++));
    files.append(generatedFile(description.clientRelativePath, 24 * mebibyte, seed++));
    files.append(generatedFile(description.sdkRelativePath, 8 * mebibyte, seed++));
    files.append(generatedFile(u"Embervault32.exe"_s, 4 * mebibyte, seed++));
    for (int i = 0; i < 40; ++i)
        files.append(generatedFile(u"plugins/plugin%1.dll"_s.arg(i, 2, 10, QChar(u'0')), 256 * kibibyte, seed++));

    qint64 used = 0;
    for (const FileSpec &spec : files)
        used += spec.size;
    // The fixed part is 4 + 3 + 40 = 47 files of 1024 + 36 + 10 = 1070 MiB. With 2000 files and
    // 2048 MiB that leaves 1953 data files to share 978 MiB.
    const int dataFiles = fileCount - int(files.size());
    const qint64 budget = totalMib * mebibyte - used;
    // The description goes back without the files gathered so far, and measure() reports its empty
    // list as an error. Exactly 47 files or exactly 1070 MiB are refused too, as nothing is then
    // left for a data file.
    if (dataFiles <= 0 || budget <= 0)
        return description;

    QList<double> weights;
    double weightSum = 0;
    // The start value is fixed and the unsigned arithmetic wraps modulo 2^64, so the sequence of
    // sizes repeats from run to run.
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < dataFiles; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Dropping 11 of the 64 bits leaves 53, which a double holds exactly, so unit lies in [0,
        // 1) and never reaches 1.
        const double unit = double(state >> 11) / double(1ull << 53);
        // Interpolates between the logarithms of the bounds: unit 0 gives 1024, 0.5 gives 1024 *
        // 64 = 65536, and values near 1 approach 4194304. These are weights and become sizes only
        // after scaling to the budget.
        const double weight = std::exp(std::log(double(kibibyte)) + unit * std::log(4096.0));
        weights.append(weight);
        weightSum += weight;
    }
    qint64 assigned = 0;
    for (int i = 0; i < dataFiles; ++i) {
        // The cast cuts off fractions, and the last file takes what they leave, so the sum meets
        // the budget: 100 bytes over three equal weights become 33, 33 and 34. The lower bound of
        // 1 keeps a tiny share from becoming an empty file.
        qint64 size = qMax<qint64>(1, qint64(double(budget) * weights.at(i) / weightSum));
        if (i == dataFiles - 1)
            size = qMax<qint64>(1, budget - assigned);
        assigned += size;
        // The remainder by 37 spreads the files over folders 0 to 36. Four digits are a minimum
        // width, so number 10000 becomes asset10000. Neither folders nor names arise in path
        // order, which is why the list is sorted afterwards.
        files.append(generatedFile(u"VarnokeData/%1/asset%2.bin"_s.arg(i % 37).arg(i, 4, 10, QChar(u'0')), size, seed++));
    }
    std::sort(files.begin(), files.end(), [](const FileSpec &a, const FileSpec &b) { return a.path < b.path; });
    description.files = files;
    return description;
}

// Wall time of run in seconds, or -1 when run reports failure; a measured time is never negative,
// so the two can't be confused.
double timed(const std::function<bool()> &run)
{
    QElapsedTimer timer;
    timer.start();
    if (!run())
        return -1.0;
    return double(timer.nsecsElapsed()) / 1e9;
}

// Best of rounds; negative when a run failed.
double best(int rounds, const std::function<bool()> &prepare, const std::function<bool()> &run)
{
    double result = -1.0;
    // The clock runs for run alone, so what prepare does costs nothing; an empty function means
    // there is nothing to prepare. Round 0 sets the result directly, because the starting -1 would
    // otherwise win each minimum: 1.4, 1.2 and 1.3 s give 1.2. With no rounds the -1 remains and
    // counts as failure.
    for (int round = 0; round < rounds; ++round) {
        if (prepare && !prepare())
            return -1.0;
        const double value = timed(run);
        if (value < 0)
            return -1.0;
        result = round == 0 ? value : qMin(result, value);
    }
    return result;
}

bool readThrough(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray buffer(mebibyte, Qt::Uninitialized);
    while (true) {
        const qint64 count = file.read(buffer.data(), buffer.size());
        if (count < 0)
            return false;
        if (count == 0)
            return true;
    }
}

int fail(const QString &message)
{
    std::fprintf(stderr, "bench_verify: %s\n", qPrintable(message));
    return 1;
}

// Filled by measure() and compared by main(). Times are in seconds, the best of the rounds. The
// two OpenSSL times stay 0 without withOpenssl, so they may serve as divisors only for an
// installation measured with it.
struct Figures
{
    qint64 totalBytes = 0;
    double fullCheck = 0;
    double cachedCheck = 0;
    double statWalk = 0;
    double executableHashing = 0;
    double opensslAll = 0;
    double opensslFour = 0;
    double memoryLimit = 0; // MiB/s of the check's threads hashing from memory
    double bareLoop = 0; // MiB/s of the check's threads reading and hashing the files, nothing else
};

// Generates the installation below root, measures it and removes it again.
// prefix starts every printed key; the OpenSSL references run only with
// withOpenssl.
bool measure(const QString &root, int fileCount, qint64 totalMib, int rounds, bool withOpenssl,
             const QString &openssl, const char *prefix, Figures &figures, QString &error)
{
    const auto key = [prefix](const char *name) { return QByteArray(prefix) + name; };
    const auto show = [&](const char *name, const QString &value) { print(key(name).constData(), value); };
    const GameDescription description = describe(fileCount, totalMib);
    if (description.files.isEmpty()) {
        error = u"the installation needs more than 47 files and more than 1070 MiB"_s;
        return false;
    }
    // Clears what may already lie under root. When a step below fails, the tree stays until the
    // QTemporaryDir in main() goes out of scope.
    QDir(root).removeRecursively();
    Installation installation;
    LauncherComponents components;
    GameManifest manifest;
    if (!createInstallation(root + u"/game"_s, description, installation, error)
        || !createLauncherComponents(root + u"/launcher"_s, QByteArray(512 * kibibyte, 'M'), components, error)
        || !installation.parseManifest(manifest, error))
        return false;
    const QString cachePath = root + u"/data/verification/varnoke-2006-bench.json"_s;

    QStringList paths;
    QStringList executablePaths;
    qint64 executableBytes = 0;
    figures.totalBytes = 0;
    for (const GameManifestFile &file : manifest.files) {
        // paths keeps the order of manifest.files, so one index serves both lists; sharing the
        // files out among the OpenSSL processes relies on that.
        const QString path = QDir(installation.root).absoluteFilePath(file.path);
        paths.append(path);
        figures.totalBytes += file.size;
        if (file.path.endsWith(".exe"_L1, Qt::CaseInsensitive) || file.path.endsWith(".dll"_L1, Qt::CaseInsensitive)) {
            executablePaths.append(path);
            executableBytes += file.size;
        }
    }
    // Thread count for the reference loops, from 1 to 4: 16 cores give 4, 2 cores give 2. It isn't
    // passed to the check, so it has to follow the count which the check chooses for itself, or
    // the comparisons lose their meaning.
    const int threads = std::clamp(QThread::idealThreadCount(), 1, 4);
    show("files", QString::number(paths.size()));
    show("total_bytes", QString::number(figures.totalBytes));
    show("largest_file_bytes",
         QString::number(std::max_element(manifest.files.cbegin(), manifest.files.cend(),
                                          [](const GameManifestFile &a, const GameManifestFile &b) {
                                              return a.size < b.size;
                                          })->size));
    show("executable_and_library_files", QString::number(executablePaths.size()));
    show("executable_and_library_bytes", QString::number(executableBytes));
    show("check_threads", QString::number(threads));

    // Everything from the page cache.
    for (const QString &path : paths) {
        if (!readThrough(path)) {
            error = u"cannot read %1"_s.arg(path);
            return false;
        }
    }

    // The files were written moments ago; the check is told that they have
    // settled, as they would have on a real installation.
    const FileTimeSource settledNow = [] { return Platform::currentFileTime() + Q_INT64_C(100000000); };
    InstallationVerification result;
    // Each run overwrites result, and any failure ends the measurement, since its time would stand
    // for other work. If only the component check failed the list is empty, and value() falls back
    // to that text.
    auto runCheck = [&] {
        result = RepairService::verifyFiles(manifest, installation.root, cachePath, components.bootstrapperPath,
                                            components.bootstrapperSize, components.bootstrapperSha256, false,
                                            settledNow);
        if (!result.failures.isEmpty() || result.componentCheckFailed) {
            error = u"the check failed: %1"_s.arg(result.failures.value(0, u"component check"_s));
            return false;
        }
        return true;
    };

    // The peak is reset first and the resident size read after it, so the growth printed at the
    // end counts from the state just before the check, not from building the installation.
    const bool peakResettable = ProcessMemory::resetPeak();
    const qint64 residentBefore = ProcessMemory::statusKiB("VmRSS");
    // Removing the cache before each round makes each of them a full check; the removal isn't
    // timed. The cache saved by the last round is left in place and is what the cached runs start
    // from.
    figures.fullCheck = best(rounds, [&] { return !QFileInfo::exists(cachePath) || QFile::remove(cachePath); },
                             runCheck);
    if (figures.fullCheck < 0)
        return false;
    const qint64 peakAfterFull = ProcessMemory::statusKiB("VmHWM");
    if (!QFileInfo::exists(cachePath)) {
        error = u"the check saved no verification cache"_s;
        return false;
    }
    // Noted before the cached runs: as nothing changes on disk, they must leave the file alone,
    // and a different modification time afterwards ends the measurement.
    const QDateTime cacheWritten = QFileInfo(cachePath).lastModified();

    figures.cachedCheck = best(rounds, {}, runCheck);
    if (figures.cachedCheck < 0)
        return false;
    if (QFileInfo(cachePath).lastModified() != cacheWritten) {
        error = u"an unchanged installation rewrote the verification cache"_s;
        return false;
    }
    // The peak isn't reset between the two kinds of run, so this reading covers the full runs as
    // well.
    const qint64 peakAfterCached = ProcessMemory::statusKiB("VmHWM");

    if (withOpenssl) {
        // One process hashes the files one after the other. The wait has no time limit, and the
        // output must hold one line per file, so 2000 files need 2000 line ends.
        figures.opensslAll = best(rounds, {}, [&] {
            QProcess process;
            process.start(openssl, QStringList{u"dgst"_s, u"-sha256"_s, u"-r"_s} + paths);
            if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
                || process.exitCode() != 0) {
                error = u"openssl dgst failed: %1"_s.arg(QString::fromLocal8Bit(process.readAllStandardError()));
                return false;
            }
            return process.readAllStandardOutput().count('\n') == paths.size();
        });
        if (figures.opensslAll < 0)
            return false;

        // Four independent hashing processes over shares of equal size.
        QList<QStringList> shares(4);
        {
            QList<qint64> shareBytes(4, 0);
            QList<int> order(paths.size());
            std::iota(order.begin(), order.end(), 0);
            std::sort(order.begin(), order.end(),
                      [&](int a, int b) { return manifest.files.at(a).size > manifest.files.at(b).size; });
            // Going from the largest file down, each goes to the share with the fewest bytes so
            // far. Sizes 8, 7, 6, 5, 4 open the shares with 8, 7, 6 and 5, and the 4 then joins
            // the 5. Ties go to the first share.
            for (const int index : order) {
                const auto lightest = std::min_element(shareBytes.begin(), shareBytes.end()) - shareBytes.begin();
                shares[lightest].append(paths.at(index));
                shareBytes[lightest] += manifest.files.at(index).size;
            }
        }
        figures.opensslFour = best(rounds, {}, [&] {
            QList<QProcess *> processes;
            // start() doesn't wait for the end, so the four processes run side by side and the
            // time is that of the slowest.
            for (const QStringList &share : shares) {
                auto *process = new QProcess;
                process->start(openssl, QStringList{u"dgst"_s, u"-sha256"_s, u"-r"_s} + share);
                processes.append(process);
            }
            bool ok = true;
            for (QProcess *process : processes) {
                // ok stands last so that waitForFinished() is called for each process even after
                // one has failed; in front it would cut the condition short, and the delete would
                // hit a process still running.
                ok = process->waitForFinished(-1) && process->exitStatus() == QProcess::NormalExit
                    && process->exitCode() == 0 && ok;
                delete process;
            }
            return ok;
        });
        if (figures.opensslFour < 0) {
            error = u"openssl dgst failed"_s;
            return false;
        }
    }

    figures.statWalk = best(rounds, {}, [&] {
        for (const QString &path : paths) {
            struct stat info;
            if (::stat(QFile::encodeName(path).constData(), &info) != 0)
                return false;
        }
        return true;
    });
    figures.executableHashing = best(rounds, {}, [&] {
        for (const QString &path : executablePaths) {
            if (sha256OfFile(path, error).isEmpty())
                return false;
        }
        return true;
    });
    if (figures.statWalk < 0 || figures.executableHashing < 0) {
        if (error.isEmpty())
            error = u"stat failed"_s;
        return false;
    }
    // The limit, right after the check's own runs: as many threads as the
    // check uses, all hashing from memory at once, as many bytes as the
    // installation holds.
    figures.memoryLimit = MemoryHashLimit::mebibytesPerSecond(threads, figures.totalBytes / threads, rounds);
    if (figures.memoryLimit <= 0) {
        error = u"the in-memory digest failed"_s;
        return false;
    }
    // And what reading the same files and hashing them costs on those
    // threads without anything the check does besides.
    std::vector<std::string> nativePaths;
    nativePaths.reserve(size_t(paths.size()));
    for (const QString &path : std::as_const(paths))
        nativePaths.push_back(QFile::encodeName(path).toStdString());
    figures.bareLoop = BareFileHash::mebibytesPerSecond(nativePaths, threads, rounds);
    if (figures.bareLoop <= 0) {
        error = u"the bare read and digest loop failed"_s;
        return false;
    }

    const double fullRate = double(figures.totalBytes) / mebibyte / figures.fullCheck;
    show("full_check_seconds", seconds(figures.fullCheck));
    show("cached_check_seconds", seconds(figures.cachedCheck));
    if (withOpenssl) {
        show("openssl_dgst_one_core_seconds", seconds(figures.opensslAll));
        show("openssl_dgst_four_processes_seconds", seconds(figures.opensslFour));
    }
    show("stat_walk_seconds", seconds(figures.statWalk));
    show("executable_and_library_hashing_seconds", seconds(figures.executableHashing));
    show("cached_check_us_per_file", QString::number(figures.cachedCheck * 1e6 / paths.size(), 'f', 2));
    show("stat_walk_us_per_file", QString::number(figures.statWalk * 1e6 / paths.size(), 'f', 2));
    show("full_check_mib_per_s", QString::number(fullRate, 'f', 1));
    if (withOpenssl)
        show("openssl_dgst_mib_per_s",
             QString::number(double(figures.totalBytes) / mebibyte / figures.opensslAll, 'f', 1));
    show("memory_limit_mib_per_s", QString::number(figures.memoryLimit, 'f', 1));
    show("bare_loop_mib_per_s", QString::number(figures.bareLoop, 'f', 1));
    show("bare_loop_to_memory_limit", QString::number(figures.bareLoop / figures.memoryLimit, 'f', 3));
    // Without a reset the high-water mark also contains the building of the installation, so the
    // peak is then printed alone, with no growth worked out.
    if (peakResettable) {
        show("check_resident_kib_before", QString::number(residentBefore));
        show("check_peak_resident_kib_full", QString::number(peakAfterFull));
        show("check_peak_resident_kib_cached", QString::number(peakAfterCached));
        show("check_peak_resident_growth_kib",
             QString::number(qMax(peakAfterFull, peakAfterCached) - residentBefore));
    } else {
        show("check_peak_resident_kib", QString::number(ProcessMemory::statusKiB("VmHWM")));
    }
    // Frees the disk space before main() builds the second installation, so the two don't lie
    // there together.
    QDir(root).removeRecursively();
    return true;
}

// limit is text for the reader only; the comparison is made by the caller, so a new threshold has
// to be entered in both arguments.
QString target(bool met, const char *limit)
{
    return (met ? u"met ("_s : u"missed ("_s) + QString::fromLatin1(limit) + u')';
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Installation check with and without the verification cache."_s);
    parser.addHelpOption();
    const QCommandLineOption filesOption(u"files"_s, u"Number of files (default 2000)."_s, u"count"_s, u"2000"_s);
    const QCommandLineOption manyFilesOption(
        u"many-files"_s, u"Number of files of the second installation of the same size (default 20000; 0: none)."_s,
        u"count"_s, u"20000"_s);
    const QCommandLineOption totalOption(u"total-mib"_s, u"Size of the installation in MiB (default 2048)."_s,
                                         u"mib"_s, u"2048"_s);
    const QCommandLineOption roundsOption(u"rounds"_s, u"Timed runs of each; the best counts (default 3)."_s,
                                          u"count"_s, u"3"_s);
    parser.addOption(filesOption);
    parser.addOption(manyFilesOption);
    parser.addOption(totalOption);
    parser.addOption(roundsOption);
    parser.process(app);
    // toInt() gives 0 for text that is no number: as rounds that is refused below, as files or
    // total-mib it ends in measure()'s size error, and as many-files it skips the second
    // installation.
    const int fileCount = parser.value(filesOption).toInt();
    const int manyFileCount = parser.value(manyFilesOption).toInt();
    const qint64 totalMib = parser.value(totalOption).toLongLong();
    const int rounds = parser.value(roundsOption).toInt();
    if (rounds <= 0 || manyFileCount < 0)
        return fail(u"rounds must be positive"_s);

    const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
    if (openssl.isEmpty())
        return fail(u"the openssl program is not installed"_s);
    QTemporaryDir directory;
    if (!directory.isValid())
        return fail(u"no temporary folder"_s);
    print("ideal_thread_count", QString::number(QThread::idealThreadCount()));

    QString error;
    Figures few;
    if (!measure(directory.filePath(u"few"_s), fileCount, totalMib, rounds, true, openssl, "", few, error))
        return fail(error);
    Figures many;
    if (manyFileCount > 0
        && !measure(directory.filePath(u"many"_s), manyFileCount, totalMib, rounds, false, openssl, "many_files_",
                    many, error))
        return fail(error);

    // 1.0 would mean that the cached check costs as much as the stat walk and the hashing
    // together: 0.105 s against 0.01 + 0.09 s gives 1.05, within the target.
    const double cachedRatio = few.cachedCheck / (few.statWalk + few.executableHashing);
    print("cached_check_over_stat_walk_and_executable_hashing", QString::number(cachedRatio, 'f', 3));
    print("cached_check_target", target(cachedRatio <= 1.1, "<= 1.1"));
    print("openssl_four_processes_speedup", QString::number(few.opensslAll / few.opensslFour, 'f', 3));
    // How many times faster the check is than one OpenSSL process: 6.0 s against 1.8 s gives 3.33.
    // The core count in the target's text isn't tested; ideal_thread_count, printed first, tells
    // whether it applies.
    const double speedup = few.opensslAll / few.fullCheck;
    print("speedup_target", target(speedup >= 3.0, ">= 3 with four or more cores"));
    print("ratio", QString::number(speedup, 'f', 3));
    if (manyFileCount > 0) {
        const double manyCached = many.cachedCheck / (many.statWalk + many.executableHashing);
        // The rate of the full check as a share of the rate from memory: 1000 MiB/s against 1200
        // give 0.833, which meets 0.8.
        const double manyFull = double(many.totalBytes) / mebibyte / many.fullCheck / many.memoryLimit;
        print("many_files_cached_check_over_stat_walk_and_executable_hashing", QString::number(manyCached, 'f', 3));
        print("many_files_cached_check_target", target(manyCached <= 1.5, "<= 1.5"));
        print("many_files_ratio_to_bare_loop",
              QString::number(double(many.totalBytes) / mebibyte / many.fullCheck / many.bareLoop, 'f', 3));
        print("many_files_ratio_to_memory_limit", QString::number(manyFull, 'f', 3));
        print("many_files_full_check_target", target(manyFull >= 0.8, ">= 0.8"));
    }
    const double toLimit = double(few.totalBytes) / mebibyte / few.fullCheck / few.memoryLimit;
    print("ratio_to_bare_loop",
          QString::number(double(few.totalBytes) / mebibyte / few.fullCheck / few.bareLoop, 'f', 3));
    print("full_check_target", target(toLimit >= 0.9, ">= 0.9"));
    print("ratio_to_memory_limit", QString::number(toLimit, 'f', 3));
    // A missed target doesn't change the exit status; 1 stands for a refused option or a
    // measurement that couldn't be made.
    return 0;
}
