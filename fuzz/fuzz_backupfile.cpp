// Arbitrary bytes as the counter backup file, then a start-up and one
// transaction. The counters must come from the first 16 bytes when they are a
// valid record (magic, version 100), from 0 otherwise; the transaction must
// carry the next number, or be rejected when a counter would leave the
// 32-bit range; the backup file must then hold the new counters in its first
// 16 bytes and keep every byte after them.

#include "fuzzsupport.h"

#include <accounterworker.h>
#include <filesmanager.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QtEndian>

#include <limits>

namespace {
constexpr int amount = 250;
// The lowest total an integrity line has room for.
constexpr long long lowestShownTotal = -999999999;

qint32 bigEndianAt(const QByteArray& bytes, int offset)
{
    return offset + 4 <= bytes.size() ? qFromBigEndian<qint32>(bytes.constData() + offset) : 0;
}

// The counters a start-up must read: a short read gives 0 for each integer
// it could not read whole.
void expectedCounters(const QByteArray& backup, long long& number, long long& total)
{
    number = 0;
    total = 0;
    if (bigEndianAt(backup, 0) != 0x00A1B2C3 || bigEndianAt(backup, 4) != 100)
        return;
    number = bigEndianAt(backup, 8);
    total = bigEndianAt(backup, 12);
}

bool fitsInInt(long long value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

QByteArray record16(long long number, long long total)
{
    QByteArray bytes(16, '\0');
    qToBigEndian<qint32>(0x00A1B2C3, bytes.data());
    qToBigEndian<qint32>(100, bytes.data() + 4);
    qToBigEndian<qint32>(qint32(number), bytes.data() + 8);
    qToBigEndian<qint32>(qint32(total), bytes.data() + 12);
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::silenceErrorLog();
    const QByteArray before(reinterpret_cast<const char*>(data), int(size));
    const QString ledgerDirectory = FuzzSupport::freshDirectory(QStringLiteral("ledger"));
    const QString backupDirectory = FuzzSupport::freshDirectory(QStringLiteral("backup"));
    const QString backupPath = backupDirectory + QStringLiteral("/secureBackup.bin");
    FuzzSupport::writeFile(backupPath, before);

    int status = -1;
    {
        AccounterWorker worker(ledgerDirectory, backupDirectory, QStringLiteral("SN-FUZZ"), '|',
                               QStringLiteral("Item"));
        status = FuzzSupport::recordOne(worker, QStringLiteral("Fuzz"), amount);
    }

    long long number = 0;
    long long total = 0;
    expectedCounters(before, number, total);
    const QByteArray after = FuzzSupport::readFile(backupPath);
    const QByteArray counters = QByteArray::number(number) + '/' + QByteArray::number(total);
    if (!fitsInInt(number + 1) || !fitsInInt(total + amount)) {
        FUZZ_REQUIRE(status == AccounterWorker::Rejected, "status " + QByteArray::number(status) + " at " + counters);
        FUZZ_REQUIRE(after == before, "a rejected request changed the backup file: " + after.toHex());
        return 0;
    }
    const int expectedStatus =
        total + amount >= lowestShownTotal ? AccounterWorker::Recorded : AccounterWorker::WriteFailed;
    FUZZ_REQUIRE(status == expectedStatus, "status " + QByteArray::number(status) + " at " + counters);
    FUZZ_REQUIRE(after == record16(number + 1, total + amount) + before.mid(16),
                 "backup file " + after.toHex() + " after " + counters);

    const QByteArray ledger = FuzzSupport::readFile(ledgerDirectory + QStringLiteral("/accounting.csv"));
    const QByteArray lineStart =
        "A;SN-FUZZ;" + QByteArray::number(number + 1) + ";Fuzz;250;" + QByteArray::number(total + amount) + ';';
    bool found = false;
    for (const QByteArray& line : ledger.split('\n'))
        found = found
            || (line.startsWith(lineStart)
                && LedgerFormat::lineSignatureValid(FuzzSupport::signer(), QString::fromUtf8(line)));
    FUZZ_REQUIRE(found, "no line for the transaction after " + counters + ": " + ledger.toHex());
    if (expectedStatus == AccounterWorker::Recorded)
        FUZZ_REQUIRE(FuzzSupport::endsWithIntegrityLine(ledger), "no integrity line at the end: " + ledger.toHex());
    return 0;
}
