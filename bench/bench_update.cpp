// A launcher update against curl and bsdtar, and the update's memory.
//
// Writes a 1 GiB package (a zip of 2,000 files of random bytes, stored) and
// serves it over HTTPS on loopback from the backend double, started as its
// own process with a fresh test certificate authority (the update service
// refuses plain http). LauncherUpdateService then downloads it, writing and
// hashing it as it arrives, extracts it and starts the package's helper (a
// script that ends at once). The same URL is then fetched with
// "curl --cacert <ca> -o" and extracted with "bsdtar -xf". Each is run twice
// and the better run counts. Last line: our time divided by curl's and
// bsdtar's together (target <= 1.3). The resident growth of the update
// stays under 64 MiB whatever the package's size.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstdlib>

#include "bench/BackendDoubleProcess.h"
#include "bench/ProcessMemory.h"
#include "core/BackendLauncherRelease.h"
#include "core/HttpTransport.h"
#include "integrity/LauncherUpdateService.h"

using namespace Qt::StringLiterals;

namespace {

qint64 packageBytes = 1024LL * 1024 * 1024;
int fileCount = 2000;
int rounds = 2;

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "bench_update: %s\n", qPrintable(message));
    std::exit(1);
}

void addEntry(archive *writer, const QByteArray &name, const QByteArray &content)
{
    archive_entry *entry = archive_entry_new();
    archive_entry_copy_pathname(entry, name.constData());
    archive_entry_set_mode(entry, 0100755);
    archive_entry_set_size(entry, content.size());
    if (archive_write_header(writer, entry) != ARCHIVE_OK
        || archive_write_data(writer, content.constData(), size_t(content.size())) != content.size())
        fail(u"cannot write the package: %1"_s.arg(QString::fromUtf8(archive_error_string(writer))));
    archive_entry_free(entry);
}

// The package, written a block at a time so that it is never held whole.
void writePackage(const QString &path)
{
    archive *writer = archive_write_new();
    if (archive_write_set_format_zip(writer) != ARCHIVE_OK
        || archive_write_set_options(writer, "zip:compression=store") != ARCHIVE_OK
        || archive_write_open_filename(writer, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        fail(u"cannot create %1"_s.arg(path));
    addEntry(writer, "Tarnwick", "#!/bin/sh\nexit 0\n");
    addEntry(writer, "Fennrow", "#!/bin/sh\nexit 0\n");

    QRandomGenerator generator(2000);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    const qint64 perFile = packageBytes / fileCount;
    for (int i = 0; i < fileCount; ++i) {
        // Sizes from a half to one and a half times the average.
        const qint64 size = perFile / 2 + qint64(generator.bounded(quint32(perFile)));
        archive_entry *entry = archive_entry_new();
        archive_entry_copy_pathname(entry, u"data/%1/file-%2.bin"_s.arg(i % 40).arg(i).toUtf8().constData());
        archive_entry_set_mode(entry, 0100644);
        archive_entry_set_size(entry, size);
        if (archive_write_header(writer, entry) != ARCHIVE_OK)
            fail(u"cannot write the package"_s);
        archive_entry_free(entry);
        for (qint64 written = 0; written < size;) {
            const qint64 piece = qMin<qint64>(block.size(), size - written);
            generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            if (archive_write_data(writer, block.constData(), size_t(piece)) != piece)
                fail(u"cannot write the package"_s);
            written += piece;
        }
    }
    if (archive_write_close(writer) != ARCHIVE_OK)
        fail(u"cannot finish the package"_s);
    archive_write_free(writer);
}

QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        fail(u"cannot read %1"_s.arg(path));
    return hash.result();
}

void run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(u"%1 failed"_s.arg(program));
}

struct Stages
{
    double downloadSeconds = 0;
    double extractionSeconds = 0;
};

// One update, from the start to the hand-over; its staging folder is
// removed afterwards.
double updateSeconds(HttpTransport &transport, const BackendLauncherRelease &release, const QString &installDir,
                     const QString &updatesDir, Stages *stages = nullptr)
{
    LauncherUpdateService service(&transport, nullptr);
    QEventLoop loop;
    QString failure;
    QElapsedTimer timer;
    double downloaded = 0;
    QObject::connect(&service, &LauncherUpdateService::progressChanged, &loop, [&](double progress) {
        if (!stages)
            return;
        if (progress == 0.62) {
            downloaded = timer.nsecsElapsed() / 1e9;
            stages->downloadSeconds = downloaded;
        } else if (progress == 0.8) {
            stages->extractionSeconds = timer.nsecsElapsed() / 1e9 - downloaded;
        }
    });
    QObject::connect(&service, &LauncherUpdateService::handedOff, &loop, &QEventLoop::quit);
    QObject::connect(&service, &LauncherUpdateService::failed, &loop, [&](const QString &message) {
        failure = message;
        loop.quit();
    });
    timer.start();
    service.startUpdate(release, installDir);
    if (failure.isEmpty())
        loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!failure.isEmpty())
        fail(u"the update failed: %1"_s.arg(failure));
    QDir(updatesDir).removeRecursively();
    return seconds;
}

