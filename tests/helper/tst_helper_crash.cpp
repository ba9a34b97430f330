#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "HelperFixture.h"
#include "RepairFileOperationDoubles.h"
#include "integrity/PathRules.h"

using namespace Qt::StringLiterals;

// Ends a repair or a launcher update at every file operation in turn, lets a
// fresh process recover, and checks that the installation holds exactly the
// old files or exactly the new ones, bytes and modes, with no journal of an
// unfinished run and no partial copy left. A run that fails part-way is
// ended in its rollback as well, and must come back to exactly the old
// files. An interrupted launcher update
// must also leave both programs in place, since the next update starts from
// them: right after the kill, and through the next update of the real
// helper, which recovers first.
class HelperCrashTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void repair_data();
    void repair();
    void launcherUpdate_data();
    void launcherUpdate();
};

namespace {

using Snapshot = QMap<QString, QPair<QByteArray, int>>;

const QFileDevice::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

struct ChildRun
{
    int exitCode = -1;
    QByteArray output;
};

ChildRun runChild(const QStringList &arguments)
{
    QProcess child;
    child.start(QStringLiteral(HALVERN_KILLPOINT_CHILD), arguments);
    ChildRun run;
    if (child.waitForFinished(120000) && child.exitStatus() == QProcess::NormalExit)
        run.exitCode = child.exitCode();
    run.output = child.readAllStandardOutput() + child.readAllStandardError();
    return run;
}

qint64 endedProcessId()
{
    QProcess process;
    process.start(u"/bin/true"_s, QStringList());
    if (!process.waitForStarted())
        return 0;
    const qint64 processId = process.processId();
    process.waitForFinished();
    return processId;
}

// The helper under test, as the launcher starts it for a complete update.
ChildRun runHelperUpdate(const QString &installation, const QString &package, const QString &acknowledgement)
{
    QProcess helper;
    helper.start(HelperFixture::helperProgram(),
                 {u"--apply-update"_s, u"--install-root"_s, installation, u"--staged-root"_s, package,
                  u"--parent-pid"_s, QString::number(endedProcessId()), u"--version"_s, u"0.3.0"_s, u"--ack"_s,
                  acknowledgement});
    ChildRun run;
    if (helper.waitForFinished(120000) && helper.exitStatus() == QProcess::NormalExit)
        run.exitCode = helper.exitCode();
    run.output = helper.readAllStandardOutput() + helper.readAllStandardError();
    return run;
}

// The state after a complete package was installed over it: the package's
// files replace what stood at their paths, a folder included.
Snapshot overlaid(Snapshot state, const Snapshot &package)
{
    for (auto it = package.cbegin(); it != package.cend(); ++it) {
        const QString folder = it.key() + u'/';
        state.removeIf([&](const auto &entry) { return entry.key().startsWith(folder); });
        state.insert(it.key(), it.value());
    }
    return state;
}

// Empty when the program at path is a regular file (not a link) with one of
// the given contents and an execute bit, else what is wrong.
QString programProblem(const QString &path, const QByteArrayList &contents)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return path + u" is missing or not a regular file"_s;
    if (!(info.permissions() & QFile::ExeOwner))
        return path + u" is not executable"_s;
    if (!contents.contains(HelperFixture::readFile(path)))
        return path + u" holds other bytes"_s;
    return QString();
}

bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {})
{
    return HelperFixture::writeFile(path, bytes) && (!permissions || QFile::setPermissions(path, permissions));
}

// The paths whose bytes or mode differ between two states, for a message.
QString differences(const Snapshot &now, const Snapshot &expected)
{
    QStringList paths;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (now.value(it.key()) != it.value())
            paths.append(now.contains(it.key()) ? it.key() + u" differs"_s : it.key() + u" missing"_s);
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (!expected.contains(it.key()))
            paths.append(it.key() + u" extra"_s);
    }
    return paths.join(u", "_s);
}

QStringList partialCopies(const QString &root)
{
    QStringList found;
    QDirIterator walk(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        if (path.endsWith(u".halvern-new"_s))
            found.append(path);
    }
    return found;
}

QStringList unfinishedUpdates(const QString &installation)
{
    QStringList found;
    QDirIterator walk(installation + u"/.halvern-update"_s, {u"journal.json"_s}, QDir::Files,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QString phase =
            QJsonDocument::fromJson(HelperFixture::readFile(path)).object().value(u"phase"_s).toString();
        if (phase == u"applying"_s || phase == u"awaiting-start"_s)
            found.append(path);
    }
    return found;
}

} // namespace

