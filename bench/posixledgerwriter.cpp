// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "posixledgerwriter.h"

#include "benchsupport.h"
#include "ledgerscenario.h"
#include "standinsignature.h"

#include <backupfile.h>
#include <backuprecord.h>
#include <ledgerdirectory.h>
#include <ledgerformat.h>

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using AccountingPrivate::BackupFile;
using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

namespace {

using LedgerScenario::integrityLineBytes;
using LedgerScenario::storedLine;

// The whole buffer has to go out in one pwrite: a short write counts as failure and is not
// retried. The offset is given explicitly, so the descriptor's own file position plays no part.
bool writeAllAt(int fd, const QByteArray& bytes, off_t offset)
{
    const auto size = static_cast<size_t>(bytes.size());
    return ::pwrite(fd, bytes.constData(), size, offset) == static_cast<ssize_t>(size);
}

} // namespace

PosixLedgerWriter::PosixLedgerWriter(const QString& serialNumber, char separator, const QString& rawHeaders)
    : LedgerContender(QStringLiteral("protocol-floor"))
    , signer(std::make_unique<StandInSignature>())
    , serialNumber(serialNumber)
    , separator(separator)
    , rawHeaders(rawHeaders)
{
}

PosixLedgerWriter::~PosixLedgerWriter()
{
    closeFiles();
}

void PosixLedgerWriter::open(const LedgerDirectories& directories)
{
    ledgerFd = openFile(LedgerDirectory::filePath(directories.ledger, 0));
    backupFd = openFile(BackupFile::path(directories.backup));
    ledgerSize = ::lseek(ledgerFd, 0, SEEK_END);
    // Opening creates a missing file, so a size of 0 means a new ledger. Any other size means the
    // counters have to come from the backup file.
    if (ledgerSize == 0)
        startLedger();
    else
        resumeCounters();
}

bool PosixLedgerWriter::record(const QString& rawText, int taxableAmount)
{
    char lastLine[integrityLineBytes];
    // The integrity line is the last integrityLineBytes of the ledger. Its content is not looked
    // at; the read only has to return all of it.
    if (::pread(ledgerFd, lastLine, sizeof lastLine, ledgerSize - integrityLineBytes) != integrityLineBytes)
        return false;
    ++transactionNumber;
    totalTaxable += taxableAmount;

    // The new transaction line overwrites the old integrity line, and a fresh one follows. With a
    // 100-byte integrity line and a 150-byte transaction line, a ledger of 1000 bytes gets them at
    // 900 and 1050 and grows to 1150.
    const off_t lineOffset = ledgerSize - integrityLineBytes;
    const QByteArray line = storedLine(LedgerFormat::composeTransactionLine(
        *signer, serialNumber, transactionNumber, rawText, separator, taxableAmount, totalTaxable));
    const QByteArray integrity = storedLine(integrityLine());
    // The next call finds this line by counting back from the end, so its length must not vary.
    if (integrity.size() != integrityLineBytes)
        return false;

    // The && chain fixes the order and stops at the first failure: the ledger is not touched until
    // the backup record is synced.
    const bool written = writeBackup() && writeAllAt(ledgerFd, line, lineOffset) && ::fsync(ledgerFd) == 0
        && writeAllAt(ledgerFd, integrity, lineOffset + line.size()) && ::fsync(ledgerFd) == 0;
    ledgerSize = lineOffset + line.size() + integrityLineBytes;
    return written;
}

void PosixLedgerWriter::close()
{
    closeFiles();
}

int PosixLedgerWriter::openFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd == -1)
        fail(QStringLiteral("cannot open %1").arg(path));
    return fd;
}

void PosixLedgerWriter::startLedger()
{
    // Both counters must be set before integrityLine(), which reads them.
    transactionNumber = 0;
    totalTaxable = 0;
    const QByteArray header = storedLine(LedgerFormat::composeHeaderLine(rawHeaders, separator));
    const QByteArray integrity = storedLine(integrityLine());
    if (integrity.size() != integrityLineBytes || !writeAllAt(ledgerFd, header, 0)
        || !writeAllAt(ledgerFd, integrity, header.size()) || !writeBackup() || ::fsync(ledgerFd) != 0)
        fail(QStringLiteral("cannot start the storage floor's ledger"));
    ledgerSize = header.size() + integrityLineBytes;
}

void PosixLedgerWriter::resumeCounters()
{
    char bytes[BackupRecord::size];
    // decode() fills both counters itself; a short read never reaches it.
    if (::pread(backupFd, bytes, sizeof bytes, 0) != BackupRecord::size
        || BackupRecord::decode(QByteArray(bytes, sizeof bytes), totalTaxable, transactionNumber)
            != BackupRecord::Content::Valid)
        fail(QStringLiteral("cannot read the storage floor's backup file"));
}

bool PosixLedgerWriter::writeBackup() const
{
    return writeAllAt(backupFd, BackupRecord::encode(totalTaxable, transactionNumber), 0) && ::fsync(backupFd) == 0;
}

QString PosixLedgerWriter::integrityLine()
{
    return LedgerFormat::composeIntegrityLine(*signer, serialNumber, totalTaxable, transactionNumber);
}

void PosixLedgerWriter::closeFiles()
{
    for (int* fd : {&ledgerFd, &backupFd}) {
        // The -1 lets close() and then the destructor both run this without closing a descriptor
        // twice.
        if (*fd != -1)
            ::close(*fd);
        *fd = -1;
    }
}
