#pragma once

#include <QtGlobal>

// What the launcher fixes about the three programs outside it that take part
// in a launch: the bootstrapper, the crash reporter and the game client.
// Their inner working is theirs; these are the names, arguments and limits
// both sides rely on.
namespace GameSidePrograms {

// Components, as named to the user when one is missing.
inline constexpr char BootstrapperName[] = "Wickrest32.exe";
inline constexpr char CrashReporterName[] = "Embervault32.exe";
inline constexpr char ClientLibraryName[] = "Halvern.dll";

// Bootstrapper command line, in the order the launcher builds it.
inline constexpr char ClientArgument[] = "--client";
inline constexpr char LibraryArgument[] = "--dll";
inline constexpr char LauncherPipeArgument[] = "--launcher-pipe";
inline constexpr char LaunchIdArgument[] = "--launch-id";
inline constexpr char CrashSessionArgument[] = "--crash-session";

// Crash reporter command line.
inline constexpr char SessionArgument[] = "--session";

// The bootstrapper's standard output: one "client-created" event line once
// the client exists, then the final result as the last non-blank line, both
// JSON objects of this protocol version.
inline constexpr int BootstrapProtocolVersion = 1;
inline constexpr char ClientCreatedEvent[] = "client-created";
inline constexpr qsizetype BootstrapResponseLimitBytes = 16384;
inline constexpr qsizetype BootstrapOutputKeptBytes = 65536;
inline constexpr qsizetype ResponseDetailBytes = 500;
inline constexpr int ResponseMessageCharacters = 500;

// Timing of a launch.
inline constexpr int BootstrapTimeLimitMs = 40000;
inline constexpr int MinimumBootstrapTimeLimitMs = 100;
inline constexpr int ClientPollIntervalMs = 750;
inline constexpr int AbnormalExitWindowMs = 30000;
inline constexpr int CrashReporterShutdownAllowanceMs = 10000;
inline constexpr int ShutdownWaitMs = 2000;

// The exit code a process reports while it still runs; never an exit.
inline constexpr int StillActiveExitCode = 259;

// The crash reporter's shutdown event is the named semaphore
// CrashShutdownPrefix + crash session id + CrashShutdownSuffix, created by the
// crash reporter and posted once by the launcher.
inline constexpr char CrashShutdownPrefix[] = "/HalvernCrash-v1-";
inline constexpr char CrashShutdownSuffix[] = "-shutdown";

// The credential pipe: a local socket named
// CredentialPipePrefix + launcher process id + "." + a UUID in the temporary
// folder, or, where that folder is too deep for a socket address, one in the
// user's short private folder, which the bootstrapper is given as a full path.
inline constexpr char CredentialPipePrefix[] = "Halvern.Launcher.";
inline constexpr int CredentialConnectionTimeoutMs = 5000;
inline constexpr int CredentialExpiryMs = 30000;
inline constexpr int MaxPendingLaunches = 64;
inline constexpr int MaxPendingConnections = 64;
// Connections that have not yet sent a complete frame; one more closes the
// oldest of them.
inline constexpr int MaxIncompleteConnections = 16;

} // namespace GameSidePrograms
