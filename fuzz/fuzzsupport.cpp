// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "fuzzsupport.h"
#include "ledgercounters.h"

#include <accounterworker.h>
#include <backupfile.h>
#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

using AccountingPrivate::BackupFile;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

namespace FuzzSupport {

namespace {
// One directory per process below a shared one, named after the process.
QString sharedRoot()
{
    // Both the cleanup of dead processes and this process's own directory start from this path, so
    // the two must keep using the same one.
    const QString base =
        QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return base + QStringLiteral("/accounting-fuzz");
}

QString processRoot()
{
    // The bare process ID is the directory's name because removeOrphans() parses it back into a
    // number.
    return QStringLiteral("%1/%2").arg(sharedRoot()).arg(::getpid());
}

void removeProcessRoot()
{
    QDir(processRoot()).removeRecursively();
}

// A process that crashed, or a fuzzing job that was ended, never removed its
// directory; whoever starts next removes those of processes that are gone.
void removeOrphans()
{
    const QDir shared(sharedRoot());
    for (const QString& name : shared.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const auto pid = static_cast<pid_t>(name.toLongLong(&ok));
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone proves
        // it gone; EPERM means it runs under another user, so its directory stays. Without the ok
        // test, a name that is no number would become 0, which addresses the caller's own process
        // group.
        if (ok && ::kill(pid, 0) != 0 && errno == ESRCH)
            QDir(shared.filePath(name)).removeRecursively();
    }
}
} // namespace

QString freshDirectory(const QString& name)
{
    // Runs once per process, on the first call and before any directory is made.
    static const bool registered = [] {
        removeOrphans();
        return std::atexit(removeProcessRoot) == 0;
    }();
    Q_UNUSED(registered)
    QString path = processRoot() + QLatin1Char('/') + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

SignatureStrategy1& signer()
{
    static SignatureStrategy1 strategy;
    return strategy;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool endsWithIntegrityLine(const QByteArray& ledger)
{
    return LedgerFormat::lastLinePasses(signer(), ledger, true);
}

// Past the check, the tail stands alone: the byte in front of it, when there
// is one, is the line feed that ends the line before.
QByteArray lineBeforeIntegrityLine(const QByteArray& ledger)
{
    // A ledger of exactly the tail's size has no line in front.
    if (!endsWithIntegrityLine(ledger) || ledger.size() == LedgerFormat::tailSize)
        return QByteArray();
    // The extra byte is the line feed before the tail: "h\nt\n" plus the tail leaves "h\nt", and
    // the cut after its last line feed gives "t". With no line feed left, lastIndexOf() returns -1
    // and the whole rest is the line.
    const QByteArray before = ledger.chopped(LedgerFormat::tailSize + 1);
    return before.mid(before.lastIndexOf('\n') + 1);
}

void fail(const char* property, const QByteArray& detail)
{
    std::fprintf(stderr, "\nproperty violated: %s\n%s\n", property, detail.constData());
    std::fflush(stderr);
    // abort() skips the atexit handlers, so this process's directory stays behind for
    // removeOrphans().
    std::abort();
}

// The status of one request, as the worker reports it.
int recordOne(AccounterWorker& worker, const QString& text, int amount)
{
    // Stays -1 when no status is reported before recordTransaction() returns.
    int status = -1;
    const QMetaObject::Connection connection =
        QObject::connect(&worker, &AccounterWorker::transactionRecorded,
                         [&status](AccounterWorker::RecordingStatus reported) { status = reported; });
    worker.recordTransaction(text, amount);
    // The lambda refers to the local status, so it must not outlive this call while the worker
    // does.
    QObject::disconnect(connection);
    return status;
}

const QString serialNumber = QStringLiteral("SN-FUZZ");

QString LedgerDirectories::ledgerFile(int index) const
{
    return QDir(ledger).filePath(LedgerDirectory::fileName(index));
}

QString LedgerDirectories::backupFile() const
{
    return BackupFile::path(backup);
}

LedgerDirectories freshLedgerDirectories()
{
    return {freshDirectory(QStringLiteral("ledger")), freshDirectory(QStringLiteral("backup"))};
}

int recordAfterStartUp(const LedgerDirectories& directories, const QString& rawHeaders, const QString& text, int amount)
{
    AccounterWorker worker(directories.ledger, directories.backup, serialNumber, '|', rawHeaders);
    return recordOne(worker, text, amount);
}

Counters countersOf(const QByteArray& ledger)
{
    const TestSupport::LedgerCounters counters = TestSupport::ledgerCountersOf(signer(), {ledger}, serialNumber);
    return {counters.found, counters.lastNumberUsed, counters.totalTaxable};
}

} // namespace FuzzSupport
