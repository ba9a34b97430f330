/*
 * Paints sample pictures with QPainter and returns them as PNG bytes: news scenes in three view
 * sizes and small square item icons. The two public functions prepare an image and a painter, pass
 * them to one scene or icon function, end the painter and encode the image. Scenes paint from back
 * to front with shared helpers for sky, ridges, glows and stars, and place things by fractions of
 * the area, while icons use fractions of their side. Scattered details come from Dice with fixed
 * seeds, so an added or removed draw shifts everything drawn later from the same Dice.
 */
#include "SampleArtwork.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace SampleArtwork {

namespace {

// Width and height in pixels. The icon functions receive it as s and scale everything from it.
constexpr int itemSide = 96;

// A small fixed-seed generator: the same picture every time.
class Dice
{
public:
    // Unsigned arithmetic wraps at 32 bits, which spreads neighbouring seeds: 1 starts at
    // 2654435762 and 2 at 1013904227. Adding 1 gives seed 0 a state of 1.
    explicit Dice(quint32 seed)
        : m_state(seed * 2654435761u + 1u)
    {
    }
    // Uniform in [0, 1).
    qreal next()
    {
        // The wrap at 32 bits serves as the modulus of this linear congruential step.
        m_state = m_state * 1664525u + 1013904223u;
        // The low bits of such a generator are its weakest, so 8 are dropped. The other 24 give at
        // most 16777215 / 16777216, which stays below 1.
        return qreal(m_state >> 8) / qreal(1u << 24);
    }
    // Uses up exactly one draw. With a draw of 0.5, between(2, 4) gives 3.
    qreal between(qreal low, qreal high) { return low + (high - low) * next(); }

private:
    quint32 m_state;
};

// Stops run from 0 at the top edge to 1 at the bottom edge. The fill is opaque with the colours
// passed here, which the scenes rely on to cover the fresh image.
void fillSky(QPainter &painter, const QRectF &area, std::initializer_list<std::pair<qreal, const char *>> stops)
{
    QLinearGradient sky(area.topLeft(), area.bottomLeft());
    for (const auto &[at, colour] : stops)
        sky.setColorAt(at, QColor(QLatin1StringView{colour}));
    painter.fillRect(area, sky);
}

// Leaves the painter without a pen, and lantern() depends on that for its body and cap.
void glow(QPainter &painter, const QPointF &centre, qreal radius, const QColor &core, const QColor &rim)
{
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0.0, core);
    gradient.setColorAt(0.35, rim);
    QColor clear = rim;
    // Fades to the rim colour at zero alpha, so the hue holds right to the edge and no hard circle
    // shows.
    clear.setAlpha(0);
    gradient.setColorAt(1.0, clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
}

// A ridge line from left to right made of a few sine waves, filled down to
// the bottom with a gradient from its crest colour to its foot colour.
void ridge(QPainter &painter, const QRectF &area, qreal baseline, qreal height, quint32 seed, const char *crest,
           const char *foot)
{
    // Three phases and three wave counts are drawn in this order, independent of the area, so a
    // seed keeps the same outline at any picture size.
    Dice dice(seed);
    const qreal phaseA = dice.between(0, 6.28), phaseB = dice.between(0, 6.28), phaseC = dice.between(0, 6.28);
    // Counted in half waves across the width, because t is multiplied by pi and not by two pi: one
    // broad swell, a middle one and a fine ripple.
    const qreal waveA = dice.between(1.2, 2.2), waveB = dice.between(3.0, 5.0), waveC = dice.between(7.0, 11.0);
    QPainterPath path(QPointF(area.left(), area.bottom()));
    const int steps = 96;
    // Y grows downwards, so the highest crest is the smallest y. Starting from the bottom edge
    // lets the first point replace it.
    qreal top = area.bottom();
    for (int i = 0; i <= steps; ++i) {
        const qreal t = qreal(i) / steps;
        // The weights 0.55, 0.3 and 0.15 add up to 1, so wave stays within -1 and 1 and height is
        // the largest swing from the baseline.
        const qreal wave = 0.55 * std::sin(t * waveA * 3.1416 + phaseA) + 0.3 * std::sin(t * waveB * 3.1416 + phaseB)
            + 0.15 * std::sin(t * waveC * 3.1416 + phaseC);
        // In an area 400 high with baseline 0.64 and height 0.07, the line runs around 256 and
        // stays between 228 and 284.
        const qreal y = area.top() + area.height() * baseline - wave * height * area.height();
        top = qMin(top, y);
        path.lineTo(area.left() + t * area.width(), y);
    }
    path.lineTo(area.right(), area.bottom());
    path.closeSubpath();
    // Begins at the highest crest actually reached, so the crest colour shows in full there.
    QLinearGradient fill(QPointF(0, top), QPointF(0, area.bottom()));
    fill.setColorAt(0.0, QColor(QLatin1StringView{crest}));
    fill.setColorAt(1.0, QColor(QLatin1StringView{foot}));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(path);
}

// Jagged peaks with snow on their tops.
void peaks(QPainter &painter, const QRectF &area, qreal baseline, int count, quint32 seed, const char *rock,
           const char *foot)
{
    // Each mountain takes three draws: the peak's x, the peak's y and the height of the valley
    // after it.
    Dice dice(seed);
    QPainterPath mountains(QPointF(area.left(), area.bottom()));
    QPainterPath snow;
    const qreal step = area.width() / count;
    // Starting half a step outside, count + 1 mountains overrun both edges. With 4 on a width of
    // 544 the step is 136, and the range runs from -68 to 612.
    qreal x = area.left() - step * 0.5;
    mountains.lineTo(x, area.top() + area.height() * baseline);
    for (int i = 0; i <= count; ++i) {
        // Between 35 and 65 percent of the step, so a peak stays between its two valleys and the
        // outline never runs backwards.
        const qreal peakX = x + step * dice.between(0.35, 0.65);
        const qreal peakY = area.top() + area.height() * (baseline - dice.between(0.18, 0.38));
        const qreal valleyX = x + step;
        // A valley rises at most 0.08 above the baseline and a peak at least 0.18, so the drop is
        // at least a tenth of the area height and the snow cap never turns over.
        const qreal valleyY = area.top() + area.height() * (baseline - dice.between(0.0, 0.08));
        mountains.lineTo(peakX, peakY);
        mountains.lineTo(valleyX, valleyY);
        // The cap follows both slopes for a fifth of their drop.
        const qreal capDrop = (valleyY - peakY) * 0.22;
        const qreal leftRun = (peakX - x) * 0.22, rightRun = (valleyX - peakX) * 0.22;
        snow.moveTo(peakX, peakY);
        // Run and drop take the same share, which puts this corner on the right slope. From a peak
        // at (100, 100) to a valley at (150, 200) it lies at (111, 122).
        snow.lineTo(peakX + rightRun, peakY + capDrop);
        // The next three points sit at unequal depths and give the snow a ragged lower edge.
        snow.lineTo(peakX + rightRun * 0.3, peakY + capDrop * 0.75);
        snow.lineTo(peakX - leftRun * 0.2, peakY + capDrop * 1.05);
        snow.lineTo(peakX - leftRun, peakY + capDrop * 0.8);
        snow.closeSubpath();
        x = valleyX;
    }
    mountains.lineTo(area.right(), area.bottom());
    mountains.closeSubpath();
    // 0.38 is the highest a peak can rise above the baseline, so the colours do not depend on the
    // seed. Keep it equal to the upper bound used for peakY.
    QLinearGradient fill(QPointF(0, area.top() + area.height() * (baseline - 0.38)), QPointF(0, area.bottom()));
    fill.setColorAt(0.0, QColor(QLatin1StringView{rock}));
    fill.setColorAt(1.0, QColor(QLatin1StringView{foot}));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(mountains);
    QLinearGradient cap(QPointF(0, area.top() + area.height() * (baseline - 0.38)),
                        QPointF(0, area.top() + area.height() * baseline));
    cap.setColorAt(0.0, QColor(0xf4, 0xf8, 0xff));
    cap.setColorAt(1.0, QColor(0xa9, 0xc8, 0xe0));
    painter.setBrush(cap);
    // Drawn after the rock, which would otherwise hide it.
    painter.drawPath(snow);
}

void stars(QPainter &painter, const QRectF &area, int count, quint32 seed)
{
    Dice dice(seed);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const QPointF at(area.left() + dice.next() * area.width(), area.top() + dice.next() * area.height());
        // A radius, scaled to an area 420 high and with 0.4 added so that small areas still show
        // their stars. At 420 it runs from 1.0 to 2.2; at 147 from about 0.6 to 1.0.
        const qreal size = dice.between(0.6, 1.8) * area.height() / 420.0 + 0.4;
        painter.setBrush(QColor(255, 255, 255, int(dice.between(70, 230))));
        painter.drawEllipse(at, size, size);
    }
}

