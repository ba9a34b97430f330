#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The "halvern-launcher" URL scheme, through which the payment pages send the
// user back to the launcher. Only the payment callbacks are accepted.

// The first argument after the program that is an acceptable payment
// callback, or none.
std::optional<QUrl> findLauncherUrlArgument(const QStringList &arguments);

bool isPaymentCallbackUrl(const QUrl &url);

// Registers the launcher as the user's handler of the scheme: the desktop
// entry "halvern-launcher.desktop" in the user's applications folder and the
// default-handler line in the user's mimeapps.list. False with error set when
// any step failed; what was written before that step stays.
bool registerLauncherUrlProtocol(const QString &executablePath, QString &error);
