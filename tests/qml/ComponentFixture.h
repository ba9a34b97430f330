#pragma once

#include <QByteArray>
#include <QQuickItem>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>
#include <QQuickWindow>
#include <QString>
#include <QTranslator>

#include <memory>

// One document of the launcher's module, shown alone in a window: the
// module's own compiled documents, the Basic style and, on demand, the
// French catalogue.
class ComponentFixture
{
public:
    ComponentFixture();
    ~ComponentFixture();

    // Shows the scene `qml` (which may import Halvern.Launcher) at the
    // given size; false when it did not load.
    bool show(const QByteArray &qml, const QSize &size = QSize(1240, 720));
    void setFrench(bool french);
    // The engine fetches as the launcher's does: requests to backendUrl's
    // origin carry the installation id. Call before show().
    void useBackend(const QUrl &backendUrl, const QByteArray &installationId);
    // A picture of the given size in the given format, for image routes of
    // the backend double.
    static QByteArray picture(const QSize &size, const char *format = "PNG");

    QQuickWindow &view() { return *m_view; }
    QQmlEngine &engine() { return m_engine; }
    QQuickItem *root() const { return m_root; }
    // Searches the whole scene, popups included.
    QQuickItem *item(const QString &objectName) const;
    static QQuickItem *find(QQuickItem *from, const QString &objectName);
    // Clicks the item's centre once the scene has settled.
    void click(QQuickItem *item);
    // Returns once a frame has been drawn, layouts and polish done.
    void settle();

private:
    std::unique_ptr<QQmlNetworkAccessManagerFactory> m_networkFactory;
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_view;
    QQuickItem *m_root = nullptr;
    QTranslator m_french;
    bool m_frenchInstalled = false;
};
