#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTest>

#include "core/HttpExchange.h"
#include "core/HttpTransport.h"

// Sentinels that show "nothing more happened" by ordering, never by time.

// The path that sentinel round trips ask for; the backend double answers it
// with 404 and records it like any other request.
inline constexpr auto sentinelPath = "/sentinel";

// Runs the event loop until a call queued now has run: everything queued to
// this thread before it (queued signals, zero-delay invocations, deferred
// deletions posted earlier) has been delivered by then.
inline bool flushQueuedCalls(int timeoutMs = 20000)
{
    bool ran = false;
    QObject context;
    QMetaObject::invokeMethod(&context, [&ran] { ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&ran] { return ran; }, timeoutMs);
}

// One round trip through transport to its backend, after the calls already
// queued to this thread have run. Every request the code under test handed to
// the same transport before (also from such a queued call) goes out ahead of
// it, and every answer or callback it had coming is delivered ahead of this
// one's callback, so once this returns true a request or callback still
// missing never came.
inline bool roundTripThrough(HttpTransport &transport, int timeoutMs = 20000)
{
    if (!flushQueuedCalls(timeoutMs))
        return false;
    HttpRequestSpec spec;
    spec.path = QString::fromLatin1(sentinelPath);
    bool answered = false;
    QObject context;
    transport.send(spec, &context, [&answered](const HttpResponse &) { answered = true; });
    return QTest::qWaitFor([&answered] { return answered; }, timeoutMs);
}