void HelperCrashTest::repair_data()
{
    // A staged file that the run changes after its check, just before its
    // copy: the copy fails its check in the installation, and the run rolls
    // back what it applied. The last file of the plan, so that every other
    // one is undone.
    QTest::addColumn<QString>("changedStagedFile");
    QTest::newRow("applied") << QString();
    QTest::newRow("copy fails its check, rolled back") << u"Data/sounds/a.snd"_s;
}

void HelperCrashTest::repair()
{
    QFETCH(QString, changedStagedFile);
    const bool fails = !changedStagedFile.isEmpty();
    QTemporaryDir base;
    QVERIFY(base.isValid());
    int killPoints = 0;
    for (int killAt = 1;; ++killAt) {
        const QString round = base.filePath(QString::number(killAt));
        HelperFixture::Repair repair = HelperFixture::standardRepair(round);
        QVERIFY(repair.build());
        // An earlier failed run left backups that name other bytes.
        for (const HelperFixture::RepairFile &file : std::as_const(repair.files))
            QVERIFY(writeFile(repair.root + u"/.halvern-backup/8/"_s + file.path, "stale " + file.path.toUtf8()));
        const QStringList skip{u".halvern-backup"_s, u".halvern-manifest-generation"_s, u".halvern-repair.lock"_s};
        const Snapshot before = HelperFixture::snapshot(repair.root, skip);
        Snapshot after = before;
        for (const HelperFixture::RepairFile &file : std::as_const(repair.files)) {
            // A repaired file is 0755 when a launch starts it, else 0644,
            // whatever the staged copy's bits.
            const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
            const QFileDevice::Permissions executable = QFileDevice::ExeOwner | QFileDevice::ExeUser
                | QFileDevice::ExeGroup | QFileDevice::ExeOther;
            after.insert(file.path, {file.signedContent,
                                     int(isLaunchedGameFile(file.path, u"Varnoke.exe"_s) ? readable | executable
                                                                                        : readable)});
            if (!file.staged)
                after.insert(file.path, before.value(file.path));
        }

        QStringList arguments{u"repair"_s, repair.planPath, QString::number(killAt)};
        if (fails)
            arguments.append(changedStagedFile);
        const QString point = u"kill point %1: "_s.arg(killAt);
        const ChildRun run = runChild(arguments);
        if (run.exitCode != KillingFileOperations::killedExitCode) {
            if (!fails) {
                QCOMPARE(run.exitCode, 0);
                QCOMPARE(HelperFixture::snapshot(repair.root, skip), after);
                break;
            }
            // The rollback leaves the old files and the journal, which the
            // next run recovers.
            QVERIFY2(run.exitCode == 25, run.output.constData());
            const QString journal = repair.root + u"/.halvern-repair-transaction.json"_s;
            QVERIFY(QFileInfo::exists(journal));
            Snapshot rolledBack = HelperFixture::snapshot(repair.root, skip);
            rolledBack.remove(u".halvern-repair-transaction.json"_s);
            QVERIFY2(rolledBack == before, qPrintable(u"from before: "_s + differences(rolledBack, before)));
            QCOMPARE(partialCopies(repair.root), QStringList());
            const ChildRun recovery = runChild({u"recover-repair"_s, repair.root});
            QVERIFY2(recovery.exitCode == 0, recovery.output.constData());
            QCOMPARE(HelperFixture::snapshot(repair.root, skip), before);
            QVERIFY(!QFileInfo::exists(journal));
            break;
        }
        ++killPoints;
        const ChildRun recovery = runChild({u"recover-repair"_s, repair.root});
        QVERIFY2(recovery.exitCode == 0, recovery.output.constData());
        const Snapshot now = HelperFixture::snapshot(repair.root, skip);
        if (fails) {
            QVERIFY2(now == before, qPrintable(point + u"from before: "_s + differences(now, before)));
        } else {
            QVERIFY2(now == before || now == after,
                     qPrintable(point + u"from before: "_s + differences(now, before) + u"; from after: "_s
                                + differences(now, after)));
        }
        QVERIFY(!QFileInfo::exists(repair.root + u"/.halvern-repair-transaction.json"_s));
        QCOMPARE(partialCopies(repair.root), QStringList());
    }
    qInfo("repair: %d kill points, all recovered", killPoints);
    QVERIFY(killPoints > 5);
}

