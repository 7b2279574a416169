// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "hostcalls.h"

#include "benchsupport.h"
#include "ledgerscenario.h"
#include "statistics.h"

#include <accounter.h>

#include <QString>

#include <algorithm>
#include <thread>

namespace {

// Times single recordTransaction() calls as the host sees them, under two loads: at a steady rate
// without waiting for the work, and one at a time with a wait and a pause between calls. Each run
// uses its own subdirectory and collects durations in nanoseconds, which summarizeCalls() reduces
// to a median and a 99th percentile.
double nanosecondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::nano>(end - start).count();
}

} // namespace

CallTimes summarizeCalls(const std::vector<double>& durationsNs, std::chrono::microseconds interval)
{
    CallTimes times;
    times.medianNs = Statistics::percentile(durationsNs, 0.5);
    times.p99Ns = Statistics::percentile(durationsNs, 0.99);
    times.calls = static_cast<int>(durationsNs.size());
    times.intervalUs = static_cast<double>(interval.count());
    return times;
}

std::chrono::microseconds hostCallInterval(double transactionsPerSecond)
{
    // A third of the time one transaction takes, in microseconds, held between 10 and 100: 10000
    // per second gives 33, 1000 gives 333 and so 100, 50000 gives 6 and so 10. The rate must be
    // above zero.
    const long thirdOfTransaction = static_cast<long>(1e6 / transactionsPerSecond / 3);
    return std::chrono::microseconds(std::clamp<long>(thirdOfTransaction, 10, 100));
}

CallTimes measureBusyHostCalls(const QString& base, int calls, std::chrono::microseconds interval)
{
    using namespace LedgerScenario;
    const LedgerDirectories directories(subdirectory(base, QStringLiteral("host-busy")));
    std::vector<double> durations;
    durations.reserve(calls);
    {
        Accounter accounter(directories.ledger, directories.backup, serialNumber, separator, rawHeaders);
        Clock::time_point next = Clock::now();
        for (int i = 0; i < calls; ++i) {
            // Deadlines advance from the previous deadline, not from the end of the call, so a
            // slow call does not lower the rate: sleep_until() returns at once for a time already
            // past.
            next += interval;
            std::this_thread::sleep_until(next);
            const Clock::time_point start = Clock::now();
            accounter.recordTransaction(sampleSale, sampleAmount);
            // The clock is read as an argument, before push_back() runs, so storing the duration
            // is not timed.
            durations.push_back(nanosecondsBetween(start, Clock::now()));
        }
    }
    return summarizeCalls(durations, interval);
}

CallTimes measureIdleHostCalls(const QString& base, int calls, std::chrono::microseconds pause)
{
    using namespace LedgerScenario;
    const LedgerDirectories directories(subdirectory(base, QStringLiteral("host-idle")));
    std::vector<double> durations;
    durations.reserve(calls);
    Accounter accounter(directories.ledger, directories.backup, serialNumber, separator, rawHeaders);
    for (int i = 0; i < calls; ++i) {
        std::this_thread::sleep_for(pause);
        const Clock::time_point start = Clock::now();
        accounter.recordTransaction(sampleSale, sampleAmount);
        durations.push_back(nanosecondsBetween(start, Clock::now()));
        // Waits outside the timed span, before the next pause begins, so the calls do not pile up
        // as in the busy run.
        accounter.waitForFinished(-1);
    }
    return summarizeCalls(durations, pause);
}
