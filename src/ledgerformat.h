// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class SignatureStrategy;

namespace AccountingPrivate {

// The layout of every ledger line, shared by the recording worker that writes
// them and by the tools that read them back, so the format exists once.
//
//   header:       PROTOCOL;SERIAL;TRANSACTION NUMBER;<host columns>;TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION
//   transaction:  <protocol>;<serial>;<number>;<host fields>;<amount>;<total>;<signature>
//   integrity:    INTEGRITY;<protocol>;<serial:15>;<number:7>;<total:11>;<signature>   (56 bytes)
//
// A signature covers everything before it, the last ";" included.
//
// Besides the layouts, it holds every other rule about a ledger's bytes: how
// a stored line is decoded, which ranges the lines can carry, and the check
// the last line of a file must pass before a transaction may overwrite it.
// docs/ledger-format.md states the same rules for auditors.
class LedgerFormat
{
public:
    LedgerFormat() = delete;

    static constexpr int integrityLineSize = 56;
    // The fields of a header or transaction line before the host's columns
    // (protocol, serial, number) and after them (amount, total, signature).
    static constexpr int fixedFrontFields = 3;
    static constexpr int fixedBackFields = 3;
    static const QString integrityTag;
    static const QString fieldSeparator;
    // The line written below a last line that failed its check.
    static const QString corruptionReport;

    // The host's raw text split at its own separator; empty parts are kept.
    static QStringList splitHostFields(const QString& rawText, char separator);
    static QString composeHeaderLine(const QString& rawHeaders, char separator);
    // hostText holds the host's fields joined by hostSeparator.
    static QString composeTransactionLine(SignatureStrategy& signer, const QString& serialNumber, int transactionNumber,
                                          const QString& hostText, char hostSeparator, int taxableAmount,
                                          int totalTaxable);
    // The integrity line for these counters. Its size is not checked here: a
    // serial number that is too long or not ASCII, or a total that
    // integrityLineShowsTotal() refuses, gives a line of other than 56 bytes.
    static QString composeIntegrityLine(SignatureStrategy& signer, const QString& serialNumber, int totalTaxable,
                                        int transactionNumber);
    // Hundredths as a decimal with a comma and two decimals: 250 -> "2,50".
    static QString renderAmount(int hundredths);
    // 56 characters in 56 UTF-8 bytes: plain ASCII, the form every valid
    // integrity line has, and the size the store locates it by.
    static bool hasIntegrityLineSize(const QString& line);

    // Whether line has the shape of a header line: the three fixed columns
    // in front, the three behind, and host columns between.
    static bool isHeaderLine(const QString& line);

    // The counters an integrity line shows, read by its layout alone; whether
    // the line is genuine is integrityLineValid()'s business.
    struct IntegrityFields
    {
        QString serialNumber;         // without its fill
        qint64 transactionNumber = 0; // past seven digits, its last seven
        qint64 totalTaxable = 0;      // in hundredths
    };
    static bool parseIntegrityLine(const QString& line, IntegrityFields& fields);

    // Whether line is an integrity line of this signer: 56 bytes, tag
    // INTEGRITY, the signer's protocol, and a signature over its first 48.
    static bool integrityLineValid(SignatureStrategy& signer, const QString& line);
    // Whether the last field of line signs everything before it.
    static bool lineSignatureValid(SignatureStrategy& signer, const QString& line);

    // A transaction line taken apart from both ends: three fields at the
    // front and three at the back, so host fields holding ";" stay whole.
    struct TransactionFields
    {
        QString protocol;
        QString serialNumber;
        QString transactionNumber;
        QString hostFields;
        QString taxableAmount;
        QString totalTaxable;
        QString signature;
    };
    static bool parseTransactionLine(const QString& line, TransactionFields& fields);

    // A number exactly as a line writes it: decimal, "-" only for a negative
    // value, no plus sign, fill or leading zero. "07", "+7" and "-0" are not
    // numbers of a ledger line.
    static bool parseCanonicalInteger(const QString& text, qint64& value);

    // Transaction numbers, amounts and totals are 32-bit signed integers, in
    // the lines as in the backup record: a request that would take a counter
    // outside that range is refused before anything is written.
    static bool fitsLedgerInteger(qint64 value);
    // Field 5 of the integrity line has room for every total from
    // -9999999,99 upwards (hundredths: lowestShownTotal); a lower total
    // makes no 56-byte line. Field 4 holds every number, one past 9,999,999
    // by its last seven digits, so no number is out of its range.
    static constexpr qint64 lowestShownTotal = -999999999;
    static bool integrityLineShowsTotal(qint64 totalTaxable);
    // The counters a ledger can carry: a transaction number from 0 up, and
    // a total the integrity line can show. A request that would take them
    // elsewhere is refused, and so is a backup file that holds others.
    static bool countersInRange(qint64 transactionNumber, qint64 totalTaxable);
    // The largest total a ledger can carry (the backup record's 32 bits), and
    // whether a total has passed 90% of it: from there on the library warns,
    // once per start, that sales will be refused once the cap is reached.
    static constexpr qint64 largestTotal = 2147483647;
    static bool totalNearCap(qint64 totalTaxable);

    // A stored line's bytes, its line feed left off, as text. The bytes are
    // UTF-8, and every one of them is decoded, a zero byte included. No line
    // the library writes holds one (a text with U+0000 is refused, and no
    // write goes past a zero byte), so a zero byte in a stored line is
    // damage: kept in the text, it makes the line fail its checks. Ending
    // the text there instead could make a damaged line read as the intact,
    // shorter line in front of the zero byte.
    static QString decodeStoredLine(const char* bytes, int size);
    static QString decodeStoredLine(const QByteArray& bytes);

    // The end of a ledger file, as the check before each transaction reads
    // it. The tail is the integrity line and the final line feed, the only
    // bytes a transaction may overwrite; the check reads one byte more, the
    // one in front of them.
    //
    // Each function below takes the last bytes of a file (end, size: any
    // number of them, the whole file included) and whether they begin at
    // the file's start. Fewer than tailReadSize bytes that do not start the
    // file cannot show what stands in front of the tail, and never pass.
    static constexpr int tailSize = integrityLineSize + 1;
    static constexpr int tailReadSize = tailSize + 1;

    // Whether the tail is a line of its own: a line feed as the file's last
    // byte (a zero byte in its place, as a torn write can leave, is none),
    // and a line feed in front of the tail, or the start of the file. Only
    // then can the integrity line not be the end of a longer line.
    // lineSize: the integrity line's; a store may be made for another size.
    static bool tailStandsAlone(const char* end, qint64 size, bool startsFile, int lineSize = integrityLineSize);
    static bool tailStandsAlone(const QByteArray& end, bool startsFile);
    // The last line as located by its size: the tail up to its first line
    // feed, decoded as a stored line. An integrity line that ends the file
    // reads back as exactly itself; any other end reads as some other text,
    // which the check refuses. Empty when there are fewer than tailSize bytes.
    static QString lastLineOfTail(const char* end, qint64 size, int lineSize = integrityLineSize);
    static QString lastLineOfTail(const QByteArray& end);
    // The check itself: the tail stands alone and its line is an integrity
    // line of this signer. The counters the line shows are not compared with
    // anything.
    static bool lastLinePasses(SignatureStrategy& signer, const char* end, qint64 size, bool startsFile);
    static bool lastLinePasses(SignatureStrategy& signer, const QByteArray& end, bool startsFile);
};

} // namespace AccountingPrivate
