#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

struct LauncherPollOption
{
    QString id;
    QString label;

    friend bool operator==(const LauncherPollOption &, const LauncherPollOption &) = default;
};

struct LauncherPoll
{
    QString id;
    // As the document gives it; not checked against the request.
    QString gameId;
    QString question;
    QString description;
    // "single" or "multiple".
    QString selectionMode;
    int minimumChoices = 0;
    int maximumChoices = 0;
    bool allowFeedback = false;
    QString feedbackPrompt;
    // The reader reads no publication date; kept for the view model's maps.
    QString publishedAt;
    // "dd/MM/yyyy HH:mm" in local time, or empty.
    QString closesAt;
    bool answered = false;
    QList<LauncherPollOption> options;

    friend bool operator==(const LauncherPoll &, const LauncherPoll &) = default;
};

Q_DECLARE_METATYPE(LauncherPollOption)
Q_DECLARE_METATYPE(LauncherPoll)
