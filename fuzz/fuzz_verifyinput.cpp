// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Arbitrary ledger directories for the audit behind `accounting verify`.
// Input: a flags byte, then parts separated by the two bytes 1E 1E. Each part
// is a ledger file (accounting.csv, accounting1.csv, ...; flag bit 1 leaves
// accounting.csv out), and with flag bit 0 the last part is the backup file.
//
// The audit must finish on any input, and its JSON report must agree with
// its findings. When it finds nothing, the ledger must really be sound,
// checked here line by line: a header, signed transaction lines numbered on
// from the line before with totals that add up, a valid integrity line with
// the same counters at the end of every file, and backup counters equal to
// the last ones. When it finds notices only (what an interrupted write
// leaves), no edit may hide among them: no complete line of the ledger's
// shape fails its signature, and the signed transaction lines number on by
// one, or by two across a damaged line (a number a cut-short line used up).

#include "fuzzsupport.h"

#include "ledgerverifier.h"

#include <backuprecord.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerFormat;

namespace {
constexpr int maximumFiles = 6;
const QByteArray partSeparator = "\x1e\x1e";

struct Chain
{
    qint64 number = 0;
    qint64 total = 0;
};

// The line the library closes a file with after these counters, under the
// serial number the line itself shows.
bool closesChain(const QString& line, const Chain& chain)
{
    LedgerFormat::IntegrityFields shown;
    return LedgerFormat::parseIntegrityLine(line, shown) && LedgerFormat::fitsLedgerInteger(chain.number)
        && LedgerFormat::fitsLedgerInteger(chain.total)
        && line
        == LedgerFormat::composeIntegrityLine(FuzzSupport::signer(), shown.serialNumber, int(chain.total),
                                              int(chain.number));
}

// Whether a transaction line is signed and carries the chain on by one.
bool carriesChainOn(const QString& text, Chain& chain)
{
    LedgerFormat::TransactionFields fields;
    qint64 number = 0;
    qint64 amount = 0;
    qint64 total = 0;
    if (!LedgerFormat::parseTransactionLine(text, fields) || fields.protocol != FuzzSupport::signer().version()
        || !LedgerFormat::lineSignatureValid(FuzzSupport::signer(), text)
        || !LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number)
        || !LedgerFormat::parseCanonicalInteger(fields.taxableAmount, amount)
        || !LedgerFormat::parseCanonicalInteger(fields.totalTaxable, total) || number != chain.number + 1
        || total != chain.total + amount)
        return false;
    chain = {number, total};
    return true;
}

// Whether a file is what a clean report promises, carrying the chain on.
bool soundFile(const QByteArray& bytes, Chain& chain, QByteArray& why)
{
    if (!bytes.endsWith('\n')) {
        why = "no final line feed";
        return false;
    }
    QList<QString> lines;
    for (const QByteArray& line : bytes.chopped(1).split('\n'))
        lines << LedgerFormat::decodeStoredLine(line);
    if (lines.size() < 2 || !LedgerFormat::isHeaderLine(lines.first())) {
        why = "no header and integrity line";
        return false;
    }
    for (int i = 1; i + 1 < lines.size(); ++i) {
        if (!carriesChainOn(lines.at(i), chain)) {
            why = "line " + QByteArray::number(i + 1) + " does not carry the chain on";
            return false;
        }
    }
    if (!LedgerFormat::lastLinePasses(FuzzSupport::signer(), bytes, true) || !closesChain(lines.last(), chain)) {
        why = "the last line is not the integrity line of the counters";
        return false;
    }
    return true;
}

QList<QByteArray> splitParts(const QByteArray& bytes)
{
    QList<QByteArray> parts;
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = bytes.indexOf(partSeparator, start);
        if (at < 0) {
            parts << bytes.mid(start);
            return parts;
        }
        parts << bytes.mid(start, at - start);
        start = at + partSeparator.size();
    }
}

bool backupAgrees(const QByteArray& backup, const Chain& chain)
{
    int total = 0;
    int number = 0;
    return BackupRecord::decode(backup, total, number) == BackupRecord::Content::Valid && number == chain.number
        && total == chain.total;
}

// The report as JSON must say what the findings say.
void requireJsonAgrees(const LedgerVerifier& verifier, const QByteArray& context)
{
    QJsonParseError error;
    const QJsonDocument report = QJsonDocument::fromJson(verifier.jsonReport(), &error);
    FUZZ_REQUIRE(error.error == QJsonParseError::NoError && report.isObject(),
                 "the JSON report does not parse: " + context);
    const QJsonObject object = report.object();
    FUZZ_REQUIRE(object.value(QStringLiteral("schemaVersion")).toInt() == 1, "no schemaVersion 1: " + context);
    FUZZ_REQUIRE(object.value(QStringLiteral("clean")).toBool() == verifier.clean(),
                 "JSON \"clean\" disagrees: " + context);
    const QJsonArray findings = object.value(QStringLiteral("findings")).toArray();
    FUZZ_REQUIRE(findings.size() == verifier.findings().size(), "JSON findings disagree: " + context);
    qint64 counted = 0;
    const QJsonObject severities = object.value(QStringLiteral("severityCounts")).toObject();
    for (auto severity = severities.constBegin(); severity != severities.constEnd(); ++severity)
        counted += qint64(severity.value().toDouble());
    FUZZ_REQUIRE(counted == verifier.findingList().total(), "JSON severity counts disagree: " + context);
    for (const auto& value : findings) {
        const QJsonObject finding = value.toObject();
        const QString severity = finding.value(QStringLiteral("severity")).toString();
        FUZZ_REQUIRE(severities.contains(severity) && !finding.value(QStringLiteral("kind")).toString().isEmpty()
                         && finding.value(QStringLiteral("expected")).isObject()
                         && finding.value(QStringLiteral("found")).isObject(),
                     "a JSON finding lacks a field: " + context);
    }
    FUZZ_REQUIRE(!verifier.textReport().isEmpty(), "empty text report: " + context);
}

