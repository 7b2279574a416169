// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgercontender.h"

#include <memory>

class Accounter;

// The library as a host uses it: an Accounter, whose worker thread records.
class AccounterContender : public LedgerContender
{
public:
    AccounterContender();
    ~AccounterContender() override;

    void open(const LedgerDirectories& directories) override;
    bool record(const QString& rawText, int taxableAmount) override;
    void awaitRecorded() override;
    void finish() override;

private:
    std::unique_ptr<Accounter> accounter;
};
