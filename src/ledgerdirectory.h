// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QList>
#include <QString>

namespace AccountingPrivate {

// How ledger files are named and found in their directory: index 0 is
// accounting.csv, index N is accountingN.csv, and the newest file is the one
// of the highest index found.
class LedgerDirectory
{
public:
    LedgerDirectory() = delete;

    // What the discovery rule makes of a directory entry's name.
    enum class EntryName {
        Ignored, // not accounting*.csv (letter case ignored): never looked at
        NoIndex, // accounting*.csv, but the text between gives none (accounting0.csv, accounting-old.csv)
        Index,   // accounting*.csv with an index (accounting.csv, accounting7.csv, accounting007.csv)
    };

    // Ledger file name of an index: accounting.csv for 0, accountingN.csv else.
    static QString fileName(int index);
    // The file of an index in directory: joined with "/", never normalised.
    static QString filePath(const QString& directory, int index);
    // The discovery rule for one entry name (index is set for Index only):
    // "accounting", then the index text, then ".csv", letter case ignored;
    // an empty index text is 0, and one that Qt's toInt() reads as a number
    // above 0 (leading and trailing white space and a "+" included) is that
    // number.
    static EntryName readEntryName(const QString& name, int& index);
    // Every index the discovery rule finds in directory, in ascending order.
    static QList<int> indexesOnDisk(const QString& directory);
    // Index of the newest ledger file in directory, or -1 when there is none.
    static int lastIndexOnDisk(const QString& directory);
};

} // namespace AccountingPrivate
