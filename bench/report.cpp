// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "report.h"

#include "hostcalls.h"
#include "ledgerscenario.h"
#include "peakmemory.h"
#include "settings.h"
#include "startup.h"
#include "storagerates.h"
#include "table.h"
#include "toolaudit.h"

#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString verdict(bool passed)
{
    return passed ? QStringLiteral("pass") : QStringLiteral("MISS");
}

QString microseconds(double seconds)
{
    return number(seconds * 1e6, seconds < 1e-3 ? 1 : 0) + QStringLiteral(" µs");
}

QString transactionsPerSecond(double rate)
{
    return number(rate, 0) + QStringLiteral(" tx/s");
}

QString kibibytes(long kib)
{
    return QString::number(kib) + QStringLiteral(" KiB");
}

void addStorageRows(Table& table, const StorageRates& disk)
{
    const double ratio = disk.accounterToFloor;
    table.heading(QStringLiteral("1. Storage floor (real disk, 3 syncs per tx; medians of %1 rounds of %2 tx)")
                      .arg(disk.rounds)
                      .arg(disk.transactions));
    table.add(QStringLiteral("Accounter, end to end"), transactionsPerSecond(disk.accounter));
    table.add(QStringLiteral("Plain POSIX, same writes and syncs"), transactionsPerSecond(disk.floor));
    table.add(QStringLiteral("Ratio Accounter / POSIX"), number(ratio, 3), QStringLiteral("≥ 0.95"),
              verdict(ratio >= 0.95));
}

void addTmpfsRows(Table& table, const Settings& settings, const StorageRates& tmpfs)
{
    if (settings.tmpfsDirectory.isEmpty()) {
        table.heading(QStringLiteral("2. Library overhead (tmpfs)"));
        table.add(QStringLiteral("Accounter, end to end"), QStringLiteral("unavailable: ") + settings.tmpfsUnavailable);
        return;
    }
    table.heading(QStringLiteral("2. Library overhead (tmpfs; medians of %1 rounds of %2 tx)")
                      .arg(tmpfs.rounds)
                      .arg(tmpfs.transactions));
    table.add(QStringLiteral("Accounter, end to end"), microseconds(1 / tmpfs.accounter) + QStringLiteral(" per tx"));
    table.add(QStringLiteral("Plain POSIX, same writes and syncs"),
              microseconds(1 / tmpfs.floor) + QStringLiteral(" per tx"));
    table.add(QStringLiteral("Library time above the floor"),
              microseconds(1 / tmpfs.accounter - 1 / tmpfs.floor) + QStringLiteral(" per tx"));
    table.add(QStringLiteral("Instructions per tx, user space (callgrind)"),
              settings.instructions.isEmpty() ? QStringLiteral("not measured (run through bench/run)")
                                              : settings.instructions + QStringLiteral(" per tx"));
}

void addHostCallRows(Table& table, const CallTimes& calls)
{
    table.heading(QStringLiteral("3. Host-thread call, worker busy on the real disk (%1 calls, one per %2 µs)")
                      .arg(calls.calls)
                      .arg(calls.intervalUs, 0, 'f', 0));
    table.add(QStringLiteral("recordTransaction(), median"), number(calls.medianNs, 0) + QStringLiteral(" ns"),
              QStringLiteral("< 5000 ns"), verdict(calls.medianNs < 5000));
    table.add(QStringLiteral("recordTransaction(), 99th percentile"), number(calls.p99Ns, 0) + QStringLiteral(" ns"),
              QStringLiteral("< 50000 ns"), verdict(calls.p99Ns < 50000));
}

void addStartUpRows(Table& table, const std::vector<LedgerShape>& shapes, const std::vector<double>& seconds,
                    int repeats)
{
    table.heading(QStringLiteral("4. Start-up: constructor, median of %1 (real disk)").arg(repeats));
    for (size_t i = 0; i < shapes.size(); ++i)
        table.add(shapes[i].name, microseconds(seconds[i]));
    const double growth = seconds[2] / seconds[0];
    table.add(QStringLiteral("1 GB ledger / 1 kB ledger"), number(growth, 2) + QStringLiteral("×"),
              QStringLiteral("≤ 2×"), verdict(growth <= 2));
}

void addMemoryRows(Table& table, const Settings& settings, const PeakMemory& peak)
{
    table.heading(QStringLiteral("5. Peak resident memory (tmpfs)"));
    if (settings.tmpfsDirectory.isEmpty()) {
        table.add(QStringLiteral("Peak resident"), QStringLiteral("unavailable: ") + settings.tmpfsUnavailable);
        return;
    }
    const long growth = peak.afterLargeKiB - peak.afterSmallKiB;
    table.add(QStringLiteral("After %1 transactions").arg(settings.memorySmall), kibibytes(peak.afterSmallKiB));
    table.add(QStringLiteral("After %1 transactions").arg(settings.memoryLarge), kibibytes(peak.afterLargeKiB));
    table.add(QStringLiteral("Growth"), kibibytes(growth), QStringLiteral("≤ 1024 KiB"), verdict(growth <= 1024));
}

