// Runs one CredentialStore operation in a process of its own and prints the
// outcome as one JSON object on standard output; log lines go to standard
// error. The credential store tests start it to cross a restart or a user.
//
//   credential_store_probe save <token> <identity>
//   credential_store_probe load
//   credential_store_probe save-pending <username> <email> <true|false>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

#include "accounts/CredentialStore.h"

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(u"Halvern"_s);
    QCoreApplication::setApplicationName(u"Halvern Launcher"_s);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);

    CredentialStore store;
    QJsonObject result;
    QString error;
    if (arguments.size() == 3 && arguments.at(0) == u"save"_s) {
        result.insert(u"ok"_s, store.saveProtectedSession(arguments.at(1), arguments.at(2), error));
    } else if (arguments.size() == 1 && arguments.at(0) == u"load"_s) {
        result.insert(u"token"_s, store.loadRefreshToken(error));
        result.insert(u"identity"_s, store.rememberedEmail());
    } else if (arguments.size() == 4 && arguments.at(0) == u"save-pending"_s) {
        result.insert(u"ok"_s, store.savePendingRegistration(arguments.at(1), arguments.at(2),
                                                             arguments.at(3) == u"true"_s, error));
    } else {
        std::fprintf(stderr, "usage: credential_store_probe save|load|save-pending ...\n");
        return 2;
    }
    result.insert(u"error"_s, error);
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
