// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerformat.h"

#include "signaturestrategy.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace AccountingPrivate {

namespace {
// Composes the ledger's header, transaction and integrity lines and reads them back, as fields
// joined by semicolons. A signature covers everything up to and including the last separator, so
// the composing and the checking functions must cut a line at the same place. Parsing only takes a
// line apart; whether it is authentic is asked separately, through the signer. The tail functions
// work on the raw last bytes of a file, where the integrity line is found by its fixed size alone.
// Nothing is kept between calls.
const QString protocolColumn = QStringLiteral("PROTOCOL");
const QString serialColumn = QStringLiteral("SERIAL");
const QString transactionNumberColumn = QStringLiteral("TRANSACTION NUMBER");
const QString taxableAmountColumn = QStringLiteral("TAXABLE AMOUNT");
const QString totalTaxableColumn = QStringLiteral("TOTAL TAXABLE");
const QString authenticationColumn = QStringLiteral("AUTHENTICATION");

// The serial is padded on its right, the number and the total on their left. Padding never cuts,
// so a value wider than its column makes the whole line longer.
constexpr int serialWidth = 15;
constexpr int transactionNumberWidth = 7;
constexpr int totalWidth = 11;
// Tag, version, serial, transaction number, total and signature.
constexpr int integrityFieldCount = 6;

// A number's decimal digits, rendered without an allocation: lines are
// composed for every transaction.
class Decimal
{
public:
    // digits must stay declared before size: members are initialised in that order, and the other
    // way round the zero fill would wipe what to_chars() had just written. The texts handed out
    // point into this object, so a temporary's text may be used only within the same full
    // expression.
    explicit Decimal(long long value)
        : size(int(std::to_chars(digits, digits + sizeof digits, value).ptr - digits))
    {
    }
    QLatin1String text() const { return QLatin1String(digits, size); }
    // The last count digits, or all of them when there are fewer.
    QLatin1String last(int count) const { return size > count ? QLatin1String(digits + size - count, count) : text(); }

private:
    char digits[24] = {};
    int size;
};

// Hundredths as renderAmount() writes them, in a fixed buffer.
class Amount
{
public:
    explicit Amount(int hundredths)
    {
        // Widened first, because the lowest int has no positive counterpart in int. The sign is
        // written on its own, since the whole part of -5 is 0 and would lose it: -5 becomes
        // "-0,05".
        const long long magnitude = std::llabs(static_cast<long long>(hundredths));
        char* out = chars;
        if (hundredths < 0)
            *out++ = '-';
        out = std::to_chars(out, chars + sizeof chars, magnitude / 100).ptr;
        *out++ = ',';
        *out++ = static_cast<char>('0' + magnitude % 100 / 10);
        *out++ = static_cast<char>('0' + magnitude % 10);
        size = int(out - chars);
    }
    QLatin1String text() const { return QLatin1String(chars, size); }

private:
    char chars[24] = {};
    int size = 0;
};

void appendPadding(QString& line, qsizetype count)
{
    if (count > 0)
        line.resize(line.size() + count, QLatin1Char(' '));
}

// Right-aligned in its seven characters. A number with more digits than that
// keeps its last seven: 12345678 shows as 2345678 and 10000005 as 0000005, so
// the line stays 56 bytes long; the leading zeros tell such a number from a
// short one, and the whole number stands in the transaction line above.
// Every field, the last signed one included, is followed by the separator;
// the signature comes after it.
template<typename Text> void appendField(QString& line, const Text& field)
{
    line += field;
    line += QLatin1Char(';');
}

// "1203,40" in a width of 11 gets four spaces in front. A longer text goes in whole, so the caller
// has to keep it within the width.
void appendRightAligned(QString& line, QLatin1String text, int width)
{
    appendPadding(line, width - text.size());
    appendField(line, text);
}

// The text with the host's separator turned into the ledger's: the same
// fields as splitting it and joining them again, without a list.
void appendHostFields(QString& line, const QString& hostText, char hostSeparator)
{
    // Only the text added here is searched, so the fields already in the line keep their
    // characters. One character replaces another, so the length stays the same.
    const qsizetype start = line.size();
    line += hostText;
    if (hostSeparator == ';')
        return;
    const QChar separator = QLatin1Char(hostSeparator);
    for (QChar* it = line.data() + start; it != line.data() + line.size(); ++it) {
        if (*it == separator)
            *it = QLatin1Char(';');
    }
}
} // namespace

