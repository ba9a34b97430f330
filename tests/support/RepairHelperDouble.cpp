// Stands in for the repair helper in the launcher's tests. It takes the
// helper's command line and answers the way the test chose in
// "helper-double.json" next to the program: a real journaled apply of the
// staged files, or any exit code with a valid, missing, empty, oversized or
// malformed "result.json", long standard error, a crash or a hang.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

#include <cstdlib>

#include "core/SignatureVerifier.h"
#include "integrity/GameRepairPlan.h"
#include "integrity/GameRepairResult.h"
#include "integrity/RepairTransaction.h"

using namespace Qt::StringLiterals;

namespace {

// A file that is missing, too large or not a JSON object gives an empty object, so callers see
// absent keys and fall back to their defaults.
QJsonObject readObject(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a reader never meets a
// half-written document. After a short write the commit is skipped and an earlier file stays as it
// was.
bool writeAll(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

// Returns the code it was given, so a caller can report and leave in one statement. Only the
// standard error line is cut to 1000 characters.
int fail(const QString &resultPath, int code, const QString &message)
{
    writeAll(resultPath, GameRepairResult::toJson(code, message));
    qCritical().noquote() << "game repair helper failed:" << message.left(1000);
    return code;
}

// What the real helper does, without elevation: the plan, the signed
// manifest, recovery of an earlier journal, the staged files against the
// manifest, then the transaction. root is where the double may write.
int applyRepair(const QString &planPath, const QJsonObject &plan, const QString &root)
{
    // The plan's own folder is the staging folder: the manifest, the staged files and the result
    // are all looked up beside the plan.
    const QString staging = QFileInfo(planPath).absolutePath();
    const QString resultPath = QDir(staging).filePath(GameRepairResult::fileName());
    if (plan.value(u"schemaVersion"_s).toInteger() != 1 || !QFileInfo(root).isDir())
        return fail(resultPath, 21, u"The game repair plan is invalid."_s);

    QFile envelopeFile(QDir(staging).filePath(GameRepairPlan::manifestFileName()));
    if (!envelopeFile.open(QIODevice::ReadOnly) || envelopeFile.size() > 12582912)
        return fail(resultPath, 22, u"The signed game manifest could not be read."_s);
    const SignatureVerifier verifier(false);
    QByteArray payload;
    QString keyId;
    QString error;
    if (!verifier.verifyEnvelope(envelopeFile.readAll(), payload, keyId, error))
        return fail(resultPath, 22, error);
    // Parsed from the payload that verification handed back, not from the envelope as it was read.
    const QJsonObject manifest = QJsonDocument::fromJson(payload).object();
    // Only the manifest carries a signature here, so these fields tie the plan to it. QJsonValue
    // compares types as well: a generation of "5" does not match 5.
    for (const QString &key : {u"manifestId"_s, u"gameId"_s, u"channel"_s, u"generation"_s}) {
        if (manifest.value(key) != plan.value(key))
            return fail(resultPath, 22, u"The signed game manifest does not match the plan."_s);
    }

    RepairTransaction transaction;
    transaction.setInstallationRoot(root);
    // Comes before the new journal is written, so that an earlier repair is settled first.
    if (!transaction.recoverInterruptedRepair(error))
        return fail(resultPath, 24, error);

    QHash<QString, QJsonObject> signedFiles;
    for (const QJsonValue &value : manifest.value(u"files"_s).toArray())
        signedFiles.insert(value.toObject().value(u"path"_s).toString(), value.toObject());
    QStringList files;
    for (const QJsonValue &value : plan.value(u"files"_s).toArray()) {
        const QString path = value.toString();
        const QString staged = QDir(staging).filePath(GameRepairPlan::filesDirectoryName() + u'/' + path);
        QFile file(staged);
        // A path the manifest does not list gives an empty entry and is refused before the file is
        // opened. The size is compared before the hash, so a file of the wrong length is not read.
        // toHex() yields lower-case digits, so the manifest's sha256 has to be lower case too.
        const QJsonObject entry = signedFiles.value(path);
        if (entry.isEmpty() || QFileInfo(staged).isSymLink() || !file.open(QIODevice::ReadOnly)
            || file.size() != entry.value(u"size"_s).toInteger()
            || QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                   != entry.value(u"sha256"_s).toString().toLatin1())
            return fail(resultPath, 23, u"A staged game file failed its check: %1"_s.arg(path));
        // The list is complete before the first file is applied, so one bad staged file ends the
        // run with none of them applied.
        files.append(path);
    }

    const qint64 generation = plan.value(u"generation"_s).toInteger();
    // The journal names all files before the first one is touched.
    if (!transaction.writeJournal(generation, files, error))
        return fail(resultPath, 25, error);
    QList<AppliedRepairFile> applied;
    for (const QString &path : files) {
        bool restoreFailed = false;
        const QString staged = QDir(staging).filePath(GameRepairPlan::filesDirectoryName() + u'/' + path);
        if (!transaction.applyFile(generation, path, staged, applied, restoreFailed, error)) {
            // The journal goes only when everything was put back. Otherwise it stays, for
            // recoverInterruptedRepair() in a later run.
            if (transaction.rollback(applied) && !restoreFailed)
                transaction.removeJournal();
            return fail(resultPath, 25, error);
        }
    }
    if (!transaction.removeJournal())
        return fail(resultPath, 25, u"Could not complete the game repair transaction safely."_s);
    // Backups are dropped only once the journal is gone. While a journal remains, the old files
    // may still be needed.
    transaction.removeRepairBackups();
    writeAll(resultPath, GameRepairResult::toJson(0, QString()));
    return 0;
}

} // namespace

// The arguments are recorded before they are checked, so a refused command line is recorded as
// well. Exit codes 3 and 20 are returned before any result is written, since the result's place is
// settled only after the plan has been read.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QJsonObject behaviour =
        readObject(QDir(app.applicationDirPath()).filePath(u"helper-double.json"_s), 1048576);

    if (const QString record = behaviour.value(u"recordArguments"_s).toString(); !record.isEmpty())
        writeAll(record, QJsonDocument(QJsonArray::fromStringList(arguments.mid(1))).toJson(QJsonDocument::Compact));

    if (!arguments.contains(u"--apply-game-repair"_s))
        return 3;
    const qsizetype planOption = arguments.indexOf(u"--plan"_s);
    // When --plan is the last argument there is no value to take, and the empty path leads to exit
    // code 20.
    const QString planPath = planOption >= 0 && planOption + 1 < arguments.size() ? arguments.at(planOption + 1)
                                                                                 : QString();
    if (planPath.isEmpty())
        return 20;
    const QJsonObject plan = readObject(planPath, 1048576);
    const QString installationRoot = plan.value(u"installationRoot"_s).toString();
    if (installationRoot.isEmpty())
        return 20;
    const QString resultPath = QDir(QFileInfo(planPath).absolutePath()).filePath(GameRepairResult::fileName());

    if (const QString text = behaviour.value(u"stderr"_s).toString(); !text.isEmpty()) {
        // qMax keeps a repeat of 0 or less at one copy. A text of 3 bytes repeated 4 times gives
        // 12 bytes.
        const QByteArray bytes = text.toLocal8Bit().repeated(qMax(1, behaviour.value(u"stderrRepeat"_s).toInt(1)));
        fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        // Flushed here because the process may hang or abort below.
        fflush(stderr);
    }
    // Hangs before a result is written, in either mode.
    if (behaviour.value(u"hang"_s).toBool()) {
        for (;;)
            QThread::sleep(60);
    }

    int code = 0;
    const QString mode = behaviour.value(u"mode"_s).toString(u"apply"_s);
    if (mode == "apply"_L1) {
        // The writable view stands in for the rights an elevated helper has.
        code = applyRepair(planPath, plan, behaviour.value(u"writableRoot"_s).toString(installationRoot));
    } else {
        code = behaviour.value(u"exitCode"_s).toInt();
        // An unlisted word, "empty" for one, matches no branch and leaves the document empty, so a
        // file of zero bytes is written. Only "missing" writes no file.
        const QString result = behaviour.value(u"result"_s).toString(u"valid"_s);
        QByteArray document;
        if (result == "valid"_L1) {
            // The document goes through an object so that single fields can be bent:
            // resultErrorCode may differ from the exit code, and resultOk may contradict both.
            QJsonObject object = QJsonDocument::fromJson(GameRepairResult::toJson(
                                                             behaviour.value(u"resultErrorCode"_s).toInt(code),
                                                             behaviour.value(u"resultMessage"_s).toString()))
                                     .object();
            if (behaviour.contains(u"resultOk"_s))
                object.insert(u"ok"_s, behaviour.value(u"resultOk"_s));
            document = QJsonDocument(object).toJson(QJsonDocument::Compact);
        } else if (result == "schema2"_L1) {
            document = R"({"schemaVersion":2,"ok":true,"errorCode":0,"message":""})";
        } else if (result == "oversized"_L1) {
            document = QByteArray(R"({"schemaVersion":1,"ok":false,"errorCode":23,"message":")");
            // The filler leaves room for the two closing characters: the opening, plus
            // maximumBytes + 1 less the opening less 2, plus 2, is one byte over maximumBytes. The
            // JSON stays well formed, so only its size is wrong.
            document.append(QByteArray(GameRepairResult::maximumBytes + 1 - document.size() - 2, 'x'));
            document.append("\"}");
        } else if (result == "invalid"_L1) {
            document = "{\"schemaVersion\":1,";
        }
        if (result != "missing"_L1)
            writeAll(resultPath, document);
        if (code != 0)
            qCritical().noquote() << "game repair helper failed:" << behaviour.value(u"resultMessage"_s).toString();
    }

    // Comes after the result is written, so a crash can be paired with a valid result or a
    // finished apply.
    if (behaviour.value(u"crash"_s).toBool())
        std::abort();
    return code;
}
