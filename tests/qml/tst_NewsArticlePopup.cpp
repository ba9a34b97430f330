/*
 * Runs the news reader popup in a real QML scene against a local HTTP double that serves, delays
 * or lacks the article's images. The usual path is: build an article map with the static helpers,
 * hand it to the reader's prepareAndOpen, wait until preparedForReveal turns true, then compare
 * layout, focus, text and requests. While it prepares, the reader is already open but transparent,
 * and many tests look at just that phase. Backend and fixture are made anew for each data row, and
 * m_reader and m_cache point into the scene, so they hold only from showing it until cleanup().
 * Two tests use the whole main window instead.
 */
#include <QAccessible>
#include <QClipboard>
#include <QColor>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include "qml/ComponentFixture.h"
#include "qml/WindowFixture.h"
#include "support/BackendDouble.h"
#include "support/WallClock.h"

using namespace Qt::StringLiterals;

// Stands in for the desktop's browser: records what the reader hands over.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Kept in order of arrival; an empty list proves that a link was refused.
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this by its name, as a string, so it must stay a slot with this name
    // and a single QUrl parameter.
    void open(const QUrl &url) { opened.append(url); }
};

// Qt Test runs the private slots in the order declared here, with init() and cleanup() around
// every data row. A slot ending in _data fills the table for the slot of the same name without
// that ending.
class NewsArticlePopupTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void imageRequestsCarryTheInstallationId();
    void reveal_data();
    void reveal();
    void slowImagesAreDropped();
    void wallClockSetWhilePreparing_data();
    void wallClockSetWhilePreparing();
    void escapeWhilePreparing();
    void keysWhilePreparing_data();
    void keysWhilePreparing();
    void bodyText_data();
    void bodyText();
    void selectAllAndCopy_data();
    void selectAllAndCopy();
    void links_data();
    void links();
    void preloadedArticleSendsNoRequest();
    void failedImagesAskedForAgainOnReopening();
    void preparedByTheCache_data();
    void preparedByTheCache();
    void accessibleNames_data();
    void accessibleNames();
    void mainWindowOpensTheReader();
    void revealLeavesTheKeysToAPopupAbove();
    void keyHeldOnTheCardLeavesTheReaderOpen();

private:
    // Must run before open(), call() on the reader or cache, or inBlock(): it fills the pointers
    // and creates the items they use.
    void showScene();
    // Shows the scene with an article of that header and one image block
    // listed in the cache, and waits until the cache holds its images.
    QVariantMap showListedArticle(const QString &header, const QString &block);
    // Returns as soon as the reader has started preparing; follow it with waitForReveal() unless
    // the invisible phase itself is under test.
    void open(const QVariantMap &article, bool preloaded);
    // The default of 10 s lies above the reader's own 5 s preparation limit, so an article with
    // stuck images is still revealed within it. False means that the time ran out.
    bool waitForReveal(int timeoutMs = 10000);
    // Turns a path into an absolute address at this test's backend, whose routes are registered by
    // path.
    QString url(const QString &path) const { return m_backend->url(path).toString(); }
    QQuickItem *item(const QString &name) const { return m_fixture->item(name); }
    // An element of the content block at index.
    QQuickItem *inBlock(int index, const QString &name) const;
    QVariant call(QObject *target, const char *function, const QVariant &argument = {});
    QQuickItem *dimmer() const;

    // Declared before the fixture, so that even without cleanup() the scene would be destroyed
    // before the server it loads from.
    std::unique_ptr<BackendDouble> m_backend;
    std::unique_ptr<ComponentFixture> m_fixture;
    // Both are owned by the scene in m_fixture; they are null until showScene() has run and again
    // after cleanup().
    QObject *m_reader = nullptr;
    QObject *m_cache = nullptr;
};

// A null styled text means the plain text, HTML-escaped, so that a character such as "<" is not
// read as markup. Pass styled text only where the two forms should differ.
static QVariantMap paragraph(const QString &plain, const QString &styled = QString())
{
    return {{u"type"_s, u"paragraph"_s}, {u"plainText"_s, plain},
            {u"styledText"_s, styled.isNull() ? plain.toHtmlEscaped() : styled}};
}

// A null caption or alt leaves its key out of the map altogether, which is how the tests describe
// a block that has none.
static QVariantMap imageBlock(const QString &url, const QString &caption = QString(), const QString &alt = QString())
{
    QVariantMap block{{u"type"_s, u"image"_s}, {u"imageUrl"_s, url}};
    if (!caption.isNull())
        block.insert(u"caption"_s, caption);
    if (!alt.isNull())
        block.insert(u"alt"_s, alt);
    return block;
}

// The header must already be an absolute address, or empty for an article without a header image;
// then the map has no imageUrl key at all.
static QVariantMap article(const QString &id, const QString &title, const QString &header, const QVariantList &content)
{
    QVariantMap map{{u"id"_s, id}, {u"title"_s, title}, {u"content"_s, content}};
    if (!header.isEmpty())
        map.insert(u"imageUrl"_s, header);
    return map;
}