void lantern(QPainter &painter, const QPointF &centre, qreal size)
{
    // The glow goes first because it is wider than the body and would otherwise tint it.
    glow(painter, centre, size * 2.6, QColor(255, 214, 140, 150), QColor(240, 140, 60, 60));
    QLinearGradient body(centre - QPointF(0, size * 0.6), centre + QPointF(0, size * 0.6));
    body.setColorAt(0.0, QColor(0xff, 0xd5, 0x8a));
    body.setColorAt(1.0, QColor(0xe0, 0x66, 0x2b));
    painter.setBrush(body);
    painter.drawRoundedRect(QRectF(centre.x() - size * 0.45, centre.y() - size * 0.6, size * 0.9, size * 1.2),
                            size * 0.35, size * 0.35);
    painter.setBrush(QColor(0x5a, 0x22, 0x10));
    // The cap reaches from 0.72 to 0.58 above the centre and the body starts at 0.6, so they
    // overlap slightly and leave no gap.
    painter.drawRect(QRectF(centre.x() - size * 0.22, centre.y() - size * 0.72, size * 0.44, size * 0.14));
}

// The inline view swaps the nearest ridge for a river, moves the sun to the left and carries more
// lanterns.
void festival(QPainter &painter, const QRectF &area, View view)
{
    fillSky(painter, area,
            {{0.0, "#0d1b3a"}, {0.42, "#2f4f8a"}, {0.74, "#c9795a"}, {0.88, "#f2a65a"}, {1.0, "#feec9a"}});
    stars(painter, QRectF(area.left(), area.top(), area.width(), area.height() * 0.35), 50, 11);
    const qreal sunX = view == View::Inline ? 0.3 : 0.7;
    // The sun must come before the ridges. Its centre at 0.72 lies below the lowest point of the
    // first ridge line, 0.64 + 0.07 = 0.71, so only the upper part of the glow shows.
    glow(painter, QPointF(area.left() + area.width() * sunX, area.top() + area.height() * 0.72),
         area.height() * 0.55, QColor(255, 246, 208, 255), QColor(254, 200, 120, 150));
    ridge(painter, area, 0.64, 0.07, 3, "#4d6fa3", "#2f4f8a");
    ridge(painter, area, 0.74, 0.06, 5, "#34507e", "#1d3358");
    if (view == View::Inline) {
        // The river that carries the lanterns, with the sky in it.
        const QRectF water(area.left(), area.top() + area.height() * 0.8, area.width(), area.height() * 0.2);
        QLinearGradient river(water.topLeft(), water.bottomLeft());
        river.setColorAt(0.0, QColor(0xe9, 0x9a, 0x5e));
        river.setColorAt(1.0, QColor(0x1d, 0x33, 0x58));
        painter.fillRect(water, river);
        // A generator of its own, so changing the ripples does not move the lanterns.
        Dice ripples(29);
        painter.setPen(QPen(QColor(255, 236, 180, 110), qMax<qreal>(1.0, area.height() / 220)));
        for (int i = 0; i < 26; ++i) {
            const qreal y = water.top() + ripples.next() * water.height();
            const qreal x = area.left() + ripples.next() * area.width();
            // Ripples are 20 to 90 pixels long at a width of 1160 and shrink or grow with it.
            painter.drawLine(QPointF(x, y), QPointF(x + ripples.between(20, 90) * area.width() / 1160, y));
        }
    } else {
        ridge(painter, area, 0.86, 0.05, 7, "#1d3358", "#0e1a2e");
    }
    // Each view has its own seed, so its lanterns are scattered differently and not merely
    // rescaled.
    Dice dice(view == View::Card ? 17 : view == View::Header ? 19 : 23);
    const int count = view == View::Inline ? 34 : 22;
    for (int i = 0; i < count; ++i) {
        const QPointF at(area.left() + dice.next() * area.width(),
                         area.top() + area.height() * dice.between(0.08, 0.78));
        // In an area 420 high the sizes run from about 7.6 to 18.9 pixels.
        lantern(painter, at, area.height() * dice.between(0.018, 0.045));
    }
}

