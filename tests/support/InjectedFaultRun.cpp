#include "InjectedFaultRun.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/personality.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The number of the occurrenceth call of syscall that matches in the log,
// counting every call of syscall, 1 first, as strace counts them for its
// injections; 0 when no line matches.
int callNumber(const QStringList &log, const QString &syscall, const QRegularExpression &call, int occurrence)
{
    const QString start = syscall + u'(';
    int number = 0;
    for (const QString &line : log) {
        if (!line.startsWith(start))
            continue;
        ++number;
        if (call.match(line).hasMatch() && --occurrence == 0)
            return number;
    }
    return 0;
}

// The line of the numberth call of syscall.
QString callLine(const QStringList &log, const QString &syscall, int number)
{
    const QString start = syscall + u'(';
    for (const QString &line : log) {
        if (line.startsWith(start) && --number == 0)
            return line;
    }
    return QString();
}

} // namespace

QString InjectedFaultRun::unavailable()
{
    const QString strace = QStandardPaths::findExecutable(u"strace"_s);
    if (strace.isEmpty())
        return u"strace is not installed"_s;
    QProcess probe;
    probe.start(strace, {u"-qq"_s, u"-o"_s, u"/dev/null"_s, u"-e"_s, u"trace=getpid"_s, u"/bin/true"_s});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return u"strace cannot trace a process here (ptrace refused)"_s;
    return QString();
}

InjectedFaultRun::Fault InjectedFaultRun::parse(const QString &text)
{
    const QStringList parts = text.split(u'|');
    if (parts.size() != 3 && parts.size() != 4)
        return {};
    const int occurrence = parts.size() == 4 ? parts.at(3).toInt() : 1;
    return {parts.at(0), QRegularExpression(parts.at(1)), parts.at(2), occurrence};
}

QList<InjectedFaultRun::Fault> InjectedFaultRun::parse(const QStringList &texts)
{
    QList<Fault> faults;
    faults.reserve(texts.size());
    for (const QString &text : texts)
        faults.append(parse(text));
    return faults;
}

bool InjectedFaultRun::pass(const QStringList &command, const QProcessEnvironment &environment,
                            const QList<Fault> &faults, const QList<int> &numbers, QList<QStringList> &logs)
{
    QTemporaryDir folder;
    const QString logPath = folder.filePath(u"strace.log"_s);
    QStringList traced;
    for (const Fault &fault : faults)
        traced.append(fault.syscall);
    const QString path = faults.isEmpty() ? QString() : faults.constFirst().path;
    const bool everyCall = !faults.isEmpty() && faults.constFirst().occurrence == 0;
    // One process only, unless the calls may come from any of its threads:
    // then one log a thread, as strace counts them. The programs it starts
    // keep their own calls either way.
    QStringList arguments{u"-qq"_s, u"-y"_s, u"-s"_s, u"4096"_s, u"-o"_s, logPath};
    if (!path.isEmpty())
        arguments += {u"-ff"_s, u"-P"_s, path};
    else if (everyCall)
        arguments += u"-ff"_s;
    arguments += {u"-e"_s, u"trace="_s + traced.join(u',')};
    if (everyCall) {
        for (const Fault &fault : faults)
            arguments += {u"-e"_s, u"inject=%1:%2"_s.arg(fault.syscall, fault.action)};
    }
    for (qsizetype i = 0; i < numbers.size(); ++i)
        arguments += {u"-e"_s, u"inject=%1:%2:when=%3"_s.arg(faults.at(i).syscall, faults.at(i).action).arg(numbers.at(i))};
    QProcessEnvironment traceEnvironment = environment;
    // LeakSanitizer cannot work in a traced process and would fail it.
    const QString asan = traceEnvironment.value(u"ASAN_OPTIONS"_s);
    traceEnvironment.insert(u"ASAN_OPTIONS"_s, (asan.isEmpty() ? QString() : asan + u':') + u"detect_leaks=0"_s);
    QProcess process;
    process.setProcessEnvironment(traceEnvironment);
    // The sanitizer runtime reads /proc/self/maps a varying number of times
    // while it starts, as the random address layout falls: with one layout
    // for every pass, each pass counts the same calls before the one meant.
    process.setChildProcessModifier([] { ::personality(::personality(0xffffffff) | ADDR_NO_RANDOMIZE); });
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(180000, &loop, &QEventLoop::quit);
    process.start(QStandardPaths::findExecutable(u"strace"_s), arguments + command);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        m_error = u"the traced run did not end"_s;
        return false;
    }
    // strace ends as its tracee did, killed by the same signal.
    m_killed = process.exitStatus() == QProcess::CrashExit;
    m_exitCode = m_killed ? -1 : process.exitCode();
    m_standardOutput = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    m_standardError = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // The main thread's log first: its number is the process's.
    QStringList names = path.isEmpty() && !everyCall ? QStringList{u"strace.log"_s}
                                       : QDir(folder.path()).entryList({u"strace.log.*"_s}, QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.section(u'.', -1).toLongLong() < b.section(u'.', -1).toLongLong();
    });
    logs.clear();
    for (const QString &name : std::as_const(names)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            logs.append(QString::fromUtf8(file.readAll()).split(u'\n'));
    }
    if (logs.isEmpty()) {
        m_error = u"strace wrote no log"_s;
        return false;
    }
    return true;
}

