// The window's pictures as the program carries them: each PNG below
// ":/assets/" decodes, has the size the window draws it at, and is a drawing
// rather than a colour field.
#include <QDirIterator>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct Picture
{
    QString path;
    QSize size;
};

// Both tests read this list, so a PNG added to the resources has to be entered here with its size,
// or everyPictureHasItsSize fails.
const QList<Picture> &pictures()
{
    static const QList<Picture> list{
        {u":/assets/hero-background-cinematic-sunrise.png"_s, QSize(2497, 1347)},
        {u":/assets/halvern-logo.png"_s, QSize(2000, 1000)},
        {u":/assets/halvern-icon-32.png"_s, QSize(32, 32)},
        {u":/assets/halvern-icon-64.png"_s, QSize(64, 64)},
        {u":/assets/halvern-icon-128.png"_s, QSize(128, 128)},
        {u":/assets/game-window-titlebar.png"_s, QSize(141, 26)},
        {u":/assets/game-window-titlebar-secondary.png"_s, QSize(141, 26)},
        {u":/assets/classes/class_0.png"_s, QSize(17, 17)},
        {u":/assets/classes/class_1.png"_s, QSize(17, 17)},
        {u":/assets/classes/class_2.png"_s, QSize(17, 17)},
        {u":/assets/classes/class_3.png"_s, QSize(17, 17)},
    };
    return list;
}

// A grid of samples over the whole picture; a flat field gives one value, a
// field with a band two.
constexpr int gridSteps = 5;
constexpr int fewestDistinctSamples = 3;

} // namespace

class tst_Artwork : public QObject
{
    Q_OBJECT

private slots:
    void everyPictureHasItsSize();
    void picture_data();
    void picture();
};

void tst_Artwork::everyPictureHasItsSize()
{
    QStringList carried;
    QDirIterator it(u":/assets"_s, {u"*.png"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        carried.append(it.next());
    // QDirIterator promises no order, so both lists are sorted before they are compared. Equality
    // then works in both directions: an unlisted file fails, and so does an entry without a file.
    carried.sort();

    QStringList listed;
    for (const Picture &picture : pictures())
        listed.append(picture.path);
    listed.sort();

    QCOMPARE(carried, listed);
}

void tst_Artwork::picture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    for (const Picture &picture : pictures())
        QTest::newRow(qPrintable(picture.path.mid(QStringLiteral(":/assets/").size()))) << picture.path << picture.size;
}

void tst_Artwork::picture()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), size);
    // Format and size come from the file's header; only this call decodes the pixels and so finds
    // damage further in.
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);

    QSet<QRgb> samples;
    for (int row = 0; row < gridSteps; ++row) {
        for (int column = 0; column < gridSteps; ++column) {
            // Takes the centre of each grid cell in whole numbers. A width of 17 gives x = 1, 5,
            // 8, 11 and 15. The largest factor is 9/10 of the side, so no sample falls outside the
            // picture.
            const int x = (2 * column + 1) * size.width() / (2 * gridSteps);
            const int y = (2 * row + 1) * size.height() / (2 * gridSteps);
            // The value includes alpha, so a difference in transparency counts as a different
            // sample.
            samples.insert(image.pixel(x, y));
        }
    }
    QVERIFY2(samples.size() >= fewestDistinctSamples,
             qPrintable(u"%1 distinct colours among %2 samples"_s.arg(samples.size()).arg(gridSteps * gridSteps)));
}

// Decoding a QImage needs no window system, so a core application is enough.
QTEST_GUILESS_MAIN(tst_Artwork)
#include "tst_Artwork.moc"
