#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "core/HttpExchange.h"

class HttpTransport;

// Fetches the three signed documents about the launcher and the game and
// hands each answer on unverified. Every fetch ends in exactly one signal of
// its kind carrying the caller's request id, which is how callers drop
// answers to requests they have since replaced.
class LauncherMetadataClient : public QObject
{
    Q_OBJECT

public:
    explicit LauncherMetadataClient(HttpTransport *transport, QObject *parent = nullptr);

    bool isConfigured() const;

    void fetchConfiguration(const QString &locale, qulonglong requestId);
    void fetchLatestRelease(const QString &channel, qulonglong requestId);
    void fetchManifest(const QString &gameId, const QString &channel, qulonglong requestId);

Q_SIGNALS:
    void manifestReceived(qulonglong requestId, QByteArray envelopeJson);
    void manifestRequestFailed(qulonglong requestId, QString message);
    void configurationReceived(qulonglong requestId, QByteArray envelopeJson);
    void configurationRequestFailed(qulonglong requestId, QString message);
    void releaseReceived(qulonglong requestId, QByteArray envelopeJson);
    void releaseNotPublished(qulonglong requestId);
    void releaseRequestFailed(qulonglong requestId, QString message);

private:
    enum class EnvelopeKind {
        Manifest = 0,
        Configuration = 1,
        Release = 2,
    };

    void fetchEnvelope(HttpRequestSpec spec, qulonglong requestId, EnvelopeKind kind);
    void emitFailure(EnvelopeKind kind, qulonglong requestId, const QString &message);

    HttpTransport *m_transport;
};
