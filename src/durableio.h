// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QIODevice>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace AccountingPrivate {

// The system calls under the store's durable writes. Each works on a file
// descriptor and reports a failure with the system's errno rather than
// logging it: only the caller knows what the failure means and which entry
// of the error log it belongs to.
class DurableIo
{
public:
    DurableIo() = delete;

    // Called with the errno of a sync that failed, so that a write can count
    // as failed and still have its reason logged by whoever logs.
    using SyncFailureHandler = std::function<void(int error)>;
    // The same for a write the file refused (EIO, ENOSPC, EFBIG, ...).
    using WriteFailureHandler = std::function<void(int error)>;

    // Files written through these calls are opened unbuffered. Writes go past
    // QFile, straight to pwrite(), and the reads that still go through QFile
    // (the header, line by line reads) must see them: a buffer filled by an
    // earlier read would not.
    static constexpr QIODevice::OpenMode openMode = QIODevice::ReadWrite | QIODevice::Unbuffered;

    // Up to count bytes at offset. A regular file gives fewer only at its end
    // (or on an error, which reads as nothing), so one call is all it takes.
    static qint64 readAt(int fd, qint64 offset, char* buffer, qint64 count);
    // The kernel may take fewer bytes than asked; the rest follows until the
    // first error. Returns how many bytes reached the file; error, when
    // given, is set to the errno of the write that stopped short (0 when
    // all bytes went).
    static qint64 writeFully(int fd, qint64 offset, const char* bytes, qint64 count, int* error = nullptr);
    // Creates path, which must not exist yet (O_EXCL): 0, or the errno of
    // the open() that failed, EEXIST for a name that is taken.
    static int createExclusively(const QString& path);
    // Opens path for reading when it is a regular file: the descriptor, or
    // -1. Nothing is opened that could block (a FIFO) or lead elsewhere (a
    // symbolic link), for readers that only look.
    static int openRegularFileForReading(const QString& path);
    // 0 once what was written to fd is on the device, else the errno of the
    // failed fsync().
    static int syncFile(int fd);
    // The same for a directory's entries: 0, or the errno of the open() or
    // fsync() that failed. An empty path names the root directory.
    static int syncDirectory(const QString& directory);

    // The open file's link count, 0 when it cannot be had.
    static quint64 linkCount(int fd);
    // Whether the file system of a file just opened by its name counts its
    // links; only then can a count of 0 show that the file lost its name.
    static bool countsLinks(int fd);

    // The system's text for an errno, as the error log shows it.
    static QString errorText(int error);
};

} // namespace AccountingPrivate
