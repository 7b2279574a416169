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

qint64 DurableIo::readAt(int fd, qint64 offset, char* buffer, qint64 count)
{
    ssize_t n = -1;
    do {
        n = ::pread(fd, buffer, size_t(count), off_t(offset));
    } while (n == -1 && errno == EINTR);
    return n < 0 ? 0 : n;
}

qint64 DurableIo::writeFully(int fd, qint64 offset, const char* bytes, qint64 count, int* error)
{
    qint64 done = 0;
    int failure = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, size_t(count - done), off_t(offset + done));
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing without an error is a full device.
            failure = n == -1 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    if (error)
        *error = failure;
    return done;
}

int DurableIo::createExclusively(const QString& path)
{
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1)
        return errno;
    ::close(fd);
    return 0;
}

int DurableIo::openRegularFileForReading(const QString& path)
{
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    struct stat info = {};
    if (fd != -1 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int DurableIo::syncFile(int fd)
{
    return ::fsync(fd) == -1 ? errno : 0;
}

int DurableIo::syncDirectory(const QString& directory)
{
    const QByteArray path = QFile::encodeName(directory.isEmpty() ? QStringLiteral("/") : directory);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1)
        return errno;
    const int error = syncFile(fd);
    ::close(fd);
    return error;
}

// Asked for alone: no path is walked, and a query that includes the
// timestamps would mark them as observed on current kernels, so that the next
// write dirties the inode and its sync has to commit the file system's
// journal.
quint64 DurableIo::linkCount(int fd)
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

// A file system that counts no links shows a file it just opened by its
// name with none. Its files are taken as named and not checked: a count of
// 0 there tells nothing.
bool DurableIo::countsLinks(int fd)
{
    return linkCount(fd) > 0;
}

QString DurableIo::errorText(int error)
{
    return QString::fromLatin1(std::strerror(error));
}

} // namespace AccountingPrivate
