// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerreading.h"

#include "filenames.h"

#include <ledgerformat.h>

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerFormat;

namespace LedgerReading {

namespace {
// Answers what lies under a path and reads it without following symbolic links. entryType()
// classifies the entry, openRegularFile() builds on it to give a descriptor or an error text, and
// readAt() and sha256Of() read from such a descriptor by offset, leaving its file position alone.
// readBackupFile() combines them into a BackupReading, which the remaining functions judge,
// describe or turn into JSON without touching the disk again.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString readError(const QString& path, const QString& reason)
{
    return QStringLiteral("cannot read %1: %2").arg(FileNames::shown(path), reason);
}
} // namespace

EntryType entryType(const QString& path)
{
    struct stat info = {};
    // lstat() reports a link itself, not its target. Only a name that does not exist, or a path
    // that runs through something that is no directory, counts as missing; another failure, such
    // as a denied search permission, gives Other, so it is not mistaken for absence.
    if (::lstat(FileNames::encode(path).constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EntryType::Missing : EntryType::Other;
    if (S_ISREG(info.st_mode))
        return EntryType::Regular;
    if (S_ISDIR(info.st_mode))
        return EntryType::Directory;
    if (S_ISLNK(info.st_mode))
        return EntryType::SymbolicLink;
    if (S_ISFIFO(info.st_mode))
        return EntryType::Fifo;
    if (S_ISSOCK(info.st_mode))
        return EntryType::Socket;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return EntryType::Device;
    return EntryType::Other;
}

QString describeEntryType(EntryType type)
{
    switch (type) {
    case EntryType::Missing:
        return QStringLiteral("missing");
    case EntryType::Regular:
        return QStringLiteral("a regular file");
    case EntryType::Directory:
        return QStringLiteral("a directory");
    case EntryType::SymbolicLink:
        return QStringLiteral("a symbolic link");
    case EntryType::Fifo:
        return QStringLiteral("a FIFO");
    case EntryType::Socket:
        return QStringLiteral("a socket");
    case EntryType::Device:
        return QStringLiteral("a device");
    case EntryType::Other:
        return QStringLiteral("not a regular file");
    }
    return QString();
}

// Returns a descriptor the caller has to close, or -1 with error set.
int openRegularFile(const QString& path, QString& error)
{
    const EntryType type = entryType(path);
    if (type != EntryType::Regular) {
        error =
            readError(path,
                      type == EntryType::Missing ? QStringLiteral("no such file")
                                                 : describeEntryType(type) + QStringLiteral(", not a regular file"));
        return -1;
    }
    // The entry can be replaced after the check above. O_NOFOLLOW makes the open fail on a
    // symbolic link, and O_NONBLOCK keeps it from waiting for a writer if a FIFO is there now. The
    // fstat() that follows checks what was really opened.
    const int fd = ::open(FileNames::encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd == -1) {
        error = readError(path, systemError(errno));
        return -1;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = readError(path, QStringLiteral("it changed into something other than a regular file"));
        return -1;
    }
    return fd;
}

bool readAt(int fd, qint64 offset, qint64 count, QByteArray& bytes)
{
    bytes.resize(int(count));
    qint64 done = 0;
    // pread() may deliver less than was asked, so the loop goes on until count bytes are there or
    // the file ends. Reaching the end is a success with fewer bytes: 100 bytes asked at offset 40
    // of a 60-byte file give 20. count must not be negative and must fit an int.
    while (done < count) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(count - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        done += got;
    }
    bytes.resize(int(done));
    return true;
}

bool sha256Of(int fd, QByteArray& hex)
{
    constexpr qint64 chunk = qint64(64) * 1024;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray bytes;
    // readAt() comes back short only at the end of the file, so advancing by what was read leaves
    // no gap. A file of 100000 bytes is read as 65536, 34464 and then 0 bytes, which ends the
    // loop.
    for (qint64 at = 0;; at += bytes.size()) {
        if (!readAt(fd, at, chunk, bytes))
            return false;
        if (bytes.isEmpty())
            break;
        hash.addData(bytes);
    }
    hex = hash.result().toHex();
    return true;
}

bool readBackupFile(const QString& path, BackupReading& reading, QString& error)
{
    reading = BackupReading();
    // A missing backup is a result, not an error: it returns true with exists false. False is kept
    // for a file that is there but cannot be opened or read.
    if (entryType(path) == EntryType::Missing)
        return true;
    const int fd = openRegularFile(path, error);
    if (fd == -1)
        return false;
    reading.exists = true;
    struct stat info = {};
    QByteArray bytes;
    // Only the first BackupRecord::size bytes are decoded, while the hash covers the whole file.
    // The chain stops at the first failure, so errno still belongs to it.
    const bool read =
        ::fstat(fd, &info) == 0 && readAt(fd, 0, BackupRecord::size, bytes) && sha256Of(fd, reading.sha256);
    // Saved before close(), which may overwrite errno.
    const int readErrno = errno;
    ::close(fd);
    if (!read) {
        error = readError(path, systemError(readErrno));
        return false;
    }
    reading.size = qint64(info.st_size);
    reading.content = BackupRecord::decode(bytes, reading.totalTaxable, reading.transactionNumber);
    return true;
}

bool backupUsable(const BackupReading& reading)
{
    // A record that decodes well is still refused when its counters are out of range.
    // describeBackupContent() applies the same range test, so an existing backup is called valid
    // exactly when it is usable.
    return reading.exists && reading.content == BackupRecord::Content::Valid
        && LedgerFormat::countersInRange(reading.transactionNumber, reading.totalTaxable);
}

QString describeBackupContent(const BackupReading& reading)
{
    switch (reading.content) {
    case BackupRecord::Content::Valid:
        return LedgerFormat::countersInRange(reading.transactionNumber, reading.totalTaxable)
            ? QStringLiteral("valid")
            : QStringLiteral("counters out of range");
    case BackupRecord::Content::BadMagic:
        return QStringLiteral("bad magic number");
    case BackupRecord::Content::BadVersion:
        return QStringLiteral("bad format version");
    case BackupRecord::Content::Truncated:
        return QStringLiteral("shorter than %1 bytes").arg(BackupRecord::size);
    }
    return QString();
}

QString describeBackup(const BackupReading& reading)
{
    // Existence is asked first, because the content of a reading without a file was never decoded.
    return reading.exists ? describeBackupContent(reading) : QStringLiteral("missing");
}

QJsonObject backupJson(const QString& path, const BackupReading& reading)
{
    // For a missing file, the size and the counters are the defaults of a fresh BackupReading, so
    // a consumer should look at exists or content before using them.
    return {{QStringLiteral("file"), path},
            {QStringLiteral("exists"), reading.exists},
            {QStringLiteral("content"), describeBackup(reading)},
            {QStringLiteral("bytes"), double(reading.size)},
            {QStringLiteral("transactionNumber"), reading.transactionNumber},
            {QStringLiteral("totalTaxable"), reading.totalTaxable}};
}

QString describeBackupStart(const BackupReading& reading)
{
    // An empty text means that the backup is usable. A missing backup gets the same explanation as
    // a damaged one.
    if (backupUsable(reading))
        return QString();
    return QStringLiteral("the next start logs it and does not trust it: it takes the counters of the ledger's end "
                          "when the newest file's last line passes its check");
}

} // namespace LedgerReading
