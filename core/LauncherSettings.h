#pragma once

#include <QHash>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>

// The launcher's persistent configuration: one INI file per user, read once
// at construction, written back by the validated setters. It knows exactly
// the games of knownGameIds(); everything per game is refused or empty for
// any other id.
class LauncherSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString installationRoot READ installationRoot NOTIFY settingsChanged)
    Q_PROPERTY(QString channel READ channel NOTIFY settingsChanged)
    Q_PROPERTY(QString language READ language NOTIFY settingsChanged)
    Q_PROPERTY(bool developmentMode READ developmentMode CONSTANT)
    Q_PROPERTY(bool firstLaunch READ firstLaunch CONSTANT)

public:
    explicit LauncherSettings(QObject *parent = nullptr);

    void save();

    QString installationRoot() const;
    QString channel() const;
    QString language() const;
    bool developmentMode() const;
    bool firstLaunch() const;
    QString installationId() const;

    QString installationRootFor(const QString &gameId) const;
    QString channelFor(const QString &gameId) const;
    QString deploymentDefaultChannel(const QString &gameId) const;
    QUrl backendUrl() const;
    QString bootstrapperPath() const;
    QString componentEnvelopePath() const;
    QString lastReadNewsId(const QString &gameId);
    QString dismissedPollNotificationId(const QString &gameId);

    bool setInstallationRoot(const QString &gameId, const QString &path, QString &error);
    bool setChannel(const QString &gameId, const QString &channel, QString &error);
    bool setLanguage(const QString &language, QString &error);
    bool setLastReadNewsId(const QString &gameId, const QString &id);
    bool setDismissedPollNotificationId(const QString &gameId, const QString &id);

    static QString gameKey(const QString &gameId, const QString &name);
    // A content id as the last read news and dismissed poll marks hold it.
    static QString contentMarkerValue(const QString &id);
    static QString normalizedPath(const QString &path);
    static QString defaultInstallationRoot(const QString &gameId);
    static bool environmentFlag(const char *name);
    // The settings file holds the sealed session: it is created 0600 before
    // QSettings first writes it (which keeps the mode of an existing file),
    // and an existing one is tightened. Every owner of a QSettings on this
    // file calls it once.
    static void makeFilePrivate(const QSettings &settings);

Q_SIGNALS:
    void settingsChanged();

private:
    QString contentMarker(const QString &gameId, const QString &name);
    void remember(const QString &key);
    void writeIfChanged(const QString &key, const QString &value);
    bool setContentMarker(const QString &gameId, const QString &name, const QString &id);

    QSettings settings;
    QHash<QString, QString> installationRoots;
    QHash<QString, QString> channels;
    // The values that save() writes, as the file held them when this object
    // last read or wrote them: another launcher of the same user (one in
    // another session) may change the file meanwhile.
    QHash<QString, QVariant> persisted;
    QString m_language;
    QString m_installationId;
    bool m_developmentMode = false;
    bool m_firstLaunch = false;
};
