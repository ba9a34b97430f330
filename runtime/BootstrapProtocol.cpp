/*
 * Turns what an ended bootstrapper process left behind into one BootstrapResponse. The checks run
 * from coarse to fine: output size, crash, JSON syntax, protocol version, field types, and finally
 * whether the values agree with each other. The first one that fails sets the user text and
 * returns, so later steps can rely on the earlier ones. Raw process output goes to the log alone,
 * while the bootstrapper's own message field may reach the user.
 */
#include "runtime/BootstrapProtocol.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <limits>

#include "core/TextPatterns.h"
#include "diagnostics/DiagnosticsDocument.h"
#include "runtime/GameSidePrograms.h"

using namespace Qt::StringLiterals;

namespace {

// Walks backwards from the end, one line at a time, and trims each, which also drops a carriage
// return. For "log\n{}\r\n\n" the first two passes see empty lines and the third returns "{}". The
// end > 0 guard matters: a start position of -1 would make lastIndexOf search from the last
// character again.
QByteArray lastNonBlankLine(const QByteArray &output)
{
    qsizetype end = output.size();
    while (end > 0) {
        const qsizetype feed = output.lastIndexOf('\n', end - 1);
        const QByteArray line = output.mid(feed + 1, end - feed - 1).trimmed();
        if (!line.isEmpty())
            return line;
        end = feed < 0 ? 0 : feed;
    }
    return {};
}

QString responseDetail(const QByteArray &standardOutput, const QByteArray &standardError)
{
    const QByteArray &source = standardError.trimmed().isEmpty() ? standardOutput : standardError;
    return QString::fromUtf8(source.left(GameSidePrograms::ResponseDetailBytes)).trimmed();
}

} // namespace

BootstrapResponse BootstrapProtocol::parseResponse(const QByteArray &standardOutput,
                                                   const QByteArray &standardError,
                                                   int exitCode,
                                                   QProcess::ExitStatus exitStatus)
{
    BootstrapResponse response;

    // Comes first so that oversized output is neither parsed nor logged; output of exactly the
    // limit still passes.
    if (standardOutput.size() > GameSidePrograms::BootstrapResponseLimitBytes
        || standardError.size() > GameSidePrograms::BootstrapResponseLimitBytes) {
        response.message = tr("The bootstrapper response exceeded its size limit.");
        return response;
    }
    // Tested before the exit code is used, because Qt gives that code a meaning only after a
    // normal exit.
    if (exitStatus == QProcess::CrashExit) {
        response.message = tr("The 32-bit bootstrapper crashed.");
        return response;
    }

    QJsonParseError parseError;
    // Output without a non-blank line gives an empty array here, which fromJson reports as an
    // error, so it ends in the same branch as broken JSON.
    const QJsonDocument document = QJsonDocument::fromJson(lastNonBlankLine(standardOutput), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString detail = responseDetail(standardOutput, standardError);
        if (!detail.isEmpty())
            qWarning().noquote() << "invalid bootstrapper response:" << detail;
        // The placeholder is filled with nothing: the detail stays in the log and out of the user
        // text.
        response.message = tr("The 32-bit bootstrapper returned an invalid response.%1").arg(QString());
        return response;
    }

    const QJsonObject result = document.object();
    // A missing, non-numeric or fractional version reads as 0.
    if (result.value("protocolVersion"_L1).toInteger(0) != GameSidePrograms::BootstrapProtocolVersion) {
        response.message = tr("The 32-bit bootstrapper protocol is not supported.");
        return response;
    }
    const QJsonValue ok = result.value("ok"_L1);
    const QJsonValue processId = result.value("processId"_L1);
    const QJsonValue errorCode = result.value("errorCode"_L1);
    const QJsonValue message = result.value("message"_L1);
    // Types are checked before converting, since toBool() and toString() would quietly turn a
    // missing field into false or an empty text.
    if (!ok.isBool() || !processId.isDouble() || !errorCode.isDouble() || !message.isString()) {
        response.message = tr("The bootstrapper response is missing required fields.");
        return response;
    }

    // From here on valid stays true even when the launch failed: it says that the response could
    // be read, not that a client runs.
    response.valid = true;
    response.ok = ok.toBool();
    // An error number outside int cannot be shown as the bootstrapper meant
    // it; it counts as not integral.
    const qint64 code = errorCode.toInteger(0);
    response.errorCode = (code >= std::numeric_limits<int>::min() && code <= std::numeric_limits<int>::max())
        ? static_cast<int>(code) : 0;
    const qint64 id = processId.toInteger(-1);
    // Zero stands for no usable id; 0, 1.5 and 4294967296 all end up as 0.
    response.processId = (id >= 1 && id <= 4294967295LL) ? static_cast<quint32>(id) : 0;

    // A non-zero exit code overrules a response that claims ok.
    if (exitCode != 0 || !response.ok) {
        response.ok = false;
        response.processId = 0;
        // Cut in whole characters: half of a pair would reach the failure
        // record as an unpaired surrogate, which no strict reader takes.
        // A cut could also end inside a home folder, an id or an address,
        // whose piece the failure record's redaction no longer knows as
        // one: a text that has to be cut is redacted whole first.
        QString explanation = message.toString().simplified();
        if (explanation.size() > GameSidePrograms::ResponseMessageCharacters)
            explanation =
                leftWithoutSplitPair(redactDetail(explanation), GameSidePrograms::ResponseMessageCharacters);
        // The code and the explanation can each be absent, hence four texts. Where both are
        // present, the two-argument arg() fills them in one pass, so a "%2" inside the explanation
        // is not replaced.
        if (response.errorCode != 0 && explanation.isEmpty())
            response.message = tr("The 32-bit bootstrapper could not start the client (bootstrapper error %1).")
                                   .arg(response.errorCode);
        else if (response.errorCode != 0)
            response.message = tr("The 32-bit bootstrapper could not start the client: %1 (bootstrapper error %2).")
                                   .arg(explanation, QString::number(response.errorCode));
        else if (explanation.isEmpty())
            response.message = tr("The 32-bit bootstrapper could not start the client.");
        else
            response.message = tr("The 32-bit bootstrapper could not start the client: %1").arg(explanation);
        return response;
    }

    // A claimed success also needs a process id and no error code: ok with processId 0 is turned
    // into a failure here.
    if (response.processId == 0 || response.errorCode != 0) {
        response.ok = false;
        response.message = tr("The bootstrapper returned an inconsistent success result.");
        return response;
    }
    return response;
}
