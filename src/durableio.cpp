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
    return openRegularFile(path, O_RDWR | O_CREAT);
}

bool DurableIo::openForReading(const QString& path)
{
    return openRegularFile(path, O_RDONLY);
}

bool DurableIo::openRegularFile(const QString& path, int flags)
{
    if (isOpen())
        return true;
    if (path.isEmpty()) {
        fail(ENOENT);
        return false;
    }
    int openError = 0;
    fd = openRegular(path, flags, openError);
    if (fd == -1) {
        fail(openError);
        return false;
    }
    firstError = 0;
    linksCounted = linkCountOf(fd) > 0;
    return true;
}

// O_NOFOLLOW refuses a symbolic link as the last part of the path, and
// O_NONBLOCK keeps the open of a FIFO from waiting for the other end; fstat()
// on what was opened, not on the name, leaves no time for a swap in between.
// A regular file ignores O_NONBLOCK, which is taken off all the same, so that
// the descriptor is what a plain open gives.
int DurableIo::openRegular(const QString& path, int flags, int& error)
{
    const QByteArray name = QFile::encodeName(path);
    const int opened = openRetrying(name, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (opened == -1) {
        // A write-only open of a FIFO without a reader fails with ENXIO, as
        // does a device without its driver: neither is a regular file.
        error = errno == ELOOP ? symbolicLinkError : errno == ENXIO ? notRegularFileError : errno;
        return -1;
    }
    struct stat info = {};
    if (::fstat(opened, &info) != 0) {
        error = errno;
        ::close(opened);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : notRegularFileError;
        ::close(opened);
        return -1;
    }
    const int status = ::fcntl(opened, F_GETFL);
    if (status != -1)
        ::fcntl(opened, F_SETFL, status & ~O_NONBLOCK);
    return opened;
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
    return seekSparse(offset, SEEK_HOLE);
}

qint64 DurableIo::nextData(qint64 offset) const
{
    return seekSparse(offset, SEEK_DATA);
}

// Past the last data, and on a file system that cannot tell, the answer is
// the file's end.
qint64 DurableIo::seekSparse(qint64 offset, int whence) const
{
    struct stat info = {};
    if (fd == -1 || ::fstat(fd, &info) != 0)
        return -1;
    const off_t found = ::lseek(fd, off_t(offset), whence);
    return found < 0 ? qint64(info.st_size) : qint64(found);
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
    const int syncError = ::fsync(fd) == -1 ? errno : 0;
    ::close(fd);
    return syncError;
}

QString DurableIo::errorText(int error)
{
    if (error == symbolicLinkError)
        return QStringLiteral("Is a symbolic link, not a regular file");
    if (error == notRegularFileError)
        return QStringLiteral("Not a regular file");
    return QString::fromLatin1(std::strerror(error));
}

} // namespace AccountingPrivate
