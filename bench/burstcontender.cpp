// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "burstcontender.h"

#include <QString>

#include <utility>

// Passes transactions on to the wrapped contender and waits after every burstSize accepted ones.
// With a size of 3, the third and sixth record() wait, and finish() waits for a seventh. The base
// class is initialized before the members, so the name is read before the pointer is moved.
BurstContender::BurstContender(std::unique_ptr<LedgerContender> contender, int burstSize)
    : LedgerContender(QStringLiteral("%1-burst-%2").arg(contender->name()).arg(burstSize))
    , contender(std::move(contender))
    , size(burstSize)
{
}

BurstContender::~BurstContender() = default;

void BurstContender::open(const LedgerDirectories& directories)
{
    inBurst = 0;
    contender->open(directories);
}

bool BurstContender::record(const QString& rawText, int taxableAmount)
{
    // A refused transaction does not count towards the burst.
    if (!contender->record(rawText, taxableAmount))
        return false;
    if (++inBurst == size)
        awaitRecorded();
    return true;
}

void BurstContender::awaitRecorded()
{
    contender->awaitRecorded();
    inBurst = 0;
}

// A round that ends inside a burst ends with its wait.
void BurstContender::finish()
{
    if (inBurst > 0)
        awaitRecorded();
    contender->finish();
}

void BurstContender::close()
{
    contender->close();
}
