#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The news compiled into the launcher, shown while no backend news can be
// fetched and at once after a game change. Texts are translated at each call,
// so the language in force at that moment is used.
namespace BundledNewsCatalog {

// Empty for "varnoke-2006"; one item announcing the modern client for any other id.
QVariantList newsItems(const QString &gameId);

// A news item map with "id", "title", "summary", "publishedAt" and "content";
// an empty content list becomes one paragraph of the summary.
QVariantMap newsItem(const QString &id, const QString &title, const QString &summary, const QString &publishedAt,
                     const QVariantList &content);

// {"type": "paragraph", "styledText": text HTML-escaped, "plainText": text}.
QVariantMap paragraphBlock(const QString &text);

} // namespace BundledNewsCatalog
