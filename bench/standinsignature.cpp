// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "standinsignature.h"

#include <signaturestrategy1.h>

// Takes tag and size from the library's signer once, then numbers the non-empty texts it is given.
StandInSignature::StandInSignature()
{
    const SignatureStrategy1 librarySigner;
    protocol = librarySigner.version();
    size = librarySigner.signatureSize();
}

QString StandInSignature::sign(const QString& text)
{
    static const char digits[] = "0123456789abcdef";
    if (text.isEmpty())
        return QString();
    const quint32 standIn = ++signedLines * 2654435761u;
    QString signature(size, Qt::Uninitialized);
    QChar* digit = signature.data();
    // Repeats the number's eight hex digits, lowest first, up to size: the first signature starts
    // 1b9773e9.
    for (int k = 0; k < size; ++k)
        digit[k] = QLatin1Char(digits[standIn >> 4 * (k % 8) & 0xf]);
    return signature;
}
