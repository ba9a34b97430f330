#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "core/BackendConfiguration.h"
#include "core/BackendLauncherRelease.h"
#include "core/LauncherReleasePayload.h"

class LauncherMetadataClient;
class SignatureVerifier;

// The signed documents about the launcher itself: the launcher configuration
// and the latest launcher release.
//
// refresh() asks the metadata client for both and turns each answer into one
// signal: an accepted record, a translated failure message, or, for the
// release, the news that none is published. Every refresh gets a new request
// id shared by its two requests; answers carrying an older id are dropped
// silently, so only the latest refresh's outcomes are ever emitted. The
// service keeps no document and decides nothing about what the answers mean.
//
// A document is all or nothing: the first bad field rejects it with one
// translated message, and the output record of the parsers is replaced only
// when everything passed (it is left untouched otherwise).
class BackendMetadataService : public QObject
{
    Q_OBJECT

public:
    // Both collaborators are borrowed and must outlive the service.
    BackendMetadataService(LauncherMetadataClient *client, SignatureVerifier *verifier,
                           QObject *parent = nullptr);

    // Supersedes any refresh still outstanding. locale goes unchanged to the
    // configuration request, channel to the release request. Either outcome
    // may be emitted before this returns (a client that is not configured
    // answers at once).
    void refresh(const QString &locale, const QString &channel);

    // Verify the envelope with verifier (its message is passed on unchanged),
    // then parse its payload.
    static bool parseConfiguration(const QByteArray &envelopeJson, SignatureVerifier &verifier,
                                   BackendConfiguration &configuration, QString &error);
    static bool parseRelease(const QByteArray &envelopeJson, SignatureVerifier &verifier,
                             BackendLauncherRelease &release, QString &error);

    // The payload rules alone, for a payload whose signature already passed.
    static bool parseConfigurationPayload(const QByteArray &payload, BackendConfiguration &configuration,
                                          QString &error);
    static bool parseReleasePayload(const QByteArray &payload, BackendLauncherRelease &release, QString &error);

    // Limits of the two documents.
    static constexpr int maximumGameProfiles = 64;
    static constexpr int maximumDisplayNameLength = 100;
    static constexpr int maximumDeltas = maximumLauncherReleaseDeltas;
    static constexpr qint64 maximumPackageSize = maximumLauncherPackageBytes;

Q_SIGNALS:
    void refreshStarted();
    void configurationAccepted(BackendConfiguration configuration);
    void releaseAccepted(BackendLauncherRelease release);
    void releaseNotPublished();
    void configurationFailed(QString message);
    void releaseFailed(QString message);

private:
    void onConfigurationReceived(qulonglong answerId, const QByteArray &envelopeJson);
    void onReleaseReceived(qulonglong answerId, const QByteArray &envelopeJson);
    void onConfigurationRequestFailed(qulonglong answerId, const QString &message);
    void onReleaseRequestFailed(qulonglong answerId, const QString &message);
    void onReleaseNotPublished(qulonglong answerId);

    LauncherMetadataClient *client;
    SignatureVerifier *verifier;
    qulonglong requestId = 0;
};
