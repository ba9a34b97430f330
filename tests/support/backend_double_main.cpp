// The backend double as a program, for trying the launcher or curl against
// it from a shell:
//   halvern-backend-double --port 8080 --file /artifacts/big.bin=/tmp/big.bin
//       --json /api/v1/configuration=envelope.json
//       --signed /api/v1/games/varnoke-2006/manifest=manifest.json
// With --https <file> it serves HTTPS with a fresh test certificate authority
// written to <file> (for curl --cacert <file>).
// It prints "listening: <url>" once it accepts connections.
//
// With --sample DIR it is a whole backend to try the launcher against
// (SampleBackend): it generates DIR, prints the sample account, the command
// that publishes the game update and every mail the backend sends
// (verification and reset codes), and the launcher's environment is in
// DIR/launcher.env.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <cstdio>
#include <memory>

#include "BackendDouble.h"
#include "support/TestCertificateAuthority.h"
#include "SampleBackend.h"
#include "support/TestSigning.h"

using namespace Qt::StringLiterals;

namespace {

// Splits at the first "=", so the file name may hold more of them but the path may not:
// "/a=/tmp/x=1" gives "/a" and "/tmp/x=1". A missing or leading "=", a path without "/" in front,
// or a file that does not exist gives false.
bool splitMapping(const QString &mapping, QString &path, QString &file)
{
    const qsizetype equals = mapping.indexOf(u'=');
    if (equals <= 0 || !mapping.startsWith(u'/'))
        return false;
    path = mapping.left(equals);
    file = mapping.mid(equals + 1);
    return QFileInfo(file).isFile();
}

} // namespace

