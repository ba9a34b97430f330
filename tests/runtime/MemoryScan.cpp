#include "MemoryScan.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define MEMORY_SCAN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMORY_SCAN_ASAN 1
#endif
#endif
#ifdef MEMORY_SCAN_ASAN
#include <sanitizer/asan_interface.h>
#endif

// The scan allocates nothing on the heap until it has counted: a released
// block that still holds a copy must not be handed out again, and so
// overwritten, by the scan that is meant to find it. All it needs lives in
// one mapping of its own, which it leaves out and unmaps when done (the
// kernel clears those pages before anyone gets them again).

namespace {

struct Range
{
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool contains(std::uint64_t from, std::uint64_t to) const { return from >= start && to <= end; }
};

// AddressSanitizer's shadow describes the state of every 8 bytes of memory in
// one byte; it never holds program data, and it spans terabytes.
Range sanitizerShadow()
{
#ifdef MEMORY_SCAN_ASAN
    std::size_t scale = 0;
    std::size_t offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    constexpr std::uint64_t highestUserAddress = 0x7fffffffffffULL;
    return {offset, offset + (highestUserAddress >> scale) + 1};
#else
    return {};
#endif
}

struct Match
{
    std::uint64_t address;
    std::size_t lineAt; // the mapping's line in the maps text
    std::size_t lineLength;
    int stride;
};

class Scratch
{
public:
    static constexpr std::size_t MapsCapacity = 8 << 20;
    static constexpr std::size_t Chunk = 1 << 20;
    static constexpr std::size_t MaxMatches = 256;

    explicit Scratch(std::size_t overlap)
        : readCapacity(Chunk + overlap)
        , length(MapsCapacity + readCapacity + MaxMatches * sizeof(Match))
    {
        void *address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes = address == MAP_FAILED ? nullptr : static_cast<char *>(address);
    }
    ~Scratch()
    {
        if (bytes)
            ::munmap(bytes, length);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    bool ready() const { return bytes != nullptr; }
    Range range() const
    {
        const auto start = reinterpret_cast<std::uint64_t>(bytes);
        return {start, start + length};
    }
    char *maps() const { return bytes; }
    unsigned char *read() const { return reinterpret_cast<unsigned char *>(bytes + MapsCapacity); }
    Match *matches() const { return reinterpret_cast<Match *>(bytes + MapsCapacity + readCapacity); }

private:
    char *bytes = nullptr;
    std::size_t readCapacity;
    std::size_t length;
};

class Scanner
{
public:
    Scanner(const QByteArray &masked, quint8 key, int memory, const Scratch &scratch)
        : masked(masked)
        , key(key)
        , memory(memory)
        , scratch(scratch)
        , overlap(std::size_t(masked.size()) * 2)
    {
    }

    int found() const { return count; }
    int listed() const { return std::min(count, int(Scratch::MaxMatches)); }
    // False once a resident page could not be read: such a scan proves nothing.
    bool complete() const { return readable; }

    // Reads [start, end) in chunks; a copy that starts in one chunk and ends
    // in the next is seen in the overlap.
    void scan(std::uint64_t start, std::uint64_t end, std::size_t lineAt, std::size_t lineLength)
    {
        unsigned char *buffer = scratch.read();
        const auto first = static_cast<unsigned char>(masked.at(0) ^ key);
        for (std::uint64_t at = start; at < end; at += Scratch::Chunk) {
            const auto want = std::size_t(std::min<std::uint64_t>(Scratch::Chunk + overlap, end - at));
            const ssize_t got = ::pread(memory, buffer, want, off_t(at));
            if (got <= 0) {
                readable = false;
                return;
            }
            const auto size = std::size_t(got);
            // Matches that start in the overlap are counted by the next chunk.
            const std::size_t limit = std::min(size, Scratch::Chunk);
            for (std::size_t i = 0; i < limit; ++i) {
                if (buffer[i] != first)
                    continue;
                for (const int stride : {1, 2}) {
                    if (i + std::size_t(masked.size()) * std::size_t(stride) <= size
                        && matchesAt(buffer + i, stride))
                        note({at + i, lineAt, lineLength, stride});
                }
            }
        }
    }

private:
    bool matchesAt(const unsigned char *at, int stride) const
    {
        for (qsizetype i = 0; i < masked.size(); ++i) {
            if (at[i * stride] != static_cast<unsigned char>(masked.at(i) ^ key))
                return false;
            if (stride == 2 && at[i * 2 + 1] != 0)
                return false;
        }
        return true;
    }

    void note(const Match &match)
    {
        if (count < int(Scratch::MaxMatches))
            scratch.matches()[count] = match;
        ++count;
    }

