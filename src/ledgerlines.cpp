// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerlines.h"

#include "ledgerformat.h"
#include "ledgerstore.h"
#include "logmessages.h"

#include <QChar>

namespace AccountingPrivate {

namespace {
// A line feed would split a ledger line in two on disk, a zero byte cut it
// short.
bool breaksLine(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

QString withoutLineBreaks(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QChar(0), QLatin1Char(' '));
}
} // namespace

const QString LedgerLines::badIntegrity = QStringLiteral("BAD INTEGRITY");

LedgerLines::LedgerLines(SignatureStrategy& signer, LedgerStore& store, const QString& serialNumber, char separator,
                         const QString& rawHeaders)
    : signingStrategy(signer)
    , store(store)
    , serial(serialNumber)
    , hostSeparator(separator)
    , headerLine(LedgerFormat::composeHeaderLine(rawHeaders, separator))
{
    if (breaksLine(headerLine)) {
        store.logError(LogMessages::headerBreaks, LogMessages::workerConstructorWhere);
        headerLine = withoutLineBreaks(headerLine);
    }
    if (breaksLine(serial)) {
        store.logError(LogMessages::serialBreaks, LogMessages::workerConstructorWhere);
        serial = withoutLineBreaks(serial);
    }
    // A ";" would make the serial number two fields, and every line of the
    // ledger would then split one field further than its header.
    if (serial.contains(LedgerFormat::fieldSeparator)) {
        store.logError(LogMessages::serialSeparator, LogMessages::workerConstructorWhere);
        serial.replace(LedgerFormat::fieldSeparator, QStringLiteral(" "));
    }
    fits = LedgerFormat::hasIntegrityLineSize(LedgerFormat::composeIntegrityLine(signer, serial, 0, 0));
}

QString LedgerLines::transactionLine(int transactionNumber, const QString& rawTransactionLine, int taxableAmount,
                                     int totalTaxable) const
{
    return LedgerFormat::composeTransactionLine(signingStrategy, serial, transactionNumber, rawTransactionLine,
                                                hostSeparator, taxableAmount, totalTaxable);
}

QString LedgerLines::integrityLine(int totalTaxable, int transactionNumber) const
{
    QString line = LedgerFormat::composeIntegrityLine(signingStrategy, serial, totalTaxable, transactionNumber);
    if (!LedgerFormat::hasIntegrityLineSize(line)) {
        store.logError(LogMessages::invalidIntegrityLineSize, LogMessages::noWhere);
        return badIntegrity;
    }
    return line;
}

} // namespace AccountingPrivate