// Sets everything up in order: options are checked, routes added, HTTPS turned on, then the server
// listens and the sample is made. The exit code is 2 for arguments it cannot use and 1 when
// listening or creating the sample fails.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Scripted stand-in for the launcher's backend service."_s);
    parser.addHelpOption();
    const QCommandLineOption portOption(u"port"_s, u"Port to listen on (0 picks a free one)."_s, u"port"_s, u"0"_s);
    const QCommandLineOption bindOption(u"bind"_s, u"Loopback address to listen on."_s, u"address"_s,
                                        u"127.0.0.1"_s);
    const QCommandLineOption fileOption(u"file"_s, u"Serve a file from disk on GET <path>."_s, u"path=file"_s);
    const QCommandLineOption jsonOption(u"json"_s, u"Answer GET <path> with the file's bytes as JSON."_s,
                                        u"path=file"_s);
    const QCommandLineOption signedOption(
        u"signed"_s, u"Answer GET <path> with the file's bytes as the payload of an envelope signed with a test key."_s,
        u"path=file"_s);
    const QCommandLineOption keyIdOption(u"key-id"_s, u"Test key that signs the --signed answers."_s, u"id"_s,
                                         TestSigning::defaultKeyId());
    const QCommandLineOption httpsOption(
        u"https"_s, u"Serve HTTPS; the test certificate authority is written to <file>."_s, u"file"_s);
    const QCommandLineOption sampleOption(
        u"sample"_s, u"Generate a sample game, launcher components and accounts in DIR and serve them."_s, u"DIR"_s);
    parser.addOptions(
        {portOption, bindOption, fileOption, jsonOption, signedOption, keyIdOption, httpsOption, sampleOption});
    // Ends the program by itself for --help or an unknown option, so nothing below runs then.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    const QHostAddress address(parser.value(bindOption));
    // The range is checked before the cast to quint16 further down, which would turn 65616 into
    // port 80. Text that is no address gives a null QHostAddress, which is not loopback and is
    // refused here as well.
    if (!portOk || port > 65535 || !address.isLoopback()) {
        std::fprintf(stderr, "a port number and a loopback address are required\n");
        return 2;
    }

    BackendDouble backend;
    // The three mapping options may be repeated; values() returns every use, and the first bad one
    // ends the program before it listens.
    for (const QString &mapping : parser.values(fileOption)) {
        QString path, file;
        if (!splitMapping(mapping, path, file)) {
            std::fprintf(stderr, "--file expects /path=existing-file: %s\n", qPrintable(mapping));
            return 2;
        }
        // Only the file's name is handed over here, while --json and --signed read the bytes
        // before the server starts.
        backend.addRoute("GET", path, BackendDouble::Answer::file(file));
    }
    for (const QString &mapping : parser.values(jsonOption)) {
        QString path, file;
        QFile json;
        // A refused mapping leaves the QFile without a name, so open() fails and one message
        // covers both a bad mapping and an unreadable file.
        if (splitMapping(mapping, path, file))
            json.setFileName(file);
        if (!json.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "--json expects /path=readable-file: %s\n", qPrintable(mapping));
            return 2;
        }
        // The bytes are read once, so a later edit of the file does not change the answer.
        backend.addRoute("GET", path, BackendDouble::Answer::json(200, json.readAll()));
    }

    for (const QString &mapping : parser.values(signedOption)) {
        QString path, file;
        QFile payload;
        if (splitMapping(mapping, path, file))
            payload.setFileName(file);
        if (!payload.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "--signed expects /path=readable-file: %s\n", qPrintable(mapping));
            return 2;
        }
        const BackendDouble::Answer answer =
            BackendDouble::Answer::signedEnvelope(payload.readAll(), parser.value(keyIdOption));
        // The answer's status tells whether signing worked; anything but 200 is reported as an
        // unknown key. The check sits in the loop, so a wrong --key-id goes unnoticed without a
        // --signed mapping.
        if (answer.status != 200) {
            std::fprintf(stderr, "no test key %s\n", qPrintable(parser.value(keyIdOption)));
            return 2;
        }
        backend.addRoute("GET", path, answer);
    }

    // The certificate is written before the "listening" line, so a script that waits for that line
    // can use the file at once.
    if (parser.isSet(httpsOption)) {
        if (!TestCertificateAuthority::instance().writeCertificate(parser.value(httpsOption))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(parser.value(httpsOption)));
            return 2;
        }
        backend.enableHttps();
    }
    // Has to come before the URL is printed: with port 0 the real port is known only after
    // listening.
    if (!backend.listen(address, quint16(port))) {
        std::fprintf(stderr, "cannot listen on %s:%u\n", qPrintable(address.toString()), port);
        return 1;
    }
    // Declared after backend, whose address it is given, so it is destroyed first.
    std::unique_ptr<SampleBackend> sample;
    if (parser.isSet(sampleOption)) {
        sample = std::make_unique<SampleBackend>(&backend);
        QString error;
        if (!sample->create(parser.value(sampleOption), QCoreApplication::applicationDirPath(), error)) {
            std::fprintf(stderr, "cannot create the sample: %s\n", qPrintable(error));
            return 1;
        }
        // Runs for mails sent while the event loop is serving. The flush matters when stdout is a
        // pipe or a file, where a code would otherwise stay in the buffer.
        sample->registration().setMailObserver([](const RegistrationBackend::Mail &mail) {
            const char *kind = mail.kind == RegistrationBackend::Mail::Verification ? "verification" : "password reset";
            std::printf("mail to %s: %s code %s\n", qPrintable(mail.to), kind, qPrintable(mail.code));
            std::fflush(stdout);
        });
        std::printf("sample account: %s (%s), password %s, game account %s\n",
                    qPrintable(SampleBackend::accountUsername), qPrintable(SampleBackend::accountEmail),
                    qPrintable(SampleBackend::accountPassword),
                    qPrintable(SampleBackend::gameAccountUsername));
        std::printf("game update: once the game is installed, publish its generation 2 with: %s\n",
                    qPrintable(sample->gameUpdateCommand()));
    }
    // Printed after the sample's lines, so whoever waits for it has the account and the update
    // command already. The flush sends them all out before exec() takes over, which runs until the
    // program is ended.
    std::printf("listening: %s\n", backend.url().toEncoded().constData());
    std::fflush(stdout);
    return app.exec();
}
