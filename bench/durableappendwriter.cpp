// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "durableappendwriter.h"

#include "benchsupport.h"
#include "ledgerscenario.h"
#include "standinsignature.h"

#include <backuprecord.h>
#include <ledgerformat.h>

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerFormat;

namespace {

// Appends one composed record per transaction to a single file and syncs it before reporting
// success. record() has nextRecord() advance the running counters and composeRecord() build the
// bytes, then makes one write and one fdatasync. The counters belong to the object, not the file,
// so they run on across open() and close(). Each open() needs a close() before the next, because
// it overwrites fd.
const QString appendFileName = QStringLiteral("/records.log");

} // namespace

DurableAppendWriter::DurableAppendWriter(const QString& serialNumber, char separator)
    : LedgerContender(QStringLiteral("physical-floor"))
    , signer(std::make_unique<StandInSignature>())
    , serialNumber(serialNumber)
    , separator(separator)
{
}

DurableAppendWriter::~DurableAppendWriter()
{
    closeFile();
}

void DurableAppendWriter::open(const LedgerDirectories& directories)
{
    const QString path = directories.ledger + appendFileName;
    // O_APPEND without O_TRUNC: reopening a set of files adds to its earlier records.
    fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd == -1)
        fail(QStringLiteral("cannot open %1").arg(path));
}

bool DurableAppendWriter::record(const QString& rawText, int taxableAmount)
{
    const QByteArray bytes = nextRecord(rawText, taxableAmount);
    const auto size = static_cast<size_t>(bytes.size());
    // A short write counts as failure and skips the sync; the counters have already advanced by
    // then.
    return ::write(fd, bytes.constData(), size) == static_cast<ssize_t>(size) && ::fdatasync(fd) == 0;
}

void DurableAppendWriter::close()
{
    closeFile();
}

int DurableAppendWriter::recordBytes() const
{
    // A signer of its own and fixed counters leave the running state untouched.
    StandInSignature standIn;
    const int amount = LedgerScenario::sampleAmount;
    return static_cast<int>(composeRecord(standIn, 1, LedgerScenario::sampleSale, amount, amount).size());
}

QByteArray DurableAppendWriter::nextRecord(const QString& rawText, int taxableAmount)
{
    // Advanced before composing: two sales of 750 carry number 1, total 750, then number 2, total
    // 1500.
    ++transactionNumber;
    totalTaxable += taxableAmount;
    return composeRecord(*signer, transactionNumber, rawText, taxableAmount, totalTaxable);
}

// The lines as the library would store them, a stand-in in place of their
// signatures, so the record has their size and differs from the last one
// as they do.
QByteArray DurableAppendWriter::composeRecord(SignatureStrategy& signer, int number, const QString& rawText,
                                              int taxableAmount, int total) const
{
    using LedgerScenario::storedLine;
    // The integrity line and backup record take total before number, both int, so a swap would
    // still compile.
    return storedLine(LedgerFormat::composeTransactionLine(signer, serialNumber, number, rawText, separator,
                                                           taxableAmount, total))
        + storedLine(LedgerFormat::composeIntegrityLine(signer, serialNumber, total, number))
        + BackupRecord::encode(total, number);
}

void DurableAppendWriter::closeFile()
{
    if (fd != -1)
        ::close(fd);
    // Lets the destructor follow close() without closing the descriptor twice.
    fd = -1;
}
