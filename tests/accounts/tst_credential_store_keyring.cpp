// The remembered session across processes with a real keyring: a
// gnome-keyring-daemon on a session bus of the test's own (dbus-run-session),
// with no display, so that nothing can ever prompt; and with a Secret Service
// on that bus that never answers.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString restoreFailed = u"Your remembered sign-in could not be restored. Please sign in again."_s;
const QString fileOnly = u"no keyring answered; the remembered sign-in is protected by a file only: "_s;
const QString canary = u"canary-5f0c2d17-keyring-refresh-token-e3a9"_s;

struct ProbeResult
{
    int exitCode = -1;
    QJsonObject result;
    QString log;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

enum class SecretService {
    None,
    // An unlocked gnome-keyring.
    Keyring,
    // Owns the Secret Service's name and never answers a call.
    Silent,
};

// One session bus with a Secret Service on it, for as long as it lives.
class KeyringSession
{
public:
    explicit KeyringSession(const QProcessEnvironment &environment, SecretService service = SecretService::Keyring)
    {
        // The keyring daemon reads the keyring's password on its standard
        // input; the shell then waits for ours to close before the session
        // ends.
        const QString daemon = service == SecretService::Silent
            ? uR"("$SILENT_SECRET_SERVICE" >/dev/null 2>&1 &)"_s
            : uR"(printf '%s' test-keyring-password | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &)"_s;
        const QString script = uR"(echo "bus $DBUS_SESSION_BUS_ADDRESS"
)"_s + daemon + uR"(
echo "daemon $!"
read _ || true
kill "$!" 2>/dev/null || true
)"_s;
        QProcessEnvironment sessionEnvironment = environment;
        sessionEnvironment.insert(u"SILENT_SECRET_SERVICE"_s, QString::fromLocal8Bit(SILENT_SECRET_SERVICE));
        m_process.setProcessEnvironment(sessionEnvironment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(u"dbus-run-session"_s, {u"--"_s, u"sh"_s, u"-c"_s, script});
    }

    ~KeyringSession()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(60000))
            m_process.kill();
        m_process.waitForFinished(60000);
    }

    KeyringSession(const KeyringSession &) = delete;
    KeyringSession &operator=(const KeyringSession &) = delete;

    // Waits for the bus address and the daemon's pid, then for the daemon's
    // name on the bus.
    bool waitUntilReady()
    {
        QByteArray output;
        while (!output.contains("daemon ")
               || !output.mid(output.indexOf("daemon ")).contains('\n')) {
            if (!m_process.waitForReadyRead(60000))
                return false;
            output += m_process.readAllStandardOutput();
        }
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("bus "))
                m_address = QString::fromUtf8(line.mid(4));
            else if (line.startsWith("daemon "))
                m_daemonPid = line.mid(7).toInt();
        }
        if (m_address.isEmpty() || m_daemonPid <= 0)
            return false;
        QProcess wait;
        QProcessEnvironment environment = m_process.processEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_address);
        wait.setProcessEnvironment(environment);
        wait.start(u"gdbus"_s, {u"wait"_s, u"--session"_s, u"--timeout"_s, u"60"_s, u"org.freedesktop.secrets"_s});
        return wait.waitForFinished(90000) && wait.exitStatus() == QProcess::NormalExit && wait.exitCode() == 0;
    }

    QString address() const { return m_address; }

    // Ends the daemon by its pid and waits until it is gone; the next call
    // activates a fresh one, whose keyring stays locked.
    bool endDaemon()
    {
        const int pidfd = int(::syscall(SYS_pidfd_open, m_daemonPid, 0));
        if (pidfd < 0 || ::kill(m_daemonPid, SIGTERM) != 0) {
            if (pidfd >= 0)
                ::close(pidfd);
            return false;
        }
        pollfd descriptor{pidfd, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, 60000);
        ::close(pidfd);
        return ready == 1;
    }

private:
    QProcess m_process;
    QString m_address;
    int m_daemonPid = -1;
};

} // namespace

Q_DECLARE_METATYPE(SecretService)

class CredentialStoreKeyringTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void rememberedAcrossProcesses_data();
    void rememberedAcrossProcesses();
    void keyFileMovesToTheKeyring();
    void sealedWhileTheKeyringWasAwayOpensOnceItIsBack();

