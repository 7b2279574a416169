// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgercontender.h"

#include <memory>

// Another contender's transactions handed over in bursts: burstSize
// record() calls back to back, then a wait until all of them are durable,
// before the next burst. A contender that syncs each transaction before
// record() returns runs its bursts as one loop.
class BurstContender : public LedgerContender
{
public:
    // Named after the contender, with the burst size.
    BurstContender(std::unique_ptr<LedgerContender> contender, int burstSize);
    ~BurstContender() override;

    int burstSize() const { return size; }

    void open(const LedgerDirectories& directories) override;
    bool record(const QString& rawText, int taxableAmount) override;
    void awaitRecorded() override;
    void finish() override;
    void close() override;

private:
    const std::unique_ptr<LedgerContender> contender;
    const int size;
    int inBurst = 0;
};
