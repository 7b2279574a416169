// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgerreading.h"

#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QByteArray>
#include <QList>
#include <QString>

// One thing wrong with a ledger: where it is and what it is. line counts
// from 1; it is 0 for a finding about a whole file.
struct Finding
{
    QString file;
    int line = 0;
    QString kind;
    QString message;
};

// The audit of a ledger directory. It reads every ledger file in index order
// and checks each line against the one before it, across files: signatures,
// transaction numbers, running totals, integrity lines, the library's own
// corruption reports and how each file ends; with a backup directory, also
// the counters in the backup file against the end of the ledger. It only
// reads: the directories are left as they were.
class LedgerVerifier
{
public:
    // Finding kinds, as the reports name them.
    static const QString missingFileKind;
    static const QString headerKind;
    static const QString unknownLineKind;
    static const QString transactionSignatureKind;
    static const QString numberingKind;
    static const QString runningTotalKind;
    static const QString integritySignatureKind;
    static const QString integrityCountersKind;
    static const QString misplacedIntegrityKind;
    static const QString corruptionReportKind;
    static const QString fileEndKind;
    static const QString backupKind;

    LedgerVerifier(const QString& ledgerDirectory, const QString& backupDirectory);

    // False when a file could not be read; errorString() says which.
    bool run();
    QString errorString() const { return error; }

    const QList<Finding>& findings() const { return foundProblems; }
    bool clean() const { return foundProblems.isEmpty(); }

    QString textReport() const;
    QByteArray jsonReport() const;

private:
    // The counters as the ledger carries them so far: those of the last
    // line that holds counters.
    struct Counters
    {
        qint64 transactionNumber = 0;
        qint64 totalTaxable = 0;
        bool known = false;
    };
    struct FileSummary
    {
        QString name;
        int lines = 0;
    };
    enum class LineKind { Transaction, Integrity, Report, Unknown };

    bool verifyFile(int index);
    void verifyLines(const LedgerReading::LedgerFileContent& content);
    void verifyBodyLine(const QList<QString>& lines, int position);
    LineKind classify(const QString& line, LedgerFormat::TransactionFields& fields);
    bool intact(LineKind kind, const QString& line);
    void checkTransactionLine(const QString& line, const LedgerFormat::TransactionFields& fields, int lineNumber);
    void checkIntegrityLine(const QString& line, int lineNumber);
    void checkReportLine(const QList<QString>& lines, int position);
    void checkFileEnd(const LedgerReading::LedgerFileContent& content);
    bool checkBackup();
    void addFinding(int line, const QString& kind, const QString& message);

    QString countersText(qint64 transactionNumber, qint64 totalTaxable) const;

    SignatureStrategy1 signer;
    const QString ledgerDirectory;
    const QString backupDirectory;
    QString backupPath;
    LedgerReading::BackupReading backup;
    QString currentFile;
    Counters counters;
    QList<FileSummary> files;
    int transactionLines = 0;
    QList<Finding> foundProblems;
    QString error;
};
