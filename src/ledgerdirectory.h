// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QList>
#include <QString>

// How ledger files are named and found in their directory: index 0 is
// accounting.csv, index N is accountingN.csv, and the newest file is the one
// of the highest index found.
class LedgerDirectory
{
public:
    LedgerDirectory() = delete;

    // Ledger file name of an index: accounting.csv for 0, accountingN.csv else.
    static QString fileName(int index);
    // The file of an index in directory: joined with "/", never normalised.
    static QString filePath(const QString& directory, int index);
    // Every index the discovery rule finds in directory, in ascending order.
    static QList<int> indexesOnDisk(const QString& directory);
    // Index of the newest ledger file in directory, or -1 when there is none.
    static int lastIndexOnDisk(const QString& directory);
};
