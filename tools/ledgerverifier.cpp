// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerverifier.h"

#include <filesmanager.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

using LedgerReading::LedgerFileContent;

const QString LedgerVerifier::missingFileKind = QStringLiteral("missing-file");
const QString LedgerVerifier::headerKind = QStringLiteral("header");
const QString LedgerVerifier::unknownLineKind = QStringLiteral("unknown-line");
const QString LedgerVerifier::transactionSignatureKind = QStringLiteral("transaction-signature");
const QString LedgerVerifier::numberingKind = QStringLiteral("numbering");
const QString LedgerVerifier::runningTotalKind = QStringLiteral("running-total");
const QString LedgerVerifier::integritySignatureKind = QStringLiteral("integrity-signature");
const QString LedgerVerifier::integrityCountersKind = QStringLiteral("integrity-counters");
const QString LedgerVerifier::misplacedIntegrityKind = QStringLiteral("misplaced-integrity");
const QString LedgerVerifier::corruptionReportKind = QStringLiteral("corruption-report");
const QString LedgerVerifier::fileEndKind = QStringLiteral("file-end");
const QString LedgerVerifier::backupKind = QStringLiteral("backup");

namespace {
constexpr int quotedLineLimit = 80;

QString quoted(const QString& line)
{
    if (line.size() <= quotedLineLimit)
        return QLatin1Char('"') + line + QLatin1Char('"');
    return QLatin1Char('"') + line.left(quotedLineLimit) + QStringLiteral("...\"");
}

QString plural(qint64 count, const QString& singular, const QString& pluralForm)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? singular : pluralForm);
}
} // namespace

LedgerVerifier::LedgerVerifier(const QString& ledgerDirectory, const QString& backupDirectory)
    : ledgerDirectory(ledgerDirectory)
    , backupDirectory(backupDirectory)
{
}

bool LedgerVerifier::run()
{
    const QList<int> indexes = FilesManager::ledgerIndexesOnDisk(ledgerDirectory);
    if (indexes.isEmpty()) {
        error = QStringLiteral("no ledger files in %1").arg(ledgerDirectory);
        return false;
    }
    // Numbering starts at 0 in the first file; a ledger whose first files
    // are gone can only be checked from its first surviving line on.
    counters.known = indexes.first() == 0;
    for (int index = 0; index <= indexes.last(); ++index) {
        if (!verifyFile(index))
            return false;
    }
    return backupDirectory.isEmpty() || checkBackup();
}

// Every index from 0 to the newest must be there, under the name the library
// gives it: a gap is a file that went missing.
bool LedgerVerifier::verifyFile(int index)
{
    currentFile = FilesManager::ledgerFileName(index);
    const QString path = LedgerReading::ledgerFilePath(ledgerDirectory, index);
    if (!QFileInfo::exists(path)) {
        addFinding(0, missingFileKind, QStringLiteral("this ledger file is missing, but newer ones exist"));
        return true;
    }
    LedgerFileContent content;
    if (!LedgerReading::readLedgerFile(path, content, error))
        return false;
    files.append({currentFile, int(content.lines.size())});
    verifyLines(content);
    return true;
}

void LedgerVerifier::verifyLines(const LedgerFileContent& content)
{
    const QList<QString>& lines = content.lines;
    for (int position = 0; position < lines.size(); ++position) {
        // The first line of a file is its header; a file without one still
        // has its other lines checked.
        if (position == 0) {
            if (LedgerFormat::isHeaderLine(lines.at(0)))
                continue;
            addFinding(1, headerKind,
                       QStringLiteral("the first line is not a header line: %1").arg(quoted(lines.at(0))));
        }
        verifyBodyLine(lines, position);
    }
    checkFileEnd(content);
}

