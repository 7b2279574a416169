// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "accounting_export.h"

#include <QString>

// The signing interface of the ledger. Every transaction line and every
// integrity line ends with a signature made by one strategy; version() is the
// protocol tag written into the line, so that a reader knows which strategy
// signed it.
class ACCOUNTING_EXPORT SignatureStrategy
{
public:
    SignatureStrategy() = default;
    SignatureStrategy(const SignatureStrategy&) = delete;
    SignatureStrategy& operator=(const SignatureStrategy&) = delete;

    // Returns the signature of text, or a null string for an empty text.
    virtual QString sign(const QString& text) = 0;
    virtual QString version() const = 0;
    // Whether signature is exactly sign(text); false for an empty text.
    virtual bool lineAuthenticated(const QString& text, const QString& signature) = 0;
    // Length in characters of every signature sign() returns.
    virtual int signatureSize() const = 0;
    virtual ~SignatureStrategy() = 0;
};
