// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Arbitrary bytes as the newest ledger file, then a start-up and one
// transaction. Whatever the file held must still be there: all of it, or all
// but its last 57 bytes when they passed the library's check (a verified
// integrity line on a line of its own, and its line feed), the one thing a
// transaction may overwrite. The transaction must be recorded, as a signed
// line followed by a valid integrity line, in this file or, when its header
// is not this host's, in a new one, with the counters the file's last genuine
// record holds.

#include "fuzzsupport.h"

#include <accounterworker.h>
#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

namespace {
const QString rawHeaders = QStringLiteral("Item|Quantity");
const QString rawTransaction = QStringLiteral("Fuzz|1");
constexpr int amount = 250;

QByteArray mustSurvive(const QByteArray& ledger)
{
    return FuzzSupport::endsWithIntegrityLine(ledger) ? ledger.chopped(LedgerFormat::tailSize) : ledger;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray before(reinterpret_cast<const char*>(data), int(size));
    const FuzzSupport::LedgerDirectories directories = FuzzSupport::freshLedgerDirectories();
    FuzzSupport::writeFile(directories.ledgerFile(0), before);

    const int status = FuzzSupport::recordAfterStartUp(directories, rawHeaders, rawTransaction, amount);

    const QByteArray after = FuzzSupport::readFile(directories.ledgerFile(0));
    FUZZ_REQUIRE(after.startsWith(mustSurvive(before)), "stored bytes were overwritten: " + after.toHex());
    FUZZ_REQUIRE(status == AccounterWorker::Recorded, "status " + QByteArray::number(status));

    const int newest = LedgerDirectory::lastIndexOnDisk(directories.ledger);
    const QByteArray current = FuzzSupport::readFile(directories.ledgerFile(newest));
    if (newest != 0)
        FUZZ_REQUIRE(after == before, "the file left for a new one was changed: " + after.toHex());
    FUZZ_REQUIRE(FuzzSupport::endsWithIntegrityLine(current), "no integrity line at the end: " + current.toHex());
    // A fresh backup file: the ledger's own counters are taken, so numbering
    // carries on from its last genuine record, past any number a torn line
    // used up.
    // (Counters no ledger can carry come from no honest ledger: then 0.)
    const FuzzSupport::Counters counters = FuzzSupport::countersOf(before);
    const bool taken = counters.found && LedgerFormat::countersInRange(counters.lastNumberUsed, counters.totalTaxable);
    const int number = taken ? int(counters.lastNumberUsed) : 0;
    const int total = taken ? int(counters.totalTaxable) : 0;
    const QString expected = LedgerFormat::composeTransactionLine(
        FuzzSupport::signer(), FuzzSupport::serialNumber, number + 1, rawTransaction, '|', amount, total + amount);
    FUZZ_REQUIRE(LedgerFormat::decodeStoredLine(FuzzSupport::lineBeforeIntegrityLine(current)) == expected,
                 "the transaction line is not before the integrity line: " + current.toHex());
    return 0;
}