void vault(QPainter &painter, const QRectF &area, View view)
{
    // Beyond its radius the gradient goes on with its last colour, so the corners are filled with
    // the darkest tone.
    QRadialGradient cave(QPointF(area.center().x(), area.top() + area.height() * 0.55), area.width() * 0.6);
    cave.setColorAt(0.0, QColor(0x2f, 0x7d, 0xbb));
    cave.setColorAt(0.45, QColor(0x17, 0x3a, 0x5c));
    cave.setColorAt(1.0, QColor(0x06, 0x0e, 0x1a));
    painter.fillRect(area, cave);

    // Taken from the height, not the width, so the gate keeps its shape in wide views. At 420 high
    // it is about 260 wide and 286 tall.
    const qreal archWidth = area.height() * (view == View::Inline ? 0.5 : 0.62);
    const qreal centreX = area.left() + area.width() * (view == View::Inline ? 0.62 : 0.5);
    const QRectF portal(centreX - archWidth / 2, area.top() + area.height() * 0.18, archWidth, area.height() * 0.68);

    // Light falling from the gate across the floor.
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        // i - 2 runs from -2 to 2, which fans the rays evenly to both sides. Their feet are 0.16
        // of the width wide but only 0.12 apart, so neighbours overlap and look brighter there.
        const qreal spread = (i - 2) * area.width() * 0.12;
        QPolygonF ray;
        ray << QPointF(portal.center().x() - archWidth * 0.2, portal.bottom())
            << QPointF(portal.center().x() + archWidth * 0.2, portal.bottom())
            << QPointF(portal.center().x() + spread + area.width() * 0.08, area.bottom())
            << QPointF(portal.center().x() + spread - area.width() * 0.08, area.bottom());
        painter.setBrush(QColor(254, 236, 154, 22));
        painter.drawPolygon(ray);
    }

    // Laid over the rays. An alpha of 200 lets them shine through near the gate, and 255 at the
    // bottom edge swallows them.
    QLinearGradient floor(QPointF(0, portal.bottom()), QPointF(0, area.bottom()));
    floor.setColorAt(0.0, QColor(0x1b, 0x30, 0x48, 200));
    floor.setColorAt(1.0, QColor(0x05, 0x0a, 0x12, 255));
    painter.fillRect(QRectF(area.left(), portal.bottom(), area.width(), area.bottom() - portal.bottom()), floor);

    QPainterPath gate;
    gate.moveTo(portal.bottomLeft());
    gate.lineTo(portal.left(), portal.top() + portal.width() / 2);
    // The arc starts at 180 degrees, where the left side has just ended, and the negative sweep
    // takes it clockwise over the top to the right side. The square box of the portal's width
    // makes it a true half circle.
    gate.arcTo(QRectF(portal.left(), portal.top(), portal.width(), portal.width()), 180, -180);
    gate.lineTo(portal.bottomRight());
    gate.closeSubpath();
    QRadialGradient fire(QPointF(portal.center().x(), portal.bottom() - portal.height() * 0.3), portal.height() * 0.75);
    fire.setColorAt(0.0, QColor(0xff, 0xf6, 0xd0));
    fire.setColorAt(0.3, QColor(0xfe, 0xb8, 0x5a));
    fire.setColorAt(0.7, QColor(0xc4, 0x4a, 0x1c));
    fire.setColorAt(1.0, QColor(0x3a, 0x10, 0x08));
    painter.setBrush(fire);
    painter.drawPath(gate);

    QLinearGradient stone(QPointF(portal.left(), 0), QPointF(portal.right(), 0));
    stone.setColorAt(0.0, QColor(0x5f, 0x8f, 0xa8));
    stone.setColorAt(0.5, QColor(0x9c, 0xc4, 0xd6));
    stone.setColorAt(1.0, QColor(0x37, 0x61, 0x7c));
    QPen rim(QBrush(stone), portal.width() * 0.12);
    // The mitre keeps the two bottom corners of the frame sharp.
    rim.setJoinStyle(Qt::MiterJoin);
    // Without this the second drawing of the gate would fill it again with the previous brush.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(rim);
    painter.drawPath(gate);
    // The keystone.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xfe, 0xec, 0x9a));
    const qreal key = portal.width() * 0.1;
    QPolygonF keystone;
    // Wider at the top than at the bottom and centred on the crown of the arch. It reaches 0.09 of
    // the portal width up and down, more than the 0.06 of the frame there, so it covers the
    // frame's full thickness.
    keystone << QPointF(portal.center().x() - key, portal.top() - key * 0.9)
             << QPointF(portal.center().x() + key, portal.top() - key * 0.9)
             << QPointF(portal.center().x() + key * 0.6, portal.top() + key * 0.9)
             << QPointF(portal.center().x() - key * 0.6, portal.top() + key * 0.9);
    painter.drawPolygon(keystone);

    // Pillars on both sides, fading into the dark.
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < 2; ++i) {
            const qreal offset = area.width() * (0.14 + i * 0.16);
            // The right side also subtracts the pillar's width, so the outer edges on both sides
            // are equally far from the gate.
            const qreal x = side == 0 ? portal.left() - offset : portal.right() + offset - area.width() * 0.05;
            // A full area height from a lowered top runs past the bottom edge, where the image
            // cuts it off.
            const QRectF pillar(x, area.top() + area.height() * (0.12 + i * 0.04), area.width() * 0.05,
                                area.height());
            QLinearGradient shade(pillar.topLeft(), pillar.topRight());
            // The outer pillar, i = 1, has an alpha of 170 against 230 and sinks further into the
            // dark.
            shade.setColorAt(0.0, QColor(0x2d, 0x4b, 0x66, 230 - i * 60));
            shade.setColorAt(1.0, QColor(0x0b, 0x18, 0x28, 230 - i * 60));
            painter.fillRect(pillar, shade);
        }
    }

    // Sparks come last so that they float in front of everything. They have no outline because the
    // pen was switched off before the keystone.
    Dice dice(view == View::Card ? 41 : view == View::Header ? 43 : 47);
    for (int i = 0; i < 70; ++i) {
        const QPointF at(area.left() + dice.next() * area.width(), area.top() + dice.next() * area.height());
        const qreal size = dice.between(0.8, 2.6) * area.height() / 420.0 + 0.5;
        painter.setBrush(QColor(254, 220, 150, int(dice.between(40, 170))));
        painter.drawEllipse(at, size, size);
    }
}

