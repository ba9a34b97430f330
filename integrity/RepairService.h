#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "integrity/GameManifest.h"
#include "integrity/InstallationVerification.h"
#include "platform/FileHandle.h"

// Checks, installs, repairs and updates the game installation against the
// signed game manifest.
class RepairService
{
public:
    // The installation check. Runs on a worker thread and touches no
    // RepairService object: every argument is the task's own copy. The
    // manifest's files are spread over a private pool of one to four threads
    // and the results come back in manifest order. Unless relaxed (presence
    // only), the verification cache at cachePath is used and rewritten when
    // it changed. The bootstrapper is checked whenever its signed digest is
    // known, relaxed or not. now decides which files count as settled.
    static InstallationVerification verifyFiles(const GameManifest &manifest, const QString &installationRoot,
                                                const QString &cachePath, const QString &bootstrapperPath,
                                                qint64 bootstrapperSize, const QByteArray &bootstrapperSha256,
                                                bool relaxed, const FileTimeSource &now = Platform::currentFileTime);
};
