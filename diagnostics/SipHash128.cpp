/*
 * Hashes bytes under a 128-bit key by folding them, as 64-bit words, into four state words seeded
 * from that key. hash() compresses the whole words, then a final word carrying the length, and
 * draws both digest halves from the same running state. Digests compare meaningfully only under
 * one key.
 */
#include "diagnostics/SipHash128.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <cstring>

namespace {

// bits must be 1 to 63: at 0 the right shift would be by 64, which is undefined.
inline quint64 rotate(quint64 value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

struct State
{
    quint64 v0;
    quint64 v1;
    quint64 v2;
    quint64 v3;

    void round()
    {
        v0 += v1;
        v1 = rotate(v1, 13);
        v1 ^= v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotate(v1, 17);
        v1 ^= v2;
        v2 = rotate(v2, 32);
    }

    void compress(quint64 word)
    {
        v3 ^= word;
        round();
        round();
        v0 ^= word;
    }

    quint64 finish()
    {
        round();
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

} // namespace

SipHash128::Key SipHash128::randomKey()
{
    Key key;
    QRandomGenerator::system()->fillRange(key.data(), key.size());
    return key;
}

SipHash128::Digest SipHash128::hash(const Key &key, const void *data, std::size_t size)
{
    State state{0x736f6d6570736575ULL ^ key[0], 0x646f72616e646f6dULL ^ key[1] ^ 0xee, 0x6c7967656e657261ULL ^ key[0],
                0x7465646279746573ULL ^ key[1]};
    const auto *bytes = static_cast<const unsigned char *>(data);
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8)
        state.compress(qFromLittleEndian<quint64>(bytes + i));
    unsigned char last[8] = {};
    if (size > whole)
        std::memcpy(last, bytes + whole, size - whole);
    // At most seven bytes remain, so the top byte is free for the size modulo 256: 13 bytes leave
    // five here, with 13 on top.
    state.compress(qFromLittleEndian<quint64>(last) | (quint64(size) << 56));
    state.v2 ^= 0xee;
    Digest digest;
    digest[0] = state.finish();
    // Continues from the state the first finish() left, so the two halves cannot be computed in
    // the other order.
    state.v1 ^= 0xdd;
    digest[1] = state.finish();
    return digest;
}