bool InjectedFaultRun::run(const std::function<QStringList()> &prepare, const QProcessEnvironment &environment,
                           const QList<Fault> &faults)
{
    m_error.clear();
    // strace keeps one injection a system call, and one set of paths.
    QStringList syscalls;
    for (const Fault &fault : faults) {
        if (syscalls.contains(fault.syscall)) {
            m_error = u"two faults in %1"_s.arg(fault.syscall);
            return false;
        }
        if (fault.path != faults.constFirst().path) {
            m_error = u"faults on different paths"_s;
            return false;
        }
        if ((fault.occurrence == 0) != (faults.constFirst().occurrence == 0)) {
            m_error = u"faults at every call mixed with faults at one"_s;
            return false;
        }
        syscalls.append(fault.syscall);
    }
    if (!faults.isEmpty() && faults.constFirst().occurrence == 0) {
        QList<QStringList> logs;
        if (!pass(prepare(), environment, faults, {}, logs))
            return false;
        for (const Fault &fault : faults) {
            bool found = false;
            for (const QStringList &log : std::as_const(logs)) {
                for (const QString &line : log)
                    found = found
                        || (line.startsWith(fault.syscall + u'(') && line.endsWith(u"(INJECTED)"_s)
                            && fault.call.match(line).hasMatch());
            }
            if (!found) {
                m_error = u"no call %1 matches %2"_s.arg(fault.syscall, fault.call.pattern());
                return false;
            }
        }
        return true;
    }
    // A program may make a call more or fewer before the one meant (a
    // folder listed in another order): the numbers are found again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QList<int> numbers;
        QList<QStringList> logs;
        for (qsizetype i = 0; i < faults.size(); ++i) {
            if (!pass(prepare(), environment, faults, numbers, logs))
                return false;
            const Fault &fault = faults.at(i);
            int number = 0;
            // The first thread that makes the call, in the order of the logs.
            for (const QStringList &log : std::as_const(logs)) {
                number = callNumber(log, fault.syscall, fault.call, fault.occurrence);
                if (number != 0)
                    break;
            }
            if (number == 0) {
                m_error = u"no call %1 matches %2"_s.arg(fault.syscall, fault.call.pattern());
                return false;
            }
            numbers.append(number);
        }
        if (!pass(prepare(), environment, faults, numbers, logs))
            return false;
        bool found = true;
        for (qsizetype i = 0; i < faults.size() && found; ++i) {
            found = false;
            for (const QStringList &log : std::as_const(logs)) {
                const QString line = callLine(log, faults.at(i).syscall, numbers.at(i));
                // A kill ends the line with "= ?" instead.
                if (faults.at(i).call.match(line).hasMatch()
                    && (line.endsWith(u"(INJECTED)"_s) || faults.at(i).action.startsWith(u"signal="_s)))
                    found = true;
            }
        }
        if (found)
            return true;
    }
    m_error = u"the calls to inject into did not come in the same order twice"_s;
    return false;
}
