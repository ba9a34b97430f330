/*
 * Checks how a news reply becomes launcher items: which documents are refused, how fields are
 * trimmed, cut and resolved, and how body content turns into markup and plain text. Most cases go
 * through parseItems(), which wraps entries in a version 1 document and runs the full parser. The
 * URL, span and content functions are also called directly where a test needs exact control of
 * their input. Bad entries and bad optional values are dropped one by one, while a wrong version
 * or a missing items array refuses the document. The slots keep no state between them, and tables
 * come from the _data slot of the same name.
 */
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "content/NewsDocument.h"

using namespace Qt::StringLiterals;

namespace {

const QUrl replyUrl(u"http://127.0.0.1:8123/api/v1/news?gameId=varnoke-2006"_s);
// The accepted shape of a hosted image: the fixed prefix, 64 lower-case hexadecimal digits and an
// extension. It is root-relative, so a full URL comes about only together with the reply address.
const QString assetPath = u"/api/v1/news-assets/"_s + QString(64, u'a') + u".png"_s;

QByteArray document(const QJsonArray &items)
{
    return QJsonDocument(QJsonObject{{u"schemaVersion"_s, 1}, {u"items"_s, items}}).toJson();
}

// The smallest entry used here. It has no gameId, because the parser fills that in from its own
// argument.
QJsonObject item(const QString &id, const QString &title = u"Title"_s)
{
    return QJsonObject{{u"id"_s, id}, {u"title"_s, title}};
}

// Aborts the whole run if the document is refused, since callers test single entries and read the
// list without checking for failure. Do not use it for cases that expect a refusal.
QList<LauncherNewsItem> parseItems(const QJsonArray &items)
{
    QList<LauncherNewsItem> parsed;
    if (!NewsDocument::parse(document(items), u"varnoke-2006"_s, replyUrl, parsed))
        qFatal("document refused");
    return parsed;
}

// Builds many equal spans, so the length of the resulting plain text tells how many of them were
// used.
QJsonArray spans(int count, const QString &text = u"x"_s)
{
    QJsonArray result;
    for (int index = 0; index < count; ++index)
        result.append(QJsonObject{{u"text"_s, text}});
    return result;
}

} // namespace

class NewsDocumentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not json") << QByteArray("{");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("version 2") << QByteArray(R"({"schemaVersion":2,"items":[]})");
        // The version must be a JSON number: the string "1" is refused, whereas 1.0 is accepted in
        // emptyListIsAccepted() because JSON does not separate whole numbers from decimals.
        QTest::newRow("version as string") << QByteArray(R"({"schemaVersion":"1","items":[]})");
        QTest::newRow("items missing") << QByteArray(R"({"schemaVersion":1})");
        QTest::newRow("items object") << QByteArray(R"({"schemaVersion":1,"items":{}})");
    }

    void refusedDocuments()
    {
        QFETCH(QByteArray, body);
        QList<LauncherNewsItem> items{LauncherNewsItem{}};
        QVERIFY(!NewsDocument::parse(body, u"g"_s, replyUrl, items));
    }

    // No news is a valid answer and must not look like a failure, so the parser returns true with
    // an empty list.
    void emptyListIsAccepted()
    {
        QList<LauncherNewsItem> items;
        QVERIFY(NewsDocument::parse(R"({"schemaVersion":1.0,"items":[]})", u"g"_s, replyUrl, items));
        QVERIFY(items.isEmpty());
    }

    // The limit of three counts kept items, not entries read. The number 42 and the item with a
    // blank title are skipped without using a place, so a, b and c remain and d and e are cut.
    // Unlike in the market lists, a non-object does not end the reading.
    void badEntriesSkippedAndLimitKept()
    {
        const QList<LauncherNewsItem> items = parseItems(
            {42, item(u"untitled"_s, u"   "_s), item(u"a"_s), item(u"b"_s), item(u"c"_s), item(u"d"_s), item(u"e"_s)});
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0).id, u"a"_s);
        QCOMPARE(items.at(2).id, u"c"_s);
        QCOMPARE(items.at(0).gameId, u"varnoke-2006"_s);
    }

    void fieldsAreTrimmedAndCut()
    {
        // Trimming has to come before cutting: the id has two leading spaces and 200 letters, and
        // cutting to 160 first would leave only 158 letters. Overlong text is shortened here, not
        // refused.
        QJsonObject entry{{u"id"_s, u"  "_s + QString(200, u'i')}, {u"title"_s, QString(130, u't')},
                          {u"summary"_s, u" "_s + QString(300, u's')}, {u"gameId"_s, u"other"_s}};
        const LauncherNewsItem parsed = parseItems({entry}).constFirst();
        QCOMPARE(parsed.id, QString(160, u'i'));
        QCOMPARE(parsed.title, QString(120, u't'));
        QCOMPARE(parsed.summary, QString(280, u's'));
        // The gameId in the entry says "other", but the one passed by the caller wins.
        QCOMPARE(parsed.gameId, u"varnoke-2006"_s);
    }

    // An entry without an id gets one derived from its content: "legacy-" plus the SHA-256 of the
    // trimmed title, a line feed and the trimmed publishedAt. Changing any part of this recipe
    // would change the ids of such items.
    void legacyIds()
    {
        const QString title = QString(125, u'T');
        const QJsonObject first{{u"title"_s, u" "_s + title + u" "_s}, {u"publishedAt"_s, u" 2026-01-02T10:00:00Z"_s}};
        // Differs from the first title only in character 126, beyond the 120 that are kept for
        // display. The ids still have to differ, which proves that the uncut title is hashed.
        const QJsonObject second{{u"title"_s, title + u"x"_s}, {u"publishedAt"_s, u"2026-01-02T10:00:00Z"_s}};
        const QList<LauncherNewsItem> items = parseItems({first, first, second});
        const QByteArray digest = QCryptographicHash::hash((title + u"\n2026-01-02T10:00:00Z"_s).toUtf8(),
                                                           QCryptographicHash::Sha256).toHex();
        QCOMPARE(items.at(0).id, u"legacy-"_s + QString::fromLatin1(digest));
        // 7 characters for the prefix and 64 for the hexadecimal digest.
        QCOMPARE(items.at(0).id.size(), 71);
        // The same entry sent twice gives the same id twice; neither copy is removed.
        QCOMPARE(items.at(1).id, items.at(0).id);
        QVERIFY(items.at(2).id != items.at(0).id);
    }

    void publishedAt()
    {
        QJsonObject withOffset = item(u"a"_s);
        withOffset.insert(u"publishedAt"_s, u"2026-03-04T05:06:00+02:00"_s);
        QJsonObject broken = item(u"b"_s);
        broken.insert(u"publishedAt"_s, u"yesterday"_s);
        const QList<LauncherNewsItem> items = parseItems({withOffset, broken});
        // 05:06 at +02:00 is 03:06 UTC. The expected text is converted to local time in the test
        // as well, so it passes in whatever time zone the machine uses.
        const QDateTime expected = QDateTime::fromString(u"2026-03-04T03:06:00Z"_s, Qt::ISODate).toLocalTime();
        QCOMPARE(items.at(0).publishedAt, expected.toString(u"dd/MM HH:mm"_s));
        QCOMPARE(items.size(), 2);
        // An unreadable date leaves the field empty and keeps the item.
        QVERIFY(items.at(1).publishedAt.isEmpty());
    }

    void imageUrls_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // Spaces around the value are trimmed, while the one inside the URL is kept and
        // percent-encoded.
        QTest::newRow("https") << u" https://cdn.example.com/a b.png "_s << u"https://cdn.example.com/a%20b.png"_s;
        QTest::newRow("asset path") << assetPath << u"http://127.0.0.1:8123"_s + assetPath;
        // Upper-cases everything and then restores the prefix and extension, so that the 64 digits
        // are the only difference from the accepted path.
        QTest::newRow("upper-case digits") << assetPath.toUpper().replace(u"/API/V1/NEWS-ASSETS/"_s, u"/api/v1/news-assets/"_s).replace(u".PNG"_s, u".png"_s) << QString();
        QTest::newRow("other extension") << QString(assetPath).replace(u".png"_s, u".gif"_s) << QString();
        QTest::newRow("http") << u"http://cdn.example.com/a.png"_s << QString();
        QTest::newRow("user") << u"https://u@cdn.example.com/a.png"_s << QString();
        QTest::newRow("too long") << u"https://cdn.example.com/"_s + QString(2048, u'a') << QString();
        QTest::newRow("relative") << u"images/a.png"_s << QString();
    }

    void imageUrls()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // The value is trimmed by hand because the parser does so before it resolves an address.
        // The direct call and the full parse must then agree.
        QCOMPARE(resolveNewsAssetUrl(value.trimmed(), replyUrl), expected);
        QJsonObject entry = item(u"a"_s);
        entry.insert(u"imageUrl"_s, value);
        const LauncherNewsItem parsed = parseItems({entry}).constFirst();
        QCOMPARE(parsed.imageUrl, expected);
        // No cardImageUrl was given, so the card falls back to the main image. When that one is
        // refused, both stay empty.
        QCOMPARE(parsed.cardImageUrl, expected);
    }

    void assetPathIsMatchedWhole()
    {
        // The document trims its values, so only a direct call can carry a line feed.
        QVERIFY(resolveNewsAssetUrl(assetPath + u"\n"_s, replyUrl).isEmpty());
        // A valid path inside a longer value is not enough; the match has to start at the first
        // character.
        QVERIFY(resolveNewsAssetUrl(u"x"_s + assetPath, replyUrl).isEmpty());
        // The base address is checked too: with a user name in it, even a valid path gives an
        // empty result, so the name does not end up in an image URL.
        QVERIFY(resolveNewsAssetUrl(assetPath, QUrl(u"http://user@127.0.0.1:8123/"_s)).isEmpty());
    }

    void cardImageOverridesImage()
    {
        QJsonObject entry = item(u"a"_s);
        entry.insert(u"imageUrl"_s, u"https://cdn.example.com/wide.png"_s);
        entry.insert(u"cardImageUrl"_s, u"https://cdn.example.com/card.png"_s);
        const LauncherNewsItem parsed = parseItems({entry}).constFirst();
        QCOMPARE(parsed.imageUrl, u"https://cdn.example.com/wide.png"_s);
        QCOMPARE(parsed.cardImageUrl, u"https://cdn.example.com/card.png"_s);
    }

    // Links to open must be https, without a user name or fragment. A refused link leaves
    // actionUrl empty and the item in the list.
    void actionUrls_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("https") << u" https://example.com/news?id=1 "_s << u"https://example.com/news?id=1"_s;
        QTest::newRow("fragment") << u"https://example.com/news#top"_s << QString();
        QTest::newRow("user") << u"https://me@example.com/"_s << QString();
        QTest::newRow("http") << u"http://example.com/"_s << QString();
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << QString();
    }

    void actionUrls()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QJsonObject entry = item(u"a"_s);
        entry.insert(u"actionUrl"_s, value);
        QCOMPARE(parseItems({entry}).constFirst().actionUrl, expected);
    }

    void spanMarkup_data()
    {
        QTest::addColumn<QJsonObject>("span");
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("plain");
        // The four special characters become entities in the markup but stay raw in the plain
        // text. The "%1" must survive, as it would be replaced if the text went through
        // QString::arg() as a template.
        QTest::newRow("escaped") << QJsonObject{{u"text"_s, u"a<b>&\"c\" %1"_s}}
                                 << u"a&lt;b&gt;&amp;&quot;c&quot; %1"_s << u"a<b>&\"c\" %1"_s;
        // Fixes the nesting order, from the outside in: link, strike, italic, bold, colour. In the
        // link, quotes become %22 and "&" becomes an entity, so the address cannot end the href
        // attribute early.
        QTest::newRow("all styles") << QJsonObject{{u"text"_s, u"x"_s}, {u"color"_s, u"#A0b1C2"_s}, {u"bold"_s, true},
                                                   {u"italic"_s, true}, {u"strike"_s, true},
                                                   {u"linkUrl"_s, u"https://example.com/a?b=1&c=\"2\""_s}}
                                    << u"<a href=\"https://example.com/a?b=1&amp;c=%222%22\"><s><i><b><font color=\"#A0b1C2\">x</font></b></i></s></a>"_s
                                    << u"x"_s;
        // A bad style is dropped and the text kept. The colour has five digits instead of six, and
        // bold is the string "true", which does not count as a boolean.
        QTest::newRow("bad colours, string flag") << QJsonObject{{u"text"_s, u"x"_s}, {u"color"_s, u"#12345"_s}, {u"bold"_s, u"true"_s}}
                                                  << u"x"_s << u"x"_s;
        QTest::newRow("colour name") << QJsonObject{{u"text"_s, u"x"_s}, {u"color"_s, u"red"_s}} << u"x"_s << u"x"_s;
        // Colours are not trimmed before the check, so one leading space is enough to lose the
        // colour.
        QTest::newRow("colour with space") << QJsonObject{{u"text"_s, u"x"_s}, {u"color"_s, u" #123456"_s}} << u"x"_s << u"x"_s;
        QTest::newRow("colour with quote") << QJsonObject{{u"text"_s, u"x"_s}, {u"color"_s, u"#123456\"\n"_s}} << u"x"_s << u"x"_s;
        QTest::newRow("unsafe link") << QJsonObject{{u"text"_s, u"x"_s}, {u"linkUrl"_s, u"javascript:alert(1)"_s}} << u"x"_s << u"x"_s;
        // An empty span gives no markup at all, not a pair of empty bold tags.
        QTest::newRow("empty text") << QJsonObject{{u"text"_s, u""_s}, {u"bold"_s, true}} << QString() << QString();
        QTest::newRow("long text") << QJsonObject{{u"text"_s, QString(4100, u'y')}} << QString(4000, u'y') << QString(4000, u'y');
    }

    void spanMarkup()
    {
        QFETCH(QJsonObject, span);
        QFETCH(QString, markup);
        QFETCH(QString, plain);
        // Starting with text shows that renderNewsSpan() appends to the plain text and does not
        // replace it, which is how the spans of a paragraph are joined.
        QString accumulated = u"before:"_s;
        QCOMPARE(renderNewsSpan(span, accumulated), markup);
        QCOMPARE(accumulated, u"before:"_s + plain);
    }

    void bodyBlocks()
    {
        // Only the first paragraph and the third image survive. Dropped are the paragraphs with
        // empty or missing spans, the images without alt text or with an http address, the type
        // with a leading space, which is not trimmed, and the plain string.
        const QJsonArray content{
            QJsonObject{{u"type"_s, u"paragraph"_s}, {u"spans"_s, QJsonArray{QJsonObject{{u"text"_s, u"Hi "_s}}, 7, QJsonObject{{u"text"_s, u"there"_s}, {u"bold"_s, true}}}}},
            QJsonObject{{u"type"_s, u"paragraph"_s}, {u"spans"_s, QJsonArray{QJsonObject{{u"text"_s, u""_s}}}}},
            QJsonObject{{u"type"_s, u"paragraph"_s}},
            QJsonObject{{u"type"_s, u"image"_s}, {u"imageUrl"_s, u"https://cdn.example.com/i.png"_s}},
            QJsonObject{{u"type"_s, u"image"_s}, {u"imageUrl"_s, u"http://cdn.example.com/i.png"_s}, {u"alt"_s, u"Refused"_s}},
            QJsonObject{{u"type"_s, u"image"_s}, {u"imageUrl"_s, assetPath}, {u"alt"_s, u" Alt "_s}, {u"caption"_s, QString(600, u'c')}},
            QJsonObject{{u"type"_s, u" image"_s}, {u"imageUrl"_s, assetPath}, {u"alt"_s, u"x"_s}},
            u"text"_s,
        };
        const QList<LauncherNewsContentBlock> blocks = convertNewsContent(content, u"summary"_s, replyUrl);
        QCOMPARE(blocks.size(), 2);
        // Inside the paragraph the number 7 is skipped. Span text is not trimmed, or the space
        // between "Hi" and "there" would be lost.
        QCOMPARE(blocks.at(0), (LauncherNewsContentBlock{u"paragraph"_s, u"Hi <b>there</b>"_s, u"Hi there"_s, {}, {}, {}}));
        // Alt text is trimmed and the 600-character caption cut to 500. The summary passed in adds
        // no third block, since the content gave blocks of its own.
        QCOMPARE(blocks.at(1), (LauncherNewsContentBlock{u"image"_s, {}, {}, u"http://127.0.0.1:8123"_s + assetPath,
                                                         u"Alt"_s, QString(500, u'c')}));
    }

    void onlyFirstHundredBodyEntries()
    {
        QJsonArray content;
        for (int index = 0; index < 101; ++index)
            content.append(QJsonObject{{u"type"_s, u"paragraph"_s}, {u"spans"_s, spans(1, QString::number(index))}});
        const QList<LauncherNewsContentBlock> blocks = convertNewsContent(content, {}, replyUrl);
        QCOMPARE(blocks.size(), 100);
        // Each paragraph holds its own index, so "99" at the end shows that the first hundred were
        // taken and entry 100 was left out.
        QCOMPARE(blocks.last().plainText, u"99"_s);
    }

    // An item may use 500 spans in total. The first paragraph takes them all and loses 100 of its
    // 600, so the next one has no text left and is dropped. The image needs no span and stays.
    void spanLimitPerItem()
    {
        const QJsonArray content{
            QJsonObject{{u"type"_s, u"paragraph"_s}, {u"spans"_s, spans(600)}},
            QJsonObject{{u"type"_s, u"paragraph"_s}, {u"spans"_s, spans(1, u"later"_s)}},
            QJsonObject{{u"type"_s, u"image"_s}, {u"imageUrl"_s, assetPath}, {u"alt"_s, u"a"_s}},
        };
        QJsonObject first = item(u"a"_s);
        first.insert(u"content"_s, content);
        QJsonObject second = item(u"b"_s);
        second.insert(u"content"_s, QJsonArray{QJsonObject{{u"type"_s, u"paragraph"_s}, {u"spans"_s, spans(3)}}});
        const QList<LauncherNewsItem> items = parseItems({first, second});
        QCOMPARE(items.at(0).content.size(), 2);
        QCOMPARE(items.at(0).content.at(0).plainText, QString(500, u'x'));
        QCOMPARE(items.at(0).content.at(1).type, u"image"_s);
        // The second item gets its three spans in full, so the count starts afresh for each item.
        QCOMPARE(items.at(1).content.constFirst().plainText, u"xxx"_s);
    }

    void summaryFallback()
    {
        QJsonObject withSummary = item(u"a"_s);
        withSummary.insert(u"summary"_s, u" 1 < 2 "_s);
        withSummary.insert(u"content"_s, u"not an array"_s);
        QJsonObject withoutSummary = item(u"b"_s);
        withoutSummary.insert(u"content"_s, QJsonArray{QJsonObject{{u"type"_s, u"image"_s}, {u"imageUrl"_s, assetPath}}});
        const QList<LauncherNewsItem> items = parseItems({withSummary, withoutSummary});
        // The content is not an array, so the trimmed summary becomes the only paragraph, with "<"
        // escaped in the markup alone.
        QCOMPARE(items.at(0).content,
                 (QList<LauncherNewsContentBlock>{{u"paragraph"_s, u"1 &lt; 2"_s, u"1 < 2"_s, {}, {}, {}}}));
        // The image has no alt text and is dropped, and there is no summary to take its place, so
        // the body stays empty.
        QVERIFY(items.at(1).content.isEmpty());
    }
};

// Runs the slots without a GUI application, which is enough because the results are compared as
// strings and structs and nothing is drawn.
QTEST_GUILESS_MAIN(NewsDocumentTest)
#include "tst_news_document.moc"