void addPeerRows(Table& table, const StorageRates& disk)
{
    table.heading(QStringLiteral("6. Peer: SQLite, synchronous=FULL (real disk, same rounds as 1.)"));
    table.add(QStringLiteral("SQLite WAL"), transactionsPerSecond(disk.sqliteWal));
    table.add(QStringLiteral("Ratio Accounter / SQLite WAL"),
              number(disk.accounterToSqliteWal, 2) + QStringLiteral("×"));
    table.add(QStringLiteral("SQLite rollback journal"), transactionsPerSecond(disk.sqliteRollback));
    table.add(QStringLiteral("Ratio Accounter / SQLite rollback"),
              number(disk.accounterToSqliteRollback, 2) + QStringLiteral("×"));
}

// The audit tool reads a line at a time: its peak memory must not grow with
// the ledger, and its time per MB is what an audit of a device costs.
void addToolAuditRows(Table& table, const ToolAudit& audit)
{
    constexpr long memoryGoalKiB = 64 * 1024;
    table.heading(QStringLiteral("7. Audit tool on a generated %1 MB ledger file (real disk, page cache warm)")
                      .arg(audit.ledgerMegabytes, 0, 'f', 0));
    table.add(QStringLiteral("accounting verify, time per MB"),
              number(audit.verifySeconds * 1e3 / audit.ledgerMegabytes, 2) + QStringLiteral(" ms/MB"));
    table.add(QStringLiteral("accounting verify, peak resident"), kibibytes(audit.verifyPeakKiB),
              QStringLiteral("≤ 65536 KiB"), verdict(audit.verifyPeakKiB <= memoryGoalKiB));
    table.add(QStringLiteral("accounting status, time"), number(audit.statusSeconds * 1e3, 1) + QStringLiteral(" ms"));
    table.add(QStringLiteral("accounting status, peak resident"), kibibytes(audit.statusPeakKiB),
              QStringLiteral("≤ 65536 KiB"), verdict(audit.statusPeakKiB <= memoryGoalKiB));
}

} // namespace

int runTable(const Settings& settings)
{
    using LedgerScenario::subdirectory;
    using LedgerScenario::temporaryRunDirectory;
    const std::unique_ptr<QTemporaryDir> diskRun = temporaryRunDirectory(settings.diskDirectory);
    const QString disk = diskRun->path();
    const std::unique_ptr<QTemporaryDir> tmpfsRun =
        settings.tmpfsDirectory.isEmpty() ? nullptr : temporaryRunDirectory(settings.tmpfsDirectory);
    const QString tmpfs = tmpfsRun ? tmpfsRun->path() : QString();

    std::fprintf(stderr, "Real disk (%s): Accounter, POSIX floor and SQLite side by side, %d rounds of %d\n",
                 disk.toLocal8Bit().constData(), settings.rounds, settings.diskTransactions);
    const StorageRates onDisk =
        measureOnStorage(subdirectory(disk, QStringLiteral("rates")), settings.diskTransactions, settings.rounds, true);

    const std::chrono::microseconds interval = hostCallInterval(onDisk.accounter);
    std::fprintf(stderr, "Host-thread calls on the real disk\n");
    const CallTimes calls = measureHostCalls(disk, settings.hostCalls, interval);

    std::fprintf(stderr, "Start-up\n");
    const std::vector<LedgerShape> shapes = startUpShapes();
    const std::vector<double> startUp = measureStartUp(disk, shapes, settings.startUpRepeats);

    StorageRates onTmpfs;
    PeakMemory peak;
    if (!tmpfs.isEmpty()) {
        std::fprintf(stderr, "tmpfs (%s): Accounter and POSIX floor side by side, %d rounds of %d\n",
                     tmpfs.toLocal8Bit().constData(), settings.rounds, settings.tmpfsTransactions);
        onTmpfs = measureOnStorage(subdirectory(tmpfs, QStringLiteral("rates")), settings.tmpfsTransactions,
                                   settings.rounds, false);
        std::fprintf(stderr, "Peak memory on tmpfs, %d and %d transactions\n", settings.memorySmall,
                     settings.memoryLarge);
        peak = measurePeakMemory(tmpfs, settings.memorySmall, settings.memoryLarge);
    }

    const ToolAudit audit = measureToolAudit(disk, settings.auditLedgerMegabytes);

    Table table;
    addStorageRows(table, onDisk);
    addTmpfsRows(table, settings, onTmpfs);
    addHostCallRows(table, calls);
    addStartUpRows(table, shapes, startUp, settings.startUpRepeats);
    addMemoryRows(table, settings, peak);
    addPeerRows(table, onDisk);
    addToolAuditRows(table, audit);
    table.print();
    return 0;
}
