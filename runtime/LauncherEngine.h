#pragma once

#include <memory>

class AppController;
class QCoreApplication;
class QObject;
class QQmlApplicationEngine;
class QQmlEngine;
class QTranslator;
class QUrl;
class QWindow;

// Has the C library's allocator share two heaps among all threads instead
// of growing one per thread, unless the environment sets MALLOC_ARENA_MAX.
// Call it first in main(), before any thread starts.
void limitMallocArenas();

// Sizes Qt Quick's texture atlas for the window's few small images (512 x
// 512) unless the environment sets its size. Call it before the first window
// renders.
void limitTextureAtlas();

// Gives the window the launcher's look: the Quick Controls style "Basic" and
// the application font "Arial". Call it before the engine loads the window;
// whatever shows the window as the launcher does (pictures, benchmarks) calls
// it too.
void applyLauncherStyle();

// Starts decoding the sign-in page's background and logo on the engine's
// image thread, so that they decode while the window's documents compile
// and are created, and the page's images find them in the image cache. The
// returned object holds the two preloading images: keep it until the window
// has been created, and destroy it before the engine.
std::unique_ptr<QObject> preloadSignInPictures(QQmlEngine *engine);

// Loads the window's root document, Main, into the engine. The engine's
// loader thread compiles the documents and loads the modules they import
// while this thread has the scene graph's OpenGL driver loaded, which the
// window's creation would otherwise wait for afterwards.
void loadMainWindow(QQmlApplicationEngine *engine);

// Loads or drops the French catalogue after the controller's language and
// has the engine evaluate every translated text again.
void applyLanguage(QCoreApplication *application, const AppController *controller, QQmlEngine *engine,
                   QTranslator *translator);

// What a launcher URL acts on; none of it is owned.
struct LauncherUrlContext
{
    QWindow *window = nullptr;
    QObject *rootObject = nullptr;
    QObject *contentModel = nullptr;
};

// A payment callback: raises the window, hands the payment status to the
// content model and opens the market. Any other URL does nothing.
void handleLauncherUrl(const LauncherUrlContext &context, const QUrl &url);
