// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerreading.h"

#include <filesmanager.h>
#include <ledgerformat.h>

#include <QDir>
#include <QFile>

namespace LedgerReading {

namespace {
QString openError(const QString& path, const QFile& file)
{
    return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
}
} // namespace

QString ledgerFilePath(const QString& ledgerDirectory, int index)
{
    return QDir(ledgerDirectory).filePath(FilesManager::ledgerFileName(index));
}

bool readLedgerFile(const QString& path, LedgerFileContent& content, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = openError(path, file);
        return false;
    }
    content = LedgerFileContent();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = openError(path, file);
        return false;
    }
    content.endsWithLineFeed = bytes.isEmpty() || bytes.endsWith('\n');
    content.end = bytes.right(LedgerFormat::tailReadSize);
    content.endStartsFile = content.end.size() == bytes.size();
    QList<QByteArray> lines = bytes.split('\n');
    if (content.endsWithLineFeed)
        lines.removeLast(); // what follows the final line feed is not a line
    for (const QByteArray& line : lines)
        content.lines.append(LedgerFormat::decodeStoredLine(line));
    return true;
}

bool readBackupFile(const QString& path, BackupReading& reading, QString& error)
{
    reading = BackupReading();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        error = openError(path, file);
        return false;
    }
    reading.exists = true;
    reading.content =
        BackupRecord::decode(file.read(BackupRecord::size), reading.totalTaxable, reading.transactionNumber);
    return true;
}

QString describeBackupContent(BackupRecord::Content content)
{
    switch (content) {
    case BackupRecord::Content::Valid:
        return QStringLiteral("valid");
    case BackupRecord::Content::BadMagic:
        return QStringLiteral("bad magic number");
    case BackupRecord::Content::BadVersion:
        return QStringLiteral("bad format version");
    case BackupRecord::Content::Truncated:
        return QStringLiteral("shorter than %1 bytes").arg(BackupRecord::size);
    }
    return QString();
}

} // namespace LedgerReading