void aurora(QPainter &painter, const QRectF &area, qreal height, quint32 seed, const QColor &colour)
{
    Dice dice(seed);
    const qreal phase = dice.between(0, 6.28), wave = dice.between(1.5, 2.6);
    QPainterPath band;
    const int steps = 80;
    for (int i = 0; i <= steps; ++i) {
        const qreal t = qreal(i) / steps;
        // height is the middle line of the band as a fraction of the area, and the curve swings
        // 0.06 of the area height to each side.
        const QPointF at(area.left() + t * area.width(),
                         area.top() + area.height() * (height + 0.06 * std::sin(t * wave * 3.1416 + phase)));
        // The path needs a starting point here; a first lineTo would draw a line from the origin.
        if (i == 0)
            band.moveTo(at);
        else
            band.lineTo(at);
    }
    // Many thin strokes over each other: a soft edge, a bright core.
    for (int layer = 0; layer < 10; ++layer) {
        QColor tint = colour;
        tint.setAlpha(12 + layer * 5);
        // Strokes narrow while they gain alpha: the first is 0.14 of the height wide at alpha 12,
        // the tenth 0.023 at alpha 57. More than ten layers would soon bring the width below zero.
        QPen pen(tint, area.height() * (0.14 - layer * 0.013));
        pen.setCapStyle(Qt::RoundCap);
        painter.strokePath(band, pen);
    }
}

