/*
 * Computes SHA-256 through OpenSSL, either piece by piece or over a whole open file. The
 * constructor ends in reset(), which readies the object for update() calls and one finish().
 * m_valid gates both: a failure or a finished digest clears it, and both refuse to work until
 * reset() succeeds.
 */
#include "platform/Sha256.h"
#include "platform/SystemCall.h"

#include <cerrno>

#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace Platform {

namespace {

// Fetched once for the process: a fetch takes the provider store's lock, and
// the installation check's threads create a digest for every file. OpenSSL's
// fetched methods may be shared between threads; this one is never freed.
EVP_MD *sharedAlgorithm()
{
    static EVP_MD *const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm;
}

} // namespace

Sha256::Sha256()
{
    m_algorithm = sharedAlgorithm();
    if (!m_algorithm) {
        fail("provider");
        return;
    }
    m_context = EVP_MD_CTX_new();
    if (!m_context) {
        fail("initialization");
        return;
    }
    reset();
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_context);
}

bool Sha256::isValid() const
{
    return m_valid;
}

bool Sha256::reset()
{
    m_valid = false;
    // Returns without fail(), so the "provider" stage and the code that the constructor recorded
    // stay readable.
    if (!m_algorithm)
        return false;
    if (!m_context || EVP_DigestInit_ex(m_context, m_algorithm, nullptr) != 1) {
        fail("initialization");
        return false;
    }
    m_errorCode = 0;
    m_failedStage = nullptr;
    m_valid = true;
    return true;
}

bool Sha256::update(const void *data, std::size_t size)
{
    if (!m_valid)
        return false;
    if (size == 0)
        return true;
    if (EVP_DigestUpdate(m_context, data, size) != 1) {
        fail("update");
        return false;
    }
    return true;
}

QByteArray Sha256::finish()
{
    if (!m_valid)
        return QByteArray();
    QByteArray result(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context, reinterpret_cast<unsigned char *>(result.data()), &length) != 1) {
        fail("finalization");
        return QByteArray();
    }
    m_valid = false;
    // The buffer has room for OpenSSL's largest digest, 64 bytes; length is 32 here.
    result.truncate(int(length));
    return result;
}

QByteArray Sha256::digest(const QByteArray &data)
{
    Sha256 hash;
    // The result needs no check: a failed update clears m_valid, so finish() returns an empty
    // array.
    hash.update(data);
    return hash.finish();
}

void Sha256::fail(const char *stage)
{
    m_valid = false;
    m_failedStage = stage;
    // Takes the oldest error in this thread's queue; clearing the rest keeps them out of a later
    // failure's code.
    m_errorCode = ERR_get_error();
    ERR_clear_error();
}

bool sha256OfDescriptor(int fd, qint64 &size, QByteArray &digest)
{
    Sha256 hash;
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // total is both offset and byte count: with full reads, 2.5 MiB arrives as 1, 1 and 0.5
        // MiB, then 0 ends the loop.
        const ssize_t n =
            retryInterrupted([&] { return ::pread(fd, buffer.data(), size_t(buffer.size()), off_t(total)); });
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!hash.update(buffer.constData(), std::size_t(n)))
            return false;
        total += n;
    }
    size = total;
    digest = hash.finish();
    return !digest.isEmpty();
}

} // namespace Platform
