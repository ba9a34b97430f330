/*
 * Shows a single news card in a small scene and checks its picture, activation, accessible name
 * and look. showCard() puts QML property lines into the scene and returns the card; its inner
 * items are then found by object name. The pictures come from a local HTTP double, whose request
 * log shows which addresses were asked for and with which headers. Fixture and backend are made
 * anew for each data row, and the fixture has to know the backend before a card is shown.
 */
#include <QAccessible>
#include <QColor>
#include <QSignalSpy>
#include <QTest>

#include "qml/ComponentFixture.h"
#include "runtime/LauncherNetworkAccessManager.h"
#include "support/BackendDouble.h"

#include <utility>

using namespace Qt::StringLiterals;

class NewsCardTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void imageSource_data();
    void imageSource();
    void redirectedImage_data();
    void redirectedImage();
    void activation_data();
    void activation();
    void accessibleName_data();
    void accessibleName();
    void unreadLook_data();
    void unreadLook();
    void textsAreShownAsWritten();
    void emptyDateKeepsTheBadge();

private:
    // The text is inserted into the card's QML as it stands, so it must be valid property lines
    // separated by semicolons. Null if the scene does not load.
    QQuickItem *showCard(const QByteArray &properties);

    std::unique_ptr<ComponentFixture> m_fixture;
    std::unique_ptr<BackendDouble> m_backend;
};

void NewsCardTest::init()
{
    m_backend = std::make_unique<BackendDouble>();
    QVERIFY(m_backend->listen());
    BackendDouble::Answer image;
    image.headers = {{"Content-Type", "image/png"}};
    image.body = ComponentFixture::picture(QSize(800, 400));
    m_backend->addRoute("GET", QStringLiteral("/media/card.png"), image);
    // The other formats the backend's news assets come in. Written by the
    // same plugins that read them: without one, its row finds no picture.
    for (const auto &[extension, type] : {std::pair{"jpg", "image/jpeg"}, std::pair{"webp", "image/webp"}}) {
        // The extension also names the format to encode, so each route's body agrees with its
        // content type.
        BackendDouble::Answer other;
        other.headers = {{"Content-Type", type}};
        other.body = ComponentFixture::picture(QSize(800, 400), extension);
        m_backend->addRoute("GET", QStringLiteral("/media/card.") + QLatin1String(extension), other);
    }
    // A whole picture followed by padding that decoders skip, to a reply
    // of exactly the given size.
    for (const qint64 size : {LauncherNetworkAccessManager::maximumReplyBytes,
                              LauncherNetworkAccessManager::maximumReplyBytes + 1}) {
        // The body is built only when asked for. This function runs before every row, and most
        // rows never need a reply of that size.
        m_backend->addRoute("GET", QStringLiteral("/media/padded-%1.png").arg(size),
                            [image, size](const BackendDouble::Request &) {
                                BackendDouble::Answer padded = image;
                                // The padding is the wanted size less the picture's own bytes, so
                                // the whole body comes to exactly that size.
                                padded.body.append(QByteArray(size - padded.body.size(), '\0'));
                                return padded;
                            });
    }
    m_fixture = std::make_unique<ComponentFixture>();
    // Must come before showCard(), since the card requests its image as soon as the scene is
    // loaded.
    m_fixture->useBackend(m_backend->url(), "install-7");
}

// The scene goes first, so that no image is still loading when its server disappears.
void NewsCardTest::cleanup()
{
    m_fixture.reset();
    m_backend.reset();
}

QQuickItem *NewsCardTest::showCard(const QByteArray &properties)
{
    const QByteArray scene = "import QtQuick\nimport Halvern.Launcher\n"
                             "Item { NewsCard { objectName: \"card\"; x: 20; y: 20; " + properties + " } }";
    if (!m_fixture->show(scene, QSize(400, 300)))
        return nullptr;
    return m_fixture->item(QStringLiteral("card"));
}

void NewsCardTest::imageSource_data()
{
    QTest::addColumn<QString>("source");
    // A path beginning with a slash is resolved against the backend; anything else is compared as
    // it is.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("loads");

    QTest::newRow("none: the built-in image") << QString() << QStringLiteral("qrc:/assets/hero-background-cinematic-sunrise.png") << true;
    // The row takes its name from what follows the last dot, so /media/card.webp gives "from the
    // backend: webp".
    for (const QString &path : {u"/media/card.png"_s, u"/media/card.jpg"_s, u"/media/card.webp"_s})
        QTest::newRow(qPrintable(u"from the backend: "_s + path.section(u'.', -1))) << path << path << true;
    QTest::newRow("failed: stays transparent") << QStringLiteral("/media/missing.png") << QStringLiteral("/media/missing.png") << false;
    const qint64 replyLimit = LauncherNetworkAccessManager::maximumReplyBytes;
    const QString limit = QStringLiteral("/media/padded-%1.png").arg(replyLimit);
    const QString beyond = QStringLiteral("/media/padded-%1.png").arg(replyLimit + 1);
    QTest::newRow("as large as the reply limit") << limit << limit << true;
    QTest::newRow("beyond the reply limit: fails") << beyond << beyond << false;
}