// A line of the ledger's shape in full, signature included, that does not
// verify: an edit, which no interrupted write leaves.
bool editedLine(const QString& text)
{
    static const QRegularExpression signature(QStringLiteral("^[0-9a-f]{8}$"));
    if (LedgerFormat::hasIntegrityLineSize(text) && text.startsWith(QStringLiteral("INTEGRITY;")))
        return !LedgerFormat::integrityLineValid(FuzzSupport::signer(), text);
    LedgerFormat::TransactionFields fields;
    qint64 number = 0;
    return LedgerFormat::parseTransactionLine(text, fields) && fields.protocol == FuzzSupport::signer().version()
        && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number)
        && LedgerFormat::parseCanonicalInteger(fields.taxableAmount, number)
        && LedgerFormat::parseCanonicalInteger(fields.totalTaxable, number)
        && signature.match(fields.signature).hasMatch()
        && !LedgerFormat::lineSignatureValid(FuzzSupport::signer(), text);
}

// Where a write over the file's last integrity line that stopped part way
// leaves its start with the rest of the old line: no more than 56 bytes
// ending with the old signature, at the end of the file or right above the
// report of the next start. Only there may a line of the ledger's whole shape
// fail its signature among notices.
bool tornOverwritePlace(const QList<QByteArray>& lines, int i)
{
    const bool last = i + 1 == lines.size() || (i + 2 == lines.size() && lines.at(i + 1).isEmpty());
    const bool aboveReport = i + 1 < lines.size() && lines.at(i + 1) == LedgerFormat::corruptionReport.toUtf8();
    return lines.at(i).size() <= LedgerFormat::integrityLineSize && (last || aboveReport);
}

void requireNoEditAmongNotices(const QList<QByteArray>& parts, int firstIndex, const QByteArray& context)
{
    qint64 previous = 0;
    bool known = firstIndex == 0;
    bool damagedBetween = false;
    for (const QByteArray& part : parts) {
        const QList<QByteArray> lines = part.split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QString text = LedgerFormat::decodeStoredLine(lines.at(i));
            FUZZ_REQUIRE(!editedLine(text) || tornOverwritePlace(lines, i),
                         "notices only, but line " + QByteArray::number(i + 1)
                             + " is a complete line whose signature fails: " + context);
            LedgerFormat::TransactionFields fields;
            qint64 number = 0;
            const bool signedLine = LedgerFormat::parseTransactionLine(text, fields)
                && fields.protocol == FuzzSupport::signer().version()
                && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number)
                && LedgerFormat::lineSignatureValid(FuzzSupport::signer(), text);
            if (!signedLine) {
                damagedBetween = damagedBetween
                    || (!text.isEmpty() && text != LedgerFormat::corruptionReport
                        && !LedgerFormat::integrityLineValid(FuzzSupport::signer(), text));
                continue;
            }
            FUZZ_REQUIRE(!known || number == previous + 1 || (damagedBetween && number == previous + 2),
                         "notices only, but transaction " + QByteArray::number(number) + " follows "
                             + QByteArray::number(previous) + ": " + context);
            previous = number;
            known = true;
            damagedBetween = false;
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool withBackup = (data[0] & 1) != 0;
    const int firstIndex = (data[0] & 2) != 0 ? 1 : 0;
    QList<QByteArray> parts = splitParts(QByteArray(reinterpret_cast<const char*>(data) + 1, int(size) - 1));
    const QByteArray backup = withBackup && parts.size() > 1 ? parts.takeLast() : QByteArray();
    while (parts.size() > maximumFiles)
        parts.removeLast();
    const QByteArray context = "input " + QByteArray(reinterpret_cast<const char*>(data), int(size)).toHex();

    const FuzzSupport::LedgerDirectories directories = FuzzSupport::freshLedgerDirectories();
    for (int i = 0; i < parts.size(); ++i)
        FuzzSupport::writeFile(directories.ledgerFile(firstIndex + i), parts.at(i));
    if (withBackup)
        FuzzSupport::writeFile(directories.backupFile(), backup);

    LedgerVerifier verifier(directories.ledger, withBackup ? directories.backup : QString());
    FUZZ_REQUIRE(verifier.run(), "the audit stopped: " + verifier.errorString().toUtf8() + ", " + context);
    requireJsonAgrees(verifier, context);
    if (!verifier.clean())
        return 0;
    if (verifier.findingList().total() > 0) {
        requireNoEditAmongNotices(parts, firstIndex, context);
        return 0;
    }

    // Numbering starts at 0 only when the first file is there; otherwise the
    // chain starts at the first line that carries counters.
    FUZZ_REQUIRE(firstIndex == 0, "a ledger without accounting.csv reported clean: " + context);
    Chain chain;
    for (const QByteArray& part : parts) {
        QByteArray why;
        FUZZ_REQUIRE(soundFile(part, chain, why), "reported clean, but " + why + ": " + context);
    }
    if (withBackup)
        FUZZ_REQUIRE(backupAgrees(backup, chain), "reported clean, but the backup file disagrees: " + context);
    return 0;
}
