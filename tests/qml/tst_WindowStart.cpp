// What the launcher's window builds and decodes while it starts signed out:
// the sign-in background at the window's size, the sign-in pictures decoded
// by the preload the page shares, the logo drawn at exactly half its decoded
// size, the signed-in shell and the popups created after the first frame or
// at once when needed, the hidden game page's picture off the window's
// thread, the page's layers only once it shows, and no animation running
// where nothing shows it.
#include <QQmlContext>
#include <QQmlProperty>
#include <QtTest/QtTest>

#include "accounts/AuthenticationService.h"
#include "runtime/LauncherEngine.h"
#include "runtime/MainWindowActivation.h"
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
    void logoDrawnAtHalfItsDecodedSize();
    void hiddenWindowCreatesItsPartsOnRequest();
    void signInCreatesTheShellAtOnce();
    void animationsPausedWhileHidden();
    void activationWaitsForTheStartUpRestore();

private:
    // The hero title's outline: the layered sibling under its text.
    QQuickItem *heroOutline() const { return m_fixture->item(u"heroEyebrow"_s)->parentItem()->childItems().constFirst(); }

    static bool layerEnabled(QQuickItem *item)
    {
        return QQmlProperty(item, u"layer.enabled"_s, qmlContext(item)).read().toBool();
    }

    // Every endless animation of the window that runs unpaused, with the
    // item it lives in. A finite one (a colour change) ends by itself.
    QList<std::pair<QObject *, QQuickItem *>> runningAnimations() const
    {
        // Repeater delegates are not QObject children of the window: the
        // visual tree reaches them.
        QSet<QObject *> objects;
        for (QObject *object : m_fixture->window()->findChildren<QObject *>())
            objects.insert(object);
        QList<QQuickItem *> items{m_fixture->window()->contentItem()};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeLast();
            items += item->childItems();
            for (QObject *object : item->findChildren<QObject *>())
                objects.insert(object);
        }
        QList<std::pair<QObject *, QQuickItem *>> running;
        for (QObject *object : std::as_const(objects)) {
            if (!object->inherits("QQuickAbstractAnimation") || object->property("loops").toInt() != -1
                || !object->property("running").toBool() || object->property("paused").toBool())
                continue;
            QObject *owner = object->parent();
            while (owner && !qobject_cast<QQuickItem *>(owner))
                owner = owner->parent();
            running.append({object, qobject_cast<QQuickItem *>(owner)});
        }
        return running;
    }

    static QString describe(QObject *animation, QQuickItem *owner)
    {
        return u"%1 in %2 %3"_s.arg(QString::fromLatin1(animation->metaObject()->className()),
                                    owner ? QString::fromLatin1(owner->metaObject()->className()) : u"nothing"_s,
                                    owner ? owner->objectName() : QString());
    }

    std::unique_ptr<WindowFixture> m_fixture;
};

