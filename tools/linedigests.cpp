// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "linedigests.h"

// SHA1_Init() and its kin are marked deprecated in libcrypto 3 in favour of
// the EVP interface, which is kept for SHA-256. For a line's SHA-1 the EVP
// interface frees and allocates its context's state on every
// initialisation and wipes it on every release: a third of the time a line
// takes. The older calls work on a context on the stack.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>

namespace {
constexpr int signatureDigits = 8;
constexpr int sha1Size = SHA_DIGEST_LENGTH;
const char hexDigits[] = "0123456789abcdef";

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
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA_CTX state;
    if (SHA1_Init(&state) != 1 || SHA1_Update(&state, text, textSize) != 1
        || SHA1_Update(&state, salt.constData(), std::size_t(salt.size())) != 1 || SHA1_Final(digest, &state) != 1)
        return false;
    // The signature is the digest's last four bytes, high digit first.
    for (int i = 0; i < signatureDigits / 2; ++i) {
        const unsigned char byte = digest[sha1Size - signatureDigits / 2 + i];
        if (signature[2 * i] != hexDigits[byte >> 4] || signature[2 * i + 1] != hexDigits[byte & 0xf])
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
