// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "report.h"

#include "barewakeup.h"
#include "benchsupport.h"
#include "blockdevice.h"
#include "hostcalls.h"
#include "ledgerscenario.h"
#include "peakmemory.h"
#include "sealingrates.h"
#include "settings.h"
#include "startup.h"
#include "storagerates.h"
#include "table.h"
#include "toolaudit.h"

#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Long enough for the worker's thread to be waiting again, and for its core
// to have gone idle, as between two sales at a till.
constexpr std::chrono::microseconds idlePause(500);

// The goals the table states.
constexpr double storageRatioGoal = 0.95;
constexpr double idleCallGoal = 1.5; // times the bare wake-up
// Limits in nanoseconds, compared with a strict less-than. The idle goal is a ratio instead and
// may be met exactly.
constexpr double busyCallGoalNs = 2000;
constexpr double busyCallP99GoalNs = 50000;
// Group commit: sales per second at bursts of 10 and 100, times SQLite's
// (WAL, synchronous=FULL) at the same bursts.
constexpr double burst10Goal = 1.0;
constexpr double burst100Goal = 3.0;
// Bursts of 100 against the one-batch best: a burst must share a batch.
constexpr double burst100OfOneBatchGoal = 0.6;
// Sealing at the default interval: sales with seals at least 1 / 1.02 as
// fast as without.
constexpr double sealingGoal = 1 / 1.02;

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString verdict(bool passed)
{
    return passed ? QStringLiteral("pass") : QStringLiteral("MISS");
}

// One decimal below a millisecond, none from there on: 0.00025 s gives "250.0 µs" and 0.0042 s
// gives "4200 µs".
QString microseconds(double seconds)
{
    return number(seconds * 1e6, seconds < 1e-3 ? 1 : 0) + QStringLiteral(" µs");
}

QString nanoseconds(double ns)
{
    return number(ns, 0) + QStringLiteral(" ns");
}

// Two decimals below 10 and one from there on, so 1.5 gives "1.50×" and 12.34 gives "12.3×".
QString times(double ratio)
{
    return number(ratio, ratio < 10 ? 2 : 1) + QStringLiteral("×");
}

QString kibibytes(long kib)
{
    return QString::number(kib) + QStringLiteral(" KiB");
}

// The time is the inverse of the rate: 2000 transactions a second reads "2000 tx/s, 500.0 µs per
// tx".
QString rateAndTime(double rate)
{
    return number(rate, 0) + QStringLiteral(" tx/s, ") + microseconds(1 / rate) + QStringLiteral(" per tx");
}

// A storage the rows are measured on: the real disk, or the journaled image.
struct Storage
{
    // runTable() initialises this struct by position, so a member added or moved here changes what
    // its braces fill.
    QString title;
    QString description;
    // The rates and the sealing figures are both constructed with a pointer to this device, so it
    // has to be filled before them.
    std::optional<BlockDevice> device;
    // Empty when the storage was not measured. addStorageSections() checks this before the row
    // functions dereference it.
    std::optional<StorageRates> rates;
    // The reason shown in place of the figures. It may be set even for a storage that was
    // measured, and is then not printed.
    QString unavailable;
    std::optional<SealingRates> sealing;
};

// Pairs a contender with its label, so that a group of rows is one loop over an array and the
// array's order is the order in the table.
struct Named
{
    Contender contender;
    const char* name;
};

// Shared by the storage rows and the device rows, so that both sections list the same contenders
// in the same order.
const Named durableContenders[] = {
    {Contender::Accounter, "Accounter, the round's requests handed over back to back (batched)"},
    {Contender::ProtocolFloor, "Protocol floor: plain POSIX, the library's reads, writes and 3 syncs"},
    {Contender::PhysicalFloor, "Physical floor: one durable append (write + fdatasync)"},
    {Contender::SqliteWalFull, "SQLite WAL, synchronous=FULL"},
    {Contender::SqliteRollbackFull, "SQLite rollback journal, synchronous=FULL"},
    {Contender::SqliteWalNormal, "SQLite WAL, synchronous=NORMAL: NOT durable per commit"},
};

