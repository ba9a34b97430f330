#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// A certificate authority for tests that need HTTPS on loopback (the update
// service refuses plain http there). The keys and certificates are made
// fresh with OpenSSL the first time a process asks, valid for a day, so
// nothing in the tree can expire; the authority is never trusted outside
// the process that made it, except by tools handed its PEM file.
//
//     BackendDouble backend;
//     backend.enableHttps();   // serves with the server certificate and
//                              // trusts the authority in this process
//     backend.listen();        // backend.url() now starts with https://
//
// For a tool such as curl, write the authority with writeCertificate() and
// pass that file (--cacert).
class TestCertificateAuthority
{
public:
    // The process's one authority.
    static const TestCertificateAuthority &instance();

    QSslCertificate certificate() const { return m_certificate; }
    QByteArray certificatePem() const { return m_certificate.toPem(); }
    // For 127.0.0.1, ::1 and localhost, issued by the authority.
    QSslCertificate serverCertificate() const { return m_serverCertificate; }
    QSslKey serverKey() const { return m_serverKey; }

    // Adds the authority to QSslConfiguration's default configuration, which
    // every request made afterwards in this process starts from.
    void trustInThisProcess() const;
    bool writeCertificate(const QString &path) const;

private:
    TestCertificateAuthority();

    QSslCertificate m_certificate;
    QSslCertificate m_serverCertificate;
    QSslKey m_serverKey;
};
