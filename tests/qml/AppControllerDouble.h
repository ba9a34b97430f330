/*
 * Gives the launcher's QML a controller whose answers are plain stored values. A test assigns
 * members and emits the signal that covers them, and bindings then read the properties again; an
 * assignment from C++ emits nothing by itself. Calls travel the other way: each invokable adds one
 * line to calls and changes no property, so the test decides what state follows.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Stands in for the controller in the launcher's window: the same
// properties under the same change signals, set freely by the test (emit the
// signal after a change); every invokable call is recorded by its name and
// arguments.
class AppControllerDouble : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedGameId MEMBER selectedGameId NOTIFY selectedGameChanged)
    Q_PROPERTY(QString selectedGameName MEMBER selectedGameName NOTIFY selectedGameChanged)
    Q_PROPERTY(QVariantList gameProfiles MEMBER gameProfiles NOTIFY profilesChanged)
    Q_PROPERTY(QVariantMap selectedGameProfile MEMBER selectedGameProfile NOTIFY selectedGameChanged)
    Q_PROPERTY(QString launcherState MEMBER launcherState NOTIFY stateChanged)
    Q_PROPERTY(QString statusText MEMBER statusText NOTIFY stateChanged)
    Q_PROPERTY(bool busy MEMBER busy NOTIFY stateChanged)
    Q_PROPERTY(bool clientRunning MEMBER clientRunning NOTIFY stateChanged)
    Q_PROPERTY(bool canPlay MEMBER canPlay NOTIFY stateChanged)
    Q_PROPERTY(bool canGameAction MEMBER canGameAction NOTIFY stateChanged)
    Q_PROPERTY(QString gameAction MEMBER gameAction NOTIFY gameActionChanged)
    Q_PROPERTY(bool repairRequired MEMBER repairRequired NOTIFY stateChanged)
    Q_PROPERTY(bool canReinstallLauncher MEMBER canReinstallLauncher NOTIFY stateChanged)
    Q_PROPERTY(bool gameUpdateAvailable MEMBER gameUpdateAvailable NOTIFY gameUpdateChanged)
    Q_PROPERTY(qlonglong gameUpdateGeneration MEMBER gameUpdateGeneration NOTIFY gameUpdateChanged)
    Q_PROPERTY(double operationProgress MEMBER operationProgress NOTIFY stateChanged)
    Q_PROPERTY(QString installationRoot MEMBER installationRoot NOTIFY settingsChanged)
    Q_PROPERTY(QString channel MEMBER channel NOTIFY settingsChanged)
    Q_PROPERTY(QString language MEMBER language NOTIFY settingsChanged)
    Q_PROPERTY(bool developmentMode MEMBER developmentMode CONSTANT)
    Q_PROPERTY(bool firstLaunch MEMBER firstLaunch CONSTANT)
    Q_PROPERTY(bool launcherUpdateAvailable MEMBER launcherUpdateAvailable NOTIFY launcherUpdateChanged)
    Q_PROPERTY(bool launcherUpdateMandatory MEMBER launcherUpdateMandatory NOTIFY launcherUpdateChanged)
    Q_PROPERTY(QString launcherUpdateVersion MEMBER launcherUpdateVersion NOTIFY launcherUpdateChanged)

public:
    using QObject::QObject;

    QString selectedGameId;
    QString selectedGameName;
    QVariantList gameProfiles;
    QVariantMap selectedGameProfile;
    QString launcherState = QStringLiteral("ready");
    QString statusText;
    // The flags are independent: nothing here works out canPlay from busy or clientRunning, so a
    // test sets each flag that its scene reads.
    bool busy = false;
    bool clientRunning = false;
    bool canPlay = false;
    bool canGameAction = false;
    QString gameAction = QStringLiteral("play");
    bool repairRequired = false;
    bool canReinstallLauncher = false;
    bool gameUpdateAvailable = false;
    qlonglong gameUpdateGeneration = 0;
    double operationProgress = 0;
    QString installationRoot;
    QString channel = QStringLiteral("live");
    QString language = QStringLiteral("en");
    // Exposed as CONSTANT, like firstLaunch: bindings get no change signal, so set both before the
    // scene is created.
    bool developmentMode = false;
    bool firstLaunch = false;
    bool launcherUpdateAvailable = false;
    bool launcherUpdateMandatory = false;
    QString launcherUpdateVersion;

    // Not a property, so QML cannot read it. Lines stand in the order of the calls.
    QStringList calls;

    // An argument follows the name after a colon: selectGame("abc") is recorded as selectGame:abc.
    // A value may hold colons itself, as a Windows path does, so compare the whole line instead of
    // splitting it.
    Q_INVOKABLE void selectGame(const QString &gameId) { calls << QStringLiteral("selectGame:") + gameId; }
    Q_INVOKABLE void play() { calls << QStringLiteral("play"); }
    Q_INVOKABLE void repair() { calls << QStringLiteral("repair"); }
    Q_INVOKABLE void updateGame() { calls << QStringLiteral("updateGame"); }
    Q_INVOKABLE void activateGameAction() { calls << QStringLiteral("activateGameAction"); }
    Q_INVOKABLE void updateLauncher() { calls << QStringLiteral("updateLauncher"); }
    Q_INVOKABLE void reinstallLauncher() { calls << QStringLiteral("reinstallLauncher"); }
    // Accepts whatever path it gets and leaves installationRoot as it was, so bindings show the
    // old folder until the test assigns the member and emits settingsChanged(). setChannel() and
    // setLanguage() work the same way.
    Q_INVOKABLE bool setInstallationRoot(const QString &path)
    {
        calls << QStringLiteral("setInstallationRoot:") + path;
        return true;
    }
    Q_INVOKABLE bool setChannel(const QString &value)
    {
        calls << QStringLiteral("setChannel:") + value;
        return true;
    }
    Q_INVOKABLE bool setLanguage(const QString &value)
    {
        calls << QStringLiteral("setLanguage:") + value;
        return true;
    }
    Q_INVOKABLE void openLogDirectory() { calls << QStringLiteral("openLogDirectory"); }
    Q_INVOKABLE void clearError() { calls << QStringLiteral("clearError"); }

Q_SIGNALS:
    void selectedGameChanged();
    void profilesChanged();
    // Shared by several properties, such as launcherState, busy and operationProgress, so set the
    // whole group first and emit once.
    void stateChanged();
    void settingsChanged();
    void launcherUpdateChanged();
    void gameUpdateChanged();
    // Covers gameAction alone. canGameAction is under stateChanged(), so a change of both needs
    // both signals.
    void gameActionChanged();
    // Has no property behind it: a listener connected after the emit misses the message.
    void errorPresented(QString message);
};