void highlands(QPainter &painter, const QRectF &area, View view)
{
    fillSky(painter, area, {{0.0, "#081226"}, {0.5, "#1d3b66"}, {1.0, "#3d7ab0"}});
    stars(painter, QRectF(area.left(), area.top(), area.width(), area.height() * 0.6), 110, 53);
    aurora(painter, area, 0.22, view == View::Inline ? 61 : 59, QColor(0x5f, 0xe0, 0xc0));
    aurora(painter, area, 0.3, 67, QColor(0x8c, 0xbb, 0xf2));
    // The narrow card gets fewer mountains, so they do not become needles.
    peaks(painter, area, 0.72, view == View::Card ? 4 : 6, view == View::Inline ? 73 : 71, "#6f93b8", "#22405f");
    ridge(painter, area, 0.84, 0.04, 79, "#1c3450", "#0b1626");
    // A line of firs along the front.
    Dice dice(83);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x06, 0x10, 0x1c));
    // Has no step of its own: x moves on at the end of the body by 0.5 to 1.1 of the tree's width,
    // so most trees overlap. The 10 pixels on each side let trees be cut by the picture's edges.
    for (qreal x = area.left() - 10; x < area.right() + 10;) {
        const qreal height = area.height() * dice.between(0.1, 0.2);
        const qreal width = height * 0.42;
        const qreal foot = area.bottom() - area.height() * dice.between(0.0, 0.05);
        for (int tier = 0; tier < 3; ++tier) {
            // Each tier starts 0.26 of the height lower but is 0.42 tall, so it overlaps the one
            // above by 0.16. The last ends at 0.94 of the height.
            const qreal top = foot - height + tier * height * 0.26;
            QPolygonF fir;
            fir << QPointF(x, top) << QPointF(x + width * (0.32 + tier * 0.12), top + height * 0.42)
                << QPointF(x - width * (0.32 + tier * 0.12), top + height * 0.42);
            painter.drawPolygon(fir);
        }
        // Covers the lowest fifth, so it joins the bottom tier and reaches the foot.
        painter.drawRect(QRectF(x - width * 0.06, foot - height * 0.2, width * 0.12, height * 0.2));
        x += width * dice.between(0.5, 1.1);
    }
}

