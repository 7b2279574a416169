// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

#include <sys/types.h>

namespace AccountingPrivate {

// One writer per ledger: an exclusive flock() on the ledger directory and on
// the backup directory, held on open descriptors for as long as this object
// holds them. The kernel releases a flock with the last descriptor of its
// open file, so a writer that dies, even by SIGKILL, leaves nothing stale
// and no lock file to remove by hand. Two opens of one directory are two
// open files: the lock keeps two objects of one process apart as well as
// two processes.
//
// Readers (the tool's verify and status) never take it: they only ask
// whether it is held.
class LedgerLock
{
public:
    LedgerLock(const QString& ledgerDirectory, const QString& backupDirectory);
    ~LedgerLock();
    LedgerLock(const LedgerLock&) = delete;
    LedgerLock& operator=(const LedgerLock&) = delete;

    enum class Result {
        Locked,      // both directories are this object's
        Held,        // another writer holds one of them
        NotOpenable, // one of them cannot be opened (missing, not a directory)
    };
    // Takes both locks, or neither, without waiting. On failure
    // errorString() says which directory is held, and by which process when
    // the system tells, or why it could not be opened. Within one process,
    // objects get a directory in the order they first asked for it: one that
    // asked while another held it comes first once that one lets go.
    Result tryLock();
    // Lets go of the directories and of this object's place in line.
    void unlock();
    bool isLocked() const { return locked; }
    QString errorString() const { return error; }
    // The process that held the directory the last tryLock() found held
    // (this process for another object of its own), 0 when none did or the
    // system cannot tell.
    pid_t holderProcessId() const { return holder; }
    // The process holding an exclusive flock on directory, 0 when none does
    // (or the system cannot tell), -1 when the directory cannot be opened.
    static pid_t holderOf(const QString& directory);

private:
    struct Directory
    {
        QString path;
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
    };
    Result lockDirectory(Directory& directory);
    void release(Directory& directory);
    bool firstClaimant(const Directory& directory) const;
    void withdrawClaims();

    Directory ledger;
    Directory backup;
    bool locked = false;
    QString error;
    pid_t holder = 0;
};

} // namespace AccountingPrivate