// Paths that get no route here, such as /media/missing.png, are the ones the tests use for images
// that fail.
void NewsArticlePopupTest::init()
{
    m_backend = std::make_unique<BackendDouble>();
    QVERIFY(m_backend->listen());
    BackendDouble::Answer image;
    image.headers = {{"Content-Type", "image/png"}};
    image.body = ComponentFixture::picture(QSize(400, 200));
    for (const char *path : {"/media/header.png", "/media/block.png", "/media/card.png", "/media/cache.png",
                             "/media/reader.png"})
        m_backend->addRoute("GET", QString::fromLatin1(path), image);
    // Sixty seconds is longer than the reader's 5 s limit and than the longest wait in these
    // tests, 30 s, so this image cannot arrive while a test is looking.
    BackendDouble::Answer slow = image;
    slow.delayMs = 60000;
    m_backend->addRoute("GET", u"/media/slow.png"_s, slow);
    m_fixture = std::make_unique<ComponentFixture>();
    // Set before any scene exists, so that the very first image request already goes out with the
    // installation id.
    m_fixture->useBackend(m_backend->url(), "install-7");
}

// Also runs after a failed test. The clock shift is static and would otherwise leak into the next
// row; the scene goes before the backend, so no item is left loading from a server that is gone.
void NewsArticlePopupTest::cleanup()
{
    WallClock::setShiftMs(0);
    m_reader = nullptr;
    m_cache = nullptr;
    m_fixture.reset();
    m_backend.reset();
}

void NewsArticlePopupTest::showScene()
{
    // Card, cache and reader stand side by side without being connected, so a test decides for
    // itself what each is given.
    QVERIFY(m_fixture->show("import QtQuick\nimport Halvern.Launcher\n"
                            "Item {\n"
                            " NewsCard { objectName: \"card\" }\n"
                            " NewsImageCache { objectName: \"cache\" }\n"
                            " NewsArticlePopup { objectName: \"reader\" }\n"
                            "}"));
    m_reader = m_fixture->root()->findChild<QObject *>(u"reader"_s);
    m_cache = m_fixture->root()->findChild<QObject *>(u"cache"_s);
    QVERIFY(m_reader);
    QVERIFY(m_cache);
}

// Takes paths, not addresses. An empty map means the cache did not report the article prepared in
// time, so callers check for that first. Prepared does not mean loaded: images that failed count
// as well.
QVariantMap NewsArticlePopupTest::showListedArticle(const QString &header, const QString &block)
{
    showScene();
    // The paragraph comes first, so the image is content block 1 wherever these tests call
    // inBlock().
    const QVariantMap listed = article(u"n1"_s, u"Listed"_s, url(header), {paragraph(u"Body."_s), imageBlock(url(block), u"Caption"_s)});
    m_cache->setProperty("articles", QVariantList{listed});
    if (!QTest::qWaitFor([&] { return call(m_cache, "articleIsPrepared", listed).toBool(); }))
        return {};
    return listed;
}

// Functions declared in QML without types take and return QVariant. An invalid argument selects
// the call without parameters, so an invalid value cannot be passed on. If the call fails, the
// result stays invalid and reads as false or as an empty string.
QVariant NewsArticlePopupTest::call(QObject *target, const char *function, const QVariant &argument)
{
    QVariant result;
    if (argument.isValid())
        QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, argument));
    else
        QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result));
    return result;
}

void NewsArticlePopupTest::open(const QVariantMap &map, bool preloaded)
{
    // The flag is wrapped in a QVariant like the map, because the call is matched by parameter
    // types; a wrong name or type makes invokeMethod return false, which fails the check.
    QVERIFY(QMetaObject::invokeMethod(m_reader, "prepareAndOpen", Q_ARG(QVariant, map), Q_ARG(QVariant, preloaded)));
}

bool NewsArticlePopupTest::waitForReveal(int timeoutMs)
{
    // qWaitFor keeps the event loop running between looks, and the image replies and layout passes
    // that lead to the reveal depend on it.
    return QTest::qWaitFor([&] { return m_reader->property("preparedForReveal").toBool(); }, timeoutMs);
}

// The index counts every content block, paragraphs included. Blocks repeat the same object names,
// so the search starts at one delegate rather than at the scene's root.
QQuickItem *NewsArticlePopupTest::inBlock(int index, const QString &name) const
{
    QQuickItem *block = nullptr;
    QMetaObject::invokeMethod(item(u"contentBlocksRepeater"_s), "itemAt", Q_RETURN_ARG(QQuickItem *, block),
                              Q_ARG(int, index));
    return ComponentFixture::find(block, name);
}

// Finds the rectangle that darkens the window behind the modal reader. It is told apart by its
// exact class name, since a QML rectangle with properties of its own gets a different one, and the
// reader's background is skipped because it could match too. Null until the reader has an overlay
// and the dimmer exists.
QQuickItem *NewsArticlePopupTest::dimmer() const
{
    auto *overlay = m_reader->property("parent").value<QQuickItem *>();
    if (!overlay)
        return nullptr;
    for (QQuickItem *child : overlay->childItems()) {
        if (child != m_reader->property("background").value<QQuickItem *>()
            && qstrcmp(child->metaObject()->className(), "QQuickRectangle") == 0)
            return child;
    }
    return nullptr;
}

// Three separate loaders fetch images: card, cache and reader. Each is given its own path, so the
// list of paths shows which of them sent a request and that none was forgotten.
void NewsArticlePopupTest::imageRequestsCarryTheInstallationId()
{
    showScene();
    item(u"card"_s)->setProperty("imageSource", QUrl(url(u"/media/card.png"_s)));
    m_cache->setProperty("articles", QVariantList{article(u"n1"_s, u"Cached"_s, url(u"/media/cache.png"_s), {})});
    open(article(u"n2"_s, u"Read"_s, url(u"/media/reader.png"_s), {}), false);
    QVERIFY(waitForReveal());
    // The reveal waits for the reader's own image only; the requests of the card and the cache may
    // still be on their way.
    QTRY_COMPARE(m_backend->requests().size(), 3);
    QStringList paths;
    for (const auto &request : m_backend->requests()) {
        paths.append(request.path);
        QCOMPARE(request.header("Halvern-Installation-Id"), QByteArray("install-7"));
    }
    // The three requests arrive in no fixed order. Sorted they read cache, card, reader.
    paths.sort();
    QCOMPARE(paths, (QStringList{u"/media/cache.png"_s, u"/media/card.png"_s, u"/media/reader.png"_s}));
}

