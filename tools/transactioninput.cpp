// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "transactioninput.h"

#include <ledgerformat.h>

#include <QChar>
#include <QRegularExpression>

using AccountingPrivate::LedgerFormat;

namespace {
// Digits are ASCII only: other scripts' digits are no amount a till prints.
const QRegularExpression hundredthsPattern(QStringLiteral("^-?[0-9]+$"));
// Sign, units and decimals are captured apart so that the sign can be applied last; "-0,50" would
// otherwise lose it with its zero units.
const QRegularExpression decimalPattern(QStringLiteral("^(-?)([0-9]+)[.,]([0-9]{1,2})$"));

// Invalid sequences turn into replacement characters when decoded, so encoding again gives
// different bytes.
bool validUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes.constData(), bytes.size()).toUtf8() == bytes;
}

// The library takes amounts as int, and keeps its counters in the same range.
bool toInt(qint64 value, int& result)
{
    if (!LedgerFormat::fitsLedgerInteger(value))
        return false;
    result = int(value);
    return true;
}
} // namespace

// The separator decides the unit: "250" and "2.50" both give 250, but "2" is 2 hundredths while
// "2.0" is 200. hundredths is written only on success.
bool parseAmount(const QString& text, int& hundredths)
{
    bool ok = false;
    if (hundredthsPattern.match(text).hasMatch()) {
        const qint64 value = text.toLongLong(&ok);
        return ok && toInt(value, hundredths);
    }
    const QRegularExpressionMatch decimal = decimalPattern.match(text);
    if (!decimal.hasMatch())
        return false;
    const qint64 units = decimal.captured(2).toLongLong(&ok);
    // Checked before it is multiplied, so that the product cannot overflow.
    if (!ok || !LedgerFormat::fitsLedgerInteger(units))
        return false;
    // "2,5" is 2,50: one decimal counts tenths.
    const QString decimals = decimal.captured(3).leftJustified(2, QLatin1Char('0'));
    const qint64 magnitude = units * 100 + decimals.toInt();
    return toInt(decimal.captured(1).isEmpty() ? magnitude : -magnitude, hundredths);
}

// reason is set only on failure, and input may then already hold the text, so use it only after
// true.
bool parseInputLine(const QByteArray& line, TransactionInput& input, QString& reason)
{
    if (!validUtf8(line)) {
        reason = QStringLiteral("not valid UTF-8");
        return false;
    }
    const QString text = QString::fromUtf8(line.constData(), line.size());
    // The last tab separates, so the transaction text may contain tabs itself.
    const qsizetype tab = text.lastIndexOf(QLatin1Char('\t'));
    if (tab < 0) {
        reason = QStringLiteral("no tab between the transaction text and the amount");
        return false;
    }
    input.rawText = text.left(tab);
    // Only the amount is trimmed, which also drops a carriage return at the line's end; the text
    // is kept exactly as given.
    const QString amount = text.mid(tab + 1).trimmed();
    if (input.rawText.isEmpty()) {
        reason = QStringLiteral("empty transaction text");
        return false;
    }
    // plainStart in tornwrite.cpp refuses bytes with a null, so a recorded text holding one would
    // not be recognised there.
    if (input.rawText.contains(QChar(0))) {
        reason = QStringLiteral("the transaction text holds a null character");
        return false;
    }
    if (!parseAmount(amount, input.taxableAmount)) {
        reason = QStringLiteral("amount \"%1\" is neither hundredths (250) nor a decimal with at most two decimals "
                                "(2.50, 2,50)")
                     .arg(amount);
        return false;
    }
    return true;
}

// A line of only a tab counts as blank here, while parseInputLine would report it as empty text,
// so the order of the two calls matters.
bool blankInputLine(const QByteArray& line)
{
    return line.trimmed().isEmpty();
}