void NewsCardTest::imageSource()
{
    QFETCH(QString, source);
    QFETCH(QString, shown);
    QFETCH(bool, loads);

    // Without a source the property stays empty; resolved like the others, it would become the
    // backend's address and no longer mean "no image".
    const QString absolute = source.isEmpty() ? QString() : m_backend->url(source).toString();
    QQuickItem *card = showCard("imageSource: \"" + absolute.toUtf8() + "\"");
    QVERIFY(card);
    QQuickItem *image = m_fixture->item(QStringLiteral("newsImage"));
    QVERIFY(image);

    const QString expected = shown.startsWith(u'/') ? m_backend->url(shown).toString() : shown;
    QCOMPARE(image->property("source").toUrl().toString(), expected);
    if (loads) {
        QTRY_COMPARE(image->property("status").toInt(), 1 /* Image.Ready */);
        // Waited for, since the picture need not be fully opaque at the moment it is ready.
        QTRY_COMPARE(image->opacity(), 1.0);
        // The picture served is 800 by 400, but the card asks for it at its own display size, so a
        // large original is not kept in memory at full size.
        QCOMPARE(image->property("sourceSize").toSize(), QSize(272, 116));
    } else {
        QTRY_COMPARE(image->property("status").toInt(), 3 /* Image.Error */);
        QCOMPARE(image->opacity(), 0.0);
        // The failed address stays in place: the built-in image is for cards without a source, not
        // a replacement for a failed one.
        QCOMPARE(image->property("source").toUrl().toString(), expected);
    }
    if (!source.isEmpty()) {
        const auto requests = m_backend->requests();
        // Exactly one, for failures too: the card does not ask again by itself.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, source);
        QCOMPARE(requests.first().header("Halvern-Installation-Id"), QByteArray("install-7"));
    }
}

void NewsCardTest::redirectedImage_data()
{
    QTest::addColumn<bool>("httpsBackend");
    QTest::addColumn<bool>("toBackend");
    // Matters only where the target is the other server; within the backend the redirect keeps the
    // backend's own scheme.
    QTest::addColumn<bool>("httpsOther");
    QTest::addColumn<bool>("loads");
    QTest::newRow("within the backend") << false << true << false << true;
    QTest::newRow("to another origin") << false << false << false << true;
    QTest::newRow("from https to another origin over https") << true << false << true << true;
    QTest::newRow("from https to plain http") << true << false << false << false;
}

// An image at the backend may be redirected within the backend's origin,
// with the installation id, or elsewhere without it; the id never reaches
// another origin, and a redirect from https to plain http is refused.
void NewsCardTest::redirectedImage()
{
    QFETCH(bool, httpsBackend);
    QFETCH(bool, toBackend);
    QFETCH(bool, httpsOther);
    QFETCH(bool, loads);
    // Servers of its own instead of the one from init(), because whether they use https is decided
    // per row and before they listen.
    BackendDouble backend;
    BackendDouble other;
    if (httpsBackend)
        backend.enableHttps();
    if (httpsOther)
        other.enableHttps();
    QVERIFY(backend.listen());
    QVERIFY(other.listen());
    BackendDouble::Answer image;
    image.headers = {{"Content-Type", "image/png"}};
    image.body = ComponentFixture::picture(QSize(800, 400));
    backend.addRoute("GET", QStringLiteral("/media/card.png"), image);
    // Both servers have the picture under the same path, so the outcome depends only on whether
    // the redirect is followed.
    other.addRoute("GET", QStringLiteral("/media/card.png"), image);
    BackendDouble &to = toBackend ? backend : other;
    backend.addRoute("GET", QStringLiteral("/media/moved.png"),
                     BackendDouble::Answer::redirect(to.url(QStringLiteral("/media/card.png"))));
    // Replaces the backend set in init(), so the installation id now belongs to this origin.
    m_fixture->useBackend(backend.url(), "install-7");
    QQuickItem *card = showCard("imageSource: \"" + backend.url(QStringLiteral("/media/moved.png")).toString().toUtf8() + "\"");
    QVERIFY(card);
    QTRY_COMPARE(m_fixture->item(QStringLiteral("newsImage"))->property("status").toInt(),
                 loads ? 1 /* Image.Ready */ : 3 /* Image.Error */);

    QStringList paths;
    for (const BackendDouble::Request &request : backend.requests()) {
        paths.append(request.path);
        QCOMPARE(request.header("Halvern-Installation-Id"), QByteArray("install-7"));
    }
    // The first request must have been made, or the checks on what followed it would prove
    // nothing.
    QVERIFY(paths.contains(QStringLiteral("/media/moved.png")));
    QCOMPARE(paths.contains(QStringLiteral("/media/card.png")), toBackend);
    // A refused redirect must not even be tried: the other server sees no request, not merely an
    // unused reply.
    QCOMPARE(other.requests().size(), !toBackend && loads ? 1 : 0);
    for (const BackendDouble::Request &request : other.requests())
        QVERIFY(!request.hasHeader("Halvern-Installation-Id"));
}

