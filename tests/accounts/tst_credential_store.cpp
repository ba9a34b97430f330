/*
 * Exercises a credential store that keeps a sealed refresh token, a remembered identity and a
 * pending registration in an INI file, with the sealing key in a file of its own. init() gives
 * each test fresh folders, so tests share nothing on disk. Tests call the store directly and read
 * the INI and key files behind its back, or start a probe program through runProbe() when a second
 * process or another user is needed. Tests as another user must first pass nobodyPreconditions(),
 * which may open folders that cleanup() closes again. LogCapture records messages of this process
 * only; the probe's come back in ProbeResult.
 */
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <openssl/rand.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "accounts/CredentialStore.h"

using namespace Qt::StringLiterals;

namespace {

const QString tokenKey = u"authentication/protectedRefreshToken"_s;
const QString identityKey = u"authentication/rememberedEmail"_s;
const QStringList pendingKeys = {u"authentication/pendingRegistrationUsername"_s,
                                 u"authentication/pendingRegistrationEmail"_s,
                                 u"authentication/pendingRegistrationRemember"_s};
// Put into an error string before a call that must not write to it. An empty string would not do,
// since a store that cleared the error could then not be told from one that left it alone.
const QString untouched = u"untouched"_s;

// These texts are compared word for word. rememberFailed belongs to a failure to protect the
// token, saveFailed to a failure to write the settings once the token was protected, so the tests
// can tell how far a save got.
const QString rememberFailed = u"Remember me could not be enabled on this computer."_s;
const QString saveFailed = u"Your sign-in could not be remembered."_s;
const QString restoreFailed = u"Your remembered sign-in could not be restored. Please sign in again."_s;
const QString pendingFailed = u"The account setup could not be remembered. Please try again."_s;
// Only the beginning of that log line, so it is matched with startsWith().
const QString fileOnly = u"no keyring answered; the remembered sign-in is protected by a file only: "_s;

// Collects every Qt message while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        // The list is shared by all captures, so it is emptied here and not in the destructor. Two
        // captures alive at once would mix their messages, and the second would wipe what the
        // first had collected.
        s_messages.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    // Runs also when a failed check returns from the test early, so later tests get their normal
    // log output back.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    // A copy would put the previous handler back a second time, at the end of its own life.
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList messages() const { return s_messages; }

private:
    // Qt takes a plain function pointer as handler, hence a static function and a static list.
    // Messages are not passed on to the previous handler, so they do not show in the test output
    // while a capture lives.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message) { s_messages << message; }
    static inline QStringList s_messages;
    QtMessageHandler m_previous;
};

struct ProbeResult
{
    // Stays -1 when the probe did not finish in time, and is set to -1 when it crashed, so
    // comparing with 0 catches both.
    int exitCode = -1;
    QJsonObject result;
    // What the probe wrote to standard error.
    QString log;
};

// Where one user keeps the launcher's INI file and key file.
struct UserFolders
{
    QString home;
    QString config;
    QString data;
    QString iniPath() const { return config + u"/Halvern/Tarnwick.ini"_s; }
    QString keyPath() const { return data + u"/Halvern/Halvern Launcher/protected-data.key"_s; }
};

// Returns an empty array both for an empty file and for one that cannot be opened. A check that
// something is absent therefore proves little unless another check shows that the file had
// content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Sets the group to the same number as the user. Giving files away needs root, so callers run
// nobodyPreconditions() first.
bool setPathOwner(const QString &path, uid_t uid)
{
    return ::chown(QFile::encodeName(path).constData(), uid, uid) == 0;
}

// A folder's permission bits as they were before a test changed them.
struct SavedMode
{
    // Already in the file system's encoding, so it can go to chmod() as it is.
    QByteArray path;
    mode_t mode;
};

// Qt checks readability with access(), which looks at the real user alone, so
// the other user needs search permission on every folder down to the test's
// own. Only folders of this user that lack it get it, and each is noted in
// changed so that the test gives it back its mode (a folder above the test's
// temporary tree must not stay opened up); nothing gains read or write
// permission.
bool makeSearchableByOthers(const QString &folder, QList<SavedMode> &changed)
{
    // Walks from the folder up to the root, because one closed folder anywhere on the way blocks
    // the whole path. For /tmp/store-abc it looks at that folder, then /tmp, then /.
    for (QDir dir(folder);; ) {
        const QByteArray path = QFile::encodeName(dir.absolutePath());
        struct stat info = {};
        if (::stat(path.constData(), &info) != 0)
            return false;
        // A folder that others may already search, such as a /tmp with mode 1777, is left alone
        // and not noted.
        if ((info.st_mode & S_IXOTH) == 0) {
            // The mask 07777 drops the file type bits but keeps the sticky and set-id bits, so
            // 0700 becomes 0701 and nothing else changes.
            if (info.st_uid != ::geteuid() || ::chmod(path.constData(), (info.st_mode & 07777) | S_IXOTH) != 0)
                return false;
            // Noted right after each successful change. If a folder further up then fails, the
            // ones already opened are still in the list and get their modes back.
            changed.append({path, mode_t(info.st_mode & 07777)});
        }
        if (dir.isRoot())
            return true;
        dir.cdUp();
    }
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each data row or
// plain test. A slot ending in _data supplies the rows for the test of the same name. The private
// members carry the state from init() through a test to cleanup().
class CredentialStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void firstStart();
    void saveAndLoad();
    void rememberedAcrossRestart();
    void tamperedValueIsRefused_data();
    void tamperedValueIsRefused();
    void foreignKeyIsRefused();
    void valueFromAnotherUserIsRefused();
    void keyFileCannotBeCreated();
    void emptyStoredValue_data();
    void emptyStoredValue();
    void clearing();
    void pendingRegistration();
    void protectionFailureWritesNothing();
    void failedSaveNeverReachesTheFile();
    void readOnlySettingsFile();
    void frenchTexts();
    void secretsNeverInTheClear();

private:
    ProbeResult runProbe(const QStringList &arguments, const UserFolders &folders, bool asNobody = false);
    UserFolders makeFolders(const QString &name);
    QString nobodyPreconditions();

    // Holds the current test's folders. Assigning a new one in init() deletes the previous tree,
    // which is after cleanup() has restored the modes inside it.
    std::unique_ptr<QTemporaryDir> root;
    // Filled by makeSearchableByOthers() and emptied by cleanup(). It has to be a member, since a
    // failed check leaves the test function at once.
    QList<SavedMode> openedFolders;
    UserFolders user;
};

