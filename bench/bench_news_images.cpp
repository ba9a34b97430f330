// The news images of the launcher's window: three articles, each with a
// 4000x2000 header and two 4000x2000 block images served by the backend
// double (its own process), shown in the news strip, preloaded by the image
// cache and opened in the reader. Prints the resident growth once everything
// is prepared and, last, the time from prepareAndOpen to the revealed reader
// for a preloaded article over the same for an article whose images are not
// loaded yet (fresh URLs for every cold trial), best of three each.
//
// Run under a display, e.g. xvfb-run -a build/release/bench/bench_news_images
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "bench/BackendDoubleProcess.h"
#include "bench/ProcessMemory.h"
#include "runtime/LauncherEngine.h"
#include "runtime/LauncherNetworkAccessManagerFactory.h"

using namespace Qt::StringLiterals;

// Declared outside the unnamed namespace, where it would name a different function that is defined
// nowhere.
extern void qml_register_types_Halvern_Launcher();

namespace {

constexpr int articleCount = 3;
constexpr int imagesPerArticle = 3; // the header and two blocks
// Rounds pick their article by round modulo articleCount, so three rounds open each article once
// preloaded and once cold.
constexpr int rounds = 3;

// Points to the server object in main while that is in use, and is null before and after.
QProcess *runningServer = nullptr;

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "bench_news_images: %s\n", qPrintable(message));
    if (runningServer) {
        // std::exit() does not run the destructors of main's locals, so the server has to be ended
        // here or it could outlive the bench.
        runningServer->kill();
        runningServer->waitForFinished();
    }
    std::exit(1);
}

// Through the visual tree: repeater delegates are not QObject children.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, found);
}

// A picture with enough detail that the decoder has real work to do.
void writeImage(const QString &path, int seed)
{
    // Decoded at full size, one picture takes 4000 * 2000 * 4 = 32000000 bytes, about 30.5 MiB.
    QImage image(4000, 2000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 4000, 2000);
    // The seeds 0 to 8 give the hues 0 to 320 in steps of 40, so no two pictures are alike.
    gradient.setColorAt(0, QColor::fromHsv((seed * 40) % 360, 160, 200));
    gradient.setColorAt(1, QColor::fromHsv((seed * 40 + 120) % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 3));
    for (int x = 0; x < 4000; x += 37)
        painter.drawLine(x, 0, 4000 - x, 2000);
    // The painter has to let go of the image before it is saved.
    painter.end();
    if (!image.save(path, "PNG"))
        fail(u"cannot write %1"_s.arg(path));
}

// Used for the server's arguments and for the article URLs, which must name the same paths. Image
// 0 is the header.
QString imagePath(int article, int image)
{
    return u"/media/a%1-%2.png"_s.arg(article).arg(image);
}

// Every URL of a set carries the set's name, so the image loader's cache
// never knows the images of another set.
QVariantMap article(const QUrl &base, int index, const QString &set)
{
    auto url = [&](int image) {
        QUrl result = base;
        result.setPath(imagePath(index, image));
        // The files are registered with the server by path alone, so a new set needs new URLs but
        // no new files: set cold1 asks for "/media/a1-0.png?set=cold1".
        result.setQuery(u"set="_s + set);
        return result.toString();
    };
    QVariantList content;
    // Each block adds a paragraph and an image. Numbering starts at 1 because image 0 is the
    // header, so an article has four content entries.
    for (int block = 1; block < imagesPerArticle; ++block) {
        content.append(QVariantMap{{u"type"_s, u"paragraph"_s},
                                   {u"plainText"_s, u"Paragraph %1."_s.arg(block)},
                                   {u"styledText"_s, u"Paragraph %1."_s.arg(block)}});
        content.append(QVariantMap{{u"type"_s, u"image"_s}, {u"imageUrl"_s, url(block)},
                                   {u"caption"_s, u"Caption %1"_s.arg(block)}});
    }
    // The id contains the set too, so the warm and the cold form of one article differ in more
    // than their URLs.
    return {{u"id"_s, u"article-%1-%2"_s.arg(index).arg(set)},
            {u"title"_s, u"Article %1"_s.arg(index)},
            {u"imageUrl"_s, url(0)},
            {u"cardImageUrl"_s, url(0)},
            {u"content"_s, content}};
}

