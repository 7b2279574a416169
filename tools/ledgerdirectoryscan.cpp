// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerdirectoryscan.h"

#include "filenames.h"

#include <ledgerdirectory.h>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

using AccountingPrivate::LedgerDirectory;

// Sorts a directory's entries into ledger files, whose name is exactly the one the library gives
// their index, and strays, whose name only resembles it. scan() must come first: gapBefore() and
// totalSize() work on the list it fills, and gapBefore() relies on that list being in index order.
LedgerDirectoryScan::LedgerDirectoryScan(const QString& directory)
    : directory(directory)
{
}

bool LedgerDirectoryScan::scan()
{
    // The entries as the file system names them, bytes and all: a name that
    // is not UTF-8 is kept (FileNames), and so is a directory named so.
    const QByteArray path = FileNames::encode(directory);
    DIR* entries = ::opendir(path.constData());
    if (!entries) {
        error = QStringLiteral("cannot read the directory %1").arg(FileNames::shown(directory));
        return false;
    }
    // Every kind of entry: a FIFO or a socket named like a ledger file is
    // reported, never opened.
    while (const dirent* entry = ::readdir(entries)) {
        const QByteArray bytes(entry->d_name);
        if (bytes == "." || bytes == "..")
            continue;
        const QString name = FileNames::decode(bytes);
        int index = 0;
        const LedgerDirectory::EntryName reading = LedgerDirectory::readEntryName(name, index);
        if (reading == LedgerDirectory::EntryName::Ignored)
            continue;
        const QString filePath = directory + QLatin1Char('/') + name;
        const LedgerReading::EntryType type = LedgerReading::entryType(filePath);
        const bool discovered = reading == LedgerDirectory::EntryName::Index;
        if (discovered && name == LedgerDirectory::fileName(index)) {
            struct stat info = {};
            const qint64 size = ::lstat(FileNames::encode(filePath).constData(), &info) == 0 ? qint64(info.st_size) : 0;
            files.append({index, name, type, size});
        } else {
            strays.append({name, type, discovered, index});
        }
    }
    ::closedir(entries);
    std::sort(files.begin(), files.end(), [](const LedgerFile& a, const LedgerFile& b) { return a.index < b.index; });
    // By the names' bytes, which every reader of the report can sort alike.
    std::sort(strays.begin(), strays.end(), [](const StrayFile& a, const StrayFile& b) {
        return FileNames::encode(a.name) < FileNames::encode(b.name);
    });
    return true;
}

bool LedgerDirectoryScan::gapBefore(int position, Gap& gap) const
{
    // Files 0 and 3 give the gap 1..2. Files 3 and 4 give 4..3, which is empty, so the result is
    // false.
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
