/*
 * Plain value records that the market reader fills and the content client's signals carry: a
 * currency with its offers, items with their purchase options, and characters.
 */
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// The records of the market document, the characters document and their parts.

struct LauncherMarketOffer
{
    QString id;
    QString gameId;
    // At least 1 in an offer the reader accepted, as is priceMinor.
    qint64 coinAmount = 0;
    qint64 priceMinor = 0;
    // Three lower-case letters.
    QString priceCurrency;

    friend bool operator==(const LauncherMarketOffer &, const LauncherMarketOffer &) = default;
};

struct LauncherMarketCurrency
{
    QString code;
    // In coins; 0 is a valid balance.
    qint64 balance = 0;
    bool checkoutEnabled = false;
    QList<LauncherMarketOffer> offers;

    friend bool operator==(const LauncherMarketCurrency &, const LauncherMarketCurrency &) = default;
};

// Buying quantity pieces costs coinPrice coins.
struct LauncherMarketPurchaseOption
{
    int quantity = 0;
    qint64 coinPrice = 0;

    friend bool operator==(const LauncherMarketPurchaseOption &, const LauncherMarketPurchaseOption &) = default;
};

struct LauncherMarketItem
{
    QString id;
    // Equal to the requested game id, since the reader drops items of another game.
    QString gameId;
    QString name;
    QString description;
    QString category;
    // Shown when there is no image.
    QString icon;
    // Absolute URL, or empty when the document's path was not accepted.
    QString imageUrl;
    bool purchaseEnabled = false;
    // Price of the first purchase option if there is one, otherwise the document's own price.
    qint64 coinPrice = 0;
    QList<LauncherMarketPurchaseOption> purchaseOptions;

    friend bool operator==(const LauncherMarketItem &, const LauncherMarketItem &) = default;
};

struct LauncherMarketCharacter
{
    int characterId = 0;
    // From 0 to 3 after reading.
    int lobbySlot = 0;
    QString name;
    // The document's "class".
    int characterClass = 0;
    int level = 0;

    friend bool operator==(const LauncherMarketCharacter &, const LauncherMarketCharacter &) = default;
};

// Lets the records be stored in a QVariant and passed through queued signals.
Q_DECLARE_METATYPE(LauncherMarketOffer)
Q_DECLARE_METATYPE(LauncherMarketCurrency)
Q_DECLARE_METATYPE(LauncherMarketPurchaseOption)
Q_DECLARE_METATYPE(LauncherMarketItem)
Q_DECLARE_METATYPE(LauncherMarketCharacter)
