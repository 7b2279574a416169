// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "errorlogreading.h"

#include "ledgerfilereader.h"
#include "ledgerreading.h"

namespace {
// The "where" texts of the store's failed syncs, and the start of its
// message for a refused write.
const QString writeToCSVWhere = QStringLiteral("bool FilesManager::writeToCSV(const QString&)");
const QString writeBackupValuesWhere = QStringLiteral("bool FilesManager::writeBackupValues(int, int)");
const QString cannotWrite = QStringLiteral("cannot write ");
// "csv file <path> cannot grow any more: ..." and "csv file <path> was
// removed or replaced while open".
const QString csvFile = QStringLiteral("csv file ");
// The leading space belongs to the text searched for, so the path cut out before it has no space
// at its end.
const QString cannotGrow = QStringLiteral(" cannot grow any more");
const QString removedOrReplaced = QStringLiteral(" was removed or replaced while open");
const QString serialSeparatorReplaced = QStringLiteral("\";\" in the serial number replaced by a space");
const QString serialBreakReplaced =
    QStringLiteral("line feed or null character in the serial number replaced by a space");
const QString whereStart = QStringLiteral(" [ ");
const QString whereEnd = QStringLiteral(" ] : ");
} // namespace

bool ErrorLogReading::read(const QString& path, QString& error)
{
    // No error log is a normal case: the call succeeds and present is left as it was.
    if (LedgerReading::entryType(path) == LedgerReading::EntryType::Missing)
        return true;
    LedgerFileReader reader;
    if (!reader.open(path)) {
        error = reader.errorString();
        return false;
    }
    // Set as soon as the file opens, so it holds even if reading fails later. The size and digest
    // are stored only after a full read.
    present = true;
    QByteArray line;
    bool cut = false;
    while (reader.nextLine(line, cut))
        readEntry(line);
    if (reader.failed()) {
        error = reader.errorString();
        return false;
    }
    bytes = reader.size();
    digest = reader.sha256();
    return true;
}

void ErrorLogReading::readEntry(const QByteArray& bytesRead)
{
    // Counted before the line's form is examined, so a line without a "where" part counts as an
    // entry too.
    ++entryCount;
    const QString line = QString::fromLocal8Bit(bytesRead);
    const qsizetype whereAt = line.indexOf(whereStart);
    const qsizetype messageAt = whereAt < 0 ? -1 : line.indexOf(whereEnd, whereAt);
    if (messageAt < 0)
        return;
    // For "T [ f ] : m" the markers are found at 1 and 5. The "where" text starts at 1 + 3 and is
    // 5 - 1 - 3 = 1 character long, "f"; the message starts at 5 + 5, "m".
    const QString where = line.mid(whereAt + whereStart.size(), messageAt - whereAt - whereStart.size());
    const QString message = line.mid(messageAt + whereEnd.size());
    if (message == serialSeparatorReplaced || message == serialBreakReplaced) {
        // A later line replaces an earlier one, so the last such change is kept.
        serialChange = line;
        return;
    }
    if (message.startsWith(csvFile)) {
        for (const QString& ending : {cannotGrow, removedOrReplaced}) {
            const qsizetype at = message.indexOf(ending, csvFile.size());
            if (at < 0)
                continue;
            const QString path = message.mid(csvFile.size(), at - csvFile.size());
            // The key is the bare file name: "/a/b.csv" gives "b.csv". Without a slash
            // lastIndexOf() returns -1, and the whole path is the key.
            filesLeft.insert(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), line);
            // Returning here keeps the entry out of the write failures, even when its "where" text
            // would match below.
            return;
        }
    }
    // One match is enough. A "csv file" message with neither ending also gets this far. The last
    // failing line is kept, while the count covers them all.
    if (where == writeToCSVWhere || where == writeBackupValuesWhere || message.startsWith(cannotWrite)) {
        writeFailure = line;
        ++writeFailureCount;
    }
}
