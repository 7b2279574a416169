// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerdirectoryscan.h"

#include <ledgerdirectory.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>

#include <sys/stat.h>

using AccountingPrivate::LedgerDirectory;

LedgerDirectoryScan::LedgerDirectoryScan(const QString& directory)
    : directory(directory)
{
}

bool LedgerDirectoryScan::scan()
{
    if (!QDir(directory).isReadable()) {
        error = QStringLiteral("cannot read the directory %1").arg(directory);
        return false;
    }
    // Every kind of entry: a FIFO or a socket named like a ledger file is
    // reported, never opened.
    QDirIterator entries(directory, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QString name = entries.fileName();
        int index = 0;
        const LedgerDirectory::EntryName reading = LedgerDirectory::readEntryName(name, index);
        if (reading == LedgerDirectory::EntryName::Ignored)
            continue;
        const QString path = QDir(directory).filePath(name);
        const LedgerReading::EntryType type = LedgerReading::entryType(path);
        const bool discovered = reading == LedgerDirectory::EntryName::Index;
        if (discovered && name == LedgerDirectory::fileName(index)) {
            struct stat info = {};
            const qint64 size = ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_size) : 0;
            files.append({index, name, type, size});
        } else {
            strays.append({name, type, discovered, index});
        }
    }
    std::sort(files.begin(), files.end(), [](const LedgerFile& a, const LedgerFile& b) { return a.index < b.index; });
    std::sort(strays.begin(), strays.end(), [](const StrayFile& a, const StrayFile& b) { return a.name < b.name; });
    return true;
}

bool LedgerDirectoryScan::gapBefore(int position, Gap& gap) const
{
    const int previous = position == 0 ? -1 : files.at(position - 1).index;
    gap = {previous + 1, files.at(position).index - 1};
    return gap.last >= gap.first;
}

qint64 LedgerDirectoryScan::totalSize() const
{
    qint64 total = 0;
    for (const LedgerFile& file : files)
        total += file.size;
    return total;
}
