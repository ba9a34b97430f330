#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QUrl>

#include <memory>

// Loads the window's documents from the source tree into a test window that
// carries the launcher's palette, so a document sees the same `theme` /
// `hostWindow` members it gets from the main window.
class QmlHarness
{
public:
    QmlHarness() : m_engine(std::make_unique<QQmlEngine>()) {}

    QQmlContext *context() const { return m_engine->rootContext(); }
    QQmlEngine *engine() const { return m_engine.get(); }

    // `body` is QML placed inside the palette window (id `window`).
    bool load(const QByteArray &body, const QByteArray &windowMembers = {})
    {
        const QByteArray source = QByteArrayLiteral(
            "import QtQuick\nimport QtQuick.Controls\n"
            "Window {\n id: window\n width: 1240\n height: 720\n visible: true\n")
            + palette() + windowMembers + body + QByteArrayLiteral("\n}\n");
        QQmlComponent component(m_engine.get());
        component.setData(source, QUrl::fromLocalFile(componentsDir() + QStringLiteral("/Harness.qml")));
        QObject *root = component.create();
        m_window.reset(qobject_cast<QQuickWindow *>(root));
        if (!m_window) {
            delete root;
            qWarning().noquote() << component.errorString();
            return false;
        }
        return QTest::qWaitForWindowExposed(m_window.get());
    }

    QQuickWindow *window() const { return m_window.get(); }

    // Delegates made by repeaters have no QObject parent: the visual tree
    // is searched as well.
    template<typename T = QQuickItem>
    T *find(const QString &name) const
    {
        if (!m_window)
            return nullptr;
        if (T *found = m_window->findChild<T *>(name))
            return found;
        return findIn<T>(m_window->contentItem(), name);
    }

    template<typename T>
    static T *findIn(QQuickItem *item, const QString &name)
    {
        for (QQuickItem *child : item->childItems()) {
            if (child->objectName() == name)
                if (T *found = qobject_cast<T *>(child))
                    return found;
            if (T *found = child->findChild<T *>(name))
                return found;
            if (T *found = findIn<T>(child, name))
                return found;
        }
        return nullptr;
    }

    QPoint centreOf(QQuickItem *item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    void click(QQuickItem *item)
    {
        // A property just changed may have moved the item in a layout that
        // is only redone before the next frame; a user clicks what was drawn.
        if (!QQuickTest::qWaitForPolish(m_window.get()))
            qWarning("the window's layout was not redone");
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(item));
    }

