// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sidebyside.h"

#include "benchsupport.h"
#include "blockdevice.h"
#include "fileplacements.h"
#include "ledgercontender.h"
#include "roundschedule.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <thread>

namespace SideBySide {

namespace {

double secondsFor(LedgerContender& contender, const LedgerDirectories& files, int transactions)
{
    double seconds = 0;
    if (!timeRecording(contender, files, transactions, seconds))
        fail(QStringLiteral("the %1 contender's write failed").arg(contender.name()));
    return seconds;
}

DeviceCounters countersNow(const BlockDevice* device)
{
    DeviceCounters counters;
    if (device && device->found() && !device->read(counters))
        fail(QStringLiteral("cannot read the counters of %1").arg(device->name()));
    return counters;
}

void addDeviceFigures(Rounds& rounds, const DeviceCounters& before, const DeviceCounters& after, int transactions)
{
    rounds.bytesPerTransaction.push_back(double(after.bytesWritten - before.bytesWritten) / transactions);
    rounds.flushesPerTransaction.push_back(double(after.flushes - before.flushes) / transactions);
}

// Each placement the rounds will use, with as many transactions as a round
// has, untimed: every contender starts its rounds on files it has used
// before, as a device that has been recording for a while does, and a
// database's journal has grown to the size it keeps.
void warmUp(const std::vector<LedgerContender*>& contenders, const FilePlacements& placements, int transactions,
            int rounds)
{
    const int count = static_cast<int>(contenders.size());
    // RoundSchedule moves to the next placement after every count rounds.
    const int placementsUsed = std::min(FilePlacements::count, (rounds - 1) / count + 1);
    for (int k = 0; k < count; ++k) {
        for (int placement = 0; placement < placementsUsed; ++placement)
            secondsFor(*contenders[size_t(k)], placements.files(k, placement), transactions);
    }
}

} // namespace

// Many short rounds interleave the contenders, so that a neighbour's burst
// on a shared machine lands on all of them alike.
Result run(const QString& base, const std::vector<LedgerContender*>& contenders, int transactions, int rounds,
           const BlockDevice* device)
{
    QStringList names;
    for (const LedgerContender* contender : contenders)
        names.append(contender->name());
    const FilePlacements placements(base, names);
    const int count = static_cast<int>(contenders.size());
    const bool counted = device && device->found();
    progress(QStringLiteral("warming up"));
    warmUp(contenders, placements, transactions, rounds);

    Result result;
    result.contenders.resize(contenders.size());
    for (int round = 0; round < rounds; ++round) {
        const int placement = RoundSchedule::placementOfRound(round, count);
        double firstSeconds = 0;
        for (const int k : RoundSchedule::orderOfRound(round, count)) {
            Rounds& figures = result.contenders[size_t(k)];
            const DeviceCounters before = countersNow(device);
            const double seconds = secondsFor(*contenders[size_t(k)], placements.files(k, placement), transactions);
            const DeviceCounters after = countersNow(device);
            figures.rates.push_back(transactions / seconds);
            if (counted)
                addDeviceFigures(figures, before, after, transactions);
            if (k == 0)
                firstSeconds = seconds;
        }
        if (counted) {
            const DeviceCounters before = countersNow(device);
            std::this_thread::sleep_for(std::chrono::duration<double>(firstSeconds));
            addDeviceFigures(result.quiet, before, countersNow(device), transactions);
        }
        if ((round + 1) % 5 == 0 || round + 1 == rounds)
            progress(QStringLiteral("round %1 of %2").arg(round + 1).arg(rounds));
    }
    return result;
}

} // namespace SideBySide
