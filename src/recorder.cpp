// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "recorder.h"

#include "ledgerformat.h"
#include "ledgerstore.h"
#include "logmessages.h"

#include <QChar>

#include <algorithm>
#include <cerrno>

namespace AccountingPrivate {

Recorder::Recorder(SignatureStrategy& signer, LedgerStore& store, const QString& serialNumber, char separator,
                   const QString& rawHeaders)
    : store(store)
    , lines(signer, store, serialNumber, separator, rawHeaders)
    , startUp(store, lines, counters)
    , sealer(store)
{
    startUp.startUp();
    sealer.startUp();
    if (store.ledgerLocked())
        warnNearCap(LogMessages::initAccounterWhere);
}

Recorder::~Recorder()
{
    sealer.sealAtShutdown(counters);
}

// A batch is gathered request by request, with the checks one at a time
// would make, in the same order: whether the ledger is available, whether
// the request is refused, the files and the end of the ledger, an empty
// text. The end is checked (and repaired) once per batch; once it is an
// integrity line the lines may replace, every transaction after it waits,
// and the batch is written with one set of syncs:
// - the backup file, with the counters after the batch's last transaction;
// - the transaction lines, in one write over the verified integrity line;
// - the integrity line for those counters.
// Only then is each request reported, in order. With no fault, the files end
// up byte for byte as recording the requests one at a time leaves them: that
// would write each line over the integrity line before it, and the last
// integrity line is the batch's.
//
// An end the lines may not replace (a report with no integrity line after
// it, a serial number too long for any integrity line) takes each
// transaction alone, and the next request checks the end again. So does the
// next request after a batch was written.
QList<TransactionReport> Recorder::recordBatch(const QList<TransactionRequest>& requests)
{
    Batch batch;
    for (const TransactionRequest& request : requests) {
        if (batch.unwrittenLines >= maxBatchRequests || batch.lines.size() >= maxBatchBytes)
            break;
        admit(request, batch);
    }
    writeBatch(batch);
    sealer.batchWritten(std::any_of(batch.reports.cbegin(), batch.reports.cend(), [](const TransactionReport& report) {
        return report.status == AccounterWorker::Recorded || report.status == AccounterWorker::OutcomeUnknown;
    }));
    warnNearCap(LogMessages::recordTransactionWhere);
    return batch.reports;
}

// Each report carries its own reason: the store's failure is cleared before
// each request is looked at.
void Recorder::admit(const TransactionRequest& request, Batch& batch)
{
    store.clearFailure();
    const auto report = [&](RecordingStatus status, const Failure& failure) {
        batch.reports.append({status, 0, counters.totalTaxable, failure, counters});
    };
    if (!startUp.ledgerAvailable())
        return report(AccounterWorker::LedgerUnavailable, {EWOULDBLOCK, store.lockError()});
    const QString& text = request.rawTransactionLine;
    Failure refusal;
    if (!text.isEmpty() && rejected(text, request.taxableAmount, refusal))
        return report(AccounterWorker::Rejected, refusal);

    // A sale that reaches no ledger gets no number and adds nothing to the
    // total: the counters move only for a line the ledger is to hold.
    LedgerStartUp::End ledgerEnd = LedgerStartUp::End::IntegrityLine;
    if (!batch.endChecked) {
        ledgerEnd = startUp.filesReady() ? startUp.prepareEnd() : LedgerStartUp::End::Unwritable;
        batch.endChecked =
            ledgerEnd == LedgerStartUp::End::IntegrityLine && lines.integrityLinesFit() && store.isLedgerOpen();
    }
    if (text.isEmpty()) {
        store.logError(LogMessages::emptyTransaction, LogMessages::recordTransactionWhere);
        return report(AccounterWorker::EmptyTransaction, {0, LogMessages::emptyTransaction});
    }
    if (batch.endChecked)
        return addToBatch(request, batch);
    if (ledgerEnd == LedgerStartUp::End::Unwritable || !store.isLedgerOpen())
        return report(AccounterWorker::WriteFailed, writeFailure(store.failure()));
    recordAlone(request, ledgerEnd, batch);
}

// A write the system refused names the file and the system's reason; one
// refused without a reason (the file was not open) names the file.
Failure Recorder::writeFailure(const Failure& failure) const
{
    return failure.isEmpty() ? Failure{0, LogMessages::notWritten.arg(store.ledgerPath())} : failure;
}

// Logged once per start: an operator has time to act before the cap refuses
// every sale (docs/ledger-format.md, "The cap on the running total").
void Recorder::warnNearCap(const QString& where)
{
    if (capWarned || !LedgerFormat::totalNearCap(counters.totalTaxable))
        return;
    capWarned = true;
    store.logError(LogMessages::totalNearCap.arg(LedgerFormat::renderAmount(counters.totalTaxable),
                                                 LedgerFormat::renderAmount(int(LedgerFormat::largestTotal))),
                   where);
}

// Refuses, before anything is written, a text that a zero byte would cut
// short or a line feed split on disk, and an amount that would take a
// counter out of what the ledger can carry: out of int range, or a total no
// integrity line can show. What counts is what reaches the line: the host's
// separator becomes ";" there, so a separator that is itself a line feed or
// a zero character breaks nothing, in texts as in the header.
bool Recorder::rejected(const QString& rawTransactionLine, int taxableAmount, Failure& refusal)
{
    const QChar separator = QLatin1Char(lines.separator());
    const auto reachesLine = [&](QChar character) {
        return character != separator && rawTransactionLine.contains(character);
    };
    if (reachesLine(QChar(0)))
        refusal = {0, LogMessages::nullCharacter};
    else if (reachesLine(QLatin1Char('\n')))
        refusal = {0, LogMessages::lineFeed};
    else if (!LedgerFormat::countersInRange(qint64(counters.transactionNumber) + 1,
                                            qint64(counters.totalTaxable) + taxableAmount))
        refusal = {0, LogMessages::overflow};
    else
        return false;
    store.logError(refusal.text, LogMessages::recordTransactionWhere);
    return true;
}

// The line is composed now, so that the counters it raises are the ones the
// next request of the batch is checked against.
void Recorder::addToBatch(const TransactionRequest& request, Batch& batch)
{
    if (batch.unwrittenLines == 0) {
        batch.firstUnwritten = int(batch.reports.size());
        batch.before = counters;
    }
    batch.lines += LedgerFile::encodeLine(createTransactionLine(request.rawTransactionLine, request.taxableAmount));
    ++batch.unwrittenLines;
    batch.reports.append({AccounterWorker::Recorded, counters.transactionNumber, counters.totalTaxable, {}, counters});
}

// The batch's lines are written after the backup file, which then holds the
// counters after its last transaction. A failed backup write leaves nothing
// in the ledger: the counters go back to what they were, and no number is
// used. Once the lines were written, what the ledger holds decides: see
// settle().
void Recorder::writeBatch(Batch& batch)
{
    if (batch.unwrittenLines == 0)
        return;
    const QByteArray integrityLine =
        LedgerFile::encodeLine(createIntegrityLine(counters.totalTaxable, counters.transactionNumber));
    if (store.writeBackupValues(counters.totalTaxable, counters.transactionNumber)) {
        settle(batch, store.writeOverIntegrityLine(batch.lines, integrityLine));
    } else {
        LedgerStore::LinesWritten none;
        none.failure = store.failure();
        settle(batch, none);
    }
    batch.lines.clear();
    batch.unwrittenLines = 0;
    batch.endChecked = false;
}

// Each waiting transaction's report, and the counters, from what its line
// left in the ledger:
// - a whole line (its text, at least), synced: Recorded, even when the
//   integrity line after it failed (the next request repairs the end);
// - a whole line whose sync failed: OutcomeUnknown, its number used and its
//   amount in the total, for the line is in the file;
// - the start of a line, cut short: WriteFailed; its number is used, never to
//   be given again, and its amount is not in the total;
// - no byte of it: WriteFailed with no number; the number is the next
//   sale's.
// The requests between them that wrote nothing (empty, refused) show the
// total as the lines before them left it.
void Recorder::settle(Batch& batch, const LedgerStore::LinesWritten& written)
{
    Counters ledger = batch.before;
    qint64 lineStart = 0;
    const Failure failure = writeFailure(written.failure);
    for (int k = batch.firstUnwritten; k < batch.reports.size(); ++k) {
        TransactionReport& report = batch.reports[k];
        if (report.status != AccounterWorker::Recorded) {
            report.totalTaxable = ledger.totalTaxable;
            report.ledger = ledger;
            continue;
        }
        const qint64 lineEnd = batch.lines.indexOf('\n', int(lineStart)) + 1;
        // A line whose text landed whole is the ledger's even where its line
        // feed did not: read back, and audited, it counts, whether the rest
        // of the integrity line it went over or the end of the file follows.
        if (lineEnd - 1 <= written.bytes) {
            if (!written.synced) {
                report.status = AccounterWorker::OutcomeUnknown;
                report.failure = written.syncFailure.isEmpty() ? failure : written.syncFailure;
            }
            ledger = {report.transactionNumber, report.totalTaxable};
        } else if (lineStart < written.bytes) {
            report.status = AccounterWorker::WriteFailed;
            report.failure = failure;
            report.totalTaxable = ledger.totalTaxable;
            ledger.transactionNumber = report.transactionNumber;
        } else {
            report.status = AccounterWorker::WriteFailed;
            report.failure = failure;
            report.transactionNumber = 0;
            report.totalTaxable = ledger.totalTaxable;
        }
        report.ledger = ledger;
        lineStart = lineEnd;
    }
    counters = ledger;
}

// A transaction that cannot share a batch is written as soon as it comes:
// appended when the end is not an integrity line it may replace, so that no
// stored line is overwritten.
//
// Both lines are composed and encoded before the first write: between one
// sync and the next there is only the next write, and the code that runs
// right after a sync runs on cold caches.
void Recorder::recordAlone(const TransactionRequest& request, LedgerStartUp::End ledgerEnd, Batch& batch)
{
    batch.firstUnwritten = int(batch.reports.size());
    batch.before = counters;
    const QString transactionLine = createTransactionLine(request.rawTransactionLine, request.taxableAmount);
    const QString integrityLine = createIntegrityLine(counters.totalTaxable, counters.transactionNumber);
    const bool fits = integrityLine != LedgerLines::badIntegrity;
    batch.lines = LedgerFile::encodeLine(transactionLine);
    const QByteArray encodedIntegrity = fits ? LedgerFile::encodeLine(integrityLine) : QByteArray();
    batch.reports.append({AccounterWorker::Recorded, counters.transactionNumber, counters.totalTaxable, {}, counters});
    LedgerStore::LinesWritten written;
    if (store.writeBackupValues(counters.totalTaxable, counters.transactionNumber)) {
        const bool overwrite = ledgerEnd == LedgerStartUp::End::IntegrityLine && fits;
        written = overwrite ? store.writeOverIntegrityLine(batch.lines, encodedIntegrity)
                            : store.appendTransactionLine(transactionLine, encodedIntegrity);
    } else {
        written.failure = store.failure();
    }
    settle(batch, written);
    batch.lines.clear();
}

QString Recorder::createTransactionLine(const QString& rawTransactionLine, int taxableAmount)
{
    counters.totalTaxable += taxableAmount;
    counters.transactionNumber += 1;
    return lines.transactionLine(counters.transactionNumber, rawTransactionLine, taxableAmount, counters.totalTaxable);
}

} // namespace AccountingPrivate
