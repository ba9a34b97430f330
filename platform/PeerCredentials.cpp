/*
 * Asks the kernel for a socket peer's process and user ids, and reports this process's own
 * effective user id.
 */
#include "platform/PeerCredentials.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

bool peerCredentials(int socketDescriptor, PeerCredentials &credentials, int &error)
{
    error = 0;
    if (socketDescriptor < 0) {
        error = EBADF;
        return false;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        error = errno;
        return false;
    }
    // Any other length means the kernel did not fill exactly one ucred, so credentials is left as
    // it was.
    if (length != sizeof peer) {
        error = EPROTO;
        return false;
    }
    credentials.processId = peer.pid;
    credentials.userId = peer.uid;
    return true;
}

std::uint32_t currentUserId()
{
    return static_cast<std::uint32_t>(::geteuid());
}

} // namespace Platform