QByteArray encode(const QImage &image)
{
    QByteArray bytes;
    // The buffer writes straight into bytes, so bytes has to be declared first and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void potion(QPainter &painter, qreal s)
{
    glow(painter, QPointF(s * 0.5, s * 0.62), s * 0.46, QColor(255, 120, 120, 90), QColor(224, 72, 72, 40));
    QRadialGradient liquid(QPointF(s * 0.42, s * 0.56), s * 0.34);
    liquid.setColorAt(0.0, QColor(0xff, 0x8a, 0x7a));
    liquid.setColorAt(0.6, QColor(0xd8, 0x33, 0x3a));
    liquid.setColorAt(1.0, QColor(0x6a, 0x0e, 0x1e));
    painter.setPen(QPen(QColor(0x1a, 0x0a, 0x10), s * 0.03));
    painter.setBrush(QColor(0xd3, 0xe3, 0xf1, 90));
    // The neck goes down to 0.38 and the round body starts at about 0.32. Drawn later, the body
    // hides the neck's lower end.
    painter.drawRect(QRectF(s * 0.4, s * 0.14, s * 0.2, s * 0.24));
    painter.setBrush(liquid);
    painter.drawEllipse(QPointF(s * 0.5, s * 0.62), s * 0.3, s * 0.3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x8a, 0x5a, 0x32));
    // The cork ends at 0.17, below the neck's top edge at 0.14, and so covers the opening.
    painter.drawRoundedRect(QRectF(s * 0.38, s * 0.06, s * 0.24, s * 0.11), s * 0.03, s * 0.03);
    painter.setBrush(QColor(255, 255, 255, 150));
    // The highlight sits up and to the left, on the same side as the liquid's bright centre.
    painter.drawEllipse(QPointF(s * 0.4, s * 0.52), s * 0.07, s * 0.1);
}

