// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "peakmemory.h"

#include "benchsupport.h"
#include "ledgerscenario.h"

#include <accounter.h>
#include <backupfile.h>
#include <backuprecord.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using AccountingPrivate::BackupFile;
using AccountingPrivate::BackupRecord;

namespace {

long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// How many transactions the worker has recorded, read from the counters it
// syncs to the backup file after each one.
class RecordedCounter
{
public:
    explicit RecordedCounter(const QString& backupDirectory)
        : path(QFile::encodeName(BackupFile::path(backupDirectory)))
    {
    }
    RecordedCounter(const RecordedCounter&) = delete;
    RecordedCounter& operator=(const RecordedCounter&) = delete;

    int recorded() const
    {
        char bytes[BackupRecord::size];
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        const bool complete = fd != -1 && ::pread(fd, bytes, sizeof bytes, 0) == BackupRecord::size;
        if (fd != -1)
            ::close(fd);
        int totalTaxable = 0;
        int transactionNumber = 0;
        if (!complete
            || BackupRecord::decode(QByteArray(bytes, sizeof bytes), totalTaxable, transactionNumber)
                != BackupRecord::Content::Valid)
            return -1;
        return transactionNumber;
    }

private:
    QByteArray path;
};

// Hands over transactions until target have been recorded, never more than
// backlog ahead of the worker, so the queue stays the same size from the
// first thousand transactions to the millionth and only what the library
// keeps per transaction could grow. Runs the host's event loop meanwhile, as
// a Qt host does: the worker's status replies are queued to this thread and
// would otherwise pile up here, one per transaction.
void feedWithBoundedBacklog(Accounter& accounter, const RecordedCounter& counter, int& handedOver, int target)
{
    constexpr int backlog = 1000;
    constexpr auto stallLimit = std::chrono::seconds(30);
    int recorded = std::max(0, counter.recorded());
    Clock::time_point lastProgress = Clock::now();
    while (recorded < target) {
        const int limit = std::min(target, recorded + backlog);
        for (; handedOver < limit; ++handedOver)
            accounter.recordTransaction(LedgerScenario::sampleSale, LedgerScenario::sampleAmount);
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        const int now = counter.recorded();
        if (now > recorded) {
            recorded = now;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > stallLimit) {
            fail(QStringLiteral("the worker stopped recording at transaction %1").arg(recorded));
        }
    }
    QCoreApplication::processEvents();
}

} // namespace

int runMemoryChild(const QString& base, int smallCount, int largeCount)
{
    const LedgerDirectories directories(base);
    const RecordedCounter counter(directories.backup);
    Accounter accounter(directories.ledger, directories.backup, LedgerScenario::serialNumber, LedgerScenario::separator,
                        LedgerScenario::rawHeaders);
    int handedOver = 0;
    feedWithBoundedBacklog(accounter, counter, handedOver, smallCount);
    const long afterSmall = peakResidentKiB();
    feedWithBoundedBacklog(accounter, counter, handedOver, largeCount);
    const long afterLarge = peakResidentKiB();
    std::printf("%ld %ld\n", afterSmall, afterLarge);
    return 0;
}

PeakMemory measurePeakMemory(const QString& base, int smallCount, int largeCount)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("memory"), LedgerScenario::subdirectory(base, QStringLiteral("memory")),
                 QString::number(smallCount), QString::number(largeCount)});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        fail(QStringLiteral("the memory run failed"));
    const QStringList figures = QString::fromLatin1(child.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    if (figures.size() != 2)
        fail(QStringLiteral("the memory run printed no figures"));
    PeakMemory peak;
    peak.afterSmallKiB = figures.at(0).toLong();
    peak.afterLargeKiB = figures.at(1).toLong();
    return peak;
}
