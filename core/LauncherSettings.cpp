/*
 * Holds the launcher's per-user settings, backed by an INI file, with environment variables
 * overriding some paths. The constructor reads everything into members and records in persisted
 * what the file held; setters validate, update a member, call save() and emit settingsChanged().
 * save() compares members with persisted and writes only the differences. The content markers
 * bypass all this: they are read from and written to the file directly and emit no signal.
 */
#include "core/LauncherSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QUuid>

#include "core/BuildConfig.h"
#include "core/LocalPath.h"
#include "core/TextPatterns.h"
#include "platform/PrivateFiles.h"

using namespace Qt::StringLiterals;

namespace {

const QStringList knownGameIds = {u"varnoke-2006"_s, u"varnoke-current"_s};
const QString builtInDeploymentChannel = u"preview"_s;
// The game that the client path override and the getters without a game id refer to.
const QString primaryGameId = u"varnoke-2006"_s;

const QString installationIdKey = u"launcher/installationId"_s;
const QString hasStartedKey = u"launcher/hasStarted"_s;
const QString legacyBackendUrlKey = u"network/backendUrl"_s;
// The language is stored under one game's group although it applies to the launcher as a whole;
// moving the key would lose the stored choice.
const QString languageKey = u"games/varnoke-2006/language"_s;

constexpr qsizetype contentMarkerMaxLength = 160;

QString environmentValue(const char *name)
{
    return qEnvironmentVariable(name).trimmed();
}

// Qt needs an existing QCoreApplication for this path. The constructor gets here through
// defaultInstallationRoot(), so settings must be created after the application object.
QString applicationDirectory()
{
    return QCoreApplication::applicationDirPath();
}

bool isKnownGame(const QString &gameId)
{
    return ::knownGameIds.contains(gameId);
}

} // namespace

LauncherSettings::LauncherSettings(QObject *parent)
    : QObject(parent)
    , settings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s)
    , m_language(u"en"_s)
{
    // Comes before the first write, so that the folder exists and the file's access has been dealt
    // with before the installation id goes into it.
    makeFilePrivate(settings);
    m_developmentMode = environmentFlag("HALVERN_LAUNCHER_DEVELOPMENT_MODE");
    m_firstLaunch = false;

    settings.remove(legacyBackendUrlKey);

    // The id is lower-cased before the check, so one stored in capitals is kept, not replaced.
    const QString storedId = settings.value(installationIdKey).toString().trimmed().toLower();
    if (isLowerCaseUuidV4(storedId)) {
        m_installationId = storedId;
    } else {
        // Written out at once: if the process died before a later sync, the next start would
        // create a different id.
        m_installationId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        settings.setValue(installationIdKey, m_installationId);
        settings.sync();
    }

    // The flag is stored straight away, while m_firstLaunch keeps its answer for the life of this
    // object. A second LauncherSettings created afterwards would already read false.
    m_firstLaunch = !settings.value(hasStartedKey, false).toBool();
    if (m_firstLaunch) {
        settings.setValue(hasStartedKey, true);
        settings.sync();
    }

    // The variable names the client itself, and the root becomes the folder holding it:
    // "C:/Games/V/client.exe" gives "C:/Games/V". For the primary game this beats the stored root,
    // which in turn beats the default.
    const QString clientOverride = normalizedPath(qEnvironmentVariable("HALVERN_CLIENT_2006_PATH"));

    bool channelsReset = false;
    for (const QString &gameId : ::knownGameIds) {
        QString root = defaultInstallationRoot(gameId);
        if (gameId == primaryGameId && !clientOverride.isEmpty()) {
            root = QFileInfo(clientOverride).absolutePath();
        } else {
            // In an INI file an unquoted value with a comma reads back as a string list. Only a
            // plain string is taken as a path; anything else leaves the default in place.
            const QVariant stored = settings.value(gameKey(gameId, u"installationRoot"_s));
            const QString storedRoot = stored.typeId() == QMetaType::QString ? normalizedPath(stored.toString())
                                                                             : QString();
            if (!storedRoot.isEmpty())
                root = storedRoot;
        }
        installationRoots.insert(gameId, root);
        // Records the raw stored value, not the root chosen above. A default or overridden root
        // thus differs from the record and is written by the next save().
        remember(gameKey(gameId, u"installationRoot"_s));

        const QString markerKey = gameKey(gameId, u"deploymentDefaultChannel"_s);
        // Applies the built-in channel once per change of that constant. With no marker or another
        // one stored, marker and channel both become "preview"; on the next start the marker
        // matches, so a "stable" the user has picked since then survives.
        if (settings.value(markerKey).toString() != builtInDeploymentChannel) {
            settings.setValue(markerKey, builtInDeploymentChannel);
            settings.setValue(gameKey(gameId, u"channel"_s), builtInDeploymentChannel);
            channelsReset = true;
        }

        const QString storedChannel = settings.value(gameKey(gameId, u"channel"_s), u"preview"_s).toString();
        // Must follow the reset above, so that the record holds the channel just written and not
        // the one it replaced.
        remember(gameKey(gameId, u"channel"_s));
        channels.insert(gameId, storedChannel == u"preview"_s ? u"preview"_s : u"stable"_s);
    }
    if (channelsReset)
        settings.sync();

    const QString defaultLanguage =
        QLocale::system().language() == QLocale::French ? u"fr"_s : u"en"_s;
    // The system language only counts while nothing is stored. A stored value other than "en" or
    // "fr", such as "de", leaves the initial "en" even on a French system.
    const QString storedLanguage = settings.value(languageKey, defaultLanguage).toString();
    remember(languageKey);
    if (storedLanguage == u"en"_s || storedLanguage == u"fr"_s)
        m_language = storedLanguage;
}