// The two floors are left out because they are what these rows are compared with.
const Named comparedToFloors[] = {
    {Contender::Accounter, "Accounter"},
    {Contender::SqliteWalFull, "SQLite WAL, FULL"},
    {Contender::SqliteRollbackFull, "SQLite rollback, FULL"},
    {Contender::SqliteWalNormal, "SQLite WAL, NORMAL (not durable per commit)"},
};

// The labels carry no burst size; addBurstRows() appends it from burstSizeOf().
const Named bursts[] = {
    {Contender::AccounterBurst1, "Accounter"},
    {Contender::AccounterBurst10, "Accounter"},
    {Contender::AccounterBurst100, "Accounter"},
    {Contender::SqliteWalFullBurst1, "SQLite WAL, FULL"},
    {Contender::SqliteWalFullBurst10, "SQLite WAL, FULL"},
    {Contender::SqliteWalFullBurst100, "SQLite WAL, FULL"},
};

// Derives the size from the enumerator's place. The burst contenders must follow one another from
// AccounterBurst1 on, each group running through the sizes in the order of burstSizes. With three
// sizes, the contender 4 places after the first gets 4 % 3 = 1, the second size. Contenders
// outside the burst groups must not be passed: the index would be negative or meaningless.
int burstSizeOf(Contender contender)
{
    const int index = static_cast<int>(contender);
    const int first = static_cast<int>(Contender::AccounterBurst1);
    return burstSizes[size_t((index - first) % int(burstSizes.size()))];
}

// Ratios of time, the contender's over the floor's, so a figure above 1 means slower than that
// floor.
QString againstFloors(const StorageRates& rates, Contender contender)
{
    return times(rates.timeRatio(contender, Contender::ProtocolFloor)) + QStringLiteral(" protocol floor, ")
        + times(rates.timeRatio(contender, Contender::PhysicalFloor)) + QStringLiteral(" physical floor");
}

void addStorageRows(Table& table, int section, const Storage& storage)
{
    const StorageRates& rates = *storage.rates;
    table.heading(QStringLiteral("%1. Storage: %2, %3 (medians of %4 rounds of %5 tx, all side by side)")
                      .arg(section)
                      .arg(storage.title, storage.description)
                      .arg(rates.rounds())
                      .arg(rates.transactions()));
    for (const Named& row : durableContenders) {
        QString name = QString::fromUtf8(row.name);
        // The record's size is known only from the measurement, so it is added to the fixed label
        // here.
        if (row.contender == Contender::PhysicalFloor)
            name += QStringLiteral(" of %1 B").arg(rates.physicalRecordBytes());
        table.add(name, rateAndTime(rates.rate(row.contender)));
    }
    // The verdict uses the unrounded ratio while the table shows three decimals: 0.9496 is printed
    // as 0.950 and still reads MISS.
    const double ratio = rates.rateRatio(Contender::Accounter, Contender::ProtocolFloor);
    table.add(QStringLiteral("Rate, Accounter / protocol floor"), number(ratio, 3),
              QStringLiteral("≥ %1").arg(storageRatioGoal), verdict(ratio >= storageRatioGoal));
    table.add(QStringLiteral("Time per tx, physical floor / protocol floor"),
              times(rates.timeRatio(Contender::PhysicalFloor, Contender::ProtocolFloor)));
    for (const Named& row : comparedToFloors)
        table.add(QStringLiteral("Time per tx, %1").arg(QString::fromUtf8(row.name)),
                  againstFloors(rates, row.contender));
    table.add(QStringLiteral("Time per tx, Accounter / SQLite WAL FULL"),
              times(rates.timeRatio(Contender::Accounter, Contender::SqliteWalFull)));
}

