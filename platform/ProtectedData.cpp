/*
 * Seals bytes with AES-256-GCM and opens them again. protect and unprotect both get their key from
 * loadKey, which takes the one handed to withKey or else reads the key file; of these two, just
 * protect lets it create a missing file. A blob holds a version byte, the nonce, the ciphertext
 * and the tag, in that order, while the description is authenticated but not stored. Calls that
 * read the key, seal or open return false on failure and leave the reason in m_lastError. Loaded
 * keys pass through a KeyBuffer, which wipes them when it goes out of scope.
 */
#include "platform/ProtectedData.h"

#include "platform/FileHandle.h"
#include "platform/PrivateFiles.h"
#include "platform/SystemCall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Platform {

namespace {

const QString keyFileName = u"protected-data.key"_s;
// Random bytes of the temporary name a new key file is written under, after
// ".new-" in hexadecimal.
constexpr int temporarySuffixBytes = 8;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Wipes the key on every way out of the function that loaded it.
class KeyBuffer
{
public:
    KeyBuffer() = default;
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to disappear.
    ~KeyBuffer() { OPENSSL_cleanse(bytes, sizeof bytes); }
    KeyBuffer(const KeyBuffer &) = delete;
    KeyBuffer &operator=(const KeyBuffer &) = delete;

    unsigned char bytes[ProtectedData::keySize] = {};
};

// Closes a descriptor once; keeps errno of the failure that is being reported.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            const int saved = errno;
            ::close(m_fd);
            errno = saved;
        }
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    // Close explicitly where a failed close means the data may not be on disk.
    int close()
    {
        const int result = ::close(m_fd);
        // Marked closed even when close failed: Linux has released the number by then, and a
        // second close could hit a descriptor opened since.
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// Reaching the end early is not an error: the result is true with got below size, so the caller
// must compare got itself. False means that read failed, with errno set.
bool readFully(int fd, unsigned char *buffer, std::size_t size, std::size_t &got)
{
    got = 0;
    while (got < size) {
        const ssize_t n = retryInterrupted([&] { return ::read(fd, buffer + got, size - got); });
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return true;
}


} // namespace

ProtectedData::ProtectedData()
    : m_keyFilePath(defaultKeyFilePath())
{
}

ProtectedData::ProtectedData(const QString &keyFilePath)
    : m_keyFilePath(keyFilePath)
{
}

QString ProtectedData::defaultKeyFilePath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // An empty path stands for "no place to keep a key"; the functions that need the key file test
    // for it before they touch the disk.
    if (base.isEmpty())
        return QString();
    return QDir(base).absoluteFilePath(keyFileName);
}

bool ProtectedData::failErrno(const QString &action, int code)
{
    // The last three texts are filled in by one arg call, so a '%' followed by a digit in the path
    // is not taken for a place marker. A refused open reads like "13 (Permission denied) in open
    // of ...".
    m_lastError = u"%1 (%2) in %3 of %4"_s.arg(code).arg(qt_error_string(code), action, m_keyFilePath);
    return false;
}

bool ProtectedData::failOpenSsl(const char *operation)
{
    // Takes the earliest queued error, usually the cause of the later ones. The queue is emptied
    // below so that leftovers do not turn up in the report of a later failure.
    const unsigned long code = ERR_get_error();
    const char *reason = code ? ERR_reason_error_string(code) : nullptr;
    m_lastError = u"OpenSSL %1 failed: %2"_s.arg(QLatin1StringView(operation),
                                                  reason ? QString::fromLatin1(reason) : u"no reason given"_s);
    ERR_clear_error();
    return false;
}

bool ProtectedData::fail(const QString &reason)
{
    m_lastError = reason;
    return false;
}

