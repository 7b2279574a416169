// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "recoveryrun.h"

#include "ledgercounters.h"
#include "ledgerdirectories.h"
#include "scenario.h"
#include "testsupport.h"

#include <accounterworker.h>
#include <signaturestrategy1.h>

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QMap>

#include <climits>

// Restarts a worker on an existing ledger, records one transaction and judges the result from the
// files. recordOneTransaction() has to come first: it fills the before and after snapshots, the
// reported status and the verify result, which the checks then read. The checks don't depend on
// each other and only append to failures, so they can run in any order. Snapshots are keyed by
// path relative to the root, the form in which the trace names its files too.
const QString RecoveryRun::transactionText = QStringLiteral("Recovery check|1|1,00|10%");
// Has to stay transactionText with its separators turned into ";", because checkNewTransaction()
// finds the new line by comparing these fields.
const QString RecoveryRun::transactionHostFields = QStringLiteral("Recovery check;1;1,00;10%");
const int RecoveryRun::transactionAmount = 100;
// Serves both as the path below the root and as the key in the snapshots.
const QString RecoveryRun::backupFile = QStringLiteral("backup/secureBackup.bin");

RecoveryRun::RecoveryRun(const QString& root, const QString& headers)
    : root(root)
    , headers(headers)
{
}

// Names arrive newest last, so the last pass of the loop leaves the newest file in the out
// parameter. With no ledger file the parameter keeps its old value. A missing backup file gets no
// entry, which sets it apart from an empty one.
QMap<QString, QByteArray> RecoveryRun::snapshot(QString& newest) const
{
    QMap<QString, QByteArray> files;
    const QString ledgerDirectory = TestSupport::LedgerDirectories::ledgerDirectoryIn(root);
    for (const QString& name : LedgerAudit::ledgerFileNames(ledgerDirectory)) {
        newest = QStringLiteral("ledger/") + name;
        files.insert(newest, TestSupport::readFile(ledgerDirectory + QLatin1Char('/') + name));
    }
    if (QFileInfo::exists(root + QLatin1Char('/') + backupFile))
        files.insert(backupFile, TestSupport::readFile(root + QLatin1Char('/') + backupFile));
    return files;
}

void RecoveryRun::recordOneTransaction()
{
    filesBefore = snapshot(newestLedgerBefore);
    {
        // The worker lives in a block of its own so that it is destroyed before the second
        // snapshot and verify read the files.
        AccounterWorker worker(TestSupport::LedgerDirectories::ledgerDirectoryIn(root),
                               TestSupport::LedgerDirectories::backupDirectoryIn(root), Scenario::serialNumber,
                               Scenario::separator, headers);
        // Connected before the request is made so that the answer can't be missed. Without an
        // answer, status stays -1, which checkNewTransaction() reports as a failure.
        QObject::connect(&worker, &AccounterWorker::transactionRecorded,
                         [this](AccounterWorker::RecordingStatus answer) { status = answer; });
        worker.recordTransaction(transactionText, transactionAmount);
    }
    filesAfter = snapshot(newestLedgerAfter);
    verifyRun = LedgerAudit::runVerify(TestSupport::LedgerDirectories::ledgerDirectoryIn(root),
                                       TestSupport::LedgerDirectories::backupDirectoryIn(root));
}

void RecoveryRun::checkAcknowledgedLinesKept(const QList<IoTrace::AcknowledgedLine>& lines)
{
    for (const IoTrace::AcknowledgedLine& line : lines) {
        // A file that is gone yields an empty array here, so its lines are reported as lost rather
        // than skipped.
        if (filesAfter.value(line.path).mid(int(line.offset), line.bytes.size()) != line.bytes)
            failures << QStringLiteral("acknowledged transaction %1 is no longer at offset %2 of %3")
                            .arg(line.transactionNumber)
                            .arg(line.offset)
                            .arg(line.path);
    }
}

