/*
 * Keeps the server status current by asking the status client and scheduling the next request
 * after each answer. refresh() sends a request, and its result comes back through applyStatus() or
 * onStatusRequestFailed(). Both first let askAgainIfContextChanged() discard an outdated answer,
 * then update the state, settle an owed play check and start the timer. m_refreshing allows one
 * request at a time, and m_playCheckPending marks an owed answer.
 */
#include "content/SystemStatusViewModel.h"

#include <QVariantMap>

#include "content/LauncherStatusClient.h"

using namespace Qt::StringLiterals;

namespace {

QVariantMap statusRowToMap(const LauncherSystemStatusRow &row)
{
    return QVariantMap{
        {u"label"_s, row.label},
        {u"indent"_s, row.indent},
        {u"online"_s, row.online},
    };
}

QVariantList statusRowsToVariantList(const QList<LauncherSystemStatusRow> &rows)
{
    QVariantList list;
    list.reserve(rows.size());
    for (const LauncherSystemStatusRow &row : rows)
        list.append(statusRowToMap(row));
    return list;
}

} // namespace

SystemStatusViewModel::SystemStatusViewModel(LauncherStatusClient *client, QObject *parent)
    : QObject(parent)
    , m_statusClient(client)
    // Shown before the first answer; deliberately not looked up in the catalogue.
    , m_text(u"SYSTEMS OFFLINE"_s)
{
    // Each answer starts the timer anew, so the delay runs from the answer and can differ between
    // online and offline.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &SystemStatusViewModel::refresh);
    connect(m_statusClient, &LauncherStatusClient::systemStatusReceived, this, &SystemStatusViewModel::applyStatus);
    connect(m_statusClient, &LauncherStatusClient::systemStatusRequestFailed, this,
            &SystemStatusViewModel::onStatusRequestFailed);
    connect(m_statusClient, &LauncherStatusClient::versionHintsReceived, this,
            &SystemStatusViewModel::versionHintsReceived);
}

QString SystemStatusViewModel::text() const
{
    return m_text;
}

bool SystemStatusViewModel::systemsOnline() const
{
    return m_systemsOnline;
}

bool SystemStatusViewModel::refreshing() const
{
    return m_refreshing;
}

QVariantList SystemStatusViewModel::items() const
{
    return m_items;
}

void SystemStatusViewModel::setGameContext(const QString &gameId, const QString &channel)
{
    m_gameId = gameId;
    m_channel = channel;
}

void SystemStatusViewModel::refresh()
{
    if (m_refreshing)
        return;
    // A refresh by hand replaces the scheduled one.
    m_refreshTimer.stop();
    if (!m_statusClient->isConfigured()) {
        setOffline();
        return;
    }
    m_refreshing = true;
    // Kept for askAgainIfContextChanged(), because setGameContext() may change the current values
    // before the answer arrives.
    m_requestGameId = m_gameId;
    m_requestChannel = m_channel;
    Q_EMIT changed();
    m_statusClient->fetchSystemStatus(m_gameId, m_channel);
}

void SystemStatusViewModel::checkPlayAvailability()
{
    if (m_playCheckPending)
        return;
    m_playCheckPending = true;
    // The answer to the running request will settle the check.
    if (m_refreshing)
        return;
    if (m_statusClient->isConfigured()) {
        refresh();
        return;
    }
    setOffline();
    // Cleared before the signal, so that a slot may start a new check at once.
    m_playCheckPending = false;
    Q_EMIT playAvailabilityChecked(false, false);
}

void SystemStatusViewModel::applyStatus(bool allOnline, bool minimumTopologyOnline,
                                        const QList<LauncherSystemStatusRow> &rows)
{
    // The verdict rests on the minimum topology alone, so some rows may be offline while the text
    // says online.
    Q_UNUSED(allOnline)
    if (askAgainIfContextChanged())
        return;
    m_systemsOnline = minimumTopologyOnline;
    m_refreshing = false;
    m_text = minimumTopologyOnline ? tr("SYSTEMS ONLINE") : tr("SYSTEMS OFFLINE");
    m_items = statusRowsToVariantList(rows);
    Q_EMIT changed();
    if (m_playCheckPending) {
        m_playCheckPending = false;
        Q_EMIT playAvailabilityChecked(minimumTopologyOnline, true);
    }
    if (m_statusClient->isConfigured())
        m_refreshTimer.start(minimumTopologyOnline ? m_onlineRefreshMs : m_offlineRefreshMs);
}

void SystemStatusViewModel::onStatusRequestFailed(const QString &message)
{
    // The sidebar has no place for the reason; the offline row says enough.
    Q_UNUSED(message)
    if (askAgainIfContextChanged())
        return;
    // Also clears m_refreshing; otherwise the refresh that the timer triggers would return at
    // once.
    setOffline();
    if (m_playCheckPending) {
        m_playCheckPending = false;
        Q_EMIT playAvailabilityChecked(false, false);
    }
    if (m_statusClient->isConfigured())
        m_refreshTimer.start(m_offlineRefreshMs);
}

// Another game or channel was chosen while the request was under way: its
// answer says nothing about the chosen one, neither to the sidebar nor to a
// play check, which the request for the chosen one answers instead.
bool SystemStatusViewModel::askAgainIfContextChanged()
{
    if (m_requestGameId == m_gameId && m_requestChannel == m_channel)
        return false;
    // refresh() would return early if this were still set.
    m_refreshing = false;
    if (m_playCheckPending) {
        // checkPlayAvailability() ignores calls while the flag is set. It sets the flag again
        // itself, so the check stays owed until the new request is answered.
        m_playCheckPending = false;
        checkPlayAvailability();
    } else {
        refresh();
    }
    return true;
}

// Leaves the timer and an owed play check to the caller.
void SystemStatusViewModel::setOffline()
{
    m_systemsOnline = false;
    m_refreshing = false;
    m_text = tr("SYSTEMS OFFLINE");
    m_items = QVariantList{statusRowToMap({tr("Login Server offline"), 0, false})};
    Q_EMIT changed();
}
