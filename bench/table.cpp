// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "table.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>

namespace {

QByteArray dashes(int width)
{
    // Two more than the width, for the space printRow() puts on each side of a cell: width 6 gives
    // 8 dashes.
    return QByteArray(width + 2, '-');
}

} // namespace

void Table::heading(const QString& text)
{
    rows.push_back({{text, QString(), QString(), QString()}, true});
}

void Table::add(const QString& measurement, const QString& result, const QString& goal, const QString& verdict)
{
    rows.push_back({{measurement, result, goal, verdict}, false});
}

void Table::print() const
{
    // Kept out of rows, so that printing leaves the table unchanged.
    const Row titles{
        {QStringLiteral("Measurement"), QStringLiteral("Result"), QStringLiteral("Goal"), QStringLiteral("Verdict")},
        false};
    int widths[4] = {0, 0, 0, 0};
    // All rows are measured before the first is printed, as one long cell widens its column for
    // every line.
    for (const Row& row : rows)
        widen(widths, row);
    widen(widths, titles);
    printRow(widths, titles);
    std::printf("|%s|%s|%s|%s|\n", dashes(widths[0]).constData(), dashes(widths[1]).constData(),
                dashes(widths[2]).constData(), dashes(widths[3]).constData());
    for (const Row& row : rows)
        printRow(widths, row);
}

// Both widen() and printRow() go through here, so a heading's four asterisks count towards the
// column: 7 characters need 11.
QString Table::shown(const Row& row, int column)
{
    return row.heading && column == 0 ? QStringLiteral("**") + row.cells[0] + QStringLiteral("**") : row.cells[column];
}

void Table::widen(int* widths, const Row& row)
{
    for (int column = 0; column < 4; ++column)
        widths[column] = std::max(widths[column], static_cast<int>(shown(row, column).size()));
}

void Table::printRow(const int* widths, const Row& row)
{
    QString text = QStringLiteral("|");
    // Padding counts UTF-16 units, so it comes before the conversion to UTF-8, where a character
    // may take several bytes.
    for (int column = 0; column < 4; ++column)
        text += QLatin1Char(' ') + shown(row, column).leftJustified(widths[column]) + QStringLiteral(" |");
    std::printf("%s\n", text.toUtf8().constData());
}
