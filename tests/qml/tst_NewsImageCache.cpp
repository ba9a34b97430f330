/*
 * Runs the NewsImageCache QML component against a local HTTP double and checks when an article
 * counts as prepared and how many image requests that took. A test shows the component, hands a
 * list of article maps to its articles property and asks articleIsPrepared, polling where the
 * answer depends on images arriving through the event loop. Request counts add up within a test,
 * because init() makes a new backend double for each one and nothing resets it in between.
 */
#include <QTest>

#include "qml/ComponentFixture.h"
#include "support/BackendDouble.h"

class NewsImageCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void prepared_data();
    void prepared();
    void inactiveHasNoElements();
    void newListLoadsAgain();
    void failedImageTriedAgainByAnEqualList();

private:
    QObject *showCache(bool active);
    bool isPrepared(const QVariantMap &article);
    QVariantMap article(const QString &id, const QString &header, const QStringList &blockImages);

    // Declared before the fixture, so that implicit destruction, too, takes the scene down before
    // the server it loads from.
    std::unique_ptr<BackendDouble> m_backend;
    std::unique_ptr<ComponentFixture> m_fixture;
    // Not owned: it lives in the scene of m_fixture and must not be used after cleanup(). A test
    // sets it from showCache() before it calls isPrepared().
    QObject *m_cache = nullptr;
};

void NewsImageCacheTest::init()
{
    m_backend = std::make_unique<BackendDouble>();
    QVERIFY(m_backend->listen());
    BackendDouble::Answer image;
    image.headers = {{"Content-Type", "image/png"}};
    image.body = ComponentFixture::picture(QSize(400, 200));
    // Only these three paths get an image. /media/missing.png and /media/late.png are left without
    // a route, and the tests of failed loads depend on that.
    for (const char *path : {"/media/header.png", "/media/block.png", "/media/other.png"})
        m_backend->addRoute("GET", QString::fromLatin1(path), image);
    m_fixture = std::make_unique<ComponentFixture>();
    // prepared() looks for this id in the headers of the requests it receives.
    m_fixture->useBackend(m_backend->url(), "install-7");
}

void NewsImageCacheTest::cleanup()
{
    m_fixture.reset();
    m_backend.reset();
}

// Builds an article map with absent keys rather than empty ones: a null id or an empty header adds
// no entry. The content starts with a text paragraph even without images, so one block path gives
// two content entries, of which the second has an imageUrl.
QVariantMap NewsImageCacheTest::article(const QString &id, const QString &header, const QStringList &blockImages)
{
    QVariantMap map;
    if (!id.isNull())
        map.insert(QStringLiteral("id"), id);
    if (!header.isEmpty())
        map.insert(QStringLiteral("imageUrl"), m_backend->url(header).toString());
    QVariantList content{QVariantMap{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                     {QStringLiteral("plainText"), QStringLiteral("text")}}};
    for (const QString &path : blockImages)
        content.append(QVariantMap{{QStringLiteral("type"), QStringLiteral("image")},
                                   {QStringLiteral("imageUrl"), m_backend->url(path).toString()}});
    map.insert(QStringLiteral("content"), content);
    return map;
}

QObject *NewsImageCacheTest::showCache(bool active)
{
    // The flag is written into the QML source, so the component is created with it instead of
    // being switched afterwards.
    const QByteArray scene = QByteArray("import QtQuick\nimport Halvern.Launcher\n"
                                        "Item { NewsImageCache { objectName: \"cache\"; active: ")
        + (active ? "true" : "false") + " } }";
    if (!m_fixture->show(scene, QSize(200, 200)))
        return nullptr;
    return m_fixture->root()->findChild<QObject *>(QStringLiteral("cache"));
}

bool NewsImageCacheTest::isPrepared(const QVariantMap &candidate)
{
    // Stays invalid if the call does not go through, and an invalid variant reads as false, the
    // same as "not prepared".
    QVariant result;
    QMetaObject::invokeMethod(m_cache, "articleIsPrepared", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, candidate));
    return result.toBool();
}

void NewsImageCacheTest::prepared_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<int>("requests");

    QTest::newRow("no images") << QString() << QStringList{} << 0;
    QTest::newRow("header and a block") << QStringLiteral("/media/header.png") << QStringList{QStringLiteral("/media/block.png")} << 2;
    // A failed load ends the waiting as well: the article becomes prepared after its one request.
    QTest::newRow("a failed image") << QStringLiteral("/media/missing.png") << QStringList{} << 1;
}

