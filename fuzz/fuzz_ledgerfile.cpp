// Arbitrary bytes as the newest ledger file, then a start-up and one
// transaction. Whatever the file held must still be there: all of it, or all
// but its last 57 bytes when those were a verified integrity line and its
// line feed, the one thing a transaction may overwrite. The transaction must
// be recorded, as a signed line followed by a valid integrity line, in this
// file or, when its header is not this host's, in a new one.

#include "fuzzsupport.h"

#include <accounterworker.h>
#include <filesmanager.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QDir>

namespace {
const QString rawHeaders = QStringLiteral("Item|Quantity");
const QByteArray expectedLineStart = "A;SN-FUZZ;1;Fuzz;1;250;250;";

QByteArray mustSurvive(const QByteArray& ledger)
{
    return FuzzSupport::endsWithIntegrityLine(ledger) ? ledger.chopped(LedgerFormat::integrityLineSize + 1) : ledger;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::silenceErrorLog();
    const QByteArray before(reinterpret_cast<const char*>(data), int(size));
    const QString ledgerDirectory = FuzzSupport::freshDirectory(QStringLiteral("ledger"));
    const QString backupDirectory = FuzzSupport::freshDirectory(QStringLiteral("backup"));
    const QString ledgerPath = ledgerDirectory + QStringLiteral("/accounting.csv");
    FuzzSupport::writeFile(ledgerPath, before);

    int status = -1;
    {
        AccounterWorker worker(ledgerDirectory, backupDirectory, QStringLiteral("SN-FUZZ"), '|', rawHeaders);
        status = FuzzSupport::recordOne(worker, QStringLiteral("Fuzz|1"), 250);
    }

    const QByteArray after = FuzzSupport::readFile(ledgerPath);
    FUZZ_REQUIRE(after.startsWith(mustSurvive(before)), "stored bytes were overwritten: " + after.toHex());
    FUZZ_REQUIRE(status == AccounterWorker::Recorded, "status " + QByteArray::number(status));

    const int newest = FilesManager::lastCSVOnDisk(ledgerDirectory);
    const QByteArray current =
        FuzzSupport::readFile(ledgerDirectory + QLatin1Char('/') + FilesManager::ledgerFileName(newest));
    if (newest != 0)
        FUZZ_REQUIRE(after == before, "the file left for a new one was changed: " + after.toHex());
    FUZZ_REQUIRE(FuzzSupport::endsWithIntegrityLine(current), "no integrity line at the end: " + current.toHex());
    const QByteArray line = FuzzSupport::lineBeforeIntegrityLine(current);
    FUZZ_REQUIRE(line.startsWith(expectedLineStart)
                     && LedgerFormat::lineSignatureValid(FuzzSupport::signer(), QString::fromUtf8(line)),
                 "the transaction line is not before the integrity line: " + current.toHex());
    return 0;
}
