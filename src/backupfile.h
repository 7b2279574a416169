// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "backuprecord.h"
#include "durableio.h"

#include <QString>

namespace AccountingPrivate {

// The counter backup file, opened for reading and writing. Its record
// (BackupRecord) sits at offset 0 and is rewritten there in one write, then
// synced; bytes past it are never read or written. The first failure is
// kept with its errno (error(), errorString()) for the caller to log;
// nothing here logs.
class BackupFile
{
public:
    explicit BackupFile(const QString& path);
    ~BackupFile();
    BackupFile(const BackupFile&) = delete;
    BackupFile& operator=(const BackupFile&) = delete;

    // secureBackup.bin in backupDirectory, joined with "/", never normalised.
    static QString path(const QString& backupDirectory);

    QString fileName() const { return filePath; }
    bool exists() const;
    // Creates the file when it is missing; a file open already is kept as
    // it is.
    bool open();
    void close();
    bool isOpen() const { return io.isOpen(); }
    // Whether the open file still has a name in some directory (as
    // DurableIo::stillNamed()).
    bool stillNamed() const { return io.stillNamed(); }

    // The first failure since the file was opened or the error cleared.
    int error() const { return io.error(); }
    QString errorString() const { return io.errorString(); }
    void clearError() { io.clearError(); }
    // Whether the first failure was the sync, every byte having been written.
    bool syncFailed() const { return lastSyncFailed; }

    // True once the record reached the file and was synced.
    bool write(int totalTaxable, int transactionNumber);
    // What the file's first bytes hold; a file that is not open holds none.
    BackupRecord::Content read(int& totalTaxable, int& transactionNumber);

private:
    const QString filePath;
    DurableIo io;
    bool lastSyncFailed = false;
};

} // namespace AccountingPrivate
