#pragma once

#include "content/LauncherStatusClient.h"
#include "core/HttpExchange.h"

// Hands the client an answer directly, as its transport would, so that the
// status reader can be fed far more documents than a loopback server serves.
class LauncherStatusClientTestAccess
{
public:
    static void deliver(LauncherStatusClient &client, const HttpResponse &response) { client.handleReply(response); }
};
