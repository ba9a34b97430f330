#pragma once

#include "content/SystemStatusViewModel.h"

// The refresh timer and the owed play answer, which the view model keeps to itself.
class SystemStatusViewModelTestAccess
{
public:
    static void setRefreshIntervals(SystemStatusViewModel &model, int onlineMs, int offlineMs)
    {
        model.m_onlineRefreshMs = onlineMs;
        model.m_offlineRefreshMs = offlineMs;
    }

    static bool timerActive(const SystemStatusViewModel &model) { return model.m_refreshTimer.isActive(); }
    static int timerInterval(const SystemStatusViewModel &model) { return model.m_refreshTimer.interval(); }
    static bool timerSingleShot(const SystemStatusViewModel &model) { return model.m_refreshTimer.isSingleShot(); }
    static bool playCheckPending(const SystemStatusViewModel &model) { return model.m_playCheckPending; }
};
