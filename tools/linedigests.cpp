// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "linedigests.h"

// SHA1_Init() and its kin are marked deprecated in libcrypto 3 in favour of
// the EVP interface, which is kept for SHA-256. For a line's SHA-1 the EVP
// interface frees and allocates its context's state on every
// initialisation and wipes it on every release: a third of the time a line
// takes. The older calls work on a context on the stack, and
// SHA1_Transform() on whole blocks, padded here, for the lines of usual
// length.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <QtGlobal>

#include <cstring>

namespace {
constexpr int signatureDigits = 8;
constexpr int sha1Size = SHA_DIGEST_LENGTH;
constexpr std::size_t blockSize = SHA_CBLOCK;
// Lines whose text and salt fit in this many blocks with the padding.
constexpr std::size_t stackBlocks = 4;
// The padding: a 0x80 byte, and the message's length in bits in 8 bytes.
constexpr std::size_t paddingSize = 9;
const char hexDigits[] = "0123456789abcdef";

// The last word of SHA-1(text + salt), whose four bytes big-endian are the
// last four of the digest.
bool lastDigestWord(const char* text, std::size_t textSize, const QByteArray& salt, quint32& word)
{
    const auto saltSize = std::size_t(salt.size());
    const std::size_t messageSize = textSize + saltSize;
    SHA_CTX state;
    if (SHA1_Init(&state) != 1)
        return false;
    if (messageSize + paddingSize > blockSize * stackBlocks) {
        unsigned char digest[sha1Size];
        if (SHA1_Update(&state, text, textSize) != 1 || SHA1_Update(&state, salt.constData(), saltSize) != 1
            || SHA1_Final(digest, &state) != 1)
            return false;
        word = quint32(digest[16]) << 24 | quint32(digest[17]) << 16 | quint32(digest[18]) << 8 | digest[19];
        return true;
    }
    unsigned char blocks[blockSize * stackBlocks];
    const std::size_t count = (messageSize + paddingSize + blockSize - 1) / blockSize;
    const std::size_t end = count * blockSize;
    std::memcpy(blocks, text, textSize);
    std::memcpy(blocks + textSize, salt.constData(), saltSize);
    blocks[messageSize] = 0x80;
    std::memset(blocks + messageSize + 1, 0, end - messageSize - 1 - 8);
    const quint64 bits = quint64(messageSize) * 8;
    for (std::size_t i = 0; i < 8; ++i)
        blocks[end - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    for (std::size_t block = 0; block < count; ++block)
        SHA1_Transform(&state, blocks + block * blockSize);
    word = quint32(state.h4);
    return true;
}

bool started(EVP_MD_CTX* context, const EVP_MD* digest)
{
    return context && digest && EVP_DigestInit_ex(context, digest, nullptr) == 1;
}
} // namespace

LineAuthenticator::LineAuthenticator(const QByteArray& salt)
    : salt(salt)
{
}

bool LineAuthenticator::authenticates(const char* text, std::size_t textSize, const char* signature,
                                      std::size_t signatureSize)
{
    if (textSize == 0 || signatureSize != signatureDigits)
        return false;
    quint32 word = 0;
    if (!lastDigestWord(text, textSize, salt, word))
        return false;
    // The signature is the digest's last four bytes, high digit first.
    for (int digit = 0; digit < signatureDigits; ++digit) {
        if (signature[digit] != hexDigits[(word >> (28 - 4 * digit)) & 0xf])
            return false;
    }
    return true;
}

StreamDigest::StreamDigest()
    : sha256(EVP_MD_fetch(nullptr, "SHA2-256", nullptr))
    , context(EVP_MD_CTX_new())
{
    if (!started(context, sha256)) {
        EVP_MD_CTX_free(context);
        context = nullptr;
    }
}

StreamDigest::~StreamDigest()
{
    EVP_MD_CTX_free(context);
    EVP_MD_free(sha256);
}

void StreamDigest::add(const char* data, std::size_t size)
{
    if (context && size > 0 && EVP_DigestUpdate(context, data, size) != 1) {
        EVP_MD_CTX_free(context);
        context = nullptr;
    }
}

QByteArray StreamDigest::hexResult() const
{
    if (!result.isEmpty() || !context)
        return result;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context, digest, &size) == 1)
        result = QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex();
    EVP_MD_CTX_free(context);
    context = nullptr;
    return result;
}