const QString LedgerFormat::integrityTag = QStringLiteral("INTEGRITY");
const QString LedgerFormat::fieldSeparator = QStringLiteral(";");
const QString LedgerFormat::corruptionReport = QStringLiteral("Last integrity line corrupted");

// Empty fields are kept: "a,,b" gives three, and an empty text gives one empty field, so a header
// always has at least one host column.
QStringList LedgerFormat::splitHostFields(const QString& rawText, char separator)
{
    return rawText.split(QLatin1Char(separator), Qt::KeepEmptyParts, Qt::CaseSensitive);
}

QString LedgerFormat::composeHeaderLine(const QString& rawHeaders, char separator)
{
    QStringList columns = splitHostFields(rawHeaders, separator);
    // Each prepend goes in front of the one before, so the names are added last to first and the
    // line starts with PROTOCOL.
    columns.prepend(transactionNumberColumn);
    columns.prepend(serialColumn);
    columns.prepend(protocolColumn);
    columns << taxableAmountColumn << totalTaxableColumn << authenticationColumn;
    return columns.join(fieldSeparator);
}

// Built in place, in one allocation: this runs once per transaction.
QString LedgerFormat::composeTransactionLine(SignatureStrategy& signer, const QString& serialNumber,
                                             int transactionNumber, const QString& hostText, char hostSeparator,
                                             int taxableAmount, int totalTaxable)
{
    QString line;
    line.reserve(serialNumber.size() + hostText.size() + 64);
    appendField(line, signer.version());
    appendField(line, serialNumber);
    appendField(line, Decimal(transactionNumber).text());
    appendHostFields(line, hostText, hostSeparator);
    // appendHostFields() leaves its last field open, unlike appendField(), so the separator is
    // added here. The two amounts that follow are plain integers in hundredths: 120340 here is
    // "1203,40" in the integrity line.
    line += QLatin1Char(';');
    appendField(line, Decimal(taxableAmount).text());
    appendField(line, Decimal(totalTaxable).text());
    line += signer.sign(line);
    return line;
}

// Exact integer arithmetic; for every int it gives the digits that dividing
// by 100.0 and printing with two decimals in the C locale gives.
QString LedgerFormat::renderAmount(int hundredths)
{
    return Amount(hundredths).text();
}

// The columns keep the line at its fixed size, by which it is later found and overwritten. Number
// 42 is stored as five spaces and "42", total 120340 as four spaces and "1203,40". A serial of
// more than 15 characters is not cut, and hasIntegrityLineSize() then rejects the line.
QString LedgerFormat::composeIntegrityLine(SignatureStrategy& signer, const QString& serialNumber, int totalTaxable,
                                           int transactionNumber)
{
    QString line;
    line.reserve(qMax<qsizetype>(integrityLineSize, serialNumber.size() + 48));
    appendField(line, integrityTag);
    appendField(line, signer.version());
    line += serialNumber;
    appendPadding(line, serialWidth - serialNumber.size());
    line += QLatin1Char(';');
    appendRightAligned(line, Decimal(transactionNumber).last(transactionNumberWidth), transactionNumberWidth);
    appendRightAligned(line, Amount(totalTaxable).text(), totalWidth);
    line += signer.sign(line);
    return line;
}

