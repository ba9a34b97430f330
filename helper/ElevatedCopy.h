#pragma once

#include <QStringList>

#include <sys/types.h>

#include "helper/HelperChannel.h"

// A child process started with its standard input and output connected to
// this process by pipes (standard error is shared): the helper's elevated
// copy behind pkexec, or in tests the copy itself.
class ElevatedCopy
{
public:
    enum class Outcome { Exited, Signalled, WaitFailed };

    ElevatedCopy() = default;
    ~ElevatedCopy();
    ElevatedCopy(const ElevatedCopy &) = delete;
    ElevatedCopy &operator=(const ElevatedCopy &) = delete;

    // posix_spawn of argv[0] (an absolute path) with this process's
    // environment. False with an errno value in error when it could not start.
    bool spawn(const QStringList &argv, int &error);

    HelperChannel &channel() { return m_channel; }
    pid_t processId() const { return m_processId; }

    // Closes this side of the pipes and waits for the child without a limit.
    Outcome wait(int &exitCode);

private:
    HelperChannel m_channel;
    pid_t m_processId = -1;
};
