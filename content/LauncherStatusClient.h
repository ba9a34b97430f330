#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "content/LauncherSystemStatusRow.h"
#include "content/LauncherVersionHints.h"

class HttpTransport;
struct HttpResponse;

// Reads the backend's public server status ("/api/v1/status"). Anonymous,
// stateless: every fetchSystemStatus() ends in exactly one
// systemStatusReceived() or systemStatusRequestFailed(); keeping requests
// from overlapping is the caller's business.
class LauncherStatusClient : public QObject
{
    Q_OBJECT

public:
    explicit LauncherStatusClient(HttpTransport *transport, QObject *parent = nullptr);

    bool isConfigured() const;

    // Game id and channel go into the query only when both are set. With an
    // unconfigured transport the failure is emitted before this returns.
    void fetchSystemStatus(const QString &gameId, const QString &channel);

Q_SIGNALS:
    void systemStatusReceived(bool allOnline, bool minimumTopologyOnline, const QList<LauncherSystemStatusRow> &rows);
    // Follows systemStatusReceived() of the same reply, only when it carried
    // a launcher version or a complete game part.
    void versionHintsReceived(const LauncherVersionHints &hints);
    void systemStatusRequestFailed(const QString &message);

private:
    friend class LauncherStatusClientTestAccess;

    void handleReply(const HttpResponse &response);

    HttpTransport *const m_transport;
};
