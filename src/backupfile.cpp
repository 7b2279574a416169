// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "backupfile.h"

#include <QByteArray>

#include <utility>

namespace AccountingPrivate {

namespace {
const QString secureBackupFilename = QStringLiteral("secureBackup.bin");
} // namespace

BackupFile::BackupFile(const QString& path, DurableIo::SyncFailureHandler syncFailed,
                       DurableIo::WriteFailureHandler writeFailed)
    : syncFailed(std::move(syncFailed))
    , writeFailed(std::move(writeFailed))
    , file(path)
{
}

BackupFile::~BackupFile() = default;

QString BackupFile::path(const QString& backupDirectory)
{
    return backupDirectory + QLatin1Char('/') + secureBackupFilename;
}

QString BackupFile::fileName() const
{
    return file.fileName();
}

bool BackupFile::exists() const
{
    return file.exists();
}

// Opening a file that is open already keeps it as it is.
bool BackupFile::open()
{
    if (file.isOpen())
        return true;
    if (!file.open(DurableIo::openMode))
        return false;
    linksCounted = DurableIo::countsLinks(file.handle());
    return true;
}

void BackupFile::close()
{
    file.close();
}

bool BackupFile::isOpen() const
{
    return file.isOpen();
}

bool BackupFile::stillNamed() const
{
    return file.isOpen() && (!linksCounted || DurableIo::linkCount(file.handle()) > 0);
}

// The record is rewritten in place at offset 0 with one write; bytes past it
// are never touched.
bool BackupFile::write(int totalTaxable, int transactionNumber)
{
    if (!file.isOpen())
        return false;
    const QByteArray bytes = BackupRecord::encode(totalTaxable, transactionNumber);
    int writeError = 0;
    if (DurableIo::writeFully(file.handle(), 0, bytes.constData(), bytes.size(), &writeError) != bytes.size()) {
        if (writeFailed)
            writeFailed(writeError);
        return false;
    }
    const int syncError = DurableIo::syncFile(file.handle());
    if (syncError != 0 && syncFailed)
        syncFailed(syncError);
    return syncError == 0;
}

BackupRecord::Content BackupFile::read(int& totalTaxable, int& transactionNumber)
{
    QByteArray bytes;
    if (file.isOpen() && file.seek(0))
        bytes = file.read(BackupRecord::size);
    return BackupRecord::decode(bytes, totalTaxable, transactionNumber);
}

} // namespace AccountingPrivate