void scroll(QPainter &painter, qreal s)
{
    QLinearGradient paper(QPointF(0, s * 0.25), QPointF(0, s * 0.75));
    paper.setColorAt(0.0, QColor(0xf6, 0xe6, 0xbd));
    paper.setColorAt(1.0, QColor(0xc9, 0xa0, 0x62));
    painter.setPen(QPen(QColor(0x4a, 0x30, 0x14), s * 0.025));
    painter.setBrush(paper);
    painter.drawRect(QRectF(s * 0.2, s * 0.26, s * 0.6, s * 0.48));
    // Each roll is centred on a side edge of the sheet and drawn after it, hiding the edge's
    // outline.
    for (qreal x : {s * 0.2, s * 0.8}) {
        QLinearGradient roll(QPointF(x - s * 0.08, 0), QPointF(x + s * 0.08, 0));
        roll.setColorAt(0.0, QColor(0xb0, 0x82, 0x48));
        roll.setColorAt(0.5, QColor(0xfb, 0xee, 0xcc));
        roll.setColorAt(1.0, QColor(0x9a, 0x6c, 0x36));
        painter.setBrush(roll);
        painter.drawRoundedRect(QRectF(x - s * 0.08, s * 0.18, s * 0.16, s * 0.64), s * 0.07, s * 0.07);
    }
    painter.setPen(QPen(QColor(0x8a, 0x62, 0x34, 160), s * 0.02));
    for (int line = 0; line < 4; ++line) {
        const qreal y = s * (0.36 + line * 0.08);
        // The last line stops at 0.52 to leave room for the seal, whose left edge is at 0.57.
        painter.drawLine(QPointF(s * 0.32, y), QPointF(s * (line == 3 ? 0.52 : 0.68), y));
    }
    painter.setPen(Qt::NoPen);
    glow(painter, QPointF(s * 0.64, s * 0.66), s * 0.14, QColor(255, 190, 120, 160), QColor(240, 120, 60, 60));
    painter.setBrush(QColor(0xc4, 0x3a, 0x22));
    painter.drawEllipse(QPointF(s * 0.64, s * 0.66), s * 0.07, s * 0.07);
}

