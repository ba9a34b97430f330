#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include "core/BackendConfiguration.h"
#include "core/BackendLauncherRelease.h"

class SignatureVerifier;

// The signed documents about the launcher itself: the launcher configuration
// and the latest launcher release. A document is all or nothing: the first
// bad field rejects it with one translated message, and the output record is
// replaced only when everything passed (it is left untouched otherwise).
class BackendMetadataService
{
    Q_DECLARE_TR_FUNCTIONS(BackendMetadataService)

public:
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
    static constexpr int maximumDeltas = 16;
    static constexpr qint64 maximumPackageSize = Q_INT64_C(2147483648);
};
