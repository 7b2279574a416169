#pragma once

#include <QString>
#include <QStringList>

class SignatureStrategy;

// The layout of every ledger line, shared by the recording worker that writes
// them and by the tools that read them back, so the format exists once.
//
//   header:       PROTOCOL;SERIAL;TRANSACTION NUMBER;<host columns>;TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION
//   transaction:  <protocol>;<serial>;<number>;<host fields>;<amount>;<total>;<signature>
//   integrity:    INTEGRITY;<protocol>;<serial:15>;<number:7>;<total:11>;<signature>   (56 bytes)
//
// A signature covers everything before it, the last ";" included.
class LedgerFormat
{
public:
    LedgerFormat() = delete;

    static const int integrityLineSize = 56;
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
    // serial number that is too long or not ASCII, or a total below
    // -999,999,999 hundredths, gives a line of other than 56 bytes.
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
};
