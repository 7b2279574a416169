// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "accounting_export.h"

#include "signaturestrategy.h"

#include <QByteArray>

// Protocol "A": the last four bytes of SHA-1(UTF-8 text + salt), written as
// eight lowercase hex digits. The 32-byte salt is the secret of the scheme; it
// is derived at construction and never stored whole.
class ACCOUNTING_EXPORT SignatureStrategy1 : public SignatureStrategy
{
public:
    SignatureStrategy1();
    ~SignatureStrategy1() override;

    QString sign(const QString& text) override;
    QString version() const override;
    bool lineAuthenticated(const QString& text, const QString& signature) override;
    int signatureSize() const override;

    QByteArray salt() const;
    QByteArray inHouseCooking();

private:
    QByteArray saltBytes;
};
