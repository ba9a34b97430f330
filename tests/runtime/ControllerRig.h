#pragma once

#include <QString>
#include <QUrl>

#include "accounts/AuthenticationService.h"
#include "accounts/BackendMetadataService.h"
#include "accounts/CredentialStore.h"
#include "content/ContentViewModel.h"
#include "content/LauncherContentClient.h"
#include "content/LauncherStatusClient.h"
#include "content/SystemStatusViewModel.h"
#include "core/GameProfileCatalog.h"
#include "core/HttpTransport.h"
#include "core/LauncherMetadataClient.h"
#include "core/LauncherSettings.h"
#include "core/SignatureVerifier.h"
#include "diagnostics/ClientTelemetryUploadService.h"
#include "integrity/LauncherUpdateService.h"
#include "integrity/RepairService.h"
#include "runtime/AppController.h"
#include "runtime/GameProcessService.h"

// The launcher's services built and wired as the composition root builds
// them (the diagnostics upload only when the test gives one), over a backend at backendUrl. With statusReachable false the status
// client gets a transport without a backend, so that the play question is
// answered inside the call that asks it.
struct ControllerRig
{
    static constexpr auto installationIdText = "5b7d0c1e-2f3a-4b5c-9d6e-7f8091a2b3c4";

    explicit ControllerRig(const QUrl &backendUrl, bool startNetwork = false, bool statusReachable = true,
                           int bootstrapTimeLimitMs = 40000, ClientTelemetryUploadService *telemetry = nullptr,
                           GameProcessTimings timings = GameProcessTimings())
        : transport(backendUrl, QString::fromLatin1(installationIdText))
        , statusClient(statusReachable ? &transport : &unreachable)
        , gameProcess(nullptr, bootstrapTimeLimitMs, timings)
        , controller(&settings, &catalog, &transport, &authentication, &contentModel, &statusModel, telemetry,
                     &verifier, &metadata, &updater, &repair, &gameProcess, startNetwork)
    {
        contentClient.setAuthenticationService(&authentication);
    }

    LauncherSettings settings;
    GameProfileCatalog catalog{settings.developmentMode()};
    HttpTransport transport;
    HttpTransport unreachable;
    LauncherContentClient contentClient{&transport};
    LauncherStatusClient statusClient;
    LauncherMetadataClient metadataClient{&transport};
    CredentialStore credentialStore;
    AuthenticationService authentication{&transport, &credentialStore};
    ContentViewModel contentModel{&settings, &contentClient, &authentication};
    SystemStatusViewModel statusModel{&statusClient};
    SignatureVerifier verifier{settings.developmentMode()};
    BackendMetadataService metadata{&metadataClient, &verifier};
    LauncherUpdateService updater{&transport, nullptr};
    RepairService repair{&metadataClient, &transport, &verifier, settings.developmentMode()};
    GameProcessService gameProcess;
    AppController controller;
};
