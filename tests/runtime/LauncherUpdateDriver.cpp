// A launcher for the update road: serves a complete package over HTTPS on
// loopback, runs the launcher update service on it for an installation, and
// ends once the service has handed over to the package's helper (exit 0) or
// failed (exit 1, the message on standard error).
// Arguments: installation folder, package archive, release version.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "core/BackendLauncherRelease.h"
#include "core/HttpTransport.h"
#include "integrity/LauncherUpdateService.h"
#include "support/BackendDouble.h"
#include "support/TestSigning.h"

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setApplicationName(u"Tarnwick"_s);
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4 && arguments.size() != 5)
        return 2;
    QFile archive(arguments.at(2));
    if (!archive.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray package = archive.readAll();

    BackendDouble backend;
    backend.enableHttps();
    if (!backend.listen())
        return 2;
    BackendDouble::Answer answer;
    answer.body = package;
    backend.addRoute("GET", u"/launcher/complete.zip"_s, answer);

    BackendLauncherRelease release;
    release.version = arguments.at(3);
    release.minimumSupportedVersion = u"0.1.0"_s;
    release.url = backend.url(u"/launcher/complete.zip"_s);
    release.size = package.size();
    release.sha256 = QCryptographicHash::hash(package, QCryptographicHash::Sha256);
    const QJsonObject payload{{u"schemaVersion"_s, 1},
                              {u"version"_s, release.version},
                              {u"minimumSupportedVersion"_s, release.minimumSupportedVersion},
                              {u"mandatory"_s, false},
                              {u"releaseNotesUrl"_s, u"https://halvern.test/notes"_s},
                              {u"package"_s, QJsonObject{{u"url"_s, release.url.toString()},
                                                         {u"size"_s, release.size},
                                                         {u"sha256"_s, QString::fromLatin1(release.sha256.toHex())}}}};
    QJsonObject signedPayload = payload;
    if (arguments.size() == 5) {
        QFile deltaFile(arguments.at(4));
        if (!deltaFile.open(QIODevice::ReadOnly))
            return 2;
        const QByteArray delta = deltaFile.readAll();
        BackendDouble::Answer deltaAnswer;
        deltaAnswer.body = delta;
        backend.addRoute("GET", u"/launcher/delta.zip"_s, deltaAnswer);
        const QByteArray digest = QCryptographicHash::hash(delta, QCryptographicHash::Sha256);
        release.deltas.append({u"0.1.20"_s, backend.url(u"/launcher/delta.zip"_s), delta.size(), digest});
        signedPayload.insert(u"deltas"_s,
                             QJsonArray{QJsonObject{{u"fromVersion"_s, u"0.1.20"_s},
                                                    {u"package"_s,
                                                     QJsonObject{{u"url"_s, backend.url(u"/launcher/delta.zip"_s).toString()},
                                                                 {u"size"_s, delta.size()},
                                                                 {u"sha256"_s, QString::fromLatin1(digest.toHex())}}}}});
    }
    release.envelope = TestSigning::signEnvelope(QJsonDocument(signedPayload).toJson(QJsonDocument::Compact));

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
