// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerlock.h"

#include "logmessages.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QPair>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace AccountingPrivate {

namespace {

// The LedgerLocks of this process that want a directory, in the order they
// first asked for it; the first of them is the one that may hold it. A host
// that builds its next Accounter while the last one still records what it
// was handed thereby queues the new one behind the old one: a third object
// built in between cannot slip in while the second waits for its first
// request, which would leave the second's requests nowhere to go.
//
// It also keeps every descriptor a lock lives on. A child forked without
// exec inherits them, and with them the locks, which it would hold for as
// long as it lives; it closes them at once (close-on-exec covers a child that
// runs another program). The descriptors are opened and closed under the
// mutex, and a fork waits for it, so a child never inherits one that is not
// in the list.
struct Claims
{
    std::mutex mutex;
    QHash<QPair<quint64, quint64>, QList<const LedgerLock*>> queues; // (device, inode) -> claimants
    QList<int> descriptors;
};

void closeInheritedLocks();

Claims& claims()
{
    static Claims instance;
    static const int registered =
        ::pthread_atfork([] { instance.mutex.lock(); }, [] { instance.mutex.unlock(); }, closeInheritedLocks);
    Q_UNUSED(registered)
    return instance;
}

// The child's copy of the list: its descriptors are closed, and the objects
// of the parent's writers, copied too, find none of theirs there to close
// again.
void closeInheritedLocks()
{
    Claims& shared = claims();
    for (const int fd : std::as_const(shared.descriptors))
        ::close(fd);
    shared.descriptors.clear();
    shared.mutex.unlock();
}

QPair<quint64, quint64> identityOf(dev_t device, ino_t inode)
{
    return {quint64(device), quint64(inode)};
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int openDirectory(const QString& path)
{
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    return fd;
}

// A descriptor that a lock may come to live on.
int openLockDescriptor(const QString& path)
{
    Claims& shared = claims();
    const std::lock_guard<std::mutex> guard(shared.mutex);
    const int fd = openDirectory(path);
    if (fd != -1)
        shared.descriptors.append(fd);
    return fd;
}

void closeLockDescriptor(int fd)
{
    Claims& shared = claims();
    const std::lock_guard<std::mutex> guard(shared.mutex);
    if (shared.descriptors.removeOne(fd))
        ::close(fd);
}

// /proc/locks lines: "1: FLOCK  ADVISORY  WRITE 4711 08:01:123456 0 EOF",
// the device as hexadecimal major:minor, the inode in decimal.
pid_t flockHolder(dev_t device, ino_t inode)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray identity = QByteArray::number(major(device), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(device), 16).rightJustified(2, '0') + ':' + QByteArray::number(quint64(inode));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields.at(1) == "FLOCK" && fields.at(3) == "WRITE" && fields.at(5) == identity)
            return pid_t(fields.at(4).toLongLong());
    }
    return 0;
}
} // namespace

LedgerLock::LedgerLock(const QString& ledgerDirectory, const QString& backupDirectory)
{
    ledger.path = ledgerDirectory;
    backup.path = backupDirectory;
}

LedgerLock::~LedgerLock()
{
    unlock();
}

// Joins the directory's queue of claimants on first asking; true when this
// object is now first in it.
bool LedgerLock::firstClaimant(const Directory& directory) const
{
    Claims& shared = claims();
    const std::lock_guard<std::mutex> guard(shared.mutex);
    QList<const LedgerLock*>& queue = shared.queues[identityOf(directory.device, directory.inode)];
    if (!queue.contains(this))
        queue.append(this);
    return queue.first() == this;
}

void LedgerLock::withdrawClaims()
{
    Claims& shared = claims();
    const std::lock_guard<std::mutex> guard(shared.mutex);
    for (auto it = shared.queues.begin(); it != shared.queues.end();) {
        it->removeAll(this);
        it = it->isEmpty() ? shared.queues.erase(it) : std::next(it);
    }
}

LedgerLock::Result LedgerLock::tryLock()
{
    if (locked)
        return Result::Locked;
    error.clear();
    holder = 0;
    const Result ledgerResult = lockDirectory(ledger);
    if (ledgerResult != Result::Locked)
        return ledgerResult;
    struct stat info = {};
    const int fd = openDirectory(backup.path);
    if (fd == -1) {
        error =
            LogMessages::directoryNotLockable.arg(LogMessages::backupDirectoryRole, backup.path, systemError(errno));
        release(ledger);
        return Result::NotOpenable;
    }
    // One directory for both: its one lock covers both roles.
    const bool sameDirectory = ::fstat(fd, &info) == 0 && info.st_dev == ledger.device && info.st_ino == ledger.inode;
    ::close(fd);
    if (!sameDirectory) {
        const Result backupResult = lockDirectory(backup);
        if (backupResult != Result::Locked) {
            release(ledger);
            return backupResult;
        }
    }
    locked = true;
    return Result::Locked;
}

LedgerLock::Result LedgerLock::lockDirectory(Directory& directory)
{
    const QString& role = &directory == &ledger ? LogMessages::ledgerDirectoryRole : LogMessages::backupDirectoryRole;
    directory.fd = openLockDescriptor(directory.path);
    if (directory.fd == -1) {
        error = LogMessages::directoryNotLockable.arg(role, directory.path, systemError(errno));
        return Result::NotOpenable;
    }
    struct stat info = {};
    if (::fstat(directory.fd, &info) == 0) {
        directory.device = info.st_dev;
        directory.inode = info.st_ino;
    }
    if (!firstClaimant(directory)) {
        closeLockDescriptor(directory.fd);
        directory.fd = -1;
        holder = ::getpid();
        error = LogMessages::directoryHeld.arg(role, directory.path, LogMessages::holdingProcess.arg(holder));
        return Result::Held;
    }
    int result = -1;
    do {
        result = ::flock(directory.fd, LOCK_EX | LOCK_NB);
    } while (result == -1 && errno == EINTR);
    if (result == 0)
        return Result::Locked;
    const int lockError = errno;
    closeLockDescriptor(directory.fd);
    directory.fd = -1;
    if (lockError == EWOULDBLOCK) {
        holder = flockHolder(directory.device, directory.inode);
        error = LogMessages::directoryHeld.arg(role, directory.path,
                                               holder > 0 ? LogMessages::holdingProcess.arg(holder) : QString());
        return Result::Held;
    }
    // A file system without flock(): nothing can be held there, so nothing
    // keeps a writer away.
    error = LogMessages::directoryLockFailed.arg(role, directory.path, systemError(lockError));
    return Result::NotOpenable;
}

void LedgerLock::release(Directory& directory)
{
    if (directory.fd == -1)
        return;
    // Closing the only descriptor of the open file releases its flock.
    closeLockDescriptor(directory.fd);
    directory.fd = -1;
}

void LedgerLock::unlock()
{
    release(backup);
    release(ledger);
    withdrawClaims();
    locked = false;
}

pid_t LedgerLock::holderOf(const QString& directory)
{
    const int fd = openDirectory(directory);
    if (fd == -1)
        return -1;
    struct stat info = {};
    const pid_t holder = ::fstat(fd, &info) == 0 ? flockHolder(info.st_dev, info.st_ino) : 0;
    ::close(fd);
    return holder;
}

} // namespace AccountingPrivate
