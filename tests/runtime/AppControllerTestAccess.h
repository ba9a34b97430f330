#pragma once

#include <QString>

#include "runtime/AppController.h"

// The state machine's own steps, which only the controller's operations call.
class AppControllerTestAccess
{
public:
    static bool transitionTo(AppController &controller, int target)
    {
        return controller.transitionTo(static_cast<AppController::LauncherState>(target));
    }

    // Puts the controller in a state without the table, for tests that start there.
    static void forceState(AppController &controller, int state)
    {
        controller.m_state = static_cast<AppController::LauncherState>(state);
    }

    static int state(const AppController &controller) { return controller.m_state; }

    static void setStatusText(AppController &controller, const QString &text) { controller.setStatusText(text); }

    static bool launcherCompatible(const AppController &controller) { return controller.launcherCompatible; }
    static bool releaseChecked(const AppController &controller) { return controller.releaseChecked; }
};
