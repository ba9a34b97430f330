#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One line of the server status list: the login server, a world, a channel,
// or the stand-in row shown for a missing world or channel.
struct LauncherSystemStatusRow
{
    QString label;
    // 0 for the login row, worlds and "No servers"; 1 for channels and "No channels".
    int indent = 0;
    bool online = false;
};

Q_DECLARE_METATYPE(LauncherSystemStatusRow)
