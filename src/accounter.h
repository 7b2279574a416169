// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "accounting_export.h"

#include <QObject>
#include <QString>
#include <QtGlobal>

class AccounterController;
class QMetaMethod;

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
 * transactionFinished() tells the host how each request went, and
 * failureReason() why one failed; the properties (ready, error, errorString,
 * transactionNumber, totalTaxable, holderProcessId) show the ledger's state,
 * with a NOTIFY signal each, for QML as for C++.
 *
 * Threads: recordTransaction() may be called from any thread; the other
 * members only from the thread the Accounter lives in (the thread that
 * created it, unless it was moved), which debug builds check with Q_ASSERT.
 * Signals arrive in that thread, through its event loop, and the properties
 * change there, as the statuses are delivered. Recording itself needs no
 * event loop and no QCoreApplication: without either, requests are still
 * recorded, and only their statuses cannot be delivered.
 *
 * Limits: the serial number is at most 15 ASCII characters (the integrity
 * line holds no more); amounts are `int` hundredths of the currency unit, and
 * the running total is capped at 2147483647 hundredths (21,474,836.47), the
 * most the backup file holds: a sale that would take it past that is
 * Rejected. Once the total passes 90% of the cap, the error log says so once
 * per start (as does `accounting status`); docs/ledger-format.md, "The cap on
 * the running total", says what an operator can do.
 *
 * The host creates both directories: the library never does. It opens only
 * regular files in them, never through a symbolic link, and keeps each
 * ledger directory's failures in that directory's own error log. A child the
 * host forks without exec lets go of the ledger's lock at once and must not
 * use the parent's Accounter.
 */