void CredentialStoreTest::initTestCase()
{
    // UserFolders::keyPath() expects the key below a folder path made of these two names, so they
    // must change together. The INI file uses the same organization but another application name.
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setApplicationName(u"Halvern Launcher"_s);
}

// Creates only the three base folders of one user below root. The Halvern folders inside them are
// left to whoever writes first, so their owner is the user who wrote.
UserFolders CredentialStoreTest::makeFolders(const QString &name)
{
    UserFolders folders;
    const QString base = root->path() + u'/' + name;
    folders.home = base + u"/home"_s;
    folders.config = base + u"/config"_s;
    folders.data = base + u"/data"_s;
    QDir().mkpath(folders.home);
    QDir().mkpath(folders.config);
    QDir().mkpath(folders.data);
    return folders;
}

void CredentialStoreTest::init()
{
    // Fresh folders for every test: QSettings takes its user path from
    // setPath, the key file its folder from XDG_DATA_HOME.
    root = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/store-XXXXXX"_s);
    // A failure here in init() makes Qt Test leave out the test itself, so no test runs against
    // folders that do not exist.
    QVERIFY(root->isValid());
    user = makeFolders(u"player"_s);
    // setPath() affects only QSettings objects created later, so it has to come before a test
    // makes its first store.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, user.config);
    qputenv("XDG_DATA_HOME", QFile::encodeName(user.data));
}

void CredentialStoreTest::cleanup()
{
    // Qt Test calls cleanup() after failed and skipped tests too, so the folders above the
    // temporary tree do not stay searchable.
    while (!openedFolders.isEmpty()) {
        const SavedMode saved = openedFolders.takeLast();
        ::chmod(saved.path.constData(), saved.mode);
    }
}