    // QTest's keyClicks serves widgets only.
    void type(const QString &text)
    {
        for (const QChar character : text) {
            const auto key = character.isLetterOrNumber() && character.unicode() < 128
                ? Qt::Key(character.toUpper().unicode()) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Click, m_window.get(), key, QString(character), Qt::NoModifier);
        }
    }

    // Calls `method` on the popup named `name` and waits until it is open.
    bool openPopup(const QString &name, const char *method = "open") const
    {
        QObject *popup = find<QObject>(name);
        if (!popup || !QMetaObject::invokeMethod(popup, method))
            return false;
        return QTest::qWaitFor([popup] { return popup->property("opened").toBool(); });
    }

    // The ways a user dismisses an open popup: its own close or cancel
    // button, Escape, or a press on the window outside the popup.
    enum class Dismissal { Button, Escape, PressOutside };

    // False when the button is not there.
    bool dismissPopup(Dismissal how, const QString &buttonName = {})
    {
        switch (how) {
        case Dismissal::Button:
            if (QQuickItem *button = find(buttonName)) {
                click(button);
                return true;
            }
            return false;
        case Dismissal::Escape:
            QTest::keyClick(m_window.get(), Qt::Key_Escape);
            return true;
        case Dismissal::PressOutside:
            QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
            return true;
        }
        return false;
    }

    // Dismisses the popup and waits until it is hidden.
    bool closePopup(QObject *popup, Dismissal how, const QString &buttonName = {})
    {
        return popup && dismissPopup(how, buttonName)
            && QTest::qWaitFor([popup] { return !popup->property("visible").toBool(); });
    }

    // Two moves: a window that has not seen the pointer yet takes the first
    // one as the pointer's arrival, not as a move over the item.
    void hover(QQuickItem *item)
    {
        QTest::mouseMove(m_window.get(), QPoint(1, 1));
        QTest::mouseMove(m_window.get(), centreOf(item));
    }

    // The documents, with a stand-in for each document they use that this
    // tree does not hold yet.
    static QString componentsDir()
    {
        static QTemporaryDir dir;
        static const bool filled = [] {
            for (const char *folder : {HALVERN_QML_COMPONENTS_DIR, HALVERN_QML_STAND_INS_DIR}) {
                const QDir from(QString::fromUtf8(folder));
                for (const QString &name : from.entryList({QStringLiteral("*.qml")}, QDir::Files))
                    QFile::copy(from.filePath(name), dir.filePath(name));
            }
            return true;
        }();
        Q_UNUSED(filled);
        return dir.path();
    }

    static QByteArray palette()
    {
        return QByteArrayLiteral(
            "readonly property color orange: \"#0c70db\"\n"
            "readonly property color orangeHot: \"#000c46\"\n"
            "readonly property color goldHover: \"#3696ee\"\n"
            "readonly property color goldInk: \"#ffffff\"\n"
            "readonly property color cream: \"#ffffff\"\n"
            "readonly property color heroTitleGold: \"#feec9a\"\n"
            "readonly property color heroSubtitleBlue: \"#d3e3f1\"\n"
            "readonly property color muted: \"#8cbbd2\"\n"
            "readonly property color placeholder: \"#8cbbd2\"\n"
            "readonly property color label: \"#cac158\"\n"
            "readonly property color panel: \"#2f7dbb\"\n"
            "readonly property color pineDeep: \"#2c2c2e\"\n"
            "readonly property color pine: \"#2d4b66\"\n"
            "readonly property color pineRaised: \"#37617c\"\n"
            "readonly property color pineBorder: \"#5593a8\"\n"
            "readonly property color leaf: \"#2f7dbb\"\n"
            "readonly property color sky: \"#8cbbd2\"\n"
            "readonly property color disabledSurface: \"#37617c\"\n"
            "readonly property color disabledText: \"#8cbbd2\"\n"
            "readonly property color danger: \"#b65449\"\n"
            "readonly property color windowGlass: \"#2f7dbb\"\n"
            "readonly property color windowInner: \"#2d4b66\"\n"
            "readonly property color bevelDark: \"#000000\"\n"
            "readonly property color bevelLight: \"#ffffff\"\n"
            "readonly property int cornerRadius: 2\n"
            "readonly property int frameOuterRadius: 4\n"
            "readonly property int frameInnerRadius: 2\n"
            "readonly property int frameSurfaceRadius: 1\n"
            "readonly property string displayFontFamily: \"Arial\"\n");
    }

    // The members `calls` (read back by calls() below) and `record(name)`,
    // through which the window and the doubles note what was called.
    static QByteArray callRecorder()
    {
        return QByteArrayLiteral("property var calls: []\n"
                                 "function record(name) { calls = calls.concat([name]) }\n");
    }

private:
    std::unique_ptr<QQmlEngine> m_engine;
    // Declared after the engine: the window goes first.
    std::unique_ptr<QQuickWindow> m_window;
};

// What the tests read back from a document.

inline QString accessible(QObject *item, const char *property)
{
    for (QObject *child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child->property(property).toString();
    }
    return {};
}

inline QString accessibleName(QObject *item)
{
    return accessible(item, "name");
}

inline QStringList calls(const QmlHarness &harness)
{
    return harness.window()->property("calls").toStringList();
}

inline QString textOf(const QmlHarness &harness, const QString &name)
{
    QQuickItem *item = harness.find(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}
