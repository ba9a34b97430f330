#pragma once

#include <QString>
#include <QStringList>

// What the tests' file systems in image files share: the image itself and
// the system tools that format and mount it.
namespace DiskImage {

// What every drive in an image needs before it is formatted: a private
// mount namespace (false with "no private mount namespace" in error
// otherwise), a sparse 64 MiB image at path, replacing any (large enough
// for mkfs.fat to choose FAT32; only what is written takes room), and the
// folder target to mount it on.
bool prepare(const QString &path, const QString &target, QString &error);

// Runs a tool found in the system folders to its end; false with its
// standard error in error unless it exited 0. When given, output gets its
// standard output.
bool runTool(const QString &name, const QStringList &arguments, QString &error, QString *output = nullptr);

} // namespace DiskImage
