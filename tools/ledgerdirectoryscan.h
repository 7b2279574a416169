// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgerreading.h"

#include <QList>
#include <QString>

// What a ledger directory holds, read from its entries alone (no file is
// opened): the ledger files under the names the library gives them, in index
// order, and every other entry named like one, with what the library's
// discovery makes of it. Bounded by the entries that are there, never by the
// highest index: a directory holding only accounting2147483647.csv costs one
// entry, and the files missing before it are one range.
class LedgerDirectoryScan
{
public:
    struct LedgerFile
    {
        int index = 0;
        QString name;
        LedgerReading::EntryType type = LedgerReading::EntryType::Regular;
        qint64 size = 0;
    };
    // A name the library's discovery ignores (discovered false), or reads as
    // an index it then never opens under this name (discovered true).
    struct StrayFile
    {
        QString name;
        LedgerReading::EntryType type = LedgerReading::EntryType::Regular;
        bool discovered = false;
        int index = 0;
    };
    // Indexes first..last (inclusive) have no file under their own name.
    struct Gap
    {
        int first = 0;
        int last = 0;
    };

    explicit LedgerDirectoryScan(const QString& directory);

    bool scan();
    QString errorString() const { return error; }

    const QList<LedgerFile>& ledgerFiles() const { return files; }
    const QList<StrayFile>& strayFiles() const { return strays; }
    // Whether indexes are missing between the ledger file at position and
    // the one before it (or index 0, for the first).
    bool gapBefore(int position, Gap& gap) const;
    qint64 totalSize() const;

private:
    const QString directory;
    QList<LedgerFile> files;
    QList<StrayFile> strays;
    QString error;
};
