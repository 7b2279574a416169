// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerdirectory.h"

#include <QDir>
#include <QStringList>

#include <algorithm>

namespace {
const QString accountingPrefix = QStringLiteral("accounting");
const QString accountingSuffix = QStringLiteral(".csv");
} // namespace

QString LedgerDirectory::fileName(int index)
{
    return accountingPrefix + (index == 0 ? QString() : QString::number(index)) + accountingSuffix;
}

QString LedgerDirectory::filePath(const QString& directory, int index)
{
    return directory + QLatin1Char('/') + fileName(index);
}

// Any entry named accounting*.csv, in any case, counts, directories included.
// The text between prefix and suffix is the index: empty means 0, otherwise it
// must parse as a non-zero int. accounting007.csv is index 7, and the file then
// used for index 7 is accounting7.csv.
QList<int> LedgerDirectory::indexesOnDisk(const QString& directory)
{
    const QStringList names = QDir(directory).entryList({accountingPrefix + QLatin1Char('*') + accountingSuffix},
                                                        QDir::NoFilter, QDir::NoSort);
    QList<int> indexes;
    for (const QString& name : names) {
        const QString numberText =
            name.mid(accountingPrefix.size(), name.size() - accountingPrefix.size() - accountingSuffix.size());
        int index = 0;
        if (!numberText.isEmpty()) {
            bool ok = false;
            index = numberText.toInt(&ok, 10);
            if (!ok || index <= 0)
                continue;
        }
        indexes.append(index);
    }
    // accounting7.csv and accounting007.csv are one index.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

int LedgerDirectory::lastIndexOnDisk(const QString& directory)
{
    const QList<int> indexes = indexesOnDisk(directory);
    return indexes.isEmpty() ? -1 : indexes.last();
}
