// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "backupfile.h"

#include <QByteArray>
#include <QFile>

namespace AccountingPrivate {

namespace {
// Keeps two ledger counters in a fixed-size record, with BackupRecord laying out the bytes and
// DurableIo moving them. open() must succeed before write() or read() can reach the file. A write
// succeeds only once it is synced.
const QString secureBackupFilename = QStringLiteral("secureBackup.bin");
} // namespace

BackupFile::BackupFile(const QString& path)
    : filePath(path)
{
}

BackupFile::~BackupFile() = default;

QString BackupFile::path(const QString& backupDirectory)
{
    return backupDirectory + QLatin1Char('/') + secureBackupFilename;
}

bool BackupFile::exists() const
{
    return QFile::exists(filePath);
}

bool BackupFile::open()
{
    return io.open(filePath);
}

void BackupFile::close()
{
    io.close();
}

// The record is rewritten in place at offset 0 with one write; bytes past it
// are never touched.
bool BackupFile::write(int totalTaxable, int transactionNumber)
{
    // Reset before the early returns, so that a failed sync from an earlier call is not reported
    // for this one.
    lastSyncFailed = false;
    if (!isOpen())
        return false;
    const QByteArray bytes = BackupRecord::encode(totalTaxable, transactionNumber);
    if (io.writeAt(0, bytes.constData(), bytes.size()) != bytes.size())
        return false;
    lastSyncFailed = !io.sync();
    return !lastSyncFailed;
}

BackupRecord::Content BackupFile::read(int& totalTaxable, int& transactionNumber)
{
    QByteArray bytes(BackupRecord::size, Qt::Uninitialized);
    const qint64 read = isOpen() ? io.readAt(0, bytes.data(), bytes.size()) : 0;
    // A failed read (-1) becomes length 0, which decodes as BadMagic and leaves the counters
    // alone; 10 bytes read leave 10, so uninitialised bytes are never decoded.
    bytes.truncate(int(qMax<qint64>(read, 0)));
    return BackupRecord::decode(bytes, totalTaxable, transactionNumber);
}

} // namespace AccountingPrivate
