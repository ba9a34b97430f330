/*
 * Fills one plain value through separate searches of the same argument list, so options may come
 * in any order and the value after one is still seen by the other searches.
 */
#include "runtime/LauncherCommandLine.h"

#include "core/LocalPath.h"

#include "runtime/LauncherUrlProtocol.h"

using namespace Qt::StringLiterals;

LauncherCommandLine LauncherCommandLine::parse(const QStringList &arguments)
{
    LauncherCommandLine commandLine;
    commandLine.validateFonts = arguments.contains("--validate-fonts"_L1);
    commandLine.validateQml = arguments.contains("--validate-qml"_L1);
    commandLine.validateQmlInteractions = arguments.contains("--validate-qml-interactions"_L1);
    commandLine.launcherUrl = findLauncherUrlArgument(arguments);
    // Starts at 1 to pass over the program's own name. With three arguments and the option at 1, 1
    // + 1 < 3 holds and index 2 is read; an absent option gives -1.
    const qsizetype option = arguments.indexOf("--update-ack"_L1, 1);
    if (option > 0 && option + 1 < arguments.size()) {
        // A path that is none (":...") stays as given, and writing it fails.
        const QString given = arguments.at(option + 1);
        const QString absolute = LocalPath::absolute(given);
        commandLine.acknowledgementPath = absolute.isEmpty() ? given : absolute;
    }
    return commandLine;
}
