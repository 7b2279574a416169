// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <ledgerformat.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

// What the reliability tests check in ledger and backup bytes, worked out
// from the bytes themselves with the library's own rules (LedgerFormat,
// BackupRecord) and signer, and the run of `accounting verify` that audits a
// whole directory.
namespace LedgerAudit {

struct Counters
{
    int transactionNumber = 0;
    int totalTaxable = 0;
    bool operator==(const Counters& other) const
    {
        return transactionNumber == other.transactionNumber && totalTaxable == other.totalTaxable;
    }
    bool operator!=(const Counters& other) const { return !(*this == other); }
};

constexpr int integrityLineSize = AccountingPrivate::LedgerFormat::integrityLineSize;

// Whether the content, a whole file, ends as the library's check before
// each transaction requires: an integrity line of this signer on a line of
// its own, then the final line feed. Those 57 bytes are the only ones a
// transaction line may take the place of.
bool endsWithIntegrityLine(const QByteArray& content);
// The same check, under the name of what it shows: a file that ends well.
bool endsWithIntegrityLineOfItsOwn(const QByteArray& content);
// The counters of the integrity line that ends the content.
bool finalCounters(const QByteArray& content, Counters& counters);
// The counters a worker starts from with this backup file: those stored in
// it (as far as a short file holds them), or 0 and 0 when it is missing or
// rejected.
Counters backupCounters(const QByteArray* backup);

struct TransactionLine
{
    int number = 0;
    QString hostFields; // joined with ";"
    int amount = 0;
    int total = 0;
    qint64 offset = 0;
};
// Every transaction line of this library the content holds as its audit
// takes it (TestSupport::heldTransactionLine()).
QList<TransactionLine> transactionLines(const QByteArray& content);

qint64 firstDifference(const QByteArray& a, const QByteArray& b);

// Ledger files of a directory listing, newest last, by the library's rule.
QStringList ledgerFileNames(const QString& directory);

struct VerifyRun
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
    QJsonObject report; // the --json report, when it parsed
    QString failure;    // why the run itself failed, empty when it ran
};

QString verifyToolPath();
// `accounting verify --strict --json`: notices count, so the exit code is 0
// only when verify found nothing at all.
VerifyRun runVerify(const QString& ledgerDirectory, const QString& backupDirectory);

} // namespace LedgerAudit
