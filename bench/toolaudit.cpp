// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "toolaudit.h"

#include "benchsupport.h"
#include "ledgerscenario.h"

#include <backuprecord.h>
#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// SHA1_Init() and its kin, as the tool's line check uses them
// (tools/linedigests.cpp says why).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstring>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

namespace {

// What one run of the tool cost, as runTool() reads it from peakrss; a peak of -1 means no figure
// was read.
struct ChildRun
{
    double seconds = 0;
    long peakKiB = -1;
};

// Sales one after another into one file, signed as the library signs them,
// until the file holds the size asked for; closed with its integrity line,
// and the backup file of the same counters. Written in large chunks: the
// ledger is the input, not what is measured.
int writeLargeLedger(const LedgerDirectories& directories, qint64 bytes)
{
    SignatureStrategy1 signer;
    QFile file(LedgerDirectory::filePath(directories.ledger, 0));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write %1").arg(file.fileName()));
    // The chunk starts with the header line, so the header counts towards the size asked for.
    QByteArray chunk = LedgerScenario::storedLine(
        LedgerFormat::composeHeaderLine(LedgerScenario::rawHeaders, LedgerScenario::separator));
    qint64 written = 0;
    int number = 0;
    int total = 0;
    constexpr int chunkBytes = 4 << 20;
    // Bytes already written plus those waiting in the chunk are the ledger's length so far. The
    // loop ends with the first line that reaches the target, so the file ends up slightly larger
    // than asked, by part of that line and the integrity line.
    while (written + chunk.size() < bytes) {
        ++number;
        // A sale, then its refund: the total stays in range however long
        // the ledger grows.
        const int amount = number % 2 == 1 ? LedgerScenario::sampleAmount : -LedgerScenario::sampleAmount;
        // Updated before the line is composed, since the line carries the total including its own
        // amount: sampleAmount after each odd number, 0 after each even one.
        total += amount;
        chunk += LedgerScenario::storedLine(
            LedgerFormat::composeTransactionLine(signer, LedgerScenario::serialNumber, number,
                                                 LedgerScenario::sampleSale, LedgerScenario::separator, amount, total));
        if (chunk.size() >= chunkBytes) {
            written += file.write(chunk);
            chunk.clear();
        }
    }
    // Takes the same total and number as the backup record below, so the ledger's last line and
    // the backup agree.
    chunk += LedgerScenario::storedLine(
        LedgerFormat::composeIntegrityLine(signer, LedgerScenario::serialNumber, total, number));
    // QFile buffers its writes, so a full disk may show only at the flush.
    if (file.write(chunk) != chunk.size() || !file.flush())
        fail(QStringLiteral("cannot write %1").arg(file.fileName()));
    QFile backup(QDir(directories.backup).filePath(QStringLiteral("secureBackup.bin")));
    if (!backup.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || backup.write(BackupRecord::encode(total, number)) != BackupRecord::size)
        fail(QStringLiteral("cannot write %1").arg(backup.fileName()));
    return number;
}

// The tool as a grandchild, through the small peakrss program (see there
// why), its output thrown away.
ChildRun runTool(const QStringList& arguments)
{
    QProcess measure;
    // Standard output stays readable here for the figures, while error messages go straight to the
    // benchmark's own error output.
    measure.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    measure.start(QStringLiteral(ACCOUNTING_PEAKRSS_PATH),
                  QStringList{QStringLiteral(ACCOUNTING_TOOL_PATH)} + arguments);
    // Waits without a limit, as a large ledger may take longer than QProcess's default of 30
    // seconds. A program that cannot be started fails here too.
    if (!measure.waitForFinished(-1) || measure.exitStatus() != QProcess::NormalExit || measure.exitCode() != 0)
        fail(QStringLiteral("accounting %1 did not end cleanly on the generated ledger").arg(arguments.first()));
    // simplified() drops the final line feed and joins runs of blanks, so "1.25 20480" with a line
    // feed gives exactly two parts: 1.25 seconds and 20480 KiB.
    const QStringList figures =
        QString::fromLatin1(measure.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    if (figures.size() != 2)
        fail(QStringLiteral("peakrss printed no figures"));
    ChildRun run;
    run.seconds = figures.at(0).toDouble();
    run.peakKiB = figures.at(1).toLong();
    return run;
}

// Runs of a few seconds at most vary with what else the machine does: the
// best of these many.
constexpr int throughputRuns = 3;

// Keeps the fastest run whole, so the peak belongs to that run and is not the highest of them: of
// 2.1, 1.9 and 2.0 seconds, the second run's time and peak are returned.
ChildRun bestOf(const QStringList& arguments)
{
    ChildRun best;
    for (int run = 0; run < throughputRuns; ++run) {
        const ChildRun next = runTool(arguments);
        // The first run is taken unconditionally, since best starts at 0 seconds and no run could
        // beat that.
        if (run == 0 || next.seconds < best.seconds)
            best = next;
    }
    return best;
}

// Timed from here rather than through peakrss, so it has no memory figure, and the time includes
// starting the process and waiting for its end.
double sha1sumSeconds(const QString& path)
{
    double best = 0;
    for (int run = 0; run < throughputRuns; ++run) {
        QProcess sum;
        QElapsedTimer timer;
        timer.start();
        sum.start(QStringLiteral("sha1sum"), {path});
        if (!sum.waitForFinished(-1) || sum.exitStatus() != QProcess::NormalExit || sum.exitCode() != 0)
            fail(QStringLiteral("sha1sum did not end cleanly on the generated ledger"));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (run == 0 || seconds < best)
            best = seconds;
    }
    return best;
}

// The least a line-by-line audit does: each line found, and its signature
// (the last 4 bytes of SHA-1 of the text before it and the salt) computed
// and compared, on one thread, with libcrypto's SHA-1 as verify uses it.
double lineLoopSeconds(const QString& path)
{
    // Fetched once, ahead of the timer, so only hashing with it is timed.
    const QByteArray salt = SignatureStrategy1().salt();
    double best = 0;
    for (int run = 0; run < throughputRuns; ++run) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read %1").arg(path));
        QElapsedTimer timer;
        timer.start();
        constexpr qint64 blockBytes = 1 << 20;
        QByteArray block;
        // The unfinished line at the end of the last block, carried over to the next.
        QByteArray rest;
        qint64 genuine = 0;
        for (;;) {
            block = rest + file.read(blockBytes);
            // Nothing was added to the rest, so the file is at its end. Text after the last line
            // feed is left uncounted.
            if (block.size() == rest.size())
                break;
            const char* data = block.constData();
            qsizetype at = 0;
            for (;;) {
                const auto* lineFeed =
                    static_cast<const char*>(std::memchr(data + at, '\n', size_t(block.size() - at)));
                if (!lineFeed)
                    break;
                // Searches backwards from the line feed, so separators earlier in the line do not
                // matter; a line without one is skipped.
                const auto* lastSeparator =
                    static_cast<const char*>(memrchr(data + at, ';', size_t(lineFeed - data - at)));
                if (lastSeparator) {
                    unsigned char digest[SHA_DIGEST_LENGTH];
                    SHA_CTX state;
                    SHA1_Init(&state);
                    // The separator itself is hashed too: of "a;b;" followed by a signature, all
                    // four characters go in, then the salt.
                    SHA1_Update(&state, data + at, size_t(lastSeparator + 1 - data - at));
                    SHA1_Update(&state, salt.constData(), size_t(salt.size()));
                    SHA1_Final(digest, &state);
                    // Bytes 16 to 19 of the 20-byte digest, as eight lower-case hex digits.
                    // fromRawData() does not copy, but toHex() makes an array of its own.
                    const QByteArray shown =
                        QByteArray::fromRawData(reinterpret_cast<const char*>(digest) + 16, 4).toHex();
                    genuine += std::memcmp(shown.constData(), lastSeparator + 1, 8) == 0 ? 1 : 0;
                }
                at = lineFeed + 1 - data;
            }
            // If a block ends 30 bytes into a line, those 30 bytes are kept and put before the
            // next read, so each line is hashed in one piece.
            rest = block.mid(at);
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // One match is enough to pass: this catches a loop that hashed nothing or the wrong bytes,
        // not single bad lines.
        if (genuine == 0)
            fail(QStringLiteral("the per-line loop found no genuine line in %1").arg(path));
        if (run == 0 || seconds < best)
            best = seconds;
    }
    return best;
}

} // namespace

// Generates the ledger once and runs every measurement on that same file, so the figures can be
// compared with each other.
ToolAudit measureToolAudit(const QString& base, int megabytes)
{
    const LedgerDirectories directories(LedgerScenario::subdirectory(base, QStringLiteral("audit")));
    // Decimal megabytes, widened before multiplying: as a 32-bit int the product would overflow
    // from 2148 MB on.
    const qint64 bytes = qint64(megabytes) * 1000 * 1000;
    progress(QStringLiteral("Generating a %1 MB ledger for the audit tool").arg(megabytes));
    const int lastNumber = writeLargeLedger(directories, bytes);
    ToolAudit audit;
    // The size read back from the file, as it differs a little from the one asked for.
    audit.ledgerMegabytes = double(QFile(LedgerDirectory::filePath(directories.ledger, 0)).size()) / 1e6;
    progress(QStringLiteral("accounting verify and status on it"));
    // These two are single runs, unlike the best-of-three runs of verify below.
    const ChildRun verify =
        runTool({QStringLiteral("verify"), QStringLiteral("--backup-dir"), directories.backup, directories.ledger});
    const ChildRun status = runTool({QStringLiteral("status"), QStringLiteral("--ledger-dir"), directories.ledger,
                                     QStringLiteral("--backup-dir"), directories.backup});
    audit.verifySeconds = verify.seconds;
    audit.verifyPeakKiB = verify.peakKiB;
    audit.statusSeconds = status.seconds;
    audit.statusPeakKiB = status.peakKiB;
    progress(QStringLiteral("accounting verify on one thread and on all cores, a per-line SHA-1 loop and sha1sum"));
    const QString ledgerFile = LedgerDirectory::filePath(directories.ledger, 0);
    // Differs from the run on all cores only in its --jobs 1, which makes it the one to hold
    // against the one-thread line loop.
    const ChildRun oneThread = bestOf({QStringLiteral("verify"), QStringLiteral("--jobs"), QStringLiteral("1"),
                                       QStringLiteral("--backup-dir"), directories.backup, directories.ledger});
    const ChildRun allCores =
        bestOf({QStringLiteral("verify"), QStringLiteral("--backup-dir"), directories.backup, directories.ledger});
    audit.verifyOneThreadSeconds = oneThread.seconds;
    audit.verifyAllCoresSeconds = allCores.seconds;
    audit.verifyAllCoresPeakKiB = allCores.peakKiB;
    audit.lineLoopSeconds = lineLoopSeconds(ledgerFile);
    audit.sha1sumSeconds = sha1sumSeconds(ledgerFile);
    progress(QStringLiteral("accounting export of its last 10 records"));
    // Nine below the last number makes ten records: with 1000 transactions the export starts at
    // 991.
    const ChildRun tail = runTool({QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("jsonl"),
                                   QStringLiteral("--from"), QString::number(lastNumber - 9), directories.ledger});
    audit.exportTailSeconds = tail.seconds;
    audit.exportTailPeakKiB = tail.peakKiB;
    // Removed only now, as each run above reads it.
    QFile::remove(LedgerDirectory::filePath(directories.ledger, 0));
    return audit;
}