void NewsArticlePopupTest::reveal_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("block");
    QTest::addColumn<bool>("preloaded");
    // An article needs two stable layout passes before it is shown, but only one if the caller
    // reports its images as preloaded.
    QTest::addColumn<int>("stablePasses");
    QTest::addColumn<bool>("headerShown");

    QTest::newRow("text only") << QString() << QString() << false << 2 << false;
    QTest::newRow("text only, reported preloaded") << QString() << QString() << true << 1 << false;
    QTest::newRow("served images") << u"/media/header.png"_s << u"/media/block.png"_s << false << 2 << true;
    // An error answer settles an image just as a picture does, so this row needs the usual two
    // passes and is not treated as abandoned.
    QTest::newRow("failed images") << u"/media/missing.png"_s << u"/media/gone.png"_s << false << 2 << false;
}

// Follows one opening through its whole life: invisible but open, revealed, closed again. The
// first checks do not wait, because the reader must be transparent from the moment prepareAndOpen
// returns; otherwise a half-laid-out article would flash up.
void NewsArticlePopupTest::reveal()
{
    QFETCH(QString, header);
    QFETCH(QString, block);
    QFETCH(bool, preloaded);
    QFETCH(int, stablePasses);
    QFETCH(bool, headerShown);

    showScene();
    QVariantList content{paragraph(u"Body."_s)};
    if (!block.isEmpty())
        content.append(imageBlock(url(block), u"Caption"_s));
    open(article(u"n1"_s, u"Title"_s, header.isEmpty() ? QString() : url(header), content), preloaded);

    // Open, modal and fully transparent until prepared.
    QVERIFY(m_reader->property("opened").toBool() || m_reader->property("visible").toBool());
    QCOMPARE(m_reader->property("preparedForReveal").toBool(), false);
    QCOMPARE(m_reader->property("background").value<QQuickItem *>()->opacity(), 0.0);
    QCOMPARE(m_reader->property("contentItem").value<QQuickItem *>()->opacity(), 0.0);
    // The dimmer is looked up with a retry since it may be created later than the popup opens. It
    // must be there but without colour, so the window does not darken before there is anything to
    // read.
    QTRY_VERIFY(dimmer());
    QCOMPARE(dimmer()->property("color").value<QColor>().alpha(), 0);

    QVERIFY(waitForReveal());
    QCOMPARE(m_reader->property("stablePreparationPasses").toInt(), stablePasses);
    // Abandoning belongs to the time limit alone; it stays false even where both images failed.
    QCOMPARE(m_reader->property("resourceLoadingAbandoned").toBool(), false);
    QCOMPARE(m_reader->property("background").value<QQuickItem *>()->opacity(), 1.0);
    QCOMPARE(m_reader->property("contentItem").value<QQuickItem *>()->opacity(), 1.0);
    // The alpha comes first in this notation: b0 is 176 of 255, so the window remains visible
    // behind the reader.
    QCOMPARE(dimmer()->property("color").value<QColor>(), QColor(u"#b0080a08"_s));
    QTRY_VERIFY(item(u"closeButton"_s)->hasActiveFocus());

    QQuickItem *image = item(u"articleImage"_s);
    QCOMPARE(image->isVisible(), headerShown);
    QQuickItem *frame = item(u"articleImageFrame"_s);
    // Checked for every row, so the frame keeps to this range with a picture, with a failed one
    // and with no header at all.
    QVERIFY(frame->height() >= 220 && frame->height() <= 420);
    if (!block.isEmpty()) {
        QQuickItem *blockImage = inBlock(1, u"inlineImage"_s);
        QVERIFY(blockImage);
        // With these rows the two images share their fate: both are served or both are missing, so
        // headerShown decides the block's status too.
        QCOMPARE(blockImage->property("status").toInt(), headerShown ? 1 /* Image.Ready */ : 3 /* Image.Error */);
        // A failed image does not take its caption along. That differs from an abandoned one,
        // whose block is hidden.
        QVERIFY(inBlock(1, u"newsArticleCaptionText"_s)->isVisible());
    }

    QTest::keyClick(&m_fixture->view(), Qt::Key_Escape);
    QTRY_VERIFY(!m_reader->property("visible").toBool());
    // Closing has to reset this, or the next opening would count as prepared before its article is
    // laid out.
    QCOMPARE(m_reader->property("preparedForReveal").toBool(), false);
}

