// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

#include <cstddef>

struct evp_md_ctx_st;
struct evp_md_st;

// The two digests the audit computes over raw bytes, through libcrypto: its
// SHA-1 and SHA-256 use the processor's instructions for them where there
// are any, several times faster than a portable implementation, and
// checking a line neither looks a digest up nor allocates. The library
// itself signs through QCryptographicHash; both give the same digests,
// which the audit tests hold them to.
//
// An object is used by one thread at a time: each thread of a parallel
// audit has its own.
class LineAuthenticator
{
public:
    // salt: the signer's salt (SignatureStrategy1::salt()).
    explicit LineAuthenticator(const QByteArray& salt);

    // Whether signature is the signature of text as SignatureStrategy1
    // signs it: the last 4 bytes of SHA-1(text + salt), 8 lowercase hex
    // digits. An empty text authenticates nothing.
    bool authenticates(const char* text, std::size_t textSize, const char* signature, std::size_t signatureSize);

private:
    QByteArray salt;
};

// SHA-256 of a stream of bytes, fed in pieces.
class StreamDigest
{
public:
    StreamDigest();
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    void add(const char* data, std::size_t size);
    // The digest in lowercase hex; the stream is then done with.
    QByteArray hexResult() const;

private:
    evp_md_st* sha256 = nullptr;
    mutable evp_md_ctx_st* context = nullptr;
    mutable QByteArray result;
};
