// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "startup.h"

#include "benchsupport.h"
#include "ledgerscenario.h"
#include "statistics.h"

#include <accounter.h>

namespace {

// The constructor alone; the destructor, which only stops an idle thread, is
// left out. The median of several, the first one untimed.
double medianConstructorSeconds(const LedgerDirectories& directories, int repeats)
{
    using namespace LedgerScenario;
    std::vector<double> durations;
    // Runs repeats + 1 times because the first pass is thrown away below: 5 repeats construct six
    // times and keep five durations.
    for (int i = 0; i <= repeats; ++i) {
        const Clock::time_point start = Clock::now();
        auto* accounter = new Accounter(directories.ledger, directories.backup, serialNumber, separator, rawHeaders);
        const Clock::time_point end = Clock::now();
        delete accounter;
        if (i > 0)
            durations.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    // Picks by nearest rank, unlike Statistics::median(): four durations give rank lround(1.5) =
    // 2, the slower of the middle two. No durations give 0. The division turns nanoseconds into
    // seconds.
    return Statistics::percentile(durations, 0.5) / 1e9;
}

} // namespace

std::vector<LedgerShape> startUpShapes()
{
    constexpr qint64 megabyte = qint64(1000) * 1000;
    constexpr qint64 small = LedgerScenario::smallLedgerBytes;
    // The first and fourth entries have the same shape but must differ in name, since
    // measureStartUp() names each directory after it.
    return {
        {QStringLiteral("1 kB ledger"), small, 1},
        {QStringLiteral("100 MB ledger (sparse)"), 100 * megabyte, 1},
        {QStringLiteral("1 GB ledger (sparse)"), 1000 * megabyte, 1},
        {QStringLiteral("1 ledger file (1 kB)"), small, 1},
        {QStringLiteral("100 ledger files (1 kB each)"), small, 100},
        {QStringLiteral("1000 ledger files (1 kB each)"), small, 1000},
    };
}

std::vector<double> measureStartUp(const QString& base, const std::vector<LedgerShape>& shapes, int repeats)
{
    // The figure at index i belongs to shapes[i].
    std::vector<double> seconds;
    for (const LedgerShape& shape : shapes) {
        const LedgerDirectories directories(
            LedgerScenario::subdirectory(base, QStringLiteral("startup-") + shape.name));
        // Written once per shape, so each later construction opens what the earlier ones left
        // there.
        LedgerScenario::writeLedgerDirectories(directories, shape);
        seconds.push_back(medianConstructorSeconds(directories, repeats));
    }
    return seconds;
}
