/*
 * Makes a short-lived certificate authority and a loopback server certificate in memory with
 * OpenSSL, then hands them to Qt as PEM. The constructor makes the authority first, because the
 * server certificate takes its issuer name and key identifier from it and is signed with its key.
 * One instance serves the whole process. A failure to make a key, add an extension, sign or
 * convert ends the process through qFatal rather than being reported to the caller.
 */
#include "TestCertificateAuthority.h"

#include <QFile>
#include <QList>
#include <QSslConfiguration>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Turns an OpenSSL free function into a unique_ptr deleter. The function is a template argument,
// so the smart pointer stores nothing besides the raw pointer.
template<typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *pointer) const { Free(pointer); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPointer = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

KeyPointer newKey()
{
    KeyPointer key(EVP_EC_gen("P-256"));
    if (!key)
        qFatal("TestCertificateAuthority: could not make a key");
    return key;
}

void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Values such as "hash" and "keyid:always" are worked out from the certificate and the issuer
    // held in this context.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension || X509_add_ext(certificate, extension, -1) != 1)
        qFatal("TestCertificateAuthority: could not add extension %d", nid);
    // X509_add_ext stores a copy, so the original still has to be freed here.
    X509_EXTENSION_free(extension);
}

// A null issuer makes the certificate self-signed, and issuerKey must then be the certificate's
// own key; otherwise it must be the private key that belongs to issuer.
CertificatePointer newCertificate(const char *commonName, long serial, EVP_PKEY *key, X509 *issuer,
                                  EVP_PKEY *issuerKey, bool authority)
{
    CertificatePointer certificate(X509_new());
    X509 *raw = certificate.get();
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(raw, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(raw), serial);
    // An hour back, so that a clock a little behind cannot make it not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(raw), -3600);
    X509_gmtime_adj(X509_getm_notAfter(raw), 24 * 3600);
    X509_set_pubkey(raw, key);
    X509_NAME *name = X509_get_subject_name(raw);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Halvern tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1,
                               -1, 0);
    // A self-signed certificate copies its own subject as issuer name, so the name entries must be
    // filled in before this point.
    X509 *signer = issuer ? issuer : raw;
    X509_set_issuer_name(raw, X509_get_subject_name(signer));
    // The identifier is a hash of the public key, so the key has to be set first. On the authority
    // it is also what the server certificate's "keyid:always" looks up.
    addExtension(raw, signer, NID_subject_key_identifier, "hash");
    if (authority) {
        addExtension(raw, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(raw, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(raw, signer, NID_authority_key_identifier, "keyid:always");
        addExtension(raw, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(raw, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(raw, signer, NID_ext_key_usage, "serverAuth");
        addExtension(raw, signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    if (X509_sign(raw, issuerKey, EVP_sha256()) == 0)
        qFatal("TestCertificateAuthority: could not sign a certificate");
    return certificate;
}

// Copies the bytes, because data points into the BIO's own buffer, which goes away with the BIO.
QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(size));
}

QSslCertificate toQt(X509 *certificate)
{
    BioPointer bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    return QSslCertificate(bioBytes(bio.get()), QSsl::Pem);
}

} // namespace

const TestCertificateAuthority &TestCertificateAuthority::instance()
{
    // Built on the first call; the language makes other threads wait until that construction is
    // done.
    static const TestCertificateAuthority authority;
    return authority;
}

TestCertificateAuthority::TestCertificateAuthority()
{
    const KeyPointer authorityKey = newKey();
    const CertificatePointer authority =
        newCertificate("Halvern test authority", 1, authorityKey.get(), nullptr, authorityKey.get(), true);
    const KeyPointer serverKey = newKey();
    const CertificatePointer server =
        newCertificate("localhost", 2, serverKey.get(), authority.get(), authorityKey.get(), false);

    m_certificate = toQt(authority.get());
    m_serverCertificate = toQt(server.get());
    BioPointer bio(BIO_new(BIO_s_mem()));
    // With no cipher given the PEM is unencrypted, so QSslKey needs no passphrase. QSsl::Ec below
    // has to agree with the kind of key newKey() makes.
    PEM_write_bio_PrivateKey(bio.get(), serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    m_serverKey = QSslKey(bioBytes(bio.get()), QSsl::Ec, QSsl::Pem);
    if (m_certificate.isNull() || m_serverCertificate.isNull() || m_serverKey.isNull())
        qFatal("TestCertificateAuthority: Qt could not read the certificates");
}

void TestCertificateAuthority::trustInThisProcess() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = configuration.caCertificates();
    // Makes a repeated call harmless: the authority is added to the list once.
    if (authorities.contains(m_certificate))
        return;
    authorities.append(m_certificate);
    configuration.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Replaces an existing file, and counts a short write as a failure.
bool TestCertificateAuthority::writeCertificate(const QString &path) const
{
    QFile file(path);
    const QByteArray pem = certificatePem();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(pem) == pem.size();
}
