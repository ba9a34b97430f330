/*
 * Checks how HeroActionButton looks and reacts: its colours in each state, the streak that crosses
 * it on hover, image against glyph, the focus border and clicks. load() writes a small QML scene
 * as text around the flags a test passes in. The tests then move the mouse or press keys through
 * the harness window and read the properties of the button's inner items, found by object name.
 * Values that may take time to settle are polled, the others are read once.
 */
#include "QmlHarness.h"

#include <QColor>
#include <QQuickStyle>
#include <QtTest>

using namespace Qt::StringLiterals;

class tst_HeroActionButton : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void colours_data();
    void colours();
    void streakSweepsOnlyAHoveredEnabledPrimary_data();
    void streakSweepsOnlyAHoveredEnabledPrimary();
    void imageReplacesGlyph();
    void keyboardFocusWidensBorder_data();
    void keyboardFocusWidensBorder();
    void clickEmitsClicked();

private:
    bool load(QmlHarness &harness, bool primary, bool enabled, const QByteArray &extra = {});
};

void tst_HeroActionButton::initTestCase()
{
    QQuickStyle::setStyle(u"Basic"_s);
}

bool tst_HeroActionButton::load(QmlHarness &harness, bool primary, bool enabled, const QByteArray &extra)
{
    // The text leaves the HeroActionButton object open, so extra lands inside it and must consist
    // of complete QML members. With true, true and an actionIconSource, the object reads "primary:
    // true; enabled: true", then the source line, then the click counter. The button named
    // "before" is there only as a starting point for the Tab key.
    const QByteArray body = QByteArrayLiteral(
        "Button { objectName: \"before\"; text: \"before\"; x: 400; y: 20 }\n"
        "HeroActionButton { objectName: \"hero\"; theme: window; x: 40; y: 40; text: \"PLAY\";"
        " actionIcon: \"\u25B6\"; primary: ")
        + (primary ? "true" : "false") + "; enabled: " + (enabled ? "true" : "false") + "\n" + extra
        + "\n property int clicks: 0\n onClicked: clicks += 1 }\n";
    return harness.load(body);
}

void tst_HeroActionButton::colours_data()
{
    QTest::addColumn<bool>("primary");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<QColor>("body");
    QTest::addColumn<QColor>("bevel");
    QTest::addColumn<QColor>("glyph");
    QTest::addColumn<QColor>("label");

    const QColor white(u"#ffffff"_s);
    QColor faded = white;
    // QColor compares alpha as well, so a disabled button's bevel must be white at this opacity,
    // not merely white.
    faded.setAlphaF(0.35f);
    QTest::newRow("primary") << true << true << false << QColor(u"#0c70db"_s) << white << white << white;
    QTest::newRow("primary hovered") << true << true << true << QColor(u"#3696ee"_s) << white << white << white;
    QTest::newRow("secondary") << false << true << false << QColor(u"#2f7dbb"_s) << white << QColor(u"#0c70db"_s) << white;
    QTest::newRow("secondary hovered") << false << true << true << QColor(u"#37617c"_s) << white << QColor(u"#0c70db"_s) << white;
    // Disabled outranks both hover and primary: this row expects the same four colours as the
    // disabled secondary one without hover.
    QTest::newRow("primary disabled hovered") << true << false << true << QColor(u"#37617c"_s) << faded
                                              << QColor(u"#8cbbd2"_s) << QColor(u"#8cbbd2"_s);
    QTest::newRow("secondary disabled") << false << false << false << QColor(u"#37617c"_s) << faded
                                        << QColor(u"#8cbbd2"_s) << QColor(u"#8cbbd2"_s);
}

void tst_HeroActionButton::colours()
{
    QFETCH(bool, primary);
    QFETCH(bool, enabled);
    QFETCH(bool, hovered);
    QFETCH(QColor, body);
    QFETCH(QColor, bevel);
    QFETCH(QColor, glyph);
    QFETCH(QColor, label);

    QmlHarness harness;
    QVERIFY(load(harness, primary, enabled));
    auto *hero = harness.find(u"hero"_s);
    QVERIFY(hero);
    if (hovered) {
        harness.hover(hero);
        QTRY_VERIFY(hero->property("hovered").toBool());
    }
    auto *bodyItem = harness.find(u"heroActionBody"_s);
    // Polled until the body has the row's colour. The colours after it are read once and must have
    // settled by then.
    QTRY_COMPARE(bodyItem->property("color").value<QColor>(), body);
    // The border is a grouped property and not an item of the scene, so it is reached through the
    // rectangle that owns it.
    QObject *bevelBorder = qvariant_cast<QObject *>(harness.find(u"heroActionBevel"_s)->property("border"));
    QVERIFY(bevelBorder);
    QCOMPARE(bevelBorder->property("color").value<QColor>(), bevel);
    QCOMPARE(harness.find(u"heroActionGlyph"_s)->property("color").value<QColor>(), glyph);
    QCOMPARE(harness.find(u"heroActionLabel"_s)->property("color").value<QColor>(), label);
    QCOMPARE(harness.find(u"heroActionLabel"_s)->property("text").toString(), u"PLAY"_s);
    QCOMPARE(hero->width(), 140.0);
    QCOMPARE(hero->height(), 46.0);
}

