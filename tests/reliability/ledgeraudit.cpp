// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgeraudit.h"

#include "childprocess.h"
#include "ledgercounters.h"

#include <backuprecord.h>
#include <ledgerdirectory.h>
#include <signaturestrategy1.h>

#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcessEnvironment>
#include <QStringList>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

namespace LedgerAudit {

// Reads ledger and backup bytes for the reliability tests and runs the verify tool on whole
// directories. The byte checks work on content already in memory and leave signature and format
// questions to the library's signer and LedgerFormat, so test and library apply the same rules. An
// integrity line's counters are taken only once its signature has passed. Failures come back as
// return values or in VerifyRun::failure.
bool endsWithIntegrityLine(const QByteArray& content)
{
    SignatureStrategy1 signer;
    return LedgerFormat::lastLinePasses(signer, content, true);
}

bool endsWithIntegrityLineOfItsOwn(const QByteArray& content)
{
    return endsWithIntegrityLine(content);
}

bool finalCounters(const QByteArray& content, Counters& counters)
{
    LedgerFormat::IntegrityFields shown;
    // The order matters: the fields are parsed only from a line whose signature passed. On false
    // the caller's counters keep their old values.
    if (!endsWithIntegrityLine(content)
        || !LedgerFormat::parseIntegrityLine(LedgerFormat::lastLineOfTail(content), shown))
        return false;
    counters.transactionNumber = int(shown.transactionNumber);
    counters.totalTaxable = int(shown.totalTaxable);
    return true;
}

Counters backupCounters(const QByteArray* backup)
{
    Counters counters;
    if (!backup)
        return counters;
    // A file cut short after its magic and version still gives what could
    // be read, and 0 for the rest.
    BackupRecord::decode(*backup, counters.totalTaxable, counters.transactionNumber);
    return counters;
}

QList<TransactionLine> transactionLines(const QByteArray& content)
{
    SignatureStrategy1 signer;
    QList<TransactionLine> lines;
    // Offsets count stored bytes, not decoded text, so they can be compared with positions in the
    // file.
    qint64 offset = 0;
    for (const QByteArray& bytes : content.split('\n')) {
        const QString text = TestSupport::heldTransactionLine(signer, LedgerFormat::decodeStoredLine(bytes));
        LedgerFormat::TransactionFields fields;
        if (!text.isEmpty() && LedgerFormat::parseTransactionLine(text, fields)) {
            TransactionLine line;
            line.number = fields.transactionNumber.toInt();
            line.hostFields = fields.hostFields;
            line.amount = fields.taxableAmount.toInt();
            line.total = fields.totalTaxable.toInt();
            line.offset = offset;
            lines << line;
        }
        // The 1 stands for the line feed split() removed: "ab\ncd\n" gives pieces at 0, 3 and 6.
        // Pieces that are no transaction line must advance the offset too.
        offset += bytes.size() + 1;
    }
    return lines;
}

// Gives -1 for equal arrays. When one is a prefix of the other, the shorter length is the answer:
// "ab" against "abc" gives 2.
qint64 firstDifference(const QByteArray& a, const QByteArray& b)
{
    const qint64 common = qMin(a.size(), b.size());
    for (qint64 i = 0; i < common; ++i) {
        if (a.at(i) != b.at(i))
            return i;
    }
    return a.size() == b.size() ? -1 : common;
}

QStringList ledgerFileNames(const QString& directory)
{
    QStringList names;
    for (int index : LedgerDirectory::indexesOnDisk(directory))
        names << LedgerDirectory::fileName(index);
    return names;
}

QString verifyToolPath()
{
    return QStringLiteral(ACCOUNTING_TOOL_PATH);
}

VerifyRun runVerify(const QString& ledgerDirectory, const QString& backupDirectory)
{
    VerifyRun run;
    // --strict: a state with any damage at all, a torn tail the library
    // reported included, must make verify exit 1; and every finding is kept.
    const ChildProcess::Result child = ChildProcess::run(
        verifyToolPath(),
        {QStringLiteral("verify"), QStringLiteral("--backup-dir"), backupDirectory, QStringLiteral("--json"),
         QStringLiteral("--strict"), QStringLiteral("--max-findings"), QStringLiteral("0"), ledgerDirectory},
        QProcessEnvironment::systemEnvironment().toStringList());
    run.output = child.output;
    run.errors = child.errors;
    // When the child itself failed, exitCode stays -1 and report stays empty, but the output
    // gathered so far is kept.
    if (!child.failure.isEmpty()) {
        run.failure = QStringLiteral("verify: %1").arg(child.failure);
        return run;
    }
    run.exitCode = child.exitCode;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(run.output, &parseError);
    // The exit code is already stored here, so a run can carry both a real exit code and a failure
    // about its output.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        run.failure = QStringLiteral("verify --json printed no JSON object: %1").arg(parseError.errorString());
    else
        run.report = document.object();
    return run;
}

} // namespace LedgerAudit