    const QByteArray &masked;
    const quint8 key;
    const int memory;
    const Scratch &scratch;
    const std::size_t overlap;
    int count = 0;
    bool readable = true;
};

// Runs of pages that hold data (in memory or swapped out), from the page
// map; a page never touched reads as zeros and cannot hold a copy.
template<typename Visit>
bool forEachResidentRun(int pageMap, std::uint64_t start, std::uint64_t end, Visit visit)
{
    static const auto pageSize = std::uint64_t(::sysconf(_SC_PAGESIZE));
    constexpr std::uint64_t present = 1ULL << 63;
    constexpr std::uint64_t swapped = 1ULL << 62;
    constexpr std::size_t batch = 2048;
    std::uint64_t entries[batch];

    std::uint64_t runStart = 0;
    bool inRun = false;
    for (std::uint64_t page = start; page < end;) {
        const std::size_t count = std::size_t(std::min<std::uint64_t>(batch, (end - page) / pageSize));
        const ssize_t got = ::pread(pageMap, entries, count * sizeof entries[0],
                                    off_t(page / pageSize * sizeof entries[0]));
        if (got != ssize_t(count * sizeof entries[0]))
            return false;
        for (std::size_t i = 0; i < count; ++i, page += pageSize) {
            const bool resident = entries[i] & (present | swapped);
            if (resident && !inRun) {
                runStart = page;
                inRun = true;
            } else if (!resident && inRun) {
                visit(runStart, page);
                inRun = false;
            }
        }
    }
    if (inRun)
        visit(runStart, end);
    return true;
}

// The whole of /proc/self/maps, read before any of the memory it lists.
bool readMaps(char *text, std::size_t capacity, std::size_t &size)
{
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return false;
    size = 0;
    for (;;) {
        const ssize_t got = ::read(maps, text + size, capacity - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::close(maps);
            return got == 0 && size < capacity;
        }
        size += std::size_t(got);
    }
}

// "start-end perms ..." of one line of the maps text.
bool parseMapping(const char *line, const char *lineEnd, Range &range, bool &privateWritable)
{
    char *after = nullptr;
    range.start = std::strtoull(line, &after, 16);
    if (after >= lineEnd || *after != '-')
        return false;
    range.end = std::strtoull(after + 1, &after, 16);
    if (lineEnd - after < 5 || *after != ' ')
        return false;
    const char *permissions = after + 1;
    privateWritable = permissions[0] == 'r' && permissions[1] == 'w' && permissions[3] == 'p';
    return true;
}

} // namespace

int countMaskedTextInMemory(const QByteArray &masked, quint8 key, QByteArray *locations)
{
    if (masked.isEmpty())
        return 0;
    Scratch scratch(std::size_t(masked.size()) * 2);
    std::size_t mapsSize = 0;
    if (!scratch.ready() || !readMaps(scratch.maps(), Scratch::MapsCapacity, mapsSize))
        return -1;
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    const int pageMap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    bool complete = memory >= 0 && pageMap >= 0;
    Scanner scanner(masked, key, memory, scratch);
    const Range shadow = sanitizerShadow();
    const Range own = scratch.range();

    const char *text = scratch.maps();
    for (std::size_t lineAt = 0; complete && lineAt < mapsSize;) {
        const char *line = text + lineAt;
        const char *lineEnd = static_cast<const char *>(std::memchr(line, '\n', mapsSize - lineAt));
        if (!lineEnd)
            lineEnd = text + mapsSize;
        const std::size_t lineLength = std::size_t(lineEnd - line);
        Range mapping;
        bool privateWritable = false;
        if (!parseMapping(line, lineEnd, mapping, privateWritable)) {
            complete = false;
            break;
        }
        if (privateWritable && !shadow.contains(mapping.start, mapping.end)) {
            complete = forEachResidentRun(pageMap, mapping.start, mapping.end,
                                          [&](std::uint64_t from, std::uint64_t to) {
                                              // The scratch mapping may have merged with a
                                              // neighbour; only its own pages are left out.
                                              if (from < own.start)
                                                  scanner.scan(from, std::min(to, own.start), lineAt, lineLength);
                                              if (to > own.end)
                                                  scanner.scan(std::max(from, own.end), to, lineAt, lineLength);
                                          });
        }
        lineAt += lineLength + 1;
    }
    if (pageMap >= 0)
        ::close(pageMap);
    if (memory >= 0)
        ::close(memory);
    if (!complete || !scanner.complete())
        return -1;

    if (locations) {
        for (int i = 0; i < scanner.listed(); ++i) {
            const Match &match = scratch.matches()[i];
            char where[64];
            std::snprintf(where, sizeof where, "%s copy at 0x%" PRIx64 " in ",
                          match.stride == 1 ? "Latin-1" : "UTF-16", match.address);
            locations->append(where).append(text + match.lineAt, qsizetype(match.lineLength)).append('\n');
        }
    }
    return scanner.found();
}
