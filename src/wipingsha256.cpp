// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "wipingsha256.h"

#include <cstring>

namespace AccountingPrivate {

namespace {
// Computes SHA-256 over a message handed in pieces of whatever size. add() collects bytes in a
// 64-byte block and passes each full one to compressBlock(), which folds it into the eight state
// words. finish() sends the padding through add() too, reads the digest from the state, wipes the
// object and readies it for another message. Between calls blockUsed stays below 64, which both
// add() and finish() rely on.
constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t initialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// bits must lie between 1 and 31, since 0 would shift left by 32, which is undefined. Example:
// rotating 1 by 7 gives 0x02000000.
constexpr std::uint32_t rotateRight(std::uint32_t value, int bits)
{
    return (value >> bits) | (value << (32 - bits));
}

// Assembled byte by byte, so neither the machine's byte order nor the alignment of bytes matters:
// 61 62 63 80 gives 0x61626380.
std::uint32_t readBigEndian(const unsigned char* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
        | std::uint32_t(bytes[3]);
}

void writeBigEndian(std::uint32_t value, unsigned char* bytes)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}
} // namespace

WipingSha256::WipingSha256()
{
    start();
}

WipingSha256::~WipingSha256()
{
    wipeState();
}

void WipingSha256::start()
{
    // block may keep old bytes here: with blockUsed at 0, add() overwrites all 64 before they are
    // compressed.
    std::memcpy(state, initialState, sizeof state);
    length = 0;
    blockUsed = 0;
}

// explicit_bzero() is used because a plain memset() of memory about to die may be optimised away.
// The state is left all zero, not at its initial values, so start() must run before the object
// hashes again.
void WipingSha256::wipeState()
{
    ::explicit_bzero(state, sizeof state);
    ::explicit_bzero(block, sizeof block);
    length = 0;
    blockUsed = 0;
}

void WipingSha256::add(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    length += size;
    while (size > 0) {
        // Takes the smaller of what is left and what fits. With 60 bytes in the block and 100 to
        // add, the turns take 4, 64 and 32, and the last 32 wait in the block.
        const std::size_t taken = size < sizeof block - blockUsed ? size : sizeof block - blockUsed;
        std::memcpy(block + blockUsed, bytes, taken);
        blockUsed += taken;
        bytes += taken;
        size -= taken;
        if (blockUsed == sizeof block) {
            compressBlock(block);
            blockUsed = 0;
        }
    }
}

// The padding: a one bit, zeros up to 56 bytes into the last block, then the
// message's length in bits, big-endian.
void WipingSha256::finish(unsigned char (&digest)[digestSize])
{
    // Taken before the padding, because add() counts padding bytes into length as well.
    const std::uint64_t bits = length * 8;
    const unsigned char one = 0x80;
    add(&one, 1);
    const unsigned char zero = 0;
    // A 3-byte message stands at 4 after the marker and gets 52 zeros. With 60 bytes in the block
    // it stands at 61: three zeros complete that block, and 56 more lead into another.
    while (blockUsed != 56)
        add(&zero, 1);
    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // These eight bytes fill the block exactly, which triggers the last compression; the state is
    // the digest only after this call.
    add(lengthBytes, sizeof lengthBytes);
    for (int i = 0; i < 8; ++i)
        writeBigEndian(state[i], digest + 4 * std::size_t(i));
    wipeState();
    start();
}

// The schedule and the working variables hold key material too: they live
// in this frame and are wiped before it returns.
void WipingSha256::compressBlock(const unsigned char* bytes)
{
    std::uint32_t schedule[64];
    for (int i = 0; i < 16; ++i)
        schedule[i] = readBigEndian(bytes + 4 * std::size_t(i));
    // Each word depends on earlier ones, the nearest two places back, so the order must be
    // ascending. Sums wrap modulo 2^32, as the algorithm requires.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 =
            rotateRight(schedule[i - 15], 7) ^ rotateRight(schedule[i - 15], 18) ^ (schedule[i - 15] >> 3);
        const std::uint32_t s1 =
            rotateRight(schedule[i - 2], 17) ^ rotateRight(schedule[i - 2], 19) ^ (schedule[i - 2] >> 10);
        schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
    }
    std::uint32_t v[8];
    std::memcpy(v, state, sizeof v);
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotateRight(v[4], 6) ^ rotateRight(v[4], 11) ^ rotateRight(v[4], 25);
        // Takes each bit from v[5] where v[4] has a one, and from v[6] where it has a zero.
        const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const std::uint32_t t1 = v[7] + s1 + choice + roundConstants[i] + schedule[i];
        const std::uint32_t s0 = rotateRight(v[0], 2) ^ rotateRight(v[0], 13) ^ rotateRight(v[0], 22);
        const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const std::uint32_t t2 = s0 + majority;
        // Moves from the top down so that each word is read before it is overwritten; t1 and t2
        // already hold what they need of the old values.
        v[7] = v[6];
        v[6] = v[5];
        v[5] = v[4];
        v[4] = v[3] + t1;
        v[3] = v[2];
        v[2] = v[1];
        v[1] = v[0];
        v[0] = t1 + t2;
    }
    // The result is added to the previous state, not put in its place, which chains each block to
    // those before it.
    for (int i = 0; i < 8; ++i)
        state[i] += v[i];
    ::explicit_bzero(schedule, sizeof schedule);
    ::explicit_bzero(v, sizeof v);
}

} // namespace AccountingPrivate
