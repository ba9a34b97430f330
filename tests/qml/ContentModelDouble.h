/*
 * Feeds the window's QML with news, market and poll data held in plain members, and logs what the
 * QML asks for. A test fills members, emits the signal that covers them, triggers the interface
 * and then reads calls, directly or through callsTo(). The invokables only log: they emit no
 * signal and change no member but calls.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// Stands in for the content view model in the window's documents: the same
// properties, change signals and invokables, set freely by the test; every
// invokable call is recorded as its name followed by its arguments.
class ContentModelDouble : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList newsItems MEMBER newsItems NOTIFY newsItemsChanged)
    Q_PROPERTY(QVariantList marketItems MEMBER marketItems NOTIFY marketItemsChanged)
    Q_PROPERTY(QVariantMap marketCurrency MEMBER marketCurrency NOTIFY marketChanged)
    Q_PROPERTY(bool marketBusy MEMBER marketBusy NOTIFY marketChanged)
    Q_PROPERTY(bool marketCheckoutBusy MEMBER marketCheckoutBusy NOTIFY marketChanged)
    Q_PROPERTY(QString marketMessage MEMBER marketMessage NOTIFY marketChanged)
    Q_PROPERTY(QVariantList marketCharacters MEMBER marketCharacters NOTIFY marketChanged)
    Q_PROPERTY(int selectedMarketCharacterId MEMBER selectedMarketCharacterId NOTIFY marketChanged)
    Q_PROPERTY(bool marketOrderBusy MEMBER marketOrderBusy NOTIFY marketChanged)
    Q_PROPERTY(bool latestNewsUnread MEMBER latestNewsUnread NOTIFY newsReadStateChanged)
    Q_PROPERTY(QVariantMap activePoll MEMBER activePoll NOTIFY pollChanged)
    Q_PROPERTY(bool pollAvailable MEMBER pollAvailable NOTIFY pollChanged)
    Q_PROPERTY(bool pollNotificationVisible MEMBER pollNotificationVisible NOTIFY pollChanged)
    Q_PROPERTY(bool pollBusy MEMBER pollBusy NOTIFY pollChanged)
    Q_PROPERTY(QString pollMessage MEMBER pollMessage NOTIFY pollChanged)

public:
    using QObject::QObject;

    QVariantList newsItems;
    QVariantList marketItems;
    QVariantMap marketCurrency;
    // The market's three busy flags share marketChanged(). A call such as refreshMarket() sets
    // none of them, so a test that wants the busy look sets the flag itself.
    bool marketBusy = false;
    bool marketCheckoutBusy = false;
    QString marketMessage;
    QVariantList marketCharacters;
    // selectMarketCharacter() logs the id without storing it here, so the selection moves when the
    // test assigns it.
    int selectedMarketCharacterId = 0;
    bool marketOrderBusy = false;
    bool latestNewsUnread = false;
    QVariantMap activePoll;
    bool pollAvailable = false;
    bool pollNotificationVisible = false;
    bool pollBusy = false;
    QString pollMessage;

    // Arguments keep their types, so a number stays a number: purchaseMarketItem("a", 2) gives the
    // record "purchaseMarketItem", "a", 2.
    QList<QVariantList> calls;

    Q_INVOKABLE void refreshNews() { calls.append({QStringLiteral("refreshNews")}); }
    Q_INVOKABLE void markNewsRead(const QString &newsId) { calls.append({QStringLiteral("markNewsRead"), newsId}); }
    Q_INVOKABLE void recordNewsClick(const QString &newsId) { calls.append({QStringLiteral("recordNewsClick"), newsId}); }
    Q_INVOKABLE void refreshMarket() { calls.append({QStringLiteral("refreshMarket")}); }
    Q_INVOKABLE void startMarketCurrencyCheckout(const QString &offerId)
    {
        calls.append({QStringLiteral("startMarketCurrencyCheckout"), offerId});
    }
    Q_INVOKABLE void refreshMarketCharacters() { calls.append({QStringLiteral("refreshMarketCharacters")}); }
    Q_INVOKABLE void selectMarketCharacter(int characterId)
    {
        calls.append({QStringLiteral("selectMarketCharacter"), characterId});
    }
    Q_INVOKABLE void purchaseMarketItem(const QString &itemId, int quantity)
    {
        calls.append({QStringLiteral("purchaseMarketItem"), itemId, quantity});
    }
    Q_INVOKABLE void handleCheckoutResult(const QString &status)
    {
        calls.append({QStringLiteral("handleCheckoutResult"), status});
    }
    Q_INVOKABLE void dismissPollNotification() { calls.append({QStringLiteral("dismissPollNotification")}); }
    Q_INVOKABLE void refreshPoll() { calls.append({QStringLiteral("refreshPoll")}); }
    Q_INVOKABLE void submitPoll(const QString &pollId, const QVariantList &selectedOptionIds, const QString &feedback)
    {
        // The chosen ids go in as one nested list, so the record has four elements however many
        // options were chosen.
        calls.append({QStringLiteral("submitPoll"), pollId, QVariant(selectedOptionIds), feedback});
    }

    // The calls of one invokable, oldest first, without the name.
    QList<QVariantList> callsTo(const QString &name) const
    {
        // Stays empty when the invokable was not called. A call without arguments adds an empty
        // list, so the size of the result is still the number of calls. Without the name, indexes
        // move down by one: the feedback of submitPoll() is at 2, not 3.
        QList<QVariantList> found;
        for (const QVariantList &call : calls) {
            if (call.value(0).toString() == name)
                found.append(call.mid(1));
        }
        return found;
    }

signals:
    void newsItemsChanged();
    // New market items need this signal; the currency, message, characters and busy flags are
    // under marketChanged().
    void marketItemsChanged();
    void marketChanged();
    void newsReadStateChanged();
    void pollChanged();
    // submitPoll() does not raise this, so a test that needs it emits it.
    void pollSubmitted();
    void nonBlockingError(const QString &message);
};