// storageSection serves only the heading, where it points to the section whose rounds these
// figures share. Nothing is measured again for the bursts.
void addBurstRows(Table& table, int section, int storageSection, const Storage& storage)
{
    const StorageRates& rates = *storage.rates;
    table.heading(QStringLiteral("%1. Bursts: %2 (same rounds as %3.): n calls back to back, then a wait for all")
                      .arg(section)
                      .arg(storage.title)
                      .arg(storageSection));
    for (const Named& row : bursts) {
        table.add(QStringLiteral("%1, bursts of %2").arg(QString::fromUtf8(row.name)).arg(burstSizeOf(row.contender)),
                  rateAndTime(rates.rate(row.contender)) + QStringLiteral(", ")
                      + times(rates.timeRatio(row.contender, Contender::ProtocolFloor))
                      + QStringLiteral(" protocol floor"));
    }
    // The label takes its burst size from the accounter argument alone, so both contenders passed
    // must have the same burst size.
    const auto burstGoal = [&](Contender accounter, Contender sqlite, double goal) {
        const double ratio = rates.rateRatio(accounter, sqlite);
        table.add(QStringLiteral("Rate at bursts of %1, Accounter / SQLite WAL FULL").arg(burstSizeOf(accounter)),
                  number(ratio, 2), QStringLiteral("≥ %1").arg(goal), verdict(ratio >= goal));
    };
    burstGoal(Contender::AccounterBurst10, Contender::SqliteWalFullBurst10, burst10Goal);
    burstGoal(Contender::AccounterBurst100, Contender::SqliteWalFullBurst100, burst100Goal);
    // The best a burst can do is one batch for all of it: what the round's
    // requests handed over back to back reach, batches of up to 128.
    for (const Contender accounter : {Contender::AccounterBurst10, Contender::AccounterBurst100}) {
        const double ratio = rates.rateRatio(accounter, Contender::Accounter);
        // Both bursts get a row, but only the one of 100 has a goal. The row for 10 leaves the
        // goal and verdict columns blank.
        const bool hundred = accounter == Contender::AccounterBurst100;
        table.add(QStringLiteral("Rate at bursts of %1, Accounter / back to back (the one-batch best)")
                      .arg(burstSizeOf(accounter)),
                  number(ratio, 2), hundred ? QStringLiteral("≥ %1").arg(burst100OfOneBatchGoal) : QString(),
                  hundred ? verdict(ratio >= burst100OfOneBatchGoal) : QString());
    }
}

// The flushes are left out when the device does not count them, so that the row doesn't show a
// figure with no meaning. Otherwise 12288 bytes and 3 flushes read "12288 B, 3.00 flushes".
QString deviceWrites(double bytes, double flushes, bool countsFlushes)
{
    QString text = number(bytes, 0) + QStringLiteral(" B");
    if (countsFlushes)
        text += QStringLiteral(", ") + number(flushes, 2) + QStringLiteral(" flushes");
    return text;
}

void addDeviceRows(Table& table, int section, int storageSection, const Storage& storage)
{
    const StorageRates& rates = *storage.rates;
    const BlockDevice& device = *storage.device;
    // The storage itself was measured in this case, so the reason comes from the device and not
    // from storage.unavailable. The section keeps its number and gets a single row.
    if (!rates.hasDeviceFigures()) {
        table.heading(QStringLiteral("%1. Device writes per tx: %2").arg(section).arg(storage.title));
        table.add(QStringLiteral("Written to the device"), QStringLiteral("unavailable: ") + device.unavailable());
        return;
    }
    table.heading(QStringLiteral("%1. Device writes per tx: %2, /sys/block/%3/stat (same rounds as %4.; medians)")
                      .arg(section)
                      .arg(storage.title, device.name())
                      .arg(storageSection));
    for (const Named& row : durableContenders)
        table.add(QString::fromUtf8(row.name),
                  deviceWrites(rates.bytesPerTransaction(row.contender), rates.flushesPerTransaction(row.contender),
                               device.countsFlushes()));
    // What the device writes while none of the contenders run, scaled to one Accounter
    // transaction's time. It gives the background against which the rows above are read; the
    // argument is the quantile, 0.5 here and 0.9 below.
    table.add(QStringLiteral("Quiet, nothing of ours running, per Accounter tx of the same time: median"),
              deviceWrites(rates.quietBytesPerTransaction(0.5), rates.quietFlushesPerTransaction(0.5),
                           device.countsFlushes()));
    table.add(QStringLiteral("Quiet, the same: 90th percentile of the rounds"),
              deviceWrites(rates.quietBytesPerTransaction(0.9), rates.quietFlushesPerTransaction(0.9),
                           device.countsFlushes()));
}