// The header is served at once and the block's image never comes. When the limit runs out, the
// reader gives up on images as a whole: even the header that had arrived is removed, and the text
// is shown alone.
void NewsArticlePopupTest::slowImagesAreDropped()
{
    showScene();
    QElapsedTimer clock;
    clock.start();
    open(article(u"n1"_s, u"Slow news"_s, url(u"/media/header.png"_s),
                 {paragraph(u"Body text."_s), imageBlock(url(u"/media/slow.png"_s), u"Slow caption"_s)}),
         false);
    // Leaves ample room above the 5 s limit, so a slow machine does not fail the test.
    QVERIFY(waitForReveal(30000));
    // The timer is monotonic and starts before the opening, so it can only read more than the
    // reader's own preparation time; 5000 ms is therefore a sound lower bound.
    QVERIFY(clock.elapsed() >= 5000);
    QCOMPARE(m_reader->property("resourceLoadingAbandoned").toBool(), true);

    QCOMPARE(item(u"articleImage"_s)->property("source").toUrl(), QUrl());
    QCOMPARE(inBlock(1, u"newsArticleBlock"_s)->isVisible(), false);
    // An empty source, not just a hidden item: the image no longer waits for the reply that is
    // still outstanding.
    QCOMPARE(inBlock(1, u"inlineImage"_s)->property("source").toUrl(), QUrl());
    QCOMPARE(inBlock(1, u"newsArticleCaptionText"_s)->isVisible(), false);
    QCOMPARE(item(u"newsArticleTitle"_s)->property("text").toString(), u"Slow news"_s);
    QVERIFY(item(u"newsArticleBodyText"_s)->isVisible());

    // The captions still belong to the article's text.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&m_fixture->view(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&m_fixture->view(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"Slow news\n\nBody text.\n\nSlow caption"_s);
}

void NewsArticlePopupTest::wallClockSetWhilePreparing_data()
{
    // Added to the wall clock once the reader is preparing; 3600000 ms is one hour.
    QTest::addColumn<qint64>("shiftMs");
    QTest::addColumn<QString>("block");
    QTest::addColumn<bool>("abandoned");

    // Set back: the images that never come are still given up after 5 s.
    QTest::newRow("set back, images never come") << qint64(-3600000) << u"/media/slow.png"_s << true;
    // Set forward: images that come at once are not given up.
    QTest::newRow("set forward, images served") << qint64(3600000) << u"/media/block.png"_s << false;
}

// The preparation limit is 5 s from the opening, however the wall clock is
// set meanwhile (by a time synchronisation or by the user): while preparing,
// the invisible reader takes the window's pointer input.
void NewsArticlePopupTest::wallClockSetWhilePreparing()
{
    QFETCH(qint64, shiftMs);
    QFETCH(QString, block);
    QFETCH(bool, abandoned);
    showScene();
    open(article(u"n1"_s, u"News"_s, url(u"/media/header.png"_s),
                 {paragraph(u"Body text."_s), imageBlock(url(block), u"Caption"_s)}),
         false);
    // Shifted only after the opening, so a start time taken from the wall clock would already be
    // stored. Set back, about minus one hour would seem to have passed and the limit would not be
    // reached for over an hour; set forward, it would be exceeded at once.
    WallClock::setShiftMs(shiftMs);
    QVERIFY(waitForReveal(30000));
    QCOMPARE(m_reader->property("resourceLoadingAbandoned").toBool(), abandoned);
    // The caption tells the two outcomes apart on screen: hidden with an abandoned image, shown
    // with a served one.
    QCOMPARE(inBlock(1, u"newsArticleCaptionText"_s)->isVisible(), !abandoned);
}

void NewsArticlePopupTest::escapeWhilePreparing()
{
    showScene();
    // The slow header keeps the article unprepared, so Escape is certain to arrive before the
    // reveal.
    open(article(u"n1"_s, u"Never shown"_s, url(u"/media/slow.png"_s), {paragraph(u"One."_s)}), false);
    QTest::keyClick(&m_fixture->view(), Qt::Key_Escape);
    QTRY_VERIFY(!m_reader->property("visible").toBool());
    QCOMPARE(m_reader->property("preparedForReveal").toBool(), false);

    // The next opening prepares afresh, also over a revealed article.
    for (const QString &title : {u"Second"_s, u"Third"_s}) {
        // "Second" opens a closed reader, "Third" opens over "Second" while that is still shown.
        open(article(u"n2"_s, title, QString(), {paragraph(u"Two."_s)}), false);
        QCOMPARE(m_reader->property("preparedForReveal").toBool(), false);
        QCOMPARE(m_reader->property("contentItem").value<QQuickItem *>()->opacity(), 0.0);
        QVERIFY(waitForReveal());
        // Exactly two shows that the count starts again at each opening; carried over from
        // "Second", it would be higher for "Third".
        QCOMPARE(m_reader->property("stablePreparationPasses").toInt(), 2);
        QCOMPARE(item(u"newsArticleTitle"_s)->property("text").toString(), title);
    }
}

void NewsArticlePopupTest::keysWhilePreparing_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("earlier article closed with Escape") << false;
    QTest::newRow("earlier article closed with its button") << true;
}

// The reader keeps the close button's focus from its last opening; while the
// next article is still being prepared the reader is invisible, and a Space
// (pressed again because nothing seemed to happen) closed it unseen.
void NewsArticlePopupTest::keysWhilePreparing()
{
    QFETCH(bool, byButton);

    showScene();
    open(article(u"n1"_s, u"Shown"_s, QString(), {paragraph(u"One."_s)}), false);
    QVERIFY(waitForReveal());
    QQuickItem *closeButton = item(u"closeButton"_s);
    // The precondition of the whole test: the first opening must really have given the close
    // button the focus that the second one could inherit.
    QTRY_VERIFY(closeButton->hasActiveFocus());
    if (byButton)
        m_fixture->click(closeButton);
    else
        QTest::keyClick(&m_fixture->view(), Qt::Key_Escape);
    QTRY_VERIFY(!m_reader->property("visible").toBool());

    // The slow image holds this article in its invisible phase for the key presses below.
    open(article(u"n2"_s, u"Slow"_s, url(u"/media/slow.png"_s), {paragraph(u"Two."_s)}), false);
    QVERIFY(m_reader->property("visible").toBool());
    QCOMPARE(m_reader->property("preparedForReveal").toBool(), false);
    QTest::keyClick(&m_fixture->view(), Qt::Key_Space);
    QVERIFY(m_reader->property("visible").toBool());
    // That the reader is still open is not enough: with the focus left on the button, the next
    // Space could close it.
    QVERIFY(!closeButton->hasActiveFocus());
    QCOMPARE(m_reader->property("preparedForReveal").toBool(), false);

    // Escape still closes the invisible reader.
    QTest::keyClick(&m_fixture->view(), Qt::Key_Escape);
    QTRY_VERIFY(!m_reader->property("visible").toBool());
}