void LedgerVerifier::verifyBodyLine(const QList<QString>& lines, int position)
{
    const QString& line = lines.at(position);
    const int lineNumber = position + 1;
    const bool last = position + 1 == lines.size();
    const bool aboveReport = !last && lines.at(position + 1) == LedgerFormat::corruptionReport;
    LedgerFormat::TransactionFields fields;
    const LineKind kind = classify(line, fields);
    // A damaged line that the library found and reported is the report's
    // finding; it quotes the line. It carries no counters to go on from.
    if (aboveReport && !intact(kind, line))
        return;
    switch (kind) {
    case LineKind::Transaction:
        checkTransactionLine(line, fields, lineNumber);
        break;
    case LineKind::Integrity:
        checkIntegrityLine(line, lineNumber);
        // The library overwrites the integrity line with the next
        // transaction; it leaves one in place only above a report.
        if (!last && !aboveReport)
            addFinding(lineNumber, misplacedIntegrityKind,
                       QStringLiteral("an integrity line in the middle of the file, not followed by a report"));
        break;
    case LineKind::Report:
        checkReportLine(lines, position);
        break;
    case LineKind::Unknown:
        addFinding(lineNumber, unknownLineKind,
                   QStringLiteral("neither a transaction, an integrity nor a report line: %1").arg(quoted(line)));
        break;
    }
}

LedgerVerifier::LineKind LedgerVerifier::classify(const QString& line, LedgerFormat::TransactionFields& fields)
{
    if (line == LedgerFormat::corruptionReport)
        return LineKind::Report;
    if (line.startsWith(LedgerFormat::integrityTag + LedgerFormat::fieldSeparator))
        return LineKind::Integrity;
    qint64 number = 0;
    if (LedgerFormat::parseTransactionLine(line, fields) && fields.protocol == signer.version()
        && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number)
        && LedgerFormat::parseCanonicalInteger(fields.taxableAmount, number)
        && LedgerFormat::parseCanonicalInteger(fields.totalTaxable, number))
        return LineKind::Transaction;
    return LineKind::Unknown;
}

bool LedgerVerifier::intact(LineKind kind, const QString& line)
{
    switch (kind) {
    case LineKind::Transaction:
        return LedgerFormat::lineSignatureValid(signer, line);
    case LineKind::Integrity:
        return LedgerFormat::integrityLineValid(signer, line);
    case LineKind::Report:
        return true;
    case LineKind::Unknown:
        return false;
    }
    return false;
}

// An edited line keeps its place in the chain: the lines after it are checked
// against what it says, so one edit gives findings on one or two lines only.
void LedgerVerifier::checkTransactionLine(const QString& line, const LedgerFormat::TransactionFields& fields,
                                          int lineNumber)
{
    ++transactionLines;
    qint64 number = 0;
    qint64 amount = 0;
    qint64 total = 0;
    LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number);
    LedgerFormat::parseCanonicalInteger(fields.taxableAmount, amount);
    LedgerFormat::parseCanonicalInteger(fields.totalTaxable, total);

    if (!LedgerFormat::lineSignatureValid(signer, line))
        addFinding(lineNumber, transactionSignatureKind,
                   QStringLiteral("transaction %1: the signature does not match the line").arg(number));
    if (counters.known && number != counters.transactionNumber + 1)
        addFinding(lineNumber, numberingKind,
                   QStringLiteral("transaction number %1 follows %2; %3 was due")
                       .arg(number)
                       .arg(counters.transactionNumber)
                       .arg(counters.transactionNumber + 1));
    if (counters.known && total != counters.totalTaxable + amount)
        addFinding(lineNumber, runningTotalKind,
                   QStringLiteral("transaction %1: total %2 is not the previous total %3 plus the amount %4 (%5)")
                       .arg(number)
                       .arg(total)
                       .arg(counters.totalTaxable)
                       .arg(amount)
                       .arg(counters.totalTaxable + amount));
    counters = {number, total, true};
}

