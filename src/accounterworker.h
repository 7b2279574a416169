// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "accounting_export.h"

#include "ledgerfile.h"
#include "ledgerformat.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class FilesManager;
namespace AccountingPrivate {
class LedgerLock;
}
class SignatureStrategy;

// Owns the two running counters, the signer and the file store. The
// constructor brings storage into a known state (backup file loaded or
// created, ledger file kept or started); afterwards each recordTransaction()
// call records one transaction, durably, and reports how it went.
class ACCOUNTING_EXPORT AccounterWorker : public QObject
{
    Q_OBJECT

public:
    enum RecordingStatus {
        Recorded = 0,          // the line and its counters were written and synced
        EmptyTransaction = 1,  // the raw line was empty; nothing was recorded
        WriteFailed = 2,       // a backup or ledger write failed; the counters stay raised
        Rejected = 3,          // refused before anything was written
        LedgerUnavailable = 4, // another writer holds the ledger: no file was touched
    };
    Q_ENUM(RecordingStatus)

    AccounterWorker(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber,
                    char separator, const QString& rawHeaders, QObject* parent = nullptr);
    ~AccounterWorker() override;

    void initAccounter();
    void createNewCSV();
    // Raises the counters and returns the signed transaction line.
    QString createTransactionLine(const QString& rawTransactionLine, int taxableAmount);
    // The integrity line for these counters, or "BAD INTEGRITY" (logged) when
    // it would not be exactly 56 bytes.
    QString createIntegrityLine(int totalTaxable, int transactionNumber);

    // Why start-up did not leave the ledger ready to record: a directory
    // another writer holds, the first file that could not be used, with the
    // system's reason, or a serial number no integrity line can hold. Empty
    // when it did.
    QString startUpError() const { return startUpFailure; }
    int currentTransactionNumber() const { return transactionNumber; }
    int currentTotalTaxable() const { return totalTaxable; }
    // While transactionRecorded() is emitted: the number the request being
    // reported was given (0 when it got none) and the total after it.
    int reportedTransactionNumber() const { return reportedNumber; }
    int reportedTotalTaxable() const { return reportedTotal; }

    struct Request
    {
        QString rawTransactionLine;
        int taxableAmount = 0;
    };
    // A batch shares one set of syncs: at most this many transaction lines
    // are written together, and a batch closes once its lines reach this
    // many bytes.
    static constexpr int maxBatchRequests = 128;
    static constexpr int maxBatchBytes = 256 * 1024;
    // Records requests in their order, as many as the bounds let share a
    // batch, and reports each of them, in order, once its batch is written.
    // The files end up as recording them one at a time would leave them.
    void recordTransactions(const QList<Request>& requests);

public Q_SLOTS:
    // A batch of one.
    void recordTransaction(QString rawTransactionLine, int taxableAmount);

Q_SIGNALS:
    void transactionRecorded(AccounterWorker::RecordingStatus status);

private:
    bool rejected(const QString& rawTransactionLine, int taxableAmount);

    // What ends the ledger once the last line was checked and, if need be,
    // repaired: an integrity line that a transaction line may replace, a
    // report with no integrity line after it, or a write that failed.
    enum class LedgerEnd { IntegrityLine, NoIntegrityLine, Unwritable };

    void keepFilesInPlace();
    void openOrStartLedger();
    bool filesOpen();
    void writeFileStart();
    void restartLedgerFile();
    bool lastLineVerified();
    LedgerEnd prepareLedgerEnd();

    // A request's status with the number it was given (0: none) and the
    // total after it, kept until its batch is written.
    struct Report
    {
        RecordingStatus status;
        int transactionNumber;
        int totalTaxable;
    };
    // The batch being gathered: the reports not emitted yet and, of those,
    // the transactions whose lines wait to be written in one go.
    struct Batch
    {
        bool endChecked = false; // the ledger ends with an integrity line the lines may replace
        QList<Report> reports;
        int firstUnwritten = 0; // index in reports of the first line waiting
        int unwrittenLines = 0;
        QByteArray lines;
        int numberBefore = 0; // the counters before the first line waiting
        int totalBefore = 0;
    };
    void admit(const Request& request, Batch& batch);
    void addToBatch(const Request& request, Batch& batch);
    void recordAlone(const Request& request, LedgerEnd ledgerEnd, Batch& batch);
    void writeBatch(Batch& batch);
    void reportBatch(Batch& batch);

    bool writeIntegrityLine(const QString& line);
    bool writeIntegrityLine(const QString& line, const QByteArray& encodedLine);
    void logStartUpFailure(const QString& message, const QString& where);
    bool acquireLedger();
    bool countersInRange();
    void reconcileCounters();
    qint64 fullTransactionNumber(const AccountingPrivate::LedgerFormat::IntegrityFields& shown);
    bool endShows(const AccountingPrivate::LedgerFile::End& end,
                  const AccountingPrivate::LedgerFormat::IntegrityFields& shown);
    bool transactionLineShows(const QString& line, const AccountingPrivate::LedgerFormat::IntegrityFields& shown,
                              qint64& number);
    qint64 nearestToBackup(qint64 shown) const;
    bool ledgerAvailable();
    void checkIntegrityLineFits();

    SignatureStrategy* signatureStrategy;
    FilesManager* filesManager;
    AccountingPrivate::LedgerLock* ledgerLock;
    bool ledgerHeldLogged = false;
    bool startedUp = false;
    bool countersLoaded = false; // from the backup file, or 0 for a new one
    bool backupTrusted = true;   // a valid backup file, found at start-up
    bool countersReconciled = false;
    QString tornStartFile; // started here, and its header not written whole
    QString serialNumber;
    char separator;
    QString headerLine;
    int totalTaxable = 0;
    int transactionNumber = 0;
    QString lastIntegrityLineWritten; // genuine: composed here, and written
    bool integrityLinesFit = true;    // the serial number leaves every integrity line its 56 bytes
    int reportedNumber = 0;
    int reportedTotal = 0;
    QString startUpFailure;
};
