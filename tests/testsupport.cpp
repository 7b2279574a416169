// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "testsupport.h"

#include "errorlog.h"
#include "ledgerformat.h"

#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace TestSupport {

// Helpers with which tests read the error log, handle raw files, fill a file system and compare
// what was recorded with the line expected. For the log, a test takes errorLogMark before the
// action and passes it to errorLogEntriesSince afterwards; the entries come back without
// timestamps, in the form logEntry builds. Room for the log has to be reserved before the file
// system is filled.
QString errorLogPath(const QString& ledgerDirectory)
{
    return AccountingPrivate::ErrorLog::pathIn(ledgerDirectory);
}

// The mark is the log's size in bytes. A log that does not exist yet reads as empty, so its mark
// is 0 and every later entry counts as new.
LogMark errorLogMark(const QString& ledgerDirectory)
{
    const QString path = errorLogPath(ledgerDirectory);
    return {path, readFile(path).size()};
}

QStringList errorLogEntriesSince(const LogMark& mark)
{
    return logEntriesOf(mark.path, mark.size);
}

QStringList logEntriesOf(const QString& logPath, qint64 from)
{
    QStringList entries;
    const QByteArray log = readFile(logPath).mid(from);
    for (const QByteArray& line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        QString entry = QString::fromLocal8Bit(line);
        removeTimestamp(entry);
        entries << entry;
    }
    return entries;
}

// The match includes the blank after the year, so "Tue Oct 19 09:05:00 2021 [ w ] : m" becomes "[
// w ] : m". A line without a timestamp stays as it is and returns false.
bool removeTimestamp(QString& line)
{
    // "Tue Oct 19 09:05:00 2021 [ where ] : message"
    static const QRegularExpression timestamp(QStringLiteral("^\\S+ \\S+ \\d{1,2} \\d\\d:\\d\\d:\\d\\d -?\\d+ "));
    const QRegularExpressionMatch match = timestamp.match(line);
    if (!match.hasMatch())
        return false;
    line.remove(0, match.capturedLength());
    return true;
}

QString logEntry(const QString& where, const QString& message)
{
    return QStringLiteral("[ %1 ] : %2").arg(where, message);
}

// A file that cannot be opened gives the same result as an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool appendFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
}

QString fillFileSystem(const QString& directory, const QString& fillerName)
{
    QString path = directory + QLatin1Char('/') + fillerName;
    QFile filler(path);
    // Unbuffered, so that each write reaches the file system at once and its refusal shows in the
    // count that ends the loop below.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return QString();
    const QByteArray page(int(blockSize(directory)), 'f');
    while (filler.write(page) == page.size()) { }
    // The last, refused write may have left part of a page; whatever it left
    // is the file system's last free byte, which is what the caller wants.
    return path;
}

bool reserveErrorLogRoom(const QString& ledgerDirectory, qint64 bytes)
{
    const int fd = ::open(QFile::encodeName(errorLogPath(ledgerDirectory)).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd == -1)
        return false;
    struct stat info = {};
    // KEEP_SIZE allocates blocks past the end of the file without changing its size, so readers
    // and marks see no difference, yet entries can still be appended once the file system is full.
    const bool reserved =
        ::fstat(fd, &info) == 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, info.st_size, off_t(bytes)) == 0;
    ::close(fd);
    return reserved;
}

qint64 freeBlocks(const QString& directory)
{
    struct statvfs info
    { };
    if (::statvfs(QFile::encodeName(directory).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail);
}

qint64 blockSize(const QString& directory)
{
    struct statvfs info
    { };
    // The fallback keeps the page in fillFileSystem from being empty; an empty page would always
    // count as fully written and the loop would not end.
    if (::statvfs(QFile::encodeName(directory).constData(), &info) != 0)
        return 4096;
    return qint64(info.f_bsize);
}

// Counts only the statuses emitted while recordTransaction runs. None gives noStatus and more than
// one severalStatuses, so a test also notices a missing or repeated report. The lambda refers to a
// local list, hence the disconnect before returning.
AccounterWorker::RecordingStatus record(AccounterWorker& worker, const QString& rawTransactionLine, int taxableAmount)
{
    QList<AccounterWorker::RecordingStatus> reported;
    const QMetaObject::Connection connection =
        QObject::connect(&worker, &AccounterWorker::transactionRecorded,
                         [&reported](AccounterWorker::RecordingStatus status) { reported << status; });
    worker.recordTransaction(rawTransactionLine, taxableAmount);
    QObject::disconnect(connection);
    if (reported.isEmpty())
        return noStatus;
    return reported.size() == 1 ? reported.first() : severalStatuses;
}

// Spelled out here rather than taken from LedgerFormat. Headers "A,B" with separator ',' give
// "A;B" between the fixed columns.
QString expectedHeaderLine(const QString& rawHeaders, char separator)
{
    return QStringLiteral("PROTOCOL;SERIAL;TRANSACTION NUMBER;")
        + rawHeaders.split(QLatin1Char(separator)).join(QLatin1Char(';'))
        + QStringLiteral(";TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION");
}

// Composed by the library's own LedgerFormat, so a comparison with it shows that the right values
// were written, not that the format itself is right.
QString expectedTransactionLine(const QString& serialNumber, int transactionNumber, const QString& hostText,
                                char separator, int taxableAmount, int totalTaxable)
{
    SignatureStrategy1 signer;
    return AccountingPrivate::LedgerFormat::composeTransactionLine(signer, serialNumber, transactionNumber, hostText,
                                                                   separator, taxableAmount, totalTaxable);
}

QString expectedIntegrityLine(const QString& serialNumber, int transactionNumber, int totalTaxable)
{
    SignatureStrategy1 signer;
    // The composer takes the total before the transaction number, the reverse of this function's
    // parameters.
    return AccountingPrivate::LedgerFormat::composeIntegrityLine(signer, serialNumber, totalTaxable, transactionNumber);
}

Engine::Engine(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber, char separator,
               const QString& rawHeaders)
    : store(AccountingPrivate::LedgerFormat::integrityLineSize, csvDirectory, backupDirectory)
    , engine(signer, store, serialNumber, separator, rawHeaders)
{
}

QList<AccountingPrivate::TransactionReport> Engine::record(const QList<AccountingPrivate::TransactionRequest>& requests)
{
    QList<AccountingPrivate::TransactionReport> reports;
    // One recordBatch call may report on fewer requests than it was given. If it reports 3 of 5,
    // the next call gets the last 2; each call must report at least one for the loop to end.
    while (reports.size() < requests.size())
        reports += engine.recordBatch(requests.mid(reports.size()));
    return reports;
}

QList<QByteArray> fileLines(const QString& path)
{
    QByteArray content = readFile(path);
    // Only one final line feed is dropped: "a\nb\n" gives two lines, while "a\n\n" keeps its empty
    // second line.
    if (content.endsWith('\n'))
        content.chop(1);
    if (content.isEmpty())
        return {};
    return content.split('\n');
}

} // namespace TestSupport
