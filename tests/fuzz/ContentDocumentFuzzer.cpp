// Feeds arbitrary bytes to the news, poll and market readers: an accepted
// document keeps every limit the interface relies on, and no text from the
// document reaches the news markup unescaped.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "content/MarketDocument.h"
#include "content/NewsDocument.h"
#include "content/PollDocument.h"

using namespace Qt::StringLiterals;

namespace {

const QUrl replyUrl(u"https://backend.example.com/api/v1/news"_s);

bool isShownUrl(const QString &url)
{
    return url.isEmpty() || url.startsWith("https://"_L1);
}

// Only the tags the renderer writes; every "<" of the text is escaped.
bool isRestrictedMarkup(const QString &markup)
{
    // Finds tags loosely, with any attributes, so that a tag outside the strict list below is
    // found and refused instead of being passed over.
    static const QRegularExpression tags(u"<(/?)([a-z]+)[^>]*>"_s);
    static const QRegularExpression allowed(QRegularExpression::anchoredPattern(
        u"<(?:/font|/b|/i|/s|/a|b|i|s|font color=\"#[0-9A-Fa-f]{6}\"|a href=\"https://[^\"<>]*\")>"_s));
    QRegularExpressionMatchIterator it = tags.globalMatch(markup);
    qsizetype tagCount = 0;
    while (it.hasNext()) {
        if (!allowed.match(it.next().captured(0)).hasMatch())
            return false;
        ++tagCount;
    }
    // Catches a "<" that did not form a tag. "<b>1 < 2</b>" has three of them but only two tags,
    // so it fails; with the middle one written as "&lt;" both counts are two.
    return markup.count(u'<') == tagCount;
}

void checkNews(const QByteArray &body)
{
    QList<LauncherNewsItem> items;
    // Refusing is a valid outcome for arbitrary bytes, and items is not looked at afterwards.
    if (!NewsDocument::parse(body, u"game"_s, replyUrl, items))
        return;
    if (items.size() > NewsDocument::maximumItems)
        std::abort();
    for (const LauncherNewsItem &item : items) {
        // The game id handed to the reader must come back on every item. Title and id must have
        // text, while the summary and the three addresses may be empty.
        if (item.title.isEmpty() || item.title.size() > 120 || item.id.isEmpty() || item.id.size() > 160
            || item.summary.size() > 280 || item.gameId != "game"_L1 || !isShownUrl(item.imageUrl)
            || !isShownUrl(item.cardImageUrl) || !isShownUrl(item.actionUrl)
            || item.content.size() > NewsDocument::maximumBodyEntries)
            std::abort();
        for (const LauncherNewsContentBlock &block : item.content) {
            // A block is either a paragraph or an image; another type aborts at the first test of
            // the else branch. An image needs its own emptiness test because isShownUrl accepts an
            // empty address. Its alt text is required, its caption is not.
            if (block.type == "paragraph"_L1) {
                if (block.styledText.isEmpty() || !isRestrictedMarkup(block.styledText))
                    std::abort();
            } else if (block.type != "image"_L1 || block.imageUrl.isEmpty() || !isShownUrl(block.imageUrl)
                       || block.alt.isEmpty() || block.alt.size() > 240 || block.caption.size() > 500) {
                std::abort();
            }
        }
    }
}

void checkPolls(const QByteArray &body)
{
    QList<LauncherPoll> polls;
    if (!PollDocument::parse(body, polls))
        return;
    if (polls.size() > PollDocument::maximumPolls)
        std::abort();
    for (const LauncherPoll &poll : polls) {
        // The limits form a chain: 1 <= minimumChoices <= maximumChoices <= number of options.
        // With three options, a choice of 2 to 3 passes, but 2 to 4 aborts because nobody could
        // pick four.
        if (poll.options.size() < 2 || poll.options.size() > 10 || poll.minimumChoices < 1
            || poll.minimumChoices > poll.maximumChoices || poll.maximumChoices > poll.options.size()
            || poll.question.isEmpty() || poll.question.size() > 300 || poll.description.size() > 2000)
            std::abort();
    }
}

void checkMarket(const QByteArray &body)
{
    LauncherMarketCurrency currency;
    QList<LauncherMarketItem> items;
    if (!MarketDocument::parseMarket(body, u"game"_s, replyUrl, currency, items))
        return;
    if (currency.code != "halvern-coins"_L1 || currency.balance < 0 || currency.balance > MarketDocument::maximumBalance
        || currency.offers.size() > MarketDocument::maximumOffers || items.size() > MarketDocument::maximumItems)
        std::abort();
    for (const LauncherMarketItem &item : items) {
        // An item open for purchase needs at least one option; one that is closed may have none.
        if (item.purchaseOptions.size() > MarketDocument::maximumPurchaseOptions
            || (item.purchaseEnabled && item.purchaseOptions.isEmpty()) || !isShownUrl(item.imageUrl))
            std::abort();
        for (const LauncherMarketPurchaseOption &option : item.purchaseOptions) {
            // Quantity is bounded on both sides, while for the price only the lower bound of 1 is
            // checked.
            if (option.quantity < 1 || option.quantity > MarketDocument::maximumQuantity || option.coinPrice < 1)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    checkNews(body);
    checkPolls(body);
    checkMarket(body);
    return 0;
}