// Uses up three section numbers whether or not there are figures, so the later sections keep
// theirs. With firstSection 4, the storage rows are 4, the bursts 5 and the device writes 6.
void addStorageSections(Table& table, int firstSection, const Storage& storage)
{
    if (!storage.rates) {
        table.heading(QStringLiteral("%1.–%2. Storage, bursts and device writes: %3")
                          .arg(firstSection)
                          .arg(firstSection + 2)
                          .arg(storage.title));
        table.add(QStringLiteral("All rows"), QStringLiteral("skipped: ") + storage.unavailable);
        return;
    }
    addStorageRows(table, firstSection, storage);
    addBurstRows(table, firstSection + 1, firstSection, storage);
    addDeviceRows(table, firstSection + 2, firstSection, storage);
}

// Makes two comparisons of sealed against unsealed: an Accounter kept open, at three burst sizes
// and with a goal, and one started and stopped each round, with a ratio but no goal.
void addSealingRows(Table& table, int section, const Storage& storage)
{
    using Sealed = SealingRates::Contender;
    if (!storage.sealing) {
        table.heading(QStringLiteral("%1. Sealing: %2").arg(section).arg(storage.title));
        table.add(QStringLiteral("All rows"), QStringLiteral("skipped: ") + storage.unavailable);
        return;
    }
    const SealingRates& rates = *storage.sealing;
    table.heading(QStringLiteral("%1. Sealing: %2 (medians of %3 rounds of %4 tx, side by side): seals at the default "
                                 "interval (every 100 writes or 15 minutes) against none")
                      .arg(section)
                      .arg(storage.title)
                      .arg(rates.rounds())
                      .arg(rates.transactions()));
    // Gives an empty text when there are no device figures, so the rows below can append it
    // without a check of their own.
    const auto flushes = [&](Sealed contender) {
        return rates.hasDeviceFigures()
            ? QStringLiteral(", %1 flushes").arg(number(rates.flushesPerTransaction(contender), 3))
            : QString();
    };
    // The index into this array also picks from SealingRates::burstSizes, so the two must keep the
    // same order and this one must not grow longer than the other.
    const Sealed kept[] = {Sealed::KeptBurst1, Sealed::KeptBurst10, Sealed::KeptBurst100};
    for (size_t i = 0; i < std::size(kept); ++i) {
        const Sealed off = kept[i];
        // The sealed contender is taken to be the enumerator right after its unsealed one. A value
        // inserted between the two in SealingRates::Contender would compare the wrong pair without
        // any compile error.
        const auto on = static_cast<Sealed>(static_cast<int>(off) + 1);
        const int size = SealingRates::burstSizes[i];
        table.add(QStringLiteral("Accounter kept open, bursts of %1, no seals").arg(size),
                  rateAndTime(rates.rate(off)) + flushes(off));
        table.add(QStringLiteral("Accounter kept open, bursts of %1, sealed").arg(size),
                  rateAndTime(rates.rate(on)) + flushes(on));
        // sealedRatio() is asked with the unsealed contender of the pair. The goal is about
        // 0.98039 and is printed as 0.980, so a ratio of 0.9802 reads MISS although both columns
        // show 0.980.
        const double ratio = rates.sealedRatio(off);
        table.add(QStringLiteral("Rate at bursts of %1, sealed / no seals").arg(size), number(ratio, 3),
                  QStringLiteral("≥ %1 (1/1.02)").arg(number(sealingGoal, 3)), verdict(ratio >= sealingGoal));
    }
    table.add(QStringLiteral("Accounter started and stopped each round (batched), no seals"),
              rateAndTime(rates.rate(Sealed::StartedAndStopped)) + flushes(Sealed::StartedAndStopped));
    table.add(QStringLiteral("Accounter started and stopped each round (batched), sealed: a shutdown seal per round"),
              rateAndTime(rates.rate(Sealed::StartedAndStoppedSealed)) + flushes(Sealed::StartedAndStoppedSealed));
    table.add(QStringLiteral("Rate, started and stopped, sealed / no seals"),
              number(rates.sealedRatio(Sealed::StartedAndStopped), 3));
}

