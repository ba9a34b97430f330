#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Watching and ending processes that the launcher did not necessarily start
// itself (the game client is created by the bootstrapper). A ProcessHandle
// holds a pidfd, so once opened it keeps naming the same process even after
// that process has ended and its id has been reused.
namespace Platform {

class ProcessHandle
{
public:
    enum class State { Running, Exited, Failed };
    enum class ReapResult { Reaped, Running, NotChild, Failed };

    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle &&other) noexcept;
    ProcessHandle &operator=(ProcessHandle &&other) noexcept;
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    // Opens the process; on failure the handle is invalid and error holds
    // the errno (ESRCH when no such process exists).
    static ProcessHandle open(std::int64_t processId, int &error);

    bool isValid() const { return m_descriptor >= 0; }
    std::int64_t processId() const { return m_processId; }
    int descriptor() const { return m_descriptor; }

    // Waits at most timeoutMs (0: just looks) for the process to end.
    State state(int timeoutMs, int &error) const;

    bool sendSignal(int signalNumber, int &error) const;

    // Collects the exit status of an ended child of this process without
    // blocking. exitCode is the process's exit code, or 128 plus the signal
    // number when a signal ended it. A process whose parent is someone else
    // gives NotChild and is left alone.
    ReapResult reap(int &exitCode, int &error);

    void close();

private:
    int m_descriptor = -1;
    std::int64_t m_processId = 0;
};

struct ProcessStatus
{
    std::int64_t processId = 0;
    char state = 0; // the one-letter state of /proc/<pid>/stat ('Z' for a zombie)
    std::int64_t parentProcessId = 0;
    std::int64_t processGroupId = 0;
    std::int64_t sessionId = 0;
};

// Reads /proc/<pid>/stat. The command name in parentheses may itself hold
// blanks and parentheses, so the fields are read after the last ')'.
bool readProcessStatus(std::int64_t processId, ProcessStatus &status, int &error);

// How long ago the process started, in milliseconds, from the start time
// in /proc/<pid>/stat (counted from boot, so a change of the wall clock
// does not move it).
bool readProcessAge(std::int64_t processId, std::int64_t &ageMs, int &error);

// The start time in /proc/<pid>/stat, in clock ticks since boot: with the
// boot's id it names one process for good, whatever id it has and however
// the wall clock moves.
bool readProcessStartTime(std::int64_t processId, std::uint64_t &startTicks, int &error);

// The id of the running boot (/proc/sys/kernel/random/boot_id).
bool readBootId(std::string &bootId, int &error);

// Every process whose parent is parentProcessId right now.
bool childProcessIds(std::int64_t parentProcessId, std::vector<std::int64_t> &children, int &error);

// Every process visible in /proc right now.
bool listProcesses(std::vector<ProcessStatus> &processes, int &error);

// Collects the exit status of an ended child of this process by its id,
// without blocking. Only for a child known not to belong to anyone else in
// this process (QProcess waits for its own children itself).
ProcessHandle::ReapResult reapChild(std::int64_t processId, int &exitCode, int &error);

// Called in a freshly forked child before exec: makes it the leader of a new
// process group, which its descendants inherit. Async-signal-safe.
void enterOwnProcessGroup();

// While on, orphaned descendants of this process become its own children
// instead of init's, so that their exit status can be collected here (and
// must be: they stay zombies until this process waits for them).
bool setChildSubreaper(bool on, int &error);

} // namespace Platform