void NewsArticlePopupTest::bodyText_data()
{
    QTest::addColumn<QVariantList>("content");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("styled");

    // An article of images alone has no body text. The wrapper is produced all the same, with
    // nothing inside the div, and the item is hidden.
    QTest::newRow("no paragraphs") << QVariantList{imageBlock(u""_s, u"Caption"_s)} << false
                                   << u"<style>a { color: #0c70db; }</style><div style=\"line-height:145%\"></div>"_s;
    // Blank paragraphs count as body text here and keep their spaces. The copied text differs: it
    // leaves them out.
    QTest::newRow("a blank paragraph") << QVariantList{paragraph(u"  "_s)} << true
                                       << u"<style>a { color: #0c70db; }</style><div style=\"line-height:145%\">  </div>"_s;
    // The image block adds nothing to the body, and the paragraphs around it are joined by one
    // empty line, so A and B give A, two breaks, B.
    QTest::newRow("paragraph, image, paragraph")
        << QVariantList{paragraph(u"A"_s, u"<b>A</b>"_s), imageBlock(u""_s, u"Caption"_s), paragraph(u"B"_s)} << true
        << u"<style>a { color: #0c70db; }</style><div style=\"line-height:145%\"><b>A</b><br><br>B</div>"_s;
}

void NewsArticlePopupTest::bodyText()
{
    QFETCH(QVariantList, content);
    QFETCH(bool, shown);
    QFETCH(QString, styled);

    showScene();
    // The link colour in the style rule comes from this property, so the expected strings above
    // hold only for this value.
    m_reader->setProperty("accentColor", QColor(u"#0c70db"_s));
    open(article(u"n1"_s, u"Body"_s, QString(), content), false);
    QVERIFY(waitForReveal());
    QQuickItem *body = item(u"newsArticleBodyText"_s);
    QCOMPARE(body->isVisible(), shown);
    // A hidden body must also give up its height, or a gap would stay between the title and the
    // first image.
    if (!shown)
        QCOMPARE(body->height(), 0.0);
    QCOMPARE(call(m_reader, "articleBodyStyledText").toString(), styled);
    QCOMPARE(body->property("textFormat").toInt(), 1 /* TextEdit.RichText */);
}

void NewsArticlePopupTest::selectAllAndCopy_data()
{
    // Which item has the focus when the keys are pressed. Empty means that nothing is clicked and
    // the focus stays where the reveal put it. The result must be the same from all three places.
    QTest::addColumn<QString>("focused");
    QTest::newRow("the reader") << QString();
    QTest::newRow("the body text") << u"newsArticleBodyText"_s;
    QTest::newRow("a caption") << u"newsArticleCaptionText"_s;
    // The caption is that of the second block.
}