// Has no Storage to go with it, so an empty optional is explained by the reason in the settings.
// The section number is written into the heading and has to fit between those runTable() passes to
// the others.
void addTmpfsRows(Table& table, const Settings& settings, const std::optional<StorageRates>& tmpfs)
{
    if (!tmpfs) {
        table.heading(QStringLiteral("7. Library overhead (tmpfs)"));
        table.add(QStringLiteral("Accounter, end to end"), QStringLiteral("unavailable: ") + settings.tmpfsUnavailable);
        return;
    }
    const double accounter = tmpfs->rate(Contender::Accounter);
    const double floor = tmpfs->rate(Contender::ProtocolFloor);
    table.heading(QStringLiteral("7. Library overhead (tmpfs; medians of %1 rounds of %2 tx)")
                      .arg(tmpfs->rounds())
                      .arg(tmpfs->transactions()));
    table.add(QStringLiteral("Accounter, end to end"), microseconds(1 / accounter) + QStringLiteral(" per tx"));
    table.add(QStringLiteral("Protocol floor, same writes and syncs"),
              microseconds(1 / floor) + QStringLiteral(" per tx"));
    // Subtracts times, not rates: 20000 and 25000 transactions a second are 50.0 and 40.0 µs,
    // which leaves 10.0 µs for the library. The figure is negative if the Accounter came out
    // faster than the floor.
    table.add(QStringLiteral("Library time above the protocol floor"),
              microseconds(1 / accounter - 1 / floor) + QStringLiteral(" per tx"));
    // This count is not measured here. It arrives as text in the settings, and an empty text means
    // that nobody supplied it.
    table.add(QStringLiteral("Instructions per tx, user space (callgrind)"),
              settings.instructions.isEmpty() ? QStringLiteral("not measured (run through bench/run)")
                                              : settings.instructions + QStringLiteral(" per tx"));
}

// The first two members time bare wake-ups, the last two recordTransaction() with the worker idle
// and busy. The bare ones are the yardstick for the idle one.
struct HostCalls
{
    CallTimes eventfd;
    CallTimes conditionVariable;
    CallTimes idle;
    CallTimes busy;
};

QString medianAndP99(const CallTimes& calls)
{
    return nanoseconds(calls.medianNs) + QStringLiteral(" (99th percentile ") + nanoseconds(calls.p99Ns)
        + QStringLiteral(")");
}

void addHostCallRows(Table& table, const HostCalls& calls)
{
    // The count is read from the idle calls but stands for all four kinds, which holds because
    // measureHostCalls() passes the same number to each.
    table.heading(QStringLiteral("8. Host-thread call, real disk (%1 calls each; idle: a %2 µs pause before each, "
                                 "busy: one per %3 µs)")
                      .arg(calls.idle.calls)
                      .arg(calls.idle.intervalUs, 0, 'f', 0)
                      .arg(calls.busy.intervalUs, 0, 'f', 0));
    table.add(QStringLiteral("Bare wake-up: eventfd write to a thread blocked reading it"),
              medianAndP99(calls.eventfd));
    table.add(QStringLiteral("Bare wake-up: mutex, counter, condition_variable notify_one"),
              medianAndP99(calls.conditionVariable));
    // Judged against a wake-up timed in the same run, so the goal moves with the machine: 6000 ns
    // against a bare 5000 ns is 1.20× and passes. Only the eventfd variant counts here; the
    // condition variable's row is for information.
    const double idleRatio = calls.idle.medianNs / calls.eventfd.medianNs;
    table.add(QStringLiteral("recordTransaction(), worker idle: median"),
              nanoseconds(calls.idle.medianNs) + QStringLiteral(", ") + times(idleRatio)
                  + QStringLiteral(" the eventfd wake-up"),
              QStringLiteral("≤ %1× eventfd wake-up").arg(idleCallGoal), verdict(idleRatio <= idleCallGoal));
    table.add(QStringLiteral("recordTransaction(), worker idle: 99th percentile"), nanoseconds(calls.idle.p99Ns));
    // The busy goals are fixed times and do not depend on the bare wake-ups, so a slower machine
    // can miss them with the same code.
    table.add(QStringLiteral("recordTransaction(), worker busy: median"), nanoseconds(calls.busy.medianNs),
              QStringLiteral("< %1 ns").arg(busyCallGoalNs), verdict(calls.busy.medianNs < busyCallGoalNs));
    table.add(QStringLiteral("recordTransaction(), worker busy: 99th percentile"), nanoseconds(calls.busy.p99Ns),
              QStringLiteral("< %1 ns").arg(busyCallP99GoalNs), verdict(calls.busy.p99Ns < busyCallP99GoalNs));
}

