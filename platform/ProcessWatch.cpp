/*
 * Follows processes in two ways: through the pidfd held by a ProcessHandle, and by id through the
 * text files under /proc. ProcessHandle::open obtains the descriptor that state, sendSignal and
 * reap then work on. The /proc readers build on each other: readStatFields splits the stat line,
 * and the status, start time and age functions parse the fields they need. listProcesses reads the
 * status of each numeric entry, and childProcessIds filters that list by parent. Failures are
 * reported through the error parameter as errno values.
 */
#include "platform/ProcessWatch.h"
#include "platform/SystemCall.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace Platform {

ProcessHandle::~ProcessHandle()
{
    close();
}

// The source is left at -1 and 0, so just one handle closes the descriptor.
ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
    , m_processId(std::exchange(other.m_processId, 0))
{
}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept
{
    // Without this test a self-move would close the descriptor and lose it.
    if (this != &other) {
        close();
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_processId = std::exchange(other.m_processId, 0);
    }
    return *this;
}

ProcessHandle ProcessHandle::open(std::int64_t processId, int &error)
{
    ProcessHandle handle;
    error = 0;
    // The upper bound keeps the cast to pid_t below from turning a large id into that of another
    // process.
    if (processId <= 0 || processId > INT32_MAX) {
        error = ESRCH;
        return handle;
    }
    // Debian 12's <sys/pidfd.h> declares these without C linkage, so the
    // system calls are made directly.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0U));
    if (fd < 0) {
        error = errno;
        return handle;
    }
    // pidfds are close-on-exec already; the children we start never see them.
    handle.m_descriptor = fd;
    handle.m_processId = processId;
    return handle;
}

ProcessHandle::State ProcessHandle::state(int timeoutMs, int &error) const
{
    error = 0;
    if (m_descriptor < 0) {
        error = EBADF;
        return State::Failed;
    }
    using Clock = std::chrono::steady_clock;
    // The deadline is taken once, before the first poll, and on the steady clock, so neither
    // restarts nor a change of the wall clock move it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    pollfd entry{m_descriptor, POLLIN, 0};
    // A negative timeout makes poll wait without limit, and after a signal it is used again
    // unchanged, as is 0. A positive one is recomputed: if a signal comes 30.4 ms into a 100 ms
    // wait, the 69.6 ms left are rounded up to 70, because rounding down could report Running
    // before the time is over.
    int wait = timeoutMs;
    for (;;) {
        const int ready = ::poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR) {
            // Signals that keep coming must not stretch the wait past its
            // time.
            if (timeoutMs > 0)
                wait = int(std::max<std::chrono::milliseconds::rep>(
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0));
            continue;
        }
        if (ready < 0) {
            error = errno;
            return State::Failed;
        }
        if (ready == 0)
            return State::Running;
        // A pidfd becomes readable when its process ends, even while that process is still an
        // uncollected zombie. Exited therefore does not mean that reap has been done.
        if (entry.revents & (POLLIN | POLLHUP))
            return State::Exited;
        // Other events, such as POLLNVAL for a descriptor that is not open, say nothing about the
        // process.
        error = EIO;
        return State::Failed;
    }
}

bool ProcessHandle::sendSignal(int signalNumber, int &error) const
{
    error = 0;
    if (m_descriptor < 0) {
        error = EBADF;
        return false;
    }
    // A null info makes the kernel fill in the sender's details as kill does. Once the process has
    // ended and been collected, this fails with ESRCH.
    if (::syscall(SYS_pidfd_send_signal, m_descriptor, signalNumber, nullptr, 0U) != 0) {
        error = errno;
        return false;
    }
    return true;
}

ProcessHandle::ReapResult ProcessHandle::reap(int &exitCode, int &error)
{
    error = 0;
    exitCode = 0;
    if (m_descriptor < 0) {
        error = EBADF;
        return ReapResult::Failed;
    }
    siginfo_t info;
    // With WNOHANG, waitid also returns 0 when the child is still running. The zeroed si_pid is
    // what tells that case from a collected child.
    std::memset(&info, 0, sizeof info);
    if (retryInterrupted([&] { return ::waitid(P_PIDFD, static_cast<id_t>(m_descriptor), &info, WEXITED | WNOHANG); })
        != 0) {
        error = errno;
        return error == ECHILD ? ReapResult::NotChild : ReapResult::Failed;
    }
    if (info.si_pid == 0)
        return ReapResult::Running;
    // WEXITED lets through normal exits and deaths by signal, and si_status holds the exit code or
    // the signal number accordingly. An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9
    // = 137.
    exitCode = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return ReapResult::Reaped;
}

