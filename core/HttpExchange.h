#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtGlobal>

// The two records of one exchange with the backend: what a client asks of
// HttpTransport::send and the single answer it gets back.

// One backend request as HttpTransport::send takes it.
struct HttpRequestSpec
{
    // Sent unchanged; any verb.
    QByteArray method = QByteArrayLiteral("GET");
    // Below the backend base URL, beginning with "/"; used when url is empty.
    QString path;
    // Absolute target; when set it is used instead of path (same origin only).
    QUrl url;
    QByteArray body;
    // Sent as "Authorization: Bearer <token>" when not empty.
    QString bearerToken;
    // "Content-Type" header; none when empty.
    QByteArray contentType;
    // Transfer time-out: the longest the transfer may stall, not the whole exchange.
    int timeoutMs = 10000;
    // Largest accepted response body.
    qint64 maxResponseBytes = 1048576;
};

// The single result of one HttpTransport::send.
struct HttpResponse
{
    // 0 when no status arrived, the request was refused or the answer was too large.
    int statusCode = 0;
    // Every body byte received, also with error statuses; never more than the cap.
    QByteArray body;
    // Empty exactly when the transfer succeeded at the network level.
    QString error;
    // Where the reply ended; empty for a refused request.
    QUrl url;
};
