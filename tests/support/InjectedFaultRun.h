#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

// Runs a program under strace with an error or a kill injected at chosen
// system calls, from outside the program: the code under test runs
// unchanged. A call is named by its system call and a pattern of its line
// as strace writes it (descriptors shown with their paths), so a test says
// "the write of the completed journal" rather than a number that changes
// with every other call the program makes. Each call's number is found in a
// traced run that already has the faults before it injected; the last run
// injects all of them. At most one fault a system call: strace keeps one
// injection for each.
class InjectedFaultRun
{
public:
    struct Fault
    {
        QString syscall;
        QRegularExpression call;
        // An strace injection: "error=EIO", "signal=KILL", ...
        QString action;
        // Which of the matching calls, 1 the first: a program may look at
        // the same name twice for different reasons. 0: every call of the
        // system call, on every thread, fails (no thread or process can be
        // created at all, say); the pattern is then only checked to match
        // one of them.
        int occurrence = 1;
        // When set, the call may come from any thread of the program, and
        // only calls on this path count (strace -P: a folder for the calls
        // relative to its descriptor, a file for those on its own). strace
        // counts each thread's calls apart, so the call is named by its
        // number on its own thread; another thread's call of that number on
        // the same path would be hit too. Every fault of a run names the
        // same path, or none does.
        QString path = {};
    };

    // Why no fault can be injected here (no strace, ptrace refused), or
    // empty.
    static QString unavailable();
    // "syscall|pattern|action" or "syscall|pattern|action|occurrence", as a
    // test's data table writes it; path is left empty.
    static Fault parse(const QString &text);
    // Each of a data table's faults, in order.
    static QList<Fault> parse(const QStringList &texts);

    // prepare() puts the program's files in place, as they were, and returns
    // the command line (program first); it is called before every pass.
    // Events are delivered while a pass runs, so a server of this thread
    // can answer the program.
    bool run(const std::function<QStringList()> &prepare, const QProcessEnvironment &environment,
             const QList<Fault> &faults);

    bool killed() const { return m_killed; }
    int exitCode() const { return m_exitCode; }
    QString standardOutput() const { return m_standardOutput; }
    QString standardError() const { return m_standardError; }
    // Why run() returned false.
    QString error() const { return m_error; }

private:
    bool pass(const QStringList &command, const QProcessEnvironment &environment, const QList<Fault> &faults,
              const QList<int> &numbers, QList<QStringList> &logs);

    bool m_killed = false;
    int m_exitCode = -1;
    QString m_standardOutput;
    QString m_standardError;
    QString m_error;
};
