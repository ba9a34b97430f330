// halvern-sign-envelope: writes the signed envelope of a payload file to
// standard output, signed with a test key of tests/keys (by id) or with a
// PEM private key given on the command line.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

#include "support/TestSigning.h"

using namespace Qt::StringLiterals;

namespace {

// Sends the message to standard error, since standard output carries the envelope, and gives exit
// status 1 so that main can end with "return fail(...)".
int fail(const QString &message)
{
    std::fprintf(stderr, "halvern-sign-envelope: %s\n", qPrintable(message));
    return 1;
}

// Reads the bytes with no text translation, so the signature covers the payload exactly as it is
// stored. When the file cannot be opened it gives false and leaves contents untouched.
bool readFile(const QString &path, QByteArray &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    contents = file.readAll();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Signs a payload file into a signed envelope (Ed25519)."_s);
    parser.addHelpOption();
    const QCommandLineOption keyIdOption(u"key-id"_s, u"Key id written into the envelope (default %1)."_s.arg(TestSigning::defaultKeyId()),
                                         u"id"_s, TestSigning::defaultKeyId());
    const QCommandLineOption privateKeyOption(u"private-key"_s,
                                              u"PEM private key to sign with instead of the test key of that id."_s,
                                              u"file"_s);
    parser.addOption(keyIdOption);
    parser.addOption(privateKeyOption);
    parser.addPositionalArgument(u"payload"_s, u"File whose bytes become the payload."_s);
    // Ends the process itself on --help or an unknown option, so the code below sees only options
    // that parsed.
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 1)
        return fail(u"exactly one payload file is needed"_s);
    QByteArray payload;
    if (!readFile(arguments.first(), payload))
        return fail(u"cannot read %1"_s.arg(arguments.first()));

    // The id goes into the envelope even when --private-key supplies the key: with "--key-id a
    // --private-key b.pem" the envelope says "a" while b.pem signs, and the two are not compared.
    const QString keyId = parser.value(keyIdOption);
    QByteArray signature;
    if (parser.isSet(privateKeyOption)) {
        QByteArray pem;
        if (!readFile(parser.value(privateKeyOption), pem))
            return fail(u"cannot read %1"_s.arg(parser.value(privateKeyOption)));
        signature = TestSigning::signWithPrivateKeyPem(payload, pem);
    } else {
        signature = TestSigning::sign(payload, keyId);
    }
    // Both branches give an empty signature for a missing or non-Ed25519 key, so one check covers
    // them.
    if (signature.isEmpty())
        return fail(u"no Ed25519 private key for %1"_s.arg(keyId));

    const QByteArray envelope = TestSigning::makeEnvelope(payload, signature, keyId);
    std::fwrite(envelope.constData(), 1, std::size_t(envelope.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}
