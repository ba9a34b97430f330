/*
 * Decodes the messages a client sends over the credential pipe and encodes the answers. read() is
 * given everything received so far and judges the header before it waits for the payload; a
 * complete presence update then goes through readPresence() for the fields behind its identity.
 * Answers are built on header(), either as a bare status or as a full credential response.
 * Decoding writes its result only after all checks have passed, so a refused message leaves the
 * caller's frame or presence as it was.
 */
#include "runtime/CredentialPipeFrame.h"

#include "core/TextPatterns.h"
#include <QtEndian>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Byte by byte through at(): callers have checked the size, and GCC's
// optimiser cannot prove that for a memcpy from constData().
quint16 readU16(const QByteArray &bytes, qsizetype offset)
{
    // The quint8 casts keep bytes from 0x80 up from being sign-extended where char is signed.
    // Bytes 34 12 (hex) give 0x1234.
    return quint16(quint8(bytes.at(offset)) | quint8(bytes.at(offset + 1)) << 8);
}

quint32 readU32(const QByteArray &bytes, qsizetype offset)
{
    // Each half is widened before the shift; a quint16 would be promoted to int, and an upper half
    // from 0x8000 up would shift into its sign bit.
    return quint32(readU16(bytes, offset)) | quint32(readU16(bytes, offset + 2)) << 16;
}

void writeU32(char *at, quint32 value)
{
    qToLittleEndian<quint32>(value, at);
}

// Yields exactly one byte for each QChar, with '?' for what Latin-1 lacks, so the lengths computed
// beforehand stay right.
char latin1(QChar character)
{
    return character.unicode() > 0xff ? '?' : static_cast<char>(character.unicode());
}

} // namespace

CredentialPipeFrame::ReadState CredentialPipeFrame::read(const QByteArray &received, CredentialPipeFrame &frame,
                                                         quint16 &answerType)
{
    // Set before the first return, so the caller has an answer type whatever the outcome.
    answerType = CredentialResponse;
    if (received.size() > MaxBufferedBytes)
        return ReadState::Rejected;
    // The field reads below need all twelve header bytes to be present.
    if (received.size() < HeaderSize)
        return ReadState::Incomplete;

    const quint16 version = readU16(received, 4);
    const quint16 type = readU16(received, 6);
    const quint32 length = readU32(received, 8);
    if (type == PresenceUpdate)
        answerType = PresenceAck;

    // The length must suit the type, which also bounds the whole message: at most 12 + 66 = 78
    // bytes.
    const bool lengthFits = (type == CredentialRequest && length == RequestPayloadSize)
        || (type == PresenceUpdate && length >= MinPresencePayloadSize && length <= MaxPresencePayloadSize);
    // A bad header is refused at once instead of being reported as Incomplete. It comes after the
    // type is read, so even a refused presence update gets its own answer type.
    if (std::memcmp(received.constData(), Magic, sizeof Magic) != 0 || version != Version || !lengthFits)
        return ReadState::Rejected;

    const qsizetype total = HeaderSize + static_cast<qsizetype>(length);
    if (received.size() < total)
        return ReadState::Incomplete;
    // Bytes beyond the announced payload are an error, not the start of a second message.
    if (received.size() > total)
        return ReadState::Rejected;

    // Both accepted types carry at least 40 payload bytes, so the process id (4) and launch id
    // (36) are within bounds.
    frame.messageType = type;
    frame.payload = received.mid(HeaderSize);
    frame.processId = readU32(received, HeaderSize);
    frame.launchId = QString::fromLatin1(received.constData() + HeaderSize + 4, LaunchIdSize);
    return ReadState::Complete;
}