// With ASCII alone, characters and bytes count the same, so a size checked on the decoded text
// also holds for offsets in the file.
bool LedgerFormat::hasIntegrityLineSize(const QString& line)
{
    if (line.size() != integrityLineSize)
        return false;
    return std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// Takes out the host's columns, composes a header from them and compares the whole line. The fixed
// names must therefore match exactly and in order, while the host's columns may hold anything.
bool LedgerFormat::isHeaderLine(const QString& line)
{
    const QStringList columns = line.split(fieldSeparator, Qt::KeepEmptyParts);
    if (columns.size() < fixedFrontFields + 1 + fixedBackFields)
        return false;
    const QString hostColumns =
        columns.mid(fixedFrontFields, columns.size() - fixedFrontFields - fixedBackFields).join(fieldSeparator);
    return composeHeaderLine(hostColumns, ';') == line;
}

// Checks the form only, neither the signature nor the line's size. On false, fields is left
// untouched.
bool LedgerFormat::parseIntegrityLine(const QString& line, IntegrityFields& fields)
{
    // The total as renderAmount() writes it: "-0,05", "1203,40".
    static const QRegularExpression totalPattern(QStringLiteral("^(-?)([0-9]+),([0-9][0-9])$"));
    // Leading zeros stand for a number of more than seven digits shown by its last seven.
    static const QRegularExpression numberPattern(QStringLiteral("^-?[0-9]+$"));
    const QStringList parts = line.split(fieldSeparator, Qt::KeepEmptyParts);
    if (parts.size() != integrityFieldCount || parts.at(0) != integrityTag)
        return false;
    const QRegularExpressionMatch total = totalPattern.match(parts.at(4).trimmed());
    const QString numberText = parts.at(3).trimmed();
    qint64 units = 0;
    // The whole part must be canonical, so "007,00" is refused, while the transaction number may
    // have leading zeros: "0000005" reads as 5.
    if (!total.hasMatch() || !parseCanonicalInteger(total.captured(2), units)
        || !numberPattern.match(numberText).hasMatch())
        return false;
    const qint64 number = numberText.toLongLong();
    // For "-0,05" the whole part is 0 and the magnitude 5; the captured sign then makes it -5.
    const qint64 magnitude = units * 100 + total.captured(3).toInt();
    QString serial = parts.at(2);
    // Only the padding on the right comes off: a space at the start belongs to the serial.
    while (serial.endsWith(QLatin1Char(' ')))
        serial.chop(1);
    fields.serialNumber = serial;
    fields.transactionNumber = number;
    fields.totalTaxable = total.captured(1).isEmpty() ? magnitude : -magnitude;
    return true;
}

bool LedgerFormat::integrityLineValid(SignatureStrategy& signer, const QString& line)
{
    // The size comes first, because the cut in front of the signature below counts from
    // integrityLineSize.
    if (!hasIntegrityLineSize(line))
        return false;
    const QStringList fields = line.split(fieldSeparator, Qt::KeepEmptyParts);
    if (fields.size() < 2 || fields.at(0) != integrityTag || fields.at(1) != signer.version())
        return false;
    return signer.lineAuthenticated(line.left(integrityLineSize - signer.signatureSize()), fields.last());
}

// Works for a line of any length, as it cuts behind the last separator. Neither the tag nor the
// version is looked at.
bool LedgerFormat::lineSignatureValid(SignatureStrategy& signer, const QString& line)
{
    const auto lastSeparator = line.lastIndexOf(fieldSeparator);
    if (lastSeparator < 0)
        return false;
    return signer.lineAuthenticated(line.left(lastSeparator + 1), line.mid(lastSeparator + 1));
}

// The number of host fields varies, so the fixed ones are counted from both ends: of eight parts,
// 0 to 2 are the front, 3 and 4 the host's and 5 to 7 the back. The texts are not checked: a
// header line passes too, while an integrity line has too few fields.
bool LedgerFormat::parseTransactionLine(const QString& line, TransactionFields& fields)
{
    const QStringList parts = line.split(fieldSeparator, Qt::KeepEmptyParts);
    if (parts.size() < fixedFrontFields + 1 + fixedBackFields)
        return false;
    const auto backStart = parts.size() - fixedBackFields;
    fields.protocol = parts.at(0);
    fields.serialNumber = parts.at(1);
    fields.transactionNumber = parts.at(2);
    fields.hostFields = parts.mid(fixedFrontFields, backStart - fixedFrontFields).join(fieldSeparator);
    fields.taxableAmount = parts.at(backStart);
    fields.totalTaxable = parts.at(backStart + 1);
    fields.signature = parts.at(backStart + 2);
    return true;
}

// The number must print back as the same text, which refuses "007", "+7", "-0" and surrounding
// spaces. value is overwritten even when the result is false.
bool LedgerFormat::parseCanonicalInteger(const QString& text, qint64& value)
{
    bool ok = false;
    value = text.toLongLong(&ok, 10);
    return ok && QString::number(value) == text;
}

bool LedgerFormat::fitsLedgerInteger(qint64 value)
{
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

// The highest 32-bit total, "21474836,47", just fills the eleven characters, but the lowest,
// "-21474836,48", needs twelve. Negative totals therefore have a tighter limit of their own.
bool LedgerFormat::integrityLineShowsTotal(qint64 totalTaxable)
{
    return totalTaxable >= lowestShownTotal && fitsLedgerInteger(totalTaxable);
}

bool LedgerFormat::totalNearCap(qint64 totalTaxable)
{
    // Multiplied out, so no division rounds. Exactly nine tenths is not near yet: with a cap of
    // 100, 90 gives false and 91 true.
    return totalTaxable * 10 > largestTotal * 9;
}

bool LedgerFormat::countersInRange(qint64 transactionNumber, qint64 totalTaxable)
{
    return transactionNumber >= 0 && fitsLedgerInteger(transactionNumber) && integrityLineShowsTotal(totalTaxable);
}

// The size is given, so nothing stops at a zero byte.
QString LedgerFormat::decodeStoredLine(const char* bytes, int size)
{
    // Bytes that are not valid UTF-8 become replacement characters, which hasIntegrityLineSize()
    // then rejects as not ASCII.
    return QString::fromUtf8(bytes, size);
}

QString LedgerFormat::decodeStoredLine(const QByteArray& bytes)
{
    return decodeStoredLine(bytes.constData(), int(bytes.size()));
}

bool LedgerFormat::tailStandsAlone(const char* end, qint64 size, bool startsFile, int lineSize)
{
    const int tail = lineSize + 1;
    if (size < tail)
        return false;
    const char* first = end + size - tail;
    // The byte in front exists only when the buffer is longer than the tail. At exactly the tail's
    // size, startsFile decides: without it, the line might continue text that was not read.
    const bool lineFeedInFront = size > tail ? first[-1] == '\n' : startsFile;
    return first[tail - 1] == '\n' && lineFeedInFront;
}

bool LedgerFormat::tailStandsAlone(const QByteArray& end, bool startsFile)
{
    return tailStandsAlone(end.constData(), end.size(), startsFile);
}

QString LedgerFormat::lastLineOfTail(const char* end, qint64 size, int lineSize)
{
    const int tail = lineSize + 1;
    if (size < tail)
        return QString();
    const char* first = end + size - tail;
    // In a healthy tail the first line feed is the last byte. An earlier one gives a shorter text,
    // and none at all gives one byte more than lineSize, so a torn line fails the size check in
    // both cases.
    const auto* lineFeed = static_cast<const char*>(std::memchr(first, '\n', size_t(tail)));
    return decodeStoredLine(first, lineFeed ? int(lineFeed - first) : tail);
}

QString LedgerFormat::lastLineOfTail(const QByteArray& end)
{
    return lastLineOfTail(end.constData(), end.size());
}

bool LedgerFormat::lastLinePasses(SignatureStrategy& signer, const char* end, qint64 size, bool startsFile)
{
    // Both tests are needed: an intact integrity line glued to the end of other text has a valid
    // signature but does not stand alone.
    return tailStandsAlone(end, size, startsFile) && integrityLineValid(signer, lastLineOfTail(end, size));
}

bool LedgerFormat::lastLinePasses(SignatureStrategy& signer, const QByteArray& end, bool startsFile)
{
    return lastLinePasses(signer, end.constData(), end.size(), startsFile);
}

} // namespace AccountingPrivate
