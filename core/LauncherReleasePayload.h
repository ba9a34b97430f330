#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "core/BackendLauncherRelease.h"

// The payload of the signed launcher release, read the same way by the
// launcher when it accepts a release and by the helper when it checks the
// package it was handed against that release.

inline constexpr qint64 maximumLauncherPackageBytes = Q_INT64_C(2147483648);
inline constexpr int maximumLauncherReleaseDeltas = 16;

// On success replaces release (its envelope left empty); on failure sets
// error, a text of the "BackendMetadataService" context, and leaves release
// untouched.
bool parseLauncherReleasePayload(const QByteArray &payload, BackendLauncherRelease &release, QString &error);