// Fills key only when each check has passed. missing becomes true for ENOENT alone, which lets
// loadKey tell an absent file from one that was refused.
bool ProtectedData::readKeyFileInto(unsigned char *key, bool &missing)
{
    missing = false;
    const QByteArray path = QFile::encodeName(m_keyFilePath);
    // O_NONBLOCK: a FIFO planted in place of the key must not hang the GUI thread.
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ENOENT)
            missing = true;
        // With O_NOFOLLOW a link as the last part of the path fails to open with ELOOP.
        if (code == ELOOP)
            return fail(u"key file %1 is a symbolic link"_s.arg(m_keyFilePath));
        return failErrno(u"open"_s, code);
    }

    struct stat info = {};
    // The checks look at the open descriptor rather than the path, so the file examined is the one
    // read below.
    if (::fstat(fd.get(), &info) != 0)
        return failErrno(u"fstat"_s, errno);
    if (!S_ISREG(info.st_mode))
        return fail(u"key file %1 is not a regular file"_s.arg(m_keyFilePath));
    if (info.st_uid != ::geteuid())
        return fail(u"key file %1 is owned by another user (uid %2)"_s.arg(m_keyFilePath, QString::number(info.st_uid)));
    // Any group or other bit is enough to refuse: 0600 and 0400 pass, 0640 does not. The message
    // shows the mode in octal, padded to four digits.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail(u"key file %1 is accessible by group or others (mode %2)"_s.arg(
            m_keyFilePath, QString::number(info.st_mode & 07777, 8).rightJustified(4, u'0')));
    if (info.st_size != keySize)
        return fail(u"key file %1 does not hold a %2-byte key"_s.arg(m_keyFilePath, QString::number(keySize)));

    // One byte more than the key tells a file that grew after fstat.
    unsigned char buffer[keySize + 1];
    std::size_t got = 0;
    const bool ok = readFully(fd.get(), buffer, sizeof buffer, got);
    // errno is saved before the buffer is wiped, as later calls may change it.
    const int code = errno;
    if (ok && got == std::size_t(keySize))
        std::memcpy(key, buffer, keySize);
    // The buffer is wiped whether or not the read succeeded, since even a partial read may hold
    // key bytes.
    OPENSSL_cleanse(buffer, sizeof buffer);
    if (!ok)
        return failErrno(u"read"_s, code);
    if (got != std::size_t(keySize))
        return fail(u"key file %1 does not hold a %2-byte key"_s.arg(m_keyFilePath, QString::number(keySize)));
    return true;
}

