#pragma once

#include <QByteArray>
#include <QtGlobal>

// One frame of the Discord client's local IPC, in both directions: the
// opcode and the payload length (both unsigned 32-bit little-endian), then
// the payload, UTF-8 JSON text of at most MaxPayloadBytes.
struct DiscordIpcFrame
{
    enum Opcode : quint32 {
        Handshake = 0,
        Frame = 1,
        Ping = 3,
        Pong = 4,
    };
    enum class ReadState { Incomplete, Complete, Oversized };

    static constexpr qsizetype HeaderSize = 8;
    static constexpr quint32 MaxPayloadBytes = 65536;

    quint32 opcode = 0;
    QByteArray payload;

    // Takes the first whole frame off the front of buffer. Incomplete leaves
    // buffer as it is; Oversized means the header announces more than
    // MaxPayloadBytes, which no valid peer sends.
    static ReadState take(QByteArray &buffer, DiscordIpcFrame &frame);

    // Header and payload in one block; the caller keeps payloads within
    // MaxPayloadBytes.
    static QByteArray encode(quint32 opcode, const QByteArray &payload);
};