CredentialPipeStatus CredentialPipeFrame::readPresence(const QByteArray &payload, CharacterPresence &presence)
{
    // Offsets inside the payload: 0 pid, 4 launch id, 40 name length, 41 name.
    constexpr qsizetype nameLengthAt = 4 + LaunchIdSize;
    // Ensures that the name length byte at offset 40 exists before it is read.
    if (payload.size() <= nameLengthAt)
        return CredentialPipeStatus::Malformed;
    // The total must match exactly: the fixed fields take 46 bytes, so a name of 4 needs 50 and
    // one of 20 needs 66. This makes the reads behind the name safe from overrunning.
    const int nameLength = static_cast<quint8>(payload.at(nameLengthAt));
    if (nameLength < MinCharacterNameLength || nameLength > MaxCharacterNameLength
        || payload.size() != qsizetype(MinPresencePayloadSize) + nameLength)
        return CredentialPipeStatus::Malformed;

    static const QRegularExpression namePattern = wholeValuePattern(u"[A-Za-z0-9_]{4,20}"_s);
    const qsizetype nameAt = nameLengthAt + 1;
    const QString name = QString::fromLatin1(payload.constData() + nameAt, nameLength);
    const qsizetype after = nameAt + nameLength;
    const quint16 level = readU16(payload, after);
    const quint8 characterClass = static_cast<quint8>(payload.at(after + 2));
    const quint16 morph = readU16(payload, after + 3);
    if (!namePattern.match(name).hasMatch() || level < MinLevel || level > MaxLevel
        || characterClass > MaxCharacterClass || morph > MaxMorph)
        return CredentialPipeStatus::Malformed;

    presence.name = name;
    presence.level = level;
    presence.characterClass = characterClass;
    presence.morph = morph;
    return CredentialPipeStatus::Ok;
}

// The four writes cover all twelve uninitialised bytes. The caller must add exactly payloadLength
// bytes.
QByteArray CredentialPipeFrame::header(quint16 messageType, quint32 payloadLength)
{
    QByteArray bytes(HeaderSize, Qt::Uninitialized);
    std::memcpy(bytes.data(), Magic, sizeof Magic);
    qToLittleEndian<quint16>(Version, bytes.data() + 4);
    qToLittleEndian<quint16>(messageType, bytes.data() + 6);
    qToLittleEndian<quint32>(payloadLength, bytes.data() + 8);
    return bytes;
}

QByteArray CredentialPipeFrame::statusFrame(quint16 messageType, CredentialPipeStatus status)
{
    QByteArray bytes = header(messageType, 4);
    bytes.resize(HeaderSize + 4);
    writeU32(bytes.data() + HeaderSize, static_cast<quint32>(status));
    return bytes;
}

CredentialPipeStatus CredentialPipeFrame::writeCredentialResponse(QByteArray &frame,
                                                                  const QString &accountName,
                                                                  const QString &ticket,
                                                                  const QString &language)
{
    // Latin-1 takes one byte per character, so the lengths in characters are
    // the encoded lengths.
    const qsizetype nameLength = accountName.size();
    const bool french = language == "fr"_L1;
    if (nameLength < 1 || nameLength > MaxAccountNameBytes || ticket.size() != TicketBytes
        || (!french && language != "en"_L1)) {
        frame = statusFrame(CredentialResponse, CredentialPipeStatus::InvalidRecord);
        return CredentialPipeStatus::InvalidRecord;
    }

    // Status, name length byte, name, ticket and language byte: a name of 5 gives 4 + 1 + 5 + 36 +
    // 1 = 47, a frame of 59 bytes.
    const quint32 payloadLength = static_cast<quint32>(4 + 1 + nameLength + TicketBytes + 1);
    frame = header(CredentialResponse, payloadLength);
    // Grown to full size before out is taken: a later resize could move the block, leaving out
    // dangling and a piece of the ticket in freed memory.
    frame.resize(HeaderSize + payloadLength);
    char *out = frame.data() + HeaderSize;
    writeU32(out, static_cast<quint32>(CredentialPipeStatus::Ok));
    out += 4;
    *out++ = static_cast<char>(nameLength);
    for (const QChar character : accountName)
        *out++ = latin1(character);
    // Written straight into the frame, because toLatin1() would create a second buffer holding the
    // ticket.
    for (const QChar character : ticket)
        *out++ = latin1(character);
    *out = french ? 1 : 0;
    return CredentialPipeStatus::Ok;
}
