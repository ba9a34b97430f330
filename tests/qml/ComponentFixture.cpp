/*
 * Loads a QML scene given as bytes, puts it in a real window and drives it with mouse events. The
 * constructor makes the engine and the window, show() creates the root item, and item(), settle()
 * and click() then work through the window.
 */
#include "ComponentFixture.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QTest>
#include <QSignalSpy>
#include <QBuffer>
#include <QImage>

#include "runtime/LauncherNetworkAccessManagerFactory.h"

extern void qml_register_types_Halvern_Launcher();

ComponentFixture::ComponentFixture()
{
    // The module lives in a static library: keep its registration linked in.
    volatile auto registerModule = &qml_register_types_Halvern_Launcher;
    (void)registerModule;
    // The static runs once per process, however many fixtures are made. The style must be set
    // before a Controls type is loaded.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        return true;
    }();
    (void)styled;
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_view = std::make_unique<QQuickWindow>();
}

ComponentFixture::~ComponentFixture()
{
    // Both steps run while the engine and the window still exist, since members are destroyed
    // after this body.
    setFrench(false);
    delete m_root;
}

bool ComponentFixture::show(const QByteArray &qml, const QSize &size)
{
    QQmlComponent component(&m_engine);
    component.setData(qml, QUrl(QStringLiteral("file:///scene/Scene.qml")));
    if (component.isError()) {
        qWarning().noquote() << component.errorString();
        return false;
    }
    // Creation is split so that the item is already in the window when completeCreate() runs its
    // Component.onCompleted handlers.
    QObject *object = component.beginCreate(m_engine.rootContext());
    auto *rootItem = qobject_cast<QQuickItem *>(object);
    if (!rootItem) {
        qWarning().noquote() << component.errorString();
        delete object;
        return false;
    }
    rootItem->setParentItem(m_view->contentItem());
    component.completeCreate();
    m_root = rootItem;
    m_root->setSize(size);
    m_view->resize(size);
    m_view->show();
    return QTest::qWaitForWindowExposed(m_view.get());
}

void ComponentFixture::setFrench(bool french)
{
    if (french && !m_frenchInstalled) {
        if (!m_french.load(QStringLiteral(":/i18n/tarnwick_fr.qm")))
            qWarning("French catalogue missing");
        QCoreApplication::installTranslator(&m_french);
        m_frenchInstalled = true;
    } else if (!french && m_frenchInstalled) {
        QCoreApplication::removeTranslator(&m_french);
        m_frenchInstalled = false;
    }
    // Evaluates translated bindings again, so a scene already shown changes its language.
    m_engine.retranslate();
}

QQuickItem *ComponentFixture::item(const QString &objectName) const
{
    return find(m_view->contentItem(), objectName);
}

QQuickItem *ComponentFixture::find(QQuickItem *from, const QString &objectName)
{
    // Through the visual tree: Repeater delegates and popup contents are
    // not QObject children of the items they sit in.
    if (!from)
        return nullptr;
    // The item comes before its children, depth first, so of several items with one name the first
    // met is returned.
    if (from->objectName() == objectName)
        return from;
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = find(child, objectName))
            return found;
    }
    return nullptr;
}

void ComponentFixture::settle()
{
    // A frame drawn after this call has run every pending layout pass.
    QSignalSpy swapped(m_view.get(), &QQuickWindow::frameSwapped);
    // The spy exists before the frame is asked for, so the signal cannot be missed. After ten
    // seconds without a frame there is a warning, not a failure.
    m_view->update();
    if (!swapped.wait(10000))
        qWarning("no frame was drawn");
}

void ComponentFixture::click(QQuickItem *target)
{
    settle();
    // Mapped after settle(), since a pending layout could still move the item. The target must not
    // be null, which item() returns for an unknown name.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    // The pointer comes to the item first, as a user's would.
    QTest::mouseMove(m_view.get(), centre.toPoint());
    QTest::mouseClick(m_view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void ComponentFixture::useBackend(const QUrl &backendUrl, const QByteArray &installationId)
{
    // The engine does not own the factory, so this member keeps it alive.
    m_networkFactory = std::make_unique<LauncherNetworkAccessManagerFactory>(backendUrl, installationId);
    m_engine.setNetworkAccessManagerFactory(m_networkFactory.get());
}

QByteArray ComponentFixture::picture(const QSize &size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x2d, 0x4b, 0x66));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
