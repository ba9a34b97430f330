#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>

// SipHash-2-4 with its 128-bit output: a keyed hash that cannot be made to
// collide without the key, at about a third of SHA-256's cost for the short
// texts it is used on.
class SipHash128
{
public:
    using Key = std::array<quint64, 2>;
    using Digest = std::array<quint64, 2>;

    // A fresh key from the system's random source.
    static Key randomKey();

    // The digest's two words are the algorithm's two output words; written
    // little-endian, one after the other, they are its 16 output bytes.
    static Digest hash(const Key &key, const void *data, std::size_t size);
};
