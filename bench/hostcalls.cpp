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
#include <vector>

std::chrono::microseconds hostCallInterval(double transactionsPerSecond)
{
    const long thirdOfTransaction = static_cast<long>(1e6 / transactionsPerSecond / 3);
    return std::chrono::microseconds(std::clamp<long>(thirdOfTransaction, 10, 100));
}

CallTimes measureHostCalls(const QString& base, int calls, std::chrono::microseconds interval)
{
    using namespace LedgerScenario;
    const LedgerDirectories directories(subdirectory(base, QStringLiteral("host")));
    std::vector<double> durations;
    durations.reserve(calls);
    {
        Accounter accounter(directories.ledger, directories.backup, serialNumber, separator, rawHeaders);
        Clock::time_point next = Clock::now();
        for (int i = 0; i < calls; ++i) {
            next += interval;
            std::this_thread::sleep_until(next);
            const Clock::time_point start = Clock::now();
            accounter.recordTransaction(sampleSale, sampleAmount);
            const Clock::time_point end = Clock::now();
            durations.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    }
    CallTimes times;
    times.medianNs = Statistics::percentile(durations, 0.5);
    times.p99Ns = Statistics::percentile(durations, 0.99);
    times.calls = calls;
    times.intervalUs = static_cast<double>(interval.count());
    return times;
}
