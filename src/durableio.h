// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>
#include <QtGlobal>

namespace AccountingPrivate {

// One file, open by its descriptor for the store's reads and durable writes.
// A write takes every byte it is given or stops at the system's refusal; the
// sync is a step of its own, and a failed sync is a failure.
//
// The first failure is kept, with the system's errno, until the caller
// clears it: a caller makes its calls, checks their results, and then reads
// error() to log what went wrong, as QSaveFile keeps the first error of its
// writes. Nothing here logs.
class DurableIo
{
public:
    DurableIo() = default;
    ~DurableIo();
    DurableIo(const DurableIo&) = delete;
    DurableIo& operator=(const DurableIo&) = delete;

    // Opens path for reading and writing, creating the file when it is
    // missing. A file open already is kept as it is. Only a regular file is
    // opened: nothing that could block (a FIFO, a device) or lead elsewhere
    // (a symbolic link), and no directory; error() then says which
    // (symbolicLinkError, notRegularFileError, EISDIR).
    bool open(const QString& path);
    // The same, for reading only.
    bool openForReading(const QString& path);
    void close();
    bool isOpen() const { return fd != -1; }
    int descriptor() const { return fd; }

    // The file's size, -1 when it cannot be had.
    qint64 size();
    // Up to count bytes at offset. A regular file gives fewer only at its
    // end; -1 on a failure.
    qint64 readAt(qint64 offset, char* buffer, qint64 count);
    // All count bytes at offset: the kernel may take fewer per call, and the
    // rest follows until the first refusal. Returns how many bytes reached
    // the file.
    qint64 writeAt(qint64 offset, const char* bytes, qint64 count);
    // true once what was written is on the device.
    bool sync();
    // Where the next hole of a sparse file starts at or after offset, and
    // where the next data does: the file's size when there is none (as
    // lseek() with SEEK_HOLE and SEEK_DATA; a file system that cannot tell
    // shows the whole file as data). A hole reads as zero bytes.
    qint64 nextHole(qint64 offset) const;
    qint64 nextData(qint64 offset) const;
    // Whether the open file still has a name in some directory. One
    // removed, or replaced by another file or a directory, while open has
    // none, and takes every later write with it. A file system that counts
    // no links is taken at its word.
    bool stillNamed() const;

    // The errno of the first failure since the last clearError() (or since
    // the file was opened), 0 when there was none, and the system's text
    // for it.
    int error() const { return firstError; }
    QString errorString() const;
    void clearError() { firstError = 0; }

    // Creates path, which must not exist yet (O_EXCL): 0, or the errno of
    // the open() that failed, EEXIST for a name that is taken. Nothing is
    // ever created over a file that exists.
    static int createExclusively(const QString& path);
    // 0 once a directory's entries are on the device, or the errno of the
    // open() or fsync() that failed. An empty path names the root directory.
    static int syncDirectory(const QString& directory);
    // A regular file at path, opened with these open() flags (O_CLOEXEC
    // added) as open() above opens it: its descriptor, or -1 and the
    // reason in error.
    static int openRegular(const QString& path, int flags, int& error);
    // The system's text for an errno, or for one of the errors below, as
    // the error log shows it.
    static QString errorText(int error);

    // What open() refuses besides the system's errors: a symbolic link, and
    // anything but a regular file or a directory.
    static constexpr int symbolicLinkError = -1;
    static constexpr int notRegularFileError = -2;

private:
    bool openRegularFile(const QString& path, int flags);
    qint64 seekSparse(qint64 offset, int whence) const;
    void fail(int error);

    int fd = -1;
    int firstError = 0;
    // Whether the file system counts the open file's links, noted when it
    // was opened: only then can a count of 0 show that it lost its name.
    bool linksCounted = false;
};

} // namespace AccountingPrivate
