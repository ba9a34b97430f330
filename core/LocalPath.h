#pragma once

#include <QString>

// File paths that come from outside the process (a plan, a journal, the
// command line, the settings) as POSIX reads them. Qt takes a path that
// begins with ":" as a resource and calls it absolute; no such path names a
// file or folder here. Nor does one with a NUL: the system reads a path only
// up to it, so "/games/..<NUL>x" would name "/" past every check of the text.
namespace LocalPath {

// Absolute only when it begins with "/" and holds no NUL.
bool isAbsolute(const QString &path);

// The cleaned absolute form: an absolute path cleaned, a relative one joined
// to base (an absolute folder; the working folder when empty) first. Empty
// for an empty path, one that begins with ":" or holds a NUL, and a base that
// is not absolute.
QString absolute(const QString &path, const QString &base = QString());

} // namespace LocalPath