// Runs the probe on the given folders, as this user or as uid 65534, and waits for it. Its
// standard output is read as one JSON object and its standard error as the log. The folders are
// passed in separately from each other's users, so a test can combine one user's settings with
// another's key.
ProbeResult CredentialStoreTest::runProbe(const QStringList &arguments, const UserFolders &folders, bool asNobody)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QSettings::setPath() works only inside this process. The probe finds its folders through the
    // environment instead.
    environment.insert(u"HOME"_s, folders.home);
    environment.insert(u"XDG_CONFIG_HOME"_s, folders.config);
    environment.insert(u"XDG_DATA_HOME"_s, folders.data);
    process.setProcessEnvironment(environment);
    if (asNobody) {
        // Reading and searching are granted so that the probe program can be
        // reached wherever the build lies; writing stays with the permissions.
        process.setProgram(QStandardPaths::findExecutable(u"setpriv"_s));
        // Dropping the supplementary groups keeps root's groups from granting write access. A
        // capability can be ambient only if it is inheritable too, so both options are needed for
        // it to survive the start of the probe under an ordinary uid.
        process.setArguments(QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                         u"--inh-caps=+dac_read_search"_s, u"--ambient-caps=+dac_read_search"_s,
                                         QString::fromLocal8Bit(CREDENTIAL_STORE_PROBE)}
                             + arguments);
    } else {
        process.setProgram(QString::fromLocal8Bit(CREDENTIAL_STORE_PROBE));
        process.setArguments(arguments);
    }
    process.start();
    ProbeResult result;
    // False after 60 seconds, and also when the program could not be started. The result then
    // keeps its exit code of -1 and an empty object.
    if (!process.waitForFinished(60000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Output that is not a JSON object gives an empty one, in which a missing text reads as empty
    // and a missing flag as false. Tests that expect empty values therefore check the exit code as
    // well.
    result.result = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    result.log = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Returns why a test as another user cannot run, or an empty string when it can. The text is
// handed back because QSKIP leaves only the function it stands in, so the test itself has to call
// it.
QString CredentialStoreTest::nobodyPreconditions()
{
    if (::geteuid() != 0)
        return u"running as another user needs root"_s;
    if (QStandardPaths::findExecutable(u"setpriv"_s).isEmpty())
        return u"setpriv is not installed"_s;
    // Comes last because it changes modes on disk, which is pointless if one of the other
    // conditions already fails.
    if (!makeSearchableByOthers(root->path(), openedFolders))
        return u"the test's folders cannot be reached by another user"_s;
    return QString();
}

void CredentialStoreTest::firstStart()
{
    CredentialStore store;
    QString error = untouched;
    QCOMPARE(store.loadRefreshToken(error), QString());
    // Having no remembered session is not an error, so the caller's string must not be written at
    // all.
    QCOMPARE(error, untouched);
    QCOMPARE(store.rememberedEmail(), QString());
    QCOMPARE(store.pendingRegistrationUsername(), QString());
    QCOMPARE(store.pendingRegistrationEmail(), QString());
    // With nothing stored the remember flag reads as true, unlike the texts, which read as empty.
    QCOMPARE(store.pendingRegistrationRemember(), true);
    // Reading creates no key.
    QVERIFY(!QFile::exists(user.keyPath()));
}

void CredentialStoreTest::saveAndLoad()
{
    const QString token = u"rt-5b1d0e2c-saveAndLoad-0123456789abcdef"_s;
    CredentialStore store;
    QString error = untouched;
    QVERIFY(store.saveProtectedSession(token, u"Player One"_s, error));
    QCOMPARE(error, untouched);

    const QByteArray ini = readAll(user.iniPath());
    // QSettings writes a QByteArray in this form. A value stored as a string would lack the
    // prefix.
    QVERIFY(ini.contains("protectedRefreshToken=@ByteArray("));
    QVERIFY(ini.contains("rememberedEmail=Player One"));
    QVERIFY(!ini.contains(token.toUtf8()));

    QSettings file(user.iniPath(), QSettings::IniFormat);
    const QVariant stored = file.value(tokenKey);
    QCOMPARE(stored.typeId(), int(QMetaType::QByteArray));
    const QByteArray base64 = stored.toByteArray();
    // fromBase64() skips characters it does not know, so decoding alone would accept a damaged
    // text. Encoding again and comparing shows that the stored text is exact base64.
    QCOMPARE(QByteArray::fromBase64(base64).toBase64(), base64);
    const QByteArray blob = QByteArray::fromBase64(base64);
    // One version byte, a 12-byte nonce, the ciphertext and a 16-byte tag. The ciphertext is as
    // long as the token, and the token is plain ASCII, so size() counts its bytes: 1 + 12 + 40 +
    // 16 = 69.
    QCOMPARE(blob.size(), 1 + 12 + token.size() + 16);
    QCOMPARE(quint8(blob.at(0)), quint8(1));

    QCOMPARE(store.loadRefreshToken(error), token);
    QCOMPARE(error, untouched);
    QCOMPARE(store.rememberedEmail(), u"Player One"_s);

    // A second store has to get everything from the settings and the key, not from anything the
    // first object might hold.
    CredentialStore fresh;
    QCOMPARE(fresh.loadRefreshToken(error), token);
    QCOMPARE(fresh.rememberedEmail(), u"Player One"_s);
    QCOMPARE(error, untouched);
}

void CredentialStoreTest::rememberedAcrossRestart()
{
    // The accented letter is one UTF-16 unit but two bytes in UTF-8, so a length taken in the
    // wrong unit or a lossy conversion would change the token on its way through.
    const QString token = u"rt-9e7d-restart-\u00e9-0123456789abcdef"_s;
    const ProbeResult saved = runProbe({u"save"_s, token, u"Wanderer"_s}, user);
    QCOMPARE(saved.exitCode, 0);
    QCOMPARE(saved.result.value(u"ok"_s).toBool(), true);
    QCOMPARE(saved.result.value(u"error"_s).toString(), QString());

    // The second probe shares nothing with the first except the folders, as after a restart of the
    // program.
    const ProbeResult loaded = runProbe({u"load"_s}, user);
    QCOMPARE(loaded.exitCode, 0);
    QCOMPARE(loaded.result.value(u"token"_s).toString(), token);
    QCOMPARE(loaded.result.value(u"identity"_s).toString(), u"Wanderer"_s);
    QCOMPARE(loaded.result.value(u"error"_s).toString(), QString());

    // And this process, started before the save, reads it as well.
    CredentialStore store;
    QString error;
    QCOMPARE(store.loadRefreshToken(error), token);
    QVERIFY(error.isEmpty());
}

// Each row names a byte of the sealed value and the bit to flip in it. A negative byte counts from
// the end. Together the rows touch each part of the layout that saveAndLoad() measures.
void CredentialStoreTest::tamperedValueIsRefused_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("bit");
    QTest::newRow("version") << 0 << 0;
    QTest::newRow("nonce") << 5 << 3;
    QTest::newRow("ciphertext") << 20 << 7;
    QTest::newRow("tag") << -1 << 1;
}

void CredentialStoreTest::tamperedValueIsRefused()
{
    QFETCH(int, byte);
    QFETCH(int, bit);
    const QString token = u"rt-tamper-0123456789abcdef0123456789"_s;
    CredentialStore store;
    QString error;
    QVERIFY(store.saveProtectedSession(token, u"Player"_s, error));

    QByteArray blob = QByteArray::fromBase64(QSettings(user.iniPath(), QSettings::IniFormat).value(tokenKey).toByteArray());
    // The token has 36 characters, so the value has 1 + 12 + 36 + 16 = 65 bytes and -1 becomes
    // index 64, the last byte of the tag. Index 20 lies in the ciphertext, which covers 13 to 48.
    const qsizetype index = byte >= 0 ? byte : blob.size() + byte;
    // The exclusive or flips exactly one bit, so the value is sure to differ. In the version row 1
    // becomes 0.
    blob[index] = char(blob.at(index) ^ (1 << bit));
    const QByteArray tampered = blob.toBase64();
    {
        // The block ends the life of this QSettings, whose destructor writes the change out before
        // the store loads it.
        QSettings file(user.iniPath(), QSettings::IniFormat);
        file.setValue(tokenKey, tampered);
    }

    // Started only after the save, because creating the first key may log a line of its own and
    // the count below expects exactly one.
    LogCapture log;
    QCOMPARE(store.loadRefreshToken(error), QString());
    QCOMPARE(error, restoreFailed);
    QCOMPARE(log.messages().size(), 1);
    QVERIFY2(log.messages().constFirst().startsWith(
                 u"CryptUnprotectData failed while restoring launcher session; system error "_s),
             qPrintable(log.messages().constFirst()));
    QVERIFY(!log.messages().constFirst().contains(token));

    // The store leaves the value for the caller, who forgets the session.
    QCOMPARE(CredentialStore().rememberedEmail(), u"Player"_s);
    QCOMPARE(QSettings(user.iniPath(), QSettings::IniFormat).value(tokenKey).toByteArray(), tampered);
    store.clearProtectedSession();
    QSettings file(user.iniPath(), QSettings::IniFormat);
    QVERIFY(!file.contains(tokenKey));
    QVERIFY(!file.contains(identityKey));
    QString again = untouched;
    // Once cleared, the same store treats the session as absent and no longer as one that failed
    // to restore.
    QCOMPARE(store.loadRefreshToken(again), QString());
    QCOMPARE(again, untouched);
}

void CredentialStoreTest::foreignKeyIsRefused()
{
    CredentialStore store;
    QString error;
    QVERIFY(store.saveProtectedSession(u"rt-foreign-key-0123456789abcdef0123"_s, u"Player"_s, error));

    QByteArray otherKey(32, '\0');
    // RAND_bytes() returns 1 on success.
    QCOMPARE(RAND_bytes(reinterpret_cast<unsigned char *>(otherKey.data()), 32), 1);
    QFile key(user.keyPath());
    // Truncating keeps the existing file with its owner and mode. The new key thus passes the
    // checks on the file, and the refusal comes from authenticating the value, as the log text
    // below confirms.
    QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(key.write(otherKey), 32);
    key.close();

    LogCapture log;
    QCOMPARE(store.loadRefreshToken(error), QString());
    QCOMPARE(error, restoreFailed);
    QCOMPARE(log.messages().size(), 1);
    QVERIFY(log.messages().constFirst().contains(u"; system error "_s));
    QVERIFY(log.messages().constFirst().contains(u"failed authentication"_s));

    // Also when the key is gone altogether.
    QVERIFY(QFile::remove(user.keyPath()));
    // The string still holds the text of the first refusal, so without clearing it the next
    // comparison would prove nothing.
    error.clear();
    QCOMPARE(store.loadRefreshToken(error), QString());
    QCOMPARE(error, restoreFailed);
    QVERIFY(log.messages().constLast().contains(u"system error 2 (No such file or directory)"_s));
    // Loading must not create a key in place of the lost one, since a new key could not open the
    // stored value.
    QVERIFY(!QFile::exists(user.keyPath()));
}

void CredentialStoreTest::valueFromAnotherUserIsRefused()
{
    // Has to precede makeFolders() and the changes of owner, which work only as root.
    const QString skip = nobodyPreconditions();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));

    // This user's session.
    const QString token = u"rt-other-user-0123456789abcdef012345"_s;
    CredentialStore store;
    QString error;
    QVERIFY(store.saveProtectedSession(token, u"Player"_s, error));
    const QByteArray value = QSettings(user.iniPath(), QSettings::IniFormat).value(tokenKey).toByteArray();

    // Another user with a remembered session of their own...
    const UserFolders other = makeFolders(u"nobody"_s);
    // The folders were created by root. The other user must own them for the probe to save a
    // session and a key there.
    for (const QString &path : {other.home, other.config, other.data})
        QVERIFY(setPathOwner(path, 65534));
    const ProbeResult own = runProbe({u"save"_s, u"rt-nobody-0123456789abcdef0123456789"_s, u"Nobody"_s}, other, true);
    QCOMPARE(own.exitCode, 0);
    QVERIFY2(own.result.value(u"ok"_s).toBool(), qPrintable(own.log));
    struct stat info = {};
    // lstat() does not follow a link, so this is the owner of the key path itself and not of
    // something it points to.
    QCOMPARE(::lstat(QFile::encodeName(other.keyPath()).constData(), &info), 0);
    QCOMPARE(info.st_uid, uid_t(65534));

    // ...finds this user's value copied into their settings.
    {
        QSettings file(other.iniPath(), QSettings::IniFormat);
        file.setValue(tokenKey, value);
    }
    // The settings were just written as root, so the file is handed to the other user again before
    // their probe reads it.
    QVERIFY(setPathOwner(other.iniPath(), 65534));
    const ProbeResult loaded = runProbe({u"load"_s}, other, true);
    QCOMPARE(loaded.exitCode, 0);
    QCOMPARE(loaded.result.value(u"token"_s).toString(), QString());
    QCOMPARE(loaded.result.value(u"error"_s).toString(), restoreFailed);
    QVERIFY2(loaded.log.contains(u"CryptUnprotectData failed while restoring launcher session; system error"_s),
             qPrintable(loaded.log));
    QVERIFY(!loaded.log.contains(token));
    QCOMPARE(QSettings(other.iniPath(), QSettings::IniFormat).value(tokenKey).toByteArray(), value);

    // Nor will that user's launcher open this user's key file.
    const ProbeResult direct = runProbe({u"load"_s}, UserFolders{other.home, other.config, user.data}, true);
    // The settings folder still holds the copied value, so the load gets as far as the key file,
    // which here is the one that really fits. Either an ownership check or the system's own
    // refusal may stop it, hence the two accepted log texts.
    QCOMPARE(direct.result.value(u"error"_s).toString(), restoreFailed);
    QVERIFY2(direct.log.contains(u"is owned by another user"_s) || direct.log.contains(u"Permission denied"_s),
             qPrintable(direct.log));
}

