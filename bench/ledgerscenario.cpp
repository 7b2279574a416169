// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerscenario.h"

#include "benchsupport.h"

#include <backupfile.h>
#include <backuprecord.h>
#include <ledgerdirectory.h>
#include <signaturestrategy1.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

using AccountingPrivate::BackupFile;
using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

LedgerDirectories::LedgerDirectories(const QString& base)
    : ledger(LedgerScenario::subdirectory(base, QStringLiteral("ledger")))
    , backup(LedgerScenario::subdirectory(base, QStringLiteral("backup")))
{
}

namespace LedgerScenario {

const QString serialNumber = QStringLiteral("SN-0042");
const QString rawHeaders = QStringLiteral("Item|Quantity|Unit price");
const QString sampleSale = QStringLiteral("Espresso|3|2,50");

namespace {

bool writeFileAt(QFile& file, qint64 offset, const QByteArray& bytes)
{
    return file.seek(offset) && file.write(bytes) == bytes.size();
}

QByteArray signedLinesUpTo(qint64 bytes, SignatureStrategy& signer, int& totalTaxable, int& transactionNumber)
{
    QByteArray content = storedLine(LedgerFormat::composeHeaderLine(rawHeaders, separator));
    for (;;) {
        const QByteArray line =
            storedLine(LedgerFormat::composeTransactionLine(signer, serialNumber, transactionNumber + 1, sampleSale,
                                                            separator, sampleAmount, totalTaxable + sampleAmount));
        if (content.size() + line.size() > bytes)
            return content;
        content += line;
        ++transactionNumber;
        totalTaxable += sampleAmount;
    }
}

// A ledger file as the library leaves it: header, signed transaction lines
// and, on a line of its own, the integrity line of the counters; about
// bytes long. A large one is sparse: a hole, ended by a line feed, stands
// between the transaction lines and the integrity line, so the file ends as
// a healthy ledger does and start-up finds what it looks for.
void writeLedgerFile(const QString& path, qint64 bytes, int& totalTaxable, int& transactionNumber)
{
    SignatureStrategy1 signer;
    const QByteArray content = signedLinesUpTo(std::min(bytes, smallLedgerBytes) - integrityLineBytes, signer,
                                               totalTaxable, transactionNumber);
    const QByteArray integrity =
        storedLine(LedgerFormat::composeIntegrityLine(signer, serialNumber, totalTaxable, transactionNumber));

    const bool sparse = bytes > smallLedgerBytes;
    QFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && writeFileAt(file, 0, content);
    if (sparse) {
        const qint64 integrityOffset = bytes - integrity.size();
        written = written && file.resize(integrityOffset - 1) && writeFileAt(file, integrityOffset - 1, "\n")
            && writeFileAt(file, integrityOffset, integrity);
    } else {
        written = written && writeFileAt(file, content.size(), integrity);
    }
    if (!written)
        fail(QStringLiteral("cannot write %1").arg(path));
}

void writeBackupFile(const QString& directory, int totalTaxable, int transactionNumber)
{
    QFile file(BackupFile::path(directory));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !writeFileAt(file, 0, BackupRecord::encode(totalTaxable, transactionNumber)))
        fail(QStringLiteral("cannot write %1").arg(file.fileName()));
}

} // namespace

QByteArray storedLine(const QString& line)
{
    QByteArray bytes = line.toUtf8();
    bytes += '\n';
    return bytes;
}

QString subdirectory(const QString& base, const QString& name)
{
    QString path = base + QLatin1Char('/') + name;
    if (!QDir().mkpath(path))
        fail(QStringLiteral("cannot create %1").arg(path));
    return path;
}

std::unique_ptr<QTemporaryDir> temporaryRunDirectory(const QString& base)
{
    if (!QDir().mkpath(base))
        fail(QStringLiteral("cannot create %1").arg(base));
    auto directory = std::make_unique<QTemporaryDir>(base + QStringLiteral("/accountingbench-XXXXXX"));
    if (!directory->isValid())
        fail(QStringLiteral("cannot create a directory in %1").arg(base));
    return directory;
}

// Older files are small; the newest one, the one the Accounter opens, has
// the shape's size.
void writeLedgerDirectories(const LedgerDirectories& directories, const LedgerShape& shape)
{
    int totalTaxable = 0;
    int transactionNumber = 0;
    for (int index = 0; index < shape.files; ++index) {
        const bool newest = index == shape.files - 1;
        writeLedgerFile(LedgerDirectory::filePath(directories.ledger, index),
                        newest ? shape.lastFileBytes : smallLedgerBytes, totalTaxable, transactionNumber);
    }
    writeBackupFile(directories.backup, totalTaxable, transactionNumber);
}

} // namespace LedgerScenario