void NewsImageCacheTest::prepared()
{
    QFETCH(QString, header);
    QFETCH(QStringList, blocks);
    QFETCH(int, requests);

    m_cache = showCache(true);
    QVERIFY(m_cache);
    const QVariantMap listed = article(QStringLiteral("n1"), header, blocks);
    m_cache->setProperty("articles", QVariantList{listed});
    QTRY_VERIFY(isPrepared(listed));
    // A foreign map carrying a listed id counts as that article.
    QVERIFY(isPrepared(QVariantMap{{QStringLiteral("id"), QStringLiteral("n1")}}));
    // Shows that the id decides: a map with an id outside the list is refused.
    QVERIFY(!isPrepared(QVariantMap{{QStringLiteral("id"), QStringLiteral("n2")}}));
    const auto received = m_backend->requests();
    // An exact count, so an image fetched twice would fail here just as one left out.
    QCOMPARE(received.size(), requests);
    for (const auto &request : received)
        QCOMPARE(request.header("Halvern-Installation-Id"), QByteArray("install-7"));
}

void NewsImageCacheTest::inactiveHasNoElements()
{
    m_cache = showCache(false);
    QVERIFY(m_cache);
    const QVariantMap listed = article(QStringLiteral("n1"), QString(), {});
    m_cache->setProperty("articles", QVariantList{listed});
    QVERIFY(!isPrepared(listed));
    auto *cacheItem = qobject_cast<QQuickItem *>(m_cache);
    // Only the repeater: no per-article element while inactive.
    QCOMPARE(cacheItem->childItems().size(), 1);

    m_cache->setProperty("active", true);
    QTRY_VERIFY(isPrepared(listed));
    // The repeater plus one element for the single listed article.
    QCOMPARE(cacheItem->childItems().size(), 2);
    m_cache->setProperty("active", false);
    // Checked without polling: switching off must take effect at once, within setProperty.
    QVERIFY(!isPrepared(listed));
    QCOMPARE(cacheItem->childItems().size(), 1);
}

void NewsImageCacheTest::newListLoadsAgain()
{
    m_cache = showCache(true);
    QVERIFY(m_cache);
    const QVariantMap first = article(QStringLiteral("n1"), QStringLiteral("/media/header.png"), {});
    m_cache->setProperty("articles", QVariantList{first});
    QTRY_VERIFY(isPrepared(first));
    QCOMPARE(m_backend->requests().size(), 1);

    // A new list replaces every element: its images are loading (the
    // loader answers on a later turn of the event loop at the earliest).
    const QVariantMap second = article(QStringLiteral("n2"), QStringLiteral("/media/other.png"), {});
    m_cache->setProperty("articles", QVariantList{second});
    QVERIFY(!isPrepared(second));
    QVERIFY(!isPrepared(first));
    QTRY_VERIFY(isPrepared(second));
    // One request for each list; the header image of the first is not fetched again.
    QCOMPARE(m_backend->requests().size(), 2);
}

void NewsImageCacheTest::failedImageTriedAgainByAnEqualList()
{
    m_cache = showCache(true);
    QVERIFY(m_cache);
    const QString path = QStringLiteral("/media/late.png");
    const QVariantMap listed = article(QStringLiteral("n1"), path, {});
    m_cache->setProperty("articles", QVariantList{listed});
    QTRY_VERIFY(isPrepared(listed));
    QCOMPARE(m_backend->requests().size(), 1);

    // The image is there now; the view model's next list (a refresh, a
    // language change) holds the same article: its image is asked for again.
    BackendDouble::Answer image;
    image.headers = {{"Content-Type", "image/png"}};
    image.body = ComponentFixture::picture(QSize(400, 200));
    m_backend->addRoute("GET", path, image);
    // Equal in value to the list already set, yet it has to count as a new one.
    m_cache->setProperty("articles", QVariantList{listed});
    // The count is awaited first, because the article was already prepared before this list and
    // that alone would not prove a second try.
    QTRY_COMPARE(m_backend->requests().size(), 2);
    QCOMPARE(m_backend->requests().constLast().path, path);
    QTRY_VERIFY(isPrepared(listed));
}

QTEST_MAIN(NewsImageCacheTest)
#include "tst_NewsImageCache.moc"