// Writes only what this launcher changed: a value it holds as it read it may
// have been changed since by another launcher of the same user, whose change
// would be lost. For a single launcher the file ends the same as when every
// value is written.
void LauncherSettings::save()
{
    for (const QString &gameId : ::knownGameIds) {
        writeIfChanged(gameKey(gameId, u"installationRoot"_s), installationRoots.value(gameId));
        writeIfChanged(gameKey(gameId, u"channel"_s), channelFor(gameId));
    }
    writeIfChanged(languageKey, m_language);
    // Besides writing pending changes, sync() loads what other processes have changed in the file
    // meanwhile.
    settings.sync();
}

// A key missing from the file is recorded as an invalid QVariant, which writeIfChanged() treats as
// different from every string.
void LauncherSettings::remember(const QString &key)
{
    persisted.insert(key, settings.value(key));
}

void LauncherSettings::writeIfChanged(const QString &key, const QString &value)
{
    const QVariant stored = persisted.value(key);
    // The type check matters for missing keys: an invalid QVariant converts to an empty string and
    // would otherwise pass for a stored empty value.
    if (stored.typeId() == QMetaType::QString && stored.toString() == value)
        return;
    settings.setValue(key, value);
    // Keeps the record in step, so a further save() with the same value leaves the key alone.
    persisted.insert(key, value);
}

QString LauncherSettings::installationRoot() const
{
    return installationRootFor(primaryGameId);
}

QString LauncherSettings::channel() const
{
    return channelFor(primaryGameId);
}

QString LauncherSettings::language() const
{
    return m_language;
}

bool LauncherSettings::developmentMode() const
{
    return m_developmentMode;
}

bool LauncherSettings::firstLaunch() const
{
    return m_firstLaunch;
}

QString LauncherSettings::installationId() const
{
    return m_installationId;
}

// An unknown game id gets the application's folder, not an empty path.
QString LauncherSettings::installationRootFor(const QString &gameId) const
{
    const auto it = installationRoots.constFind(gameId);
    return it != installationRoots.constEnd() ? *it : applicationDirectory();
}

// An unknown game id gets "stable", although the built-in channel for known games is "preview".
QString LauncherSettings::channelFor(const QString &gameId) const
{
    return channels.value(gameId, u"stable"_s);
}

QString LauncherSettings::deploymentDefaultChannel(const QString &) const
{
    return builtInDeploymentChannel;
}

QUrl LauncherSettings::backendUrl() const
{
    return QUrl(QString::fromUtf8(Halvern::BuildConfig::backendUrl));
}

QString LauncherSettings::bootstrapperPath() const
{
    const QString overridden = normalizedPath(qEnvironmentVariable("HALVERN_BOOTSTRAPPER32_PATH"));
    if (!overridden.isEmpty())
        return overridden;
    return QDir(applicationDirectory()).absoluteFilePath(u"components/Wickrest32.exe"_s);
}

// The override is looked at only in development mode, which is fixed when the object is
// constructed; otherwise the path is always the one beside the application.
QString LauncherSettings::componentEnvelopePath() const
{
    if (m_developmentMode) {
        const QString overridden = normalizedPath(qEnvironmentVariable("HALVERN_COMPONENT_ENVELOPE_PATH"));
        if (!overridden.isEmpty())
            return overridden;
    }
    return QDir(applicationDirectory()).absoluteFilePath(u"components/components.envelope.json"_s);
}

QString LauncherSettings::lastReadNewsId(const QString &gameId)
{
    return contentMarker(gameId, u"lastReadNewsId"_s);
}

QString LauncherSettings::dismissedPollNotificationId(const QString &gameId)
{
    return contentMarker(gameId, u"dismissedPollNotificationId"_s);
}