bool ProtectedData::createKeyFileInto(unsigned char *key)
{
    const QFileInfo info(m_keyFilePath);
    // The folder must exist before the temporary file can be created, and makePrivateDirectory
    // also sets it to 0700.
    if (const int code = makePrivateDirectory(info.absolutePath()))
        return failErrno(u"mkdir"_s, code);

    // The key comes from OpenSSL's private generator, while the suffix, which shows in a file
    // name, comes from the public one.
    if (RAND_priv_bytes(key, keySize) != 1)
        return failOpenSsl("RAND_priv_bytes");
    unsigned char suffix[temporarySuffixBytes];
    if (RAND_bytes(suffix, sizeof suffix) != 1)
        return failOpenSsl("RAND_bytes");

    // The key is written under a temporary name and linked into place, so a
    // crash half-way never leaves a short key file that would be refused for
    // good, and two processes racing here agree on one key.
    const QByteArray path = QFile::encodeName(m_keyFilePath);
    const QByteArray temporary =
        path + ".new-" + QByteArray(reinterpret_cast<const char *>(suffix), sizeof suffix).toHex();
    // O_EXCL refuses a name that already exists, so the key is not written into a file somebody
    // else made.
    FileDescriptor fd(::open(temporary.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd.get() < 0)
        return failErrno(u"create"_s, errno);

    // The chain stops at the first failure, so errno belongs to that step. fsync comes before the
    // link below, so that the final name does not appear before the key is on disk.
    bool written = ::fchmod(fd.get(), 0600) == 0
        && writeAll(fd.get(), reinterpret_cast<const char *>(key), qint64(keySize)) && ::fsync(fd.get()) == 0;
    int code = errno;
    // A failed close counts as a failed write, but its errno is taken only when nothing failed
    // earlier.
    if (fd.close() != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written) {
        ::unlink(temporary.constData());
        return failErrno(u"write"_s, code);
    }

    // link fails with EEXIST when the final name is taken. rename would replace the file, and with
    // it a key that may already have sealed data.
    const int linked = ::link(temporary.constData(), path.constData());
    code = errno;
    ::unlink(temporary.constData());
    if (linked != 0) {
        // Another process was first. Its key is read over the one generated here, so both go on
        // with the same key.
        if (code == EEXIST) {
            bool missing = false;
            return readKeyFileInto(key, missing);
        }
        return failErrno(u"link"_s, code);
    }

    // The new name is part of the directory, so the directory is synced too. The key is already in
    // place by now, and the answer is true whatever this gives.
    FileDescriptor directory(::open(QFile::encodeName(info.absolutePath()).constData(),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
    return true;
}

bool ProtectedData::loadKey(unsigned char *key, bool createWhenMissing)
{
    if (m_keyGiven) {
        // The length is checked here rather than in withKey, so a wrong key shows up as a failed
        // protect or unprotect.
        if (m_givenKey.size() != keySize)
            return fail(u"the given key does not hold %1 bytes"_s.arg(keySize));
        std::memcpy(key, m_givenKey.constData(), keySize);
        return true;
    }
    if (m_keyFilePath.isEmpty())
        return fail(u"no per-user data folder for the key file"_s);
    bool missing = false;
    if (readKeyFileInto(key, missing))
        return true;
    // Only an absent file leads to a new key. One that was refused or could not be read is left
    // alone, because data sealed under its key could not be opened with another.
    if (!missing || !createWhenMissing)
        return false;
    return createKeyFileInto(key);
}

ProtectedData ProtectedData::withKey(const QByteArray &key)
{
    ProtectedData data{QString()};
    // Building from pointer and size makes a deep copy. If the buffer were shared with the caller,
    // data() in the destructor would detach first and wipe a fresh copy instead of the key.
    data.m_givenKey = QByteArray(key.constData(), key.size());
    // A separate flag lets an empty given key be refused for its length instead of being taken for
    // no key at all.
    data.m_keyGiven = true;
    return data;
}

ProtectedData::~ProtectedData()
{
    if (!m_givenKey.isEmpty())
        OPENSSL_cleanse(m_givenKey.data(), std::size_t(m_givenKey.size()));
}

QByteArray ProtectedData::newKey()
{
    QByteArray key(keySize, '\0');
    if (RAND_priv_bytes(reinterpret_cast<unsigned char *>(key.data()), keySize) != 1) {
        // There is no object to hold an error text here, so the queue is just emptied and an empty
        // array stands for failure.
        ERR_clear_error();
        return QByteArray();
    }
    return key;
}

// key is assigned only on success. missing tells the caller whether a failure means that there is
// no file yet.
bool ProtectedData::readKeyFile(QByteArray &key, bool &missing)
{
    m_lastError.clear();
    missing = false;
    if (m_keyFilePath.isEmpty())
        return fail(u"no per-user data folder for the key file"_s);
    KeyBuffer buffer;
    if (!readKeyFileInto(buffer.bytes, missing))
        return false;
    key = QByteArray(reinterpret_cast<const char *>(buffer.bytes), keySize);
    return true;
}

// If a key file already exists, it is not replaced: createKeyFileInto then reads it, and key
// receives the existing key.
bool ProtectedData::createKeyFile(QByteArray &key)
{
    m_lastError.clear();
    if (m_keyFilePath.isEmpty())
        return fail(u"no per-user data folder for the key file"_s);
    KeyBuffer buffer;
    if (!createKeyFileInto(buffer.bytes))
        return false;
    key = QByteArray(reinterpret_cast<const char *>(buffer.bytes), keySize);
    return true;
}

bool ProtectedData::removeKeyFile()
{
    // A file that is already gone counts as removed.
    if (::unlink(QFile::encodeName(m_keyFilePath).constData()) != 0 && errno != ENOENT)
        return failErrno(u"unlink"_s, errno);
    // A process killed while it created the key file left the key under its
    // temporary name as well, a second name once linked into place: the key
    // is off the disk only when those go too.
    const QFileInfo info(m_keyFilePath);
    const QByteArray prefix = QFile::encodeName(info.fileName()) + ".new-";
    removeRegularFiles(info.absolutePath(), [&](const QByteArray &name) {
        // Matches the exact shape createKeyFileInto gives: the key file's name, ".new-", then 2 *
        // 8 = 16 lower-case hexadecimal digits as toHex writes them. Other files in the folder are
        // kept.
        return name.size() == prefix.size() + 2 * temporarySuffixBytes && name.startsWith(prefix)
            && std::all_of(name.begin() + prefix.size(), name.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    });
    return true;
}

bool ProtectedData::protect(const QByteArray &plain, const QString &description, QByteArray &blob)
{
    blob.clear();
    m_lastError.clear();
    // The description goes in as associated data. The blob does not contain it, so unprotect must
    // be given the same text or authentication fails.
    const QByteArray associated = description.toUtf8();
    // OpenSSL takes these lengths as int. The 64 held back leave a margin for the version byte,
    // nonce and tag added around the data.
    if (plain.size() > INT_MAX - 64 || associated.size() > INT_MAX)
        return fail(u"data too large to protect"_s);

    KeyBuffer key;
    if (!loadKey(key.bytes, true))
        return false;

    // A fresh nonce is drawn for each call, because using one twice under the same key breaks GCM.
    // Sealing the same bytes twice therefore gives different blobs.
    unsigned char nonce[nonceSize];
    if (RAND_bytes(nonce, nonceSize) != 1)
        return failOpenSsl("RAND_bytes");

    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        return failOpenSsl("EVP_CIPHER_CTX_new");
    int length = 0;
    // The order matters: the cipher is chosen first, then the nonce length is set, and only then
    // are key and nonce handed over, since the nonce is read at the length in force.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.bytes, nonce) != 1)
        return failOpenSsl("EVP_EncryptInit_ex");
    // A null output pointer marks the input as associated data. It has to go in before any of the
    // plain bytes.
    if (!associated.isEmpty()
        && EVP_EncryptUpdate(context.get(), nullptr, &length,
                             reinterpret_cast<const unsigned char *>(associated.constData()),
                             int(associated.size())) != 1)
        return failOpenSsl("EVP_EncryptUpdate");

    QByteArray sealed(1 + nonceSize + plain.size() + tagSize, '\0');
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    out[0] = blobVersion;
    std::memcpy(out + 1, nonce, nonceSize);
    unsigned char *cipher = out + 1 + nonceSize;
    int cipherLength = 0;
    // Empty input skips this step but still gives a valid blob, whose tag covers the description
    // alone.
    if (!plain.isEmpty()) {
        if (EVP_EncryptUpdate(context.get(), cipher, &length,
                              reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size())) != 1)
            return failOpenSsl("EVP_EncryptUpdate");
        cipherLength = length;
    }
    // GCM adds no bytes here, but this call completes the tag, so it must come before the tag is
    // fetched.
    if (EVP_EncryptFinal_ex(context.get(), cipher + cipherLength, &length) != 1)
        return failOpenSsl("EVP_EncryptFinal_ex");
    cipherLength += length;
    if (cipherLength != plain.size())
        return fail(u"AES-256-GCM produced %1 bytes for %2"_s.arg(cipherLength).arg(plain.size()));
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, cipher + cipherLength) != 1)
        return failOpenSsl("EVP_CTRL_GCM_GET_TAG");

    // blob was cleared at the start and is set only here, so a failure on the way leaves it empty.
    blob = sealed;
    return true;
}

bool ProtectedData::unprotect(const QByteArray &blob, const QString &description, QByteArray &plain)
{
    plain.clear();
    m_lastError.clear();
    const QByteArray associated = description.toUtf8();
    // Equality is allowed: a blob of exactly this size holds an empty plain text. The check also
    // keeps the offsets below inside the blob and cipherLength from going negative.
    if (blob.size() < 1 + nonceSize + tagSize)
        return fail(u"protected data is too short (%1 bytes)"_s.arg(blob.size()));
    if (blob.size() > INT_MAX || associated.size() > INT_MAX)
        return fail(u"protected data too large"_s);
    const auto *in = reinterpret_cast<const unsigned char *>(blob.constData());
    if (in[0] != blobVersion)
        return fail(u"protected data has unknown version %1"_s.arg(in[0]));
    const unsigned char *nonce = in + 1;
    const unsigned char *cipher = nonce + nonceSize;
    const int cipherLength = int(blob.size()) - 1 - nonceSize - tagSize;
    unsigned char tag[tagSize];
    std::memcpy(tag, cipher + cipherLength, tagSize);

    KeyBuffer key;
    // No key is created here, as a new one could not open a blob that already exists.
    if (!loadKey(key.bytes, false))
        return false;

    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        return failOpenSsl("EVP_CIPHER_CTX_new");
    int length = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.bytes, nonce) != 1)
        return failOpenSsl("EVP_DecryptInit_ex");
    if (!associated.isEmpty()
        && EVP_DecryptUpdate(context.get(), nullptr, &length,
                             reinterpret_cast<const unsigned char *>(associated.constData()),
                             int(associated.size())) != 1)
        return failOpenSsl("EVP_DecryptUpdate");

    // Plain bytes exist only in this buffer until the tag has been checked;
    // it is wiped on every failure.
    QByteArray opened(cipherLength, '\0');
    auto *out = reinterpret_cast<unsigned char *>(opened.data());
    int openedLength = 0;
    // Wipes first and builds the error text afterwards. The report is passed as a callable so that
    // each failure path can choose its own message.
    const auto wipeAndFail = [&](auto &&report) {
        OPENSSL_cleanse(opened.data(), std::size_t(opened.size()));
        return report();
    };
    if (cipherLength > 0) {
        if (EVP_DecryptUpdate(context.get(), out, &length, cipher, cipherLength) != 1)
            return wipeAndFail([&] { return failOpenSsl("EVP_DecryptUpdate"); });
        openedLength = length;
    }
    // The expected tag must be set before the final call, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag) != 1)
        return wipeAndFail([&] { return failOpenSsl("EVP_CTRL_GCM_SET_TAG"); });
    // This is where a wrong key, another description or a changed byte shows. A tag mismatch need
    // not queue an OpenSSL error, so the message is a fixed one rather than one from failOpenSsl.
    if (EVP_DecryptFinal_ex(context.get(), out + openedLength, &length) != 1) {
        ERR_clear_error();
        return wipeAndFail([&] {
            return fail(u"protected data failed authentication (made under another key or description, or altered)"_s);
        });
    }
    openedLength += length;
    if (openedLength != cipherLength)
        return wipeAndFail([&] { return fail(u"AES-256-GCM opened %1 bytes of %2"_s.arg(openedLength).arg(cipherLength)); });

    // Reached only after the tag matched, so the caller does not receive unauthenticated bytes; on
    // failure plain stays empty.
    plain = opened;
    return true;
}

} // namespace Platform
