#pragma once

#include <cstdint>

// Who is at the other end of a connected local socket, as the kernel
// recorded it when the peer connected (SO_PEERCRED). Used where the launcher
// must know which process talks to it, not which process claims to.
namespace Platform {

struct PeerCredentials
{
    std::int64_t processId = 0;
    std::uint32_t userId = 0;
};

bool peerCredentials(int socketDescriptor, PeerCredentials &credentials, int &error);

// The effective user id of this process.
std::uint32_t currentUserId();

} // namespace Platform
