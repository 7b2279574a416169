// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <backuprecord.h>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Read-only access to the files of a ledger and backup directory. Nothing
// here opens a file for writing or logs through a FilesManager: the tool
// must leave the directories it inspects exactly as it found them. Every
// rule about the bytes read is LedgerFormat's or BackupRecord's.
//
// Nothing is opened that could block or lead elsewhere: an entry is looked
// at with lstat() first, and only a regular file is opened, with O_NOFOLLOW
// and O_NONBLOCK in case it was swapped for something else in between.
namespace LedgerReading {

// What a directory entry is, as lstat() tells, without following a link.
enum class EntryType { Missing, Regular, Directory, SymbolicLink, Fifo, Socket, Device, Other };
EntryType entryType(const QString& path);
// "a FIFO", "a symbolic link", ...: for messages.
QString describeEntryType(EntryType type);

// Opens path for reading if it is a regular file, as said above. Returns the
// descriptor, or -1 with the reason in error ("cannot read PATH: ...").
int openRegularFile(const QString& path, QString& error);
// Up to count bytes at offset, read whole; false on an I/O error.
bool readAt(int fd, qint64 offset, qint64 count, QByteArray& bytes);
// SHA-256 of everything the descriptor's file holds, in hex.
bool sha256Of(int fd, QByteArray& hex);

struct BackupReading
{
    bool exists = false;
    qint64 size = 0;
    AccountingPrivate::BackupRecord::Content content = AccountingPrivate::BackupRecord::Content::BadMagic;
    int totalTaxable = 0;
    int transactionNumber = 0;
    QByteArray sha256; // of the whole file, in hex
};

// False on an I/O error, or when the entry is not a regular file; a missing
// file is reported in the result.
bool readBackupFile(const QString& path, BackupReading& reading, QString& error);
// Whether the library's next start takes the file's counters: a valid
// record holding counters a ledger can carry.
bool backupUsable(const BackupReading& reading);
// "valid", "bad magic number", ..., "counters out of range" (a valid record
// whose counters no ledger can carry): what the first 16 bytes hold.
QString describeBackupContent(const BackupReading& reading);
// The same, or "missing".
QString describeBackup(const BackupReading& reading);
// {file, exists, content, bytes, transactionNumber, totalTaxable}, as the
// JSON reports show it (docs/report-json.md).
QJsonObject backupJson(const QString& path, const BackupReading& reading);
// What the library makes of an unusable file at its next start.
QString describeBackupStart(const BackupReading& reading);

} // namespace LedgerReading