void lanternItem(QPainter &painter, qreal s)
{
    glow(painter, QPointF(s * 0.5, s * 0.56), s * 0.46, QColor(255, 236, 160, 200), QColor(254, 180, 80, 70));
    painter.setPen(QPen(QColor(0x1c, 0x22, 0x2c), s * 0.04, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Qt measures these angles in sixteenths of a degree, so 180 * 16 is a half turn, here the
    // upper half.
    painter.drawArc(QRectF(s * 0.36, s * 0.06, s * 0.28, s * 0.22), 0, 180 * 16);
    QRadialGradient flame(QPointF(s * 0.5, s * 0.58), s * 0.22);
    flame.setColorAt(0.0, QColor(0xff, 0xfb, 0xe6));
    flame.setColorAt(0.5, QColor(0xfe, 0xd4, 0x6a));
    flame.setColorAt(1.0, QColor(0xe0, 0x86, 0x2c));
    painter.setBrush(flame);
    painter.drawRoundedRect(QRectF(s * 0.3, s * 0.3, s * 0.4, s * 0.52), s * 0.06, s * 0.06);
    painter.setBrush(QColor(0x2d, 0x4b, 0x66));
    // Top and bottom plates come after the glass and overlap it by 0.02 each, hiding its rounded
    // corners.
    painter.drawRect(QRectF(s * 0.26, s * 0.22, s * 0.48, s * 0.1));
    painter.drawRect(QRectF(s * 0.26, s * 0.8, s * 0.48, s * 0.1));
    painter.drawLine(QPointF(s * 0.5, s * 0.32), QPointF(s * 0.5, s * 0.8));
}

void crest(QPainter &painter, qreal s)
{
    // The two halves mirror each other around x = 0.5, so matching points add up to 1, as 0.64 and
    // 0.36 do. A change on one side needs its counterpart on the other.
    QPainterPath shield;
    shield.moveTo(s * 0.5, s * 0.08);
    shield.cubicTo(s * 0.64, s * 0.16, s * 0.78, s * 0.16, s * 0.86, s * 0.14);
    shield.cubicTo(s * 0.88, s * 0.52, s * 0.76, s * 0.78, s * 0.5, s * 0.92);
    shield.cubicTo(s * 0.24, s * 0.78, s * 0.12, s * 0.52, s * 0.14, s * 0.14);
    shield.cubicTo(s * 0.22, s * 0.16, s * 0.36, s * 0.16, s * 0.5, s * 0.08);
    QLinearGradient field(QPointF(s * 0.2, s * 0.1), QPointF(s * 0.8, s * 0.9));
    field.setColorAt(0.0, QColor(0x3f, 0x9c, 0xf0));
    field.setColorAt(1.0, QColor(0x0a, 0x2e, 0x63));
    painter.setPen(QPen(QColor(0xfe, 0xec, 0x9a), s * 0.05, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(field);
    painter.drawPath(shield);
    // A rising sun over a chevron, in gold.
    painter.setPen(Qt::NoPen);
    // One gradient serves both shapes, so the gold darkens evenly from the sun down through the
    // chevron.
    QLinearGradient gold(QPointF(0, s * 0.3), QPointF(0, s * 0.7));
    gold.setColorAt(0.0, QColor(0xff, 0xf4, 0xc4));
    gold.setColorAt(1.0, QColor(0xd9, 0xa6, 0x3a));
    painter.setBrush(gold);
    // The half disc ends flat at 0.44, just above the chevron's tip at 0.48.
    painter.drawPie(QRectF(s * 0.34, s * 0.28, s * 0.32, s * 0.32), 0, 180 * 16);
    QPolygonF chevron;
    // The lower edge is the upper one moved down by 0.10, which keeps the band equally thick.
    chevron << QPointF(s * 0.26, s * 0.64) << QPointF(s * 0.5, s * 0.48) << QPointF(s * 0.74, s * 0.64)
            << QPointF(s * 0.74, s * 0.74) << QPointF(s * 0.5, s * 0.58) << QPointF(s * 0.26, s * 0.74);
    painter.drawPolygon(chevron);
}

} // namespace

// Pixel sizes. The scenes scale to whatever is given here, but a new view also needs its seeds and
// layout choices looked at in each scene.
QSize viewSize(View view)
{
    switch (view) {
    case View::Card: return QSize(544, 232);
    case View::Header: return QSize(1160, 420);
    case View::Inline: return QSize(1160, 380);
    }
    // Reached only by a value outside the enum, and gives an invalid size.
    return QSize();
}

QByteArray newsPicture(Story story, View view)
{
    // QImage leaves new pixels uninitialised and nothing clears them here, so a scene has to fill
    // the whole area first, as all three do.
    QImage image(viewSize(view), QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(QPointF(0, 0), QSizeF(image.size()));
    switch (story) {
    case Story::Festival: festival(painter, area, view); break;
    case Story::Vault: vault(painter, area, view); break;
    case Story::Highlands: highlands(painter, area, view); break;
    }
    // The painter has to finish with the image before it is read for encoding.
    painter.end();
    return encode(image);
}

QByteArray itemPicture(Item item)
{
    // Unlike the news pictures, icons need an alpha channel: whatever a drawing leaves uncovered
    // stays transparent in the PNG.
    QImage image(itemSide, itemSide, QImage::Format_ARGB32_Premultiplied);
    // Needed because the glows and half-clear shapes blend with what is already there, and new
    // pixels have no defined value.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (item) {
    case Item::Potion: potion(painter, itemSide); break;
    case Item::Scroll: scroll(painter, itemSide); break;
    case Item::Lantern: lanternItem(painter, itemSide); break;
    case Item::Crest: crest(painter, itemSide); break;
    }
    painter.end();
    return encode(image);
}

} // namespace SampleArtwork
