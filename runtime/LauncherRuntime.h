#pragma once

#include <QCoreApplication>
#include <QUrl>

#include <optional>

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

class QObject;

// The launcher's composition root: one instance of every service, held by
// value, built in member order without Qt parents and destroyed in reverse
// order. Each constructor receives only earlier members, so it may use them
// at once; the content client's link to the authentication service is the
// one made afterwards.
class LauncherRuntime
{
    Q_DECLARE_TR_FUNCTIONS(LauncherRuntime)

public:
    // startNetwork is false in QML validation runs: nothing then reaches the
    // backend.
    explicit LauncherRuntime(bool startNetwork);
    // The same against another backend; for tests only, the launcher itself
    // always uses the origin it was built with.
    LauncherRuntime(bool startNetwork, const QUrl &backendUrl);

    LauncherRuntime(const LauncherRuntime &) = delete;
    LauncherRuntime &operator=(const LauncherRuntime &) = delete;

    AppController *appController() { return &m_appController; }
    AuthenticationService *authenticationService() { return &m_authenticationService; }
    ContentViewModel *contentModel() { return &m_contentModel; }
    SystemStatusViewModel *systemStatusModel() { return &m_systemStatusModel; }
    BackendMetadataService *backendMetadataService() { return &m_backendMetadataService; }
    RepairService *repairService() { return &m_repairService; }

private:
    friend class LauncherRuntimeTestAccess;

    LauncherRuntime(bool startNetwork, const std::optional<QUrl> &backendUrl);

    LauncherSettings m_settings;
    GameProfileCatalog m_gameProfileCatalog;
    HttpTransport m_transport;
    LauncherContentClient m_contentClient;
    LauncherStatusClient m_statusClient;
    LauncherMetadataClient m_metadataClient;
    CredentialStore m_credentialStore;
    AuthenticationService m_authenticationService;
    ContentViewModel m_contentModel;
    SystemStatusViewModel m_systemStatusModel;
    ClientTelemetryUploadService m_telemetryService;
    SignatureVerifier m_signatureVerifier;
    BackendMetadataService m_backendMetadataService;
    LauncherUpdateService m_launcherUpdateService;
    RepairService m_repairService;
    GameProcessService m_gameProcessService;
    AppController m_appController;
};