void NewsCardTest::activation_data()
{
    // Zero stands for a mouse click, the rest are Qt key codes.
    QTest::addColumn<int>("key");
    QTest::newRow("mouse") << 0;
    QTest::newRow("space") << int(Qt::Key_Space);
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("enter") << int(Qt::Key_Enter);
}

void NewsCardTest::activation()
{
    QFETCH(int, key);
    QQuickItem *card = showCard("title: \"Patch\"");
    QVERIFY(card);
    QSignalSpy clicked(card, SIGNAL(clicked()));
    if (key == 0) {
        m_fixture->click(card);
    } else {
        // Tab brings the focus by keyboard, the way a user without a mouse reaches the card, and
        // the frame must show it by its colour.
        QTest::keyClick(&m_fixture->view(), Qt::Key_Tab);
        QTRY_VERIFY(card->hasActiveFocus());
        QTRY_COMPARE(m_fixture->item(QStringLiteral("frame"))->property("border").value<QObject *>()
                         ->property("color").value<QColor>(), QColor("#cac158"));
        QTest::keyClick(&m_fixture->view(), Qt::Key(key));
    }
    // Exactly one: a press and its release together must not activate the card twice.
    QCOMPARE(clicked.count(), 1);
}

void NewsCardTest::accessibleName_data()
{
    QTest::addColumn<bool>("french");
    QTest::addColumn<QString>("name");
    QTest::newRow("en") << false << QStringLiteral("Open news article: Winter patch");
    QTest::newRow("fr") << true << QStringLiteral("Ouvrir l'article : Winter patch");
}

void NewsCardTest::accessibleName()
{
    QFETCH(bool, french);
    QFETCH(QString, name);
    QQuickItem *card = showCard("title: \"Winter patch\"");
    QVERIFY(card);
    // Switched after the card exists, so its name has to follow the language while running.
    m_fixture->setFrench(french);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(card);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QTRY_COMPARE(accessible->text(QAccessible::Name), name);

    QSignalSpy clicked(card, SIGNAL(clicked()));
    QVERIFY(accessible->actionInterface());
    // The way assistive technology presses a button, with neither mouse nor key; it must lead to
    // the same signal.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicked.count(), 1);
}

void NewsCardTest::unreadLook_data()
{
    QTest::addColumn<bool>("unread");
    QTest::addColumn<QColor>("innerFrame");
    QTest::newRow("unread") << true << QColor("#d3e3f1");
    QTest::newRow("read") << false << QColor("#ffffff");
}

void NewsCardTest::unreadLook()
{
    QFETCH(bool, unread);
    QFETCH(QColor, innerFrame);
    QQuickItem *card = showCard(QByteArray("latestUnread: ") + (unread ? "true" : "false"));
    QVERIFY(card);
    QQuickItem *halo = m_fixture->item(QStringLiteral("unreadHalo"));
    QCOMPARE(halo->isVisible(), unread);
    QCOMPARE(m_fixture->item(QStringLiteral("innerFrame"))->property("border").value<QObject *>()
                 ->property("color").value<QColor>(), innerFrame);
    if (unread) {
        // The pulse runs: the halo brightens from its dim end.
        QTRY_VERIFY(halo->opacity() > 0.56);
        QVERIFY(halo->opacity() <= 0.9);
    }
}

void NewsCardTest::textsAreShownAsWritten()
{
    // Each text contains markup. As plain text the tags are shown as characters, and the img tag
    // cannot make the card load anything.
    QQuickItem *card = showCard("title: \"<b>Bold</b>\"; summary: \"<img src='x'>\"; publishedAt: \"<i>1</i>\"");
    QVERIFY(card);
    for (const char *name : {"titleLabel", "summaryLabel", "dateLabel"})
        QCOMPARE(m_fixture->item(QString::fromLatin1(name))->property("textFormat").toInt(), 0 /* PlainText */);
}

void NewsCardTest::emptyDateKeepsTheBadge()
{
    QQuickItem *card = showCard("publishedAt: \"\"");
    QVERIFY(card);
    QQuickItem *badge = m_fixture->item(QStringLiteral("dateBadge"));
    QVERIFY(badge->isVisible());
    // With no text the badge shrinks to a fixed small size instead of to nothing.
    QCOMPARE(badge->width(), 12.0);
    QCOMPARE(badge->height(), 23.0);
}

QTEST_MAIN(NewsCardTest)
#include "tst_NewsCard.moc"
