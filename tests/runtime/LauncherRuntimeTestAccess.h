/*
 * Hands tests direct references to members of a LauncherRuntime, so that its wiring can be checked
 * on the real objects. The accessors reach straight into the runtime they were given; nothing is
 * copied or owned here, so the runtime must outlive this object.
 */
#pragma once

#include <QList>
#include <QObject>

#include "runtime/LauncherRuntime.h"

// The composition root's members, for tests that check its wiring.
class LauncherRuntimeTestAccess
{
public:
    explicit LauncherRuntimeTestAccess(LauncherRuntime &runtime) : m_runtime(runtime) {}

    HttpTransport &transport() { return m_runtime.m_transport; }
    LauncherContentClient &contentClient() { return m_runtime.m_contentClient; }
    LauncherSettings &settings() { return m_runtime.m_settings; }
    ClientTelemetryUploadService &telemetryService() { return m_runtime.m_telemetryService; }
    GameProcessService &gameProcessService() { return m_runtime.m_gameProcessService; }

    // Every QObject member in declaration order.
    QList<QObject *> objectMembers()
    {
        // The list is kept by hand and holds plain pointers, which are valid just as long as the
        // runtime.
        LauncherRuntime &r = m_runtime;
        return {&r.m_settings,         &r.m_gameProfileCatalog,    &r.m_transport,        &r.m_contentClient,
                &r.m_statusClient,     &r.m_metadataClient,        &r.m_authenticationService,
                &r.m_contentModel,     &r.m_systemStatusModel, &r.m_signatureVerifier,    &r.m_backendMetadataService,
                &r.m_launcherUpdateService, &r.m_repairService,    &r.m_gameProcessService, &r.m_appController};
    }

private:
    LauncherRuntime &m_runtime;
};
