#include "runtime/MainWindowActivation.h"

#include <QWindow>

void raiseMainWindow(QWindow *window)
{
    if (!window)
        return;
    // The window shows itself once the start-up restore of the remembered
    // sign-in has ended and stays shown from then on; until then nothing,
    // a second launcher or a payment callback included, shows it early.
    if (!window->isVisible())
        return;
    window->show();
    if (window->windowStates().testFlag(Qt::WindowMinimized))
        window->setWindowStates(Qt::WindowNoState);
    // The native restore and foreground calls have no counterpart here; the
    // window manager decides with raise and requestActivate alone.
    window->raise();
    window->requestActivate();
}
