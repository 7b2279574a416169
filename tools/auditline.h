// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

class LineAuthenticator;
class SignatureStrategy;

// One stored line as the audit reads it: its bytes (the line feed left off),
// what it looks like, and whether it is genuine. docs/ledger-format.md,
// "How verify reads a ledger", defines each shape; the functions here keep
// those definitions, on the bytes as stored, and touch no file.
struct AuditLine
{
    enum class Kind {
        Transaction, // transaction-shaped: "A", a serial, three canonical integers in their places
        Integrity,   // starts with "INTEGRITY;"
        Report,      // exactly "Last integrity line corrupted"
        Unknown,     // anything else
    };

    QByteArray bytes;
    qint64 number = 0;      // line number, from 1
    qint64 start = 0;       // offset of its first byte
    bool terminated = true; // a line feed follows it
    // Longer than the reader takes whole: only its first bytes are here. One
    // that a line feed ends is complete all the same, whatever its length.
    bool cut = false;
    Kind kind = Kind::Unknown;
    bool genuine = false; // a report, or a line whose signature holds
    // A line that shows a whole signature (a transaction-shaped line whose
    // last field is 8 lowercase hex digits, or a 56-byte line that starts
    // with "INTEGRITY;"): what the salt-mismatch count counts.
    bool wholeSignature = false;

    // Transaction-shaped lines.
    QByteArray serialNumber;
    qint64 transactionNumber = 0;
    qint64 taxableAmount = 0;
    qint64 totalTaxable = 0;
    QByteArray signature;

    // Genuine integrity lines: the serial field as stored (15 bytes), the
    // number field's digits and whether it holds seven of them (a number of
    // more than seven digits shows its last seven), and the total.
    QByteArray serialField;
    qint64 shownNumber = 0;
    bool sevenDigits = false;

    qint64 end() const { return start + bytes.size() + (terminated ? 1 : 0); }
    QString text() const;

    static AuditLine classify(SignatureStrategy& signer, const QByteArray& bytes);

    // What classify() finds, read in place from the bytes: no copy of them
    // and no allocation. The audit's threads read lines this way, and the
    // verifier makes an AuditLine of them only where it needs one.
    struct Facts
    {
        qint64 transactionNumber = 0;
        qint64 taxableAmount = 0;
        qint64 totalTaxable = 0;
        qint64 shownNumber = 0;
        // Transaction-shaped lines: the serial number and the signature, as
        // offsets into the bytes.
        int serialStart = 0;
        int serialSize = 0;
        int signatureStart = 0;
        int signatureSize = 0;
        Kind kind = Kind::Unknown;
        bool genuine = false;
        bool wholeSignature = false;
        bool sevenDigits = false;
    };
    static Facts readFacts(LineAuthenticator& authenticator, const char* bytes, qsizetype size);
    static AuditLine fromFacts(const QByteArray& bytes, const Facts& facts);
};

namespace LineShapes {

// The signing protocol every line carries: "A".
const QByteArray& protocolTag();
// Functions rather than constants: they are built from the library's own
// texts, which may be initialised after a constant of this file would be.
const QByteArray& reportLine();
const QByteArray& integrityPrefix(); // "INTEGRITY;"
const QByteArray& headerFront();     // "PROTOCOL;SERIAL;TRANSACTION NUMBER;"
const QByteArray& headerBack();      // ";TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION"

// "0", or an optional "-" and digits without a leading zero, within the
// 64-bit signed range.
bool canonicalInteger(const QByteArray& text, qint64& value);
bool canonicalInteger(const char* text, qsizetype size, qint64& value);
bool isHeaderLine(const QByteArray& line);
// Fields split at ";", empty ones kept.
QList<QByteArray> fields(const QByteArray& line);
bool lowercaseHex(const QByteArray& text);
// Transaction-shaped, with a last field of 8 lowercase hex digits.
bool completeTransactionShape(const QByteArray& line);
// The bytes without the zero bytes that end them.
QByteArray withoutTrailingZeros(const QByteArray& bytes);

} // namespace LineShapes
