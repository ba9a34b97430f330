/*
 * Drives the launcher's transport, credential store and service against a listening backend
 * double. start() has to succeed before service is used, because restart() is what creates the
 * three objects. signIn and waitIdle then process events until the service is no longer busy, and
 * requestsTo and requestPaths tell what reached the double. The double and its accounts outlive a
 * restart.
 */
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <memory>

#include "accounts/AuthenticationService.h"
#include "accounts/CredentialStore.h"
#include "core/HttpTransport.h"
#include "support/AccountBackend.h"
#include "support/BackendDouble.h"

// One launcher's account side (transport, credential store, service) over a
// backend double with the account endpoints. restart() throws the launcher's
// objects away and builds fresh ones over the same folders, as a new run of
// the program would.
struct AuthenticationFixture
{
    // Members are destroyed in reverse order: the service goes before the store and transport it
    // was given, and accounts goes before the backend it points to.
    BackendDouble backend;
    AccountBackend accounts{&backend};
    std::unique_ptr<HttpTransport> transport;
    std::unique_ptr<CredentialStore> store;
    std::unique_ptr<AuthenticationService> service;

    static constexpr auto installationId = "3f1c2b7a-9d4e-4a61-8b2f-0c5d6e7f8a91";

    bool start()
    {
        if (!backend.listen())
            return false;
        restart();
        return true;
    }

    void restart() { restart(backend.url()); }

    void restart(const QUrl &baseUrl)
    {
        // The service was built on raw pointers to the other two, so it goes first. All the old
        // objects are gone before a new one is made, so two stores of this fixture never overlap.
        service.reset();
        store.reset();
        transport.reset();
        transport = std::make_unique<HttpTransport>(baseUrl, QString::fromLatin1(installationId));
        store = std::make_unique<CredentialStore>();
        service = std::make_unique<AuthenticationService>(transport.get(), store.get());
    }

    // An account with a modern key; returns its id.
    QString addAccount(const QString &username, const QString &password, bool legacy = false)
    {
        AccountBackend::Account account;
        account.username = username;
        account.email = username + QStringLiteral("@example.net");
        account.password = password;
        account.legacyPassword = legacy;
        return accounts.addAccount(account);
    }

    // Runs a whole sign-in; true when it ended signed in.
    bool signIn(const QString &username, const QString &password, bool remember)
    {
        service->signIn(username, password, remember);
        // The sign-in goes on after the call returns. False can thus mean 20 seconds without an
        // end, or an end without a session.
        if (!QTest::qWaitFor([this] { return !service->busy(); }, 20000))
            return false;
        return service->authenticated();
    }

    bool waitIdle(int timeoutMs = 20000)
    {
        return QTest::qWaitFor([this] { return !service->busy(); }, timeoutMs);
    }

    QList<BackendDouble::Request> requestsTo(const QString &path) const
    {
        QList<BackendDouble::Request> matching;
        const QList<BackendDouble::Request> all = backend.requests();
        for (const BackendDouble::Request &request : all) {
            // The path has to match exactly; the backend's order is kept.
            if (request.path == path)
                matching.append(request);
        }
        return matching;
    }

    QStringList requestPaths() const
    {
        QStringList paths;
        const QList<BackendDouble::Request> all = backend.requests();
        for (const BackendDouble::Request &request : all)
            paths.append(request.path);
        return paths;
    }

    // What a fresh store finds on disk.
    static QString storedRefreshToken()
    {
        // The fixture's own store is left aside, so nothing it holds in memory can stand in for a
        // saved token. The error text is dropped.
        CredentialStore fresh;
        QString error;
        return fresh.loadRefreshToken(error);
    }

    static bool hasStoredSession()
    {
        // Only the key's presence is checked; the value is neither read nor decoded.
        QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvern"), QStringLiteral("Tarnwick"));
        return file.contains(QStringLiteral("authentication/protectedRefreshToken"));
    }

    static QJsonObject bodyOf(const BackendDouble::Request &request);
};

inline QJsonObject AuthenticationFixture::bodyOf(const BackendDouble::Request &request)
{
    // A body that is not a JSON object gives an empty object, not a failure.
    return QJsonDocument::fromJson(request.body).object();
}
