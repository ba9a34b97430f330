#include "integrity/PathRules.h"

#include <QDir>
#include <QRegularExpression>

#include "platform/FileHandle.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype maximumRelativePathLength = 1024;

} // namespace

bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.size() > maximumRelativePathLength)
        return false;
    if (path.contains(u'\\') || path.contains(u':') || path.startsWith(u'/'))
        return false;
    // The system reads a name only up to a NUL, so "..<NUL>x" would name the
    // folder above, past every check below that sees the whole segment.
    if (path.contains(QChar(u'\0')))
        return false;
    if (QDir::cleanPath(path) != path)
        return false;
    const QStringList segments = path.split(u'/', Qt::KeepEmptyParts);
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == "."_L1 || segment == ".."_L1 || isWindowsReservedName(segment))
            return false;
    }
    return true;
}

bool isWindowsReservedName(const QString &segment)
{
    // "$" also matches before one final line feed, so such a name counts as
    // reserved too; refusing it is harmless.
    static const QRegularExpression deviceName(u"^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"_s);
    const QString stem = segment.section(u'.', 0, 0).toUpper();
    if (deviceName.match(stem).hasMatch())
        return true;
    return segment.endsWith(u' ') || segment.endsWith(u'.');
}

bool isAllowedArtifactUrl(const QUrl &url, bool allowInsecure)
{
    if (!url.isValid() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme();
    const QString host = url.host(QUrl::FullyDecoded);
    if (scheme.compare("https"_L1, Qt::CaseInsensitive) == 0 && !host.isEmpty())
        return true;
    if (!allowInsecure)
        return false;
    if (scheme.compare("http"_L1, Qt::CaseInsensitive) == 0 && isLoopbackHost(host))
        return true;
    return url.isLocalFile();
}

bool isLoopbackHost(const QString &host)
{
    return host.compare("localhost"_L1, Qt::CaseInsensitive) == 0 || host == "127.0.0.1"_L1 || host == "::1"_L1;
}

bool isLaunchedGameFile(const QString &relativePath, const QString &clientRelativePath)
{
    return relativePath.endsWith(".exe"_L1, Qt::CaseInsensitive)
        || (!clientRelativePath.isEmpty() && relativePath.compare(clientRelativePath, Qt::CaseInsensitive) == 0);
}

bool isDirectoryWritable(const QString &directory)
{
    return Platform::probeDirectoryCreation(QDir(directory).absolutePath(), u".halvern-repair-probe-"_s);
}
