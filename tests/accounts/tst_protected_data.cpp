/*
 * Runs ProtectedData against real files: protect seals bytes under a description, unprotect opens
 * them again, and a key file in the user's data folder ties the two together. init() gives every
 * run a fresh data folder, so a key file exists only once a test has made one. The refusal tests
 * first seal a good blob, then change one thing, such as a bit, the description, the key or the
 * key file itself, and check the result, the text of lastError() and that the output is emptied.
 * The helpers look at and plant files without going through ProtectedData, so that its work is
 * judged from outside.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/rand.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/ProtectedData.h"

using namespace Qt::StringLiterals;
using Platform::ProtectedData;

namespace {

// descriptionIsBound() spells out a text of the same length that differs only in the last letter.
// A change here needs the same change there, or that check gets weaker.
const QString description = u"Halvern launcher refresh token"_s;

// Uses lstat, so a symbolic link is reported as itself and not as its target; refusedKeyFiles()
// relies on this to see that a planted link stayed in place. On failure the mode is 0, which is no
// regular file and matches none of the expected permissions.
struct stat lstatOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        info.st_mode = 0;
    return info;
}

// Gives an empty array both for an empty file and for one that can't be opened, so callers compare
// with contents that aren't empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    // Removing the name first gives the path a file of its own: opening it for writing would
    // otherwise follow a symbolic link, or overwrite a file shared with a hard link.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    file.close();
    // The mode is set by chmod after the file exists, so the umask has no part in it and a row
    // gets exactly the bits it asks for.
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QByteArray randomKey()
{
    QByteArray key(ProtectedData::keySize, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), int(key.size()));
    return key;
}

} // namespace

// A slot with a _data twin runs once for each row of that twin, and init() comes before each of
// these runs. initTestCase() runs once, ahead of them all.
class ProtectedDataTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void keyFileCreatedPrivately();
    void givenKey_data();
    void givenKey();
    void roundTrip_data();
    void roundTrip();
    void blobLayout();
    void everyChangedBitIsRefused();
    void truncatedOrExtendedBlobIsRefused();
    void descriptionIsBound();
    void foreignKeyIsRefused();
    void unprotectNeverCreatesAKey();
    void refusedKeyFiles_data();
    void refusedKeyFiles();
    void removedKeyLeavesNoCopy();

private:
    // Owns the current data folder. init() replaces it, and the folder of the run before is
    // deleted with its key at that moment.
    std::unique_ptr<QTemporaryDir> dataHome;
    QString keyPath;
};

void ProtectedDataTest::initTestCase()
{
    // These two names are the two folder levels below the data folder in keyPath, so they must
    // agree with the path put together in init().
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setApplicationName(u"Halvern Launcher"_s);
}

void ProtectedDataTest::init()
{
    // Every test starts without a key: a data folder of its own. Its "%1"
    // stands for a login name that holds one: messages show the path as it is.
    dataHome = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/data-%1-XXXXXX"_s);
    QVERIFY(dataHome->isValid());
    // Has to be set before a test makes its ProtectedData, as the default key path is found
    // through this variable. It needs no resetting, because the next init() overwrites it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome->path()));
    keyPath = dataHome->path() + u"/Halvern/Halvern Launcher/protected-data.key"_s;
}

void ProtectedDataTest::keyFileCreatedPrivately()
{
    // With a umask of 0 the system takes no permission bits away, so the 0600 and 0700 checked
    // below can only come from the modes the code asked for itself.
    const mode_t previousMask = ::umask(0);
    ProtectedData data;
    QCOMPARE(data.keyFilePath(), keyPath);
    // Making the object and asking for its path must leave the disk alone; the key file comes with
    // the first protect.
    QVERIFY(!QFile::exists(keyPath));

    QByteArray blob;
    const bool sealed = data.protect("token", description, blob);
    ::umask(previousMask);
    QVERIFY2(sealed, qPrintable(data.lastError()));

    const struct stat info = lstatOf(keyPath);
    QVERIFY(S_ISREG(info.st_mode));
    // The mask 07777 keeps the set-user, set-group and sticky bits besides the nine permission
    // bits, so one of those would fail the comparison too.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QCOMPARE(info.st_uid, ::geteuid());
    QCOMPARE(qint64(info.st_size), qint64(ProtectedData::keySize));
    // The folders made for it are the user's alone too.
    QCOMPARE(lstatOf(dataHome->path() + u"/Halvern"_s).st_mode & 07777, mode_t(0700));
    QCOMPARE(lstatOf(dataHome->path() + u"/Halvern/Halvern Launcher"_s).st_mode & 07777, mode_t(0700));
    // Nothing but the key is left behind.
    QCOMPARE(QDir(dataHome->path() + u"/Halvern/Halvern Launcher"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{u"protected-data.key"_s});

    // The next protect uses the same key.
    const QByteArray key = readAll(keyPath);
    QByteArray second;
    QVERIFY(data.protect("other", description, second));
    QCOMPARE(readAll(keyPath), key);
}

void ProtectedDataTest::givenKey_data()
{
    QTest::addColumn<int>("keyBytes");
    QTest::newRow("32 bytes") << 32;
    QTest::newRow("31 bytes refused") << 31;
    QTest::newRow("empty refused") << 0;
}

void ProtectedDataTest::givenKey()
{
    QFETCH(int, keyBytes);
    // left(32) keeps the whole key, left(31) makes it one byte short and left(0) empties it. Only
    // the first is accepted.
    const QByteArray key = randomKey().left(keyBytes);
    ProtectedData data = ProtectedData::withKey(key);
    QByteArray blob;
    const bool sealed = data.protect("token", description, blob);
    // A given key never touches the key file.
    QVERIFY(!QFile::exists(keyPath));
    // A key of the wrong length shows up at protect, not when the object is made: the blob stays
    // empty and the message names the 32 bytes needed.
    if (keyBytes != ProtectedData::keySize) {
        QVERIFY(!sealed);
        QVERIFY(blob.isEmpty());
        QVERIFY(data.lastError().contains(u"32"_s));
        return;
    }
    QVERIFY2(sealed, qPrintable(data.lastError()));
    QByteArray plain;
    QVERIFY(ProtectedData::withKey(key).unprotect(blob, description, plain));
    QCOMPARE(plain, QByteArray("token"));
    // The same blob format as under a key file holding the same key.
    QVERIFY(QDir().mkpath(QFileInfo(keyPath).absolutePath()));
    // Plants the given key where a default object looks for it. The folder had to be made by hand,
    // since nothing has created a key file yet, and the mode must be 0600, as a wider one is
    // refused.
    QVERIFY(writeFile(keyPath, key, 0600));
    plain.clear();
    QVERIFY(ProtectedData().unprotect(blob, description, plain));
    QCOMPARE(plain, QByteArray("token"));
    QVERIFY(!ProtectedData::withKey(randomKey()).unprotect(blob, description, plain));
}

void ProtectedDataTest::roundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("token") << QByteArray("rt_0123456789abcdef0123456789abcdef");
    // The length 5 is passed along because a plain C string would end at the first zero byte and
    // leave an empty array.
    QTest::newRow("binary with zeros") << QByteArray("\0\1\2\0\xff", 5);
    QTest::newRow("utf-8") << u"jeton-\u00e9t\u00e9-\u20ac"_s.toUtf8();
    QTest::newRow("4 KiB") << QByteArray(4096, 'k');
}

void ProtectedDataTest::roundTrip()
{
    QFETCH(QByteArray, plain);
    ProtectedData data;
    QByteArray blob;
    QVERIFY2(data.protect(plain, description, blob), qPrintable(data.lastError()));

    // A fresh object over the same folder opens it, as after a restart.
    ProtectedData reopened;
    // Filled beforehand so that an output that is appended to, or left alone in the empty row,
    // shows up as a difference.
    QByteArray opened("left over");
    QVERIFY2(reopened.unprotect(blob, description, opened), qPrintable(reopened.lastError()));
    QCOMPARE(opened, plain);
    QVERIFY(reopened.lastError().isEmpty());
}

void ProtectedDataTest::blobLayout()
{
    const QByteArray canary("canary-3f1e9c7a-refresh-token");
    ProtectedData data;
    QByteArray first;
    QByteArray second;
    QVERIFY(data.protect(canary, description, first));
    QVERIFY(data.protect(canary, description, second));

    // The sealed text is as long as the plain one, here 29 bytes, with no padding; the rest is one
    // leading byte, the nonce and the tag.
    QCOMPARE(first.size(), 1 + ProtectedData::nonceSize + canary.size() + ProtectedData::tagSize);
    QCOMPARE(quint8(first.at(0)), quint8(1));
    // A fresh nonce every time.
    QVERIFY(first.mid(1, ProtectedData::nonceSize) != second.mid(1, ProtectedData::nonceSize));
    QVERIFY(first != second);
    QVERIFY(!first.contains(canary));
    QVERIFY(!first.contains(canary.left(8)));
    // Neither the blob nor the key file carries the description or the key.
    QVERIFY(!first.contains(description.toUtf8()));
    // Fails as well when the key file can't be read, since readAll() then gives an empty array and
    // every array contains that one.
    QVERIFY(!first.contains(readAll(keyPath)));
}

void ProtectedDataTest::everyChangedBitIsRefused()
{
    ProtectedData data;
    QByteArray blob;
    QVERIFY(data.protect("a short token", description, blob));

    // Walks over all bytes of the blob, the leading byte, nonce and tag included, and flips one
    // bit at a time: with bit 3 the mask is 1 << 3 = 8.
    for (qsizetype byte = 0; byte < blob.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray changed = blob;
            changed[byte] = char(changed.at(byte) ^ (1 << bit));
            // Set anew in each round, so that the empty output below is the work of this very
            // call.
            QByteArray plain("not cleared");
            const bool opened = data.unprotect(changed, description, plain);
            QVERIFY2(!opened, qPrintable(u"byte %1 bit %2 went unnoticed"_s.arg(byte).arg(bit)));
            QVERIFY(plain.isEmpty());
            QVERIFY(!data.lastError().isEmpty());
        }
    }
    QByteArray plain;
    // The untouched blob still opens with the same object, so the refusals above came from the
    // changed bits and left no lasting state behind.
    QVERIFY(data.unprotect(blob, description, plain));
    QCOMPARE(plain, QByteArray("a short token"));
}

void ProtectedDataTest::truncatedOrExtendedBlobIsRefused()
{
    ProtectedData data;
    QByteArray blob;
    QVERIFY(data.protect("token", description, blob));
    QByteArray plain;
    // Tries every shorter length from 0 up, including those too short to hold even the nonce and
    // the tag.
    for (qsizetype size = 0; size < blob.size(); ++size)
        QVERIFY2(!data.unprotect(blob.left(size), description, plain), qPrintable(QString::number(size)));
    QVERIFY(!data.unprotect(blob + '\0', description, plain));
    QVERIFY(plain.isEmpty());
}

void ProtectedDataTest::descriptionIsBound()
{
    ProtectedData data;
    QByteArray blob;
    QVERIFY(data.protect("token", description, blob));
    QByteArray plain;
    QVERIFY(!data.unprotect(blob, u"Halvern launcher refresh tokem"_s, plain));
    QVERIFY(!data.unprotect(blob, QString(), plain));
    QVERIFY(data.lastError().contains(u"failed authentication"_s));
    QVERIFY(plain.isEmpty());
}

void ProtectedDataTest::foreignKeyIsRefused()
{
    ProtectedData data;
    QByteArray blob;
    QVERIFY(data.protect("token", description, blob));

    // Another user's key file, elsewhere.
    QTemporaryDir otherHome(QDir::tempPath() + u"/other-XXXXXX"_s);
    // Given a path, the object keeps its key file there and not in the data folder, so two
    // different keys exist side by side and each blob is tried under the other one.
    ProtectedData other(otherHome.path() + u"/protected-data.key"_s);
    QByteArray otherBlob;
    QVERIFY(other.protect("token", description, otherBlob));
    QByteArray plain;
    QVERIFY(!other.unprotect(blob, description, plain));
    QVERIFY2(other.lastError().contains(u"failed authentication"_s), qPrintable(other.lastError()));
    QVERIFY(!data.unprotect(otherBlob, description, plain));

    // The same path with a new key in it.
    QVERIFY(writeFile(keyPath, randomKey(), 0600));
    // The object that sealed the blob has used the old key already. That it refuses now shows that
    // it reads the key file again for each call.
    QVERIFY(!data.unprotect(blob, description, plain));
    QVERIFY(data.lastError().contains(u"failed authentication"_s));
    QVERIFY(plain.isEmpty());
}

void ProtectedDataTest::unprotectNeverCreatesAKey()
{
    ProtectedData data;
    // Has a plausible length and the leading byte 1 that blobLayout() expects, so the missing key
    // file is what gets reported and not the shape of the blob.
    QByteArray blob(1 + ProtectedData::nonceSize + 4 + ProtectedData::tagSize, '\1');
    QByteArray plain;
    QVERIFY(!data.unprotect(blob, description, plain));
    QVERIFY2(data.lastError().startsWith(u"2 (No such file or directory)"_s), qPrintable(data.lastError()));
    QVERIFY(!QFile::exists(keyPath));
}

void ProtectedDataTest::refusedKeyFiles_data()
{
    // The kind tells refusedKeyFiles() what to put at the key path, and the reason is the part of
    // the message it looks for. A number inside a kind is read from the text, so its form matters.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("group readable") << u"mode 0640"_s << u"accessible by group or others (mode 0640)"_s;
    QTest::newRow("world readable") << u"mode 0644"_s << u"accessible by group or others (mode 0644)"_s;
    QTest::newRow("other readable only") << u"mode 0604"_s << u"accessible by group or others (mode 0604)"_s;
    QTest::newRow("group executable") << u"mode 0610"_s << u"accessible by group or others (mode 0610)"_s;
    QTest::newRow("symlink to a private key") << u"symlink"_s << u"is a symbolic link"_s;
    QTest::newRow("dangling symlink") << u"dangling symlink"_s << u"is a symbolic link"_s;
    QTest::newRow("directory") << u"directory"_s << u"is not a regular file"_s;
    QTest::newRow("fifo") << u"fifo"_s << u"is not a regular file"_s;
    QTest::newRow("31 bytes") << u"size 31"_s << u"does not hold a 32-byte key"_s;
    QTest::newRow("33 bytes") << u"size 33"_s << u"does not hold a 32-byte key"_s;
    QTest::newRow("empty") << u"size 0"_s << u"does not hold a 32-byte key"_s;
    QTest::newRow("another owner") << u"owner"_s << u"is owned by another user (uid 65534)"_s;
}

void ProtectedDataTest::refusedKeyFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    if (kind == u"owner"_s && ::geteuid() != 0)
        QSKIP("giving the key file to another user needs root");

    ProtectedData data;
    QByteArray blob;
    QVERIFY(data.protect("token", description, blob));
    const QByteArray key = readAll(keyPath);
    const QByteArray path = QFile::encodeName(keyPath);
    const QString elsewhere = dataHome->path() + u"/planted.key"_s;

    if (kind.startsWith(u"mode "_s)) {
        // mid(5) skips the word and its blank, and the rest is read as octal: "mode 0640" gives
        // 0640, not decimal 640.
        QVERIFY(::chmod(path.constData(), mode_t(kind.mid(5).toUInt(nullptr, 8))) == 0);
    } else if (kind == u"symlink"_s) {
        QVERIFY(writeFile(elsewhere, key, 0600));
        QVERIFY(QFile::remove(keyPath));
        QVERIFY(QFile::link(elsewhere, keyPath));
    } else if (kind == u"dangling symlink"_s) {
        QVERIFY(QFile::remove(keyPath));
        // Nothing was written at the target, so the link dangles. Protecting must not create a key
        // through it.
        QVERIFY(QFile::link(elsewhere, keyPath));
    } else if (kind == u"directory"_s) {
        QVERIFY(QFile::remove(keyPath));
        QVERIFY(QDir().mkdir(keyPath));
    } else if (kind == u"fifo"_s) {
        QVERIFY(QFile::remove(keyPath));
        // A blocking open of a FIFO for reading waits for a writer, and none comes here: code that
        // opened it that way would hang and not just fail.
        QVERIFY(::mkfifo(path.constData(), 0600) == 0);
    } else if (kind.startsWith(u"size "_s)) {
        const int size = kind.mid(5).toInt();
        // Two copies of the key give 64 bytes, enough to cut 33 from; 31 and 0 are cut from the
        // same bytes.
        QVERIFY(writeFile(keyPath, (key + key).left(size), 0600));
    } else if (kind == u"owner"_s) {
        QVERIFY(::chown(path.constData(), 65534, 65534) == 0);
    }
    // Taken after the planting and before the calls, so the comparison at the end covers both
    // unprotect and protect.
    const struct stat before = lstatOf(keyPath);

    QByteArray plain;
    QVERIFY(!data.unprotect(blob, description, plain));
    QVERIFY2(data.lastError().contains(reason), qPrintable(data.lastError()));
    QVERIFY2(data.lastError().contains(keyPath), qPrintable(data.lastError()));
    QVERIFY(plain.isEmpty());

    // Protecting refuses too and never replaces what is there.
    QByteArray newBlob("stale");
    QVERIFY(!data.protect("token", description, newBlob));
    QVERIFY2(data.lastError().contains(reason), qPrintable(data.lastError()));
    QVERIFY(newBlob.isEmpty());
    const struct stat after = lstatOf(keyPath);
    // The same inode number means the entry was neither replaced nor made again, which equal
    // contents alone would not show.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_size, before.st_size);
    // In the symlink row the target must still hold the planted key. The other rows plant no such
    // file and pass by the first half.
    QVERIFY(!QFile::exists(elsewhere) || readAll(elsewhere) == key);
}

// A process killed while it created the key file leaves the key under its
// temporary name too (a second name once the key is linked into place): once
// the key file goes, so do those copies, and nothing else.
void ProtectedDataTest::removedKeyLeavesNoCopy()
{
    ProtectedData data;
    QByteArray key;
    QVERIFY2(data.createKeyFile(key), qPrintable(data.lastError()));
    const QString folder = QFileInfo(keyPath).absolutePath();
    // Four neighbours of the key file: a second name of the same key and a lone file with another
    // key, both ending in 16 hex digits, must go. A symbolic link with such a name and a file
    // whose ending isn't hex must stay.
    const QString copy = keyPath + u".new-50a510b5e390600b"_s;
    const QString unlinked = keyPath + u".new-0123456789abcdef"_s;
    const QString link = keyPath + u".new-fedcba9876543210"_s;
    const QString other = keyPath + u".new-notours"_s;
    const QString outside = dataHome->filePath(u"outside"_s);
    // A hard link and no copy: both names lead to the same bytes, so removing the key file alone
    // would leave the key readable under this one.
    QCOMPARE(::link(QFile::encodeName(keyPath).constData(), QFile::encodeName(copy).constData()), 0);
    QVERIFY(writeFile(unlinked, randomKey(), 0600));
    QVERIFY(writeFile(outside, "outside", 0600));
    QVERIFY(QFile::link(outside, link));
    QVERIFY(writeFile(other, "not ours", 0600));

    QVERIFY2(data.removeKeyFile(), qPrintable(data.lastError()));
    // The listing is sorted by name, which puts the link before the other file, and the System
    // flag makes broken links show up as well. Finally the link's target must be unharmed.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             (QStringList{QFileInfo(link).fileName(), QFileInfo(other).fileName()}));
    QCOMPARE(readAll(outside), QByteArray("outside"));
}

// A QCoreApplication is enough here, so no display is needed. The moc file is included because the
// Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(ProtectedDataTest)
#include "tst_protected_data.moc"
