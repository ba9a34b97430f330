/*
 * Picks a payment callback out of the command line and registers the launcher as the program that
 * opens such URLs. The check is an allow list: a URL passes only when its scheme, host, path and
 * single status item all match. Registration writes a desktop entry and then edits the user's
 * mimeapps.list to name that entry as the default. One scheme name feeds the check, the entry's
 * file name and the MIME type, so the three stay in agreement.
 */
#include "runtime/LauncherUrlProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype MaximumArgumentLength = 2048;
constexpr qsizetype MaximumRegistrationValueLength = 32768;

const QString &schemeName()
{
    static const QString name = u"halvern-launcher"_s;
    return name;
}

QString desktopEntryName()
{
    return schemeName() + u".desktop"_s;
}

QByteArray schemeMimeType()
{
    return "x-scheme-handler/" + schemeName().toUtf8();
}

// One argument of an Exec line, always quoted: inside the quotes '"', '`',
// '$' and '\' take a backslash, '%' is doubled so that it is no field code,
// and then the whole line is a desktop-entry string, whose own escaping
// doubles every backslash once more.
QString quotedExecArgument(const QString &argument)
{
    QString quoted = u"\""_s;
    for (const QChar character : argument) {
        if (character == u'"' || character == u'`' || character == u'$' || character == u'\\')
            quoted += u'\\';
        else if (character == u'%')
            quoted += u'%';
        quoted += character;
    }
    quoted += u'"';
    // Runs after the loop so that the backslashes added there are doubled too: a$b becomes a\$b in
    // the loop and a\\$b here, and a single backslash in the path ends up as four.
    return quoted.replace(u"\\"_s, u"\\\\"_s);
}

bool writeWholeFile(const QString &path, const QByteArray &content, QString &error)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // open, a short write or a failed commit leaves the previous file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        error = u"Could not write %1: %2"_s.arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

bool writeDesktopEntry(const QString &execLine, QString &error)
{
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // mkpath also succeeds when the folder already exists, so registering again passes here.
    if (directory.isEmpty() || !QDir().mkpath(directory + u"/applications"_s)) {
        error = u"Could not create the applications folder below %1."_s.arg(directory);
        return false;
    }
    QByteArray content;
    content += "[Desktop Entry]\n";
    content += "Type=Application\n";
    content += "Name=Halvern Launcher\n";
    content += "Comment=URL:Halvern Launcher Protocol\n";
    content += "Exec=" + execLine.toUtf8() + '\n';
    content += "NoDisplay=true\n";
    content += "MimeType=" + schemeMimeType() + ";\n";
    return writeWholeFile(directory + u"/applications/"_s + desktopEntryName(), content, error);
}

QByteArray trimmedKey(const QByteArray &line)
{
    // A line without '=' gives an empty key, which never equals the MIME type, and a commented-out
    // entry keeps its '#' in the key; neither is taken for the handler's line.
    const qsizetype equals = line.indexOf('=');
    return (equals < 0 ? QByteArray() : line.left(equals)).trimmed();
}

bool isGroupHeader(const QByteArray &line)
{
    return line.trimmed().startsWith('[');
}

