// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "tornwrite.h"

#include "auditline.h"
#include "filenames.h"

#include <ledgerformat.h>
#include <signaturestrategy.h>

#include <QList>

#include <algorithm>

using AccountingPrivate::LedgerFormat;

namespace TornWrite {

namespace {
// Compares bytes from a ledger with the line expected at their place, in two ways. For integrity
// lines, IntegrityPattern composes the expected line once through the signer, and its checks then
// compare bytes by position, loosely where a counter is unknown. Transaction lines have fields of
// varying length, so isTransactionStart splits at ";" and treats the last field as possibly cut.
// isOverwrittenIntegrityLine works backwards, rebuilding a damaged line from its own fields and
// letting the signature confirm it. Results go out through return values and reference parameters,
// which have meaning only when the call returns true.
constexpr qsizetype integrityFields = 6; // INTEGRITY;A;serial;number;total;signature
// Where the fields of an integrity line stand in its 56 bytes.
constexpr qint64 serialStart = 12;
// End positions are exclusive, and the byte at each is the ";" after the field: the serial fills
// bytes 12 to 26 and byte 27 is its separator.
constexpr qint64 serialEnd = 27;
constexpr qint64 numberStart = 28;
constexpr qint64 numberEnd = 35;
constexpr qint64 totalStart = 36;
constexpr qint64 totalEnd = 47;
constexpr qint64 signatureStart = 48;

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// Empty text passes, so a number field cut right after its ";" still counts as a possible start.
bool digits(const QByteArray& text)
{
    for (const char c : text) {
        if (!digit(c))
            return false;
    }
    return true;
}

// "-", digits, or nothing: what a number cut short may show.
bool numberStartText(const QByteArray& text)
{
    return digits(text.startsWith('-') ? text.mid(1) : text);
}

// Whether the decimal digits of a number the expectation allows start so.
bool anyStartsWith(const TransactionExpectation& expected, const QByteArray& start)
{
    // The numbers are compared as text because a cut field has no value yet: with 98 and a spread
    // of 3, "10" fits through 100 and 101, while "97" fits none. An empty start fits at once.
    for (qint64 number = expected.transactionNumber; number <= expected.transactionNumber + expected.spread; ++number) {
        if (QByteArray::number(number).startsWith(start))
            return true;
    }
    return false;
}

// A null byte ends the match because zero bytes are a remnant of their own, not text of a line.
bool plainStart(const QByteArray& bytes)
{
    return !bytes.isEmpty() && !bytes.contains('\0')
        && FileNames::utf8PrefixLength(bytes.constData(), bytes.size()) == bytes.size();
}
} // namespace

IntegrityPattern::IntegrityPattern(SignatureStrategy& signer, const IntegrityExpectation& expectation)
    : serialKnown(expectation.serialKnown)
    , numberKnown(expectation.numberKnown)
    , totalKnown(expectation.totalKnown)
{
    exact = serialKnown && numberKnown && totalKnown;
    // Counters that are not known are composed as 0: only the fixed bytes of
    // the line are taken from it then.
    const qint64 number = numberKnown ? expectation.transactionNumber : 0;
    const qint64 total = totalKnown ? expectation.totalTaxable : 0;
    // On each early return composable stays false and line stays empty, so fits and isStart refuse
    // everything. The range check also has to come before the casts to int below.
    if (!LedgerFormat::fitsLedgerInteger(number) || !LedgerFormat::integrityLineShowsTotal(total) || number < 0)
        return;
    const QString serial = serialKnown ? QString::fromUtf8(expectation.serialNumber) : QString();
    // Bytes that are not valid UTF-8 do not survive the round trip through QString, so such a
    // serial number is refused here instead of being composed as a different one.
    if (serialKnown && serial.toUtf8() != expectation.serialNumber)
        return;
    const QString composed = LedgerFormat::composeIntegrityLine(signer, serial, int(total), int(number));
    if (!LedgerFormat::hasIntegrityLineSize(composed))
        return;
    composable = true;
    line = composed.toLatin1() + '\n';
}

bool IntegrityPattern::byteFits(char byte, qint64 position) const
{
    if (position < 0 || position >= line.size())
        return false;
    // With everything known even the signature is fixed. If one field is unknown, the composed
    // signature belongs to a placeholder line, so below only its alphabet is checked.
    const char expected = line.at(position);
    if (exact)
        return byte == expected;
    if (position >= serialStart && position < serialEnd)
        return serialKnown ? byte == expected : byte != ';' && byte != '\n' && byte != '\0';
    if (position >= numberStart && position < numberEnd)
        return numberKnown ? byte == expected : byte == ' ' || digit(byte);
    if (position >= totalStart && position < totalEnd)
        return totalKnown ? byte == expected : byte == ' ' || byte == ',' || byte == '-' || digit(byte);
    if (position >= signatureStart && position < LedgerFormat::integrityLineSize)
        return (byte >= 'a' && byte <= 'f') || digit(byte);
    // What is left is the tag, the separators and the line feed at position 56, which are the same
    // whatever the counters are.
    return byte == expected;
}

bool IntegrityPattern::fits(const char* bytes, qint64 size, qint64 offset) const
{
    if (!composable)
        return false;
    // The offset lets a piece from the middle be tested: 9 bytes at offset 48 are checked as the
    // signature and the line feed. Bytes running past position 56 do not fit, and zero bytes fit
    // any composable pattern.
    for (qint64 i = 0; i < size; ++i) {
        if (!byteFits(bytes[i], offset + i))
            return false;
    }
    return true;
}

bool IntegrityPattern::isStart(const QByteArray& bytes) const
{
    return !bytes.isEmpty() && bytes.size() < LedgerFormat::integrityLineSize
        && fits(bytes.constData(), bytes.size(), 0);
}

// Checks the fields from left to right, each only as far as the bytes reach. The two output
// parameters are set once protocol and serial have passed, so a refusal later on can leave them
// changed.
bool isTransactionStart(const QByteArray& bytes, const TransactionExpectation& expected, qint64& usedNumber,
                        Known& usedNumberKnown, bool wholeLine)
{
    if (!plainStart(bytes))
        return false;
    const QList<QByteArray> parts = LineShapes::fields(bytes);
    const qsizetype count = parts.size();
    // A field is whole once a ";" follows it. In "A;12" the "A" must match exactly, but "12" need
    // only begin the serial number; in "A;12;" it must be the entire serial number.
    const auto whole = [count](int i) {
        return i < count - 1;
    };
    const QByteArray& protocol = LineShapes::protocolTag();
    if (whole(0) ? parts.at(0) != protocol : !protocol.startsWith(parts.at(0)))
        return false;
    if (count > 1) {
        const QByteArray& serial = parts.at(1);
        if (expected.serialKnown
            && (whole(1) ? serial != expected.serialNumber : !expected.serialNumber.startsWith(serial)))
            return false;
        if (!expected.serialKnown && whole(1) && serial.isEmpty())
            return false;
    }
    // A front too short to show a whole number reports the expectation unchanged; the cases below
    // replace it when the number can be read.
    usedNumber = expected.transactionNumber;
    usedNumberKnown = expected.number;
    if (count > 2) {
        const QByteArray& number = parts.at(2);
        qint64 value = 0;
        switch (expected.number) {
        case Known::Exactly:
            if (whole(2)) {
                if (!LineShapes::canonicalInteger(number, value) || value < expected.transactionNumber
                    || value > expected.transactionNumber + expected.spread)
                    return false;
                usedNumber = value;
            } else if (!anyStartsWith(expected, number)) {
                return false;
            }
            break;
        case Known::LastSevenDigits:
            if (whole(2)) {
                // Measures the distance from the expected number upwards, modulo 10,000,000, so
                // that it works across the wrap. With 9,999,998 expected and a spread of 3,
                // 20,000,000 is at distance 2 and passes. Adding the modulus before the second
                // remainder keeps the distance from being negative.
                if (!LineShapes::canonicalInteger(number, value) || value < 0
                    || ((value - expected.transactionNumber) % shownNumberModulus + shownNumberModulus)
                            % shownNumberModulus
                        > expected.spread)
                    return false;
                usedNumber = value;
                usedNumberKnown = Known::Exactly;
            } else if (!digits(number)) {
                // The leading digits are not known here, so a cut number can be tested only for
                // being digits.
                return false;
            }
            break;
        case Known::No:
            if (whole(2)) {
                if (!LineShapes::canonicalInteger(number, value))
                    return false;
                usedNumber = value;
                usedNumberKnown = Known::Exactly;
            } else if (!numberStartText(number)) {
                return false;
            }
            break;
        }
    }
    // With its front whole, what follows may be any host text; a line that
    // shows a whole signature is complete, and so no start of one.
    return wholeLine || count <= LedgerFormat::fixedFrontFields || !LineShapes::completeTransactionShape(bytes);
}

bool isOverwrittenIntegrityLine(SignatureStrategy& signer, const QByteArray& bytes, ShownCounters& shown)
{
    const QByteArray tag = LedgerFormat::integrityTag.toUtf8();
    if (bytes.size() != LedgerFormat::integrityLineSize || bytes.startsWith(tag))
        return false;
    // The bytes after the tag's length are kept as found, so the fields below come from what the
    // write did not reach.
    const QByteArray rebuilt = tag + bytes.mid(tag.size());
    const QList<QByteArray> parts = rebuilt.split(';');
    if (parts.size() != integrityFields)
        return false;
    const QByteArray numberText = parts.at(3).trimmed();
    const QByteArray totalText = parts.at(4).trimmed();
    const qsizetype comma = totalText.indexOf(',');
    const bool negative = totalText.startsWith('-');
    // The sign is taken off first because units of 0 could not carry it: "-0,50" gives units "0",
    // cents "50" and a total of -50.
    const QByteArray units = totalText.mid(negative ? 1 : 0, comma - (negative ? 1 : 0));
    const QByteArray cents = comma < 0 ? QByteArray() : totalText.mid(comma + 1);
    qint64 unitValue = 0;
    const auto digitsOnly = [](const QByteArray& text) {
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The limits keep the arithmetic below within 64 bits: 18 digits always fit, and so do
    // 100,000,000 units times 100. Refusing a "-" in units stops a second sign.
    if (!digitsOnly(numberText) || numberText.size() > 18 || comma < 0 || cents.size() != 2 || !digitsOnly(cents)
        || !LineShapes::canonicalInteger(units, unitValue) || units.startsWith('-') || unitValue > 100000000)
        return false;
    const qint64 number = numberText.toLongLong();
    const qint64 total = (unitValue * 100 + cents.toInt()) * (negative ? -1 : 1);
    if (!LedgerFormat::fitsLedgerInteger(number) || !LedgerFormat::fitsLedgerInteger(total))
        return false;
    QByteArray serial = parts.at(2);
    while (serial.endsWith(' '))
        serial.chop(1);
    if (!std::all_of(serial.begin(), serial.end(), [](char c) { return uchar(c) < 0x80; }))
        return false;
    // Composing signs the fields afresh, so the comparison below also tests whether the signature
    // found belongs to them.
    const QByteArray original =
        LedgerFormat::composeIntegrityLine(signer, QString::fromLatin1(serial), int(total), int(number)).toLatin1();
    if (original.size() != bytes.size())
        return false;
    // Walks back from the end while both lines agree; start is then the first byte of the common
    // tail. The tail has to cover the whole signature and at least one byte before it, otherwise
    // the fields read are not confirmed.
    qsizetype start = bytes.size();
    while (start > 0 && bytes.at(start - 1) == original.at(start - 1))
        --start;
    if (start == 0 || start >= LedgerFormat::integrityLineSize - signer.signatureSize())
        return false;
    shown.serialNumber = serial;
    shown.number = number;
    // A padded field shows the number in full, but seven digits without a space may be the end of
    // a longer one.
    shown.sevenDigits = parts.at(3).size() == 7 && !parts.at(3).contains(' ');
    shown.total = total;
    shown.line = original;
    return true;
}

// Integrity lines have a fixed size, so one look at the last 56 bytes is enough. A transaction
// line can begin anywhere, so each place where its front occurs is tried up to the end of bytes.
bool endsWithWholeLine(SignatureStrategy& signer, const QByteArray& bytes)
{
    if (bytes.size() > LedgerFormat::integrityLineSize) {
        const AuditLine line = AuditLine::classify(signer, bytes.right(LedgerFormat::integrityLineSize));
        if (line.genuine && line.kind == AuditLine::Kind::Integrity)
            return true;
    }
    const QByteArray front = LineShapes::protocolTag() + ';';
    // The search starts at 1 so that a line beginning at the first byte is not counted. A front
    // inside host text is passed over unless everything from there on is a genuine line.
    for (qsizetype at = bytes.indexOf(front, 1); at > 0; at = bytes.indexOf(front, at + 1)) {
        const AuditLine line = AuditLine::classify(signer, bytes.mid(at));
        if (line.genuine && line.kind == AuditLine::Kind::Transaction)
            return true;
    }
    return false;
}

// Bytes longer than the report are refused, so a caller has to cut off what follows it first.
bool isReportStart(const QByteArray& bytes)
{
    return !bytes.isEmpty() && LineShapes::reportLine().startsWith(bytes);
}

// Tests both directions: bytes shorter than the fixed front must begin it, and longer ones must
// begin with it.
bool isHeaderStart(const QByteArray& bytes)
{
    const QByteArray& front = LineShapes::headerFront();
    return plainStart(bytes) && (front.startsWith(bytes) || bytes.startsWith(front));
}

} // namespace TornWrite
