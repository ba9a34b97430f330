#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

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
