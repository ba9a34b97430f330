#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace Platform {

// Incremental SHA-256 over OpenSSL's EVP interface (SHA-NI where the
// processor has it). Not copyable; one instance per thread at a time.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    // False when OpenSSL could not set the digest up; error() tells why.
    bool isValid() const;

    // Adds bytes; false (with error() and errorCode() set) when OpenSSL fails.
    bool update(const void *data, std::size_t size);
    bool update(const QByteArray &data) { return update(data.constData(), std::size_t(data.size())); }

    // The 32-byte digest, or an empty array on failure. The object can be
    // used again after reset().
    QByteArray finish();
    bool reset();

    // OpenSSL's error code of the last failure (0 when none) and the stage
    // that failed: "provider" (no SHA-256 implementation could be fetched),
    // "initialization", "update" or "finalization".
    unsigned long errorCode() const { return m_errorCode; }
    const char *failedStage() const { return m_failedStage; }

    static QByteArray digest(const QByteArray &data);

private:
    void fail(const char *stage);

    EVP_MD *m_algorithm = nullptr;
    EVP_MD_CTX *m_context = nullptr;
    unsigned long m_errorCode = 0;
    const char *m_failedStage = nullptr;
    bool m_valid = false;
};

// The size and digest of everything in the open file fd, read from its start
// with pread (its position stays). False when it cannot be read.
bool sha256OfDescriptor(int fd, qint64 &size, QByteArray &digest);

} // namespace Platform
