#include "accounts/ProtectedDataKeyStore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QMetaObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/ProtectedData.h"

using namespace Qt::StringLiterals;

namespace {

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

// What one keyring call answered; shared with the worker, so a call that
// outlives its bound writes into a state that nobody reads any more.
struct KeyringCall
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;

    ~KeyringCall() { wipe(data); }
};

// The one thread that talks to the keyring, with its own event loop. One
// thread for the process: QtKeychain queues its jobs on an object that lives
// in the thread that first starts one, which must therefore outlive them.
QObject *keyringContext()
{
    static QObject *context = [] {
        auto *thread = new QThread;
        thread->setObjectName(u"keyring"_s);
        thread->start();
        auto *object = new QObject;
        object->moveToThread(thread);
        // At exit the thread is asked to stop; one still waiting on a
        // keyring is left to the end of the process.
        qAddPostRoutine([] {
            if (QThread *keyring = keyringContext()->thread()) {
                keyring->quit();
                keyring->wait(QDeadlineTimer(ProtectedDataKeyStore::defaultTimeoutMs));
            }
        });
        return object;
    }();
    return context;
}

// Calls queued on the keyring thread that have not answered yet.
std::atomic<int> outstandingCalls = 0;

// Runs the job made by makeJob on the keyring thread and waits at most
// timeoutMs for its answer.
template<typename MakeJob>
std::shared_ptr<KeyringCall> runKeyringCall(MakeJob makeJob, int timeoutMs)
{
    auto call = std::make_shared<KeyringCall>();
    // One that hangs holds up every later one (QtKeychain runs them in
    // turn): those count as unanswered at once instead of each waiting out
    // its bound.
    if (!QCoreApplication::instance() || outstandingCalls.load() > 0)
        return call;
    ++outstandingCalls;
    const bool queued = QMetaObject::invokeMethod(
        keyringContext(),
        [call, makeJob] {
            QKeychain::Job *job = makeJob();
            job->setAutoDelete(true);
            QObject::connect(job, &QKeychain::Job::finished, job, [call](QKeychain::Job *finished) {
                std::lock_guard lock(call->mutex);
                call->error = finished->error();
                if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished)) {
                    QByteArray secret = read->binaryData();
                    call->data = QByteArray(secret.constData(), secret.size());
                    wipe(secret);
                }
                call->finished = true;
                --outstandingCalls;
                call->done.notify_all();
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!queued) {
        --outstandingCalls;
        return call;
    }
    std::unique_lock lock(call->mutex);
    call->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return call->finished; });
    return call;
}

} // namespace

ProtectedDataKeyStore::ProtectedDataKeyStore(const QString &keyFilePath, int timeoutMs)
    : m_keyFilePath(keyFilePath)
    , m_timeoutMs(timeoutMs)
{
}

ProtectedDataKeyStore::ProtectedDataKeyStore()
    : ProtectedDataKeyStore(Platform::ProtectedData::defaultKeyFilePath())
{
}

QString ProtectedDataKeyStore::serviceName()
{
    return u"Halvern Launcher"_s;
}

QString ProtectedDataKeyStore::keyName()
{
    return u"protected-data-key"_s;
}

ProtectedDataKeyStore::KeyringAnswer ProtectedDataKeyStore::readKeyring(QByteArray &key) const
{
    const auto call = runKeyringCall(
        [] {
            auto *job = new QKeychain::ReadPasswordJob(serviceName());
            job->setKey(keyName());
            return job;
        },
        m_timeoutMs);
    std::lock_guard lock(call->mutex);
    if (!call->finished)
        return KeyringAnswer::Unavailable;
    if (call->error == QKeychain::EntryNotFound)
        return KeyringAnswer::NotFound;
    // A value of the wrong size is no key of ours.
    if (call->error != QKeychain::NoError || call->data.size() != Platform::ProtectedData::keySize)
        return KeyringAnswer::Unavailable;
    key = QByteArray(call->data.constData(), call->data.size());
    return KeyringAnswer::Found;
}

bool ProtectedDataKeyStore::writeKeyring(const QByteArray &key) const
{
    const QByteArray copy(key.constData(), key.size());
    const auto call = runKeyringCall(
        [copy] {
            auto *job = new QKeychain::WritePasswordJob(serviceName());
            job->setKey(keyName());
            job->setBinaryData(copy);
            return job;
        },
        m_timeoutMs);
    std::lock_guard lock(call->mutex);
    return call->finished && call->error == QKeychain::NoError;
}

bool ProtectedDataKeyStore::keyFromFile(QByteArray &key, bool &missing, QString &reason)
{
    Platform::ProtectedData file(m_keyFilePath);
    if (file.readKeyFile(key, missing)) {
        // Moved to the keyring once one takes it; the file is then removed.
        if (writeKeyring(key) && !file.removeKeyFile())
            qWarning().noquote() << "protected data key file could not be removed after moving it to the keyring:"
                                 << file.lastError();
        return true;
    }
    reason = file.lastError();
    return false;
}

bool ProtectedDataKeyStore::keysForOpening(QList<QByteArray> &keys, QString &reason)
{
    keys.clear();
    QByteArray key;
    if (readKeyring(key) == KeyringAnswer::Found) {
        keys.append(key);
        // Read only, never moved: the keyring's key may still open what was
        // sealed before. A file that is refused leaves the keyring's key alone.
        QByteArray fileKey;
        bool missing = false;
        if (Platform::ProtectedData(m_keyFilePath).readKeyFile(fileKey, missing))
            keys.append(fileKey);
        return true;
    }
    bool missing = false;
    if (!keyFromFile(key, missing, reason))
        return false;
    keys.append(key);
    return true;
}

bool ProtectedDataKeyStore::keyForSealing(QByteArray &key, QString &reason)
{
    key.clear();
    if (readKeyring(key) == KeyringAnswer::Found)
        return true;
    bool missing = false;
    if (keyFromFile(key, missing, reason))
        return true;
    if (!missing)
        return false;

    QByteArray fresh = Platform::ProtectedData::newKey();
    if (fresh.size() == Platform::ProtectedData::keySize && writeKeyring(fresh)) {
        key = fresh;
        return true;
    }
    wipe(fresh);
    Platform::ProtectedData file(m_keyFilePath);
    if (!file.createKeyFile(key)) {
        reason = file.lastError();
        return false;
    }
    qWarning().noquote() << "no keyring answered; the remembered sign-in is protected by a file only:"
                         << QDir::toNativeSeparators(m_keyFilePath);
    return true;
}