void tst_HeroActionButton::streakSweepsOnlyAHoveredEnabledPrimary_data()
{
    QTest::addColumn<bool>("primary");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("sweeps");

    QTest::newRow("primary") << true << true << true;
    QTest::newRow("secondary") << false << true << false;
    QTest::newRow("disabled primary") << true << false << false;
}

void tst_HeroActionButton::streakSweepsOnlyAHoveredEnabledPrimary()
{
    QFETCH(bool, primary);
    QFETCH(bool, enabled);
    QFETCH(bool, sweeps);

    QmlHarness harness;
    QVERIFY(load(harness, primary, enabled));
    auto *hero = harness.find(u"hero"_s);
    auto *streak = harness.find(u"heroActionStreak"_s);
    QVERIFY(hero && streak);
    // At rest the streak is parked at -34 - 28 = -62, beyond the left edge. A sweep ends at 140 +
    // 28 = 168, which is 28 past the right edge of the 140 wide button.
    QCOMPARE(streak->x(), -34.0 - 28.0);
    QCOMPARE(streak->height(), 46.0 * 1.8);

    harness.hover(hero);
    if (sweeps) {
        QTRY_COMPARE(streak->x(), 140.0 + 28.0);
        // The button covers x 40 to 180 and y 40 to 86, so this point is well outside it. Leaving
        // must bring the streak back to its parking place for the next hover.
        QTest::mouseMove(harness.window(), QPoint(600, 600));
        QTRY_COMPARE(streak->x(), -34.0 - 28.0);
    } else {
        // Hovered, even when disabled, and the streak stays off the left edge.
        QTRY_VERIFY(hero->property("hovered").toBool());
        QCOMPARE(streak->x(), -62.0);
        // In the first instant of a sweep x could still read -62, so the flag is checked as well.
        QVERIFY(!streak->property("sweeping").toBool());
    }
}

void tst_HeroActionButton::imageReplacesGlyph()
{
    QmlHarness harness;
    // The image does not exist, on purpose: a source being set is enough to swap the glyph for the
    // image item, and its width of 18 cannot come from a loaded picture.
    QVERIFY(load(harness, true, true, "actionIconSource: \"qrc:/no/such/image.svg\""));
    QVERIFY(!harness.find(u"heroActionGlyph"_s)->isVisible());
    QVERIFY(harness.find(u"heroActionImage"_s)->isVisible());
    QCOMPARE(harness.find(u"heroActionImage"_s)->width(), 18.0);

    QmlHarness plain;
    QVERIFY(load(plain, true, true));
    QVERIFY(plain.find(u"heroActionGlyph"_s)->isVisible());
    QVERIFY(!plain.find(u"heroActionImage"_s)->isVisible());
    QCOMPARE(plain.find(u"heroActionGlyph"_s)->property("text").toString(), u"\u25B6"_s);
}

void tst_HeroActionButton::keyboardFocusWidensBorder_data()
{
    QTest::addColumn<bool>("primary");
    QTest::newRow("primary") << true;
    QTest::newRow("secondary") << false;
}

void tst_HeroActionButton::keyboardFocusWidensBorder()
{
    QFETCH(bool, primary);

    QmlHarness harness;
    QVERIFY(load(harness, primary, true));
    auto *hero = harness.find(u"hero"_s);
    auto *before = harness.find(u"before"_s);
    // Starting from the neighbour lets the button receive focus through Tab, with a keyboard focus
    // reason that forceActiveFocus() on the button itself would not give.
    before->forceActiveFocus();
    QObject *border = qvariant_cast<QObject *>(harness.find(u"heroActionBody"_s)->property("border"));
    QCOMPARE(border->property("width").toReal(), 1.0);
    QTest::keyClick(harness.window(), Qt::Key_Tab);
    QTRY_VERIFY(hero->hasActiveFocus());
    // The width has to follow the focus at once, while the colour is given time to reach its final
    // value.
    QCOMPARE(border->property("width").toReal(), 2.0);
    QTRY_COMPARE(border->property("color").value<QColor>(), QColor(u"#cac158"_s));
}

void tst_HeroActionButton::clickEmitsClicked()
{
    QmlHarness harness;
    QVERIFY(load(harness, true, true));
    auto *hero = harness.find(u"hero"_s);
    harness.click(hero);
    QTRY_COMPARE(hero->property("clicks").toInt(), 1);
    // Space goes to the item with active focus, so this also relies on the mouse click having left
    // the focus on the button. The counter runs on from 1 to 2.
    QTest::keyClick(harness.window(), Qt::Key_Space);
    QTRY_COMPARE(hero->property("clicks").toInt(), 2);
}

QTEST_MAIN(tst_HeroActionButton)
#include "tst_HeroActionButton.moc"
