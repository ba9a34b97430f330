// What reading files and hashing them can give on this machine at this
// moment: the system calls a careful reader of 1 MiB pieces makes for each
// file (open, its status before and after, the sequential read advice for a
// file that one read does not cover, the reads, close) and OpenSSL's EVP
// digest, with nothing else: no path texts, results, errors or cache. Each
// thread takes the next file as soon as it is done with its last, as the
// installation check does. Between this and the in-memory limit lies what
// the kernel's copy from the page cache and its system calls cost, which no
// reader of files avoids.

#pragma once

#include <QtGlobal>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace BareFileHash {

// One file; false when it cannot be opened or read.
inline bool hashFile(const std::string &path, EVP_MD_CTX *context, const EVP_MD *sha256, std::vector<char> &buffer,
                     qint64 &bytes)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return false;
    struct stat before;
    bool ok = ::fstat(descriptor, &before) == 0 && EVP_DigestInit_ex(context, sha256, nullptr) == 1;
    if (ok && before.st_size > qint64(buffer.size()))
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    qint64 hashed = 0;
    while (ok && hashed != before.st_size) {
        const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        ok = EVP_DigestUpdate(context, buffer.data(), std::size_t(count)) == 1;
        hashed += count;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    struct stat after;
    ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1 && ::fstat(descriptor, &after) == 0;
    ::close(descriptor);
    bytes += hashed;
    return ok;
}

// MiB/s over all files on the given number of threads, reading pieces of
// the given size, the best of rounds; 0 when a file could not be hashed.
inline double mebibytesPerSecond(const std::vector<std::string> &paths, int threads, int rounds = 3,
                                 std::size_t piece = 1048576)
{
    threads = std::max(1, threads);
    EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!sha256)
        return 0;
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> next{0};
        std::atomic<qint64> total{0};
        std::atomic<bool> failed{false};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                std::vector<char> buffer(piece);
                EVP_MD_CTX *context = EVP_MD_CTX_new();
                qint64 bytes = 0;
                for (int index = next.fetch_add(1); context && index < int(paths.size()); index = next.fetch_add(1)) {
                    if (!hashFile(paths[std::size_t(index)], context, sha256, buffer, bytes)) {
                        failed = true;
                        break;
                    }
                }
                failed = failed || !context;
                EVP_MD_CTX_free(context);
                total += bytes;
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (failed) {
            best = 0;
            break;
        }
        best = std::max(best, double(total.load()) / 1048576.0 / seconds);
    }
    EVP_MD_free(sha256);
    return best;
}

} // namespace BareFileHash