// No keyring, and a data folder the user may not write to: the first key
// cannot be made, so nothing is remembered and nothing reaches the file.
void CredentialStoreTest::keyFileCannotBeCreated()
{
    const QString skip = nobodyPreconditions();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    const UserFolders other = makeFolders(u"nobody"_s);
    // The data folder is left out on purpose and stays with root, which is what keeps the probe
    // from creating its key.
    for (const QString &path : {other.home, other.config})
        QVERIFY(setPathOwner(path, 65534));

    const ProbeResult saved = runProbe({u"save"_s, u"rt-nobody-0123456789abcdef0123456789"_s, u"Nobody"_s}, other, true);
    // The probe exits with 0 although the save was refused. The outcome of the save is in the ok
    // field.
    QCOMPARE(saved.exitCode, 0);
    QCOMPARE(saved.result.value(u"ok"_s).toBool(), false);
    QCOMPARE(saved.result.value(u"error"_s).toString(), rememberFailed);
    QVERIFY2(saved.log.contains(u"CryptProtectData failed while remembering launcher session; system error"_s),
             qPrintable(saved.log));
    QVERIFY(!saved.log.contains(u"rt-nobody-0123456789abcdef0123456789"_s));
    QVERIFY(!QFile::exists(other.keyPath()));
    QVERIFY(!QSettings(other.iniPath(), QSettings::IniFormat).contains(tokenKey));

    const ProbeResult loaded = runProbe({u"load"_s}, other, true);
    QCOMPARE(loaded.exitCode, 0);
    QCOMPARE(loaded.result.value(u"token"_s).toString(), QString());
    QCOMPARE(loaded.result.value(u"identity"_s).toString(), QString());
    // Since the failed save stored nothing, loading finds no session and reports no error, in
    // contrast to a value that cannot be opened.
    QCOMPARE(loaded.result.value(u"error"_s).toString(), QString());
}

