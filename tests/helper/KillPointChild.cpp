// Runs one repair or launcher update with file operations that end the
// process at the Nth call (0: never), or the recovery that a fresh process
// would run after it. Exit code: the run's own, or the killed code.
//
//   repair <plan> <killAt> [<staged path>]
//     (staged path: that staged file gets other bytes of the same size just
//     before it is copied, after the check of the staged files)
//   paused-repair <plan>
//     (prints "paused" before the first copy into the installation, once the
//     journal stands and the first original was moved aside, and goes on
//     when a line arrives on standard input)
//   recover-repair <installation root>
//   update <installation> <staged> <version> <delta plan|-> <from-version|-> <ack|noack> <killAt> [refuse-links]
//     (refuse-links: every hard link fails, as on a file system without them)
//   recover-update <installation>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <iostream>
#include <string>

#include "RepairFileOperationDoubles.h"
#include "core/SignatureVerifier.h"
#include "helper/GameRepairTransaction.h"
#include "helper/LauncherUpdate.h"

using namespace Qt::StringLiterals;

namespace {

class LinkRefusingFileOperations : public KillingFileOperations
{
public:
    using KillingFileOperations::KillingFileOperations;
    bool linkFile(const QString &, const QString &) override { return false; }
};

// Changes one staged file after its check, just before its copy, so that
// the copy fails its check in the installation and the run rolls back.
class SourceChangingFileOperations : public KillingFileOperations
{
public:
    SourceChangingFileOperations(int killAt, const QString &changed) : KillingFileOperations(killAt), m_changed(changed)
    {
    }
    bool copyFile(const QString &source, const QString &destination, bool executable, qint64 maximumBytes) override
    {
        if (!m_changed.isEmpty() && source.endsWith(u'/' + m_changed)) {
            QFile staged(source);
            char first = 0;
            if (!staged.open(QIODevice::ReadWrite) || !staged.getChar(&first) || !staged.seek(0)
                || !staged.putChar(first == 'X' ? 'Y' : 'X') || !staged.flush())
                return false;
        }
        return KillingFileOperations::copyFile(source, destination, executable, maximumBytes);
    }

private:
    QString m_changed;
};

// Halts the run in the middle of its transaction until the test lets it go
// on, so that the test can start another run right then.
class PausingFileOperations : public RepairFileOperations
{
public:
    bool copyFile(const QString &source, const QString &destination, bool executable, qint64 maximumBytes) override
    {
        if (!m_paused) {
            m_paused = true;
            std::printf("paused\n");
            std::fflush(stdout);
            std::string line;
            std::getline(std::cin, line);
        }
        return RepairFileOperations::copyFile(source, destination, executable, maximumBytes);
    }

private:
    bool m_paused = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString mode = arguments.value(1);
    QString message;
    if (mode == u"repair"_s && (arguments.size() == 4 || arguments.size() == 5)) {
        SourceChangingFileOperations operations(arguments.at(3).toInt(), arguments.value(4));
        const SignatureVerifier verifier(false);
        const int code = applyGameRepair(arguments.at(2), verifier, operations, message);
        std::printf("%d\n", operations.count());
        return code;
    }
    if (mode == u"paused-repair"_s && arguments.size() == 3) {
        PausingFileOperations operations;
        const SignatureVerifier verifier(false);
        const int code = applyGameRepair(arguments.at(2), verifier, operations, message);
        if (code != 0)
            std::fprintf(stderr, "%s\n", qPrintable(message));
        return code;
    }
    if (mode == u"recover-repair"_s && arguments.size() == 3) {
        RepairFileOperations operations;
        GameRepairPlan plan;
        plan.installationRoot = arguments.at(2);
        if (recoverInterruptedGameRepair(plan, operations, message))
            return 0;
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return 1;
    }
    const bool refuseLinks = arguments.size() == 10 && arguments.at(9) == u"refuse-links"_s;
    if (mode == u"update"_s && (arguments.size() == 9 || refuseLinks)) {
        KillingFileOperations killing(arguments.at(8).toInt());
        LinkRefusingFileOperations refusing(arguments.at(8).toInt());
        KillingFileOperations &operations = refuseLinks ? refusing : killing;
        const bool acknowledge = arguments.at(7) == u"ack"_s;
        auto optional = [](const QString &value) { return value == u"-"_s ? QString() : value; };
        const SignatureVerifier verifier(false);
        LauncherUpdateRequest request{arguments.at(2), arguments.at(3), arguments.at(4),
                                      optional(arguments.at(5)), optional(arguments.at(6)),
                                      [acknowledge](const QString &) { return acknowledge; }, &verifier};
        const bool applied = applyLauncherUpdate(request, operations, message);
        std::printf("%d\n", operations.count());
        if (!applied)
            std::fprintf(stderr, "%s\n", qPrintable(message));
        return applied ? 0 : 6;
    }
    if (mode == u"recover-update"_s && arguments.size() == 3) {
        RepairFileOperations operations;
        if (recoverInterruptedLauncherUpdates(arguments.at(2), operations, message))
            return 0;
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return 1;
    }
    return 2;
}
