// Stands in for the crash reporter "Embervault32.exe" in tests: creates its
// shutdown event for the session given by --session, writes "ready" to the
// file named by EMBERVAULT_DOUBLE_REPORT (with its pid and session), waits for the event, writes
// "shutdown" and ends. With EMBERVAULT_DOUBLE_MODE=ignore it never looks at
// the event and runs until it is killed; with "flood" it writes 2 MiB to
// each of its standard output and error after "ready", then "flooded".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/NamedSemaphore.h"

namespace {

void writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

void report(const std::string &line)
{
    const char *path = std::getenv("EMBERVAULT_DOUBLE_REPORT");
    if (!path || !*path)
        return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    std::string session;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--session") == 0)
            session = argv[i + 1];
    }
    if (session.empty())
        return 2;

    const std::string name = "/HalvernCrash-v1-" + session + "-shutdown";
    Platform::NamedSemaphore event;
    int error = 0;
    if (!event.create(name, error)) {
        report("error " + std::to_string(error));
        return 3;
    }
    report("ready " + std::to_string(::getpid()) + " " + session);

    const char *mode = std::getenv("EMBERVAULT_DOUBLE_MODE");
    if (mode && std::strcmp(mode, "flood") == 0) {
        const std::string chunk(65536, 'o');
        for (int i = 0; i < 32; ++i) {
            writeAll(STDOUT_FILENO, chunk);
            writeAll(STDERR_FILENO, chunk);
        }
        report("flooded");
    }
    if (mode && std::strcmp(mode, "ignore") == 0) {
        for (;;)
            ::pause();
    }
    if (!event.wait(error))
        return 4;
    report("shutdown");
    event.close();
    Platform::NamedSemaphore::unlink(name, error);
    return 0;
}
