// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <signaturestrategy.h>

#include <QString>
#include <QtGlobal>

// Signs nothing: under the library signer's protocol tag, a stand-in of its
// signatures' size, the next number of a sequence, so each line differs
// like a signed one without the hashing the floors leave out.
class StandInSignature : public SignatureStrategy
{
public:
    StandInSignature();

    QString sign(const QString& text) override;
    QString version() const override { return protocol; }
    // Nothing it writes is a signature.
    bool lineAuthenticated(const QString&, const QString&) override { return false; }
    int signatureSize() const override { return size; }

private:
    QString protocol;
    int size = 0;
    quint32 signedLines = 0;
};