// The article has spaces around its title and caption and one blank paragraph, to show what is
// cleaned for the clipboard and what stays as it is on screen.
void NewsArticlePopupTest::selectAllAndCopy()
{
    QFETCH(QString, focused);
    showScene();
    open(article(u"n1"_s, u"  Winter patch  "_s, QString(),
                 {paragraph(u"First paragraph."_s, u"<b>First</b> paragraph."_s),
                  imageBlock(url(u"/media/block.png"_s), u" A caption "_s), paragraph(u"   "_s),
                  paragraph(u"Second paragraph."_s)}),
         false);
    QVERIFY(waitForReveal());
    QQuickItem *body = item(u"newsArticleBodyText"_s);
    QQuickItem *caption = inBlock(1, u"newsArticleCaptionText"_s);
    if (!focused.isEmpty()) {
        QQuickItem *target = focused == body->objectName() ? body : caption;
        // The caption lies below the fold: scroll the article to its end.
        auto *flickable = item(u"articleScroll"_s)->property("contentItem").value<QQuickItem *>();
        // The furthest scroll position is the content's height less the visible height: content
        // 900 high in a view of 600 would give 300.
        flickable->setProperty("contentY", flickable->property("contentHeight").toReal() - flickable->height());
        m_fixture->click(target);
        QTRY_VERIFY(target->hasActiveFocus());
    }

    QTest::keyClick(&m_fixture->view(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(m_reader->property("allArticleTextSelected").toBool());
    QVERIFY(!body->property("selectedText").toString().isEmpty());
    // The selection covers the caption with its outer spaces; they are trimmed only in the copied
    // text.
    QCOMPARE(caption->property("selectedText").toString(), u" A caption "_s);

    // Emptied first, so that text left by an earlier row cannot pass for this copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&m_fixture->view(), Qt::Key_C, Qt::ControlModifier);
    // Title, paragraphs and captions in reading order, each trimmed and set apart by an empty
    // line. The paragraph of three spaces vanishes together with its separator, so no double gap
    // appears.
    const QString expected = u"Winter patch\n\nFirst paragraph.\n\nA caption\n\nSecond paragraph."_s;
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QCOMPARE(call(m_reader, "articlePlainText").toString(), expected);
    // Copying leaves the visible selection as it was.
    QCOMPARE(caption->property("selectedText").toString(), u" A caption "_s);

    // A click into the text ends the whole-article selection everywhere.
    m_fixture->click(body);
    QTRY_VERIFY(!m_reader->property("allArticleTextSelected").toBool());
    QCOMPARE(body->property("selectedText").toString(), QString());
    QCOMPARE(caption->property("selectedText").toString(), QString());
    // A marker: with nothing selected any more, Ctrl+C must leave the clipboard alone rather than
    // copy the article or empty it.
    QGuiApplication::clipboard()->setText(u"kept"_s);
    QTest::keyClick(&m_fixture->view(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"kept"_s);
}

// Only https links leave the reader, and the scheme is compared without regard to case. The other
// rows are links that can be clicked but must lead nowhere.
void NewsArticlePopupTest::links_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << u"https://example.test/news"_s << true;
    QTest::newRow("HTTPS in capitals") << u"HTTPS://example.test/news"_s << true;
    QTest::newRow("http") << u"http://example.test/news"_s << false;
    QTest::newRow("javascript") << u"javascript:alert(1)"_s << false;
}

void NewsArticlePopupTest::links()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);

    UrlRecorder browser;
    // All three schemes are caught, so that a link opened by mistake is recorded here instead of
    // reaching the desktop's real browser.
    for (const QString &scheme : {u"https"_s, u"http"_s, u"javascript"_s})
        QDesktopServices::setUrlHandler(scheme, &browser, "open");
    showScene();
    open(article(u"n1"_s, u"Links"_s, QString(),
                 {paragraph(u"Read more"_s, u"<a href=\"%1\">Read more</a>"_s.arg(link.toHtmlEscaped()))}),
         false);
    QVERIFY(waitForReveal());
    QQuickItem *body = item(u"newsArticleBodyText"_s);
    // The point to click is worked out from the body's height, so the layout has to be at rest
    // first.
    m_fixture->settle();
    // The body is a single line made up of the link alone, so a few pixels in and half way down
    // lies on its text.
    const QPointF onLink(8, body->height() / 2);
    QString hit;
    QVERIFY(QMetaObject::invokeMethod(body, "linkAt", Q_RETURN_ARG(QString, hit), Q_ARG(qreal, onLink.x()),
                                      Q_ARG(qreal, onLink.y())));
    // Proves that the point really hits the link. Without this, the rows that expect nothing to
    // open would pass on a click into empty space.
    QCOMPARE(hit, link);
    QTest::mouseClick(&m_fixture->view(), Qt::LeftButton, Qt::NoModifier, body->mapToScene(onLink).toPoint());

    if (opens) {
        QTRY_COMPARE(browser.opened.size(), 1);
        // QUrl lower-cases the scheme on parsing, so the row in capitals compares equal whichever
        // spelling is handed over.
        QCOMPARE(browser.opened.constFirst(), QUrl(link));
    } else {
        // The click reached the text: the cursor moved into it.
        QTRY_VERIFY(body->hasActiveFocus());
        QCOMPARE(browser.opened, QList<QUrl>());
    }
    QVERIFY(m_reader->property("opened").toBool());
    // URL handlers are registered for the whole process, while the recorder lives only as long as
    // this function.
    for (const QString &scheme : {u"https"_s, u"http"_s, u"javascript"_s})
        QDesktopServices::unsetUrlHandler(scheme);
}

void NewsArticlePopupTest::preloadedArticleSendsNoRequest()
{
    const QVariantMap listed = showListedArticle(u"/media/header.png"_s, u"/media/block.png"_s);
    QVERIFY(!listed.isEmpty());
    // One request for the header and one for the block, both sent by the cache, as the reader has
    // not been opened yet.
    QCOMPARE(m_backend->requests().size(), 2);
    m_backend->clearRequests();

    open(listed, true);
    QVERIFY(waitForReveal());
    QCOMPARE(m_reader->property("stablePreparationPasses").toInt(), 1);
    QCOMPARE(item(u"articleImage"_s)->property("status").toInt(), 1 /* Image.Ready */);
    QCOMPARE(inBlock(1, u"inlineImage"_s)->property("status").toInt(), 1);
    // Both images are ready and still nothing was asked of the backend, so they came from what the
    // cache had loaded.
    QCOMPARE(m_backend->requests().size(), 0);
}

// The two paths have no route at first, so both images fail in the cache and in the reader. The
// routes are added only between the two openings.
void NewsArticlePopupTest::failedImagesAskedForAgainOnReopening()
{
    const QVariantMap listed = showListedArticle(u"/media/late-header.png"_s, u"/media/late-block.png"_s);
    QVERIFY(!listed.isEmpty());
    open(listed, true);
    QVERIFY(waitForReveal());
    QTRY_COMPARE(item(u"articleImage"_s)->property("status").toInt(), 3 /* Image.Error */);
    QTRY_COMPARE(inBlock(1, u"inlineImage"_s)->property("status").toInt(), 3);
    QVERIFY(QMetaObject::invokeMethod(m_reader, "close"));
    QTRY_VERIFY(!m_reader->property("visible").toBool());

    // The images are there now: the next opening of the article asks for
    // them again instead of showing the last failure.
    BackendDouble::Answer image;
    image.headers = {{"Content-Type", "image/png"}};
    image.body = ComponentFixture::picture(QSize(400, 200));
    // A real picture at the same address: only a new request can now turn the error into a ready
    // image.
    m_backend->addRoute("GET", u"/media/late-header.png"_s, image);
    m_backend->addRoute("GET", u"/media/late-block.png"_s, image);
    m_backend->clearRequests();
    // The cache is asked again instead of passing a fixed value, so the reopening must work with
    // whatever it reports now.
    open(listed, call(m_cache, "articleIsPrepared", listed).toBool());
    QVERIFY(waitForReveal());
    QTRY_COMPARE(item(u"articleImage"_s)->property("status").toInt(), 1 /* Image.Ready */);
    QTRY_COMPARE(inBlock(1, u"inlineImage"_s)->property("status").toInt(), 1);
    // One request for each image. None would mean the old failure was reused, more would mean an
    // image was fetched twice.
    QCOMPARE(m_backend->requests().size(), 2);
}

