// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "auditline.h"
#include "errorlogreading.h"
#include "findinglist.h"
#include "ledgerdirectoryscan.h"
#include "ledgerreading.h"
#include "tornwrite.h"

#include <signaturestrategy1.h>

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The audit of a ledger directory. It reads every ledger file in index order,
// a line at a time, and checks each line against the one before it, across
// files: signatures, serial numbers, transaction numbers, running totals,
// integrity lines, the library's own corruption reports and how each file
// ends; with a backup directory, also the counters in the backup file against
// the end of the ledger. It only reads: the directories are left as they
// were. Memory does not grow with the ledger; time grows with its size.
//
// docs/ledger-format.md, "How verify reads a ledger", is the definition of
// every check and every finding; this class keeps it. What an interrupted
// write leaves (TornWrite), and the library then reports, is a notice, not
// an error.
//
// The checks take one line at a time (startFile(), checkLine(), finishFile());
// verifyFile() is the only part that reads, so that the lines may come from
// elsewhere.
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
    static const QString lineOrderKind;
    static const QString integritySignatureKind;
    static const QString integrityCountersKind;
    static const QString misplacedIntegrityKind;
    static const QString corruptionReportKind;
    static const QString fileEndKind;
    static const QString byteOrderMarkKind;
    static const QString lineEndingsKind;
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
        // Threads that read and check the lines' signatures (LineChunks);
        // 0: as many as the machine has cores. The report is the same
        // whatever their number.
        int jobs = 0;
    };

    // What was read, for the evidence record: each file's name, size and
    // SHA-256 as read.
    struct FileEvidence
    {
        QString name;
        qint64 lines = 0;
        qint64 bytes = 0;
        QByteArray sha256; // hex; empty when the file was not read
    };

    LedgerVerifier(const QString& ledgerDirectory, const QString& backupDirectory);
    LedgerVerifier(const QString& ledgerDirectory, const Options& options);

    // False when a file could not be read; errorString() says which.
    bool run();
    QString errorString() const { return error; }

    // The findings kept for the report, all of them up to maxFindings.
    const QList<Finding>& findings() const { return found.kept(); }
    // Each ledger file read: its name, lines, size and SHA-256.
    const QList<FileEvidence>& fileEvidence() const { return files; }
    const FindingList& findingList() const { return found; }
    // Whether the audit passes: no errors or warnings (nor notices, strict).
    bool clean() const { return found.passes(options.strict); }
    int exitCode() const;

    // What another audit of the same ledger adds to the report (the seals,
    // SealVerifier): its findings, counted with these, and a section, a JSON
    // value under its key and lines of text after the files.
    void addFinding(const Finding& finding);
    void addSection(const QString& key, const QJsonValue& json, const QString& text);

    QString textReport(bool findingsOnly = false) const;
    QByteArray jsonReport(QJsonDocument::JsonFormat format = QJsonDocument::Indented) const;
    // The JSON document of a run that could not be done.
    static QByteArray jsonError(const QString& ledgerDirectory, const QString& message,
                                QJsonDocument::JsonFormat format = QJsonDocument::Indented);

    // The line-by-line checks, for a caller that reads the lines itself:
    // startFile(), then each line's bytes without its line feed and whether
    // one followed, then finishFile().
    void startFile(const QString& name, bool newest);
    // cut: read is the start of a longer line, of size bytes.
    void checkLine(const QByteArray& read, bool terminated, bool cut = false, qint64 size = 0);
    void finishFile();

    // The threads an audit with these options reads with.
    static int jobsFor(const Options& options);

