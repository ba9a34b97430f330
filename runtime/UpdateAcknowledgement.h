#pragma once

#include <QString>

// The file that tells the update helper the restarted launcher is up: the
// five bytes "ready", written whole or not at all. False when any step
// failed.
bool writeUpdateAcknowledgement(const QString &path);
