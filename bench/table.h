// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

#include <vector>

// The benchmark's one table, printed as Markdown with its columns padded to
// line up in a terminal too. A heading row is set in bold.
class Table
{
public:
    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    void heading(const QString& text);
    void add(const QString& measurement, const QString& result, const QString& goal = QString(),
             const QString& verdict = QString());
    void print() const;

private:
    struct Row
    {
        QString cells[4];
        bool heading;
    };

    static QString shown(const Row& row, int column);
    static void widen(int* widths, const Row& row);
    static void printRow(const int* widths, const Row& row);

    std::vector<Row> rows;
};
