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
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

namespace {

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
    QByteArray chunk = LedgerScenario::storedLine(
        LedgerFormat::composeHeaderLine(LedgerScenario::rawHeaders, LedgerScenario::separator));
    qint64 written = 0;
    int number = 0;
    int total = 0;
    constexpr int chunkBytes = 4 << 20;
    while (written + chunk.size() < bytes) {
        ++number;
        // A sale, then its refund: the total stays in range however long
        // the ledger grows.
        const int amount = number % 2 == 1 ? LedgerScenario::sampleAmount : -LedgerScenario::sampleAmount;
        total += amount;
        chunk += LedgerScenario::storedLine(
            LedgerFormat::composeTransactionLine(signer, LedgerScenario::serialNumber, number,
                                                 LedgerScenario::sampleSale, LedgerScenario::separator, amount, total));
        if (chunk.size() >= chunkBytes) {
            written += file.write(chunk);
            chunk.clear();
        }
    }
    chunk += LedgerScenario::storedLine(
        LedgerFormat::composeIntegrityLine(signer, LedgerScenario::serialNumber, total, number));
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
    measure.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    measure.start(QStringLiteral(ACCOUNTING_PEAKRSS_PATH),
                  QStringList{QStringLiteral(ACCOUNTING_TOOL_PATH)} + arguments);
    if (!measure.waitForFinished(-1) || measure.exitStatus() != QProcess::NormalExit || measure.exitCode() != 0)
        fail(QStringLiteral("accounting %1 did not end cleanly on the generated ledger").arg(arguments.first()));
    const QStringList figures =
        QString::fromLatin1(measure.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    if (figures.size() != 2)
        fail(QStringLiteral("peakrss printed no figures"));
    ChildRun run;
    run.seconds = figures.at(0).toDouble();
    run.peakKiB = figures.at(1).toLong();
    return run;
}

} // namespace

ToolAudit measureToolAudit(const QString& base, int megabytes)
{
    const LedgerDirectories directories(LedgerScenario::subdirectory(base, QStringLiteral("audit")));
    const qint64 bytes = qint64(megabytes) * 1000 * 1000;
    progress(QStringLiteral("Generating a %1 MB ledger for the audit tool").arg(megabytes));
    const int lastNumber = writeLargeLedger(directories, bytes);
    ToolAudit audit;
    audit.ledgerMegabytes = double(QFile(LedgerDirectory::filePath(directories.ledger, 0)).size()) / 1e6;
    progress(QStringLiteral("accounting verify and status on it"));
    const ChildRun verify =
        runTool({QStringLiteral("verify"), QStringLiteral("--backup-dir"), directories.backup, directories.ledger});
    const ChildRun status = runTool({QStringLiteral("status"), QStringLiteral("--ledger-dir"), directories.ledger,
                                     QStringLiteral("--backup-dir"), directories.backup});
    audit.verifySeconds = verify.seconds;
    audit.verifyPeakKiB = verify.peakKiB;
    audit.statusSeconds = status.seconds;
    audit.statusPeakKiB = status.peakKiB;
    progress(QStringLiteral("accounting export of its last 10 records"));
    const ChildRun tail = runTool({QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("jsonl"),
                                   QStringLiteral("--from"), QString::number(lastNumber - 9), directories.ledger});
    audit.exportTailSeconds = tail.seconds;
    audit.exportTailPeakKiB = tail.peakKiB;
    QFile::remove(LedgerDirectory::filePath(directories.ledger, 0));
    return audit;
}
