#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include "content/LauncherSystemStatusRow.h"
#include "content/LauncherVersionHints.h"

class LauncherStatusClient;

// The server status that the sidebar shows ("systemStatusModel" in QML) and
// the answer to "may Play go on?". Both follow the minimum topology verdict:
// a player can log in and reach an online channel of an online world.
class SystemStatusViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool systemsOnline READ systemsOnline NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)

public:
    explicit SystemStatusViewModel(LauncherStatusClient *client, QObject *parent = nullptr);

    QString text() const;
    bool systemsOnline() const;
    bool refreshing() const;
    QVariantList items() const;

    // Used by the next request; sends nothing.
    void setGameContext(const QString &gameId, const QString &channel);
    // Does nothing while a request runs: its answer restarts the timer.
    void refresh();
    // Answered by exactly one playAvailabilityChecked(), possibly before this
    // returns; calls made while an answer is owed share that answer.
    void checkPlayAvailability();

Q_SIGNALS:
    void changed();
    void playAvailabilityChecked(bool available, bool statusKnown);
    void versionHintsReceived(const LauncherVersionHints &hints);

private:
    friend class SystemStatusViewModelTestAccess;

    void applyStatus(bool allOnline, bool minimumTopologyOnline, const QList<LauncherSystemStatusRow> &rows);
    void onStatusRequestFailed(const QString &message);
    bool askAgainIfContextChanged();
    void setOffline();

    LauncherStatusClient *const m_statusClient;
    QTimer m_refreshTimer;
    QString m_text;
    QVariantList m_items;
    bool m_systemsOnline = false;
    bool m_refreshing = false;
    bool m_playCheckPending = false;
    QString m_gameId;
    QString m_channel;
    // The context that the request under way was sent with.
    QString m_requestGameId;
    QString m_requestChannel;
    // Delays before the next automatic refresh; tests shorten them.
    int m_onlineRefreshMs = 60000;
    int m_offlineRefreshMs = 30000;
};
