// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <backuprecord.h>

#include <QByteArray>
#include <QList>
#include <QString>

// Read-only access to the files of a ledger and backup directory. Nothing
// here opens a file for writing or logs through a FilesManager: the tool
// must leave the directories it inspects exactly as it found them. Every
// rule about the bytes read is LedgerFormat's or BackupRecord's.
namespace LedgerReading {

// A ledger file as bytes on disk: its lines split at line feeds, each
// decoded as LedgerFormat decodes a stored line, whether a line feed ends
// the file, and the file's last bytes as the library's last-line check reads
// them.
struct LedgerFileContent
{
    QList<QString> lines;
    bool endsWithLineFeed = true;
    QByteArray end;            // the last LedgerFormat::tailReadSize bytes, or fewer
    bool endStartsFile = true; // whether end is the whole file
};

QString ledgerFilePath(const QString& ledgerDirectory, int index);
bool readLedgerFile(const QString& path, LedgerFileContent& content, QString& error);

struct BackupReading
{
    bool exists = false;
    BackupRecord::Content content = BackupRecord::Content::BadMagic;
    int totalTaxable = 0;
    int transactionNumber = 0;
};

// False only on an I/O error; a missing file is reported in the result.
bool readBackupFile(const QString& path, BackupReading& reading, QString& error);
QString describeBackupContent(BackupRecord::Content content);

} // namespace LedgerReading
