// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One transaction to record: the host's raw text and its taxable amount in
// hundredths.
struct TransactionInput
{
    QString rawText;
    int taxableAmount = 0;
};

// An input line is the raw transaction text, a tab, and the amount. The
// amount is integer hundredths ("250") or a decimal with "." or "," and at
// most two decimals ("2.50", "2,5"), optionally negative for a refund.
// Returns false with the reason when the line cannot be recorded.
bool parseInputLine(const QByteArray& line, TransactionInput& input, QString& reason);
bool parseAmount(const QString& text, int& hundredths);

// An input line that carries nothing: empty, or only white space.
bool blankInputLine(const QByteArray& line);
