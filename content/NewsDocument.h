#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include "content/LauncherNewsItem.h"

// An absolute https URL with a host and neither user information nor fragment.
bool isSafeExternalUrl(const QUrl &url);
// A safe external image URL, or a backend news asset path resolved against
// the reply's own origin; fully encoded, or empty when the value is unusable.
QString resolveNewsAssetUrl(const QString &value, const QUrl &replyUrl);
// The markup of one span; its raw text is appended to plainText.
QString renderNewsSpan(const QJsonObject &span, QString &plainText);
QList<LauncherNewsContentBlock> convertNewsContent(const QJsonValue &content, const QString &summary,
                                                   const QUrl &replyUrl);

// The backend's news document.
class NewsDocument
{
public:
    static constexpr int maximumItems = 3;
    static constexpr int maximumBodyEntries = 100;
    static constexpr int maximumSpans = 500;

    // False when the document is refused as a whole; bad entries are skipped.
    static bool parse(const QByteArray &body, const QString &gameId, const QUrl &replyUrl,
                      QList<LauncherNewsItem> &items);
};