// Sleeps in the event loop between checks; the timer only bounds the wait.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(50);
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // Returns after any event, not just the timer's, and the condition is then checked again.
        // A change made by an event is therefore noticed at once, and the times measured with this
        // function are not rounded to 50 ms.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double mib(qint64 kib)
{
    return double(kib) / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    limitMallocArenas();
    QGuiApplication app(argc, argv);
    // The volatile pointer is a reference the compiler must keep, so the linker cannot drop the
    // module's type registration from a static library.
    volatile auto registerModule = &qml_register_types_Halvern_Launcher;
    (void)registerModule;
    // The style has to be chosen before any QML that uses Qt Quick Controls is loaded.
    QQuickStyle::setStyle(u"Basic"_s);
    limitTextureAtlas();

    QTemporaryDir work;
    if (!work.isValid())
        fail(u"no temporary folder"_s);
    QStringList serverArguments{u"--port"_s, u"0"_s};
    for (int index = 0; index < articleCount; ++index) {
        for (int image = 0; image < imagesPerArticle; ++image) {
            const QString file = work.filePath(u"a%1-%2.png"_s.arg(index).arg(image));
            writeImage(file, index * imagesPerArticle + image);
            serverArguments << u"--file"_s << imagePath(index, image) + u'=' + file;
        }
    }

    QProcess server;
    // Set before the start, so that fail() can end the server from here on.
    runningServer = &server;
    QString error;
    const QUrl base = startBackendDouble(server, QString::fromUtf8(HALVERN_BACKEND_DOUBLE_PROGRAM), serverArguments,
                                         error);
    if (base.isEmpty())
        fail(error);

    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    LauncherNetworkAccessManagerFactory networkFactory(base, "bench-installation");
    // Set before the scene is created, so that its images are requested through this factory from
    // the beginning.
    engine.setNetworkAccessManagerFactory(&networkFactory);
    QQmlComponent component(&engine);
    // One property feeds both the strip and the cache. It starts empty, so the scene can be drawn
    // and measured before any article image is asked for.
    component.setData("import QtQuick\nimport Halvern.Launcher\n"
                      "Window {\n id: scene\n"
                      " width: 1240; height: 720; visible: true\n"
                      " property var articles: []\n"
                      " Row {\n"
                      "  objectName: \"strip\"; y: 400; spacing: 16\n"
                      "  Repeater {\n"
                      "   model: scene.articles\n"
                      "   NewsCard { required property var modelData; imageSource: modelData.cardImageUrl;"
                      " title: modelData.title }\n"
                      "  }\n"
                      " }\n"
                      " NewsImageCache { objectName: \"cache\"; articles: scene.articles }\n"
                      " NewsArticlePopup { objectName: \"reader\" }\n"
                      "}\n",
                      QUrl(u"file:///bench/Scene.qml"_s));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window)
        fail(u"the scene did not load: %1"_s.arg(component.errorString()));
    QObject *cache = window->findChild<QObject *>(u"cache"_s);
    QObject *reader = window->findChild<QObject *>(u"reader"_s);
    if (!cache || !reader)
        fail(u"the scene lacks the cache or the reader"_s);
    bool drawn = false;
    // The window as context brings the handler to the GUI thread even when frames are swapped on a
    // render thread, so the flag is used by one thread only.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { drawn = true; });
    if (!waitFor([&] { return drawn; }, 10000))
        fail(u"the window was not drawn"_s);

    auto isPrepared = [&](const QVariantMap &map) {
        QVariant result;
        // Functions written in QML take and return QVariant when called this way. If the call
        // fails, the result stays invalid and reads as not prepared.
        QMetaObject::invokeMethod(cache, "articleIsPrepared", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, map));
        return result.toBool();
    };
    auto cardsLoaded = [&] {
        QList<QQuickItem *> images;
        collect(window->contentItem(), u"newsImage"_s, images);
        // The count is compared as well, because with delegates still missing the loop below could
        // find every image ready too early.
        if (images.size() != articleCount)
            return false;
        for (QQuickItem *image : images) {
            if (image->property("status").toInt() != 1 /* Image.Ready */)
                return false;
        }
        return true;
    };
    // Milliseconds from prepareAndOpen to the revealed reader; the reader is
    // closed again afterwards.
    auto openAndReveal = [&](const QVariantMap &map, bool preloaded) {
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(reader, "prepareAndOpen", Q_ARG(QVariant, map), Q_ARG(QVariant, preloaded));
        if (!waitFor([&] { return reader->property("preparedForReveal").toBool(); }, 60000))
            fail(u"the reader was not revealed"_s);
        // Taken before the reader is closed, so closing does not count.
        const double ms = clock.nsecsElapsed() / 1e6;
        // The reader can become ready for reveal without its images. Such a time says nothing
        // about loading, so the run ends.
        if (reader->property("resourceLoadingAbandoned").toBool())
            fail(u"the reader gave up on the images"_s);
        QMetaObject::invokeMethod(reader, "close");
        // The next opening should start from a closed reader.
        waitFor([&] { return !reader->property("visible").toBool(); }, 10000);
        return ms;
    };

    // Taken after the first frame and before the articles are set, so it includes the window but
    // none of their images.
    const qint64 idleKiB = ProcessMemory::statusKiB("VmRSS");
    QVariantList warm;
    for (int index = 0; index < articleCount; ++index)
        warm.append(article(base, index, u"warm"_s));
    // Starts the loading in the cards and in the cache together.
    window->setProperty("articles", warm);
    QElapsedTimer preparing;
    preparing.start();
    if (!waitFor([&] {
            for (const QVariant &entry : warm) {
                if (!isPrepared(entry.toMap()))
                    return false;
            }
            return cardsLoaded();
        }, 120000)) {
        QString states;
        for (const QVariant &entry : warm)
            states += isPrepared(entry.toMap()) ? u"prepared "_s : u"loading "_s;
        fail(u"the articles were not prepared: %1cards %2"_s.arg(states, cardsLoaded() ? u"loaded"_s : u"not loaded"_s));
    }
    const double preparedSeconds = preparing.nsecsElapsed() / 1e9;
    // Read before the reader opens for the first time, which keeps the share of strip and cache
    // apart from the reader's own.
    const qint64 cachedKiB = ProcessMemory::statusKiB("VmRSS");
    // The reader holds one article's images as well.
    openAndReveal(warm.constFirst().toMap(), true);
    const qint64 preparedKiB = ProcessMemory::statusKiB("VmRSS");

    double bestWarm = 0;
    double bestCold = 0;
    for (int round = 0; round < rounds; ++round) {
        const double warmMs = openAndReveal(warm.at(round % articleCount).toMap(), true);
        // Carries the round in its set name, so its URLs have not been requested before: round 1
        // opens article 1 from set cold1.
        const QVariantMap fresh = article(base, round % articleCount, u"cold%1"_s.arg(round));
        if (isPrepared(fresh))
            fail(u"a cold article counts as prepared"_s);
        const double coldMs = openAndReveal(fresh, false);
        // The first round sets the value, since the initial 0 would win every minimum.
        bestWarm = round == 0 ? warmMs : std::min(bestWarm, warmMs);
        bestCold = round == 0 ? coldMs : std::min(bestCold, coldMs);
    }

    std::printf("idle_resident_mib: %.1f\n", mib(idleKiB));
    std::printf("strip_and_cache_resident_mib: %.1f\n", mib(cachedKiB));
    std::printf("prepared_resident_mib: %.1f\n", mib(preparedKiB));
    std::printf("prepare_all_seconds: %.3f\n", preparedSeconds);
    std::printf("resident_growth_mib: %.1f\n", mib(preparedKiB - idleKiB));
    std::printf("preloaded_open_ms: %.1f\n", bestWarm);
    std::printf("cold_open_ms: %.1f\n", bestCold);
    // Smaller is better: 30 ms preloaded over 600 ms cold print as 0.050.
    std::printf("ratio_preloaded_to_cold: %.3f\n", bestWarm / bestCold);
    std::fflush(stdout);

    // Takes the scene down while the engine and the server still exist.
    root.reset();
    // Cleared before the server ends, so fail() has nothing left to kill.
    runningServer = nullptr;
    server.kill();
    server.waitForFinished();
    return 0;
}
