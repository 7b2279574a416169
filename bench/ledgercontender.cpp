// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgercontender.h"

#include "benchsupport.h"
#include "ledgerscenario.h"

// Gives contenders that sync inside record() empty waits and an empty close() to inherit, and
// times a run from before open() until finish() returns, so the cost of closing stays out of the
// figure.
LedgerContender::LedgerContender(const QString& name)
    : contenderName(name)
{
}

LedgerContender::~LedgerContender() = default;

void LedgerContender::awaitRecorded() { }

void LedgerContender::finish() { }

void LedgerContender::close() { }

bool timeRecording(LedgerContender& contender, const LedgerDirectories& directories, int transactions, double& seconds)
{
    const Clock::time_point start = Clock::now();
    contender.open(directories);
    for (int i = 0; i < transactions; ++i) {
        // On a failed write seconds keeps its old value, and neither finish() nor close() is
        // called.
        if (!contender.record(LedgerScenario::sampleSale, LedgerScenario::sampleAmount))
            return false;
    }
    contender.finish();
    seconds = secondsSince(start);
    contender.close();
    return true;
}