// All three rows decode to zero bytes: fromBase64() skips the exclamation marks, and padding alone
// carries no data.
void CredentialStoreTest::emptyStoredValue_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("only invalid characters") << QByteArray("!!!!");
    QTest::newRow("only padding") << QByteArray("====");
}

void CredentialStoreTest::emptyStoredValue()
{
    QFETCH(QByteArray, value);
    {
        QSettings file(user.iniPath(), QSettings::IniFormat);
        file.setValue(tokenKey, value);
    }
    CredentialStore store;
    QString error = untouched;
    LogCapture log;
    QCOMPARE(store.loadRefreshToken(error), QString());
    // A value that decodes to nothing counts as no session, so it brings neither an error text nor
    // a log line.
    QCOMPARE(error, untouched);
    QVERIFY(log.messages().isEmpty());
}

void CredentialStoreTest::clearing()
{
    CredentialStore store;
    QString error;
    QVERIFY(store.saveProtectedSession(u"rt-clearing-0123456789abcdef01234567"_s, u"Player"_s, error));
    QVERIFY(store.savePendingRegistration(u"newbie"_s, u"newbie@example.org"_s, false, error));
    {
        QSettings file(user.iniPath(), QSettings::IniFormat);
        // A setting that is not the store's own, to show that clearing removes single keys and not
        // the whole file.
        file.setValue(u"games/varnoke-2006/language"_s, u"fr"_s);
    }

    store.clearProtectedSession();
    {
        QSettings file(user.iniPath(), QSettings::IniFormat);
        QVERIFY(!file.contains(tokenKey));
        QVERIFY(!file.contains(identityKey));
        for (const QString &key : pendingKeys)
            QVERIFY(file.contains(key));
        QCOMPARE(file.value(u"games/varnoke-2006/language"_s).toString(), u"fr"_s);
    }
    QCOMPARE(store.rememberedEmail(), QString());
    QCOMPARE(store.pendingRegistrationUsername(), u"newbie"_s);

    // The session was cleared above and has to be there again, so that clearing the registration
    // can be seen to leave it alone.
    QVERIFY(store.saveProtectedSession(u"rt-clearing-0123456789abcdef01234567"_s, u"Player"_s, error));
    store.clearPendingRegistration();
    {
        QSettings file(user.iniPath(), QSettings::IniFormat);
        QVERIFY(file.contains(tokenKey));
        QVERIFY(file.contains(identityKey));
        for (const QString &key : pendingKeys)
            QVERIFY(!file.contains(key));
    }
    QCOMPARE(store.pendingRegistrationUsername(), QString());
    QCOMPARE(store.pendingRegistrationEmail(), QString());
    // false was saved at the start, so true can only be the default for a missing key.
    QCOMPARE(store.pendingRegistrationRemember(), true);
    QCOMPARE(store.rememberedEmail(), u"Player"_s);
}

