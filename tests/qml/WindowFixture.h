#pragma once

#include <QHash>
#include <QPointF>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>
#include <QTranslator>

#include <memory>

#include "runtime/LauncherRuntime.h"
#include "support/AccountBackend.h"
#include "support/BackendDouble.h"

// The launcher's window over the backend double: the real composition root,
// the real module, the engine set up as the launcher sets it up.
class WindowFixture
{
public:
    // With startNetwork the runtime starts as the launcher does: status,
    // signed metadata and the remembered session are fetched at once.
    explicit WindowFixture(bool startNetwork = false);
    ~WindowFixture();

    // Before start(): Main sees `object` under the root-context name instead
    // of the runtime's own (a double of "appController" or "contentModel").
    void replaceContextObject(const QString &name, QObject *object) { m_replacements.insert(name, object); }

    // Loads Main and ends the start-up restore (nothing is remembered), so
    // the window shows, and waits until the window has created all its
    // parts. False when the window did not come up.
    bool start();
    // Loads Main only: the window stays hidden, as in the launcher's
    // validation runs. False when it could not be loaded.
    bool load();

    QQuickWindow *window() const { return m_window; }
    // The images preloadSignInPictures() made before the window was loaded.
    QObject *signInPictures() const { return m_signInPictures.get(); }
    LauncherRuntime &runtime() { return *m_runtime; }
    BackendDouble &backend() { return m_backend; }
    AccountBackend &accounts() { return m_accounts; }

    QQuickItem *item(const QString &objectName) const;
    // Popups and menus are children of the window, not of its content item.
    QObject *popup(const QString &objectName) const;
    // An item of the popup's content.
    QQuickItem *popupItem(const QString &popupName, const QString &objectName) const;
    QVariant property(const QString &objectName, const char *name) const;
    void click(QQuickItem *item);
    void typeInto(QQuickItem *field, const QString &text);
    // Types text into the focused item, one key event per code point.
    void type(const QString &text);

    static void failOnModuleWarnings();

    // The player the window tests sign in as.
    inline static const QString playerName = QStringLiteral("mira_vale");
    inline static const QString playerPassword = QStringLiteral("correct horse");
    // Registers the player with the account backend; returns its account id.
    QString addPlayer();
    // Signs the player in through the service, not the page, and waits
    // until the session has settled.
    bool signInPlayer(int timeoutMs = 20000);
    static QString accessibleName(QObject *item);

private:
    BackendDouble m_backend;
    AccountBackend m_accounts;
    std::unique_ptr<LauncherRuntime> m_runtime;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<QObject> m_signInPictures;
    QTranslator m_translator;
    QQuickWindow *m_window = nullptr;
    QHash<QString, QObject *> m_replacements;
    bool m_startNetwork = false;
};
