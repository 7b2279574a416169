// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "findinglist.h"
#include "ledgerdirectoryscan.h"
#include "ledgerreading.h"

#include <interruptedwrite.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>

class LedgerFileReader;

// The audit of a ledger directory. It reads every ledger file in index order,
// a line at a time, and checks each line against the one before it, across
// files: signatures, serial numbers, transaction numbers, running totals,
// integrity lines, the library's own corruption reports and how each file
// ends; with a backup directory, also the counters in the backup file against
// the end of the ledger. It only reads: the directories are left as they
// were. Memory does not grow with the ledger; time grows with its size.
//
// What an interrupted write leaves (InterruptedWrite), and the library then
// reports, is a notice, not an error: docs/ledger-format.md, "What an auditor
// can conclude", says when.
class LedgerVerifier
{
public:
    // Finding kinds, as the reports name them (docs/report-json.md).
    static const QString missingFileKind;
    static const QString strayFileKind;
    static const QString headerKind;
    static const QString unknownLineKind;
    static const QString transactionSignatureKind;
    static const QString serialNumberKind;
    static const QString numberingKind;
    static const QString runningTotalKind;
    static const QString integritySignatureKind;
    static const QString integrityCountersKind;
    static const QString misplacedIntegrityKind;
    static const QString corruptionReportKind;
    static const QString fileEndKind;
    static const QString backupKind;
    static const QString saltMismatchKind;

    static constexpr qint64 defaultMaxFindings = 1000;

    struct Options
    {
        QString backupDirectory;                 // empty: the backup file is not checked
        QString serialNumber;                    // empty: the first one the ledger shows
        qint64 maxFindings = defaultMaxFindings; // findings kept for the report; 0: all
        bool strict = false;                     // notices count like warnings
        // Called now and then while a file is read: its name, the bytes read
        // of all files so far, and all files' size.
        std::function<void(const QString& file, qint64 done, qint64 total)> progress;
    };

    LedgerVerifier(const QString& ledgerDirectory, const QString& backupDirectory);
    LedgerVerifier(const QString& ledgerDirectory, const Options& options);

    // False when a file could not be read; errorString() says which.
    bool run();
    QString errorString() const { return error; }

    // The findings kept for the report, all of them up to maxFindings.
    const QList<Finding>& findings() const { return found.kept(); }
    const FindingList& findingList() const { return found; }
    // Whether the audit passes: no errors or warnings (nor notices, strict).
    bool clean() const { return found.passes(options.strict); }
    int exitCode() const;

    // What another audit of the same ledger adds to the report (the seals,
    // SealVerifier): its findings, counted with these, and a section, a JSON
    // value under its key and lines of text after the files.
    void addFinding(const Finding& finding);
    void addSection(const QString& key, const QJsonValue& json, const QString& text);

    QString textReport() const;
    QByteArray jsonReport() const;
    // The JSON document of a run that could not be done.
    static QByteArray jsonError(const QString& ledgerDirectory, const QString& message);

private:
    struct Counters
    {
        qint64 transactionNumber = 0;
        qint64 totalTaxable = 0;
        bool known = false;
    };
    struct FileSummary
    {
        QString name;
        qint64 lines = 0;
        qint64 bytes = 0;
    };
    enum class LineKind { None, Header, Transaction, Integrity, Report, Unknown };
    // A line as read: what it looks like, and whether it is genuine (its
    // signature holds; a report always is).
    struct Line
    {
        qint64 number = 0;
        QString text;
        LineKind kind = LineKind::Unknown;
        bool genuine = false;
        AccountingPrivate::LedgerFormat::TransactionFields fields;
    };

    bool verifyFile(const LedgerDirectoryScan::LedgerFile& file, qint64 bytesBefore, qint64 totalBytes);
    void verifyLine(const QString& text, qint64 lineNumber);
    Line classify(const QString& text, qint64 lineNumber);
    void onReport(const Line& report);
    void onDamagedLine(const Line& line);
    void onGenuineLine(const Line& line);
    bool damagedRunInterrupted(QStringList& remnants);
    void judgeDamagedLine(const Line& line);
    void resolveIntegrityAbove(bool reportFollows);
    void finishFile(LedgerFileReader& reader, qint64 lineCount);
    void checkTransactionLine(const QString& text, const AccountingPrivate::LedgerFormat::TransactionFields& fields,
                              qint64 lineNumber, bool signatureValid);
    void checkIntegrityLine(const QString& text, qint64 lineNumber);
    void checkSerialNumber(const QString& lineSerial, qint64 lineNumber);
    bool checkBackup();
    void reportStrayFiles(const LedgerDirectoryScan& scan);
    void reportSaltMismatch();
    AccountingPrivate::InterruptedWrite::Place place() const;
    void useNumber(const AccountingPrivate::InterruptedWrite::Reading& reading);
    void addFinding(qint64 line, const QString& kind, Finding::Severity severity, const QString& message,
                    const QJsonObject& expected = {}, const QJsonObject& foundValues = {});

    QString countersText(qint64 transactionNumber, qint64 totalTaxable) const;
    QJsonObject countersJson(qint64 transactionNumber, qint64 totalTaxable) const;

    SignatureStrategy1 signer;
    const QString ledgerDirectory;
    const Options options;
    QString backupPath;
    LedgerReading::BackupReading backup;
    QString currentFile;
    bool newestFile = false;
    bool newestEndPasses = false;
    Counters counters;
    AccountingPrivate::InterruptedWrite::Place usedUp; // only its numberUsedUp, usedNumber, usedTotal*
    // The counters before the last transaction line, and its size in bytes.
    Counters countersBeforeLine;
    int lastTransactionBytes = 0;
    LineKind kindBeforeRun = LineKind::None;
    QString serialNumber;
    QString serialPlace;
    QList<FileSummary> files;
    qint64 transactionLines = 0;
    qint64 signaturesChecked = 0;
    qint64 signaturesFailed = 0;
    // The current file's state between lines.
    LineKind previousKind = LineKind::None;
    QList<Line> damagedRun;
    qint64 integrityAwaitingSuccessor = 0;
    bool headerCutShort = false;
    FindingList found;
    QString error;
    struct Section
    {
        QString key;
        QJsonValue json;
        QString text;
    };
    QList<Section> sections;
};
