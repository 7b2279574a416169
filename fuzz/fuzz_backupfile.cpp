// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Arbitrary bytes as the counter backup file, then a start-up and one
// transaction. The counters must come from the record at the start of the
// file when it is valid (magic, version 100) and in range, from what a record
// cut short shows of them, or else from 0;
// the transaction must carry the next number, or be rejected when a counter
// would leave what the ledger carries; the backup file must then hold the new
// counters in its record and keep every byte after it.

#include "fuzzsupport.h"

#include <accounterworker.h>
#include <backuprecord.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <algorithm>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerFormat;

namespace {
const QString rawTransaction = QStringLiteral("Fuzz");
constexpr int amount = 250;

// The counters a start-up must read: those of a valid record, what a record
// cut short holds (0 for each integer it could not read whole), 0 and 0
// after a wrong magic or version. Only a valid record in range is trusted.
bool expectedCounters(const QByteArray& backup, qint64& number, qint64& total)
{
    int readNumber = 0;
    int readTotal = 0;
    const bool valid = BackupRecord::decode(backup, readTotal, readNumber) == BackupRecord::Content::Valid;
    // Counters out of what a ledger carries (a negative number, a total no
    // integrity line shows) come from no honest backup file: both start at
    // 0 then.
    const bool inRange = LedgerFormat::countersInRange(readNumber, readTotal);
    number = inRange ? readNumber : 0;
    total = inRange ? readTotal : 0;
    return valid && inRange;
}

// The transaction line the library must have written for these counters.
bool holdsTransaction(const QByteArray& ledger, qint64 number, qint64 total)
{
    const QString expected = LedgerFormat::composeTransactionLine(FuzzSupport::signer(), FuzzSupport::serialNumber,
                                                                  int(number), rawTransaction, '|', amount, int(total));
    const QList<QByteArray> lines = ledger.split('\n');
    return std::any_of(lines.cbegin(), lines.cend(), [&expected](const QByteArray& line) {
        return LedgerFormat::decodeStoredLine(line) == expected;
    });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray before(reinterpret_cast<const char*>(data), int(size));
    const FuzzSupport::LedgerDirectories directories = FuzzSupport::freshLedgerDirectories();
    const QString backupPath = directories.backupFile();
    FuzzSupport::writeFile(backupPath, before);

    const int status = FuzzSupport::recordAfterStartUp(directories, QStringLiteral("Item"), rawTransaction, amount);

    qint64 number = 0;
    qint64 total = 0;
    const bool trusted = expectedCounters(before, number, total);
    const QByteArray after = FuzzSupport::readFile(backupPath);
    const QByteArray counters = QByteArray::number(number) + '/' + QByteArray::number(total);
    if (!LedgerFormat::countersInRange(number + 1, total + amount)) {
        // Start-up writes an untrusted record with the counters it took; the
        // rejected request changes nothing after that.
        const QByteArray startedWith =
            trusted ? before : BackupRecord::encode(int(total), int(number)) + before.mid(BackupRecord::size);
        FUZZ_REQUIRE(status == AccounterWorker::Rejected, "status " + QByteArray::number(status) + " at " + counters);
        FUZZ_REQUIRE(after == startedWith, "a rejected request changed the backup file: " + after.toHex());
        return 0;
    }
    FUZZ_REQUIRE(status == AccounterWorker::Recorded, "status " + QByteArray::number(status) + " at " + counters);
    FUZZ_REQUIRE(after == BackupRecord::encode(int(total + amount), int(number + 1)) + before.mid(BackupRecord::size),
                 "backup file " + after.toHex() + " after " + counters);

    const QByteArray ledger = FuzzSupport::readFile(directories.ledgerFile(0));
    FUZZ_REQUIRE(holdsTransaction(ledger, number + 1, total + amount),
                 "no line for the transaction after " + counters + ": " + ledger.toHex());
    FUZZ_REQUIRE(FuzzSupport::endsWithIntegrityLine(ledger), "no integrity line at the end: " + ledger.toHex());
    return 0;
}
