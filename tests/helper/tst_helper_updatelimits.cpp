#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "HelperFixture.h"
#include "helper/LauncherUpdate.h"
#include "integrity/LauncherUpdatePlan.h"

using namespace Qt::StringLiterals;

// The bounds of a launcher update that no ordinary package reaches: the
// number of files and the bytes of a complete package, and the check that a
// delta took away what it removes.
class HelperUpdateLimitsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void packageWalk_data();
    void packageWalk();
    void obsoleteFiles_data();
    void obsoleteFiles();
};

namespace {

// A file of the given size that takes no room: ftruncate leaves a hole.
bool writeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.resize(size);
}

const QString tooLarge = u"Launcher update package is too large."_s;
const QString notRemoved = u"Launcher delta did not remove an obsolete file."_s;

} // namespace

void HelperUpdateLimitsTest::packageWalk_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<qint64>("launcherSize");
    QTest::addColumn<QString>("error");
    constexpr qint64 twoGiB = 2147483648LL;
    // The helper is always one byte.
    QTest::newRow("20000 files") << 20000 << qint64(1) << QString();
    QTest::newRow("20001 files") << 20001 << qint64(1) << tooLarge;
    QTest::newRow("2 GiB in all") << 2 << twoGiB - 1 << QString();
    QTest::newRow("2 GiB and one byte in all") << 2 << twoGiB << tooLarge;
}

void HelperUpdateLimitsTest::packageWalk()
{
    QFETCH(int, files);
    QFETCH(qint64, launcherSize);
    QFETCH(QString, error);
    QTemporaryDir package;
    QVERIFY(package.isValid());
    QVERIFY(writeSparseFile(package.filePath(u"Tarnwick"_s), launcherSize));
    QVERIFY(writeSparseFile(package.filePath(u"Fennrow"_s), 1));
    // Spread over folders, as a package lays them out.
    for (int i = 2; i < files; ++i) {
        const QString folder = package.filePath(u"lib%1"_s.arg(i / 1000));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeSparseFile(folder + u"/part%1.so"_s.arg(i), 0));
    }

    QStringList paths;
    QString text;
    QCOMPARE(collectLauncherPackageFiles(package.path(), paths, text), error.isEmpty());
    QCOMPARE(text, error);
    if (error.isEmpty()) {
        QCOMPARE(paths.size(), files);
        QVERIFY(paths.contains(u"Tarnwick"_s) && paths.contains(u"Fennrow"_s));
    }
}

void HelperUpdateLimitsTest::obsoleteFiles_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("error");
    QTest::newRow("removed") << QString() << QString();
    QTest::newRow("file still there") << u"file"_s << notRemoved;
    QTest::newRow("dangling link still there") << u"link"_s << notRemoved;
    QTest::newRow("folder still there") << u"folder"_s << notRemoved;
    // A removed folder may come back as the folder of a planned file.
    QTest::newRow("folder of a planned file") << u"planned folder"_s << QString();
    // A folder that became a file: what lay in it is gone.
    QTest::newRow("folder now a planned file") << u"folder became file"_s << QString();
}

void HelperUpdateLimitsTest::obsoleteFiles()
{
    QFETCH(QString, left);
    QFETCH(QString, error);
    QTemporaryDir installation;
    QVERIFY(installation.isValid());
    const QByteArray kept = "kept";
    QVERIFY(HelperFixture::writeFile(installation.filePath(u"keep/kept.txt"_s), kept));
    LauncherUpdatePlan plan;
    plan.files = {{u"keep/kept.txt"_s, kept.size(), QCryptographicHash::hash(kept, QCryptographicHash::Sha256)}};
    plan.remove = {u"old"_s};
    if (left == u"file"_s)
        QVERIFY(HelperFixture::writeFile(installation.filePath(u"old"_s), "obsolete"));
    if (left == u"link"_s)
        QVERIFY(QFile::link(installation.filePath(u"nowhere"_s), installation.filePath(u"old"_s)));
    if (left == u"folder"_s)
        QVERIFY(HelperFixture::writeFile(installation.filePath(u"old/inside.txt"_s), "obsolete"));
    if (left == u"planned folder"_s)
        plan.remove = {u"keep"_s};
    if (left == u"folder became file"_s) {
        const QByteArray now = "a file where a folder was";
        QVERIFY(HelperFixture::writeFile(installation.filePath(u"old"_s), now));
        plan.files.append({u"old"_s, now.size(), QCryptographicHash::hash(now, QCryptographicHash::Sha256)});
        plan.remove = {u"old/inside.txt"_s};
    }

    QString text;
    QCOMPARE(verifyAppliedLauncherDelta(installation.path(), plan, text), error.isEmpty());
    QCOMPARE(text, error);
}

QTEST_GUILESS_MAIN(HelperUpdateLimitsTest)
#include "tst_helper_updatelimits.moc"
