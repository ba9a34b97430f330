#include "runtime/LauncherEngine.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QQmlEngine>
#include <QTranslator>
#include <QUrl>
#include <QUrlQuery>

#include "runtime/AppController.h"
#include "runtime/LauncherUrlProtocol.h"
#include "runtime/MainWindowActivation.h"

using namespace Qt::StringLiterals;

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
