#pragma once

#include <QString>
#include <QUrl>

#include "accounts/AuthenticationService.h"
#include "accounts/BackendMetadataService.h"
#include "accounts/CredentialStore.h"
#include "content/LauncherStatusClient.h"
#include "content/SystemStatusViewModel.h"
#include "core/GameProfileCatalog.h"
#include "core/HttpTransport.h"
#include "core/LauncherMetadataClient.h"
#include "core/LauncherSettings.h"
#include "core/SignatureVerifier.h"
#include "integrity/LauncherUpdateService.h"
#include "integrity/RepairService.h"
#include "runtime/AppController.h"
#include "runtime/GameProcessService.h"

// The launcher's services built and wired as the composition root builds
// them (the content view model and the diagnostics upload are not part of
// it), over a backend at backendUrl. With statusReachable false the status
// client gets a transport without a backend, so that the play question is
// answered inside the call that asks it.
struct ControllerRig
{
    static constexpr auto installationIdText = "5b7d0c1e-2f3a-4b5c-9d6e-7f8091a2b3c4";

    explicit ControllerRig(const QUrl &backendUrl, bool startNetwork = false, bool statusReachable = true,
                           int bootstrapTimeLimitMs = 40000)
        : transport(backendUrl, QString::fromLatin1(installationIdText))
        , statusClient(statusReachable ? &transport : &unreachable)
        , gameProcess(nullptr, bootstrapTimeLimitMs)
        , controller(&settings, &catalog, &transport, &authentication, nullptr, &statusModel, nullptr, &verifier,
                     &metadata, &updater, &repair, &gameProcess, startNetwork)
    {
    }

    LauncherSettings settings;
    GameProfileCatalog catalog{settings.developmentMode()};
    HttpTransport transport;
    HttpTransport unreachable;
    LauncherStatusClient statusClient;
    LauncherMetadataClient metadataClient{&transport};
    CredentialStore credentialStore;
    AuthenticationService authentication{&transport, &credentialStore};
    SystemStatusViewModel statusModel{&statusClient};
    SignatureVerifier verifier{settings.developmentMode()};
    BackendMetadataService metadata{&metadataClient, &verifier};
    LauncherUpdateService updater{&transport, nullptr};
    RepairService repair{&metadataClient, &transport, &verifier, settings.developmentMode()};
    GameProcessService gameProcess;
    AppController controller;
};
