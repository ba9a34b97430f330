#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include "content/LauncherMarketItem.h"

// A backend market asset path resolved against the reply's own origin, fully
// encoded; empty for anything else, absolute URLs included.
QString resolveMarketAssetUrl(const QString &value, const QUrl &replyUrl);

// The backend's market, characters, order and checkout documents. Each
// returns false when the document is refused as a whole.
class MarketDocument
{
public:
    static constexpr int maximumOffers = 20;
    static constexpr int maximumItems = 20;
    static constexpr int maximumPurchaseOptions = 20;
    static constexpr qint64 maximumBalance = 1000000000000;
    static constexpr qint64 maximumAmount = 1000000000;
    static constexpr int maximumQuantity = 9999;

    static bool parseMarket(const QByteArray &body, const QString &gameId, const QUrl &replyUrl,
                            LauncherMarketCurrency &currency, QList<LauncherMarketItem> &items);
    static bool parseCharacters(const QByteArray &body, QList<LauncherMarketCharacter> &characters);
    static bool parseOrder(const QByteArray &body, qint64 &balance, QString &status);
    static bool parseCheckout(const QByteArray &body, QUrl &checkoutUrl);
};
