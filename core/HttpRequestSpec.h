#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtGlobal>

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
