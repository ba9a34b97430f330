#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include "core/BackendLauncherDelta.h"

// The accepted payload of the signed launcher release. A default-constructed
// record stands for "no release accepted yet" and fails every check that a
// download makes (size 0, no digest, no URL).
struct BackendLauncherRelease
{
    QString version;                 // as received; a strict version
    QString minimumSupportedVersion; // as received; a strict version
    bool mandatory = false;
    QUrl url;                        // the complete package (zip)
    qint64 size = 0;                 // 1 to 2147483648 once accepted
    QByteArray sha256;               // 32 raw bytes once accepted
    QList<BackendLauncherDelta> deltas; // 0 to 16, payload order
    QUrl releaseNotesUrl;
    // The verified signed envelope exactly as received; empty in a default
    // record. A launcher update hands it to the elevated helper beside the
    // package, since only the release's signature covers the archive.
    QByteArray envelope;

    friend bool operator==(const BackendLauncherRelease &, const BackendLauncherRelease &) = default;
};

Q_DECLARE_METATYPE(BackendLauncherRelease)