// Sets error only when it returns false. True means the path was accepted; the outcome of writing
// the file is not reported.
bool LauncherSettings::setInstallationRoot(const QString &gameId, const QString &path, QString &error)
{
    if (!isKnownGame(gameId)) {
        error = tr("Unknown game profile.");
        return false;
    }
    const QString normalized = normalizedPath(path);
    if (normalized.isEmpty() || !QFileInfo(normalized).isDir()) {
        error = tr("Choose an existing installation directory.");
        return false;
    }
    // An unchanged root ends here, with neither a write nor a signal.
    if (normalized == installationRoots.value(gameId))
        return true;
    installationRoots.insert(gameId, normalized);
    save();
    Q_EMIT settingsChanged();
    return true;
}

bool LauncherSettings::setChannel(const QString &gameId, const QString &channel, QString &error)
{
    if (!isKnownGame(gameId)) {
        error = tr("Unknown game profile.");
        return false;
    }
    // The comparison is exact, so "Stable" is refused.
    if (channel != u"stable"_s && channel != u"preview"_s) {
        error = tr("Channel must be stable or preview.");
        return false;
    }
    if (channel == channelFor(gameId))
        return true;
    channels.insert(gameId, channel);
    save();
    Q_EMIT settingsChanged();
    return true;
}

bool LauncherSettings::setLanguage(const QString &language, QString &error)
{
    if (language != u"en"_s && language != u"fr"_s) {
        error = tr("Language must be English or French.");
        return false;
    }
    if (language == m_language)
        return true;
    m_language = language;
    save();
    Q_EMIT settingsChanged();
    return true;
}

bool LauncherSettings::setLastReadNewsId(const QString &gameId, const QString &id)
{
    return setContentMarker(gameId, u"lastReadNewsId"_s, id);
}

bool LauncherSettings::setDismissedPollNotificationId(const QString &gameId, const QString &id)
{
    return setContentMarker(gameId, u"dismissedPollNotificationId"_s, id);
}

QString LauncherSettings::gameKey(const QString &gameId, const QString &name)
{
    return u"games/%1/%2"_s.arg(gameId, name);
}

// Trims first, then cuts: an id of 200 characters is stored as its first 160. Whoever compares a
// full id with a stored marker has to allow for that.
QString LauncherSettings::contentMarkerValue(const QString &id)
{
    return id.trimmed().left(contentMarkerMaxLength);
}

QString LauncherSettings::normalizedPath(const QString &path)
{
    // Relative to the working folder; ":..." (a resource to Qt) is none.
    return LocalPath::absolute(QDir::fromNativeSeparators(path.trimmed()));
}

// For the primary game a bundled folder beside the application wins if it exists at this moment;
// otherwise the path returned may not exist yet.
QString LauncherSettings::defaultInstallationRoot(const QString &gameId)
{
    const QDir applicationDir(applicationDirectory());
    if (gameId != primaryGameId)
        return applicationDir.absolutePath();
    const QString bundled = applicationDir.absoluteFilePath(u"Varnoke2006"_s);
    if (QFileInfo(bundled).isDir())
        return bundled;
    return applicationDir.absoluteFilePath(u"games/Varnoke2006"_s);
}

// Case and surrounding blanks don't matter, so " Yes " counts as set; an unset variable or any
// other text is false.
bool LauncherSettings::environmentFlag(const char *name)
{
    const QString value = environmentValue(name).toLower();
    return value == u"1"_s || value == u"true"_s || value == u"yes"_s || value == u"on"_s;
}

QString LauncherSettings::contentMarker(const QString &gameId, const QString &name)
{
    if (!isKnownGame(gameId))
        return QString();
    return settings.value(gameKey(gameId, name)).toString();
}

// Refuses an unknown game and an id that is blank after trimming, so a marker can't be cleared
// this way. Storing the value already there succeeds without touching the file.
bool LauncherSettings::setContentMarker(const QString &gameId, const QString &name, const QString &id)
{
    if (!isKnownGame(gameId))
        return false;
    const QString value = contentMarkerValue(id);
    if (value.isEmpty())
        return false;
    const QString key = gameKey(gameId, name);
    if (settings.value(key).toString() == value)
        return true;
    // QSettings::status() keeps the first error for the object's whole life:
    // after one failed write of `settings` every later one would look failed.
    // A writer of its own judges this save alone; it shares the file's
    // pending changes with `settings`, which reads the value at once.
    QSettings writer(settings.format(), settings.scope(), settings.organizationName(), settings.applicationName());
    writer.setValue(key, value);
    // The status is meaningful only after sync(), since setValue() alone doesn't write the file.
    writer.sync();
    return writer.status() == QSettings::NoError;
}

// mkpath() also succeeds when the folder is already there. A failure is not reported, and
// construction carries on.
void LauncherSettings::makeFilePrivate(const QSettings &settings)
{
    const QString path = settings.fileName();
    if (QDir().mkpath(QFileInfo(path).absolutePath()))
        Platform::makePrivateFile(path);
}
