// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "accounting_export.h"

#include <QObject>
#include <QString>

class AccounterController;

/**
 * @brief A tamper-evident ledger of taxable transactions.
 *
 * Construct one Accounter per device with the directory for the ledger files
 * (and the error log), the directory for the counter backup file, the
 * device's serial number, the separator of the host's raw texts and the
 * host's column names joined by it. Then call recordTransaction() once per
 * sale: it returns at once, and the library's own thread signs the line,
 * writes it and syncs it to the storage device, in the order of the calls.
 * Sales handed over while that thread is busy are recorded together when it
 * is free, with one set of syncs (up to 128 at a time), leaving the same files
 * as one at a time would; a lone sale is recorded at once.
 * transactionFinished() tells the host how each request went.
 *
 * All members are called from the thread that created the Accounter (the
 * host's thread); signals arrive in that thread, through its event loop.
 * Recording itself needs no event loop and no QCoreApplication: without
 * either, requests are still recorded, and only their statuses cannot be
 * delivered.
 *
 * Limits: the serial number is at most 15 ASCII characters (the integrity
 * line holds no more); amounts and the running total are `int` hundredths of
 * the currency unit.
 *
 * The host creates both directories. The library opens only regular files in
 * them, never through a symbolic link, and keeps each ledger directory's
 * failures in that directory's own error log. A child the host forks without
 * exec lets go of the ledger's lock at once and must not use the parent's
 * Accounter.
 */
class ACCOUNTING_EXPORT Accounter : public QObject
{
    Q_OBJECT

public:
    /**
     * @brief The outcome of one recordTransaction() call.
     *
     * The values are stable: they are kept when values are added.
     */
    enum Status {
        /// The sale's line was written whole and synced: its number is a
        /// receipt number. (When a step after it failed, such as the
        /// integrity line that follows it, the next request repairs the
        /// ledger's end.)
        Recorded = 0,
        /// The raw text was empty: nothing was recorded, and it was logged.
        EmptyTransaction = 1,
        /// No whole line of the sale is in the ledger, and its amount is not
        /// in the total: a write or sync to the backup or ledger file
        /// failed. A WriteFailed number is no receipt number. When the start
        /// of the line reached the ledger, transactionFinished() carries the
        /// number it used up, which is never given again; else it carries
        /// none, and the number goes to the next sale.
        WriteFailed = 2,
        /// Refused before anything was written (a line feed or zero
        /// character in the text, or counters that would overflow); logged.
        Rejected = 3,
        /// Another writer (another Accounter, in this process or another)
        /// holds the ledger or the backup directory: no file was touched and
        /// no number used. Each request tries again, so recording starts
        /// once the other writer is gone.
        LedgerUnavailable = 4,
        /// The sale's line reached the ledger file whole, but the sync that
        /// would have put it on the device failed: whether it survives a
        /// power cut is not known. Its number is used up and its amount is
        /// in the running total while the file holds it; the ledger after
        /// the next start tells (accounting verify).
        OutcomeUnknown = 5,
    };
    Q_ENUM(Status)

    /**
     * Sets up the ledger: loads or creates the backup file, keeps the newest
     * ledger file when its first line is the header @p rawHeaders gives, and
     * starts a new one otherwise. This file work happens here, in the
     * calling thread, before the constructor returns; isReady() and
     * errorString() tell how it went.
     *
     * @param csvDirectory holds the ledger files and the error log.
     * @param backupDirectory holds the counter backup file.
     * @param serialNumber is written into every ledger line; at most 15 ASCII
     *        characters.
     * @param separator separates the fields of @p rawHeaders and of every raw
     *        transaction text.
     * @param rawHeaders the host's column names joined by @p separator.
     * @param parent the usual QObject parent, which then owns the Accounter.
     */
    Accounter(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber, char separator,
              const QString& rawHeaders, QObject* parent = nullptr);

    /**
     * Records every transaction already handed over, then stops the
     * library's thread and closes the files. It blocks for as long as those
     * requests take, and always returns. Statuses of the requests recorded
     * here are not delivered: call waitForFinished() and let the event loop
     * run first if the host needs them.
     */
    ~Accounter() override;

    /**
     * Hands one transaction to the library's thread and returns at once; it
     * never blocks on storage. Each call is answered by exactly one
     * transactionFinished(), in call order.
     *
     * @param rawTransactionLine the host's fields joined by the separator.
     * @param taxableAmount in hundredths of the currency unit; negative for
     *        a refund.
     */
    void recordTransaction(const QString& rawTransactionLine, int taxableAmount);

    /**
     * Blocks the calling thread until every request handed over so far has
     * been recorded or has failed, or until the time is up, in the manner of
     * QProcess::waitForFinished(). The statuses of those requests are
     * delivered when the caller's event loop runs next.
     *
     * @param msecs how long to wait at most, in milliseconds; -1 waits
     *        without a limit.
     * @return whether every request handed over so far has finished.
     */
    bool waitForFinished(int msecs = 30000);

    /**
     * The start-up state.
     *
     * @return whether start-up took the ledger and backup directories for
     *         this object alone and left the backup file and a ledger file
     *         open, with a configuration that can produce valid ledger lines.
     *         When false, errorString() says why; requests are still
     *         accepted, and each reports its own status. A ledger that
     *         another writer held at construction and a later request took
     *         over counts from that request on.
     */
    bool isReady() const;

    /**
     * Why start-up did not leave the ledger ready.
     *
     * @return the first failure, naming the file and the system's error text
     *         where a file could not be used; empty when isReady() is true.
     */
    QString errorString() const;

    /**
     * The library's version banner. Reads no state.
     *
     * @return "Accounting v1.0.2 [Oct 19 2021]".
     */
    static QString libVersion();

Q_SIGNALS:
    /**
     * Emitted once per recordTransaction() call, in call order, in the thread
     * that owns the Accounter, when its event loop runs.
     *
     * @param status how the request went.
     * @param transactionNumber the number the sale was given: set when
     *        @p status is Recorded, and for a WriteFailed request that used
     *        its number up; 0 when none was given.
     * @param totalTaxable the running total after the request, in hundredths.
     *
     * Statuses are posted to the owning thread only while something is
     * connected to this signal: a host that never connects pays nothing and
     * accumulates nothing. A host that connects but never runs an event loop
     * accumulates one pending event per request.
     */
    void transactionFinished(Accounter::Status status, int transactionNumber, int totalTaxable);

private:
    AccounterController* controller;
};
