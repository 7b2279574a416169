// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sealingrates.h"

#include "accountercontender.h"
#include "benchsupport.h"
#include "blockdevice.h"
#include "burstcontender.h"
#include "statistics.h"

#include <QString>

#include <memory>
#include <vector>

namespace {

using Sealing = AccounterContender::Sealing;
using Life = AccounterContender::Life;

// The order here has to match SealingRates::Contender, because of() uses the enum's value as an
// index. Each size gives an unsealed contender and then its sealed twin, so the sizes 1, 10 and
// 100 fill places 0 to 5 and the pair started per round takes 6 and 7.
std::vector<std::unique_ptr<LedgerContender>> lineUp()
{
    std::vector<std::unique_ptr<LedgerContender>> contenders;
    for (const int size : SealingRates::burstSizes) {
        for (const Sealing sealing : {Sealing::Off, Sealing::On})
            contenders.push_back(
                std::make_unique<BurstContender>(std::make_unique<AccounterContender>(sealing, Life::Kept), size));
    }
    contenders.push_back(std::make_unique<AccounterContender>(Sealing::Off, Life::PerRound));
    contenders.push_back(std::make_unique<AccounterContender>(Sealing::On, Life::PerRound));
    return contenders;
}

} // namespace

SealingRates::SealingRates(const QString& base, int transactions, int rounds, const BlockDevice* device)
    : roundCount(rounds)
    , transactionCount(transactions)
    , deviceFigures(device && device->found())
{
    const std::vector<std::unique_ptr<LedgerContender>> contenders = lineUp();
    // Borrowed pointers: contenders owns the objects and has to outlive the run.
    std::vector<LedgerContender*> running;
    for (const std::unique_ptr<LedgerContender>& contender : contenders)
        running.push_back(contender.get());
    result = SideBySide::run(base, running, transactions, rounds, device);
    // The kept Accounters stop here, out of every round's time.
}

double SealingRates::rate(Contender contender) const
{
    return Statistics::median(of(contender).rates);
}

double SealingRates::sealedRatio(Contender unsealed) const
{
    // Relies on each sealed contender standing right after its unsealed one: KeptBurst10 is 2, so
    // its twin is 3, KeptSealedBurst10. Pass only an unsealed contender.
    const auto sealed = static_cast<Contender>(static_cast<int>(unsealed) + 1);
    return Statistics::medianRatio(of(sealed).rates, of(unsealed).rates);
}

double SealingRates::flushesPerTransaction(Contender contender) const
{
    // Without device figures there are no samples and the median is 0, so hasDeviceFigures() tells
    // a measured zero from an absent one.
    return Statistics::median(of(contender).flushesPerTransaction);
}

const SideBySide::Rounds& SealingRates::of(Contender contender) const
{
    const auto index = static_cast<size_t>(contender);
    // Also catches sealedRatio() of the last contender, whose twin would be 8 of 8.
    if (index >= result.contenders.size())
        fail(QStringLiteral("a figure of a contender that did not run was asked for"));
    return result.contenders[index];
}