// Three rules of the cache: an inactive one prepares nothing, an article is recognised by its id
// and not by the rest of its map, and a failed image still counts as prepared.
void NewsArticlePopupTest::preparedByTheCache_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("foreignMap");
    QTest::addColumn<bool>("prepared");

    QTest::newRow("inactive") << false << u"/media/header.png"_s << false << false;
    QTest::newRow("a foreign map with a listed id") << true << u"/media/header.png"_s << true << true;
    QTest::newRow("a failed image") << true << u"/media/missing.png"_s << false << true;
}

void NewsArticlePopupTest::preparedByTheCache()
{
    QFETCH(bool, active);
    QFETCH(QString, header);
    QFETCH(bool, foreignMap);
    QFETCH(bool, prepared);

    showScene();
    const QVariantMap listed = article(u"n1"_s, u"Listed"_s, url(header), {paragraph(u"Body."_s)});
    // Set before the articles, so that in the inactive row the cache is already off when the list
    // arrives.
    m_cache->setProperty("active", active);
    m_cache->setProperty("articles", QVariantList{listed});
    // Has the listed id but another title, no content and no header, so a match can come from the
    // id alone.
    const QVariantMap opened = foreignMap ? QVariantMap{{u"id"_s, u"n1"_s}, {u"title"_s, u"Foreign"_s}} : listed;
    // The inactive cache has nothing to wait for; its answer is compared at once below.
    if (active)
        QTRY_VERIFY(call(m_cache, "articleIsPrepared", listed).toBool());
    QCOMPARE(call(m_cache, "articleIsPrepared", opened).toBool(), prepared);

    open(opened, call(m_cache, "articleIsPrepared", opened).toBool());
    QVERIFY(waitForReveal());
    QCOMPARE(m_reader->property("resourcesPreloadedForOpen").toBool(), prepared);
    QCOMPARE(m_reader->property("stablePreparationPasses").toInt(), prepared ? 1 : 2);
}

void NewsArticlePopupTest::accessibleNames_data()
{
    QTest::addColumn<bool>("french");
    QTest::addColumn<QString>("close");
    QTest::newRow("en") << false << u"Close news article"_s;
    QTest::newRow("fr") << true << u"Fermer l'article"_s;
}

void NewsArticlePopupTest::accessibleNames()
{
    QFETCH(bool, french);
    QFETCH(QString, close);

    showScene();
    // Switched after the scene is built, so the names must follow a language change while running.
    m_fixture->setFrench(french);
    open(article(u"n1"_s, u"Names"_s, QString(),
                 {paragraph(u"One."_s), imageBlock(url(u"/media/block.png"_s), u"Caption"_s, u"A harbour"_s),
                  paragraph(u"Two."_s)}),
         false);
    QVERIFY(waitForReveal());

    QAccessibleInterface *button = QAccessible::queryAccessibleInterface(item(u"closeButton"_s));
    QVERIFY(button);
    QTRY_COMPARE(button->text(QAccessible::Name), close);
    QAccessibleInterface *body = QAccessible::queryAccessibleInterface(item(u"newsArticleBodyText"_s));
    QVERIFY(body);
    // Read out as the plain paragraphs in order; the image between them has its own accessible
    // item and adds nothing here.
    QCOMPARE(body->text(QAccessible::Name), u"One.\n\nTwo."_s);
    // The name sits on the frame around the picture, not on the image item. The alternative text
    // is expected there although the block also has a caption.
    QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(inBlock(1, u"inlineImage"_s)->parentItem());
    QVERIFY(frame);
    QCOMPARE(frame->text(QAccessible::Name), u"A harbour"_s);
    // The alternative text is a picture's: read out as an image, not as a pane.
    QCOMPARE(frame->role(), QAccessible::Graphic);

    m_fixture->click(item(u"closeButton"_s));
    QTRY_VERIFY(!m_reader->property("visible").toBool());
}

// Checks the connection between the main window and its own reader, which the bare scene of the
// other tests does not have. The fixture from init() shows nothing here.
void NewsArticlePopupTest::mainWindowOpensTheReader()
{
    WindowFixture window;
    QVERIFY(window.start());
    const QVariantMap map = article(u"n1"_s, u"From a card"_s, QString(), {paragraph(u"Body."_s)});
    QVERIFY(QMetaObject::invokeMethod(window.window(), "openNewsArticle", Q_ARG(QVariant, map)));
    auto *reader = window.window()->findChild<QObject *>(u"newsArticlePopup"_s);
    QVERIFY(reader);
    QTRY_VERIFY(reader->property("preparedForReveal").toBool());
    QCOMPARE(reader->property("articleTitle").toString(), u"From a card"_s);
    // Signed out, the image cache holds nothing: the reader waits for two
    // stable layouts.
    QCOMPARE(reader->property("resourcesPreloadedForOpen").toBool(), false);
    // The colours and the radius are those the reader has inside the main window.
    QCOMPARE(reader->property("bodyColor").value<QColor>(), QColor(u"#8cbbd2"_s));
    QCOMPARE(reader->property("accentColor").value<QColor>(), QColor(u"#0c70db"_s));
    QCOMPARE(reader->property("backgroundColor").value<QColor>(), QColor(u"#2f7dbb"_s));
    QCOMPARE(reader->property("cornerRadius").toInt(), 2);
}

