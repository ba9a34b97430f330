// bench_verify: the installation check on a generated installation of about
// 2 GiB in 2,000 files, first with an empty verification cache and then with
// the cache that run saved, against two references on the same files:
// "openssl dgst -sha256" of every file on one core, and a plain stat() walk.
// Judged by two ratios: the full check's speed-up over single-core OpenSSL
// (target >= 3 with four or more cores) and the cached check's time over the
// stat walk plus the hashing of the executables and libraries (target <= 3).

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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const int dataFiles = fileCount - int(files.size());
    const qint64 budget = totalMib * mebibyte - used;
    if (dataFiles <= 0 || budget <= 0)
        return description;

    QList<double> weights;
    double weightSum = 0;
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < dataFiles; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double unit = double(state >> 11) / double(1ull << 53);
        const double weight = std::exp(std::log(double(kibibyte)) + unit * std::log(4096.0));
        weights.append(weight);
        weightSum += weight;
    }
    qint64 assigned = 0;
    for (int i = 0; i < dataFiles; ++i) {
        qint64 size = qMax<qint64>(1, qint64(double(budget) * weights.at(i) / weightSum));
        if (i == dataFiles - 1)
            size = qMax<qint64>(1, budget - assigned);
        assigned += size;
        files.append(generatedFile(u"VarnokeData/%1/asset%2.bin"_s.arg(i % 37).arg(i, 4, 10, QChar(u'0')), size, seed++));
    }
    std::sort(files.begin(), files.end(), [](const FileSpec &a, const FileSpec &b) { return a.path < b.path; });
    description.files = files;
    return description;
}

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Installation check with and without the verification cache."_s);
    parser.addHelpOption();
    const QCommandLineOption filesOption(u"files"_s, u"Number of files (default 2000)."_s, u"count"_s, u"2000"_s);
    const QCommandLineOption totalOption(u"total-mib"_s, u"Size of the installation in MiB (default 2048)."_s,
                                         u"mib"_s, u"2048"_s);
    const QCommandLineOption roundsOption(u"rounds"_s, u"Timed runs of each; the best counts (default 3)."_s,
                                          u"count"_s, u"3"_s);
    parser.addOption(filesOption);
    parser.addOption(totalOption);
    parser.addOption(roundsOption);
    parser.process(app);
    const int fileCount = parser.value(filesOption).toInt();
    const qint64 totalMib = parser.value(totalOption).toLongLong();
    const int rounds = parser.value(roundsOption).toInt();
    const GameDescription description = describe(fileCount, totalMib);
    if (description.files.isEmpty() || rounds <= 0)
        return fail(u"the installation needs more than 47 files and more than 1070 MiB, and rounds must be positive"_s);

    const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
    if (openssl.isEmpty())
        return fail(u"the openssl program is not installed"_s);
    QTemporaryDir directory;
    if (!directory.isValid())
        return fail(u"no temporary folder"_s);

    Installation installation;
    LauncherComponents components;
    GameManifest manifest;
    QString error;
    if (!createInstallation(directory.filePath(u"game"_s), description, installation, error)
        || !createLauncherComponents(directory.filePath(u"launcher"_s), QByteArray(512 * kibibyte, 'M'), components,
                                     error)
        || !installation.parseManifest(manifest, error))
        return fail(error);
    const QString cachePath = directory.filePath(u"data/verification/varnoke-2006-bench.json"_s);

    QStringList paths;
    QStringList executablePaths;
    qint64 totalBytes = 0;
    qint64 executableBytes = 0;
    for (const GameManifestFile &file : manifest.files) {
        const QString path = QDir(installation.root).absoluteFilePath(file.path);
        paths.append(path);
        totalBytes += file.size;
        if (file.path.endsWith(".exe"_L1, Qt::CaseInsensitive) || file.path.endsWith(".dll"_L1, Qt::CaseInsensitive)) {
            executablePaths.append(path);
            executableBytes += file.size;
        }
    }
    print("files", QString::number(paths.size()));
    print("total_bytes", QString::number(totalBytes));
    print("largest_file_bytes",
          QString::number(std::max_element(manifest.files.cbegin(), manifest.files.cend(),
                                           [](const GameManifestFile &a, const GameManifestFile &b) {
                                               return a.size < b.size;
                                           })->size));
    print("executable_and_library_files", QString::number(executablePaths.size()));
    print("executable_and_library_bytes", QString::number(executableBytes));
    print("ideal_thread_count", QString::number(QThread::idealThreadCount()));
    print("check_threads", QString::number(std::clamp(QThread::idealThreadCount(), 1, 4)));

    // Everything from the page cache.
    for (const QString &path : paths) {
        if (!readThrough(path))
            return fail(u"cannot read %1"_s.arg(path));
    }

    // The files were written moments ago; the check is told that they have
    // settled, as they would have on a real installation.
    const FileTimeSource settledNow = [] { return Platform::currentFileTime() + Q_INT64_C(100000000); };
    InstallationVerification result;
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

    const bool peakResettable = ProcessMemory::resetPeak();
    const qint64 residentBefore = ProcessMemory::statusKiB("VmRSS");
    const double fullCheck = best(rounds, [&] { return !QFileInfo::exists(cachePath) || QFile::remove(cachePath); },
                                  runCheck);
    if (fullCheck < 0)
        return fail(error);
    const qint64 peakAfterFull = ProcessMemory::statusKiB("VmHWM");
    if (!QFileInfo::exists(cachePath))
        return fail(u"the check saved no verification cache"_s);
    const QDateTime cacheWritten = QFileInfo(cachePath).lastModified();

    const double cachedCheck = best(rounds, {}, runCheck);
    if (cachedCheck < 0)
        return fail(error);
    if (QFileInfo(cachePath).lastModified() != cacheWritten)
        return fail(u"an unchanged installation rewrote the verification cache"_s);
    const qint64 peakAfterCached = ProcessMemory::statusKiB("VmHWM");

    const double opensslAll = best(rounds, {}, [&] {
        QProcess process;
        process.start(openssl, QStringList{u"dgst"_s, u"-sha256"_s, u"-r"_s} + paths);
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            error = u"openssl dgst failed: %1"_s.arg(QString::fromLocal8Bit(process.readAllStandardError()));
            return false;
        }
        return process.readAllStandardOutput().count('\n') == paths.size();
    });
    if (opensslAll < 0)
        return fail(error);

    // What this machine gives four independent hashing processes at this
    // moment (other load included), to read the speed-up above against.
    QList<QStringList> shares(4);
    {
        QList<qint64> shareBytes(4, 0);
        QList<int> order(paths.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return manifest.files.at(a).size > manifest.files.at(b).size; });
        for (const int index : order) {
            const auto lightest = std::min_element(shareBytes.begin(), shareBytes.end()) - shareBytes.begin();
            shares[lightest].append(paths.at(index));
            shareBytes[lightest] += manifest.files.at(index).size;
        }
    }
    const double opensslFour = best(rounds, {}, [&] {
        QList<QProcess *> processes;
        for (const QStringList &share : shares) {
            auto *process = new QProcess(&app);
            process->start(openssl, QStringList{u"dgst"_s, u"-sha256"_s, u"-r"_s} + share);
            processes.append(process);
        }
        bool ok = true;
        for (QProcess *process : processes) {
            ok = process->waitForFinished(-1) && process->exitStatus() == QProcess::NormalExit
                && process->exitCode() == 0 && ok;
            delete process;
        }
        return ok;
    });
    if (opensslFour < 0)
        return fail(u"openssl dgst failed"_s);

    const double statWalk = best(rounds, {}, [&] {
        for (const QString &path : paths) {
            struct stat info;
            if (::stat(QFile::encodeName(path).constData(), &info) != 0)
                return false;
        }
        return true;
    });
    const double executableHashing = best(rounds, {}, [&] {
        for (const QString &path : executablePaths) {
            if (sha256OfFile(path, error).isEmpty())
                return false;
        }
        return true;
    });
    if (statWalk < 0 || executableHashing < 0)
        return fail(error.isEmpty() ? u"stat failed"_s : error);

    print("full_check_seconds", seconds(fullCheck));
    print("cached_check_seconds", seconds(cachedCheck));
    print("openssl_dgst_one_core_seconds", seconds(opensslAll));
    print("openssl_dgst_four_processes_seconds", seconds(opensslFour));
    print("stat_walk_seconds", seconds(statWalk));
    print("executable_and_library_hashing_seconds", seconds(executableHashing));
    print("full_check_mib_per_s", QString::number(double(totalBytes) / mebibyte / fullCheck, 'f', 1));
    print("openssl_dgst_mib_per_s", QString::number(double(totalBytes) / mebibyte / opensslAll, 'f', 1));
    if (peakResettable) {
        print("check_resident_kib_before", QString::number(residentBefore));
        print("check_peak_resident_kib_full", QString::number(peakAfterFull));
        print("check_peak_resident_kib_cached", QString::number(peakAfterCached));
        print("check_peak_resident_growth_kib", QString::number(qMax(peakAfterFull, peakAfterCached) - residentBefore));
    } else {
        print("check_peak_resident_kib", QString::number(ProcessMemory::statusKiB("VmHWM")));
    }
    const double cachedRatio = cachedCheck / (statWalk + executableHashing);
    print("cached_check_over_stat_walk_and_executable_hashing", QString::number(cachedRatio, 'f', 3));
    print("cached_check_target", cachedRatio <= 3.0 ? u"met (<= 3)"_s : u"missed (<= 3)"_s);
    print("openssl_four_processes_speedup", QString::number(opensslAll / opensslFour, 'f', 3));
    const double speedup = opensslAll / fullCheck;
    print("full_check_target", speedup >= 3.0 ? u"met (>= 3)"_s : u"missed (>= 3)"_s);
    print("ratio", QString::number(speedup, 'f', 3));
    return 0;
}