// shapes and seconds run in parallel: seconds[i] is the median for shapes[i], so seconds must be
// at least as long as shapes.
void addStartUpRows(Table& table, const std::vector<LedgerShape>& shapes, const std::vector<double>& seconds,
                    int repeats)
{
    table.heading(QStringLiteral("9. Start-up: constructor, median of %1 (real disk)").arg(repeats));
    for (size_t i = 0; i < shapes.size(); ++i)
        table.add(shapes[i].name, microseconds(seconds[i]));
    // Relies on the order of startUpShapes(): the first shape has to be the 1 kB ledger and the
    // third the 1 GB one, as the label says. Reordering the shapes would keep the label and change
    // what is compared.
    const double growth = seconds[2] / seconds[0];
    table.add(QStringLiteral("1 GB ledger / 1 kB ledger"), times(growth), QStringLiteral("≤ 2×"), verdict(growth <= 2));
}

void addMemoryRows(Table& table, const Settings& settings, const PeakMemory& peak)
{
    table.heading(QStringLiteral("10. Peak resident memory (tmpfs)"));
    // runTable() measures the peaks only when there is a tmpfs directory, so without one the
    // figures in peak stand for nothing and must not be shown.
    if (settings.tmpfsDirectory.isEmpty()) {
        table.add(QStringLiteral("Peak resident"), QStringLiteral("unavailable: ") + settings.tmpfsUnavailable);
        return;
    }
    // The difference of two peaks, so memory both runs need, such as the loaded libraries, cancels
    // out. From 20480 KiB to 21000 KiB is a growth of 520 KiB, which passes.
    const long growth = peak.afterLargeKiB - peak.afterSmallKiB;
    table.add(QStringLiteral("After %1 transactions").arg(settings.memorySmall), kibibytes(peak.afterSmallKiB));
    table.add(QStringLiteral("After %1 transactions").arg(settings.memoryLarge), kibibytes(peak.afterLargeKiB));
    table.add(QStringLiteral("Growth"), kibibytes(growth), QStringLiteral("≤ 1024 KiB"), verdict(growth <= 1024));
}

