#include "diagnostics/DiagnosticsDocument.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/BuildConfig.h"
#include "core/SignedMetadataRules.h"
#include "core/TextPatterns.h"
#include "diagnostics/TelemetryRecord.h"
#include "diagnostics/TelemetryRecordList.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype maximumDetailLength = 900;

QString unknown()
{
    return u"unknown"_s;
}

QString launcherVersion()
{
    return QString::fromLatin1(Halvern::BuildConfig::launcherVersion);
}

bool isBuildId(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"local|[0-9a-f]{40}"_s));
    return pattern.match(text).hasMatch();
}

QByteArray compact(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, which is the order every body needs.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Runs of U+0000 to U+001F and U+007F become one space. Half of a surrogate
// pair without its other half becomes U+FFFD: outside text can hold one (a
// "\ud800" escape in the bootstrapper's answer, a Windows file name), Qt
// writes it as an unpaired escape, and strict JSON readers refuse that.
QString replaceControlCharacters(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool inRun = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7f;
        if (control) {
            if (!inRun)
                result.append(u' ');
            inRun = true;
            continue;
        }
        inRun = false;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            result.append(c);
            result.append(text.at(++i));
        } else if (c.isSurrogate()) {
            result.append(QChar::ReplacementCharacter);
        } else {
            result.append(c);
        }
    }
    return result;
}

// In every "scheme://" URL the user information, query and fragment become
// "<redacted>": Qt's own error strings carry the whole request URL, signed
// query parameters included. A URL runs to the next white space.
QString redactUrls(const QString &text)
{
    static const QRegularExpression scheme(u"[A-Za-z][A-Za-z0-9+.-]*://"_s);
    const QString redacted = u"<redacted>"_s;
    QString result;
    qsizetype position = 0;
    QRegularExpressionMatchIterator it = scheme.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() < position)
            continue;
        const qsizetype start = match.capturedEnd();
        qsizetype end = start;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QString url = text.mid(start, end - start);

        qsizetype authorityEnd = 0;
        while (authorityEnd < url.size() && url.at(authorityEnd) != u'/' && url.at(authorityEnd) != u'?'
               && url.at(authorityEnd) != u'#')
            ++authorityEnd;
        QString authority = url.left(authorityEnd);
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0)
            authority = redacted + authority.mid(at);

        const QString rest = url.mid(authorityEnd);
        const qsizetype fragment = rest.indexOf(u'#');
        QString path = fragment >= 0 ? rest.left(fragment) : rest;
        const qsizetype query = path.indexOf(u'?');
        if (query >= 0)
            path = path.left(query + 1) + redacted;
        if (fragment >= 0)
            path += u'#' + redacted;

        result += QStringView(text).mid(position, start - position);
        result += authority;
        result += path;
        position = end;
    }
    result += QStringView(text).mid(position);
    return result;
}

QString redactGuids(QString text)
{
    static const QRegularExpression guid(
        uR"(\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)"_s);
    return text.replace(guid, u"<redacted-id>"_s);
}

// The home folder in either separator, in any letter case: paths reach the
// detail from Qt (with "/") and from native messages (with "\"), and inside
// a URL ("file:///home/user%20name/...") percent-encoded, hex digits in
// either case. The detail's control characters are spaces by now, so a
// home folder that holds any is looked for with them made spaces the same
// way; the URL form keeps them percent-encoded. When the home folder or a
// folder above it is a link, paths that the system resolved (the launcher's
// own folder among them) name its real place instead, and that place is
// the home folder too.
QString redactHomeFolder(QString text)
{
    const QString homePath = QDir::homePath();
    if (homePath.isEmpty() || QDir(homePath).isRoot())
        return text;
    QStringList places{homePath};
    const QString realPlace = QDir(homePath).canonicalPath();
    if (!realPlace.isEmpty() && realPlace != homePath && !QDir(realPlace).isRoot())
        places.append(realPlace);
    QStringList forms;
    for (const QString &place : std::as_const(places)) {
        const QString plain = replaceControlCharacters(place);
        QString backslashed = plain;
        backslashed.replace(u'/', u'\\');
        forms << plain << backslashed << QString::fromLatin1(QUrl::toPercentEncoding(place, "/"));
    }
    forms.removeDuplicates();
    // The longer form first: one place may begin with the other
    // ("/home/mira" and "/home/mira-files").
    std::stable_sort(forms.begin(), forms.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &form : std::as_const(forms))
        text.replace(form, u"%USERPROFILE%"_s, Qt::CaseInsensitive);
    return text;
}

// The login name of the account the launcher runs as; "" when the system
// knows none.
QString loginName()
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : size_t(16384));
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return QString();
    return QString::fromLocal8Bit(found->pw_name);
}

