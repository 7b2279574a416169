// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgercounters.h"

#include <interruptedwrite.h>
#include <ledgerformat.h>
#include <signaturestrategy.h>

#include <QStringList>

using AccountingPrivate::InterruptedWrite;
using AccountingPrivate::LedgerFormat;

namespace TestSupport {

namespace {
constexpr qint64 shownNumberWrap = 10000000;

// The number an integrity line shows by its last seven digits: the one with
// those digits at or after the last transaction line before it (none: -1).
qint64 fullNumber(qint64 lastTransaction, qint64 shownDigits)
{
    if (lastTransaction < 0)
        return shownDigits;
    return lastTransaction + ((shownDigits - lastTransaction) % shownNumberWrap + shownNumberWrap) % shownNumberWrap;
}

bool genuineTransaction(SignatureStrategy& signer, const QString& text, qint64& number, qint64& total)
{
    LedgerFormat::TransactionFields fields;
    return LedgerFormat::parseTransactionLine(text, fields) && fields.protocol == signer.version()
        && LedgerFormat::lineSignatureValid(signer, text)
        && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number) && number >= 0
        && LedgerFormat::parseCanonicalInteger(fields.totalTaxable, total);
}
// A complete line of a transaction's shape, whatever its signature: the
// next transaction carries on from what it shows.
bool transactionShaped(const SignatureStrategy& signer, const QString& text, qint64& number, qint64& total)
{
    LedgerFormat::TransactionFields fields;
    qint64 amount = 0;
    return !text.contains(QChar(0)) && LedgerFormat::parseTransactionLine(text, fields)
        && fields.protocol == signer.version() && fields.signature.size() == signer.signatureSize()
        && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number) && number >= 0
        && LedgerFormat::parseCanonicalInteger(fields.taxableAmount, amount)
        && LedgerFormat::parseCanonicalInteger(fields.totalTaxable, total);
}
// The writer's integrity line, rebuilt from its counters fields, that this
// 56-byte line is once a start of it is written over.
bool overwrittenIntegrityLine(SignatureStrategy& signer, const QString& serialNumber, const QString& text,
                              LedgerFormat::IntegrityFields& shown)
{
    if (text.size() != LedgerFormat::integrityLineSize || text.startsWith(QStringLiteral("INTEGRITY")))
        return false;
    const QStringList fields = text.split(QLatin1Char(';'));
    if (fields.size() < 3)
        return false;
    // The last three fields: number, total, signature.
    const QString rebuilt = QStringLiteral("INTEGRITY;A;") + serialNumber.leftJustified(15, QLatin1Char(' '))
        + QLatin1Char(';') + fields.at(fields.size() - 3) + QLatin1Char(';') + fields.at(fields.size() - 2)
        + QLatin1Char(';') + fields.last();
    if (rebuilt.size() != text.size() || !LedgerFormat::integrityLineValid(signer, rebuilt)
        || !LedgerFormat::parseIntegrityLine(rebuilt, shown))
        return false;
    int start = int(text.size());
    while (start > 0 && text.at(start - 1) == rebuilt.at(start - 1))
        --start;
    return start > 0;
}
} // namespace

LedgerCounters ledgerCountersOf(SignatureStrategy& signer, const QList<QByteArray>& filesOldestFirst,
                                const QString& serialNumber)
{
    LedgerCounters counters;
    qint64 lastTransaction = -1; // the last genuine transaction line's number so far
    QStringList after;           // the lines after the record, in order
    for (const QByteArray& file : filesOldestFirst) {
        QList<QByteArray> lines = file.split('\n');
        const bool lastTerminated = file.endsWith('\n');
        lines.removeLast(); // empty after a final line feed, or the torn last line
        if (!lastTerminated && !file.isEmpty())
            lines.append(file.mid(file.lastIndexOf('\n') + 1));
        for (int i = 0; i < lines.size(); ++i) {
            // The last line needs no line feed: the next write supplies it.
            const bool whole = !lines.at(i).contains('\0');
            const QString text = LedgerFormat::decodeStoredLine(lines.at(i));
            LedgerFormat::IntegrityFields shown;
            qint64 number = 0;
            qint64 total = 0;
            if (whole && LedgerFormat::integrityLineValid(signer, text)
                && LedgerFormat::parseIntegrityLine(text, shown)) {
                counters = {true, fullNumber(lastTransaction, shown.transactionNumber), shown.totalTaxable};
                after.clear();
            } else if (whole && genuineTransaction(signer, text, number, total)) {
                counters = {true, number, total};
                lastTransaction = number;
                after.clear();
            } else if (whole && overwrittenIntegrityLine(signer, serialNumber, text, shown)) {
                // An integrity line with the start of the next transaction
                // line written over it: the integrity line is the record.
                counters = {true, fullNumber(lastTransaction, shown.transactionNumber), shown.totalTaxable};
                after = QStringList{text};
            } else if (i > 0 || !LedgerFormat::isHeaderLine(text)) {
                after.append(text);
            }
        }
    }
    if (!counters.found)
        return counters;
    InterruptedWrite::Place place;
    place.serialNumber = serialNumber;
    place.countersKnown = true;
    place.transactionNumber = counters.lastNumberUsed;
    place.totalTaxable = counters.totalTaxable;
    for (const QString& text : std::as_const(after)) {
        const InterruptedWrite::Reading reading = InterruptedWrite::read(signer, text, place);
        const qint64 next = (place.numberUsedUp ? place.usedNumber : place.transactionNumber) + 1;
        qint64 number = 0;
        qint64 total = 0;
        if (reading.remnant == InterruptedWrite::Remnant::TransactionStart && reading.number == next) {
            place.numberUsedUp = true;
            place.usedNumber = reading.number;
        } else if ((reading.remnant == InterruptedWrite::Remnant::WholeLine
                    && genuineTransaction(signer, reading.wholeLine, number, total) && number == next)
                   || (transactionShaped(signer, text, number, total) && number == next)) {
            place.numberUsedUp = false;
            place.transactionNumber = number;
            place.totalTaxable = total;
        }
    }
    counters.totalTaxable = place.totalTaxable;
    counters.lastNumberUsed = place.numberUsedUp ? place.usedNumber : place.transactionNumber;
    return counters;
}

namespace {
bool genuineTransactionLine(SignatureStrategy& signer, const QString& text)
{
    AccountingPrivate::LedgerFormat::TransactionFields fields;
    return AccountingPrivate::LedgerFormat::parseTransactionLine(text, fields) && fields.protocol == signer.version()
        && AccountingPrivate::LedgerFormat::lineSignatureValid(signer, text);
}
} // namespace

QString heldTransactionLine(SignatureStrategy& signer, const QString& line)
{
    using AccountingPrivate::LedgerFormat;
    if (genuineTransactionLine(signer, line))
        return line;
    if (line.size() != LedgerFormat::integrityLineSize || LedgerFormat::integrityLineValid(signer, line))
        return QString();
    for (int end = int(line.size()) - 1; end > 0; --end) {
        if (line.at(end - 1) == LedgerFormat::fieldSeparator.at(0))
            continue;
        QString text = line.left(end);
        if (genuineTransactionLine(signer, text))
            return text;
    }
    return QString();
}

} // namespace TestSupport