// The audit tool reads a line at a time: its peak memory must not grow with
// the ledger, and its time per MB is what an audit of a device costs.
void addToolAuditRows(Table& table, const ToolAudit& audit)
{
    // 64 * 1024 is 65536, the number the goal texts below spell out. The two have to be changed
    // together.
    constexpr long memoryGoalKiB = 64 * 1024;
    table.heading(QStringLiteral("11. Audit tool on a generated %1 MB ledger file (real disk, page cache warm)")
                      .arg(audit.ledgerMegabytes, 0, 'f', 0));
    // Milliseconds per megabyte: 2 s for a 1000 MB ledger gives 2.00 ms/MB, the same speed as 500
    // MB/s in the rows further down.
    table.add(QStringLiteral("accounting verify, time per MB"),
              number(audit.verifySeconds * 1e3 / audit.ledgerMegabytes, 2) + QStringLiteral(" ms/MB"));
    table.add(QStringLiteral("accounting verify, peak resident"), kibibytes(audit.verifyPeakKiB),
              QStringLiteral("≤ 65536 KiB"), verdict(audit.verifyPeakKiB <= memoryGoalKiB));
    // Reading: verify beside its floors on the same file in the same run.
    const auto rate = [&audit](double seconds) {
        return audit.ledgerMegabytes / seconds;
    };
    const auto megabytesPerSecond = [&rate](double seconds) {
        return number(rate(seconds), 0) + QStringLiteral(" MB/s");
    };
    // In MB/s, like the result of rate(). The goal text beside it repeats the number by hand.
    constexpr double oneThreadGoal = 250;
    table.add(QStringLiteral("accounting verify --jobs 1"), megabytesPerSecond(audit.verifyOneThreadSeconds),
              QStringLiteral("≥ 250 MB/s"), verdict(rate(audit.verifyOneThreadSeconds) >= oneThreadGoal));
    table.add(QStringLiteral("accounting verify, all cores (%1 threads)").arg(QThread::idealThreadCount()),
              megabytesPerSecond(audit.verifyAllCoresSeconds));
    table.add(QStringLiteral("One-thread loop: each line found and its SHA-1 signature checked"),
              megabytesPerSecond(audit.lineLoopSeconds));
    table.add(QStringLiteral("sha1sum of the file"), megabytesPerSecond(audit.sha1sumSeconds));
    // The times are divided the other way round from the label, because over the same file the
    // ratio of rates is the inverse ratio of times. If the loop takes 3 s and verify 4 s, the
    // result is 0.75: verify reaches three quarters of the loop's rate.
    table.add(QStringLiteral("Rate, verify --jobs 1 / one-thread loop"),
              number(audit.lineLoopSeconds / audit.verifyOneThreadSeconds, 2));
    // Inverted in the same way, so 1 or more means that verify on all cores takes no longer than
    // sha1sum.
    const double allCoresRatio = audit.sha1sumSeconds / audit.verifyAllCoresSeconds;
    table.add(QStringLiteral("Rate, verify on all cores / sha1sum"), number(allCoresRatio, 2), QStringLiteral("≥ 1"),
              verdict(allCoresRatio >= 1));
    table.add(QStringLiteral("accounting verify, all cores, peak resident"), kibibytes(audit.verifyAllCoresPeakKiB),
              QStringLiteral("≤ 65536 KiB"), verdict(audit.verifyAllCoresPeakKiB <= memoryGoalKiB));
    table.add(QStringLiteral("accounting status, time"), number(audit.statusSeconds * 1e3, 1) + QStringLiteral(" ms"));
    table.add(QStringLiteral("accounting status, peak resident"), kibibytes(audit.statusPeakKiB),
              QStringLiteral("≤ 65536 KiB"), verdict(audit.statusPeakKiB <= memoryGoalKiB));
    // The last records are found by a search, not by reading what comes
    // before them: the time is the tool's start and a few reads, whatever
    // the ledger's size.
    constexpr double exportTailGoalSeconds = 0.1;
    // Shown in milliseconds but compared in seconds; the 0.1 s goal is the 100 ms of the text.
    table.add(QStringLiteral("accounting export --from, the last 10 records"),
              number(audit.exportTailSeconds * 1e3, 1) + QStringLiteral(" ms"), QStringLiteral("≤ 100 ms"),
              verdict(audit.exportTailSeconds <= exportTailGoalSeconds));
}

// Fills in all that addStorageSections() and addSealingRows() need. For a storage this is not
// called on, the optionals stay empty and those functions print the reason instead.
void measureStorage(Storage& storage, const QString& base, const Settings& settings)
{
    // This has to come first: the description is read from the device, and both measurements below
    // are given its address. The Storage must therefore stay where it is while they run.
    storage.device.emplace(base);
    storage.description = storage.device->description();
    std::fprintf(stderr, "%s (%s, %s): every contender side by side, %d rounds of %d\n",
                 storage.title.toLocal8Bit().constData(), base.toLocal8Bit().constData(),
                 storage.description.toLocal8Bit().constData(), settings.rounds, settings.diskTransactions);
    // Each measurement gets a subdirectory of its own, so the ledgers of the rates and of the
    // sealing rounds do not mix.
    storage.rates.emplace(LedgerScenario::subdirectory(base, QStringLiteral("rates")), settings.diskTransactions,
                          settings.rounds, StorageRates::Lineup::Everyone, &*storage.device);
    std::fprintf(stderr, "%s: the Accounter with seals and without, side by side, %d rounds of %d\n",
                 storage.title.toLocal8Bit().constData(), settings.rounds, settings.diskTransactions);
    storage.sealing.emplace(LedgerScenario::subdirectory(base, QStringLiteral("sealing")), settings.diskTransactions,
                            settings.rounds, &*storage.device);
}

// accounterRate sets the pace of the busy calls through hostCallInterval(), so the storage rates
// must have been measured before this runs.
HostCalls measureHostCalls(const QString& base, int calls, double accounterRate)
{
    HostCalls host;
    std::fprintf(stderr, "Host-thread calls on the real disk, and bare wake-ups\n");
    // The bare wake-ups get the same number of calls and the same pause as the idle calls, which
    // is what makes the ratio in the table a fair one.
    host.eventfd = BareWakeUp::eventfdWrite(calls, idlePause);
    host.conditionVariable = BareWakeUp::conditionVariable(calls, idlePause);
    host.idle = measureIdleHostCalls(base, calls, idlePause);
    host.busy = measureBusyHostCalls(base, calls, hostCallInterval(accounterRate));
    return host;
}

} // namespace

