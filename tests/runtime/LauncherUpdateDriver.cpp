// The running launcher of an update road: accepts the signed release that a
// release folder holds ("release.envelope.json", as the metadata service
// accepts it) and serves the folder's "launcher.zip" over HTTPS on loopback
// for every package the release names. It then runs the launcher update
// service on an installation and ends once the service has handed over to
// the package's helper (exit 0) or failed (exit 1, the message on standard
// error).
// Arguments: installation folder, release folder.
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

#include "accounts/BackendMetadataService.h"
#include "core/BackendLauncherRelease.h"
#include "core/HttpTransport.h"
#include "core/SignatureVerifier.h"
#include "integrity/LauncherUpdateService.h"
#include "support/BackendDouble.h"

using namespace Qt::StringLiterals;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setApplicationName(u"Tarnwick"_s);
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    const QDir releaseFolder(arguments.at(2));

    SignatureVerifier verifier(false);
    BackendLauncherRelease release;
    QString error;
    if (!BackendMetadataService::parseRelease(readFile(releaseFolder.filePath(u"release.envelope.json"_s)), verifier,
                                              release, error)) {
        std::fprintf(stderr, "signed launcher release refused: %s\n", qPrintable(error));
        return 2;
    }

    BackendDouble backend;
    backend.enableHttps();
    if (!backend.listen())
        return 2;
    BackendDouble::Answer package;
    package.body = readFile(releaseFolder.filePath(u"launcher.zip"_s));
    backend.addRoute("GET", u"/launcher.zip"_s, package);
    // The release names the host it is published on; here the packages come
    // from loopback. The signed sizes and digests stay as signed.
    const QUrl served = backend.url(u"/launcher.zip"_s);
    release.url = served;
    for (BackendLauncherDelta &delta : release.deltas)
        delta.url = served;

    HttpTransport transport(backend.url(), u"installation-id"_s);
    LauncherUpdateService service(&transport, nullptr);
    QObject::connect(&service, &LauncherUpdateService::handedOff, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(&service, &LauncherUpdateService::failed, &app, [](const QString &message) {
        std::fprintf(stderr, "launcher update failed: %s\n", qPrintable(message));
        QCoreApplication::exit(1);
    });
    service.startUpdate(release, arguments.at(1));
    return QCoreApplication::exec();
}