// The expected line is composed by the library for the counters carried so
// far and the line's own serial number; only a genuine line that shows other
// counters moves the chain on to them.
void LedgerVerifier::checkIntegrityLine(const QString& line, int lineNumber)
{
    if (!LedgerFormat::integrityLineValid(signer, line)) {
        const int size = int(line.toUtf8().size());
        addFinding(lineNumber, integritySignatureKind,
                   size == LedgerFormat::integrityLineSize
                       ? QStringLiteral("the integrity line fails its signature check")
                       : QStringLiteral("the integrity line is %1 bytes long, not %2: %3")
                             .arg(size)
                             .arg(LedgerFormat::integrityLineSize)
                             .arg(quoted(line)));
        return;
    }
    LedgerFormat::IntegrityFields shown;
    if (!LedgerFormat::parseIntegrityLine(line, shown)) {
        addFinding(lineNumber, integrityCountersKind, QStringLiteral("the integrity line shows no readable counters"));
        return;
    }
    if (counters.known) {
        const bool composable = LedgerFormat::fitsLedgerInteger(counters.totalTaxable)
            && LedgerFormat::fitsLedgerInteger(counters.transactionNumber);
        if (composable
            && line
                == LedgerFormat::composeIntegrityLine(signer, shown.serialNumber, int(counters.totalTaxable),
                                                      int(counters.transactionNumber)))
            return;
        addFinding(lineNumber, integrityCountersKind,
                   QStringLiteral("the integrity line shows %1, but the ledger up to here ends at %2")
                       .arg(countersText(shown.transactionNumber, shown.totalTaxable),
                            countersText(counters.transactionNumber, counters.totalTaxable)));
    }
    counters = {shown.transactionNumber, shown.totalTaxable, true};
}

void LedgerVerifier::checkReportLine(const QList<QString>& lines, int position)
{
    const QString above = position > 0 ? lines.at(position - 1) : QString();
    addFinding(position + 1, corruptionReportKind,
               QStringLiteral("\"%1\": the library found line %2 damaged: %3")
                   .arg(LedgerFormat::corruptionReport)
                   .arg(position)
                   .arg(quoted(above)));
}

// What the library needs to find at the end of every file: an end that
// passes its check before each transaction, a genuine integrity line on a
// line of its own, then the final line feed.
void LedgerVerifier::checkFileEnd(const LedgerFileContent& content)
{
    if (content.lines.isEmpty()) {
        addFinding(1, fileEndKind, QStringLiteral("the file is empty: no header line and no integrity line"));
        return;
    }
    if (LedgerFormat::lastLinePasses(signer, content.end, content.endStartsFile))
        return;
    const QString reason = !content.endsWithLineFeed ? QStringLiteral("the last line has no line feed")
                                                     : QStringLiteral("the last line is not a valid integrity line");
    addFinding(int(content.lines.size()), fileEndKind,
               QStringLiteral("the file does not end with a valid integrity line: ") + reason);
}

bool LedgerVerifier::checkBackup()
{
    backupPath = FilesManager::backupFilePath(backupDirectory);
    currentFile = QFileInfo(backupPath).fileName();
    if (!LedgerReading::readBackupFile(backupPath, backup, error))
        return false;
    if (!backup.exists) {
        addFinding(0, backupKind, QStringLiteral("there is no backup file in %1").arg(backupDirectory));
    } else if (backup.content != BackupRecord::Content::Valid) {
        addFinding(0, backupKind,
                   QStringLiteral("the backup file is unusable: %1")
                       .arg(LedgerReading::describeBackupContent(backup.content)));
    } else if (!counters.known) {
        addFinding(0, backupKind, QStringLiteral("the ledger holds no counters to compare the backup file with"));
    } else if (backup.transactionNumber != counters.transactionNumber || backup.totalTaxable != counters.totalTaxable) {
        addFinding(0, backupKind,
                   QStringLiteral("the backup file holds %1, but the ledger ends at %2")
                       .arg(countersText(backup.transactionNumber, backup.totalTaxable),
                            countersText(counters.transactionNumber, counters.totalTaxable)));
    }
    return true;
}

