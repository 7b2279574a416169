// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

class SignatureStrategy;

namespace AccountingPrivate {

class LedgerStore;

// The lines one writer puts into its ledger (LedgerFormat has their
// layouts): the header, composed once from the host's column names, and the
// signed transaction and integrity lines for its serial number and the
// host's separator. The header and the serial number are written into lines
// that must stay whole: what would break a line is replaced, and logged, the
// same way at every start, so that the header keeps matching.
class LedgerLines
{
public:
    LedgerLines(SignatureStrategy& signer, LedgerStore& store, const QString& serialNumber, char separator,
                const QString& rawHeaders);
    LedgerLines(const LedgerLines&) = delete;
    LedgerLines& operator=(const LedgerLines&) = delete;

    // What an integrity line that could not be composed reads as; no file
    // takes it.
    static const QString badIntegrity;

    const QString& header() const { return headerLine; }
    const QString& serialNumber() const { return serial; }
    SignatureStrategy& signer() const { return signingStrategy; }
    char separator() const { return hostSeparator; }

    QString transactionLine(int transactionNumber, const QString& rawTransactionLine, int taxableAmount,
                            int totalTaxable) const;
    // The integrity line for these counters, or badIntegrity (logged) when
    // it would not be exactly 56 bytes.
    QString integrityLine(int totalTaxable, int transactionNumber) const;
    // Whether the serial number leaves every integrity line its 56 bytes.
    bool integrityLinesFit() const { return fits; }

private:
    SignatureStrategy& signingStrategy;
    LedgerStore& store;
    QString serial;
    const char hostSeparator;
    QString headerLine;
    bool fits = true;
};

} // namespace AccountingPrivate
