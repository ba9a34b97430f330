/*
 * Cuts frames off the front of a receive buffer and builds outgoing ones; take() can be repeated
 * until it returns something other than Complete, the one result that changes buffer or frame.
 */
#include "runtime/DiscordIpcFrame.h"

#include <QtEndian>

DiscordIpcFrame::ReadState DiscordIpcFrame::take(QByteArray &buffer, DiscordIpcFrame &frame)
{
    if (buffer.size() < HeaderSize)
        return ReadState::Incomplete;
    const quint32 opcode = qFromLittleEndian<quint32>(buffer.constData());
    const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 4);
    // Checked before the payload is awaited, so a caller does not keep buffering towards a refused
    // length.
    if (length > MaxPayloadBytes)
        return ReadState::Oversized;
    if (buffer.size() - HeaderSize < qsizetype(length))
        return ReadState::Incomplete;
    frame.opcode = opcode;
    frame.payload = buffer.mid(HeaderSize, length);
    buffer.remove(0, HeaderSize + length);
    return ReadState::Complete;
}

QByteArray DiscordIpcFrame::encode(quint32 opcode, const QByteArray &payload)
{
    QByteArray frame(HeaderSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(opcode, frame.data());
    qToLittleEndian<quint32>(quint32(payload.size()), frame.data() + 4);
    frame.append(payload);
    return frame;
}
