// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace AccountingPrivate {

// One epoch's sealing key: 32 secret bytes, and the one-way steps taken
// from it (docs/seals.md has the formulas):
//
//   next key      HMAC-SHA256(key, "libAccounting seal key evolution")
//   seal's MAC    HMAC-SHA256(key, the seal record up to its MAC)
//   key id        the first 8 bytes of SHA-256("libAccounting seal key id" || key of epoch 0)
//
// The next key tells nothing of the one before it, so a device that holds
// only the current key cannot make a seal of an earlier epoch. A key is
// overwritten when it is dropped, copies included, by a write the compiler
// may not leave out; the HMAC and the key id are computed with WipingSha256,
// on buffers that are wiped as well, so that no state a key went into is
// left behind in freed memory.
class SealKey
{
public:
    static constexpr int size = 32;
    static constexpr int keyIdSize = 8;

    SealKey() = default;
    ~SealKey();
    SealKey(const SealKey& other);
    SealKey& operator=(const SealKey& other);

    // size bytes from the system's random source (getrandom(2), or
    // /dev/urandom where the call is missing): false, and the errno in
    // error, when it gives none.
    static bool generate(SealKey& key, int& error);
    // Exactly size bytes, or 2 * size hex digits.
    static bool fromBytes(const QByteArray& bytes, SealKey& key);
    static bool fromHex(const QString& hex, SealKey& key);

    const unsigned char* bytes() const { return key; }
    bool isZero() const;
    void wipe();

    SealKey next() const;
    QByteArray mac(const QByteArray& message) const;
    QByteArray keyId() const;
    // For the verification key file, the one place a key is written out.
    QString toHex() const;

    bool operator==(const SealKey& other) const;
    bool operator!=(const SealKey& other) const { return !(*this == other); }

    // Overwrites memory that held key material; the compiler cannot leave
    // the write out.
    static void wipe(void* bytes, std::size_t count);
    static void wipe(QByteArray& bytes);

private:
    unsigned char key[size] = {};
};

} // namespace AccountingPrivate