void LedgerVerifier::addFinding(int line, const QString& kind, const QString& message)
{
    foundProblems.append({currentFile, line, kind, message});
}

QString LedgerVerifier::countersText(qint64 transactionNumber, qint64 totalTaxable) const
{
    const QString total = LedgerFormat::fitsLedgerInteger(totalTaxable)
        ? LedgerFormat::renderAmount(int(totalTaxable))
        : QString::number(totalTaxable) + QStringLiteral(" hundredths");
    return QStringLiteral("transaction %1, total %2").arg(transactionNumber).arg(total);
}

QString LedgerVerifier::textReport() const
{
    QString text = QStringLiteral("Ledger directory: %1\n").arg(QDir::toNativeSeparators(ledgerDirectory));
    for (const FileSummary& file : files)
        text += QStringLiteral("  %1: %2\n")
                    .arg(file.name, plural(file.lines, QStringLiteral("line"), QStringLiteral("lines")));
    if (!backupPath.isEmpty() && backup.exists && backup.content == BackupRecord::Content::Valid)
        text += QStringLiteral("Backup file: %1: %2\n")
                    .arg(backupPath, countersText(backup.transactionNumber, backup.totalTaxable));
    for (const Finding& finding : foundProblems)
        text +=
            QStringLiteral("%1:%2: %3: %4\n").arg(finding.file).arg(finding.line).arg(finding.kind, finding.message);
    text += plural(transactionLines, QStringLiteral("transaction line"), QStringLiteral("transaction lines"));
    if (counters.known)
        text +=
            QStringLiteral("; the ledger ends at ") + countersText(counters.transactionNumber, counters.totalTaxable);
    text += QStringLiteral(".\n");
    text += clean() ? QStringLiteral("No problems found.\n")
                    : plural(foundProblems.size(), QStringLiteral("problem"), QStringLiteral("problems"))
            + QStringLiteral(" found.\n");
    return text;
}

QByteArray LedgerVerifier::jsonReport() const
{
    QJsonObject report;
    report.insert(QStringLiteral("ledgerDirectory"), ledgerDirectory);
    QJsonArray fileArray;
    for (const FileSummary& file : files)
        fileArray.append(QJsonObject{{QStringLiteral("file"), file.name}, {QStringLiteral("lines"), file.lines}});
    report.insert(QStringLiteral("files"), fileArray);
    report.insert(QStringLiteral("transactionLines"), transactionLines);
    report.insert(QStringLiteral("lastTransactionNumber"),
                  counters.known ? QJsonValue(double(counters.transactionNumber)) : QJsonValue());
    report.insert(QStringLiteral("lastTotalTaxable"),
                  counters.known ? QJsonValue(double(counters.totalTaxable)) : QJsonValue());
    if (!backupPath.isEmpty()) {
        QJsonObject backupObject{{QStringLiteral("file"), backupPath}, {QStringLiteral("exists"), backup.exists}};
        if (backup.exists) {
            backupObject.insert(QStringLiteral("content"), LedgerReading::describeBackupContent(backup.content));
            backupObject.insert(QStringLiteral("transactionNumber"), backup.transactionNumber);
            backupObject.insert(QStringLiteral("totalTaxable"), backup.totalTaxable);
        }
        report.insert(QStringLiteral("backup"), backupObject);
    }
    QJsonArray findingArray;
    for (const Finding& finding : foundProblems)
        findingArray.append(QJsonObject{{QStringLiteral("file"), finding.file},
                                        {QStringLiteral("line"), finding.line},
                                        {QStringLiteral("kind"), finding.kind},
                                        {QStringLiteral("message"), finding.message}});
    report.insert(QStringLiteral("findings"), findingArray);
    report.insert(QStringLiteral("clean"), clean());
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}
