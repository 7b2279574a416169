// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "auditline.h"

#include "filenames.h"

#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <limits>

using AccountingPrivate::LedgerFormat;

namespace LineShapes {

const QByteArray& reportLine()
{
    static const QByteArray line = LedgerFormat::corruptionReport.toUtf8();
    return line;
}

const QByteArray& integrityPrefix()
{
    static const QByteArray prefix = LedgerFormat::integrityTag.toUtf8() + ';';
    return prefix;
}

// The header's fixed columns, as the library's composer writes them around
// an empty host column: "PROTOCOL;SERIAL;TRANSACTION NUMBER;" and
// ";TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION".
const QByteArray& headerFront()
{
    static const QByteArray front = [] {
        const QByteArray header = LedgerFormat::composeHeaderLine(QString(), ';').toUtf8();
        return header.left(header.indexOf(";;") + 1);
    }();
    return front;
}

const QByteArray& headerBack()
{
    static const QByteArray back = [] {
        const QByteArray header = LedgerFormat::composeHeaderLine(QString(), ';').toUtf8();
        return header.mid(header.indexOf(";;") + 1);
    }();
    return back;
}

const QByteArray& protocolTag()
{
    static const QByteArray tag = SignatureStrategy1().version().toUtf8();
    return tag;
}

bool canonicalInteger(const QByteArray& text, qint64& value)
{
    if (text.isEmpty())
        return false;
    const bool negative = text.startsWith('-');
    const qsizetype first = negative ? 1 : 0;
    if (first == text.size())
        return false;
    if (text.at(first) == '0') {
        if (text.size() != 1)
            return false;
        value = 0;
        return true;
    }
    quint64 magnitude = 0;
    const quint64 limit =
        negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    for (qsizetype i = first; i < text.size(); ++i) {
        const char digit = text.at(i);
        if (digit < '0' || digit > '9')
            return false;
        const auto next = quint64(digit - '0');
        if (magnitude > (limit - next) / 10)
            return false;
        magnitude = magnitude * 10 + next;
    }
    value = negative ? qint64(0 - magnitude) : qint64(magnitude);
    return true;
}

bool isHeaderLine(const QByteArray& line)
{
    return line.size() >= headerFront().size() + headerBack().size() && line.startsWith(headerFront())
        && line.endsWith(headerBack()) && !line.contains('\0');
}

QList<QByteArray> fields(const QByteArray& line)
{
    return line.split(';');
}

bool lowercaseHex(const QByteArray& text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

QByteArray withoutTrailingZeros(const QByteArray& bytes)
{
    qsizetype size = bytes.size();
    while (size > 0 && bytes.at(size - 1) == '\0')
        --size;
    return bytes.left(size);
}

namespace {
constexpr int signatureDigits = 8;

struct TransactionShape
{
    QByteArray serialNumber;
    qint64 number = 0;
    qint64 amount = 0;
    qint64 total = 0;
    QByteArray signature;
};

// At least seven fields; the protocol first; the number third, the amount and the
// total third and second from the end, each a canonical integer.
bool transactionShape(const QList<QByteArray>& parts, TransactionShape& shape)
{
    const qsizetype count = parts.size();
    if (count < LedgerFormat::fixedFrontFields + 1 + LedgerFormat::fixedBackFields || parts.at(0) != protocolTag())
        return false;
    if (!canonicalInteger(parts.at(2), shape.number) || !canonicalInteger(parts.at(count - 3), shape.amount)
        || !canonicalInteger(parts.at(count - 2), shape.total))
        return false;
    shape.serialNumber = parts.at(1);
    shape.signature = parts.at(count - 1);
    return true;
}
} // namespace

bool completeTransactionShape(const QByteArray& line)
{
    TransactionShape shape;
    return transactionShape(fields(line), shape) && shape.signature.size() == signatureDigits
        && lowercaseHex(shape.signature);
}

} // namespace LineShapes

namespace {
using namespace LineShapes;

bool ascii(const QByteArray& bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Leading spaces, then what remains must be non-empty.
qsizetype leadingSpaces(const QByteArray& field)
{
    qsizetype count = 0;
    while (count < field.size() && field.at(count) == ' ')
        ++count;
    return count;
}

bool digitsOnly(const QByteArray& text, qint64& value)
{
    if (text.isEmpty())
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// "1203,40", "-0,05": an optional "-", digits, "," and two digits.
bool shownTotal(const QByteArray& text, qint64& total)
{
    const bool negative = text.startsWith('-');
    const QByteArray magnitude = negative ? text.mid(1) : text;
    const qsizetype comma = magnitude.size() - 3;
    qint64 units = 0;
    qint64 hundredths = 0;
    if (comma < 1 || magnitude.at(comma) != ',' || !digitsOnly(magnitude.left(comma), units)
        || !digitsOnly(magnitude.mid(comma + 1), hundredths))
        return false;
    total = units * 100 + hundredths;
    if (negative)
        total = -total;
    return true;
}

// The layout of an integrity line: "INTEGRITY;A;", 15 bytes of serial
// field without ";", ";", 7 bytes of number (spaces, then digits), ";", 11
// bytes of total (spaces, then an optional "-", digits, "," and two
// digits), ";", 8 lowercase hex digits; ASCII, no zero byte.
bool integrityLayout(const QByteArray& line, const QByteArray& protocol, qint64& shownNumber, bool& sevenDigits,
                     qint64& total)
{
    if (line.size() != LedgerFormat::integrityLineSize || !line.startsWith(integrityPrefix() + protocol + ';')
        || line.at(27) != ';' || line.at(35) != ';' || line.at(47) != ';' || line.contains('\0') || !ascii(line)
        || line.mid(12, 15).contains(';'))
        return false;
    const QByteArray numberField = line.mid(28, 7);
    const qsizetype numberSpaces = leadingSpaces(numberField);
    const QByteArray totalField = line.mid(36, 11);
    if (!digitsOnly(numberField.mid(numberSpaces), shownNumber)
        || !shownTotal(totalField.mid(leadingSpaces(totalField)), total))
        return false;
    sevenDigits = numberSpaces == 0;
    return lowercaseHex(line.mid(48, 8));
}
} // namespace

QString AuditLine::text() const
{
    return QString::fromUtf8(bytes);
}

AuditLine AuditLine::classify(SignatureStrategy& signer, const QByteArray& bytes)
{
    AuditLine line;
    line.bytes = bytes;
    if (bytes == reportLine()) {
        line.kind = Kind::Report;
        line.genuine = true;
        return line;
    }
    if (bytes.startsWith(integrityPrefix())) {
        line.kind = Kind::Integrity;
        line.wholeSignature = bytes.size() == LedgerFormat::integrityLineSize && ascii(bytes);
        qint64 total = 0;
        if (integrityLayout(bytes, protocolTag(), line.shownNumber, line.sevenDigits, total)
            && LedgerFormat::integrityLineValid(signer, QString::fromLatin1(bytes))) {
            line.genuine = true;
            line.serialField = bytes.mid(12, 15);
            line.totalTaxable = total;
        }
        return line;
    }
    TransactionShape shape;
    if (!transactionShape(fields(bytes), shape))
        return line;
    line.kind = Kind::Transaction;
    line.serialNumber = shape.serialNumber;
    line.transactionNumber = shape.number;
    line.taxableAmount = shape.amount;
    line.totalTaxable = shape.total;
    line.signature = shape.signature;
    line.wholeSignature = shape.signature.size() == 8 && lowercaseHex(shape.signature);
    line.genuine = !bytes.contains('\0') && FileNames::isUtf8(bytes)
        && LedgerFormat::lineSignatureValid(signer, QString::fromUtf8(bytes));
    return line;
}
