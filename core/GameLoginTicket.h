#pragma once

#include <QMetaType>
#include <QString>

// A one-time game login ticket: the game account's user name and the token
// that lets the started client in once. The account service hands it on and
// keeps no copy; the game launch passes it to the client over the credential
// pipe.
struct GameLoginTicket
{
    // Not empty, at most maxUsernameLength characters.
    QString username;
    // A lower-case version-4 UUID, tokenLength characters.
    QString token;

    static constexpr qsizetype maxUsernameLength = 32;
    static constexpr qsizetype tokenLength = 36;
};

Q_DECLARE_METATYPE(GameLoginTicket)
