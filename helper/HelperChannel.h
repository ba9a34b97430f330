#pragma once

#include <QByteArray>

// One line at a time between the helper's two copies: the outer one, which
// runs as the user, and the elevated one started through pkexec, which passes
// on only standard input, output and error. Lines are short and bounded;
// anything longer, or a peer that closes, ends the conversation.
class HelperChannel
{
public:
    HelperChannel() = default;
    // Takes ownership of both descriptors (-1 for none).
    HelperChannel(int readDescriptor, int writeDescriptor, bool owned = true)
        : m_read(readDescriptor), m_write(writeDescriptor), m_owned(owned) {}
    ~HelperChannel();
    HelperChannel(const HelperChannel &) = delete;
    HelperChannel &operator=(const HelperChannel &) = delete;
    HelperChannel(HelperChannel &&other) noexcept;
    HelperChannel &operator=(HelperChannel &&other) noexcept;

    // The standard input and output of this process, not owned.
    static HelperChannel standardStreams();

    // A repair's outcome line carries a message of up to 1000 characters,
    // which JSON escapes to six bytes each when they are control characters.
    static constexpr qsizetype maximumLineBytes = 8192;

    // A line without its "\n"; false at the end of input, on a failure, on
    // an overlong line, or after timeoutMs (negative: no limit).
    bool readLine(QByteArray &line, int timeoutMs);
    bool writeLine(const QByteArray &line);

    void close();

private:
    int m_read = -1;
    int m_write = -1;
    bool m_owned = true;
    QByteArray m_buffer;
};