int runTable(const Settings& settings)
{
    using LedgerScenario::subdirectory;
    using LedgerScenario::temporaryRunDirectory;
    // Kept until the end of the function because the measurements work inside it. A QTemporaryDir
    // removes its directory when it is destroyed, unless told not to, so the path must not outlive
    // it.
    const std::unique_ptr<QTemporaryDir> diskRun = temporaryRunDirectory(settings.diskDirectory);
    const QString disk = diskRun->path();
    const std::unique_ptr<QTemporaryDir> tmpfsRun =
        settings.tmpfsDirectory.isEmpty() ? nullptr : temporaryRunDirectory(settings.tmpfsDirectory);
    // An empty path stands for "no tmpfs" from here on and is what the check before the tmpfs
    // measurements tests.
    const QString tmpfs = tmpfsRun ? tmpfsRun->path() : QString();
    const std::unique_ptr<QTemporaryDir> imageRun =
        settings.imageDirectory.isEmpty() ? nullptr : temporaryRunDirectory(settings.imageDirectory);

    Storage onDisk{QStringLiteral("real disk"), {}, {}, {}, {}, {}};
    measureStorage(onDisk, disk, settings);
    Storage onImage{QStringLiteral("journaled ext4 image"), {}, {}, {}, settings.imageUnavailable, {}};
    // Without an image directory, onImage keeps its empty optionals and its sections come out as
    // skipped rows.
    if (imageRun)
        measureStorage(onImage, imageRun->path(), settings);

    // The rates can be dereferenced without a check because measureStorage() has always filled
    // them for the real disk. This call can therefore not move above it.
    const HostCalls calls = measureHostCalls(disk, settings.hostCalls, onDisk.rates->rate(Contender::Accounter));

    std::fprintf(stderr, "Start-up\n");
    const std::vector<LedgerShape> shapes = startUpShapes();
    const std::vector<double> startUp = measureStartUp(disk, shapes, settings.startUpRepeats);

    // Stays empty without a tmpfs, which addTmpfsRows() takes as the sign to print the reason.
    std::optional<StorageRates> onTmpfs;
    PeakMemory peak;
    if (!tmpfs.isEmpty()) {
        std::fprintf(stderr, "tmpfs (%s): Accounter and protocol floor side by side, %d rounds of %d\n",
                     tmpfs.toLocal8Bit().constData(), settings.rounds, settings.tmpfsTransactions);
        // No device is passed because a tmpfs lives in memory and has no block device whose writes
        // could be counted. Only the two contenders that addTmpfsRows() reads take part.
        onTmpfs.emplace(subdirectory(tmpfs, QStringLiteral("rates")), settings.tmpfsTransactions, settings.rounds,
                        StorageRates::Lineup::AccounterAndProtocolFloor, nullptr);
        std::fprintf(stderr, "Peak memory on tmpfs, %d and %d transactions\n", settings.memorySmall,
                     settings.memoryLarge);
        peak = measurePeakMemory(tmpfs, settings.memorySmall, settings.memoryLarge);
    }

    const ToolAudit audit = measureToolAudit(disk, settings.auditLedgerMegabytes);

    // The table is filled only after the last measurement, so its order is free of the order of
    // measuring: sealing is measured along with each storage but shown at the end.
    Table table;
    addStorageSections(table, 1, onDisk);
    // Each storage takes three sections, so the image starts at 4 and the tmpfs section follows as
    // 7.
    addStorageSections(table, 4, onImage);
    addTmpfsRows(table, settings, onTmpfs);
    addHostCallRows(table, calls);
    addStartUpRows(table, shapes, startUp, settings.startUpRepeats);
    addMemoryRows(table, settings, peak);
    addToolAuditRows(table, audit);
    // Sections 7 to 11 have their numbers written in their headings. A section added before this
    // point means changing those and the two numbers here by hand.
    addSealingRows(table, 12, onDisk);
    addSealingRows(table, 13, onImage);
    table.print();
    // A missed goal shows only as MISS in the table; the result is 0 all the same, so a script has
    // to read the output to notice one.
    return 0;
}