private:
    using Known = TornWrite::Known;

    // The counters carried so far. With LastSevenDigits, number is a stand-in
    // of at least 10,000,000 with the digits shown: an integrity line showed
    // seven digits, and the number's others are not known.
    struct Chain
    {
        bool known = false;
        Known precision = Known::Exactly;
        qint64 number = 0;
        qint64 total = 0;
    };
    // The end of a file as an interrupted write left it: a line cut short,
    // or a genuine transaction line that no integrity line followed. The
    // batch that write was part of may have used up numbers past it, which
    // the library then holds (in its backup file, its next integrity line):
    // any from lowest to lowest + 128. lowest is the number of the line cut
    // short, or the chain's own; its total is the chain's only in the
    // second case. A start cut short may not read as one to the library
    // (one written over the middle of an older line), which then gives its
    // number again: lowest - 1 with the chain's total holds then too.
    struct OpenEnd
    {
        bool active = false;
        Known precision = Known::No;
        qint64 lowest = 0;
        bool totalKnown = false;
        bool mayBeGivenAgain = false;
    };
    enum class Place { None, Header, Transaction, Integrity, Report, Damaged };
    // A line recently read, for telling what a write over the last
    // integrity line left: where it stands, what it was, and what the
    // library would write after it.
    struct RecentLine
    {
        qint64 start = 0;
        qint64 end = 0;
        Place place = Place::None;
        TornWrite::IntegrityExpectation integrityAfter;
        TornWrite::TransactionExpectation transactionAfter;
        AuditLine line;
    };
    // How a run of damaged lines reads as what interrupted writes left.
    struct RunReading
    {
        bool explained = false;
        QStringList remnants;   // one description per line
        QList<AuditLine> whole; // whole genuine lines found in it, checked as such
        bool numberUsedUp = false;
        bool startCutShort = false; // what used the number up is a start, not a whole line
        bool chainRestored = false; // the counters before it, not known, shown by the line written over
        Chain restoredChain;
        QByteArray restoredSerial;
        Known usedPrecision = Known::No;
        qint64 usedNumber = 0;
    };

    bool verifyFile(const LedgerDirectoryScan::LedgerFile& file, qint64 bytesBefore, qint64 totalBytes);
    void checkReadLine(const char* data, qsizetype size, const AuditLine::Facts& facts, bool terminated, bool cut,
                       qint64 fullSize);
    void checkLine(const QByteArray& read, bool terminated, bool cut, qint64 size, const AuditLine::Facts* facts);
    bool steadyTransaction(const char* data, const AuditLine::Facts& facts) const;
    void acceptSteadyTransaction(const char* data, qsizetype size, const AuditLine::Facts& facts);
    void rememberSteadyLines();
    void checkFirstLine(const QByteArray& bytes, bool terminated);
    void checkOrdinaryLine(AuditLine line);
    void onGenuineLine(const AuditLine& line);
    void onDamagedLine(const AuditLine& line);
    void onReport(const AuditLine& report);
    void remember(const AuditLine& line, Place place);

    RunReading readRun();
    bool readOverlay(const AuditLine& first, RunReading& reading);
    bool readOverlayOver(const AuditLine& first, qint64 regionStart, const RecentLine* lastWhole,
                         const TornWrite::IntegrityExpectation& oldLine,
                         const TornWrite::TransactionExpectation& nextTransaction, RunReading& reading);
    bool readStart(const AuditLine& line, const RecentLine* before, RunReading& reading);
    const RecentLine* recentEndingAt(qint64 at) const;
    void applyRun(const RunReading& reading);
    void openAtChain();
    void judgeRun();
    void judgeDamagedLine(const AuditLine& line);
    void uncountRunSignatures();

    void feedTransaction(const AuditLine& line);
    bool resolveOrderBlock();
    void flushOrderBlock();
    void checkTransactionLine(const AuditLine& line, bool signatureValid);
    void checkIntegrityLine(const AuditLine& line);
    void checkIntegrityAfterOpenEnd(const AuditLine& line, const std::function<bool(qint64, qint64)>& shows);
    void checkNumberAfterChain(const AuditLine& line);
    void checkNumberAfterOpenEnd(const AuditLine& line);
    void checkTotal(const AuditLine& line, qint64 previousTotal);
    void checkBackupAfterOpenEnd(const QJsonObject& foundValues);
    void checkSerialNumber(const QByteArray& lineSerial, qint64 lineNumber, bool genuine);
    void checkIntegritySerial(const QByteArray& field, qint64 lineNumber);
    void resolvePendingIntegrity(bool allowed);

    TornWrite::IntegrityExpectation withSerial(TornWrite::IntegrityExpectation expected) const;
    TornWrite::TransactionExpectation withSerial(TornWrite::TransactionExpectation expected) const;
    TornWrite::IntegrityExpectation integrityExpected() const;
    TornWrite::TransactionExpectation transactionExpected() const;
    TornWrite::IntegrityExpectation integrityAfterTransaction(const AuditLine& line) const;
    TornWrite::TransactionExpectation transactionAfterTransaction(const AuditLine& line) const;
    QString numberShown(qint64 number, Known precision) const;
    QString usedUpText(const RunReading& reading) const;

    bool checkBackup();
    void reportStrayFiles(const LedgerDirectoryScan& scan);
    void reportSaltMismatch();
    void addFinding(qint64 line, const QString& kind, Finding::Severity severity, const QString& message,
                    const QJsonObject& expected = {}, const QJsonObject& foundValues = {},
                    const QString& errorLogEntry = QString());
    QStringList unchecked() const;

    QString countersText(qint64 transactionNumber, qint64 totalTaxable) const;
    QJsonObject countersJson(qint64 transactionNumber, qint64 totalTaxable) const;

    SignatureStrategy1 signer;
    const QString ledgerDirectory;
    const Options options;
    QDateTime auditedAt;
    QString backupPath;
    QByteArray backupSha256;
    LedgerReading::BackupReading backup;
    ErrorLogReading errorLog;
    QString currentFile;
    bool newestFile = false;
    bool newestEndPasses = false;
    bool firstFileMissing = false;
    Chain chain;
    OpenEnd openEnd;
    bool serialKnown = false;
    QByteArray serialNumber;
    QString serialPlace;
    QList<FileEvidence> files;
    qint64 transactionLines = 0;
    qint64 signaturesChecked = 0;
    qint64 signaturesFailed = 0;

    // The current file's state between lines.
    qint64 lineNumber = 0;
    qint64 offset = 0;
    bool crLfCopy = false;
    bool headerStartOnly = false;
    bool sawFirstTerminatedLine = false;
    Place previous = Place::None;
    bool previousTerminated = true;
    QList<AuditLine> damagedRun;
    bool runOverflowed = false;
    qint64 integrityAwaitingSuccessor = 0;
    QList<RecentLine> recent;
    QList<AuditLine> orderBlock;
    Chain chainBeforeBlock;

    // Genuine transaction lines that follow the chain, as nearly every line
    // of a ledger does, are checked without an AuditLine of their own; the
    // last few of them wait here, their bytes copied, until a line of any
    // other sort needs them among the recent lines (rememberSteadyLines()).
    // The shortest genuine transaction line takes 19 bytes with its line
    // feed: steadyLineSlots of them reach further back than the write over
    // an integrity line can (LedgerFormat::tailReadSize), so that the lines
    // before them would have left the recent lines already.
    static constexpr int steadyLineSlots = 8;
    struct SteadyLine
    {
        qint64 number = 0;
        qint64 start = 0;
        AuditLine::Facts facts;
        std::vector<char> bytes;
    };
    SteadyLine steadyLines[steadyLineSlots];
    qint64 steadyLineCount = 0; // since the recent lines last took them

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
