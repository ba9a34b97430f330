#pragma once

#include <QString>

namespace Platform {

// Files and folders that only their user may read: the log, the settings
// and the per-user data folder hold paths, account names and the sealed
// session. Each answers 0 or the errno value of the failure.

// mkdir -p where every level created is 0700, then the folder itself is set
// to 0700 (an existing one is tightened). A link at path is refused (ELOOP),
// never followed to change another folder's mode.
int makePrivateDirectory(const QString &path);

// Creates path as an empty 0600 file when nothing is there, or tightens an
// existing regular file to 0600. A link is refused (ELOOP).
int makePrivateFile(const QString &path);

// Tightens an existing regular file to 0600; nothing there is not an error.
int tightenPrivateFile(const QString &path);

} // namespace Platform