// Sets the scheme's default handler in mimeapps.list and leaves every other
// byte of the file as it was.
bool setDefaultSchemeHandler(QString &error)
{
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (directory.isEmpty() || !QDir().mkpath(directory)) {
        error = u"Could not create the configuration folder %1."_s.arg(directory);
        return false;
    }
    const QString path = directory + u"/mimeapps.list"_s;
    // A missing file counts as empty and is created below. One that exists but cannot be opened
    // ends the call instead, since writing then would lose the user's other associations.
    QByteArray existing;
    QFile current(path);
    if (current.exists()) {
        if (!current.open(QIODevice::ReadOnly)) {
            error = u"Could not read %1: %2"_s.arg(QDir::toNativeSeparators(path), current.errorString());
            return false;
        }
        existing = current.readAll();
        current.close();
    }

    const QByteArray entry = schemeMimeType() + '=' + desktopEntryName().toUtf8();
    // Lines keep their own terminators ("\n", "\r\n" or none on the last).
    QList<QByteArray> lines;
    // Each piece includes its line feed, so joining the pieces gives back the same bytes: "a\r\nb"
    // splits into "a\r\n" and "b".
    for (qsizetype from = 0; from < existing.size();) {
        const qsizetype lineFeed = existing.indexOf('\n', from);
        const qsizetype to = lineFeed < 0 ? existing.size() : lineFeed + 1;
        lines.append(existing.mid(from, to - from));
        from = to;
    }
    const auto terminatorOf = [](const QByteArray &line) -> QByteArray {
        return line.endsWith("\r\n") ? QByteArray("\r\n") : line.endsWith('\n') ? QByteArray("\n") : QByteArray();
    };

    bool inDefaults = false;
    bool replaced = false;
    qsizetype firstDefaultsHeader = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isGroupHeader(lines.at(i))) {
            inDefaults = lines.at(i).trimmed() == "[Default Applications]";
            if (inDefaults && firstDefaultsHeader < 0)
                firstDefaultsHeader = i;
            continue;
        }
        // The scan goes on after a match, so duplicates, even in a repeated [Default Applications]
        // group, all get the same value. The same key in another group, such as added
        // associations, is left alone.
        if (inDefaults && trimmedKey(lines.at(i)) == schemeMimeType()) {
            lines[i] = entry + terminatorOf(lines.at(i));
            replaced = true;
        }
    }
    if (!replaced) {
        if (firstDefaultsHeader >= 0) {
            QByteArray &header = lines[firstDefaultsHeader];
            QByteArray terminator = terminatorOf(header);
            // Only the file's last line can lack a terminator. Without one the new entry would be
            // glued to the header; otherwise the entry takes over the header's own line ending.
            if (terminator.isEmpty()) {
                terminator = "\n";
                header += terminator;
            }
            // The insertion may move the list's elements, so the header reference must not be used
            // after it.
            lines.insert(firstDefaultsHeader + 1, entry + terminator);
        } else {
            // The last line is ended first, or the new group header would become part of it.
            if (!lines.isEmpty() && terminatorOf(lines.last()).isEmpty())
                lines.last() += '\n';
            lines.append("[Default Applications]\n");
            lines.append(entry + '\n');
        }
    }
    const QByteArray updated = lines.join();
    // With the right entry already in place nothing is written, and the file keeps its
    // modification time.
    if (updated == existing)
        return true;
    return writeWholeFile(path, updated, error);
}

} // namespace

std::optional<QUrl> findLauncherUrlArgument(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Counted in UTF-16 units: 2048 is still parsed, 2049 is skipped, and the search goes on
        // with the next argument.
        if (argument.size() > MaximumArgumentLength)
            continue;
        // Strict parsing makes a malformed argument an invalid URL, which the check below rejects,
        // instead of repairing it into something acceptable.
        const QUrl url(argument, QUrl::StrictMode);
        if (isPaymentCallbackUrl(url))
            return url;
    }
    return std::nullopt;
}

// Scheme and host ignore case, while path, key and status must match exactly. The status has to
// suit the path: /payment-complete takes credited, pending or failed, and /payment-cancelled takes
// only cancelled, so /payment-complete with status=cancelled is refused.
bool isPaymentCallbackUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    if (url.scheme().compare(schemeName(), Qt::CaseInsensitive) != 0)
        return false;
    if (url.host(QUrl::FullyDecoded).compare(u"market"_s, Qt::CaseInsensitive) != 0)
        return false;
    if (!url.userInfo().isEmpty())
        return false;
    if (url.port() != -1)
        return false;
    if (url.hasFragment())
        return false;
    const QString path = url.path(QUrl::FullyDecoded);
    const bool complete = path == u"/payment-complete"_s;
    if (!complete && path != u"/payment-cancelled"_s)
        return false;
    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // Exactly one item is required, so an extra parameter or a repeated status fails rather than
    // leaving a choice between values.
    if (items.size() != 1 || items.first().first != u"status"_s)
        return false;
    const QString &status = items.first().second;
    if (complete)
        return status == u"credited"_s || status == u"pending"_s || status == u"failed"_s;
    return status == u"cancelled"_s;
}

bool registerLauncherUrlProtocol(const QString &executablePath, QString &error)
{
    // Control characters have no safe place on an Exec line.
    const bool hasControlCharacter = std::any_of(executablePath.cbegin(), executablePath.cend(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f;
    });
    // A relative path would depend on the working directory of whatever runs the entry. A line
    // feed in the path would end the Exec line early and start another key.
    if (QFileInfo(executablePath).isRelative() || executablePath.contains(u'"') || hasControlCharacter) {
        error = u"The launcher executable path is invalid."_s;
        return false;
    }
    const QString absolutePath = QDir::toNativeSeparators(QFileInfo(executablePath).absoluteFilePath());
    // The field code stays outside the quotes so that the desktop replaces it with the URL, which
    // then arrives as an argument of its own for findLauncherUrlArgument.
    const QString execLine = quotedExecArgument(absolutePath) + u" %u"_s;
    if (execLine.size() >= MaximumRegistrationValueLength) {
        error = u"The launcher protocol registry value is too long."_s;
        return false;
    }
    // The entry comes first, so the default never names a desktop file that failed to be written.
    return writeDesktopEntry(execLine, error) && setDefaultSchemeHandler(error);
}
