/*
 * Builds the launcher's services in one initializer list: the settings first, then the transport
 * and the clients that share it, then the services on top, and last the controller that ties them
 * together. Both public constructors delegate to the private one and differ only in whether a
 * backend URL replaces the one from the settings.
 */
#include "runtime/LauncherRuntime.h"

namespace {

// How long the bootstrapper may take to report the started client.
constexpr int bootstrapTimeLimitMs = 40000;

} // namespace

LauncherRuntime::LauncherRuntime(bool startNetwork)
    : LauncherRuntime(startNetwork, std::optional<QUrl>())
{
}

LauncherRuntime::LauncherRuntime(bool startNetwork, const QUrl &backendUrl)
    : LauncherRuntime(startNetwork, std::optional<QUrl>(backendUrl))
{
}

// The addresses passed on are those of members, and members are built in the header's order
// whatever is written here, so moving one there can hand over an object not yet constructed.
LauncherRuntime::LauncherRuntime(bool startNetwork, const std::optional<QUrl> &backendUrl)
    : m_settings(nullptr)
    , m_gameProfileCatalog(m_settings.developmentMode(), nullptr)
    , m_transport(backendUrl.value_or(m_settings.backendUrl()), m_settings.installationId(), nullptr)
    , m_contentClient(&m_transport, nullptr)
    , m_statusClient(&m_transport, nullptr)
    , m_metadataClient(&m_transport, nullptr)
    , m_credentialStore()
    , m_authenticationService(&m_transport, &m_credentialStore, nullptr)
    , m_contentModel(&m_settings, &m_contentClient, &m_authenticationService, nullptr)
    , m_systemStatusModel(&m_statusClient, nullptr)
    , m_telemetryService(&m_transport, &m_authenticationService, QString(), nullptr)
    , m_signatureVerifier(m_settings.developmentMode(), nullptr)
    , m_backendMetadataService(&m_metadataClient, &m_signatureVerifier, nullptr)
    , m_launcherUpdateService(&m_transport, nullptr)
    , m_repairService(&m_metadataClient, &m_transport, &m_signatureVerifier, m_settings.developmentMode(), nullptr)
    , m_gameProcessService(nullptr, bootstrapTimeLimitMs)
    , m_appController(&m_settings, &m_gameProfileCatalog, &m_transport, &m_authenticationService, &m_contentModel,
                      &m_systemStatusModel, &m_telemetryService, &m_signatureVerifier, &m_backendMetadataService,
                      &m_launcherUpdateService, &m_repairService, &m_gameProcessService, startNetwork, nullptr)
{
    // Runs after every constructor above, the controller's included, so none of them sees this
    // link yet.
    m_contentClient.setAuthenticationService(&m_authenticationService);
}
