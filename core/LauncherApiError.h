#pragma once

#include <QCoreApplication>
#include <QString>

#include "core/HttpExchange.h"

// The one sentence the user sees for a failed backend request: the backend's
// error code looked up in a fixed table, or one of three general texts. The
// backend's own "message" is never shown.
class LauncherApiError
{
    Q_DECLARE_TR_FUNCTIONS(LauncherApiError)

public:
    // The usable error code of the body's {"error": {"code"}}, or empty.
    static QString parse(const HttpResponse &response);
    // Never empty.
    static QString userMessage(const HttpResponse &response);
    static QString unknownErrorMessage();
};
