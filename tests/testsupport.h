// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <accounterworker.h>
#include <ledgerstore.h>
#include <recorder.h>
#include <signaturestrategy1.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Helpers shared by the autotests.
namespace TestSupport {

// Each ledger directory keeps its own error log. A test marks where the log
// of its ledger directory ends, then reads what was logged there since.
struct LogMark
{
    QString path;
    qint64 size = 0;
};
QString errorLogPath(const QString& ledgerDirectory);
LogMark errorLogMark(const QString& ledgerDirectory);
// The entries logged since mark, each as "[ where ] : message", without the
// timestamp.
QStringList errorLogEntriesSince(const LogMark& mark);
// An entry as the log holds it after its timestamp: "[ where ] : message".
QString logEntry(const QString& where, const QString& message);
// The entries of any error log file from byte offset from on, as
// errorLogEntriesSince() gives them.
QStringList logEntriesOf(const QString& logPath, qint64 from = 0);
// Takes the timestamp ("Tue Oct 19 09:05:00 2021 ") off the front of a log
// line; false when the line has none.
bool removeTimestamp(QString& line);

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);
bool appendFile(const QString& path, const QByteArray& bytes);

// Lines of a file split at line feeds; a final line feed ends the last line.
QList<QByteArray> fileLines(const QString& path);

// Fills the file system holding directory until it refuses another page:
// writes whole pages to a file named fillerName there. Returns the file's
// path, or an empty text when it could not be created.
QString fillFileSystem(const QString& directory, const QString& fillerName = QStringLiteral("filler"));
// Gives the error log of ledgerDirectory room for bytes more, allocated past
// its end (fallocate() keeping its size), so that it still takes entries once
// the test has filled the file system the ledger is on.
bool reserveErrorLogRoom(const QString& ledgerDirectory, qint64 bytes = qint64(16) * 1024);
// Blocks the file system still has for an ordinary writer.
qint64 freeBlocks(const QString& directory);
qint64 blockSize(const QString& directory);

// What record() returns when the worker reported no status, or more than one.
const AccounterWorker::RecordingStatus noStatus = static_cast<AccounterWorker::RecordingStatus>(-1);
const AccounterWorker::RecordingStatus severalStatuses = static_cast<AccounterWorker::RecordingStatus>(-2);

// Hands one request to a worker that runs in this thread, where it reports
// before the call returns, and returns the status it reported. The worker
// must report every request exactly once.
AccounterWorker::RecordingStatus record(AccounterWorker& worker, const QString& rawTransactionLine, int taxableAmount);

// Ledger lines as the library writes them, signed with this build's salt,
// to compare files with: the header for the host's column names, and the
// transaction and integrity lines of a serial number.
QString expectedHeaderLine(const QString& rawHeaders, char separator);
QString expectedTransactionLine(const QString& serialNumber, int transactionNumber, const QString& hostText,
                                char separator, int taxableAmount, int totalTaxable);
QString expectedIntegrityLine(const QString& serialNumber, int transactionNumber, int totalTaxable);

// What an AccounterWorker records with, without the worker: the signer, the
// store and the recording engine, for tests that hand over batches of their
// own sizes and read each request's report.
class Engine
{
public:
    Engine(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber, char separator,
           const QString& rawHeaders);

    // Every request, in as many batches as the bounds make of them.
    QList<AccountingPrivate::TransactionReport> record(const QList<AccountingPrivate::TransactionRequest>& requests);
    AccountingPrivate::Recorder& recorder() { return engine; }

private:
    SignatureStrategy1 signer;
    AccountingPrivate::LedgerStore store;
    AccountingPrivate::Recorder engine;
};

} // namespace TestSupport
