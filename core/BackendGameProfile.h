#pragma once

#include <QString>

// One entry of "games" in the signed launcher configuration, as accepted.
// It can only refine a game the launcher already knows (GameProfileCatalog).
struct BackendGameProfile
{
    QString id;          // trimmed; "^[a-z0-9][a-z0-9-]{0,63}$"
    QString displayName; // trimmed; 1 to 100 UTF-16 code units
    bool enabled = false;
    QString launchStrategy; // "inject-x86" or "named-pipe"
    QString defaultChannel; // "stable" or "preview"
    QString manifestId;     // as received; same pattern as id

    friend bool operator==(const BackendGameProfile &, const BackendGameProfile &) = default;
};
