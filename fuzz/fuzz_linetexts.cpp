// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Arbitrary host texts: the separator character, the raw header text and a
// raw transaction text, as UTF-8 or as raw UTF-16 (unpaired surrogates
// included). Input: separator byte, mode byte (bit 0: UTF-16), header length
// byte, header bytes, transaction bytes.
//
// An empty text is answered EmptyTransaction, one in which U+0000 or a line
// feed would reach the line Rejected, every other one Recorded. What was recorded must read back
// from the file as one signed line, directly above the final integrity line,
// that an auditor can take apart into its fields; a restart with the same
// header must keep recording in the same file; and the audit behind
// `accounting verify` must find nothing wrong with what the library wrote
// itself.

#include "fuzzsupport.h"

#include "ledgerverifier.h"

#include <accounterworker.h>
#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

namespace {
QString decodeText(const QByteArray& bytes, bool utf16)
{
    if (!utf16)
        return QString::fromUtf8(bytes.constData(), bytes.size());
    return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
}

// A zero byte would cut the line short on disk and a line feed split it, so
// a text in which either reaches the line is refused. The host's separator
// becomes ";" in the line: as the separator, either breaks nothing.
int expectedStatus(const QString& text, char separator)
{
    if (text.isEmpty())
        return AccounterWorker::EmptyTransaction;
    const QString reachingLine = QString(text).remove(QLatin1Char(separator));
    const bool breaksLine = reachingLine.contains(QChar(0)) || reachingLine.contains(QLatin1Char('\n'));
    return breaksLine ? AccounterWorker::Rejected : AccounterWorker::Recorded;
}

// The last line above the integrity line must be the transaction, whole and
// signed, with the counters where a reader looks for them.
void requireRecordedLine(const QByteArray& ledger, const QByteArray& number, const QByteArray& total,
                         const QByteArray& context)
{
    const QString text = LedgerFormat::decodeStoredLine(FuzzSupport::lineBeforeIntegrityLine(ledger));
    LedgerFormat::TransactionFields fields;
    FUZZ_REQUIRE(LedgerFormat::parseTransactionLine(text, fields), "not a transaction line: " + context);
    FUZZ_REQUIRE(LedgerFormat::lineSignatureValid(FuzzSupport::signer(), text),
                 "signature fails on reading back: " + context);
    FUZZ_REQUIRE(fields.transactionNumber.toUtf8() == number && fields.taxableAmount == QLatin1String("250")
                     && fields.totalTaxable.toUtf8() == total,
                 "counters read back wrong: " + context);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const char separator = char(data[0]);
    const bool utf16 = (data[1] & 1) != 0;
    const int headerSize = qMin<int>(data[2], int(size) - 3);
    const QByteArray headerBytes(reinterpret_cast<const char*>(data) + 3, headerSize);
    const QByteArray transactionBytes(reinterpret_cast<const char*>(data) + 3 + headerSize, int(size) - 3 - headerSize);
    const QString rawHeaders = decodeText(headerBytes, utf16);
    const QString rawTransaction = decodeText(transactionBytes, utf16);
    const QByteArray context = "input " + QByteArray(reinterpret_cast<const char*>(data), int(size)).toHex();

    const FuzzSupport::LedgerDirectories directories = FuzzSupport::freshLedgerDirectories();
    const QString firstLedger = directories.ledgerFile(0);

    {
        AccounterWorker worker(directories.ledger, directories.backup, FuzzSupport::serialNumber, separator,
                               rawHeaders);
        const int status = FuzzSupport::recordOne(worker, rawTransaction, 250);
        FUZZ_REQUIRE(status == expectedStatus(rawTransaction, separator),
                     "status " + QByteArray::number(status) + ", " + context);
        const QByteArray ledger = FuzzSupport::readFile(firstLedger);
        FUZZ_REQUIRE(FuzzSupport::endsWithIntegrityLine(ledger), "no integrity line at the end: " + context);
        if (status == AccounterWorker::Recorded)
            requireRecordedLine(ledger, "1", "250", context);
    }
    {
        AccounterWorker worker(directories.ledger, directories.backup, FuzzSupport::serialNumber, separator,
                               rawHeaders);
        FUZZ_REQUIRE(LedgerDirectory::lastIndexOnDisk(directories.ledger) == 0,
                     "a restart with the same header started a new ledger file: " + context);
        FUZZ_REQUIRE(FuzzSupport::recordOne(worker, QStringLiteral("again"), 250) == AccounterWorker::Recorded,
                     context);
        const bool firstRecorded = expectedStatus(rawTransaction, separator) == AccounterWorker::Recorded;
        requireRecordedLine(FuzzSupport::readFile(firstLedger), firstRecorded ? "2" : "1",
                            firstRecorded ? "500" : "250", context);
    }
    LedgerVerifier verifier(directories.ledger, directories.backup);
    FUZZ_REQUIRE(verifier.run() && verifier.clean(), "verify: " + verifier.textReport().toUtf8() + context);
    return 0;
}