void HelperCrashTest::launcherUpdate_data()
{
    QTest::addColumn<bool>("delta");
    QTest::addColumn<bool>("acknowledged");
    QTest::addColumn<bool>("linksRefused");
    QTest::addColumn<bool>("reshaped");
    // The installation holds a file where the package brings a folder: the
    // update fails part-way ("Could not install") and rolls back what it
    // applied. In a delta that path comes last, so every other one is
    // undone; in a complete package it comes where the folder's listing
    // puts it.
    QTest::addColumn<bool>("blocked");
    QTest::newRow("complete") << false << true << false << false << false;
    QTest::newRow("delta") << true << true << false << false << false;
    QTest::newRow("failed and rolled back") << false << false << false << false << false;
    QTest::newRow("delta failed and rolled back") << true << false << false << false << false;
    // Where the file system refuses hard links, the originals are copied.
    QTest::newRow("complete, no hard links") << false << true << true << false << false;
    QTest::newRow("failed and rolled back, no hard links") << false << false << true << false << false;
    // A delta that removes a folder and installs a file below its name, and
    // removes the only file of a folder and installs a file in the folder's
    // place: a rollback cut off after it put back a folder, and the recovery
    // that runs it again, must leave that folder's files alone.
    QTest::newRow("delta reshaping folders") << true << true << false << true << false;
    QTest::newRow("delta reshaping folders, rolled back") << true << false << false << true << false;
    QTest::newRow("install fails part-way, rolled back") << false << true << false << false << true;
    QTest::newRow("delta install fails part-way, rolled back") << true << true << false << false << true;
    QTest::newRow("delta reshaping folders, install fails part-way") << true << true << false << true << true;
}

