#pragma once

#include <QtGlobal>

// Argon2id cost parameters the backend hands out per account.
struct PasswordKdfParameters
{
    quint32 memoryKiB = 65536;
    quint32 iterations = 3;
    quint32 parallelism = 1;
    quint32 keyLength = 32;

    static constexpr quint32 minParallelism = 1;
    static constexpr quint32 maxParallelism = 16;
    static constexpr quint32 minIterations = 1;
    static constexpr quint32 maxIterations = 16;
    static constexpr quint32 minKeyLength = 16;
    static constexpr quint32 maxKeyLength = 64;
    static constexpr quint32 minMemoryKiB = 8;
    static constexpr quint32 maxMemoryKiB = 1048576;
    // Argon2 needs at least 8 KiB per lane.
    static constexpr quint32 memoryKiBPerLane = 8;

    // The bounds, tested in this order: parallelism, iterations, key length,
    // memory range, memory per lane. Nothing outside them reaches argon2, so
    // a hostile challenge can neither make it allocate nor run for long.
    bool isValid() const
    {
        return parallelism >= minParallelism && parallelism <= maxParallelism
            && iterations >= minIterations && iterations <= maxIterations
            && keyLength >= minKeyLength && keyLength <= maxKeyLength
            && memoryKiB >= minMemoryKiB && memoryKiB <= maxMemoryKiB
            && quint64(memoryKiB) >= quint64(memoryKiBPerLane) * parallelism;
    }

    friend bool operator==(const PasswordKdfParameters &, const PasswordKdfParameters &) = default;
};
