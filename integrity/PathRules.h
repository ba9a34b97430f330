#pragma once

#include <QString>
#include <QUrl>

// What a signed document may name and where the launcher may write. The name
// rules are Windows' own, whatever the system the programs run on, because
// manifests and packages are shared with Windows installations. No state;
// every function is reentrant.

// A relative path that can be joined below an installation root without
// leaving it, names no device and has one spelling apart from letter case:
// "/" separators only, no NUL, at most 1024 characters, already in clean
// form.
bool isSafeRelativePath(const QString &path);

// True when the segment names a Windows device (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, with or without an extension, in any letter case) or ends in a
// space or a dot, which Windows drops.
bool isWindowsReservedName(const QString &segment);

// Which download URL a game manifest entry may carry: https with a host;
// with allowInsecure also http to a loopback host and file URLs. Never a URL
// with user information.
bool isAllowedArtifactUrl(const QUrl &url, bool allowInsecure);

bool isLoopbackHost(const QString &host);

// Whether an installation file is one that a launch starts: the game's client
// (clientRelativePath), the crash reporter or any other ".exe". Such files
// are written executable; manifests carry no file modes, and Windows has no
// such bit to lose. Paths compare case-folded.
bool isLaunchedGameFile(const QString &relativePath, const QString &clientRelativePath);

// Whether a new file can be created in directory: creates a uniquely named
// probe there and removes it again. A missing directory, a refused creation
// and a full disk all answer false.
bool isDirectoryWritable(const QString &directory);