void CredentialStoreTest::pendingRegistration()
{
    CredentialStore store;
    QString error = untouched;
    // The blanks around the name must come back as they were given, so nothing may trim it.
    QVERIFY(store.savePendingRegistration(u" newbie "_s, u"newbie@example.org"_s, false, error));
    QCOMPARE(error, untouched);

    CredentialStore fresh;
    QCOMPARE(fresh.pendingRegistrationUsername(), u" newbie "_s);
    QCOMPARE(fresh.pendingRegistrationEmail(), u"newbie@example.org"_s);
    // false differs from the default, so this cannot pass when the flag was not stored.
    QCOMPARE(fresh.pendingRegistrationRemember(), false);

    QVERIFY(store.savePendingRegistration(u"other"_s, u"other@example.org"_s, true, error));
    // This store was created before the second save and still sees it, so a store must not keep
    // the values it read earlier.
    QCOMPARE(fresh.pendingRegistrationRemember(), true);
    QCOMPARE(fresh.pendingRegistrationUsername(), u"other"_s);
    // Nothing of the registration is sealed.
    QVERIFY(!QFile::exists(user.keyPath()));
}

void CredentialStoreTest::protectionFailureWritesNothing()
{
    CredentialStore store;
    QString error;
    QVERIFY(store.savePendingRegistration(u"newbie"_s, u"newbie@example.org"_s, true, error));
    QVERIFY(store.saveProtectedSession(u"rt-first-0123456789abcdef0123456789"_s, u"First"_s, error));
    // The whole file is kept and later compared byte for byte, which also covers the registration
    // and the first session.
    const QByteArray before = readAll(user.iniPath());
    // The key must exist before its mode can be changed, so this follows the first save. Read
    // access for group and others is enough for the store to refuse the key.
    QVERIFY(::chmod(QFile::encodeName(user.keyPath()).constData(), 0644) == 0);

    LogCapture log;
    error.clear();
    QVERIFY(!store.saveProtectedSession(u"rt-second-0123456789abcdef012345678"_s, u"Second"_s, error));
    QCOMPARE(error, rememberFailed);
    QCOMPARE(log.messages().size(), 1);
    QVERIFY2(log.messages().constFirst().startsWith(
                 u"CryptProtectData failed while remembering launcher session; system error key file "_s),
             qPrintable(log.messages().constFirst()));
    QVERIFY(log.messages().constFirst().contains(u"accessible by group or others (mode 0644)"_s));
    QCOMPARE(readAll(user.iniPath()), before);
    // The identity belongs to the token. Replacing it alone would show Second next to the session
    // of First.
    QCOMPARE(store.rememberedEmail(), u"First"_s);
}

