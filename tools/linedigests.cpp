// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "linedigests.h"

#include <openssl/evp.h>

#include <cstring>

namespace {
constexpr int signatureDigits = 8;
constexpr int sha1Size = 20;
const char hexDigits[] = "0123456789abcdef";

bool started(EVP_MD_CTX* context, const EVP_MD* digest)
{
    return context && digest && EVP_DigestInit_ex(context, digest, nullptr) == 1;
}
} // namespace

LineAuthenticator::LineAuthenticator(const QByteArray& salt)
    : salt(salt)
    , sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr))
    , context(EVP_MD_CTX_new())
{
}

LineAuthenticator::~LineAuthenticator()
{
    EVP_MD_CTX_free(context);
    EVP_MD_free(sha1);
}

bool LineAuthenticator::authenticates(const char* text, std::size_t textSize, const char* signature,
                                      std::size_t signatureSize)
{
    if (textSize == 0 || signatureSize != signatureDigits)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (!started(context, sha1) || EVP_DigestUpdate(context, text, textSize) != 1
        || EVP_DigestUpdate(context, salt.constData(), std::size_t(salt.size())) != 1
        || EVP_DigestFinal_ex(context, digest, &digestSize) != 1 || digestSize != sha1Size)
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
