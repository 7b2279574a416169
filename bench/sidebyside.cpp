// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sidebyside.h"

#include "benchsupport.h"
#include "fileplacements.h"
#include "ledgercontender.h"
#include "roundschedule.h"

#include <QString>
#include <QStringList>

namespace SideBySide {

namespace {

double secondsFor(LedgerContender& contender, const LedgerDirectories& files, int transactions)
{
    double seconds = 0;
    if (!timeRecording(contender, files, transactions, seconds))
        fail(QStringLiteral("the %1 contender's write failed").arg(contender.name()));
    return seconds;
}

} // namespace

// Many short rounds interleave the contenders, so that a neighbour's burst
// on a shared machine lands on all of them alike. Each contender first runs
// a few untimed transactions in each of its placements, creating its files.
std::vector<std::vector<double>> run(const QString& base, const std::vector<LedgerContender*>& contenders,
                                     int transactions, int rounds)
{
    QStringList names;
    for (const LedgerContender* contender : contenders)
        names.append(contender->name());
    const FilePlacements placements(base, names);
    const int count = static_cast<int>(contenders.size());
    for (int k = 0; k < count; ++k) {
        for (int placement = 0; placement < FilePlacements::count; ++placement)
            secondsFor(*contenders[size_t(k)], placements.files(k, placement), 20);
    }
    std::vector<std::vector<double>> rates(contenders.size());
    for (int round = 0; round < rounds; ++round) {
        const int placement = RoundSchedule::placementOfRound(round, count);
        for (const int k : RoundSchedule::orderOfRound(round, count)) {
            const double seconds = secondsFor(*contenders[size_t(k)], placements.files(k, placement), transactions);
            rates[size_t(k)].push_back(transactions / seconds);
        }
        if ((round + 1) % 5 == 0 || round + 1 == rounds)
            progress(QStringLiteral("round %1 of %2").arg(round + 1).arg(rounds));
    }
    return rates;
}

} // namespace SideBySide
