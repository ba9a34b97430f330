// What SHA-256 can give on this machine at this moment: OpenSSL's EVP digest
// (the one the product uses) over buffers already in memory, on a number of
// threads that all hash at the same time. A check that reads files can come
// close to this, never above it; benchmarks print their figure against it.

#pragma once

#include <QtGlobal>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace MemoryHashLimit {

// Each thread digests its own 1 MiB buffer, 1 MiB per digest (as
// "openssl speed -evp sha256 -bytes 1048576" does), until it has hashed
// bytesPerThread. All threads start together; the time runs until the last
// one ends. Returns MiB/s over all threads, the best of rounds; 0 on failure.
inline double mebibytesPerSecond(int threads, qint64 bytesPerThread, int rounds = 3)
{
    constexpr std::size_t piece = 1048576;
    threads = std::max(1, threads);
    std::vector<std::vector<unsigned char>> buffers(static_cast<std::size_t>(threads), std::vector<unsigned char>(piece));
    for (int t = 0; t < threads; ++t) {
        quint64 state = 0x9E3779B97F4A7C15ull + quint64(t);
        for (std::size_t i = 0; i < piece; i += sizeof state) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            std::memcpy(buffers[std::size_t(t)].data() + i, &state, sizeof state);
        }
    }
    EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!sha256)
        return 0;
    const qint64 pieces = std::max<qint64>(1, bytesPerThread / qint64(piece));
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<bool> failed{false};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                EVP_MD_CTX *context = EVP_MD_CTX_new();
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int length = 0;
                ready.fetch_add(1);
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                for (qint64 i = 0; i < pieces; ++i) {
                    if (!context || EVP_DigestInit_ex(context, sha256, nullptr) != 1
                        || EVP_DigestUpdate(context, buffers[std::size_t(t)].data(), piece) != 1
                        || EVP_DigestFinal_ex(context, digest, &length) != 1) {
                        failed = true;
                        break;
                    }
                }
                EVP_MD_CTX_free(context);
            });
        }
        while (ready.load() < threads)
            std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        for (std::thread &worker : workers)
            worker.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (failed)
            break;
        best = std::max(best, double(threads) * double(pieces) / seconds);
    }
    EVP_MD_free(sha256);
    return best;
}

} // namespace MemoryHashLimit