// Outside the home folder the login name still names folders of the user's
// own: drives mounted for them ("/run/media/<name>", "/media/<name>") and the
// home folder's real place behind a link ("/var/home/<name>"). A path segment
// that is exactly the name, in any letter case, becomes "%USERNAME%"; a dot
// after it ends the segment only when no name character follows.
QString redactLoginName(QString text)
{
    static const QRegularExpression segment = [] {
        const QString name = loginName();
        if (name.isEmpty())
            return QRegularExpression();
        return QRegularExpression(uR"((?<=[/\\]))"_s + QRegularExpression::escape(name) + uR"((?![\w-]|\.[\w-]))"_s,
                                  QRegularExpression::CaseInsensitiveOption
                                      | QRegularExpression::UseUnicodePropertiesOption);
    }();
    if (segment.pattern().isEmpty())
        return text;
    return text.replace(segment, u"%USERNAME%"_s);
}

QString redactEmailAddresses(QString text)
{
    static const QRegularExpression address(
        uR"([\w.!#$%&'*+/=?^`{|}~-]+@[\w-]+(?:\.[\w-]+)+)"_s, QRegularExpression::UseUnicodePropertiesOption);
    return text.replace(address, u"<redacted-email>"_s);
}

} // namespace

QString redactDetail(const QString &detail)
{
    QString text = replaceControlCharacters(detail);
    text = redactUrls(text);
    text = redactGuids(std::move(text));
    text = redactHomeFolder(std::move(text));
    text = redactLoginName(std::move(text));
    text = redactEmailAddresses(std::move(text));
    // The limit counts UTF-16 units; a character outside the BMP that
    // straddles it is left out whole.
    return leftWithoutSplitPair(text.simplified(), maximumDetailLength);
}

QByteArray buildSessionDocument(const QString &uploadId, quint32 processId, const QDateTime &startedAt,
                                const QString &sdkVersion, const QString &buildId,
                                const TelemetrySessionSummary &summary, const TelemetryRecordList &records)
{
    // The records are compact JSON already: the members before and after
    // them in key order are written as two objects and joined around them.
    const QByteArray before = compact(QJsonObject{
        {"clientBuildId"_L1, isBuildId(buildId) ? buildId : unknown()},
        {"clientPid"_L1, double(processId)},
        {"gameId"_L1, u"varnoke-2006"_s},
        {"launcherVersion"_L1, launcherVersion()},
    });
    const QByteArray after = compact(QJsonObject{
        {"schemaVersion"_L1, 1},
        {"sdkVersion"_L1, isSemanticVersion(sdkVersion) ? sdkVersion : unknown()},
        {"sessionStartedAt"_L1, telemetryTimestamp(startedAt)},
        {"summary"_L1, summaryObject(summary)},
        {"uploadId"_L1, uploadId},
    });
    const QByteArray array = records.toJson();
    QByteArray document;
    document.reserve(before.size() + array.size() + after.size() + 16);
    document.append(QByteArrayView(before).chopped(1));
    document.append(",\"records\":");
    document.append(array);
    document.append(',');
    document.append(QByteArrayView(after).sliced(1));
    return document;
}

QByteArray buildLauncherFailureDocument(const QString &operation, const QString &gameId, const QString &detail)
{
    const QString checkedOperation = isTelemetryIdentifier(operation) ? operation : u"launcher.operation"_s;
    const QString checkedGameId = isTelemetryIdentifier(gameId) ? gameId : u"launcher"_s;
    const QString now = telemetryTimestamp(QDateTime::currentDateTimeUtc());
    const QString redacted = redactDetail(detail);

    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(checkedOperation.toUtf8());
    hash.addData("\n");
    hash.addData(redacted.toUtf8());
    hash.addData("\n");
    hash.addData(now.toUtf8());
    hash.addData("\n");
    hash.addData(QUuid::createUuid().toString(QUuid::WithBraces).toLower().toUtf8());

    const QJsonObject record{
        {"detail"_L1, redacted},
        {"error"_L1, checkedOperation + ".failed"_L1},
        {"event"_L1, u"launcher.operation.failed"_s},
        {"operation"_L1, checkedOperation},
        {"severity"_L1, u"error"_s},
        {"timestamp"_L1, now},
    };
    return compact(QJsonObject{
        {"clientBuildId"_L1, unknown()},
        {"clientPid"_L1, double(QCoreApplication::applicationPid())},
        {"gameId"_L1, checkedGameId},
        {"launcherVersion"_L1, launcherVersion()},
        {"origin"_L1, u"launcher"_s},
        {"records"_L1, QJsonArray{record}},
        {"schemaVersion"_L1, 1},
        {"sdkVersion"_L1, unknown()},
        {"sessionStartedAt"_L1, now},
        {"summary"_L1, QJsonObject{{"errorCount"_L1, 1}}},
        {"uploadId"_L1, QString::fromLatin1(hash.result().toHex())},
    });
}
