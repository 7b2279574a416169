#include "ledgerreading.h"

#include <ledgerformat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace LedgerReading {

namespace {
constexpr int backupSize = 16;

// Lines are UTF-8. A zero byte stays in the text, so that a line holding one
// fails its signature rather than reading as a shorter, intact line.
QString decodeLine(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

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
    QList<QByteArray> lines = bytes.split('\n');
    if (content.endsWithLineFeed)
        lines.removeLast(); // what follows the final line feed is not a line
    for (const QByteArray& line : lines)
        content.lines.append(decodeLine(line));
    return true;
}

bool readFirstLine(const QString& path, QString& line, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = openError(path, file);
        return false;
    }
    QByteArray bytes = file.readLine();
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    line = decodeLine(bytes);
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
        FilesManager::decodeBackupValues(file.read(backupSize), reading.totalTaxable, reading.transactionNumber);
    return true;
}

QString describeBackupContent(FilesManager::BackupContent content)
{
    switch (content) {
    case FilesManager::BackupContent::Valid:
        return QStringLiteral("valid");
    case FilesManager::BackupContent::BadMagic:
        return QStringLiteral("bad magic number");
    case FilesManager::BackupContent::BadVersion:
        return QStringLiteral("bad format version");
    case FilesManager::BackupContent::Truncated:
        return QStringLiteral("shorter than 16 bytes");
    }
    return QString();
}

bool parseCanonicalInteger(const QString& text, qint64& value)
{
    bool ok = false;
    value = text.toLongLong(&ok, 10);
    return ok && QString::number(value) == text;
}

bool readLastLine(const QString& path, QString& line, bool& startsLine, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = openError(path, file);
        return false;
    }
    line = FilesManager::readIntegrityLine(file, LedgerFormat::integrityLineSize);
    startsLine = FilesManager::integrityLineStandsAlone(file, LedgerFormat::integrityLineSize);
    return true;
}

} // namespace LedgerReading