void HelperCrashTest::launcherUpdate()
{
    QFETCH(bool, delta);
    QFETCH(bool, acknowledged);
    QFETCH(bool, linksRefused);
    QFETCH(bool, reshaped);
    QFETCH(bool, blocked);
    const bool succeeds = acknowledged && !blocked;
    QTemporaryDir base;
    QVERIFY(base.isValid());

    // The next release, complete, whose launcher acknowledges its start.
    const QString nextPackage = base.filePath(u"next/package"_s);
    QVERIFY(QDir().mkpath(nextPackage));
    QVERIFY(QFile::copy(HelperFixture::launcherDouble(), nextPackage + u"/Tarnwick"_s));
    QVERIFY(QFile::setPermissions(nextPackage + u"/Tarnwick"_s, executable));
    QVERIFY(writeFile(nextPackage + u"/Fennrow"_s, "next helper", executable));
    QVERIFY(writeFile(nextPackage + u"/plugins"_s, "next plugins"));
    QVERIFY(writeFile(nextPackage + u"/newdir/deeper/n.txt"_s, "next file in a new folder"));
    QVERIFY(HelperFixture::sealLauncherPackage(nextPackage, u"0.3.0"_s));
    const Snapshot next = HelperFixture::snapshot(nextPackage);

    int killPoints = 0;
    for (int killAt = 1;; ++killAt) {
        const QString installation = base.filePath(u"%1/launcher"_s.arg(killAt));
        const QString package = base.filePath(u"%1/updates/package"_s.arg(killAt));
        // Installed: the two programs, a file and a folder the delta removes,
        // a folder it replaces by a file, a file it keeps.
        QVERIFY(writeFile(installation + u"/Tarnwick"_s, "old launcher", executable));
        QVERIFY(writeFile(installation + u"/Fennrow"_s, "old helper", executable));
        QVERIFY(writeFile(installation + u"/obsolete.txt"_s, "obsolete"));
        QVERIFY(writeFile(installation + u"/olddir/a.txt"_s, "old a"));
        QVERIFY(writeFile(installation + u"/olddir/sub/b.txt"_s, "old b"));
        QVERIFY(writeFile(installation + u"/plugins/p.so"_s, "plugin"));
        QVERIFY(writeFile(installation + u"/keep.txt"_s, "kept"));

        QList<QPair<QString, QByteArray>> brought{
            {u"Tarnwick"_s, "new launcher"},
            {u"Fennrow"_s, "new helper"},
            {u"plugins"_s, "plugins are one file now"},
            {u"newdir/deeper/n.txt"_s, "new file in a new folder"},
            {u".hidden"_s, "dot-file"},
        };
        QJsonArray removed{u"obsolete.txt"_s, u"olddir"_s};
        if (reshaped) {
            QVERIFY(writeFile(installation + u"/stack/only.txt"_s, "only"));
            brought.append({u"olddir/a.txt"_s, "new a in the removed folder"});
            brought.append({u"stack"_s, "stack is one file now"});
            removed.append(u"stack/only.txt"_s);
        }
        if (blocked) {
            QVERIFY(writeFile(installation + u"/translations"_s, "translations were one file"));
            brought.append({u"translations/de.qm"_s, "translations are a folder now"});
        }
        for (const auto &[path, bytes] : brought) {
            const bool isProgram = path == u"Tarnwick"_s || path == u"Fennrow"_s;
            QVERIFY(writeFile(package + u'/' + path, bytes, isProgram ? executable : QFileDevice::Permissions()));
        }
        QStringList arguments{u"update"_s, installation, package, u"0.2.0"_s};
        if (delta) {
            QJsonArray files{HelperFixture::planFile(u"keep.txt"_s, "kept")};
            QJsonArray replace;
            for (const auto &[path, bytes] : brought) {
                files.append(HelperFixture::planFile(path, bytes));
                replace.append(path);
            }
            const QJsonObject plan{{u"schemaVersion"_s, 1}, {u"fromVersion"_s, u"0.1.0"_s},
                                   {u"toVersion"_s, u"0.2.0"_s}, {u"files"_s, files},
                                   {u"replace"_s, replace},
                                   {u"remove"_s, removed}};
            QVERIFY(writeFile(package + u"/launcher-update-plan.json"_s, QJsonDocument(plan).toJson()));
            arguments += {package + u"/launcher-update-plan.json"_s, u"0.1.0"_s};
        } else {
            arguments += {u"-"_s, u"-"_s};
        }
        QVERIFY(HelperFixture::sealLauncherPackage(package, u"0.2.0"_s, delta ? u"0.1.0"_s : QString()));
        arguments += {acknowledged ? u"ack"_s : u"noack"_s, QString::number(killAt)};
        if (linksRefused)
            arguments += u"refuse-links"_s;

        const QStringList skip{u".halvern-update"_s};
        const Snapshot before = HelperFixture::snapshot(installation, skip);
        Snapshot after = before;
        if (delta) {
            for (const QString &gone : {u"obsolete.txt"_s, u"olddir/a.txt"_s, u"olddir/sub/b.txt"_s})
                after.remove(gone);
        }
        after.remove(u"plugins/p.so"_s);
        after.remove(u"stack/only.txt"_s);
        const Snapshot packaged = HelperFixture::snapshot(package, {u"launcher-update-plan.json"_s});
        for (auto it = packaged.cbegin(); it != packaged.cend(); ++it)
            after.insert(it.key(), it.value());

        const ChildRun run = runChild(arguments);
        if (run.exitCode != KillingFileOperations::killedExitCode) {
            QVERIFY2(run.exitCode == (succeeds ? 0 : 6), run.output.constData());
            if (blocked)
                QVERIFY2(run.output.contains("Could not install translations/de.qm."), run.output.constData());
            QCOMPARE(HelperFixture::snapshot(installation, skip), succeeds ? after : before);
            QCOMPARE(unfinishedUpdates(installation), QStringList());
            break;
        }
        ++killPoints;
        const QString point = u"kill point %1: "_s.arg(killAt);
        for (const auto &[program, contents] :
             {std::pair{u"Tarnwick"_s, QByteArrayList{"old launcher", "new launcher"}},
              std::pair{u"Fennrow"_s, QByteArrayList{"old helper", "new helper"}}}) {
            const QString problem = programProblem(installation + u'/' + program, contents);
            QVERIFY2(problem.isEmpty(), qPrintable(point + problem));
        }
        // The same interrupted installation twice: one for the recovery
        // alone, one for the next update.
        const QString copy = base.filePath(u"%1/next-update"_s.arg(killAt));
        QProcess copying;
        copying.start(u"cp"_s, {u"-a"_s, installation, copy});
        QVERIFY(copying.waitForFinished(120000) && copying.exitStatus() == QProcess::NormalExit
                && copying.exitCode() == 0);

        const ChildRun recovery = runChild({u"recover-update"_s, installation});
        QVERIFY2(recovery.exitCode == 0, recovery.output.constData());
        const Snapshot now = HelperFixture::snapshot(installation, skip);
        // A run that would have failed comes back to the old files.
        QVERIFY2(now == before || (succeeds && now == after),
                 qPrintable(point + u"from before: "_s + differences(now, before) + u"; from after: "_s
                            + differences(now, after)));
        QCOMPARE(unfinishedUpdates(installation), QStringList());
        QCOMPARE(partialCopies(installation), QStringList());
        // The folders a removed file left behind go with it.
        if (now == before)
            QVERIFY(!QFileInfo::exists(installation + u"/newdir"_s));

        const ChildRun update = runHelperUpdate(copy, nextPackage, base.filePath(u"%1/ack"_s.arg(killAt)));
        QVERIFY2(update.exitCode == 0, qPrintable(point + QString::fromUtf8(update.output)));
        const Snapshot updated = HelperFixture::snapshot(copy, skip);
        QVERIFY2(updated == overlaid(before, next) || (succeeds && updated == overlaid(after, next)),
                 qPrintable(point));
        QCOMPARE(unfinishedUpdates(copy), QStringList());
        QCOMPARE(partialCopies(copy), QStringList());
    }
    qInfo("launcher update: %d kill points, all recovered", killPoints);
    QVERIFY(killPoints > 5);
}

QTEST_GUILESS_MAIN(HelperCrashTest)
#include "tst_helper_crash.moc"
