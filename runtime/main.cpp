#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTranslator>
#include <QUrl>

#include <cstdio>

#include "core/BuildConfig.h"
#include "core/LauncherSettings.h"
#include "core/StructuredLogger.h"

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(u"Halvern Launcher"_s);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Halvern::BuildConfig::launcherVersion));
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QGuiApplication app(argc, argv);

    QString logError;
    if (!StructuredLogger::install(logError))
        std::fprintf(stderr, "%s\n", qPrintable(logError));

    QQuickStyle::setStyle(u"Basic"_s);
    QGuiApplication::setFont(QFont(u"Arial"_s));

    qInfo("launcher.started");
    LauncherSettings settings;

    QTranslator translator;
    if (settings.language() == u"fr"_s && translator.load(u":/i18n/tarnwick_fr.qm"_s))
        QCoreApplication::installTranslator(&translator);

    QQmlApplicationEngine engine;
    engine.load(QUrl(u"qrc:/qt/qml/Halvern/Launcher/qml/Main.qml"_s));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
