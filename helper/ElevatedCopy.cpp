/*
 * Starts a child process on two pipes and later collects how it ended. spawn hands the child one
 * end of each pipe as its standard input and output and keeps the other ends in the channel; wait
 * closes the channel, reaps the child and turns its status into an outcome. The process id is the
 * shared state: above zero, a child still has to be reaped, which the destructor does when no one
 * called wait.
 */
#include "helper/ElevatedCopy.h"
#include "platform/SystemCall.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

ElevatedCopy::~ElevatedCopy()
{
    if (m_processId > 0) {
        // Never leave a zombie behind; a copy that is still running has been
        // told nothing more and ends on the closed input.
        int exitCode = 0;
        wait(exitCode);
    }
}

bool ElevatedCopy::spawn(const QStringList &argv, int &error)
{
    error = 0;
    if (argv.isEmpty()) {
        error = EINVAL;
        return false;
    }
    // Index 0 is the read end, index 1 the write end. Without close-on-exec the child would
    // inherit the write end of its own input and never see that input end.
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) {
        error = errno;
        return false;
    }
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        error = errno;
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }

    std::vector<QByteArray> encoded;
    encoded.reserve(size_t(argv.size()));
    for (const QString &argument : argv)
        encoded.push_back(QFile::encodeName(argument));
    // These point into the strings of encoded, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char *> pointers;
    for (QByteArray &argument : encoded)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the new descriptors only.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
    // child.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t processId = -1;
    const int result = ::posix_spawn(&processId, pointers.front(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // posix_spawn returns the error number itself.
    if (result != 0) {
        error = result;
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return false;
    }
    m_processId = processId;
    m_channel = HelperChannel(fromChild[0], toChild[1]);
    return true;
}

ElevatedCopy::Outcome ElevatedCopy::wait(int &exitCode)
{
    exitCode = -1;
    m_channel.close();
    if (m_processId <= 0)
        return Outcome::WaitFailed;
    int status = 0;
    const pid_t waited = Platform::retryInterrupted([&] { return ::waitpid(m_processId, &status, 0); });
    // Cleared even when waitpid failed, so a second wait cannot reap an unrelated child that got
    // the same id.
    m_processId = -1;
    if (waited < 0)
        return Outcome::WaitFailed;
    if (WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
        return Outcome::Exited;
    }
    return Outcome::Signalled;
}
