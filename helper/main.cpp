#include <QCoreApplication>

#include "helper/HelperPlatform.h"
#include "helper/HelperRun.h"

int main(int argc, char *argv[])
{
    // For the argument list and the executable path only: no event loop runs.
    QCoreApplication app(argc, argv);
    HelperPlatform platform(QStringLiteral(HALVERN_PKEXEC_PATH));
    return runHelper(QCoreApplication::arguments(), platform);
}
