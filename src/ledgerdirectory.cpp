// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerdirectory.h"

#include <QDir>
#include <QStringList>

#include <algorithm>

namespace AccountingPrivate {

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

// The audit tool reads the names it finds through this too, so the two never
// differ about which entry stands for which index.
LedgerDirectory::EntryName LedgerDirectory::readEntryName(const QString& name, int& index)
{
    if (name.size() < accountingPrefix.size() + accountingSuffix.size()
        || !name.startsWith(accountingPrefix, Qt::CaseInsensitive)
        || !name.endsWith(accountingSuffix, Qt::CaseInsensitive))
        return EntryName::Ignored;
    const QString numberText =
        name.mid(accountingPrefix.size(), name.size() - accountingPrefix.size() - accountingSuffix.size());
    if (numberText.isEmpty()) {
        index = 0;
        return EntryName::Index;
    }
    bool ok = false;
    const int number = numberText.toInt(&ok, 10);
    if (!ok || number <= 0)
        return EntryName::NoIndex;
    index = number;
    return EntryName::Index;
}

// Every entry whose name gives an index counts, directories included; the
// listing leaves out what QDir counts as a system file: a FIFO, a socket or a
// device (a link to one is listed), and a dangling link. accounting007.csv is
// index 7, and the file then used for index 7 is accounting7.csv.
QList<int> LedgerDirectory::indexesOnDisk(const QString& directory)
{
    const QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    QList<int> indexes;
    for (const QString& name : names) {
        int index = 0;
        if (readEntryName(name, index) == EntryName::Index)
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

} // namespace AccountingPrivate
