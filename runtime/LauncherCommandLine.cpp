#include "runtime/LauncherCommandLine.h"

#include <QFileInfo>

#include "runtime/LauncherUrlProtocol.h"

using namespace Qt::StringLiterals;

LauncherCommandLine LauncherCommandLine::parse(const QStringList &arguments)
{
    LauncherCommandLine commandLine;
    commandLine.validateFonts = arguments.contains("--validate-fonts"_L1);
    commandLine.validateQml = arguments.contains("--validate-qml"_L1);
    commandLine.validateQmlInteractions = arguments.contains("--validate-qml-interactions"_L1);
    commandLine.launcherUrl = findLauncherUrlArgument(arguments);
    const qsizetype option = arguments.indexOf("--update-ack"_L1, 1);
    if (option > 0 && option + 1 < arguments.size())
        commandLine.acknowledgementPath = QFileInfo(arguments.at(option + 1)).absoluteFilePath();
    return commandLine;
}
