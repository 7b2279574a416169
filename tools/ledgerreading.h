#pragma once

#include <filesmanager.h>

#include <QList>
#include <QString>

// Read-only access to the files of a ledger and backup directory. Nothing
// here opens a file for writing or logs through a FilesManager: the tool
// must leave the directories it inspects exactly as it found them.
namespace LedgerReading {

// A ledger file as bytes on disk: its lines split at line feeds, each taken
// as UTF-8, and whether a line feed ends the file.
struct LedgerFileContent
{
    QList<QString> lines;
    bool endsWithLineFeed = true;
};

QString ledgerFilePath(const QString& ledgerDirectory, int index);
bool readLedgerFile(const QString& path, LedgerFileContent& content, QString& error);
// The header line of a ledger file, without reading the rest of it.
bool readFirstLine(const QString& path, QString& line, QString& error);

struct BackupReading
{
    bool exists = false;
    FilesManager::BackupContent content = FilesManager::BackupContent::BadMagic;
    int totalTaxable = 0;
    int transactionNumber = 0;
};

// False only on an I/O error; a missing file is reported in the result.
bool readBackupFile(const QString& path, BackupReading& reading, QString& error);
QString describeBackupContent(FilesManager::BackupContent content);

// An integer field exactly as the library writes one: decimal, "-" for a
// negative value, no sign, fill or leading zero otherwise.
bool parseCanonicalInteger(const QString& text, qint64& value);

// The last line as the library reads it before each transaction, and whether
// it starts a line of its own; the library's check needs both.
bool readLastLine(const QString& path, QString& line, bool& startsLine, QString& error);

} // namespace LedgerReading
