#include "ledgerlock.h"

#include <QFile>
#include <QSet>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
const QString heldMessage = QStringLiteral("%1 %2 is held by another writer%3");
const QString openFailedMessage = QStringLiteral("cannot open %1 %2 to lock it: %3");
const QString lockFailedMessage = QStringLiteral("cannot lock %1 %2: %3");
const QString ledgerDirectoryName = QStringLiteral("ledger directory");
const QString backupDirectoryName = QStringLiteral("backup directory");

using Identity = QPair<quint64, quint64>; // device, inode

// The directories that LedgerLocks of this process hold, so that a writer
// whose directories are held by another object of the same process (a host
// that builds the next Accounter before the last one is gone) can wait for
// it instead of failing.
struct Registry
{
    std::mutex mutex;
    std::condition_variable released;
    QSet<Identity> held;
};

Registry& registry()
{
    static Registry instance;
    return instance;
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

bool LedgerLock::tryLock()
{
    if (locked)
        return true;
    error.clear();
    if (!lockDirectory(ledger))
        return false;
    struct stat info = {};
    const int fd = openDirectory(backup.path);
    if (fd == -1) {
        error = openFailedMessage.arg(backupDirectoryName, backup.path, systemError(errno));
        release(ledger);
        return false;
    }
    // One directory for both: its one lock covers both roles.
    sameDirectory = ::fstat(fd, &info) == 0 && info.st_dev == ledger.device && info.st_ino == ledger.inode;
    ::close(fd);
    if (!sameDirectory && !lockDirectory(backup)) {
        release(ledger);
        return false;
    }
    locked = true;
    return true;
}

bool LedgerLock::lockDirectory(Directory& directory)
{
    const QString& role = &directory == &ledger ? ledgerDirectoryName : backupDirectoryName;
    directory.fd = openDirectory(directory.path);
    if (directory.fd == -1) {
        error = openFailedMessage.arg(role, directory.path, systemError(errno));
        return false;
    }
    struct stat info = {};
    if (::fstat(directory.fd, &info) == 0) {
        directory.device = info.st_dev;
        directory.inode = info.st_ino;
    }
    int result = -1;
    do {
        result = ::flock(directory.fd, LOCK_EX | LOCK_NB);
    } while (result == -1 && errno == EINTR);
    if (result == 0) {
        Registry& shared = registry();
        const std::lock_guard<std::mutex> guard(shared.mutex);
        shared.held.insert({quint64(directory.device), quint64(directory.inode)});
        return true;
    }
    const int lockError = errno;
    if (lockError == EWOULDBLOCK) {
        const pid_t holder = flockHolder(directory.device, directory.inode);
        error =
            heldMessage.arg(role, directory.path, holder > 0 ? QStringLiteral(" (process %1)").arg(holder) : QString());
    } else {
        error = lockFailedMessage.arg(role, directory.path, systemError(lockError));
    }
    ::close(directory.fd);
    directory.fd = -1;
    return false;
}

void LedgerLock::release(Directory& directory)
{
    if (directory.fd == -1)
        return;
    {
        Registry& shared = registry();
        const std::lock_guard<std::mutex> guard(shared.mutex);
        shared.held.remove({quint64(directory.device), quint64(directory.inode)});
    }
    registry().released.notify_all();
    // Closing the only descriptor of the open file releases its flock.
    ::close(directory.fd);
    directory.fd = -1;
}

void LedgerLock::unlock()
{
    release(backup);
    release(ledger);
    locked = false;
}

bool LedgerLock::heldInThisProcessLocked() const
{
    const QSet<Identity>& held = registry().held;
    for (const Directory* directory : {&ledger, &backup}) {
        struct stat info = {};
        if (::stat(QFile::encodeName(directory->path).constData(), &info) == 0
            && held.contains({quint64(info.st_dev), quint64(info.st_ino)}))
            return true;
    }
    return false;
}

bool LedgerLock::heldInThisProcess() const
{
    const std::lock_guard<std::mutex> guard(registry().mutex);
    return heldInThisProcessLocked();
}

bool LedgerLock::waitForRelease(const std::atomic<bool>& interrupted) const
{
    Registry& shared = registry();
    std::unique_lock<std::mutex> guard(shared.mutex);
    shared.released.wait(guard, [&] { return interrupted.load() || !heldInThisProcessLocked(); });
    return !interrupted.load();
}

// The mutex is taken and let go first, so that a waiter that has just
// read its flag as unset is already waiting when it is notified.
void LedgerLock::interruptWaits()
{
    Registry& shared = registry();
    {
        const std::lock_guard<std::mutex> guard(shared.mutex);
    }
    shared.released.notify_all();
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