void CredentialStoreTest::failedSaveNeverReachesTheFile()
{
    const QString token = u"rt-failed-save-0123456789abcdef012345"_s;
    CredentialStore store;
    QString error;
    // Besides storing something, this creates the folder of the INI file, which mkdir() below
    // needs because it does not create parents.
    QVERIFY(store.savePendingRegistration(u"before"_s, u"before@example.org"_s, true, error));
    QVERIFY(QFile::remove(user.iniPath()));
    // A folder where the file should be: no write succeeds, not even as root.
    QVERIFY(QDir().mkdir(user.iniPath()));

    {
        LogCapture log;
        error.clear();
        QVERIFY(!store.saveProtectedSession(token, u"Player"_s, error));
        // The token could be protected and only the writing failed, so the text is saveFailed and
        // not rememberFailed.
        QCOMPARE(error, saveFailed);
        // The first save also creates the key, in the file since no keyring
        // answers here, and says so once.
        const QStringList lines = log.messages();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith(fileOnly), qPrintable(lines.at(0)));
        QCOMPARE(lines.at(1), u"QSettings failed while saving protected launcher session; status QSettings::AccessError"_s);

        error.clear();
        QVERIFY(!store.savePendingRegistration(u"newbie"_s, u"newbie@example.org"_s, false, error));
        QCOMPARE(error, pendingFailed);
        QCOMPARE(log.messages().constLast(),
                 u"QSettings failed while saving pending launcher registration; status QSettings::AccessError"_s);
    }

    // The file can be written again; another settings object of this process
    // saves something of its own.
    QVERIFY(QDir().rmdir(user.iniPath()));
    {
        // Names the same file as the store does. QSettings objects on one file share their pending
        // changes within a process, so a value left over from a failed save would be written out
        // by this sync().
        QSettings other(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s);
        other.setValue(u"launcher/hasStarted"_s, true);
        other.sync();
        QCOMPARE(other.status(), QSettings::NoError);
    }
    const QByteArray ini = readAll(user.iniPath());
    QVERIFY2(ini.contains("hasStarted=true"), ini.constData());
    // Looks for the group name, which covers the session and registration keys at once.
    QVERIFY2(!ini.contains("authentication"), ini.constData());
    QCOMPARE(store.rememberedEmail(), QString());
    QCOMPARE(store.pendingRegistrationUsername(), QString());
    QCOMPARE(store.pendingRegistrationRemember(), true);

    // One failed save leaves no trace on the next ones.
    error = untouched;
    // The key made during the failed save is in place by now, and the store object is the same one
    // that failed.
    QVERIFY(store.saveProtectedSession(token, u"Player"_s, error));
    QVERIFY(store.savePendingRegistration(u"newbie"_s, u"newbie@example.org"_s, false, error));
    QCOMPARE(error, untouched);
    {
        // Whatever syncs next keeps them.
        QSettings other(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s);
        other.setValue(u"launcher/hasStarted"_s, false);
    }
    CredentialStore fresh;
    QCOMPARE(fresh.loadRefreshToken(error), token);
    QCOMPARE(fresh.rememberedEmail(), u"Player"_s);
    QCOMPARE(fresh.pendingRegistrationUsername(), u"newbie"_s);
    QCOMPARE(error, untouched);
}

void CredentialStoreTest::readOnlySettingsFile()
{
    const QString skip = nobodyPreconditions();
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));

    // Another user whose settings file (and its folder) they may read but not write.
    const UserFolders other = makeFolders(u"readonly"_s);
    // The config folder is not handed over, so it and the settings file created below stay with
    // root. Home and data are writable for the other user.
    QVERIFY(setPathOwner(other.home, 65534));
    QVERIFY(setPathOwner(other.data, 65534));
    {
        QSettings file(other.iniPath(), QSettings::IniFormat);
        file.setValue(u"launcher/hasStarted"_s, true);
    }
    QVERIFY(::chmod(QFile::encodeName(other.iniPath()).constData(), 0644) == 0);
    const QByteArray before = readAll(other.iniPath());

    const ProbeResult pending =
        runProbe({u"save-pending"_s, u"newbie"_s, u"newbie@example.org"_s, u"false"_s}, other, true);
    QCOMPARE(pending.exitCode, 0);
    // The default of true makes a missing ok field fail the test, where a plain toBool() would
    // read it as the expected false.
    QCOMPARE(pending.result.value(u"ok"_s).toBool(true), false);
    QCOMPARE(pending.result.value(u"error"_s).toString(), pendingFailed);
    QVERIFY2(pending.log.contains(
                 u"QSettings failed while saving pending launcher registration; status QSettings::AccessError"_s),
             qPrintable(pending.log));

    const QString token = u"rt-read-only-0123456789abcdef0123456"_s;
    const ProbeResult session = runProbe({u"save"_s, token, u"Player"_s}, other, true);
    QCOMPARE(session.exitCode, 0);
    QCOMPARE(session.result.value(u"ok"_s).toBool(true), false);
    // The data folder is writable, so the key can be made and the token protected. This leaves the
    // settings file as the only cause of failure.
    QCOMPARE(session.result.value(u"error"_s).toString(), saveFailed);
    QVERIFY2(session.log.contains(
                 u"QSettings failed while saving protected launcher session; status QSettings::AccessError"_s),
             qPrintable(session.log));
    QVERIFY(!session.log.contains(token));
    QCOMPARE(readAll(other.iniPath()), before);
}