private:
    QProcessEnvironment environment(const QString &busAddress) const;
    ProbeResult runProbe(const QStringList &arguments, const QString &busAddress) const;
    QString keyPath() const { return m_root->path() + u"/data/Halvern/Halvern Launcher/protected-data.key"_s; }
    void checkNoCanary(const QStringList &logs);

    std::unique_ptr<QTemporaryDir> m_root;
};

void CredentialStoreKeyringTest::init()
{
    for (const QString &program : {u"dbus-run-session"_s, u"gnome-keyring-daemon"_s, u"gdbus"_s}) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            QFAIL(qPrintable(program + u" is not installed (scripts/install-deps --tests)"_s));
    }
    m_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/keyring-XXXXXX"_s);
    QVERIFY(m_root->isValid());
    for (const QString &folder : {u"home"_s, u"config"_s, u"data"_s, u"runtime"_s})
        QVERIFY(QDir().mkpath(m_root->filePath(folder)));
    QVERIFY(::chmod(QFile::encodeName(m_root->filePath(u"runtime"_s)).constData(), 0700) == 0);
}

QProcessEnvironment CredentialStoreKeyringTest::environment(const QString &busAddress) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, m_root->filePath(u"home"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, m_root->filePath(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, m_root->filePath(u"data"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, m_root->filePath(u"runtime"_s));
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    // No session bus at all means no Secret Service.
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    if (!busAddress.isEmpty())
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
    return environment;
}

ProbeResult CredentialStoreKeyringTest::runProbe(const QStringList &arguments, const QString &busAddress) const
{
    QProcess process;
    process.setProcessEnvironment(environment(busAddress));
    process.start(QString::fromLocal8Bit(CREDENTIAL_STORE_PROBE), arguments);
    ProbeResult result;
    if (!process.waitForFinished(120000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.result = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    result.log = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void CredentialStoreKeyringTest::checkNoCanary(const QStringList &logs)
{
    const QList<QByteArray> forms = {canary.toUtf8(),
                                     QByteArray(reinterpret_cast<const char *>(canary.utf16()), canary.size() * 2),
                                     canary.toUtf8().toBase64(), canary.toUtf8().toHex()};
    for (const QString &log : logs)
        QVERIFY2(!log.contains(canary), qPrintable(log));
    // Every file of this user: settings, key file, keyrings, runtime.
    int scanned = 0;
    QDirIterator files(m_root->path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QByteArray content = readAll(path);
        ++scanned;
        for (const QByteArray &form : forms)
            QVERIFY2(!content.contains(form), qPrintable(path));
    }
    QVERIFY(scanned >= 1);
}

void CredentialStoreKeyringTest::rememberedAcrossProcesses_data()
{
    QTest::addColumn<SecretService>("service");
    QTest::addColumn<bool>("keyringGone");
    QTest::newRow("keyring") << SecretService::Keyring << false;
    QTest::newRow("no Secret Service, file fallback") << SecretService::None << false;
    QTest::newRow("key in the keyring, keyring gone") << SecretService::Keyring << true;
    // A keyring daemon that hangs: each call is given up after its bound,
    // and the session is remembered under the key file.
    QTest::newRow("Secret Service never answers, file fallback") << SecretService::Silent << false;
}

void CredentialStoreKeyringTest::rememberedAcrossProcesses()
{
    QFETCH(SecretService, service);
    QFETCH(bool, keyringGone);
    const bool keyring = service == SecretService::Keyring;

    std::unique_ptr<KeyringSession> session;
    QString bus;
    if (service != SecretService::None) {
        session = std::make_unique<KeyringSession>(environment(QString()), service);
        QVERIFY(session->waitUntilReady());
        bus = session->address();
    }

    const ProbeResult saved = runProbe({u"save"_s, canary, u"Wanderer"_s}, bus);
    QCOMPARE(saved.exitCode, 0);
    QVERIFY2(saved.result.value(u"ok"_s).toBool(), qPrintable(saved.log));
    QCOMPARE(saved.result.value(u"error"_s).toString(), QString());
    if (keyring) {
        QVERIFY2(!QFileInfo::exists(keyPath()), qPrintable(saved.log));
        QVERIFY2(!saved.log.contains(fileOnly), qPrintable(saved.log));
    } else {
        struct stat info = {};
        QCOMPARE(::lstat(QFile::encodeName(keyPath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QCOMPARE(saved.log.count(fileOnly), 1);
    }

    if (keyringGone)
        QVERIFY(session->endDaemon());

    const ProbeResult loaded = runProbe({u"load"_s}, bus);
    QCOMPARE(loaded.exitCode, 0);
    QCOMPARE(loaded.result.value(u"identity"_s).toString(), u"Wanderer"_s);
    if (keyringGone) {
        QCOMPARE(loaded.result.value(u"token"_s).toString(), QString());
        QCOMPARE(loaded.result.value(u"error"_s).toString(), restoreFailed);
        QVERIFY(!QFileInfo::exists(keyPath()));
    } else {
        QCOMPARE(loaded.result.value(u"token"_s).toString(), canary);
        QCOMPARE(loaded.result.value(u"error"_s).toString(), QString());
    }
    checkNoCanary({saved.log, loaded.log});
}

void CredentialStoreKeyringTest::keyFileMovesToTheKeyring()
{
    // Remembered while no keyring answered: the key is in the file.
    const ProbeResult saved = runProbe({u"save"_s, canary, u"Wanderer"_s}, QString());
    QVERIFY2(saved.result.value(u"ok"_s).toBool(), qPrintable(saved.log));
    const QByteArray fileKey = readAll(keyPath());
    QCOMPARE(fileKey.size(), 32);

    KeyringSession session(environment(QString()));
    QVERIFY(session.waitUntilReady());
    // The next start finds a keyring: the key moves there and the file goes.
    const ProbeResult moved = runProbe({u"load"_s}, session.address());
    QCOMPARE(moved.result.value(u"token"_s).toString(), canary);
    QCOMPARE(moved.result.value(u"error"_s).toString(), QString());
    QVERIFY(!QFileInfo::exists(keyPath()));

    // Now only the keyring holds it.
    const ProbeResult again = runProbe({u"load"_s}, session.address());
    QCOMPARE(again.result.value(u"token"_s).toString(), canary);
    const ProbeResult withoutKeyring = runProbe({u"load"_s}, QString());
    QCOMPARE(withoutKeyring.result.value(u"token"_s).toString(), QString());
    QCOMPARE(withoutKeyring.result.value(u"error"_s).toString(), restoreFailed);

    // Sealing again uses the keyring's key and creates no file.
    const ProbeResult resaved = runProbe({u"save"_s, canary, u"Wanderer"_s}, session.address());
    QVERIFY2(resaved.result.value(u"ok"_s).toBool(), qPrintable(resaved.log));
    QVERIFY(!QFileInfo::exists(keyPath()));
    checkNoCanary({saved.log, moved.log, again.log, withoutKeyring.log, resaved.log});
}

void CredentialStoreKeyringTest::sealedWhileTheKeyringWasAwayOpensOnceItIsBack()
{
    KeyringSession session(environment(QString()));
    QVERIFY(session.waitUntilReady());
    // An earlier session put a key into the keyring.
    const ProbeResult first = runProbe({u"save"_s, canary + u"-earlier"_s, u"Wanderer"_s}, session.address());
    QVERIFY2(first.result.value(u"ok"_s).toBool(), qPrintable(first.log));
    QVERIFY(!QFileInfo::exists(keyPath()));

    // A start before the keyring is reachable remembers the session under a
    // key file, and reports it remembered.
    const ProbeResult saved = runProbe({u"save"_s, canary, u"Wanderer"_s}, QString());
    QVERIFY2(saved.result.value(u"ok"_s).toBool(), qPrintable(saved.log));
    QCOMPARE(saved.log.count(fileOnly), 1);
    QVERIFY(QFileInfo::exists(keyPath()));

    // The next start, with the keyring back, restores it.
    const ProbeResult loaded = runProbe({u"load"_s}, session.address());
    QCOMPARE(loaded.exitCode, 0);
    QCOMPARE(loaded.result.value(u"error"_s).toString(), QString());
    QCOMPARE(loaded.result.value(u"token"_s).toString(), canary);
    QCOMPARE(loaded.result.value(u"identity"_s).toString(), u"Wanderer"_s);
    checkNoCanary({first.log, saved.log, loaded.log});
}

QTEST_GUILESS_MAIN(CredentialStoreKeyringTest)
#include "tst_credential_store_keyring.moc"
