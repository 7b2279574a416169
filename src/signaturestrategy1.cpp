// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "signaturestrategy1.h"

#include "saltsettings.h"

#include <QCryptographicHash>

namespace {
const QString protocolVersion = QStringLiteral("A");
constexpr int saltSize = 32;
constexpr int digestTailSize = 4;

// Lowercase hex, two digits per byte, the high-order digit first.
QString hexDigits(const char* bytes, int size)
{
    static const char digits[] = "0123456789abcdef";
    const int digitCount = 2 * size;
    QString hex(digitCount, Qt::Uninitialized);
    QChar* out = hex.data();
    for (int k = 0; k < size; ++k) {
        const auto byte = static_cast<unsigned char>(bytes[k]);
        *out++ = QLatin1Char(digits[byte >> 4]);
        *out++ = QLatin1Char(digits[byte & 0xf]);
    }
    return hex;
}

// One hash object per thread, reset for each signature rather than built
// anew. It is not a member: the class keeps the layout it was released with,
// a host may hold one by value.
QCryptographicHash& threadHash()
{
    thread_local QCryptographicHash hash(QCryptographicHash::Sha1);
    return hash;
}
} // namespace

SignatureStrategy1::SignatureStrategy1()
    : saltBytes(inHouseCooking())
{
}

SignatureStrategy1::~SignatureStrategy1() = default;

QString SignatureStrategy1::sign(const QString& text)
{
    if (text.isEmpty())
        return QString();
    QCryptographicHash& hash = threadHash();
    hash.reset();
    hash.addData(text.toUtf8());
    hash.addData(saltBytes);
    const QByteArray digest = hash.result();
    return hexDigits(digest.constData() + digest.size() - digestTailSize, digestTailSize);
}

QString SignatureStrategy1::version() const
{
    return protocolVersion;
}

bool SignatureStrategy1::lineAuthenticated(const QString& text, const QString& signature)
{
    if (text.isEmpty())
        return false;
    return sign(text) == signature;
}

int SignatureStrategy1::signatureSize() const
{
    return 2 * digestTailSize;
}

QByteArray SignatureStrategy1::salt() const
{
    return saltBytes;
}

// A fixed in-place walk over the array, from both ends towards the middle.
// Each step reads the bytes as the previous steps left them, so the order of
// the four assignments is part of the salt's definition. Arithmetic wraps
// modulo 256.
QByteArray SignatureStrategy1::inHouseCooking()
{
    unsigned char bytes[saltSize];
    for (unsigned char& byte : bytes)
        byte = SaltSettings::fill;

    int p = saltSize - 1;
    int i = saltSize - 2;
    int j = 0;
    for (;;) {
        bytes[j] = static_cast<unsigned char>(bytes[p] + SaltSettings::offset1);
        bytes[i] = static_cast<unsigned char>(bytes[p] + SaltSettings::offset2);
        bytes[j + 1] = static_cast<unsigned char>(bytes[i] + SaltSettings::offset3);
        bytes[p - 2] = static_cast<unsigned char>(bytes[i] + SaltSettings::offset4);
        j += 2;
        i -= 2;
        if (p == 13)
            break;
        p -= 2;
    }
    return QByteArray(reinterpret_cast<const char*>(bytes), saltSize);
}
