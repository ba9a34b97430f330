/*
 * Sends a request and, on a 401 for the account still signed in, repeats it once with a newer
 * token. Nested callbacks carry the request copy, the handlers and the first answer from step to
 * step, so separate calls share no state here. The service is asked for its token again at each
 * step, because other clients may renew it meanwhile.
 */
#include "accounts/AuthenticatedRequest.h"

#include <QPointer>

#include "accounts/AuthenticationService.h"
#include "core/HttpTransport.h"

namespace AuthenticatedRequest {

void send(HttpTransport *transport, AuthenticationService *authentication, HttpRequestSpec spec, QObject *context,
          std::function<void(HttpResponse)> handler, std::function<void()> refreshFailed)
{
    if (!authentication || spec.bearerToken.isEmpty()) {
        transport->send(spec, context, std::move(handler));
        return;
    }
    // Becomes null if the service is destroyed before the answer arrives; the answer then goes
    // straight to handler.
    const QPointer<AuthenticationService> service(authentication);
    const QString sentToken = spec.bearerToken;
    // The request is this account's: after a sign-out and another account's
    // sign-in, its 401 is its answer, never a reason to send it again with
    // the other account's token.
    const QString sentFor = authentication->accountUsername();
    transport->send(spec, context,
                    [transport, service, spec, context, sentToken, sentFor, handler = std::move(handler),
                     refreshFailed = std::move(refreshFailed)](HttpResponse response) mutable {
        if (response.statusCode != 401 || !service || !service->authenticated()
            || service->accountUsername() != sentFor) {
            handler(std::move(response));
            return;
        }
        const QString currentToken = service->accessToken();
        // Sent with token A while another client has already renewed to B: B is tried without a
        // second refresh.
        if (!currentToken.isEmpty() && currentToken != sentToken) {
            spec.bearerToken = currentToken;
            transport->send(spec, context, std::move(handler));
            return;
        }
        // The refresh callback is not tied to context, so its lifetime is checked separately here.
        const QPointer<QObject> guard(context);
        service->refreshAccessToken([transport, service, spec, guard, handler = std::move(handler),
                                     refreshFailed = std::move(refreshFailed),
                                     first = std::move(response)](bool refreshed) mutable {
            if (!guard)
                return;
            if (refreshed && service)
                spec.bearerToken = service->accessToken();
            // Even after a successful refresh the token can be empty, when an earlier waiter ended
            // the session.
            if (!refreshed || !service || spec.bearerToken.isEmpty()) {
                if (refreshFailed)
                    refreshFailed();
                else
                    handler(std::move(first));
                return;
            }
            transport->send(spec, guard.data(), std::move(handler));
        });
    });
}

} // namespace AuthenticatedRequest
