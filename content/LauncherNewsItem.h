#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One block of a news article body: a styled paragraph or a captioned image.
struct LauncherNewsContentBlock
{
    // "paragraph" or "image".
    QString type;
    // Paragraph only: restricted markup (font, b, i, s, a) around escaped text.
    QString styledText;
    QString plainText;
    // Image only.
    QString imageUrl;
    QString alt;
    QString caption;

    friend bool operator==(const LauncherNewsContentBlock &, const LauncherNewsContentBlock &) = default;
};

struct LauncherNewsItem
{
    QString id;
    // The game id of the request, never read from the document.
    QString gameId;
    QString title;
    QString summary;
    // "dd/MM HH:mm" in local time, or empty.
    QString publishedAt;
    QString imageUrl;
    QString cardImageUrl;
    QString actionUrl;
    QList<LauncherNewsContentBlock> content;

    friend bool operator==(const LauncherNewsItem &, const LauncherNewsItem &) = default;
};

Q_DECLARE_METATYPE(LauncherNewsContentBlock)
Q_DECLARE_METATYPE(LauncherNewsItem)
