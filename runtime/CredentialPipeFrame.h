#pragma once

#include <QByteArray>
#include <QString>

// Status word of every answer on the credential pipe.
enum class CredentialPipeStatus : quint32 {
    Ok = 0,
    NotBound = 1,
    Malformed = 2,
    IdentityMismatch = 3,
    UnknownLaunch = 4,
    InvalidRecord = 5,
};

// A character as a running client reports it.
struct CharacterPresence
{
    QString name;
    quint16 level = 0;
    quint8 characterClass = 0;
    quint16 morph = 0;
};

// One message of the credential pipe: a 12-byte header (the magic "KTRB",
// version, message type, payload length; integers little-endian) and its
// payload. The launcher reads requests and presence updates and writes
// credential responses and presence acknowledgements.
struct CredentialPipeFrame
{
    enum MessageType : quint16 {
        CredentialRequest = 1,
        CredentialResponse = 2,
        PresenceUpdate = 3,
        PresenceAck = 4,
    };
    enum class ReadState { Incomplete, Complete, Rejected };

    static constexpr char Magic[4] = {'K', 'T', 'R', 'B'};
    static constexpr quint16 Version = 1;
    static constexpr qsizetype HeaderSize = 12;
    // A connection may hold at most this much before it is answered.
    static constexpr qsizetype MaxBufferedBytes = 256;
    static constexpr quint32 RequestPayloadSize = 40;
    static constexpr quint32 MinPresencePayloadSize = 46;
    static constexpr quint32 MaxPresencePayloadSize = 66;
    static constexpr qsizetype LaunchIdSize = 36;
    static constexpr qsizetype MaxAccountNameBytes = 32;
    static constexpr qsizetype TicketBytes = 36;
    static constexpr int MinCharacterNameLength = 4;
    static constexpr int MaxCharacterNameLength = 20;
    static constexpr int MinLevel = 1;
    static constexpr int MaxLevel = 99;
    static constexpr int MaxCharacterClass = 3;
    static constexpr int MaxMorph = 9999;

    quint16 messageType = 0;
    quint32 processId = 0; // the sender's own claim
    QString launchId;      // Latin-1, as sent; not yet checked
    QByteArray payload;

    // Reads one client message from all that a connection has sent so far.
    // answerType is the type of the answer that belongs to it: PresenceAck
    // when the header names a presence update, else CredentialResponse (also
    // for headers that are not acceptable).
    static ReadState read(const QByteArray &received, CredentialPipeFrame &frame, quint16 &answerType);

    // The fields of a presence update after its identity; Malformed when a
    // length or value is out of range.
    static CredentialPipeStatus readPresence(const QByteArray &payload, CharacterPresence &presence);

    static QByteArray header(quint16 messageType, quint32 payloadLength);

    // A response or acknowledgement that carries its status alone.
    static QByteArray statusFrame(quint16 messageType, CredentialPipeStatus status);

    // Writes the whole successful credential response into frame, which must
    // not be shared, without any other copy of the ticket. When the record
    // cannot be encoded, frame becomes the InvalidRecord response instead and
    // that status is returned. The caller wipes frame after sending it.
    static CredentialPipeStatus writeCredentialResponse(QByteArray &frame,
                                                        const QString &accountName,
                                                        const QString &ticket,
                                                        const QString &language);
};
