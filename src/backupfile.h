// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "backuprecord.h"
#include "durableio.h"

#include <QFile>
#include <QString>

namespace AccountingPrivate {

// The counter backup file, opened for reading and writing. Its record
// (BackupRecord) sits at offset 0 and is rewritten there in one write, then
// synced; bytes past it are never read or written. A failed sync also goes to
// the handler given at construction, with the system's errno; nothing here
// logs.
class BackupFile
{
public:
    explicit BackupFile(const QString& path, DurableIo::SyncFailureHandler syncFailed = {},
                        DurableIo::WriteFailureHandler writeFailed = {});
    ~BackupFile();
    BackupFile(const BackupFile&) = delete;
    BackupFile& operator=(const BackupFile&) = delete;

    // secureBackup.bin in backupDirectory, joined with "/", never normalised.
    static QString path(const QString& backupDirectory);

    QString fileName() const;
    bool exists() const;
    // Creates the file when it is missing.
    bool open();
    void close();
    bool isOpen() const;
    // Why the last open() failed, as the system says it.
    QString errorString() const { return file.errorString(); }
    // Whether the open file still has a name in some directory (as
    // LedgerFile::stillNamed()).
    bool stillNamed() const;

    // True once the record reached the file and was synced.
    bool write(int totalTaxable, int transactionNumber);
    // What the file's first bytes hold; a file that is not open holds none.
    BackupRecord::Content read(int& totalTaxable, int& transactionNumber);

private:
    const DurableIo::SyncFailureHandler syncFailed;
    const DurableIo::WriteFailureHandler writeFailed;
    QFile file;
    // As LedgerFile's: noted when the file was opened.
    bool linksCounted = false;
};

} // namespace AccountingPrivate
