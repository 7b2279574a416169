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
// the last ones.

#include "fuzzsupport.h"

#include "ledgerverifier.h"

#include <filesmanager.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

namespace {
constexpr int maximumFiles = 6;
const QByteArray partSeparator = "\x1e\x1e";

struct Chain
{
    long long number = 0;
    long long total = 0;
};

bool integrityShows(const QString& line, const Chain& chain)
{
    const QStringList fields = line.split(LedgerFormat::fieldSeparator);
    return fields.size() == 6 && fields.at(3).trimmed() == QString::number(chain.number)
        && fields.at(4).trimmed() == LedgerFormat::renderAmount(int(chain.total));
}

// Whether a file is what a clean report promises, carrying the chain on.
bool soundFile(const QByteArray& bytes, Chain& chain, QByteArray& why)
{
    if (!bytes.endsWith('\n')) {
        why = "no final line feed";
        return false;
    }
    const QList<QByteArray> lines = bytes.chopped(1).split('\n');
    if (lines.size() < 2 || !lines.first().startsWith("PROTOCOL;SERIAL;TRANSACTION NUMBER;")) {
        why = "no header and integrity line";
        return false;
    }
    for (int i = 1; i + 1 < lines.size(); ++i) {
        const QString text = QString::fromUtf8(lines.at(i));
        LedgerFormat::TransactionFields fields;
        if (!LedgerFormat::parseTransactionLine(text, fields) || fields.protocol != QLatin1String("A")
            || !LedgerFormat::lineSignatureValid(FuzzSupport::signer(), text)
            || fields.transactionNumber != QString::number(chain.number + 1)
            || fields.totalTaxable != QString::number(chain.total + fields.taxableAmount.toLongLong())) {
            why = "line " + QByteArray::number(i + 1) + " does not carry the chain on";
            return false;
        }
        chain = {chain.number + 1, fields.totalTaxable.toLongLong()};
    }
    const QString last = QString::fromUtf8(lines.last());
    if (!LedgerFormat::integrityLineValid(FuzzSupport::signer(), last) || !integrityShows(last, chain)) {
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

qint32 bigEndianAt(const QByteArray& bytes, int offset)
{
    return offset + 4 <= bytes.size() ? qFromBigEndian<qint32>(bytes.constData() + offset) : 0;
}

bool backupAgrees(const QByteArray& backup, const Chain& chain)
{
    return backup.size() >= 16 && bigEndianAt(backup, 0) == 0x00A1B2C3 && bigEndianAt(backup, 4) == 100
        && bigEndianAt(backup, 8) == chain.number && bigEndianAt(backup, 12) == chain.total;
}

// The report as JSON must say what the findings say.
void requireJsonAgrees(const LedgerVerifier& verifier, const QByteArray& context)
{
    QJsonParseError error;
    const QJsonDocument report = QJsonDocument::fromJson(verifier.jsonReport(), &error);
    FUZZ_REQUIRE(error.error == QJsonParseError::NoError && report.isObject(),
                 "the JSON report does not parse: " + context);
    const QJsonObject object = report.object();
    FUZZ_REQUIRE(object.value(QStringLiteral("clean")).toBool() == verifier.clean(),
                 "JSON \"clean\" disagrees: " + context);
    FUZZ_REQUIRE(object.value(QStringLiteral("findings")).toArray().size() == verifier.findings().size(),
                 "JSON findings disagree: " + context);
    FUZZ_REQUIRE(!verifier.textReport().isEmpty(), "empty text report: " + context);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    FuzzSupport::silenceErrorLog();
    const bool withBackup = (data[0] & 1) != 0;
    const int firstIndex = (data[0] & 2) != 0 ? 1 : 0;
    QList<QByteArray> parts = splitParts(QByteArray(reinterpret_cast<const char*>(data) + 1, int(size) - 1));
    const QByteArray backup = withBackup && parts.size() > 1 ? parts.takeLast() : QByteArray();
    while (parts.size() > maximumFiles)
        parts.removeLast();
    const QByteArray context = "input " + QByteArray(reinterpret_cast<const char*>(data), int(size)).toHex();

    const QString ledgerDirectory = FuzzSupport::freshDirectory(QStringLiteral("ledger"));
    const QString backupDirectory = FuzzSupport::freshDirectory(QStringLiteral("backup"));
    for (int i = 0; i < parts.size(); ++i)
        FuzzSupport::writeFile(ledgerDirectory + QLatin1Char('/') + FilesManager::ledgerFileName(firstIndex + i),
                               parts.at(i));
    if (withBackup)
        FuzzSupport::writeFile(backupDirectory + QStringLiteral("/secureBackup.bin"), backup);

    LedgerVerifier verifier(ledgerDirectory, withBackup ? backupDirectory : QString());
    FUZZ_REQUIRE(verifier.run(), "the audit stopped: " + verifier.errorString().toUtf8() + ", " + context);
    requireJsonAgrees(verifier, context);
    if (!verifier.clean())
        return 0;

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
