/*
 * Turns a news reply into launcher items whose titles and summaries are cut to length, whose
 * action links are https and whose rich text is built here from escaped text. parse() checks the
 * envelope and walks the entries; convertNewsContent() turns each one's content into blocks,
 * calling renderNewsSpan() for paragraphs and resolveNewsAssetUrl() for images. The reply's URL is
 * handed down this path because asset paths are resolved against it. A broken envelope refuses the
 * document, while a bad entry or field costs only itself.
 */
#include "content/NewsDocument.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>

#include "content/ContentJson.h"
#include "core/TextPatterns.h"

using namespace Qt::StringLiterals;

namespace {

bool sameOrigin(const QUrl &url, const QUrl &reference)
{
    return url.scheme().compare(reference.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(reference.host(), Qt::CaseInsensitive) == 0 && url.port() == reference.port();
}

// The same title and time give the same id on every fetch. The newline keeps the two parts apart,
// so "ab" with "c" does not hash like "a" with "bc".
QString legacyId(const QString &title, const QString &publishedAt)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(title.toUtf8());
    hash.addData("\n");
    hash.addData(publishedAt.toUtf8());
    return "legacy-"_L1 + QString::fromLatin1(hash.result().toHex());
}

// Text that is no ISO date gives an empty string. With a local offset of +2,
// "2024-05-01T22:30:00Z" becomes "02/05 00:30"; a time without an offset is taken as local
// already.
QString displayTime(const QString &raw)
{
    const QDateTime time = QDateTime::fromString(raw, Qt::ISODate);
    return time.isValid() ? time.toLocalTime().toString(u"dd/MM HH:mm"_s) : QString();
}

} // namespace

bool isSafeExternalUrl(const QUrl &url)
{
    // A relative value has an empty scheme and fails here, which sends resolveNewsAssetUrl() on to
    // its path check.
    return url.isValid() && url.scheme().compare("https"_L1, Qt::CaseInsensitive) == 0
        && !url.host(QUrl::FullyDecoded).isEmpty() && url.userName().isEmpty() && url.password().isEmpty()
        && !url.hasFragment();
}

QString resolveNewsAssetUrl(const QString &value, const QUrl &replyUrl)
{
    if (value.size() > 2048)
        return {};
    const QUrl external(value, QUrl::TolerantMode);
    if (isSafeExternalUrl(external))
        return external.toString(QUrl::FullyEncoded);
    // Compiled once and shared by later calls. The hash must be 64 lower-case hex digits, so an
    // upper-case one is refused, as is a .gif.
    static const QRegularExpression assetPath =
        wholeValuePattern(u"/api/v1/news-assets/[0-9a-f]{64}\\.(?:jpg|png|webp)"_s);
    if (!assetPath.match(value).hasMatch())
        return {};
    // The value starts with a slash, so it replaces the path and query of replyUrl and keeps its
    // scheme, host and port.
    const QUrl resolved = replyUrl.resolved(QUrl(value));
    // Resolving also carries over user information from replyUrl, so a reply URL with a user name
    // yields no asset URL.
    if (!resolved.isValid() || !sameOrigin(resolved, replyUrl) || !resolved.userName().isEmpty()
        || !resolved.password().isEmpty())
        return {};
    return resolved.toString(QUrl::FullyEncoded);
}

QString renderNewsSpan(const QJsonObject &span, QString &plainText)
{
    // Cut before escaping, so that the limit cannot split an entity in half.
    const QString text = ContentJson::firstCharacters(ContentJson::text(span, u"text"_s), 4000);
    if (text.isEmpty())
        return {};
    plainText += text;
    QString markup = text.toHtmlEscaped();
    // The colour goes into an attribute without escaping; accepting nothing but # and six hex
    // digits is what keeps quotes out of it.
    static const QRegularExpression colourPattern = wholeValuePattern(u"#[0-9A-Fa-f]{6}"_s);
    const QString colour = ContentJson::text(span, u"color"_s);
    if (colourPattern.match(colour).hasMatch())
        markup = "<font color=\""_L1 + colour + "\">"_L1 + markup + "</font>"_L1;
    if (ContentJson::flag(span, u"bold"_s))
        markup = "<b>"_L1 + markup + "</b>"_L1;
    if (ContentJson::flag(span, u"italic"_s))
        markup = "<i>"_L1 + markup + "</i>"_L1;
    if (ContentJson::flag(span, u"strike"_s))
        markup = "<s>"_L1 + markup + "</s>"_L1;
    // Each step wraps the result of the one before, so in a bold, italic link the bold element is
    // innermost and the link outermost.
    const QUrl link(ContentJson::text(span, u"linkUrl"_s), QUrl::TolerantMode);
    // An encoded URL may still hold a bare ampersand between query parameters, hence the extra
    // escaping for the attribute.
    if (isSafeExternalUrl(link))
        markup = "<a href=\""_L1 + link.toString(QUrl::FullyEncoded).toHtmlEscaped() + "\">"_L1 + markup + "</a>"_L1;
    return markup;
}

