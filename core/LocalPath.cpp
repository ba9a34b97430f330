/*
 * Checks and joins path text without asking whether the path exists.
 */
#include "core/LocalPath.h"

#include <QDir>

namespace LocalPath {

bool isAbsolute(const QString &path)
{
    return path.startsWith(u'/') && !path.contains(QChar(u'\0'));
}

QString absolute(const QString &path, const QString &base)
{
    if (path.isEmpty() || path.startsWith(u':') || path.contains(QChar(u'\0')))
        return QString();
    if (isAbsolute(path))
        return QDir::cleanPath(path);
    const QString folder = base.isEmpty() ? QDir::currentPath() : base;
    if (!isAbsolute(folder))
        return QString();
    // Cleaning after the join resolves dots across both parts: "../b" on "/games/a" gives
    // "/games/b", outside the base.
    return QDir::cleanPath(folder + u'/' + path);
}

} // namespace LocalPath
