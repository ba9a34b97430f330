// What the launcher's window builds and decodes while it starts signed out:
// the sign-in background at the window's size, the sign-in pictures decoded
// by the preload the page shares, the hidden game page's picture off the
// window's thread, and the page's layers only once it shows.
#include <QQmlContext>
#include <QQmlProperty>
#include <QtTest/QtTest>

#include "accounts/AuthenticationService.h"
#include "WindowFixture.h"

using namespace Qt::StringLiterals;

class tst_WindowStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void picturesDecodedAtTheirShownSize_data();
    void picturesDecodedAtTheirShownSize();
    void gamePageLayersOnlyWhileShown();
    void signInPicturesShareThePreload_data();
    void signInPicturesShareThePreload();

private:
    // The hero title's outline: the layered sibling under its text.
    QQuickItem *heroOutline() const { return m_fixture->item(u"heroEyebrow"_s)->parentItem()->childItems().constFirst(); }

    static bool layerEnabled(QQuickItem *item)
    {
        return QQmlProperty(item, u"layer.enabled"_s, qmlContext(item)).read().toBool();
    }

    std::unique_ptr<WindowFixture> m_fixture;
};

void tst_WindowStart::init()
{
    WindowFixture::failOnModuleWarnings();
    m_fixture = std::make_unique<WindowFixture>();
    m_fixture->addPlayer();
    QVERIFY(m_fixture->start());
}

void tst_WindowStart::cleanup()
{
    m_fixture.reset();
}

void tst_WindowStart::picturesDecodedAtTheirShownSize_data()
{
    // Both show the 2497 x 1347 hero picture, cropped to cover their area;
    // each decodes it at the size that covers that area, not larger.
    QTest::addColumn<QString>("image");
    QTest::addColumn<QSize>("covered");
    QTest::newRow("sign-in background") << u"authenticationBackground"_s << QSize(1240, 720);
    QTest::newRow("game page picture") << u"heroImage"_s << QSize(940, 520);
}

void tst_WindowStart::picturesDecodedAtTheirShownSize()
{
    QFETCH(QString, image);
    QFETCH(QSize, covered);

    QQuickItem *picture = m_fixture->item(image);
    QVERIFY(picture);
    QCOMPARE(picture->property("source").toUrl(), QUrl(u"qrc:/assets/hero-background-cinematic-sunrise.png"_s));
    QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
    const QSizeF decoded(picture->implicitWidth(), picture->implicitHeight());
    QVERIFY2(decoded.width() >= covered.width() && decoded.height() >= covered.height(),
             qPrintable(u"%1 x %2"_s.arg(decoded.width()).arg(decoded.height())));
    QVERIFY2(decoded.width() <= covered.width() + 100 && decoded.height() <= covered.height() + 100,
             qPrintable(u"%1 x %2"_s.arg(decoded.width()).arg(decoded.height())));
}

void tst_WindowStart::gamePageLayersOnlyWhileShown()
{
    QQuickItem *description = m_fixture->item(u"heroDescription"_s);
    QVERIFY(!description->isVisible());
    QVERIFY(!layerEnabled(description));
    QVERIFY(!layerEnabled(heroOutline()));
    // The hidden page's picture is still on its way or already there; it
    // never held the window's thread.
    QVERIFY(m_fixture->item(u"heroImage"_s)->property("asynchronous").toBool());

    QVERIFY(m_fixture->signInPlayer());
    QTRY_VERIFY(description->isVisible());
    QVERIFY(layerEnabled(description));
    QVERIFY(layerEnabled(heroOutline()));

    AuthenticationService *auth = m_fixture->runtime().authenticationService();
    auth->signOut();
    QTRY_VERIFY_WITH_TIMEOUT(!auth->authenticated(), 20000);
    QTRY_VERIFY(!description->isVisible());
    QVERIFY(!layerEnabled(description));
    QVERIFY(!layerEnabled(heroOutline()));
}

void tst_WindowStart::signInPicturesShareThePreload_data()
{
    // The page's image and the preloaded one are one entry of the image
    // cache only if they ask for the same source, size and fill mode.
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("source");
    QTest::newRow("background") << u"authenticationBackground"_s << u"qrc:/assets/hero-background-cinematic-sunrise.png"_s;
    QTest::newRow("logo") << u"authenticationLogo"_s << u"qrc:/assets/halvern-logo.png"_s;
}

void tst_WindowStart::signInPicturesShareThePreload()
{
    QFETCH(QString, image);
    QFETCH(QString, source);

    QQuickItem *picture = m_fixture->item(image);
    QVERIFY(picture);
    QObject *preloaded = nullptr;
    for (QObject *candidate : m_fixture->signInPictures()->children()) {
        if (candidate->property("source").toUrl() == QUrl(source))
            preloaded = candidate;
    }
    QVERIFY2(preloaded, "not preloaded");
    QCOMPARE(picture->property("source").toUrl(), QUrl(source));
    for (const char *name : {"sourceSize", "fillMode", "asynchronous"})
        QCOMPARE(picture->property(name), preloaded->property(name));
    QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
    QCOMPARE(preloaded->property("status").toInt(), 1);
}

QTEST_MAIN(tst_WindowStart)
#include "tst_WindowStart.moc"
