#include "runtime/MainWindowActivation.h"

#include <QWindow>

void raiseMainWindow(QWindow *window)
{
    if (!window)
        return;
    window->show();
    if (window->windowStates().testFlag(Qt::WindowMinimized))
        window->setWindowStates(Qt::WindowNoState);
    // The native restore and foreground calls have no counterpart here; the
    // window manager decides with raise and requestActivate alone.
    window->raise();
    window->requestActivate();
}
