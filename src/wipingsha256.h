// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>
#include <cstdint>

namespace AccountingPrivate {

// SHA-256 (FIPS 180-4) for key material: every byte of its state lives in
// this object, and the object overwrites all of it when it finishes and when
// it is dropped. Qt's hash keeps its running state and its result in memory
// of its own, which it frees without wiping; after the first block of an
// HMAC that state is as good as the key. The ledger's own bytes, which are
// no secret, are hashed with Qt's.
class WipingSha256
{
public:
    static constexpr int digestSize = 32;

    WipingSha256();
    ~WipingSha256();
    WipingSha256(const WipingSha256&) = delete;
    WipingSha256& operator=(const WipingSha256&) = delete;

    void add(const void* data, std::size_t size);
    // Writes the digest and wipes the state; the object starts afresh.
    void finish(unsigned char (&digest)[digestSize]);

private:
    void start();
    void compressBlock(const unsigned char* bytes);
    void wipeState();

    std::uint32_t state[8] = {};
    std::uint64_t length = 0; // in bytes
    unsigned char block[64] = {};
    std::size_t blockUsed = 0;
};

} // namespace AccountingPrivate