void RecoveryRun::checkStoredBytesKept()
{
    for (auto file = filesBefore.constBegin(); file != filesBefore.constEnd(); ++file) {
        if (!IoTrace::isLedgerFile(file.key()))
            continue;
        const QByteArray& old = *file;
        const QByteArray now = filesAfter.value(file.key());
        // The 1 is the line feed after the integrity line. A file of 300 bytes that ends with a
        // valid one must keep its first 243 bytes; without one, all 300 must stay.
        const int replaceable = LedgerAudit::endsWithIntegrityLine(old) ? LedgerAudit::integrityLineSize + 1 : 0;
        const QByteArray kept = old.left(old.size() - replaceable);
        // Only the prefix is compared, since the file may grow. If it shrank below the kept part,
        // the offset reported is its new length; if it vanished, 0.
        if (!now.startsWith(kept))
            failures << QStringLiteral("%1 changed at offset %2 (it had %3 bytes)")
                            .arg(file.key())
                            .arg(LedgerAudit::firstDifference(kept, now.left(kept.size())))
                            .arg(old.size());
    }
}

void RecoveryRun::checkNumbersUnique()
{
    // Shared by all files, so a number used again in a newer ledger file counts as a duplicate.
    QHash<int, QString> seen;
    for (auto file = filesAfter.constBegin(); file != filesAfter.constEnd(); ++file) {
        for (const LedgerAudit::TransactionLine& line : LedgerAudit::transactionLines(*file)) {
            const QString where = QStringLiteral("%1 at offset %2").arg(file.key()).arg(line.offset);
            if (seen.contains(line.number))
                failures << QStringLiteral("transaction %1 appears twice: %2 and %3")
                                .arg(line.number)
                                .arg(seen.value(line.number), where);
            // Replaces the earlier place, so a third appearance is reported against the second:
            // three lines with one number give two failures.
            seen.insert(line.number, where);
        }
    }
}

// Expects a newest ledger file that did not hold this transaction's host fields before the run, as
// an older line with the same fields would be counted as well.
void RecoveryRun::checkNewTransaction()
{
    if (status != AccounterWorker::Recorded)
        failures << QStringLiteral("the transaction after the restart reported status %1").arg(status);
    const QByteArray newest = filesAfter.value(newestLedgerAfter);
    if (!LedgerAudit::endsWithIntegrityLineOfItsOwn(newest))
        failures << QStringLiteral("%1 does not end with a valid integrity line").arg(newestLedgerAfter);
    // What the ledger holds decides the number; the backup file only where
    // the ledger holds nothing.
    QList<QByteArray> ledgerFiles;
    for (auto file = filesBefore.constBegin(); file != filesBefore.constEnd(); ++file) {
        if (IoTrace::isLedgerFile(file.key()))
            ledgerFiles << *file;
    }
    SignatureStrategy1 signer;
    const TestSupport::LedgerCounters ledger =
        TestSupport::ledgerCountersOf(signer, ledgerFiles, Scenario::serialNumber);
    const auto backup = filesBefore.constFind(backupFile);
    // If the ledger's last used number is 17, 18 is expected. With nothing found in the ledger and
    // no backup file, backupCounters() gets a null pointer and returns zeros, so 1 is expected.
    const int expectedNumber = ledger.found
        ? int(ledger.lastNumberUsed) + 1
        : LedgerAudit::backupCounters(backup == filesBefore.constEnd() ? nullptr : &*backup).transactionNumber + 1;
    int found = 0;
    for (const LedgerAudit::TransactionLine& line : LedgerAudit::transactionLines(newest)) {
        if (line.hostFields != transactionHostFields)
            continue;
        ++found;
        if (line.number != expectedNumber)
            failures << QStringLiteral("the new transaction has number %1, the ledger called for %2")
                            .arg(line.number)
                            .arg(expectedNumber);
        LedgerAudit::Counters closing;
        // An ending that gives no counters is passed over here, as the check of the file's end
        // above has reported it. Otherwise both values must match: a line with number 18 and total
        // 12450 needs a closing 18/12450.
        if (LedgerAudit::finalCounters(newest, closing) && closing != LedgerAudit::Counters{line.number, line.total})
            failures << QStringLiteral("the integrity line after the new transaction shows %1/%2, not %3/%4")
                            .arg(closing.transactionNumber)
                            .arg(closing.totalTaxable)
                            .arg(line.number)
                            .arg(line.total);
    }
    // Catches a line that never landed, for which the loop compared nothing, as well as one
    // written twice.
    if (found != 1)
        failures << QStringLiteral("%1 holds the new transaction %2 times").arg(newestLedgerAfter).arg(found);
}

void RecoveryRun::checkVerifyRan()
{
    if (!verifyRun.failure.isEmpty())
        failures << verifyRun.failure;
    else if (verifyRun.exitCode != 0 && verifyRun.exitCode != 1)
        failures << QStringLiteral("verify exited with %1: %2")
                        .arg(verifyRun.exitCode)
                        .arg(QString::fromLocal8Bit(verifyRun.errors));
}

