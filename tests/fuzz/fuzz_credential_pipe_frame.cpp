// Feeds arbitrary bytes to the credential pipe's frame reader, as a local
// process could send them, and checks what the reader promises.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/CredentialPipeFrame.h"

// Runs each input through two independent checks. The bytes are first read as one frame, and the
// resulting state decides which promises about size, launch id and message type apply. The same
// bytes are then cut into three strings for the response writer, whatever the reader made of them.
// A broken promise aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray received(reinterpret_cast<const char *>(data), qsizetype(size));
    CredentialPipeFrame frame;
    quint16 answerType = 0;
    const CredentialPipeFrame::ReadState state = CredentialPipeFrame::read(received, frame, answerType);
    // Checked before the state is looked at, so a rejected or incomplete frame must name an answer
    // type too.
    if (answerType != CredentialPipeFrame::CredentialResponse && answerType != CredentialPipeFrame::PresenceAck)
        std::abort();
    if (received.size() > CredentialPipeFrame::MaxBufferedBytes && state != CredentialPipeFrame::ReadState::Rejected)
        std::abort();
    if (state == CredentialPipeFrame::ReadState::Complete) {
        // A complete frame accounts for every received byte; one trailing byte would break the
        // sum.
        if (frame.payload.size() + CredentialPipeFrame::HeaderSize != received.size()
            || frame.launchId.size() != CredentialPipeFrame::LaunchIdSize)
            std::abort();
        if (frame.messageType == CredentialPipeFrame::PresenceUpdate) {
            CharacterPresence presence;
            // A refused presence payload is no failure; the ranges bind only when the status is
            // Ok.
            if (CredentialPipeFrame::readPresence(frame.payload, presence) == CredentialPipeStatus::Ok
                && (presence.name.size() < 4 || presence.name.size() > 20 || presence.level < 1
                    || presence.level > 99 || presence.characterClass > 3 || presence.morph > 9999))
                std::abort();
        } else if (frame.messageType != CredentialPipeFrame::CredentialRequest) {
            std::abort();
        }
    }

    // The same bytes as a stored record: the answer is well-formed either way.
    const qsizetype third = received.size() / 3;
    QByteArray answer;
    // The last string takes the division's remainder: 11 bytes split into 3, 3 and 5.
    const CredentialPipeStatus status = CredentialPipeFrame::writeCredentialResponse(
        answer, QString::fromLatin1(received.left(third)), QString::fromLatin1(received.mid(third, third)),
        QString::fromLatin1(received.mid(2 * third)));
    // For 30 received bytes, Ok requires 12 + 42 + 10 = 64 bytes.
    const qsizetype expected = status == CredentialPipeStatus::Ok ? 12 + 42 + third : 16;
    if (answer.size() != expected || answer.left(4) != QByteArray("KTRB", 4))
        std::abort();
    return 0;
}
