#pragma once

#include <QStringList>

class HelperPlatform;

// The whole run of the helper program: the command line (the first element
// is the program path), the choice of mode, the elevation decision and the
// work of the mode. Returns the process exit code. No event loop, no
// settings, no environment; blocking waits on the calling thread.
int runHelper(const QStringList &arguments, HelperPlatform &platform);
