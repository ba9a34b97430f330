#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "content/LauncherPoll.h"

// The backend's polls document and its answer to a poll response.
class PollDocument
{
public:
    static constexpr int maximumPolls = 10;
    static constexpr int minimumOptions = 2;
    static constexpr int maximumOptions = 10;

    // False when the document is refused as a whole; bad polls are skipped.
    static bool parse(const QByteArray &body, QList<LauncherPoll> &polls);
    // True when the backend accepted the response for exactly pollId.
    static bool isAcceptedResponse(const QByteArray &body, const QString &pollId);
};
