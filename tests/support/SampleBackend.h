#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "AccountBackend.h"
#include "BackendDouble.h"
#include "GameAccountBackend.h"
#include "RegistrationBackend.h"

// A whole backend to try the launcher against, on a listening BackendDouble:
// the signed configuration, the game manifest of a small installation whose
// files it serves, the server status, a sample account with a game account,
// registration and password reset. Everything that the launcher starts is a
// test double (bootstrapper, client, crash reporter), taken from the folder
// of the running program.
//
// The sample folder holds:
//   files/     the game's files as the double serves them below "/game/"
//   game/      the installation folder, empty until the launcher installs
//   launcher/  the bootstrapper and the signed component inventory
//   launcher.env  the launcher's environment, one NAME=VALUE per line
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

    RegistrationBackend &registration() { return m_registration; }

private:
    BackendDouble *m_backend;
    AccountBackend m_accounts;
    GameAccountBackend m_gameAccounts;
    RegistrationBackend m_registration;
    QStringList m_environment;
};
