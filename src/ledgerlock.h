#pragma once

#include <QString>

#include <atomic>

#include <sys/types.h>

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

    // Takes both locks, or neither, without waiting. On failure
    // errorString() says which directory is held, and by which process when
    // the system tells.
    bool tryLock();
    void unlock();
    bool isLocked() const { return locked; }
    QString errorString() const { return error; }
    // Whether what keeps tryLock() from succeeding is a LedgerLock of this
    // process, which gives the directories back when its object goes.
    bool heldInThisProcess() const;

    // Waits until no LedgerLock of this process holds either directory, or
    // until interrupted is set and interruptWaits() called; true in the
    // first case.
    bool waitForRelease(const std::atomic<bool>& interrupted) const;
    // Wakes every waitForRelease(); each then reads its interrupted flag.
    static void interruptWaits();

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
    bool lockDirectory(Directory& directory);
    void release(Directory& directory);
    // The caller holds the registry's mutex.
    bool heldInThisProcessLocked() const;

    Directory ledger;
    Directory backup;
    bool sameDirectory = false;
    bool locked = false;
    QString error;
};
