// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "durableio.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AccountingPrivate {

namespace {
int openRetrying(const QByteArray& path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        fd = ::open(path.constData(), flags, mode);
    } while (fd == -1 && errno == EINTR);
    return fd;
}

// Asked for alone: no path is walked, and a query that includes the
// timestamps would mark them as observed on current kernels, so that the next
// write dirties the inode and its sync has to commit the file system's
// journal.
quint64 linkCountOf(int fd)
{
#ifdef STATX_NLINK
    struct statx extended = {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_NLINK, &extended) == 0)
        return extended.stx_nlink;
    if (errno != ENOSYS)
        return 0;
#endif
    struct stat plain = {};
    return ::fstat(fd, &plain) == 0 ? quint64(plain.st_nlink) : 0;
}
} // namespace

DurableIo::~DurableIo()
{
    close();
}

// A file system that counts no links shows a file it just opened by its name
// with none: its files are then taken as named and not checked.
bool DurableIo::open(const QString& path)
{
    if (isOpen())
        return true;
    if (path.isEmpty()) {
        fail(ENOENT);
        return false;
    }
    fd = openRetrying(QFile::encodeName(path), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd == -1) {
        fail(errno);
        return false;
    }
    firstError = 0;
    linksCounted = linkCountOf(fd) > 0;
    return true;
}

bool DurableIo::openForReading(const QString& path)
{
    if (isOpen())
        return true;
    const int opened = openRetrying(QFile::encodeName(path), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (opened == -1) {
        fail(errno);
        return false;
    }
    struct stat info = {};
    if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
        fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        ::close(opened);
        return false;
    }
    fd = opened;
    firstError = 0;
    linksCounted = linkCountOf(fd) > 0;
    return true;
}

void DurableIo::close()
{
    if (fd != -1)
        ::close(fd);
    fd = -1;
}

qint64 DurableIo::size()
{
    struct stat info = {};
    if (fd == -1 || ::fstat(fd, &info) != 0) {
        fail(fd == -1 ? EBADF : errno);
        return -1;
    }
    return qint64(info.st_size);
}

qint64 DurableIo::readAt(qint64 offset, char* buffer, qint64 count)
{
    if (fd == -1 || offset < 0) {
        fail(EBADF);
        return -1;
    }
    ssize_t n = -1;
    do {
        n = ::pread(fd, buffer, size_t(count), off_t(offset));
    } while (n == -1 && errno == EINTR);
    if (n < 0)
        fail(errno);
    return n;
}

qint64 DurableIo::writeAt(qint64 offset, const char* bytes, qint64 count)
{
    if (fd == -1 || offset < 0) {
        fail(EBADF);
        return 0;
    }
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, size_t(count - done), off_t(offset + done));
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing without an error is a full device.
            fail(n == -1 ? errno : ENOSPC);
            break;
        }
        done += n;
    }
    return done;
}

bool DurableIo::sync()
{
    if (fd == -1) {
        fail(EBADF);
        return false;
    }
    if (::fsync(fd) == 0)
        return true;
    fail(errno);
    return false;
}

qint64 DurableIo::nextHole(qint64 offset) const
{
    struct stat info = {};
    if (fd == -1 || ::fstat(fd, &info) != 0)
        return -1;
    const off_t hole = ::lseek(fd, off_t(offset), SEEK_HOLE);
    return hole < 0 ? qint64(info.st_size) : qint64(hole);
}

qint64 DurableIo::nextData(qint64 offset) const
{
    struct stat info = {};
    if (fd == -1 || ::fstat(fd, &info) != 0)
        return -1;
    const off_t data = ::lseek(fd, off_t(offset), SEEK_DATA);
    return data < 0 ? qint64(info.st_size) : qint64(data);
}

bool DurableIo::stillNamed() const
{
    return fd != -1 && (!linksCounted || linkCountOf(fd) > 0);
}

QString DurableIo::errorString() const
{
    return firstError == 0 ? QString() : errorText(firstError);
}

void DurableIo::fail(int error)
{
    if (firstError == 0)
        firstError = error;
}

int DurableIo::createExclusively(const QString& path)
{
    const int fd = openRetrying(QFile::encodeName(path), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd == -1)
        return errno;
    ::close(fd);
    return 0;
}

int DurableIo::syncDirectory(const QString& directory)
{
    const QByteArray path = QFile::encodeName(directory.isEmpty() ? QStringLiteral("/") : directory);
    const int fd = openRetrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1)
        return errno;
    const int error = ::fsync(fd) == -1 ? errno : 0;
    ::close(fd);
    return error;
}

QString DurableIo::errorText(int error)
{
    return QString::fromLatin1(std::strerror(error));
}

} // namespace AccountingPrivate