void CredentialStoreTest::frenchTexts()
{
    QTranslator translator;
    QVERIFY(translator.load(u":/i18n/tarnwick_fr.qm"_s));
    QCoreApplication::installTranslator(&translator);
    // Takes the translator out also when a failed check returns early, so that the other tests
    // meet the English texts again.
    const auto removeTranslator = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

    LogCapture log;
    CredentialStore store;
    QString error;
    // Makes the key file whose mode is changed next.
    QVERIFY(store.saveProtectedSession(u"rt-french-0123456789abcdef0123456789"_s, u"Joueur"_s, error));

    QVERIFY(::chmod(QFile::encodeName(user.keyPath()).constData(), 0640) == 0);
    QVERIFY(!store.saveProtectedSession(u"rt-french-0123456789abcdef0123456789"_s, u"Joueur"_s, error));
    QCOMPARE(error, u"L’option « Se souvenir de moi » n’a pas pu être activée sur cet ordinateur."_s);

    // The same open mode stops loading too, so the restore text can be checked without damaging
    // the value.
    QCOMPARE(store.loadRefreshToken(error), QString());
    QCOMPARE(error, u"Votre connexion mémorisée n’a pas pu être restaurée. Veuillez vous reconnecter."_s);
    // With the mode back in order, protecting works again and the next save gets as far as the
    // settings file, which brings up the other error text.
    QVERIFY(::chmod(QFile::encodeName(user.keyPath()).constData(), 0600) == 0);

    QVERIFY(QFile::remove(user.iniPath()));
    QVERIFY(QDir().mkdir(user.iniPath()));
    QVERIFY(!store.saveProtectedSession(u"rt-french-0123456789abcdef0123456789"_s, u"Joueur"_s, error));
    QCOMPARE(error, u"Votre connexion n’a pas pu être mémorisée."_s);
    QVERIFY(!store.savePendingRegistration(u"nouveau"_s, u"nouveau@example.org"_s, true, error));
    QCOMPARE(error, u"La configuration du compte n’a pas pu être mémorisée. Veuillez réessayer."_s);

    // Log lines stay English.
    for (const QString &line : log.messages())
        QVERIFY2(line.startsWith(u"Crypt"_s) || line.startsWith(u"QSettings failed"_s) || line.startsWith(fileOnly),
                 qPrintable(line));
}

void CredentialStoreTest::secretsNeverInTheClear()
{
    const QString canary = u"canary-7c41f0aa-refresh-token-9d2e"_s;
    // The token as UTF-8, as the UTF-16 bytes QString holds in memory (34 characters, 68 bytes),
    // and as base64 and hex of the UTF-8 form. A plain search for the text would miss the last
    // three.
    const QList<QByteArray> forms = {canary.toUtf8(),
                                     QByteArray(reinterpret_cast<const char *>(canary.utf16()), canary.size() * 2),
                                     canary.toUtf8().toBase64(), canary.toUtf8().toHex()};

    LogCapture log;
    {
        CredentialStore store;
        QString error;
        QVERIFY(store.saveProtectedSession(canary, u"Player"_s, error));
        QCOMPARE(store.loadRefreshToken(error), canary);
        QVERIFY(store.savePendingRegistration(u"newbie"_s, u"newbie@example.org"_s, true, error));
    }
    // The probe works on the same folders, so its files and its log are covered by the checks
    // below as well.
    const ProbeResult saved = runProbe({u"save"_s, canary, u"Player"_s}, user);
    QVERIFY(saved.result.value(u"ok"_s).toBool());
    const ProbeResult loaded = runProbe({u"load"_s}, user);
    QCOMPARE(loaded.result.value(u"token"_s).toString(), canary);
    {
        // Failure paths log, but never the token.
        CredentialStore store;
        QString error;
        // Mode 0604 gives others read access, which makes both the save and the load fail and log.
        QVERIFY(::chmod(QFile::encodeName(user.keyPath()).constData(), 0600 | 0004) == 0);
        QVERIFY(!store.saveProtectedSession(canary, u"Player"_s, error));
        QCOMPARE(store.loadRefreshToken(error), QString());
        QVERIFY(::chmod(QFile::encodeName(user.keyPath()).constData(), 0600) == 0);
    }

    QStringList logLines = log.messages();
    logLines << saved.log << loaded.log;
    for (const QString &line : std::as_const(logLines))
        QVERIFY2(!line.contains(canary), qPrintable(line));

    // Every file below the test's folders: this test's own and the ones the
    // test run was given.
    QStringList folders = {root->path(), QDir::tempPath()};
    // Unset variables are skipped. Folders may lie inside one another, in which case a file is
    // simply read more than once.
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = qEnvironmentVariable(variable);
        if (!path.isEmpty())
            folders << path;
    }
    const QByteArray key = readAll(user.keyPath());
    // This check matters for the search below: contains() is true for an empty array, so a key
    // that could not be read would seem to be in each file.
    QCOMPARE(key.size(), 32);
    int scanned = 0;
    for (const QString &folder : std::as_const(folders)) {
        // The Hidden filter adds dot files, which would otherwise be passed over.
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QByteArray content = readAll(path);
            ++scanned;
            for (const QByteArray &form : forms)
                QVERIFY2(!content.contains(form), qPrintable(path));
            // The key file is the one place where the key may stand. Elsewhere neither its raw
            // bytes nor its base64 form may turn up.
            if (path != user.keyPath())
                QVERIFY2(!content.contains(key) && !content.contains(key.toBase64()), qPrintable(path));
        }
    }
    // At least the settings file and the key file must have been met. Without a lower limit the
    // test would also pass after looking at nothing.
    QVERIFY(scanned >= 2);
    // Shows that a sealed session was still stored during the search, so the token was not missing
    // merely because nothing had been saved.
    QVERIFY(readAll(user.iniPath()).contains("protectedRefreshToken=@ByteArray("));
}

// Provides a main() with a QCoreApplication, so no display is needed. The include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CredentialStoreTest)
#include "tst_credential_store.moc"
