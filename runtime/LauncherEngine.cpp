#include "runtime/LauncherEngine.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFont>
#include <QGuiApplication>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTranslator>
#include <QUrl>
#include <QUrlQuery>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "runtime/AppController.h"
#include "runtime/LauncherUrlProtocol.h"
#include "runtime/MainWindowActivation.h"

using namespace Qt::StringLiterals;

void limitMallocArenas()
{
#if defined(__GLIBC__)
    // glibc gives every thread that allocates an arena of its own, up to
    // eight per core. The image decoder, network and GL driver threads each
    // keep the freed buffers of the large pictures they handled (a 4000 x
    // 2000 news image decodes through 32 MB) in their own arena, resident and
    // of no use to the others. Two arenas keep that memory reusable; the
    // window's threads rarely allocate at the same moment. The variable the
    // C library reads for the same setting still decides when it is set.
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);
#endif
}

void limitTextureAtlas()
{
    // The atlas is allocated whole at the first small image, by default at
    // the window's size rounded up to powers of two: 2048 x 1024, 8 MiB. The
    // ornaments, icons and badges fill a fraction of 512 x 512, and under a
    // software GL driver every atlas pixel is process memory written at the
    // first frame. Larger images get textures of their own, as before.
    for (const char *name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
        if (!qEnvironmentVariableIsSet(name))
            qputenv(name, "512");
    }
}

void applyLauncherStyle()
{
    QQuickStyle::setStyle(u"Basic"_s);
    QFont font = QGuiApplication::font();
    font.setFamily(u"Arial"_s);
    QGuiApplication::setFont(font);
}

std::unique_ptr<QObject> preloadSignInPictures(QQmlEngine *engine)
{
    // The same documents as the page's images: same source, decode size and
    // fill mode, so both share one entry of the image cache.
    auto pictures = std::make_unique<QObject>();
    for (const QString &document : {u"SignInBackground"_s, u"SignInLogo"_s}) {
        QQmlComponent component(engine, QUrl(u"qrc:/qt/qml/Halvern/Launcher/qml/components/%1.qml"_s.arg(document)));
        QObject *picture = component.create();
        if (!picture) {
            qWarning().noquote() << "launcher.picture_preload_failed" << component.errorString();
            continue;
        }
        picture->setParent(pictures.get());
    }
    return pictures;
}

void loadMainWindow(QQmlApplicationEngine *engine)
{
    // Qt 6.4 cannot load a type from a module by name: the module's main
    // document is loaded by its resource path.
    const QUrl main(u"qrc:/qt/qml/Halvern/Launcher/qml/Main.qml"_s);
    // Asked for asynchronously, the documents compile on the loader thread;
    // the synchronous load below then waits for what is left of that.
    QQmlComponent compiling(engine, main, QQmlComponent::Asynchronous);
    // The scene graph asks this when it creates the first window; with
    // OpenGL, answering loads and starts the driver (software GL's compiler
    // among it), the longest part of that creation. Asked now, it overlaps
    // the compilation instead of following it.
    if (QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL)
        QOpenGLContext::supportsThreadedOpenGL();
    engine->load(main);
}

void applyLanguage(QCoreApplication *application, const AppController *controller, QQmlEngine *engine,
                   QTranslator *translator)
{
    application->removeTranslator(translator);
    if (controller->language() == "fr"_L1) {
        if (translator->load(u":/i18n/tarnwick_fr.qm"_s))
            application->installTranslator(translator);
        else
            qCritical() << "launcher.translation_load_failed" << controller->language();
    }
    engine->retranslate();
}

void handleLauncherUrl(const LauncherUrlContext &context, const QUrl &url)
{
    if (!isPaymentCallbackUrl(url))
        return;
    raiseMainWindow(context.window);
    const QString status = QUrlQuery(url).queryItemValue(u"status"_s, QUrl::FullyDecoded);
    if (context.contentModel)
        QMetaObject::invokeMethod(context.contentModel, "handleCheckoutResult", Qt::DirectConnection,
                                  Q_ARG(QString, status));
    if (context.rootObject)
        QMetaObject::invokeMethod(context.rootObject, "openMarket", Qt::DirectConnection);
}
