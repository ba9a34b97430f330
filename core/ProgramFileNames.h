#pragma once

#include <QStringView>

// The file names of the two programs, at the root of a launcher installation
// and of every launcher update package. The programs were named
// "Tarnwick.exe" and "Fennrow.exe" on Windows; here they are plain
// executables without an extension. Both programs compile these, so a
// package check, a hand-over, the helper's search and the update plan's
// reader cannot disagree about them.
namespace Halvern {

inline constexpr QStringView launcherProgramFileName = u"Tarnwick";
inline constexpr QStringView helperProgramFileName = u"Fennrow";

// The signed launcher release, byte for byte as the launcher verified it,
// which a launcher update leaves beside "launcher.zip" and "package" for the
// helper: its signature is what covers the package.
inline constexpr QStringView launcherReleaseEnvelopeFileName = u"release.envelope.json";

} // namespace Halvern