// Content that is no array, or that yields no block, falls back to the summary as one paragraph;
// with an empty summary too, the list stays empty.
QList<LauncherNewsContentBlock> convertNewsContent(const QJsonValue &content, const QString &summary,
                                                   const QUrl &replyUrl)
{
    QList<LauncherNewsContentBlock> blocks;
    if (content.isArray()) {
        const QJsonArray entries = content.toArray();
        // Limits the entries looked at, not the blocks made, so skipped entries count as well.
        const qsizetype count = qMin<qsizetype>(entries.size(), NewsDocument::maximumBodyEntries);
        int spanCount = 0;
        for (qsizetype index = 0; index < count; ++index) {
            const QJsonValue entryValue = entries.at(index);
            if (!entryValue.isObject())
                continue;
            const QJsonObject entry = entryValue.toObject();
            const QString type = ContentJson::text(entry, u"type"_s);
            if (type == "paragraph"_L1) {
                const QJsonValue spansValue = entry.value("spans"_L1);
                if (!spansValue.isArray())
                    continue;
                QString styled;
                QString plain;
                for (const QJsonValue span : spansValue.toArray()) {
                    // The budget spans the whole item: if the first paragraph uses 450 of 500, the
                    // next gets 50 and later ones are dropped, while images still convert. Spans
                    // that are not objects use it up too.
                    if (spanCount >= NewsDocument::maximumSpans)
                        break;
                    ++spanCount;
                    if (span.isObject())
                        styled += renderNewsSpan(span.toObject(), plain);
                }
                if (!styled.isEmpty())
                    blocks.append({u"paragraph"_s, styled, plain, {}, {}, {}});
            } else if (type == "image"_L1) {
                const QString imageUrl = resolveNewsAssetUrl(ContentJson::trimmedText(entry, u"imageUrl"_s), replyUrl);
                const QString alt = ContentJson::firstCharacters(ContentJson::trimmedText(entry, u"alt"_s), 240);
                // An image needs both a usable URL and alternative text; the caption may be empty.
                if (imageUrl.isEmpty() || alt.isEmpty())
                    continue;
                const QString caption =
                    ContentJson::firstCharacters(ContentJson::trimmedText(entry, u"caption"_s), 500);
                blocks.append({u"image"_s, {}, {}, imageUrl, alt, caption});
            }
        }
    }
    if (blocks.isEmpty() && !summary.isEmpty())
        blocks.append({u"paragraph"_s, summary.toHtmlEscaped(), summary, {}, {}, {}});
    return blocks;
}

bool NewsDocument::parse(const QByteArray &body, const QString &gameId, const QUrl &replyUrl,
                         QList<LauncherNewsItem> &items)
{
    QJsonObject document;
    if (!ContentJson::parseObject(body, document) || !ContentJson::hasSchemaVersion1(document)
        || !document.value("items"_L1).isArray())
        return false;
    // Cleared only once the envelope has passed, so a refused document leaves the caller's list as
    // it was.
    items.clear();
    const QJsonArray entries = document.value("items"_L1).toArray();
    for (const QJsonValue entryValue : entries) {
        // Counts accepted items, so an entry without a title does not take up a place.
        if (items.size() >= maximumItems)
            break;
        if (!entryValue.isObject())
            continue;
        const QJsonObject entry = entryValue.toObject();
        const QString title = ContentJson::trimmedText(entry, u"title"_s);
        if (title.isEmpty())
            continue;
        const QString rawPublishedAt = ContentJson::trimmedText(entry, u"publishedAt"_s);
        LauncherNewsItem item;
        item.id = ContentJson::firstCharacters(ContentJson::trimmedText(entry, u"id"_s), 160);
        // Uses the uncut title and the raw time, so the id depends neither on the display limit
        // nor on the local time zone.
        if (item.id.isEmpty())
            item.id = legacyId(title, rawPublishedAt);
        item.gameId = gameId;
        item.title = ContentJson::firstCharacters(title, 120);
        item.summary = ContentJson::firstCharacters(ContentJson::trimmedText(entry, u"summary"_s), 280);
        item.publishedAt = displayTime(rawPublishedAt);
        item.imageUrl = resolveNewsAssetUrl(ContentJson::trimmedText(entry, u"imageUrl"_s), replyUrl);
        item.cardImageUrl = resolveNewsAssetUrl(ContentJson::trimmedText(entry, u"cardImageUrl"_s), replyUrl);
        // The card image stays empty when the main image is unusable as well.
        if (item.cardImageUrl.isEmpty())
            item.cardImageUrl = item.imageUrl;
        const QUrl action(ContentJson::trimmedText(entry, u"actionUrl"_s), QUrl::TolerantMode);
        if (isSafeExternalUrl(action))
            item.actionUrl = action.toString(QUrl::FullyEncoded);
        // Needs item.summary to be set already, since the fallback paragraph shows the shortened
        // summary.
        item.content = convertNewsContent(entry.value("content"_L1), item.summary, replyUrl);
        items.append(item);
    }
    return true;
}
