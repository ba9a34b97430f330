// Feeds arbitrary bytes, as any process of the user posing as the Discord
// client could send them, to the IPC frame reader in pieces, as the presence
// service takes them off its socket, and checks that the frames come out
// exactly as from the whole stream at once.
// The first byte chooses the piece size (1 to 256 bytes); the rest is the
// stream.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzCheck.h"
#include "runtime/DiscordIpcFrame.h"

namespace {

struct Reading
{
    QList<DiscordIpcFrame> frames;
    bool oversized = false;
};

// Takes every whole frame off the front of buffer; false once the stream
// announced an oversized frame (the service then drops the connection).
bool takeFrames(QByteArray &buffer, Reading &reading)
{
    while (buffer.size() >= DiscordIpcFrame::HeaderSize) {
        const QByteArray before = buffer;
        const quint32 length = qFromLittleEndian<quint32>(before.constData() + 4);
        DiscordIpcFrame frame;
        switch (DiscordIpcFrame::take(buffer, frame)) {
        case DiscordIpcFrame::ReadState::Oversized:
            check(buffer == before && length > DiscordIpcFrame::MaxPayloadBytes);
            reading.oversized = true;
            return false;
        case DiscordIpcFrame::ReadState::Incomplete:
            check(buffer == before && before.size() < DiscordIpcFrame::HeaderSize + qsizetype(length));
            return true;
        case DiscordIpcFrame::ReadState::Complete:
            check(frame.payload.size() <= qsizetype(DiscordIpcFrame::MaxPayloadBytes));
            // The frame and what is left are the bytes that were there.
            check(DiscordIpcFrame::encode(frame.opcode, frame.payload) + buffer == before);
            // As the service reads an event.
            QJsonDocument::fromJson(frame.payload).object().value(QLatin1StringView("evt"));
            reading.frames.append(frame);
            break;
        }
    }
    return true;
}

bool sameFrames(const QList<DiscordIpcFrame> &a, const QList<DiscordIpcFrame> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).opcode != b.at(i).opcode || a.at(i).payload != b.at(i).payload)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = qsizetype(data[0]) + 1;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    Reading whole;
    QByteArray buffer = stream;
    takeFrames(buffer, whole);

    Reading pieces;
    QByteArray received;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        received.append(stream.mid(at, piece));
        if (!takeFrames(received, pieces))
            break;
    }
    check(whole.oversized == pieces.oversized);
    check(sameFrames(whole.frames, pieces.frames));
    if (!whole.oversized)
        check(received == buffer);
    return 0;
}
