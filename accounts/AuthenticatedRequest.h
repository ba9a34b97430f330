#pragma once

#include <QObject>

#include <functional>

#include "core/HttpExchange.h"

class AuthenticationService;
class HttpTransport;

// The launcher's one rule for requests that carry an access token, shared by
// every client that sends them besides AuthenticationService itself.
namespace AuthenticatedRequest {

// Sends spec through transport and hands the answer to handler, never after
// context is destroyed. A 401 answer while authentication reports signed in
// the account for which the request was sent is sent once more: at once when
// the service meanwhile holds a different, non-empty access token, otherwise
// after a successful AuthenticationService::refreshAccessToken, with the
// token then held. The answer to that resend goes to handler whatever it is.
// When the refresh fails (the service has signed the player out by then)
// refreshFailed runs instead of handler, or, when it is empty, handler gets
// the first 401 answer. A request without a token, or without a service, is
// sent once as it is.
void send(HttpTransport *transport, AuthenticationService *authentication, HttpRequestSpec spec, QObject *context,
          std::function<void(HttpResponse)> handler, std::function<void()> refreshFailed = {});

} // namespace AuthenticatedRequest
