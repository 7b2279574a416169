// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sealkey.h"

#include "wipingsha256.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace AccountingPrivate {

namespace {
constexpr int blockSize = 64; // SHA-256's
const QByteArray evolutionLabel = QByteArrayLiteral("libAccounting seal key evolution");
const QByteArray keyIdLabel = QByteArrayLiteral("libAccounting seal key id");

QByteArray rawBytes(const unsigned char* bytes, int count)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), count);
}

// HMAC-SHA256 (RFC 2104) with a key shorter than the block: the key padded
// with zeros, then once XOR 0x36 in front of the message and once XOR 0x5c in
// front of the inner digest. Every buffer that a key's bytes reach is wiped.
void hmac(const unsigned char* key, const QByteArray& message, unsigned char (&result)[WipingSha256::digestSize])
{
    unsigned char pad[blockSize] = {};
    unsigned char innerDigest[WipingSha256::digestSize];
    WipingSha256 hash;
    for (int i = 0; i < blockSize; ++i)
        pad[i] = static_cast<unsigned char>((i < SealKey::size ? key[i] : 0) ^ 0x36);
    hash.add(pad, sizeof pad);
    hash.add(message.constData(), size_t(message.size()));
    hash.finish(innerDigest);
    for (int i = 0; i < blockSize; ++i)
        pad[i] = static_cast<unsigned char>((i < SealKey::size ? key[i] : 0) ^ 0x5c);
    hash.add(pad, sizeof pad);
    hash.add(innerDigest, sizeof innerDigest);
    hash.finish(result);
    SealKey::wipe(pad, sizeof pad);
    SealKey::wipe(innerDigest, sizeof innerDigest);
}

bool readUrandom(unsigned char* buffer, int count, int& error)
{
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        error = errno;
        return false;
    }
    int done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, buffer + done, size_t(count - done));
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n == -1 ? errno : EIO;
            ::close(fd);
            return false;
        }
        done += int(n);
    }
    ::close(fd);
    return true;
}
} // namespace

SealKey::~SealKey()
{
    wipe();
}

SealKey::SealKey(const SealKey& other)
{
    std::memcpy(key, other.key, size);
}

SealKey& SealKey::operator=(const SealKey& other)
{
    if (this != &other)
        std::memcpy(key, other.key, size);
    return *this;
}

// getrandom() without flags waits until the system's pool was seeded once,
// then never again.
bool SealKey::generate(SealKey& key, int& error)
{
    int done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(key.key + done, size_t(size - done), 0);
        if (n == -1 && errno == EINTR)
            continue;
        if (n == -1 && errno == ENOSYS)
            return readUrandom(key.key, size, error);
        if (n <= 0) {
            error = n == -1 ? errno : EIO;
            key.wipe();
            return false;
        }
        done += int(n);
    }
    return true;
}

bool SealKey::fromBytes(const QByteArray& bytes, SealKey& key)
{
    if (bytes.size() != size)
        return false;
    std::memcpy(key.key, bytes.constData(), size);
    return true;
}

bool SealKey::fromHex(const QString& hex, SealKey& key)
{
    if (hex.size() != qsizetype(2) * size)
        return false;
    for (int i = 0; i < 2 * size; ++i) {
        const QChar digit = hex.at(i);
        if (!((digit >= QLatin1Char('0') && digit <= QLatin1Char('9'))
              || (digit >= QLatin1Char('a') && digit <= QLatin1Char('f'))))
            return false;
    }
    QByteArray decoded = QByteArray::fromHex(hex.toLatin1());
    const bool ok = fromBytes(decoded, key);
    wipe(decoded);
    return ok;
}

bool SealKey::isZero() const
{
    unsigned char any = 0;
    for (const unsigned char byte : key)
        any |= byte;
    return any == 0;
}

void SealKey::wipe()
{
    wipe(key, size);
}

QByteArray SealKey::mac(const QByteArray& message) const
{
    unsigned char result[WipingSha256::digestSize];
    hmac(key, message, result);
    QByteArray code(reinterpret_cast<const char*>(result), int(sizeof result));
    wipe(result, sizeof result);
    return code;
}

// The next key is made in its own buffer: no copy of it is left anywhere.
SealKey SealKey::next() const
{
    SealKey evolved;
    static_assert(WipingSha256::digestSize == size, "a key is one digest");
    hmac(key, evolutionLabel, evolved.key);
    return evolved;
}

QByteArray SealKey::keyId() const
{
    unsigned char digest[WipingSha256::digestSize];
    WipingSha256 hash;
    hash.add(keyIdLabel.constData(), size_t(keyIdLabel.size()));
    hash.add(key, size);
    hash.finish(digest);
    QByteArray id(reinterpret_cast<const char*>(digest), keyIdSize);
    wipe(digest, sizeof digest);
    return id;
}

QString SealKey::toHex() const
{
    QByteArray hex = rawBytes(key, size).toHex();
    QString text = QString::fromLatin1(hex);
    wipe(hex);
    return text;
}

bool SealKey::operator==(const SealKey& other) const
{
    return std::memcmp(key, other.key, size) == 0;
}

void SealKey::wipe(void* bytes, std::size_t count)
{
    ::explicit_bzero(bytes, count);
}

// A buffer shared with another QByteArray is that one's to wipe: writing
// through data() would detach, and overwrite a copy.
void SealKey::wipe(QByteArray& bytes)
{
    if (bytes.isDetached() && !bytes.isEmpty())
        wipe(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace AccountingPrivate
