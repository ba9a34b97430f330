// Stands in for the 32-bit bootstrapper "Wickrest32.exe" in tests. It starts
// the client named by --client as its direct child (no shell), tells it the
// pipe and launch id, reports it with the "client-created" line, waits until
// the client says it fetched its credentials, then prints the final result.
//
// WICKREST_DOUBLE_MODE chooses the behaviour:
//   success     (default) as above
//   fail        no client; a failure result, exit code 1
//   hang        client started and reported, then never ends
//   crash       ends by a signal
//   garbage     a line that is no JSON, exit code 0
//   oversized   more than 16384 bytes of output before a valid-looking result
//   no-handoff  client started, never reported, success result naming it
//   wrong-pid   client reported, success result naming another process
//   foreign     reports a process that is not its child (its own parent)
//   split       the client-created line in two writes, the result without
//               a final line feed
//   late-result success, but the result only once the client has ended
//   flood-stderr  2 MiB on standard error, then a failure result
//
// With WICKREST_DOUBLE_DESCRIPTORS set to a file, it first appends to that
// file one line for every descriptor it was started with beyond the
// standard three: "<number> <what it refers to>".

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

void writeTo(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

void writeOut(const std::string &text)
{
    writeTo(STDOUT_FILENO, text);
}

std::string option(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return {};
}

std::string result(bool ok, long long processId, int errorCode, const std::string &messageJson)
{
    return "{\"protocolVersion\":1,\"ok\":" + std::string(ok ? "true" : "false") + ",\"processId\":"
        + std::to_string(processId) + ",\"errorCode\":" + std::to_string(errorCode) + ",\"message\":"
        + messageJson + "}";
}

std::string clientCreated(long long processId, const std::string &launchId)
{
    return "{\"event\":\"client-created\",\"processId\":" + std::to_string(processId) + ",\"launchId\":\""
        + launchId + "\",\"protocolVersion\":1}";
}

// Starts the client; readFd receives one byte once it has asked for its
// credentials (or end of file when it ends first).
pid_t startClient(const std::string &client, const std::string &pipe, const std::string &launchId, int &readFd)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string readyFd = std::to_string(fds[1]);
    std::vector<std::string> arguments{client, "--launcher-pipe", pipe, "--launch-id", launchId, "--ready-fd", readyFd};
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int failure = posix_spawn(&child, client.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failure != 0) {
        ::close(fds[0]);
        return -1;
    }
    readFd = fds[0];
    return child;
}

void waitForFetch(int readFd)
{
    pollfd entry{readFd, POLLIN, 0};
    while (::poll(&entry, 1, 20000) < 0 && errno == EINTR) {
    }
    ::close(readFd);
}

// Whatever the launcher let this program inherit, as "<fd> <target>" lines.
void reportInheritedDescriptors(const char *reportPath)
{
    std::string lines;
    if (DIR *directory = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(directory);
        while (const dirent *entry = ::readdir(directory)) {
            char *end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own)
                continue;
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            lines += std::to_string(fd) + ' ' + (length > 0 ? std::string(target, std::size_t(length)) : "?") + '\n';
        }
        ::closedir(directory);
    }
    const int report = ::open(reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (report < 0)
        return;
    writeTo(report, lines);
    ::close(report);
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *reportPath = std::getenv("WICKREST_DOUBLE_DESCRIPTORS"))
        reportInheritedDescriptors(reportPath);
    const char *modeValue = std::getenv("WICKREST_DOUBLE_MODE");
    const std::string mode = modeValue ? modeValue : "success";
    const std::string client = option(argc, argv, "--client");
    const std::string pipe = option(argc, argv, "--launcher-pipe");
    const std::string launchId = option(argc, argv, "--launch-id");
    if (client.empty() || option(argc, argv, "--dll").empty() || pipe.empty() || launchId.empty()
        || option(argc, argv, "--crash-session").empty()) {
        writeOut(result(false, 0, 87, "\"bad command line\"") + "\n");
        return 2;
    }

    writeOut("wickrest double starting in mode " + mode + "\n");
    if (mode == "fail") {
        writeOut(result(false, 0, -5, "\"  no\\n   access \"") + "\n");
        return 1;
    }
    if (mode == "crash")
        ::raise(SIGKILL);
    if (mode == "flood-stderr") {
        const std::string chunk(65536, 'e');
        for (int i = 0; i < 32; ++i)
            writeTo(STDERR_FILENO, chunk);
        writeOut(result(false, 0, -5, "\"flooded\"") + "\n");
        return 1;
    }
    if (mode == "garbage") {
        writeOut("this is not a result\n");
        return 0;
    }
    if (mode == "oversized") {
        writeOut(std::string(20000, 'x') + "\n" + result(true, 4242, 0, "\"\"") + "\n");
        return 0;
    }

    int readFd = -1;
    const pid_t child = startClient(client, pipe, launchId, readFd);
    if (child < 0) {
        writeOut(result(false, 0, 2, "\"client could not be created\"") + "\n");
        return 1;
    }

    if (mode == "split") {
        const std::string line = clientCreated(child, launchId) + "\n";
        writeOut(line.substr(0, 20));
        ::usleep(200 * 1000);
        writeOut(line.substr(20));
    } else if (mode == "foreign") {
        writeOut(clientCreated(::getppid(), launchId) + "\n");
    } else if (mode != "no-handoff") {
        writeOut(clientCreated(child, launchId) + "\n");
    }

    if (mode == "hang") {
        for (;;)
            ::pause();
    }

    waitForFetch(readFd);
    if (mode == "late-result") {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    const long long reported = mode == "wrong-pid" ? ::getpid() : child;
    writeOut(result(true, reported, 0, "\"\"") + (mode == "split" ? "" : "\n"));
    return 0;
}
