#pragma once

#include <QByteArray>
#include <QList>

#include "diagnostics/ClientTelemetryUploadService.h"

// What the upload service keeps to itself: its retry timer, its queue and
// whether either pipeline is under way.
class ClientTelemetryUploadServiceTestAccess
{
public:
    static bool retryScheduled(const ClientTelemetryUploadService &service) { return service.retryTimer.isActive(); }
    static int retryInterval(const ClientTelemetryUploadService &service) { return service.retryTimer.interval(); }
    static bool sessionIdle(const ClientTelemetryUploadService &service) { return !service.scanning; }
    static bool failureIdle(const ClientTelemetryUploadService &service) { return !service.launcherUploadBusy; }
    static bool idle(const ClientTelemetryUploadService &service)
    {
        return sessionIdle(service) && failureIdle(service);
    }
    static QList<QByteArray> pendingFailures(const ClientTelemetryUploadService &service)
    {
        return service.pendingLauncherFailures;
    }
};
