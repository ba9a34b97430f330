/*
 * Checks how the helper answers its caller, by exit code, standard error and "result.json", and
 * when it starts a second copy of itself with more rights. Some tests start the built program as a
 * process and see only what it prints, returns and writes. Others call runHelper() in this process
 * with a FakeHelperPlatform, whose fields decide what the write probe, the trust check and the
 * start of the copy report. Both kinds mostly work on a repair from HelperFixture that must be
 * adjusted and built before the helper runs. An environment variable tells the pkexec double
 * whether to dismiss or refuse the prompt.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "FakeHelperPlatform.h"
#include "HelperFixture.h"
#include "helper/ElevatedCopy.h"
#include "helper/HelperPlatform.h"
#include "helper/HelperRun.h"

using namespace Qt::StringLiterals;
using HelperFixture::Repair;

namespace {

// What a finished process left behind. The output fields are filled only after a normal exit.
struct Run
{
    // Stays -1 when the program did not start, ran out of time or was ended by a signal. No row
    // expects a negative code, so such a run fails the comparison.
    int exitCode = -1;
    QByteArray standardError;
    QByteArray standardOutput;
};

// Runs a program to its end, for at most 120 seconds, and keeps both output streams apart, since
// the tests make separate claims about each. The environment can be replaced for one run without
// touching that of the test process.
Run runProgram(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.standardError = process.readAllStandardError();
    run.standardOutput = process.readAllStandardOutput();
    return run;
}

// Content that does not parse as JSON gives an empty object here, not an error. Callers that must
// notice a missing field therefore read it with a default that fails their check, such as
// toBool(true) or toInt(-1).
QJsonObject readResult(const Repair &repair)
{
    return QJsonDocument::fromJson(HelperFixture::readFile(repair.staging + u"/result.json"_s)).object();
}

// The full argument list for runHelper(), the program itself first as in argv. runProgram() takes
// the program separately, so this list does not fit there.
QStringList repairArguments(const Repair &repair)
{
    return {HelperFixture::helperProgram(), u"--apply-game-repair"_s, u"--plan"_s, repair.planPath};
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and feeds each one from the
// slot of the same name with "_data" added. Renaming one of a pair without the other leaves the
// test without its rows.
class HelperProgramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exitCodes_data();
    void exitCodes();
    void longMessageIsCut();
    void relaunchDecision_data();
    void relaunchDecision();
    void elevatedRepairOutcomes_data();
    void elevatedRepairOutcomes();
    void elevatedUpdateRefusals_data();
    void elevatedUpdateRefusals();
    void trustForElevation();
    void realDenialThroughPkexec_data();
    void realDenialThroughPkexec();
};

void HelperProgramTest::exitCodes_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    // Empty: no "result.json" and nothing on standard error.
    QTest::addColumn<QString>("message");

    // Everything an update needs except the parent's process id, so that each row can add a good,
    // bad or missing one. The paths are placeholders: these rows must be turned down with nothing
    // installed.
    const QStringList update{u"--apply-update"_s, u"--install-root"_s, u"/i"_s, u"--staged-root"_s, u"/s"_s,
                             u"--version"_s, u"1.2.3"_s, u"--ack"_s, u"/a"_s};
    QTest::newRow("no mode") << QString() << QStringList{u"--plan"_s, u"x"_s} << 2 << QString();
    QTest::newRow("pid 12x") << QString() << update + QStringList{u"--parent-pid"_s, u"12x"_s} << 3 << QString();
    // 4294967296 is one more than the largest unsigned 32-bit number, so a parser that cut the
    // value to 32 bits would read it as 0 and the row would not end with 3.
    QTest::newRow("pid 2^32") << QString() << update + QStringList{u"--parent-pid"_s, u"4294967296"_s} << 3
                              << QString();
    QTest::newRow("pid missing") << QString() << update << 3 << QString();
    QTest::newRow("delta without from-version")
        << QString() << update + QStringList{u"--parent-pid"_s, u"1"_s, u"--delta-plan"_s, u"/p"_s} << 3
        << QString();
    // "--version" stands last with no value after it, and must count as missing, not as a crash or
    // a read past the list.
    QTest::newRow("version empty") << QString()
                                   << QStringList{u"--apply-update"_s, u"--install-root"_s, u"/i"_s,
                                                  u"--staged-root"_s, u"/s"_s, u"--ack"_s, u"/a"_s,
                                                  u"--parent-pid"_s, u"1"_s, u"--version"_s}
                                   << 3 << QString();
    // 0 is a well-formed number, so it passes the argument check that answers 3 and is turned down
    // with a code of its own.
    QTest::newRow("pid 0") << QString() << update + QStringList{u"--parent-pid"_s, u"0"_s} << 5 << QString();
    QTest::newRow("plan option last") << QString() << QStringList{u"--apply-game-repair"_s, u"--plan"_s} << 20
                                      << QString();
    // In update mode the process id "12x" would end with 3, as in the row above. Getting 20 from
    // the empty plan shows that the repair mode was chosen.
    QTest::newRow("both modes, repair wins")
        << u"empty plan"_s << update + QStringList{u"--parent-pid"_s, u"12x"_s, u"--apply-game-repair"_s}
        << 20 << QString();
    // Rows without arguments get the repair command line in exitCodes(), because the plan's path
    // is known only once the temporary folder exists.
    QTest::newRow("plan of 0 bytes") << u"empty plan"_s << QStringList() << 20 << QString();
    QTest::newRow("plan not an object") << u"array plan"_s << QStringList() << 20 << QString();
    QTest::newRow("root a number") << u"numeric root"_s << QStringList() << 20 << QString();
    QTest::newRow("repaired") << u"valid"_s << QStringList() << 0 << QString();
    // From here the rows are named after the exit code they expect. Each also names its message,
    // which must turn up both in "result.json" and on standard error.
    QTest::newRow("21") << u"schema 2"_s << QStringList() << 21
                        << u"The game repair plan contains invalid metadata."_s;
    QTest::newRow("22") << u"other generation"_s << QStringList() << 22
                        << u"The signed game manifest does not match the repair plan."_s;
    QTest::newRow("23") << u"staged too long"_s << QStringList() << 23
                        << u"A staged repair file does not match its signed size."_s;
    QTest::newRow("24") << u"bad journal"_s << QStringList() << 24
                        << u"An interrupted game repair journal is invalid."_s;
    QTest::newRow("25") << u"link in installation"_s << QStringList() << 25
                        << u"The game installation contains an unsafe symbolic link."_s;
}

void HelperProgramTest::exitCodes()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, message);

    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    // Without a setup nothing is built, so the rows about arguments alone run against no repair at
    // all.
    if (!setup.isEmpty()) {
        // Changes to the plan or manifest objects must come before build(). The later setups
        // overwrite files or move folders, so they must come after it or there would be nothing to
        // spoil.
        if (setup == u"schema 2"_s)
            repair.plan.insert(u"schemaVersion"_s, 2);
        // Only the manifest moves to generation 9. The plan keeps its own, and the two no longer
        // agree.
        if (setup == u"other generation"_s)
            repair.manifest.insert(u"generation"_s, 9);
        QVERIFY(repair.build());
        if (setup == u"empty plan"_s)
            QVERIFY(HelperFixture::writeFile(repair.planPath, QByteArray()));
        if (setup == u"array plan"_s)
            QVERIFY(HelperFixture::writeFile(repair.planPath, "[]"));
        if (setup == u"numeric root"_s)
            QVERIFY(HelperFixture::writeFile(repair.planPath, R"({"installationRoot":5})"));
        if (setup == u"staged too long"_s)
            QVERIFY(HelperFixture::writeFile(repair.staging + u"/files/Varnoke.exe"_s, QByteArray(9000, 'x')));
        if (setup == u"bad journal"_s)
            QVERIFY(HelperFixture::writeFile(repair.root + u"/.halvern-repair-transaction.json"_s, "{}"));
        // The folder's content stays reachable under its old name, but through a link. The refusal
        // must therefore come from the link itself and not from missing files.
        if (setup == u"link in installation"_s) {
            QVERIFY(QDir(repair.root).rename(u"Data"_s, u"RealData"_s));
            QVERIFY(QFile::link(repair.root + u"/RealData"_s, repair.root + u"/Data"_s));
        }
        // The row with both modes has its own arguments and already names the repair option. It
        // gets the option a second time here, together with the plan's path.
        if (arguments.isEmpty() || arguments.contains(u"--apply-game-repair"_s))
            arguments += QStringList{u"--apply-game-repair"_s, u"--plan"_s, repair.planPath};
    }

    const Run run = runProgram(HelperFixture::helperProgram(), arguments);
    QCOMPARE(run.exitCode, code);
    QCOMPARE(run.standardOutput, QByteArray());
    const bool resultWritten = QFileInfo::exists(repair.staging + u"/result.json"_s);
    if (code == 0) {
        QVERIFY(resultWritten);
        QCOMPARE(readResult(repair).value(u"ok"_s).toBool(), true);
        QCOMPARE(run.standardError, QByteArray());
    } else if (message.isEmpty()) {
        QVERIFY(!resultWritten);
        QCOMPARE(run.standardError, QByteArray());
    } else {
        QVERIFY(resultWritten);
        const QJsonObject result = readResult(repair);
        // The default of true makes a result without an "ok" field fail, instead of passing as a
        // failure that was properly reported.
        QCOMPARE(result.value(u"ok"_s).toBool(true), false);
        QCOMPARE(result.value(u"errorCode"_s).toInt(), code);
        QCOMPARE(result.value(u"message"_s).toString(), message);
        QCOMPARE(QString::fromUtf8(run.standardError).trimmed(), u"game repair helper failed: "_s + message);
    }
}

void HelperProgramTest::longMessageIsCut()
{
    // A journal path of over 1000 characters names itself in the hashing
    // error; here the text of the plan check is short, so the cut is shown
    // with the signature verifier's own failure instead: an unknown key id of
    // 1500 characters.
    QTemporaryDir base;
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    const QByteArray envelope = QJsonDocument(QJsonObject{
        {u"envelopeVersion"_s, 1}, {u"algorithm"_s, u"Ed25519"_s}, {u"keyId"_s, QString(1500, u'k')},
        {u"payload"_s, u"e30"_s}, {u"signature"_s, QString(86, u'A')}}).toJson(QJsonDocument::Compact);
    QVERIFY(HelperFixture::writeFile(repair.staging + u"/manifest.envelope.json"_s, envelope));
    const Run run = runProgram(HelperFixture::helperProgram(),
                               {u"--apply-game-repair"_s, u"--plan"_s, repair.planPath});
    // The same code as for a manifest of another generation: the caller tells the two apart only
    // by the message.
    QCOMPARE(run.exitCode, 22);
    const QString message = readResult(repair).value(u"message"_s).toString();
    QVERIFY(!message.isEmpty());
    // The key id alone has 1500 characters, so a message that quoted it in full would break this
    // limit.
    QVERIFY(message.size() <= 1000);
    // Standard error carries a prefix before the message, hence endsWith(). Both sides are trimmed
    // because of the line end and because a cut can fall on a space.
    QVERIFY(QString::fromUtf8(run.standardError).trimmed().endsWith(message.trimmed()));
}

void HelperProgramTest::relaunchDecision_data()
{
    QTest::addColumn<bool>("elevatedOption");
    QTest::addColumn<bool>("probeWrites");
    QTest::addColumn<bool>("probeDenied");
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<bool>("relaunched");

    // The only row that starts a copy: the probe was denied, the process is not elevated and was
    // not told that it is. Each row below changes part of that, and the repair then stays in this
    // process.
    QTest::newRow("denied, not elevated") << false << false << true << false << true;
    QTest::newRow("denied, elevated") << false << false << true << true << false;
    QTest::newRow("failed otherwise") << false << false << false << false << false;
    QTest::newRow("writable") << false << true << false << false << false;
    // The same probe answer as in the first row, but with the option set. Without this rule a copy
    // that still lacks the rights would start another copy, and so on.
    QTest::newRow("--elevated without rights") << true << false << true << false << false;
}

void HelperProgramTest::relaunchDecision()
{
    QFETCH(bool, elevatedOption);
    QFETCH(bool, probeWrites);
    QFETCH(bool, probeDenied);
    QFETCH(bool, elevated);
    QFETCH(bool, relaunched);

    // The elevated copy works as root's only below root's own folders.
    const auto base = HelperFixture::workDirectory();
    if (!base)
        QSKIP(HelperFixture::noRootClosedDirectory);
    Repair repair = HelperFixture::standardRepair(base->path());
    QVERIFY(repair.build());
    FakeHelperPlatform platform;
    platform.probeWrites = probeWrites;
    platform.probeDenied = probeDenied;
    platform.elevated = elevated;
    QStringList arguments = repairArguments(repair);
    if (elevatedOption)
        arguments.append(u"--elevated"_s);

    // All rows expect 0 here and generation 8 below: the decision changes which process applies
    // the repair, not its outcome.
    QCOMPARE(runHelper(arguments, platform), 0);
    QCOMPARE(platform.starts, relaunched ? 1 : 0);
    if (relaunched) {
        QCOMPARE(platform.startedProgram, HelperFixture::helperProgram());
        // The copy gets the caller's own arguments with "--elevated" added at the end, which is
        // also what keeps it from relaunching.
        QCOMPARE(platform.startedArguments,
                 QStringList({u"--apply-game-repair"_s, u"--plan"_s, repair.planPath, u"--elevated"_s}));
    }
    // The copy that was told --elevated answers over its output instead.
    QCOMPARE(QFileInfo::exists(repair.staging + u"/result.json"_s), !elevatedOption);
    QCOMPARE(HelperFixture::readFile(repair.root + u"/.halvern-manifest-generation"_s), QByteArray("8"));
}

void HelperProgramTest::elevatedRepairOutcomes_data()
{
    QTest::addColumn<QString>("pkexecMode");
    // The command that stands in for the elevated copy; the row that leaves it empty with nothing
    // else in the way expects a real repair. In the shell commands the last "sh" becomes $0, so
    // arguments added after it become $1 and up, which the scripts ignore.
    QTest::addColumn<QStringList>("program");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("spawnFails");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QString notStarted = u"Could not start the elevated game repair helper."_s;
    const QString notFinished = u"The elevated game repair helper did not finish correctly."_s;
    const QString shell = u"/bin/sh"_s;
    QTest::newRow("applied by the elevated copy") << QString() << QStringList() << true << false << 0 << QString();
    // A dismissed prompt has its own code, 26, so that the user's choice can be told from the
    // failures below, which give 25.
    QTest::newRow("prompt dismissed") << u"dismiss"_s << QStringList() << true << false << 26
                                      << u"Administrator permission was declined."_s;
    QTest::newRow("not authorised") << u"refuse"_s << QStringList() << true << false << 25 << notStarted;
    QTest::newRow("spawn failed") << QString() << QStringList() << true << true << 25 << notStarted;
    QTest::newRow("helper the user can change") << QString() << QStringList() << false << false << 25 << notStarted;
    QTest::newRow("elevated copy killed")
        << QString() << QStringList{shell, u"-c"_s, u"kill -9 $$"_s, u"sh"_s} << true << false << 25 << notFinished;
    // Exit code 0 is not enough: without the line on its output, the copy's work does not count as
    // done.
    QTest::newRow("no line") << QString() << QStringList{shell, u"-c"_s, u"exit 0"_s, u"sh"_s} << true << false << 25
                             << notFinished;
    QTest::newRow("bad line") << QString() << QStringList{shell, u"-c"_s, u"echo garbage"_s, u"sh"_s} << true
                              << false << 25 << notFinished;
    // The line says 0 and the process ends with 3. The two must agree before either is believed,
    // so the result is 25, not 0 or 3.
    QTest::newRow("line and exit code differ")
        << QString() << QStringList{shell, u"-c"_s, uR"(echo '{"code":0,"message":""}'; exit 3)"_s, u"sh"_s} << true
        << false << 25 << notFinished;
    // Line and exit code agree on 23, so the copy's code and message reach the caller unchanged.
    QTest::newRow("code passed on")
        << QString() << QStringList{shell, u"-c"_s, uR"(echo '{"code":23,"message":"m"}'; exit 23)"_s, u"sh"_s}
        << true << false << 23 << u"m"_s;
}

void HelperProgramTest::elevatedRepairOutcomes()
{
    QFETCH(QString, pkexecMode);
    QFETCH(QStringList, program);
    QFETCH(bool, trusted);
    QFETCH(bool, spawnFails);
    QFETCH(int, code);
    QFETCH(QString, message);

    const auto base = HelperFixture::workDirectory();
    if (!base)
        QSKIP(HelperFixture::noRootClosedDirectory);
    Repair repair = HelperFixture::standardRepair(base->path());
    QVERIFY(repair.build());
    FakeHelperPlatform platform;
    platform.program = program;
    platform.trusted = trusted;
    platform.spawnFails = spawnFails;
    // Set in this process, so that the double started from it inherits the value.
    if (!pkexecMode.isEmpty())
        qputenv("HALVERN_PKEXEC_DOUBLE", pkexecMode.toLatin1());
    const int result = runHelper(repairArguments(repair), platform);
    // Cleared before the first comparison, because a failing QCOMPARE returns from the function at
    // once and would leave the mode set for the rows that follow.
    qunsetenv("HALVERN_PKEXEC_DOUBLE");

    QCOMPARE(result, code);
    const QJsonObject written = readResult(repair);
    // The default of -1 keeps a missing result file from passing as code 0.
    QCOMPARE(written.value(u"errorCode"_s).toInt(-1), code);
    QCOMPARE(written.value(u"ok"_s).toBool(), code == 0);
    QCOMPARE(written.value(u"message"_s).toString(), message);
    // A failed spawn still counts as one start. A helper that is not trusted must be stopped
    // earlier, before any start is tried.
    QCOMPARE(platform.starts, trusted ? 1 : 0);
}

// Unlike a repair, an update answers each of these refusals with the same code, 4, so the rows
// carry no code or message.
void HelperProgramTest::elevatedUpdateRefusals_data()
{
    QTest::addColumn<QString>("pkexecMode");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("spawnFails");
    QTest::newRow("dismissed") << u"dismiss"_s << true << false;
    QTest::newRow("not authorised") << u"refuse"_s << true << false;
    QTest::newRow("spawn failed") << QString() << true << true;
    QTest::newRow("installed helper the user can change") << QString() << false << false;
}

void HelperProgramTest::elevatedUpdateRefusals()
{
    QFETCH(QString, pkexecMode);
    QFETCH(bool, trusted);
    QFETCH(bool, spawnFails);

    QTemporaryDir base;
    const QString installation = base.filePath(u"launcher"_s);
    QVERIFY(HelperFixture::writeFile(installation + u"/Tarnwick"_s, "old launcher"));
    FakeHelperPlatform platform;
    platform.trusted = trusted;
    platform.spawnFails = spawnFails;
    if (!pkexecMode.isEmpty())
        qputenv("HALVERN_PKEXEC_DOUBLE", pkexecMode.toLatin1());
    const int result = runHelper({HelperFixture::helperProgram(), u"--apply-update"_s, u"--install-root"_s,
                                  installation, u"--staged-root"_s, base.filePath(u"package"_s), u"--version"_s,
                                  u"0.2.0"_s, u"--ack"_s, base.filePath(u"ack"_s), u"--parent-pid"_s, u"1"_s},
                                 platform);
    qunsetenv("HALVERN_PKEXEC_DOUBLE");
    QCOMPARE(result, 4);
    // The copy to elevate is the helper inside the installation, not the running program, whereas
    // a repair elevates the running program itself.
    if (trusted)
        QCOMPARE(platform.startedProgram, installation + u"/Fennrow"_s);
    // A refused update must leave the launcher's bytes as they were.
    QCOMPARE(HelperFixture::readFile(installation + u"/Tarnwick"_s), QByteArray("old launcher"));
}

void HelperProgramTest::trustForElevation()
{
    HelperPlatform platform(HelperFixture::pkexecDouble());
    // The temporary folder is open to every user.
    QTemporaryDir base;
    const QString copy = base.filePath(u"Fennrow"_s);
    QVERIFY(QFile::copy(HelperFixture::helperProgram(), copy));
    // The refusals that hold for any user come first, so they are checked even where the test
    // stops below: an open parent folder, a relative path and a path into Qt's resources.
    QVERIFY(!platform.isTrustedForElevation(copy));
    QVERIFY(!platform.isTrustedForElevation(u"relative/Fennrow"_s));
    QVERIFY(!platform.isTrustedForElevation(u":/Fennrow"_s));
    if (::geteuid() != 0)
        QSKIP("only root owns a trusted chain");
    // Wherever the build tree lies, a copy in root's own folder is trusted.
    const auto closed = HelperFixture::workDirectory();
    if (!closed)
        QSKIP(HelperFixture::noRootClosedDirectory);
    const QString program = HelperFixture::installHelper(closed->path());
    QVERIFY(!program.isEmpty());
    QVERIFY(platform.isTrustedForElevation(program));
    // The target was accepted just above, so this refusal can only be due to the link.
    const QString link = closed->filePath(u"fennrow-link"_s);
    QVERIFY(QFile::link(program, link));
    QVERIFY(!platform.isTrustedForElevation(link));
}

void HelperProgramTest::realDenialThroughPkexec_data()
{
    QTest::addColumn<QString>("pkexecMode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("dismissed") << u"dismiss"_s << 26 << u"Administrator permission was declined."_s;
    // The double runs the copy as the same user: it reaches the
    // installation and is refused there.
    QTest::newRow("copy without rights") << QString() << 25
                                         << u"Could not prepare game repair destination directories."_s;
}

void HelperProgramTest::realDenialThroughPkexec()
{
    QFETCH(QString, pkexecMode);
    QFETCH(int, code);
    QFETCH(QString, message);

    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    const QString shared = qEnvironmentVariable("HALVERN_TEST_SHARED_DIR");
    // Root is needed to give files away and to switch to another user, which setpriv does. The
    // shared folder must be one that the other user can reach.
    if (::geteuid() != 0 || setpriv.isEmpty() || shared.isEmpty())
        QSKIP("needs root, setpriv and the shared test folder");
    // The user runs a helper that only root may change, wherever the build
    // tree lies, or it would not elevate.
    const auto closed = HelperFixture::workDirectory();
    if (!closed)
        QSKIP(HelperFixture::noRootClosedDirectory);
    // Mode 0755 lets the other user enter the folder and run the helper, while only its owner can
    // change what lies in it.
    QVERIFY(QFile::setPermissions(closed->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                      | QFile::ExeOther));
    const QString helper = HelperFixture::installHelper(closed->path());
    QVERIFY(!helper.isEmpty());

    // A root-owned installation that uid 65534 may read but not write, and a
    // staging folder of that user's own.
    QTemporaryDir base(shared + u"/helper-XXXXXX"_s);
    QVERIFY(base.isValid());
    // QTemporaryDir creates its folder for the owner alone. Without this, uid 65534 could not even
    // reach the plan, and the run would fail for the wrong reason.
    QVERIFY(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                   | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                   | QFile::ExeOther));
    Repair repair = HelperFixture::standardRepair(base.path());
    QVERIFY(repair.build());
    QProcess chown;
    // Only the staging folder changes hands, so the helper can write "result.json" there while the
    // installation remains root's.
    chown.start(u"chown"_s, {u"-R"_s, u"65534:65534"_s, repair.staging});
    QVERIFY(chown.waitForFinished());
    QCOMPARE(chown.exitCode(), 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!pkexecMode.isEmpty())
        environment.insert(u"HALVERN_PKEXEC_DOUBLE"_s, pkexecMode);
    // setpriv changes user and group and then runs the helper in its own place, so the exit code
    // is the helper's. Clearing the supplementary groups takes away access that root's groups
    // could still give.
    const Run run = runProgram(setpriv,
                               {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, helper,
                                u"--apply-game-repair"_s, u"--plan"_s, repair.planPath},
                               environment);
    QCOMPARE(run.exitCode, code);
    const QJsonObject result = readResult(repair);
    QCOMPARE(result.value(u"errorCode"_s).toInt(), code);
    QCOMPARE(result.value(u"message"_s).toString(), message);
    // Whichever way the permission was denied, the installed file keeps its old bytes. The check
    // relies on the first entry of repair.files being "Varnoke.exe".
    QCOMPARE(HelperFixture::readFile(repair.root + u"/Varnoke.exe"_s), repair.files.at(0).installed);
}

// Runs with a QCoreApplication, so no display is needed. The include below is required because the
// class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(HelperProgramTest)
#include "tst_helper_program.moc"
