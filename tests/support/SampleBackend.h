#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "AccountBackend.h"
#include "BackendDouble.h"
#include "GameAccountBackend.h"
#include "RegistrationBackend.h"
#include "SampleContent.h"

// A whole backend to try the launcher against, on a listening BackendDouble:
// the signed configuration, the game manifest of a small installation whose
// files it serves, the server status, a sample account with a game account,
// registration and password reset, news, a poll and a market
// (SampleContent). Everything that the launcher starts is a test double
// (bootstrapper, client, crash reporter), taken from the folder of the
// running program.
//
// The game comes in two generations on "preview": the first is published
// from the start; publishGameUpdate() (or "POST /sample/game-update")
// publishes the second, which changes two data files and adds one. The
// server status names the published generation, so a launcher that has the
// first installed offers the update at its next status refresh.
//
// The sample folder holds:
//   files/     the game's files as the double serves them below "/game/"
//   files-2/   those of the second generation, served below "/game/2/"
//   game/      the installation folder, empty until the launcher installs
//   launcher/  the bootstrapper and the signed component inventory
//   launcher.env  the launcher's environment, one NAME=VALUE per line
//   published-generation  "2" once the update is published, so that a later
//              start does not take it back
//
// The documents name the port the double listens on, so they are made and
// signed anew at every start (with the development key "launcher-dev-1"
// only); an installed game in game/ is left as it is.
class SampleBackend
{
public:
    inline static const QString accountUsername = QStringLiteral("sampleplayer");
    inline static const QString accountPassword = QStringLiteral("sample-password");
    inline static const QString accountEmail = QStringLiteral("sampleplayer@halvern.test");
    inline static const QString gameAccountUsername = QStringLiteral("samplehero");
    inline static const QString signingKeyId = QStringLiteral("launcher-dev-1");

    // backend must already listen and outlive this object.
    explicit SampleBackend(BackendDouble *backend);

    // Generates the folder and adds every route; false with error set when
    // the folder cannot be written or a double is missing. doublesDirectory
    // holds wickrest_double, client_double and embervault_double.
    bool create(const QString &directory, const QString &doublesDirectory, QString &error);

    // The launcher's environment for this sample (the lines of launcher.env).
    QStringList launcherEnvironment() const { return m_environment; }
    // Sets that environment, and the extra NAME=VALUE lines, in this process
    // for a launcher runtime that a test starts itself; returns the names,
    // for the test to unset.
    QList<QByteArray> applyLauncherEnvironment(const QStringList &extra = {}) const;

    RegistrationBackend &registration() { return m_registration; }

    // Publishes the game's second generation; a second call changes nothing.
    void publishGameUpdate();
    // A shell command that publishes it.
    QString gameUpdateCommand() const;

private:
    QByteArray statusDocument() const;

    BackendDouble *m_backend;
    AccountBackend m_accounts;
    GameAccountBackend m_gameAccounts;
    RegistrationBackend m_registration;
    SampleContent m_content;
    // The signed manifest of each generation, the first at index 0.
    QList<QByteArray> m_manifests;
    qint64 m_published = 1;
    QString m_publishedFile;
    QStringList m_environment;
};