void tst_WindowStart::init()
{
    WindowFixture::failOnModuleWarnings();
    m_fixture = std::make_unique<WindowFixture>();
    m_fixture->addPlayer();
    // These load the window and keep it hidden, as the validation runs do.
    for (const char *hidden : {"hiddenWindowCreatesItsPartsOnRequest", "signInCreatesTheShellAtOnce",
                               "activationWaitsForTheStartUpRestore"}) {
        if (qstrcmp(QTest::currentTestFunction(), hidden) == 0)
            return;
    }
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

void tst_WindowStart::logoDrawnAtHalfItsDecodedSize()
{
    // Drawn at exactly half its decoded size, linear filtering gives the
    // pixels mipmaps would: the logo needs none.
    QQuickItem *logo = m_fixture->item(u"authenticationLogo"_s);
    QVERIFY(logo);
    QTRY_COMPARE(logo->property("status").toInt(), 1); // Image.Ready
    QCOMPARE(QSizeF(logo->implicitWidth(), logo->implicitHeight()), QSizeF(1000, 500));
    QCOMPARE(QSizeF(logo->width(), logo->height()), QSizeF(500, 250));
    QCOMPARE(QSizeF(logo->property("paintedWidth").toReal(), logo->property("paintedHeight").toReal()),
             QSizeF(500, 250));
    QVERIFY(logo->property("smooth").toBool());
    QVERIFY(!logo->property("mipmap").toBool());
}

void tst_WindowStart::hiddenWindowCreatesItsPartsOnRequest()
{
    QVERIFY(m_fixture->load());
    QQuickWindow *window = m_fixture->window();
    // Nothing has drawn a frame: the shell and the popups wait for it.
    QVERIFY(!window->property("deferredPartsCreated").toBool());
    QVERIFY(!m_fixture->popup(u"accountPopup"_s));

    QVariant created;
    QVERIFY(QMetaObject::invokeMethod(window, "createDeferredParts", Q_RETURN_ARG(QVariant, created)));
    QVERIFY(created.toBool());
    QVERIFY(window->property("deferredPartsCreated").toBool());
    for (const QString &name : {u"gameSettingsPopup"_s, u"marketPopup"_s, u"accountPopup"_s, u"launcherErrorPopup"_s,
                                u"addGameAccountPopup"_s, u"passwordResetPopup"_s, u"pollPopup"_s,
                                u"newsArticlePopup"_s})
        QVERIFY2(m_fixture->popup(name), qPrintable(name));
    QQuickItem *shell = m_fixture->item(u"authenticatedShell"_s);
    QVERIFY(shell);
    QVERIFY(!shell->isVisible());
    QVERIFY(m_fixture->item(u"gameActionButton"_s));
    QVERIFY(!window->isVisible());
}

void tst_WindowStart::signInCreatesTheShellAtOnce()
{
    QVERIFY(m_fixture->load());
    QQuickWindow *window = m_fixture->window();
    QVERIFY(!window->property("deferredPartsCreated").toBool());
    QVERIFY(m_fixture->signInPlayer());
    QQuickItem *shell = m_fixture->item(u"authenticatedShell"_s);
    QVERIFY(shell);
    QVERIFY(shell->isVisible());
    QVERIFY(!m_fixture->item(u"authenticationPage"_s)->isVisible());
}

void tst_WindowStart::animationsPausedWhileHidden()
{
    // Signed out, the game page and its sidebar exist hidden: an animation
    // running there would have the window redraw every frame for nothing.
    for (const auto &[animation, owner] : runningAnimations())
        QVERIFY2(owner && owner->isVisible(), qPrintable(describe(animation, owner)));

    QVERIFY(m_fixture->signInPlayer());
    QTRY_VERIFY(m_fixture->item(u"heroDescription"_s)->isVisible());
    // Shown, the selected game's glow and the page's light run again.
    QVERIFY(runningAnimations().size() >= 2);
    for (const auto &[animation, owner] : runningAnimations())
        QVERIFY2(owner && owner->isVisible(), qPrintable(describe(animation, owner)));
}

// A second launcher, or a payment callback, that comes while the remembered
// sign-in is still being restored: the window shows once that has ended, not
// before; shown, an activation brings it back from minimised.
void tst_WindowStart::activationWaitsForTheStartUpRestore()
{
    QVERIFY(m_fixture->load());
    QQuickWindow *window = m_fixture->window();
    raiseMainWindow(window);
    const LauncherUrlContext context{window, window, m_fixture->runtime().contentModel()};
    handleLauncherUrl(context, QUrl(u"halvern-launcher://market/payment-cancelled?status=cancelled"_s));
    QVERIFY(!window->isVisible());

    m_fixture->runtime().authenticationService()->restoreRememberedSession();
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 20000);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The callback's market, opened while hidden, is there.
    QTRY_VERIFY(m_fixture->popup(u"marketPopup"_s)->property("opened").toBool());

    window->showMinimized();
    QVERIFY(window->windowStates().testFlag(Qt::WindowMinimized));
    raiseMainWindow(window);
    QVERIFY(window->isVisible());
    QVERIFY(!window->windowStates().testFlag(Qt::WindowMinimized));
}

QTEST_MAIN(tst_WindowStart)
#include "tst_WindowStart.moc"