// The reader is shown once its article is laid out, which its images may
// hold up for seconds. A popup that opened above it meanwhile (an error the
// launcher reports) keeps the keys: the reveal must not take them for the
// reader's close button, where Escape and Space would close the reader
// under the error instead of the error itself.
void NewsArticlePopupTest::revealLeavesTheKeysToAPopupAbove()
{
    WindowFixture window;
    window.addPlayer();
    QVERIFY(window.start());
    QVERIFY(window.signInPlayer());
    QQuickWindow *view = window.window();
    // Qt gives active focus only within the active window, so the focus checks and keys below need
    // this first.
    view->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(view));
    auto *reader = view->findChild<QObject *>(u"newsArticlePopup"_s);
    auto *error = view->findChild<QObject *>(u"launcherErrorPopup"_s);
    QVERIFY(reader);
    QVERIFY(error);

    // The error comes while the article is still being prepared: in the
    // same turn of the event loop, before the first preparation pass.
    const QVariantMap map = article(u"n1"_s, u"Under an error"_s, QString(), {paragraph(u"Body."_s)});
    QVERIFY(QMetaObject::invokeMethod(view, "openNewsArticle", Q_ARG(QVariant, map)));
    QVERIFY(QMetaObject::invokeMethod(view, "showLauncherError", Q_ARG(QVariant, QVariant(u"Update check failed."_s))));
    // Confirms the order the test depends on: the error is asked for before the article is ready,
    // so the reveal happens beneath it.
    QVERIFY(!reader->property("preparedForReveal").toBool());
    QTRY_VERIFY(error->property("opened").toBool());
    QTRY_VERIFY(reader->property("preparedForReveal").toBool());

    // Searched from the reader's own content, since another popup in the window may have an item
    // of the same name.
    QQuickItem *readerClose = ComponentFixture::find(reader->property("contentItem").value<QQuickItem *>(),
                                                     u"closeButton"_s);
    QVERIFY(readerClose);
    QVERIFY(!readerClose->hasActiveFocus());
    // Both keys go to the error. Had the reveal taken the focus, Space would press the reader's
    // close button and the reader would be gone at the check below.
    QTest::keyClick(view, Qt::Key_Space);
    QTest::keyClick(view, Qt::Key_Escape);
    QTRY_VERIFY(!error->property("visible").toBool());
    QVERIFY(reader->property("visible").toBool());
    // Back to the reader, its close button has the keys.
    QTRY_VERIFY(readerClose->hasActiveFocus());
    QTest::keyClick(view, Qt::Key_Escape);
    QTRY_VERIFY(!reader->property("visible").toBool());
}

// Space on a news card opens the reader at once; held a little longer, the
// key goes on repeating its press into the reader, where the close button has
// the focus once the article shows. The key coming up then closed the
// article the player had just opened.
void NewsArticlePopupTest::keyHeldOnTheCardLeavesTheReaderOpen()
{
    // A scene of its own: the card has to open the reader from its click handler, as the key press
    // must travel from one to the other.
    QVERIFY(m_fixture->show("import QtQuick\nimport Halvern.Launcher\n"
                            "Item {\n"
                            " NewsCard { objectName: \"card\"; width: 272; height: 208\n"
                            "  onClicked: reader.prepareAndOpen({\"id\": \"n1\", \"title\": \"Held\", \"content\": []}, false) }\n"
                            " NewsArticlePopup { id: reader; objectName: \"reader\" }\n"
                            "}"));
    m_reader = m_fixture->root()->findChild<QObject *>(u"reader"_s);
    QVERIFY(m_reader);
    QQuickItem *card = item(u"card"_s);
    card->forceActiveFocus();
    QVERIFY(card->hasActiveFocus());

    // Sends a press without its release and can mark it as a repeat, which QTest::keyClick does
    // not offer. That is what a held key looks like to the window.
    const auto press = [this](bool repeated) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_s, repeated);
        QCoreApplication::sendEvent(&m_fixture->view(), &event);
    };
    press(false);
    // Checked before any release: the card acts on the press itself, which is why the rest of the
    // same key stroke ends up in the reader.
    QVERIFY(m_reader->property("visible").toBool());
    QVERIFY(waitForReveal());
    // The repeats must meet the focused close button; sent earlier, they would not test it.
    QTRY_VERIFY(item(u"closeButton"_s)->hasActiveFocus());
    press(true);
    press(true);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, u" "_s);
    QCoreApplication::sendEvent(&m_fixture->view(), &release);
    QVERIFY(m_reader->property("visible").toBool());
    // A popup stops being opened as soon as it starts to close, while visible may last until a
    // closing transition ends, so this catches a close that has only begun.
    QVERIFY(m_reader->property("opened").toBool());

    // A press of its own still closes it.
    QTest::keyClick(&m_fixture->view(), Qt::Key_Space);
    QTRY_VERIFY(!m_reader->property("visible").toBool());
}

QTEST_MAIN(NewsArticlePopupTest)
#include "tst_NewsArticlePopup.moc"
