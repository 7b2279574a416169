// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgerfile.h"
#include "ledgerformat.h"

#include <QObject>
#include <QString>

class FilesManager;
class LedgerLock;
class SignatureStrategy;

// Owns the two running counters, the signer and the file store. The
// constructor brings storage into a known state (backup file loaded or
// created, ledger file kept or started); afterwards each recordTransaction()
// call records one transaction, durably, and reports how it went.
class AccounterWorker : public QObject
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

public Q_SLOTS:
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
    bool writeIntegrityLine(const QString& line);
    bool writeIntegrityLine(const QString& line, const QByteArray& encodedLine);
    void logStartUpFailure(const QString& message, const QString& where);
    bool acquireLedger();
    bool countersInRange();
    void reconcileCounters();
    qint64 fullTransactionNumber(const LedgerFormat::IntegrityFields& shown);
    bool endShows(const LedgerFile::End& end, const LedgerFormat::IntegrityFields& shown);
    bool transactionLineShows(const QString& line, const LedgerFormat::IntegrityFields& shown, qint64& number);
    qint64 nearestToBackup(qint64 shown) const;
    bool ledgerAvailable();
    void checkIntegrityLineFits();

    SignatureStrategy* signatureStrategy;
    FilesManager* filesManager;
    LedgerLock* ledgerLock;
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
    QString startUpFailure;
};
