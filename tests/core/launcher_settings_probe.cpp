// Runs one LauncherSettings setter in a process of its own, as another
// launcher of the same user (one in another session) would, and exits with 0
// when the setter accepted the value, 1 when it refused it.
//
//   launcher_settings_probe language <value>
//   launcher_settings_probe channel <game id> <value>
//   launcher_settings_probe root <game id> <folder>

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include "core/LauncherSettings.h"

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);

    LauncherSettings settings;
    QString error;
    bool accepted = false;
    if (arguments.size() == 2 && arguments.at(0) == u"language"_s) {
        accepted = settings.setLanguage(arguments.at(1), error);
    } else if (arguments.size() == 3 && arguments.at(0) == u"channel"_s) {
        accepted = settings.setChannel(arguments.at(1), arguments.at(2), error);
    } else if (arguments.size() == 3 && arguments.at(0) == u"root"_s) {
        accepted = settings.setInstallationRoot(arguments.at(1), arguments.at(2), error);
    } else {
        std::fprintf(stderr, "usage: launcher_settings_probe language|channel|root ...\n");
        return 2;
    }
    if (!accepted)
        std::fprintf(stderr, "%s\n", qPrintable(error));
    return accepted ? 0 : 1;
}
