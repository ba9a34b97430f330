#pragma once

#include <QString>

#include <atomic>

// Extracts a launcher update package (a zip archive) into packageDir, which
// must exist. Both programs extract by these rules: the launcher before it
// hands an update over, the helper again in its elevated copy.
//
// Every entry name is taken as UTF-8 (whatever the locale) with "\" read
// as "/". An entry is
// refused with "Unsafe launcher update archive path." when its name cannot
// be given as UTF-8, is empty or blank, begins with "/", holds a ":" or has a
// "." or ".." segment, or when it is anything but a regular file or a
// directory (links, hard links, devices, FIFOs, sockets); the types stored in
// the central directory are checked for the whole archive before its first
// entry is written. A name that would
// land outside packageDir gives "Launcher update archive escaped its staging
// directory.". A name ending in "/" is a directory; a file is written with
// its missing parents, replacing a file of the same name.
//
// Nothing is written through a symbolic link: every step below packageDir is
// opened relative to its parent's descriptor without following links. Files
// get mode 0755 when the entry has any execute bit and 0644 otherwise, never
// set-id or sticky; the two programs at the root of the package are always
// 0755, since archives made on Windows carry no modes.
//
// Returns false with error set at the first failure (libarchive's own text
// for a damaged archive). When cancel is given it is checked between blocks;
// once it is set, extraction stops and false is returned. What was written
// before a failure stays; the caller removes the folder.
bool extractLauncherUpdateArchive(const QString &archivePath, const QString &packageDir, QString &error,
                                  const std::atomic<bool> *cancel = nullptr);

// The same rules for an archive and a package folder that are already open:
// the helper's root copy reaches both through descriptors it walked to, and
// names no path. Neither descriptor is closed; the archive's read position
// moves.
bool extractLauncherUpdateArchive(int archiveDescriptor, int packageDirectory, QString &error,
                                  const std::atomic<bool> *cancel = nullptr);
