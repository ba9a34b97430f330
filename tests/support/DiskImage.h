#pragma once

#include <QString>
#include <QStringList>

// What the tests' file systems in image files share: the image itself and
// the system tools that format and mount it.
namespace DiskImage {

// A sparse file of the given size at path, replacing any.
bool create(const QString &path, qint64 bytes, QString &error);

// Runs a tool found in the system folders to its end; false with its
// standard error in error unless it exited 0. When given, output gets its
// standard output.
bool runTool(const QString &name, const QStringList &arguments, QString &error, QString *output = nullptr);

} // namespace DiskImage
