/*
 * Builds news as plain variant maps, so ContentViewModel can show them in place of fetched items.
 * newsItems() picks the list by game id and composes its entry through newsItem(), which wraps the
 * summary in paragraphBlock() when no content is given.
 */
#include "content/BundledNewsCatalog.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("BundledNewsCatalog", text);
}

} // namespace

namespace BundledNewsCatalog {

QVariantList newsItems(const QString &gameId)
{
    if (gameId == u"varnoke-2006"_s)
        return {};
    // Here publishedAt carries a translated phrase, not a date, so a reader must not parse it.
    return {newsItem(u"bundled-current-profile"_s, tr("Current client profile"),
                     tr("Support for the modern client is planned for a later release."), tr("COMING LATER"), {})};
}

QVariantMap newsItem(const QString &id, const QString &title, const QString &summary, const QString &publishedAt,
                     const QVariantList &content)
{
    return QVariantMap{
        {u"id"_s, id},
        {u"title"_s, title},
        {u"summary"_s, summary},
        {u"publishedAt"_s, publishedAt},
        {u"content"_s, content.isEmpty() ? QVariantList{paragraphBlock(summary)} : content},
    };
}

QVariantMap paragraphBlock(const QString &text)
{
    return QVariantMap{
        {u"type"_s, u"paragraph"_s},
        {u"styledText"_s, text.toHtmlEscaped()},
        {u"plainText"_s, text},
    };
}

} // namespace BundledNewsCatalog