double referenceSeconds(const QString &ca, const QUrl &url, const QString &work, Stages *stages = nullptr)
{
    const QString zip = work + u"/curl.zip"_s;
    const QString target = work + u"/bsdtar"_s;
    QDir().mkpath(target);
    QElapsedTimer timer;
    timer.start();
    run(u"curl"_s, {u"-sS"_s, u"-f"_s, u"--cacert"_s, ca, u"-o"_s, zip, url.toString()});
    const double downloaded = timer.nsecsElapsed() / 1e9;
    run(u"bsdtar"_s, {u"-xf"_s, zip, u"-C"_s, target});
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (stages) {
        stages->downloadSeconds = downloaded;
        stages->extractionSeconds = seconds - downloaded;
    }
    QFile::remove(zip);
    QDir(target).removeRecursively();
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == "--size-mib"_L1)
            packageBytes = arguments.at(i + 1).toLongLong() * 1024 * 1024;
        else if (arguments.at(i) == "--files"_L1)
            fileCount = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == "--rounds"_L1)
            rounds = arguments.at(i + 1).toInt();
        else
            fail(u"unknown option %1"_s.arg(arguments.at(i)));
    }
    if (packageBytes <= 0 || fileCount <= 0 || rounds <= 0)
        fail(u"bad option value"_s);

    QTemporaryDir work;
    if (!work.isValid())
        fail(u"no temporary folder"_s);
    // The service stages below the per-user data folder: keep it in here.
    qputenv("XDG_DATA_HOME", QFile::encodeName(work.filePath(u"data"_s)));
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setApplicationName(u"Tarnwick"_s);
    const QString updatesDir = work.filePath(u"data/Halvern/Tarnwick/updates"_s);
    const QString installDir = work.filePath(u"install"_s);
    QDir().mkpath(installDir);

    const QString package = work.filePath(u"launcher.zip"_s);
    writePackage(package);
    BackendLauncherRelease release;
    release.version = u"0.2.0"_s;
    release.size = QFileInfo(package).size();
    release.sha256 = sha256OfFile(package);
    release.envelope = "bench release envelope"_ba;

    const QString ca = work.filePath(u"ca.pem"_s);
    QProcess server;
    QString error;
    // The double makes its TLS key and certificate first.
    release.url = startBackendDouble(server, QString::fromUtf8(HALVERN_BACKEND_DOUBLE_PROGRAM),
                                     {u"--https"_s, ca, u"--file"_s, u"/launcher.zip="_s + package}, error, 30000);
    if (release.url.isEmpty())
        fail(error);
    release.url.setPath(u"/launcher.zip"_s);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> authority = QSslCertificate::fromPath(ca);
    if (authority.isEmpty())
        fail(u"cannot read %1"_s.arg(ca));
    configuration.setCaCertificates(configuration.caCertificates() + authority);
    QSslConfiguration::setDefaultConfiguration(configuration);

    HttpTransport transport;
    // One untimed round of each, so that TLS, the page cache and the
    // thread pool are warm for both.
    updateSeconds(transport, release, installDir, updatesDir);
    referenceSeconds(ca, release.url, work.path());

    const qint64 idleKiB = ProcessMemory::statusKiB("VmRSS");
    const bool peakReset = ProcessMemory::resetPeak();
    double bestOurs = 0;
    double bestReference = 0;
    Stages bestStages;
    Stages bestReferenceStages;
    for (int round = 0; round < rounds; ++round) {
        Stages stages;
        const double ours = updateSeconds(transport, release, installDir, updatesDir, &stages);
        if (round == 0 || ours < bestOurs)
            bestStages = stages;
        bestOurs = round == 0 ? ours : qMin(bestOurs, ours);
        Stages referenceStages;
        const double reference = referenceSeconds(ca, release.url, work.path(), &referenceStages);
        if (round == 0 || reference < bestReference)
            bestReferenceStages = referenceStages;
        bestReference = round == 0 ? reference : qMin(bestReference, reference);
    }
    const qint64 peakKiB = ProcessMemory::statusKiB("VmHWM");

    server.terminate();
    server.waitForFinished();

    std::printf("package_mib: %.1f\n", release.size / (1024.0 * 1024.0));
    std::printf("package_files: %d\n", fileCount + 2);
    std::printf("update_seconds: %.2f\n", bestOurs);
    std::printf("update_download_and_hash_seconds: %.2f\n", bestStages.downloadSeconds);
    std::printf("update_extraction_seconds: %.2f\n", bestStages.extractionSeconds);
    std::printf("curl_and_bsdtar_seconds: %.2f\n", bestReference);
    std::printf("curl_seconds: %.2f\n", bestReferenceStages.downloadSeconds);
    std::printf("bsdtar_seconds: %.2f\n", bestReferenceStages.extractionSeconds);
    std::printf("idle_rss_mib: %.1f\n", idleKiB / 1024.0);
    std::printf("update_peak_rss_mib: %.1f\n", peakKiB / 1024.0);
    std::printf("update_peak_above_idle_mib: %.1f%s\n", (peakKiB - idleKiB) / 1024.0,
                peakReset ? "" : " (peak not resettable; includes start-up)");
    std::printf("ratio_update_to_curl_and_bsdtar: %.3f\n", bestOurs / bestReference);
    return 0;
}
