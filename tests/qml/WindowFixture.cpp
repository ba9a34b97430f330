/*
 * Assembles the launcher's runtime, QML engine and main window over a local backend double, then
 * drives that window with synthetic mouse and key events. load() builds everything and leaves the
 * window hidden; start() calls it, ends the session restore and waits for the window to be
 * complete. The item and popup lookups and the input methods work on the window found by load(),
 * so one of the two must have succeeded first. Replacement context objects have to be registered
 * before that.
 */
#include "WindowFixture.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlProperty>
#include <QRegularExpression>
#include <QtQuickTest/quicktest.h>

#include "accounts/AuthenticationService.h"
#include "runtime/AppController.h"
#include "runtime/LauncherEngine.h"

using namespace Qt::StringLiterals;

// The module is a static library; this reference keeps its registration.
void qml_register_types_Halvern_Launcher();

WindowFixture::WindowFixture(bool startNetwork)
    : m_accounts(&m_backend)
    , m_startNetwork(startNetwork)
{
    // Taking the address is enough for the linker, so nothing is called here; volatile keeps the
    // optimizer from dropping the unused variable.
    volatile auto registerModule = &qml_register_types_Halvern_Launcher;
    Q_UNUSED(registerModule);
}

WindowFixture::~WindowFixture()
{
    // The engine goes before the runtime, because its context properties point to the runtime's
    // objects. No event loop runs at this point, so pending deleteLater() calls are carried out by
    // hand while the runtime still exists.
    m_signInPictures.reset();
    m_engine.reset();
    QCoreApplication::removeTranslator(&m_translator);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_runtime.reset();
}

void WindowFixture::failOnModuleWarnings()
{
    // Only warnings that mention the module's resource path count. Qt Test forgets the pattern
    // after each test function, so every test that wants it has to call this again.
    QTest::failOnWarning(QRegularExpression(u"qrc:/qt/qml/Halvern/Launcher/"_s));
}

bool WindowFixture::start()
{
    if (!load())
        return false;
    // A started runtime ends the restore itself.
    if (!m_startNetwork)
        m_runtime->authenticationService()->restoreRememberedSession();
    // The signed-in shell and the popups are created after the first frame.
    return QTest::qWaitFor([this] { return m_window->isVisible(); }, 20000) && QTest::qWaitForWindowExposed(m_window)
        && QTest::qWaitFor([this] { return m_window->property("deferredPartsCreated").toBool(); }, 20000);
}

bool WindowFixture::load()
{
    // A test may have started the double to serve documents naming its port.
    if (m_backend.port() == 0 && !m_backend.listen())
        return false;
    limitTextureAtlas();
    m_runtime = std::make_unique<LauncherRuntime>(m_startNetwork, m_backend.url());
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_signInPictures = preloadSignInPictures(m_engine.get());
    AppController *controller = m_runtime->appController();
    applyLanguage(qApp, controller, m_engine.get(), &m_translator);
    // The first call above translates the texts before Main is loaded, this one follows later
    // changes. With the engine as context object the connection ends with it, so the lambda cannot
    // run on a destroyed engine.
    QObject::connect(controller, &AppController::settingsChanged, m_engine.get(),
                     [this, controller] { applyLanguage(qApp, controller, m_engine.get(), &m_translator); });
    QQmlContext *context = m_engine->rootContext();
    context->setContextProperty(u"appController"_s, m_runtime->appController());
    context->setContextProperty(u"authService"_s, m_runtime->authenticationService());
    context->setContextProperty(u"contentModel"_s, m_runtime->contentModel());
    context->setContextProperty(u"systemStatusModel"_s, m_runtime->systemStatusModel());
    // Setting a name a second time replaces its object, so this loop has to follow the runtime's
    // own four. It also has to precede the loading of Main, whose bindings read these names.
    for (auto replacement = m_replacements.cbegin(); replacement != m_replacements.cend(); ++replacement)
        context->setContextProperty(replacement.key(), replacement.value());
    loadMainWindow(m_engine.get());
    if (m_engine->rootObjects().isEmpty())
        return false;
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    // A root object that is not a window gives null here and counts as a failure, as does a window
    // that shows itself already.
    return m_window && !m_window->isVisible();
}

namespace {

// Searches depth first through the visual children, which also reaches repeater delegates that
// have no QObject parent. The QObject tree is tried only when an item's visual children gave
// nothing. With duplicate names the first match wins.
QQuickItem *findItem(QQuickItem *parent, const QString &objectName)
{
    for (QQuickItem *child : parent->childItems()) {
        if (child->objectName() == objectName)
            return child;
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return parent->findChild<QQuickItem *>(objectName);
}

} // namespace

QQuickItem *WindowFixture::item(const QString &objectName) const
{
    QQuickItem *found = findItem(m_window->contentItem(), objectName);
    if (!found)
        qWarning("No item named %s in the window", qPrintable(objectName));
    return found;
}

QObject *WindowFixture::popup(const QString &objectName) const
{
    return m_window->findChild<QObject *>(objectName);
}

QString WindowFixture::addPlayer()
{
    AccountBackend::Account account;
    account.username = playerName;
    account.email = u"mira@example.net"_s;
    account.password = playerPassword;
    return m_accounts.addAccount(account);
}

bool WindowFixture::signInPlayer(int timeoutMs)
{
    AuthenticationService *auth = m_runtime->authenticationService();
    auth->signIn(playerName, playerPassword, false);
    // A session counts as settled when it is authenticated and no longer busy. A refused sign-in
    // is not told apart, it just uses up the timeout.
    return QTest::qWaitFor([auth] { return auth->authenticated() && !auth->busy(); }, timeoutMs);
}

QQuickItem *WindowFixture::popupItem(const QString &popupName, const QString &objectName) const
{
    // The popup must exist and have a content item; only the last lookup may come back null.
    return popup(popupName)->property("contentItem").value<QQuickItem *>()->findChild<QQuickItem *>(objectName);
}

QString WindowFixture::accessibleName(QObject *item)
{
    // Accessible is an attached type, so its name is resolved through the imports of the item's
    // own QML context.
    return QQmlProperty(item, u"Accessible.name"_s, qmlContext(item)).read().toString();
}

QVariant WindowFixture::property(const QString &objectName, const char *name) const
{
    QQuickItem *found = item(objectName);
    return found ? found->property(name) : QVariant();
}

void WindowFixture::click(QQuickItem *item)
{
    // A property just changed may have moved the item in a layout that is
    // only redone before the next frame; a user clicks what was drawn.
    if (!QQuickTest::qWaitForPolish(m_window))
        qWarning("the window's layout was not redone");
    // A 40 by 20 item at scene position (100, 50) is clicked at (120, 60).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void WindowFixture::typeInto(QQuickItem *field, const QString &text)
{
    // The click gives the field the focus; type() sends its keys to whatever item has it.
    click(field);
    type(text);
}

void WindowFixture::type(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A character outside the basic plane takes two UTF-16 units and must arrive in one event.
        // For a letter, an emoji and a letter, size() is 4 and the lengths are 1, 2 and 1. A high
        // surrogate at the very end is sent alone.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString unit = text.mid(i, length);
        const Qt::Key key = unit == u" "_s ? Qt::Key_Space : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Press, m_window, key, unit, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, m_window, key, unit, Qt::NoModifier);
        i += length - 1;
    }
}
