#include "MemoryScan.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool matchesAt(const unsigned char *at, const QByteArray &masked, quint8 key, int stride)
{
    for (qsizetype i = 0; i < masked.size(); ++i) {
        if (at[i * stride] != static_cast<unsigned char>(masked.at(i) ^ key))
            return false;
        if (stride == 2 && at[i * 2 + 1] != 0)
            return false;
    }
    return true;
}

} // namespace

int countMaskedTextInMemory(const QByteArray &masked, quint8 key)
{
    if (masked.isEmpty())
        return 0;
    std::ifstream maps("/proc/self/maps");
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (!maps || memory < 0)
        return -1;

    constexpr std::size_t chunk = 1 << 20;
    const std::size_t overlap = std::size_t(masked.size()) * 2;
    std::vector<unsigned char> buffer(chunk + overlap);
    int found = 0;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, path;
        fields >> range >> permissions >> offset >> device >> inode;
        std::getline(fields, path);
        path.erase(0, path.find_first_not_of(' '));
        if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w')
            continue;
        if (!path.empty() && path != "[heap]" && path.rfind("[stack", 0) != 0 && path.rfind("[anon", 0) != 0)
            continue;
        const std::size_t dash = range.find('-');
        const unsigned long long start = std::stoull(range.substr(0, dash), nullptr, 16);
        const unsigned long long end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The sanitizer's shadow reservations are terabytes of nothing.
        if (end - start > (1ULL << 30))
            continue;
        for (unsigned long long at = start; at < end; at += chunk) {
            const std::size_t want = std::size_t(std::min<unsigned long long>(chunk + overlap, end - at));
            const ssize_t got = ::pread(memory, buffer.data(), want, off_t(at));
            if (got <= 0)
                continue;
            const std::size_t size = std::size_t(got);
            // Matches that start in the overlap are counted by the next chunk.
            const std::size_t limit = std::min(size, chunk);
            for (std::size_t i = 0; i < limit; ++i) {
                if (buffer[i] != static_cast<unsigned char>(masked.at(0) ^ key))
                    continue;
                if (i + std::size_t(masked.size()) <= size && matchesAt(buffer.data() + i, masked, key, 1))
                    ++found;
                if (i + overlap <= size && matchesAt(buffer.data() + i, masked, key, 2))
                    ++found;
            }
        }
    }
    ::close(memory);
    return found;
}
