/*
 * Carries newline-ended messages over a pair of descriptors. readLine collects bytes in m_buffer
 * until a whole line is there and keeps what follows for the next call. After close, or once moved
 * from, a channel holds -1 twice, and reading and writing fail at once.
 */
#include "helper/HelperChannel.h"
#include "platform/SystemCall.h"

#include <cerrno>
#include <chrono>

#include <poll.h>
#include <unistd.h>

HelperChannel::~HelperChannel()
{
    close();
}

HelperChannel::HelperChannel(HelperChannel &&other) noexcept
    : m_read(other.m_read), m_write(other.m_write), m_owned(other.m_owned), m_buffer(std::move(other.m_buffer))
{
    // Otherwise the destructor of the moved-from channel would close descriptors that this one now
    // uses.
    other.m_read = -1;
    other.m_write = -1;
}

HelperChannel &HelperChannel::operator=(HelperChannel &&other) noexcept
{
    if (this != &other) {
        close();
        m_read = other.m_read;
        m_write = other.m_write;
        m_owned = other.m_owned;
        m_buffer = std::move(other.m_buffer);
        other.m_read = -1;
        other.m_write = -1;
    }
    return *this;
}

HelperChannel HelperChannel::standardStreams()
{
    return HelperChannel(STDIN_FILENO, STDOUT_FILENO, false);
}

bool HelperChannel::readLine(QByteArray &line, int timeoutMs)
{
    line.clear();
    if (m_read < 0)
        return false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // Searched before waiting, as one read may bring several lines: "a\nb\n" gives "a" now and
        // "b" on the next call without a poll.
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            return true;
        }
        if (m_buffer.size() > maximumLineBytes)
            return false;
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // So a timeout of 0 returns only a line that is already buffered.
            if (left <= 0)
                return false;
            wait = int(left);
        }
        pollfd entry{m_read, POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[512];
        const ssize_t count = Platform::retryInterrupted([&] { return ::read(m_read, buffer, sizeof buffer); });
        if (count < 0 && errno == EAGAIN)
            continue;
        // A count of 0 is the end of input; an unfinished line stays undelivered.
        if (count <= 0)
            return false;
        m_buffer.append(buffer, qsizetype(count));
    }
}

bool HelperChannel::writeLine(const QByteArray &line)
{
    // The peer would take an embedded newline for the end of the message.
    if (m_write < 0 || line.contains('\n'))
        return false;
    const QByteArray data = line + '\n';
    return Platform::writeAll(m_write, data.constData(), data.size());
}

void HelperChannel::close()
{
    if (m_owned) {
        if (m_read >= 0)
            ::close(m_read);
        if (m_write >= 0)
            ::close(m_write);
    }
    // A second close, such as the destructor's, then cannot hit a descriptor number reused
    // meanwhile.
    m_read = -1;
    m_write = -1;
}
