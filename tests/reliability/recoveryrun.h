// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "iotracereader.h"
#include "ledgeraudit.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A restart after trouble: a new worker on ROOT/ledger and ROOT/backup (the
// layout of TestSupport::LedgerDirectories) records one transaction, and what
// the files held before and after is kept for the checks, which add what they
// find wrong to failures.
class RecoveryRun
{
public:
    static const QString transactionText;
    static const QString transactionHostFields; // as stored: joined with ";"
    static const int transactionAmount;
    static const QString backupFile; // "backup/secureBackup.bin"

    RecoveryRun(const QString& root, const QString& headers);

    void recordOneTransaction();

    const QMap<QString, QByteArray>& before() const { return filesBefore; }
    const QMap<QString, QByteArray>& after() const { return filesAfter; }
    QString newestBefore() const { return newestLedgerBefore; }
    QString newestAfter() const { return newestLedgerAfter; }
    const LedgerAudit::VerifyRun& verify() const { return verifyRun; }

    // Each acknowledged line is still where it was written.
    void checkAcknowledgedLinesKept(const QList<IoTrace::AcknowledgedLine>& lines);
    // Nothing stored was overwritten, except a verified integrity line that
    // ended a file, which a transaction line takes the place of.
    void checkStoredBytesKept();
    // No transaction number appears twice in the ledger.
    void checkNumbersUnique();
    // The transaction was Recorded, once, in the newest file, with the number
    // after the one in the backup file, and that file ends with a valid
    // integrity line.
    void checkNewTransaction();
    // verify ran and did not fail on usage or I/O.
    void checkVerifyRan();
    // verify found every number and total in step with the lines before it:
    // no numbering or running-total break and no integrity line with other
    // counters, whatever the trouble before the restart was. The counters
    // follow what the ledger holds, so a sale that did not land leaves no
    // gap and no amount behind.
    void checkCountersFollowLedger();
    // Each status the requests before the restart reported says what the
    // ledger held when the worker was gone (before()): a Recorded sale's line
    // is there whole (with its line feed), once; a WriteFailed sale's is not;
    // an OutcomeUnknown sale's may be, once. Read from the files, whatever
    // the trace says about the writes; the scenario's own edits behind the
    // library's back (which land on a transaction line where no integrity
    // line followed it) are undone first.
    void checkStatusesMatchLedger(const IoTrace::Trace& trace);

    QStringList failures;

private:
    QMap<QString, QByteArray> snapshot(QString& newest) const;

    const QString root;
    const QString headers;
    QMap<QString, QByteArray> filesBefore;
    QMap<QString, QByteArray> filesAfter;
    QString newestLedgerBefore;
    QString newestLedgerAfter;
    int status = -1;
    LedgerAudit::VerifyRun verifyRun;
};
