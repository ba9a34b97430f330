#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What the launcher's command line asks for. Options are whole arguments,
// matched case-sensitively anywhere on the line; anything else is ignored.
struct LauncherCommandLine
{
    bool validateFonts = false;
    bool validateQml = false;
    bool validateQmlInteractions = false;
    // The first argument that is an accepted payment callback.
    std::optional<QUrl> launcherUrl;
    // The argument after "--update-ack", made absolute against the working
    // directory (one that begins with ":" is kept as given: it names no
    // file); empty when there is none ("--update-ack" last on the line).
    QString acknowledgementPath;

    // A QML validation run: no network, no acknowledgement, no URL scheme
    // registration, and an instance name of its own.
    bool isValidationRun() const { return validateQml || validateQmlInteractions; }

    // arguments as QCoreApplication::arguments gives them, the program first.
    static LauncherCommandLine parse(const QStringList &arguments);
};