class ACCOUNTING_EXPORT Accounter : public QObject
{
    Q_OBJECT
    /// isReady(); readyChanged().
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)
    /// error(); errorChanged().
    Q_PROPERTY(Accounter::Error error READ error NOTIFY errorChanged)
    /// errorString(); errorStringChanged().
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    /// transactionNumber(); transactionNumberChanged().
    Q_PROPERTY(int transactionNumber READ transactionNumber NOTIFY transactionNumberChanged)
    /// totalTaxable(); totalTaxableChanged().
    Q_PROPERTY(int totalTaxable READ totalTaxable NOTIFY totalTaxableChanged)
    /// holderProcessId(); holderProcessIdChanged().
    Q_PROPERTY(qint64 holderProcessId READ holderProcessId NOTIFY holderProcessIdChanged)
    /// sealTag(); sealTagChanged().
    Q_PROPERTY(QString sealTag READ sealTag NOTIFY sealTagChanged)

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
     * @brief Why start-up did not leave the ledger ready (error()).
     *
     * Each value names the situation start-up met, whatever file it met it
     * on; errorString() names the file and gives the system's reason. The
     * values are stable: they are kept when values are added.
     */
    enum Error {
        /// The ledger is ready.
        NoError = 0,
        /// Another writer (another Accounter, in this process or another)
        /// holds the ledger or the backup directory; holderProcessId() says
        /// which process, when the system tells.
        LedgerHeldError = 1,
        /// The ledger or the backup directory is not there, or is no
        /// directory.
        DirectoryMissingError = 2,
        /// A file could not be created or written there: a read-only file
        /// system, or no permission.
        NotWritableError = 3,
        /// The file system is full.
        NoSpaceError = 4,
        /// The serial number does not fit the integrity line: every integrity
        /// line would fail its check.
        SerialNumberTooLongError = 5,
        /// Something other than a regular file (a directory, a symbolic link,
        /// a FIFO, a device) stands where the backup file should be.
        NotARegularFileError = 6,
        /// The directory's error log cannot be opened or written: failures
        /// would go unlogged.
        ErrorLogUnusableError = 7,
        /// Anything else; errorString() says what.
        OtherError = 8,
    };
    Q_ENUM(Error)

    /// How many statuses are kept, at most, for a host that has not
    /// connected to transactionFinished() yet.
    static constexpr int maxKeptStatuses = 4096;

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
     * It may be called from any thread, from several at once: the calls are
     * recorded, and answered in the owning thread, in the order in which
     * they arrive. No call may be under way while the Accounter is
     * destroyed.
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
     * delivered, and the properties change, when the caller's event loop runs
     * next.
     *
     * @param msecs how long to wait at most, in milliseconds; -1 waits
     *        without a limit.
     * @return whether every request handed over so far has finished.
     */
    bool waitForFinished(int msecs = 30000);

    /**
     * The start-up state: the `ready` property.
     *
     * @return whether start-up took the ledger and backup directories for
     *         this object alone, left the backup file and a ledger file open
     *         with their first writes done, with a configuration that can
     *         produce valid ledger lines, and an error log that can be used.
     *         When false, error() and errorString() say why; requests are
     *         still accepted, and each reports its own status. A ledger that
     *         another writer held at construction and a later request took
     *         over counts from that request's status on.
     */
    bool isReady() const;

    /**
     * Why start-up did not leave the ledger ready: the `error` property.
     *
     * @return NoError when isReady() is true, else the kind of the first
     *         failure, to switch on.
     */
    Error error() const;

    /**
     * Why start-up did not leave the ledger ready, in words: the
     * `errorString` property.
     *
     * @return the first failure, naming the file and the system's error text
     *         where a file could not be used; empty when isReady() is true.
     */
    QString errorString() const;

    /**
     * The ledger's transaction number: the `transactionNumber` property. Set
     * at construction from what the ledger holds, then as each status is
     * delivered.
     *
     * @return the number of the last transaction the ledger holds (the last
     *         receipt number once its status was Recorded): the next sale gets
     *         this number plus one. 0 for a new ledger, and while another
     *         writer holds it.
     */
    int transactionNumber() const;

    /**
     * The ledger's running total: the `totalTaxable` property, set as
     * transactionNumber() is.
     *
     * @return the running total after the ledger's last transaction, in
     *         hundredths.
     */
    int totalTaxable() const;

    /**
     * The other writer that holds the ledger: the `holderProcessId`
     * property.
     *
     * @return the process id of the writer holding the ledger or backup
     *         directory when error() is LedgerHeldError (this process's own
     *         id for another Accounter in it), 0 otherwise or when the system
     *         cannot tell.
     */
    qint64 holderProcessId() const;

    /**
     * Why the request whose transactionFinished() is being delivered was not
     * Recorded. Valid only in a slot of transactionFinished(), while it runs.
     *
     * @return for WriteFailed and OutcomeUnknown the file and the system's
     *         error text ("cannot write /var/lib/till/ledger/accounting.csv:
     *         No space left on device"); for LedgerUnavailable who holds the
     *         ledger; for Rejected and EmptyTransaction why the request was
     *         refused, as the error log has it. Empty for Recorded, and
     *         outside a slot of transactionFinished(). The reason reaches the
     *         host even when the error log cannot take it.
     */
    QString failureReason() const;

    /**
     * The system's error number that goes with failureReason(), valid as it
     * is.
     *
     * @return the errno of the system call that failed (ENOSPC for a full
     *         disk, EWOULDBLOCK for a held ledger); 0 when the library refused
     *         on its own (Rejected, EmptyTransaction), for Recorded, and
     *         outside a slot of transactionFinished().
     */
    int failureError() const;

    /**
     * The latest seal's tag: the `sealTag` property, a checkpoint to print.
     *
     * When the backup directory holds a sealing state (commissioned with
     * `accounting seal init`), the library seals the ledger at an interval
     * and at shutdown (docs/seals.md). The tag is the seal's epoch and 16 hex
     * digits of its hash chain, such as "42-0123456789abcdef". Printed on a
     * till's daily closing report it is an anchor outside the device:
     * `accounting verify --checkpoint TAG` proves that the ledger still
     * holds that seal, and so every sale before it.
     *
     * @return the tag, set at construction from the sealing state, then as
     *         each seal is notified; empty while the ledger holds no seal,
     *         or is not sealed at all.
     */
    QString sealTag() const;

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
     * Statuses wait until something is connected to this signal: a host that
     * connects after its first calls still gets every status from
     * construction on, in order, when its event loop runs. Up to
     * maxKeptStatuses wait for a connection; past that the oldest is dropped
     * for each new one, and Qt's warning says so once. A host that connects
     * but never runs an event loop keeps one small entry per request.
     * Statuses of the requests that the destructor records are never
     * delivered. In a slot, failureReason() and failureError() say why the
     * request failed, and the properties already show the ledger after it.
     */
    void transactionFinished(Accounter::Status status, int transactionNumber, int totalTaxable);

    /**
     * The `ready` property changed.
     *
     * @param ready isReady() now.
     */
    void readyChanged(bool ready);

    /**
     * The `error` property changed.
     *
     * @param error error() now.
     */
    void errorChanged(Accounter::Error error);

    /**
     * The `errorString` property changed.
     *
     * @param errorString errorString() now.
     */
    void errorStringChanged(const QString& errorString);

    /**
     * The `transactionNumber` property changed.
     *
     * @param transactionNumber transactionNumber() now.
     */
    void transactionNumberChanged(int transactionNumber);

    /**
     * The `totalTaxable` property changed.
     *
     * @param totalTaxable totalTaxable() now.
     */
    void totalTaxableChanged(int totalTaxable);

    /**
     * The `holderProcessId` property changed.
     *
     * @param holderProcessId holderProcessId() now.
     */
    void holderProcessIdChanged(qint64 holderProcessId);

    /**
     * The `sealTag` property changed: a new seal was written. Emitted after
     * the transactionFinished() of the sales it seals; not for the seal the
     * destructor writes.
     *
     * @param tag sealTag() now.
     */
    void sealTagChanged(const QString& tag);

protected:
    /**
     * Delivers the statuses kept for a host that connects to
     * transactionFinished() late, once the event loop runs.
     *
     * @param signal the signal that was connected.
     */
    void connectNotify(const QMetaMethod& signal) override;

private:
    AccounterController* controller = nullptr;
};