// May be called again or on an empty handle: the reset to -1 makes the next call, or the
// destructor, skip the system call.
void ProcessHandle::close()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    m_processId = 0;
}

static bool readWholeSmallFile(const std::string &path, std::string &content, int &error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    content.clear();
    char buffer[1024];
    // Files under /proc report no useful size, so the text is read in pieces until read returns 0.
    for (;;) {
        const ssize_t got = retryInterrupted([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got < 0) {
            error = errno;
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
        // The stat line is short; a longer one is not what we expect to read.
        if (content.size() > 64 * 1024) {
            error = EOVERFLOW;
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

static bool readStatLine(std::int64_t processId, std::string &content, int &error)
{
    error = 0;
    if (processId <= 0) {
        error = ESRCH;
        return false;
    }
    if (!readWholeSmallFile("/proc/" + std::to_string(processId) + "/stat", content, error)) {
        // A missing folder in /proc means a missing process, so callers see the same ESRCH as from
        // ProcessHandle::open.
        if (error == ENOENT)
            error = ESRCH;
        return false;
    }
    return true;
}

// The fields of the stat line after the command name, which may itself hold
// spaces and parentheses: fields[0] is the state, fields[19] the start time.
// The views point into content.
static bool readStatFields(std::int64_t processId, std::string &content, std::vector<std::string_view> &fields,
                           int &error)
{
    fields.clear();
    if (!readStatLine(processId, content, error))
        return false;
    // In "42 (a) b) S 1 42" the last ')' closes the name; searching from the front would stop
    // inside it and shift each field after it.
    const std::size_t close = content.rfind(')');
    if (close == std::string::npos) {
        error = EPROTO;
        return false;
    }
    std::string_view rest = std::string_view(content).substr(close + 1);
    while (!rest.empty()) {
        const std::size_t space = rest.find_first_of(" \n");
        // A separator at the very front, such as the blank after ')', would give an empty field
        // and is skipped. From " S 1 42" and a newline the loop collects "S", "1" and "42".
        if (space != 0)
            fields.push_back(rest.substr(0, space));
        if (space == std::string_view::npos)
            break;
        rest.remove_prefix(space + 1);
    }
    return true;
}

// Succeeds only when the whole field is a number that fits: "12x" is refused, though value may by
// then hold 12. Callers must not use value after a false result.
template<typename Number>
static bool parseField(const std::vector<std::string_view> &fields, std::size_t index, Number &value)
{
    if (index >= fields.size())
        return false;
    const std::string_view field = fields[index];
    const auto [end, failure] = std::from_chars(field.data(), field.data() + field.size(), value);
    return failure == std::errc() && end == field.data() + field.size();
}

bool readProcessStatus(std::int64_t processId, ProcessStatus &status, int &error)
{
    std::string content;
    std::vector<std::string_view> fields;
    if (!readStatFields(processId, content, fields, error))
        return false;
    std::int64_t parent = 0;
    std::int64_t group = 0;
    std::int64_t session = 0;
    // Values are parsed into locals first, so a malformed line leaves status untouched. A parent
    // of 0 is accepted, as process 1 has it.
    if (fields.empty() || fields[0].size() != 1 || !parseField(fields, 1, parent) || parent < 0
        || !parseField(fields, 2, group) || !parseField(fields, 3, session)) {
        error = EPROTO;
        return false;
    }
    status.processId = processId;
    status.state = fields[0][0];
    status.parentProcessId = parent;
    status.processGroupId = group;
    status.sessionId = session;
    return true;
}

bool readProcessStartTime(std::int64_t processId, std::uint64_t &startTicks, int &error)
{
    startTicks = 0;
    std::string content;
    std::vector<std::string_view> fields;
    if (!readStatFields(processId, content, fields, error))
        return false;
    // The start time is field 22 of the stat line counted from 1. Without the id and the name, and
    // counted from 0, it becomes 22 - 3 = 19.
    if (!parseField(fields, 19, startTicks)) {
        startTicks = 0;
        error = EPROTO;
        return false;
    }
    return true;
}

bool readProcessAge(std::int64_t processId, std::int64_t &ageMs, int &error)
{
    std::uint64_t startTicks = 0;
    if (!readProcessStartTime(processId, startTicks, error))
        return false;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    // CLOCK_BOOTTIME includes time spent suspended, as the start time does; CLOCK_MONOTONIC would
    // make processes look too young after a suspend.
    struct timespec now {};
    if (ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
        error = EPROTO;
        return false;
    }
    // Whole seconds and leftover ticks are converted apart, so that multiplying by 1000 does not
    // overflow on a large tick count. At 100 ticks per second, 12345 ticks give 123 * 1000 + 45 *
    // 1000 / 100 = 123450 ms.
    const std::int64_t startMs = std::int64_t(startTicks / std::uint64_t(ticksPerSecond)) * 1000
        + std::int64_t(startTicks % std::uint64_t(ticksPerSecond)) * 1000 / ticksPerSecond;
    ageMs = std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 - startMs;
    return true;
}

bool readBootId(std::string &bootId, int &error)
{
    bootId.clear();
    error = 0;
    std::string content;
    if (!readWholeSmallFile("/proc/sys/kernel/random/boot_id", content, error))
        return false;
    while (!content.empty() && (content.back() == '\n' || content.back() == ' '))
        content.pop_back();
    // A blank or newline left inside the text means it is not a single id.
    if (content.empty() || content.find_first_of(" \n") != std::string::npos) {
        error = EPROTO;
        return false;
    }
    bootId = content;
    return true;
}

bool childProcessIds(std::int64_t parentProcessId, std::vector<std::int64_t> &children, int &error)
{
    children.clear();
    std::vector<ProcessStatus> processes;
    if (!listProcesses(processes, error))
        return false;
    // Direct children only, zombies included; grandchildren have another parent and are not found.
    for (const ProcessStatus &process : processes) {
        if (process.parentProcessId == parentProcessId)
            children.push_back(process.processId);
    }
    return true;
}

bool listProcesses(std::vector<ProcessStatus> &processes, int &error)
{
    error = 0;
    processes.clear();
    DIR *proc = ::opendir("/proc");
    if (!proc) {
        error = errno;
        return false;
    }
    while (dirent *entry = ::readdir(proc)) {
        const char *name = entry->d_name;
        std::int64_t id = 0;
        const char *end = name + std::strlen(name);
        const auto [next, failure] = std::from_chars(name, end, id);
        // Names that are not wholly digits, such as "self" or "12a", are not process folders.
        if (failure != std::errc() || next != end || id <= 0)
            continue;
        ProcessStatus status;
        int statusError = 0;
        // A process may end while the folder is read; it is then left out.
        if (readProcessStatus(id, status, statusError))
            processes.push_back(status);
    }
    ::closedir(proc);
    return true;
}

ProcessHandle::ReapResult reapChild(std::int64_t processId, int &exitCode, int &error)
{
    error = 0;
    exitCode = 0;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // Works as ProcessHandle::reap does but selects by id. A successful collection frees that id
    // for reuse, so the same child must not be collected a second time.
    if (retryInterrupted([&] { return ::waitid(P_PID, static_cast<id_t>(processId), &info, WEXITED | WNOHANG); })
        != 0) {
        error = errno;
        return error == ECHILD ? ProcessHandle::ReapResult::NotChild : ProcessHandle::ReapResult::Failed;
    }
    if (info.si_pid == 0)
        return ProcessHandle::ReapResult::Running;
    exitCode = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return ProcessHandle::ReapResult::Reaped;
}

// Both zeros stand for the calling process: it joins a group whose id is its own process id.
void enterOwnProcessGroup()
{
    ::setpgid(0, 0);
}

// The setting belongs to this process: it survives exec, but children made by fork do not inherit
// it.
bool setChildSubreaper(bool on, int &error)
{
    error = 0;
    if (::prctl(PR_SET_CHILD_SUBREAPER, on ? 1UL : 0UL, 0UL, 0UL, 0UL) != 0) {
        error = errno;
        return false;
    }
    return true;
}

} // namespace Platform