void RecoveryRun::checkCountersFollowLedger()
{
    // Without a usable report there is nothing to judge, and checkVerifyRan() already reports the
    // failure.
    if (!verifyRun.failure.isEmpty())
        return;
    const QJsonArray findings = verifyRun.report.value(QStringLiteral("findings")).toArray();
    // The scenario edits the last line behind the library's back; where its
    // edit hit a line cut short, verify cannot tell the number that line used
    // up, and the numbering finding right after the damage is the edit's.
    QMap<QString, int> damagedAt;
    // A pass of its own, so that the damage is known before any numbering finding is judged,
    // whatever order the findings come in.
    for (const QJsonValue value : findings) {
        if (value[QStringLiteral("kind")].toString() == QLatin1String("corruption-report")
            && value[QStringLiteral("severity")].toString() == QLatin1String("error")) {
            const QString file = value[QStringLiteral("file")].toString();
            damagedAt.insert(file, qMin(damagedAt.value(file, INT_MAX), value[QStringLiteral("line")].toInt()));
        }
    }
    for (const QJsonValue value : findings) {
        const QString kind = value[QStringLiteral("kind")].toString();
        const QString file = value[QStringLiteral("file")].toString();
        const bool afterDamage = kind == QLatin1String("numbering") && damagedAt.contains(file)
            && value[QStringLiteral("line")].toInt() == damagedAt.value(file) + 1;
        if ((kind == QLatin1String("numbering") || kind == QLatin1String("running-total")
             || kind == QLatin1String("integrity-counters"))
            && !afterDamage)
            failures << QStringLiteral("after the restart verify found the counters off the ledger: %1:%2: %3: %4")
                            .arg(value[QStringLiteral("file")].toString())
                            .arg(value[QStringLiteral("line")].toInt())
                            .arg(kind, value[QStringLiteral("message")].toString());
    }
}

void RecoveryRun::checkStatusesMatchLedger(const IoTrace::Trace& trace)
{
    // A copy, because the external edits are undone in it while filesBefore must stay as read.
    QMap<QString, QByteArray> files = filesBefore;
    IoTrace::ReplayedFiles replayed;
    for (const IoTrace::Event& event : trace.events) {
        if (event.external && event.kind == IoTrace::Event::Kind::Write && files.contains(event.path)) {
            // The replay has reached the state just before this event, so these are the bytes the
            // edit replaced. That is why apply() comes last in the loop.
            const QByteArray original =
                replayed.contents().value(event.path).mid(int(event.offset), event.bytes.size());
            QByteArray& content = files[event.path];
            // The old bytes go back only where the edit is still in place. If something later
            // wrote other bytes there, restoring would damage that newer content.
            if (content.mid(int(event.offset), event.bytes.size()) == event.bytes)
                content.replace(int(event.offset), original.size(), original);
        }
        replayed.apply(event);
    }
    // host fields -> how many whole lines hold them
    QHash<QString, int> wholeLines;
    for (auto file = files.constBegin(); file != files.constEnd(); ++file) {
        if (!IoTrace::isLedgerFile(file.key()))
            continue;
        for (const LedgerAudit::TransactionLine& line : LedgerAudit::transactionLines(*file))
            wholeLines[line.hostFields] += 1;
    }
    for (const IoTrace::Request& request : trace.requests) {
        if (request.rawText.isEmpty())
            continue;
        // Brings the request into its stored form, for instance "Latte|2|3,40|10%" into
        // "Latte;2;3,40;10%". Lines are counted by this text alone, so each request in the trace
        // needs a text of its own.
        const QString fields = QString(request.rawText).replace(QLatin1Char(Scenario::separator), QLatin1Char(';'));
        const int found = wholeLines.value(fields);
        const bool recorded = request.status == QLatin1String("Recorded");
        const bool unknown = request.status == QLatin1String("OutcomeUnknown");
        // Recorded needs exactly one line, OutcomeUnknown allows none or one, and any other
        // status, "none" for an unanswered request included, allows no line at all.
        if ((recorded && found != 1) || (unknown && found > 1) || (!recorded && !unknown && found != 0))
            failures << QStringLiteral("request %1 reported %2, and the ledger holds %3 whole lines of it")
                            .arg(request.number)
                            .arg(request.status)
                            .arg(found);
    }
}
