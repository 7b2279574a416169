// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerverifier.h"

#include "ledgerfilereader.h"
#include "toolversion.h"

#include <backupfile.h>
#include <ledgerdirectory.h>
#include <recorder.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

using AccountingPrivate::BackupFile;
using AccountingPrivate::InterruptedWrite;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;
using AccountingPrivate::Recorder;

const QString LedgerVerifier::missingFileKind = QStringLiteral("missing-file");
const QString LedgerVerifier::strayFileKind = QStringLiteral("stray-file");
const QString LedgerVerifier::headerKind = QStringLiteral("header");
const QString LedgerVerifier::unknownLineKind = QStringLiteral("unknown-line");
const QString LedgerVerifier::transactionSignatureKind = QStringLiteral("transaction-signature");
const QString LedgerVerifier::serialNumberKind = QStringLiteral("serial-number");
const QString LedgerVerifier::numberingKind = QStringLiteral("numbering");
const QString LedgerVerifier::runningTotalKind = QStringLiteral("running-total");
const QString LedgerVerifier::integritySignatureKind = QStringLiteral("integrity-signature");
const QString LedgerVerifier::integrityCountersKind = QStringLiteral("integrity-counters");
const QString LedgerVerifier::misplacedIntegrityKind = QStringLiteral("misplaced-integrity");
const QString LedgerVerifier::corruptionReportKind = QStringLiteral("corruption-report");
const QString LedgerVerifier::fileEndKind = QStringLiteral("file-end");
const QString LedgerVerifier::backupKind = QStringLiteral("backup");
const QString LedgerVerifier::saltMismatchKind = QStringLiteral("salt-mismatch");

namespace {
constexpr int schemaVersion = 1;
constexpr int quotedLineLimit = 80;
// Damaged lines waiting for what follows them (a report, or the end of the
// file) at most; an interrupted write leaves one or two.
constexpr int damagedRunLimit = 16;
constexpr qint64 progressEveryLines = 4096;

using Severity = Finding::Severity;

QString quoted(const QString& line)
{
    QString shown = line;
    shown.replace(QChar(0), QStringLiteral("\\0"));
    if (shown.size() <= quotedLineLimit)
        return QLatin1Char('"') + shown + QLatin1Char('"');
    return QLatin1Char('"') + shown.left(quotedLineLimit) + QStringLiteral("...\"");
}

QString plural(qint64 count, const QString& singular, const QString& pluralForm)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? singular : pluralForm);
}

QJsonObject lineJson(qint64 line, const QString& text)
{
    return {{QStringLiteral("line"), double(line)},
            {QStringLiteral("text"), text.left(qsizetype(quotedLineLimit) * 4)}};
}
} // namespace

LedgerVerifier::LedgerVerifier(const QString& ledgerDirectory, const QString& backupDirectory)
    : LedgerVerifier(ledgerDirectory, Options{backupDirectory, QString(), defaultMaxFindings, false, {}})
{
}

LedgerVerifier::LedgerVerifier(const QString& ledgerDirectory, const Options& options)
    : ledgerDirectory(ledgerDirectory)
    , options(options)
    , serialNumber(options.serialNumber)
    , found(options.maxFindings)
{
    if (!serialNumber.isEmpty())
        serialPlace = QStringLiteral("--serial");
}

int LedgerVerifier::exitCode() const
{
    return clean() ? 0 : 1;
}

bool LedgerVerifier::run()
{
    LedgerDirectoryScan scan(ledgerDirectory);
    if (!scan.scan()) {
        error = scan.errorString();
        return false;
    }
    if (scan.ledgerFiles().isEmpty() && scan.strayFiles().isEmpty()) {
        error = QStringLiteral("no ledger files in %1").arg(ledgerDirectory);
        return false;
    }
    reportStrayFiles(scan);
    // Numbering starts at 0 in the first file; a ledger whose first files
    // are gone can only be checked from its first surviving line on.
    counters.known = !scan.ledgerFiles().isEmpty() && scan.ledgerFiles().first().index == 0;
    const qint64 totalBytes = scan.totalSize();
    qint64 bytesBefore = 0;
    for (int position = 0; position < scan.ledgerFiles().size(); ++position) {
        const LedgerDirectoryScan::LedgerFile& file = scan.ledgerFiles().at(position);
        LedgerDirectoryScan::Gap gap;
        if (scan.gapBefore(position, gap)) {
            currentFile = LedgerDirectory::fileName(gap.first);
            const qint64 count = qint64(gap.last) - gap.first + 1;
            addFinding(0, missingFileKind, Severity::Error,
                       count == 1 ? QStringLiteral("this ledger file is missing, but newer ones exist")
                                  : QStringLiteral("%1 to %2 are missing (%3 files), but newer ones exist")
                                        .arg(currentFile, LedgerDirectory::fileName(gap.last))
                                        .arg(count),
                       QJsonObject{{QStringLiteral("firstIndex"), gap.first},
                                   {QStringLiteral("lastIndex"), gap.last},
                                   {QStringLiteral("lastFile"), LedgerDirectory::fileName(gap.last)},
                                   {QStringLiteral("count"), double(count)}});
        }
        newestFile = position + 1 == scan.ledgerFiles().size();
        if (!verifyFile(file, bytesBefore, totalBytes))
            return false;
        bytesBefore += file.size;
    }
    reportSaltMismatch();
    return options.backupDirectory.isEmpty() || checkBackup();
}

void LedgerVerifier::reportStrayFiles(const LedgerDirectoryScan& scan)
{
    for (const LedgerDirectoryScan::StrayFile& stray : scan.strayFiles()) {
        currentFile = stray.name;
        const QString type = LedgerReading::describeEntryType(stray.type);
        QJsonObject values{
            {QStringLiteral("type"), type},
            {QStringLiteral("discoveredIndex"), stray.discovered ? QJsonValue(stray.index) : QJsonValue()}};
        addFinding(0, strayFileKind, Severity::Warning,
                   stray.discovered
                       ? QStringLiteral("%1 named like ledger file %2 but spelt otherwise: the library's discovery "
                                        "counts it as index %3, yet reads and writes only %4; not audited")
                             .arg(type)
                             .arg(stray.index)
                             .arg(stray.index)
                             .arg(LedgerDirectory::fileName(stray.index))
                       : QStringLiteral("%1 named accounting*.csv whose index the library's discovery ignores "
                                        "(empty for accounting.csv, else a number above 0): never read or written "
                                        "by the library; not audited")
                             .arg(type),
                   {}, values);
    }
}

bool LedgerVerifier::verifyFile(const LedgerDirectoryScan::LedgerFile& file, qint64 bytesBefore, qint64 totalBytes)
{
    currentFile = file.name;
    LedgerFileReader reader;
    if (!reader.open(LedgerDirectory::filePath(ledgerDirectory, file.index))) {
        error = reader.errorString();
        return false;
    }
    previousKind = LineKind::None;
    damagedRun.clear();
    integrityAwaitingSuccessor = 0;
    headerCutShort = false;
    QByteArray bytes;
    bool cut = false;
    qint64 lineNumber = 0;
    while (reader.nextLine(bytes, cut)) {
        ++lineNumber;
        verifyLine(LedgerFormat::decodeStoredLine(bytes), lineNumber);
        if (options.progress && lineNumber % progressEveryLines == 0)
            options.progress(currentFile, bytesBefore + reader.position(), totalBytes);
    }
    if (reader.failed()) {
        error = reader.errorString();
        return false;
    }
    files.append({currentFile, lineNumber, reader.size()});
    finishFile(reader, lineNumber);
    if (reader.failed()) {
        error = reader.errorString();
        return false;
    }
    return true;
}

void LedgerVerifier::verifyLine(const QString& text, qint64 lineNumber)
{
    // The first line of a file is its header; a file without one still has
    // its other lines checked.
    if (lineNumber == 1) {
        if (LedgerFormat::isHeaderLine(text)) {
            previousKind = LineKind::Header;
            return;
        }
        if (InterruptedWrite::headerStart(text)) {
            headerCutShort = true;
            previousKind = LineKind::Header;
            return;
        }
        addFinding(1, headerKind, Severity::Error,
                   QStringLiteral("the first line is not a header line: %1").arg(quoted(text)), {}, lineJson(1, text));
    }
    if (lineNumber == 2 && headerCutShort) {
        headerCutShort = false;
        addFinding(1, headerKind, Severity::Error,
                   QStringLiteral("the header line is cut short, yet lines follow it: no interrupted write leaves "
                                  "that"));
    }
    const Line line = classify(text, lineNumber);
    if (line.kind == LineKind::Report)
        onReport(line);
    else if (!line.genuine)
        onDamagedLine(line);
    else
        onGenuineLine(line);
}

LedgerVerifier::Line LedgerVerifier::classify(const QString& text, qint64 lineNumber)
{
    Line line;
    line.number = lineNumber;
    line.text = text;
    if (text == LedgerFormat::corruptionReport) {
        line.kind = LineKind::Report;
        line.genuine = true;
        return line;
    }
    if (text.startsWith(LedgerFormat::integrityTag + LedgerFormat::fieldSeparator)) {
        line.kind = LineKind::Integrity;
        line.genuine = LedgerFormat::integrityLineValid(signer, text);
        if (LedgerFormat::hasIntegrityLineSize(text)) {
            ++signaturesChecked;
            signaturesFailed += line.genuine ? 0 : 1;
        }
        return line;
    }
    qint64 number = 0;
    if (LedgerFormat::parseTransactionLine(text, line.fields) && line.fields.protocol == signer.version()
        && LedgerFormat::parseCanonicalInteger(line.fields.transactionNumber, number)
        && LedgerFormat::parseCanonicalInteger(line.fields.taxableAmount, number)
        && LedgerFormat::parseCanonicalInteger(line.fields.totalTaxable, number)) {
        line.kind = LineKind::Transaction;
        line.genuine = LedgerFormat::lineSignatureValid(signer, text);
        ++signaturesChecked;
        signaturesFailed += line.genuine ? 0 : 1;
    }
    return line;
}

// The library overwrites the integrity line with the next transaction; it
// leaves one in place only above a report, or at the end of a file.
void LedgerVerifier::resolveIntegrityAbove(bool reportFollows)
{
    if (integrityAwaitingSuccessor != 0 && !reportFollows)
        addFinding(integrityAwaitingSuccessor, misplacedIntegrityKind, Severity::Error,
                   QStringLiteral("an integrity line in the middle of the file, not followed by a report"));
    integrityAwaitingSuccessor = 0;
}

void LedgerVerifier::onGenuineLine(const Line& line)
{
    // Damaged lines that a genuine line follows were never reported by the
    // library: it writes nothing after a last line that fails its check
    // before it has reported it.
    for (const Line& damaged : damagedRun)
        judgeDamagedLine(damaged);
    damagedRun.clear();
    resolveIntegrityAbove(false);
    if (line.kind == LineKind::Transaction) {
        checkTransactionLine(line.text, line.fields, line.number, true);
    } else {
        checkIntegrityLine(line.text, line.number);
        integrityAwaitingSuccessor = line.number;
    }
    previousKind = line.kind;
}

void LedgerVerifier::onDamagedLine(const Line& line)
{
    resolveIntegrityAbove(false);
    if (damagedRun.isEmpty())
        kindBeforeRun = previousKind;
    damagedRun.append(line);
    if (damagedRun.size() > damagedRunLimit)
        judgeDamagedLine(damagedRun.takeFirst());
    previousKind = line.kind;
}

// A damaged line on its own, with no report of the library below it.
void LedgerVerifier::judgeDamagedLine(const Line& line)
{
    switch (line.kind) {
    case LineKind::Transaction:
        checkTransactionLine(line.text, line.fields, line.number, false);
        break;
    case LineKind::Integrity: {
        const int size = int(line.text.toUtf8().size());
        addFinding(line.number, integritySignatureKind, Severity::Error,
                   size == LedgerFormat::integrityLineSize
                       ? QStringLiteral("the integrity line fails its signature check")
                       : QStringLiteral("the integrity line is %1 bytes long, not %2: %3")
                             .arg(size)
                             .arg(LedgerFormat::integrityLineSize)
                             .arg(quoted(line.text)),
                   {}, lineJson(line.number, line.text));
        break;
    }
    default:
        addFinding(line.number, unknownLineKind, Severity::Error,
                   QStringLiteral("neither a transaction, an integrity nor a report line: %1").arg(quoted(line.text)),
                   {}, lineJson(line.number, line.text));
        break;
    }
}

InterruptedWrite::Place LedgerVerifier::place() const
{
    InterruptedWrite::Place where = usedUp;
    where.serialNumber = serialNumber;
    where.countersKnown = counters.known;
    where.transactionNumber = counters.transactionNumber;
    where.totalTaxable = counters.totalTaxable;
    return where;
}

void LedgerVerifier::useNumber(const InterruptedWrite::Reading& reading)
{
    // The first sale of a ledger went over its first integrity line: the
    // rest of that line gives the counters the ledger starts from.
    if (reading.countersRestored && !counters.known) {
        counters = {reading.restored.transactionNumber, reading.restored.totalTaxable, true};
        if (serialNumber.isEmpty()) {
            serialNumber = reading.restored.serialNumber;
            serialPlace = currentFile;
        }
    }
    if (reading.remnant != InterruptedWrite::Remnant::TransactionStart || !counters.known)
        return;
    usedUp.numberUsedUp = true;
    usedUp.usedNumber = reading.number;
    usedUp.usedTotalKnown = reading.totalShown;
    usedUp.usedTotal = reading.total;
}

// Whether every line of the damaged run is what an interrupted write leaves;
// remnants then says what each one is. A whole line found among them is
// checked like any other line of its kind.
bool LedgerVerifier::damagedRunInterrupted(QStringList& remnants)
{
    const InterruptedWrite::Place before = usedUp;
    QList<InterruptedWrite::Reading> readings;
    for (const Line& line : damagedRun) {
        InterruptedWrite::Place where = place();
        const bool firstAfterTransaction = readings.isEmpty() && kindBeforeRun == LineKind::Transaction;
        if (firstAfterTransaction && countersBeforeLine.known
            && LedgerFormat::fitsLedgerInteger(countersBeforeLine.totalTaxable)
            && LedgerFormat::fitsLedgerInteger(countersBeforeLine.transactionNumber)) {
            where.lineAboveBytes = lastTransactionBytes;
            where.integrityLineReplaced = LedgerFormat::composeIntegrityLine(
                signer, serialNumber, int(countersBeforeLine.totalTaxable), int(countersBeforeLine.transactionNumber));
        }
        const InterruptedWrite::Reading reading = InterruptedWrite::read(signer, line.text, where);
        if (reading.remnant == InterruptedWrite::Remnant::None) {
            usedUp = before;
            return false;
        }
        useNumber(reading);
        readings << reading;
        remnants << InterruptedWrite::describe(reading.remnant);
    }
    for (int i = 0; i < readings.size(); ++i) {
        if (readings.at(i).remnant != InterruptedWrite::Remnant::WholeLine)
            continue;
        const Line whole = classify(readings.at(i).wholeLine, damagedRun.at(i).number);
        if (whole.kind == LineKind::Transaction)
            checkTransactionLine(whole.text, whole.fields, whole.number, true);
        else if (whole.kind == LineKind::Integrity)
            checkIntegrityLine(whole.text, whole.number);
    }
    return true;
}

// A report is judged by what it quotes. It is the library's account of an
// interrupted write (a notice) when the line above it is genuine, or when
// every damaged line above it is what such a write leaves. A damaged line of
// any other sort above it, a complete line whose signature fails above all,
// is an error: damage dressed as a repair.
void LedgerVerifier::onReport(const Line& report)
{
    const bool integrityAbove = integrityAwaitingSuccessor != 0 && damagedRun.isEmpty();
    resolveIntegrityAbove(damagedRun.isEmpty());
    const qint64 quotedLine = report.number - 1;
    QString above;
    QString explanation;
    Severity severity = Severity::Notice;
    if (damagedRun.isEmpty()) {
        switch (previousKind) {
        case LineKind::Transaction:
            explanation = QStringLiteral("a genuine transaction line whose integrity line never landed");
            break;
        case LineKind::Integrity:
            explanation = integrityAbove ? QStringLiteral("a genuine integrity line whose line feed never landed")
                                         : QStringLiteral("a genuine line");
            break;
        case LineKind::Report:
            explanation = QStringLiteral("an earlier report whose integrity line never landed");
            break;
        case LineKind::Header:
            explanation = QStringLiteral("the header of a file whose first integrity line never landed");
            break;
        default:
            explanation = QStringLiteral("nothing: the report starts the file");
            break;
        }
        explanation += QStringLiteral(", consistent with an interrupted write");
    } else {
        above = damagedRun.last().text;
        QStringList remnants;
        if (damagedRunInterrupted(remnants)) {
            explanation =
                QStringLiteral("%1, consistent with an interrupted write").arg(remnants.join(QStringLiteral("; ")));
            if (usedUp.numberUsedUp)
                explanation += QStringLiteral(" (its number %1 is used up)").arg(usedUp.usedNumber);
        } else {
            severity = Severity::Error;
            bool completeLine = false;
            for (const Line& line : damagedRun) {
                if (line.kind == LineKind::Transaction) {
                    completeLine = true;
                    checkTransactionLine(line.text, line.fields, line.number, false);
                }
            }
            explanation = completeLine ? QStringLiteral("a complete transaction line whose signature fails: an edited "
                                                        "line, which no interrupted write leaves")
                                       : QStringLiteral("no line of this ledger nor the start of one: damage that no "
                                                        "interrupted write leaves");
        }
    }
    damagedRun.clear();
    addFinding(report.number, corruptionReportKind, severity,
               QStringLiteral("\"%1\": the library found line %2 damaged: %3: %4")
                   .arg(LedgerFormat::corruptionReport)
                   .arg(quotedLine)
                   .arg(quoted(above), explanation),
               {}, lineJson(quotedLine, above));
    previousKind = LineKind::Report;
}

// What the library needs to find at the end of every file: an end that
// passes its check before each transaction, a genuine integrity line on a
// line of its own, then the final line feed. An end that an interrupted write
// left, and that lost nothing, is a notice: the library reports it at the
// next transaction, or has moved on to a newer file.
void LedgerVerifier::finishFile(LedgerFileReader& reader, qint64 lineCount)
{
    const QString next = newestFile ? QStringLiteral("the next transaction reports it and closes the file")
                                    : QStringLiteral("the library moved on to the next file");
    if (lineCount == 0) {
        addFinding(1, fileEndKind, Severity::Notice,
                   QStringLiteral("the file is empty: it was started when power failed or the disk was full, before "
                                  "its header landed; the library started the next file"));
        return;
    }
    if (headerCutShort) {
        addFinding(1, headerKind, Severity::Notice,
                   QStringLiteral("the file holds only the start of a header line: it was started when power failed "
                                  "or the disk was full; the library started the next file"));
        return;
    }
    QStringList remnants;
    const bool openTail = !damagedRun.isEmpty() && damagedRunInterrupted(remnants);
    const LineKind lastKind = damagedRun.isEmpty() ? previousKind : LineKind::Unknown;
    if (!openTail) {
        for (const Line& damaged : damagedRun)
            judgeDamagedLine(damaged);
    }
    damagedRun.clear();
    integrityAwaitingSuccessor = 0;

    QByteArray end;
    bool startsFile = false;
    if (!reader.readEnd(LedgerFormat::tailReadSize, end, startsFile))
        return;
    const bool passes = LedgerFormat::lastLinePasses(signer, end, startsFile);
    newestEndPasses = newestFile && passes;
    if (passes)
        return;
    Severity severity = Severity::Notice;
    QString reason;
    if (openTail) {
        reason = QStringLiteral("its last line is %1, as an interrupted write leaves it")
                     .arg(remnants.join(QStringLiteral("; ")));
    } else if (lastKind == LineKind::Transaction) {
        reason = QStringLiteral("its last line is a genuine transaction line whose integrity line never landed");
    } else if (lastKind == LineKind::Integrity && !reader.endsWithLineFeed()) {
        reason = QStringLiteral("its last line is a genuine integrity line whose line feed never landed");
    } else if (lastKind == LineKind::Report) {
        reason = QStringLiteral("its last line is a report whose integrity line never landed");
    } else if (lastKind == LineKind::Header) {
        reason = QStringLiteral("it holds its header only: its first integrity line never landed");
    } else {
        severity = Severity::Error;
        reason = !reader.endsWithLineFeed() ? QStringLiteral("the last line has no line feed")
                                            : QStringLiteral("the last line is not a valid integrity line");
    }
    addFinding(lineCount, fileEndKind, severity,
               QStringLiteral("the file does not end with a valid integrity line: ") + reason
                   + (severity == Severity::Notice ? QStringLiteral("; ") + next : QString()));
}

// An edited line keeps its place in the chain: the lines after it are checked
// against what it says, so one edit gives findings on one or two lines only.
void LedgerVerifier::checkTransactionLine(const QString& text, const LedgerFormat::TransactionFields& fields,
                                          qint64 lineNumber, bool signatureValid)
{
    ++transactionLines;
    qint64 number = 0;
    qint64 amount = 0;
    qint64 total = 0;
    LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number);
    LedgerFormat::parseCanonicalInteger(fields.taxableAmount, amount);
    LedgerFormat::parseCanonicalInteger(fields.totalTaxable, total);

    if (!signatureValid)
        addFinding(lineNumber, transactionSignatureKind, Severity::Error,
                   QStringLiteral("transaction %1: the signature does not match the line").arg(number), {},
                   {{QStringLiteral("signature"), fields.signature}});
    checkSerialNumber(fields.serialNumber, lineNumber);
    // After a transaction cut short, the next one carries on from the number
    // it used up.
    const bool afterUsedNumber = usedUp.numberUsedUp && number == usedUp.usedNumber + 1;
    if (counters.known && number != counters.transactionNumber + 1 && !afterUsedNumber)
        addFinding(lineNumber, numberingKind, Severity::Error,
                   QStringLiteral("transaction number %1 follows %2; %3 was due")
                       .arg(number)
                       .arg(counters.transactionNumber)
                       .arg(counters.transactionNumber + 1),
                   {{QStringLiteral("transactionNumber"), double(counters.transactionNumber + 1)}},
                   {{QStringLiteral("transactionNumber"), double(number)}});
    // The torn line's amount is not in the total; ledgers of older versions
    // of the library, which kept it there, carry on from the total it showed.
    const bool totalUnknown = afterUsedNumber && !usedUp.usedTotalKnown;
    const qint64 previousTotal =
        afterUsedNumber && total != counters.totalTaxable + amount ? usedUp.usedTotal : counters.totalTaxable;
    if (counters.known && !totalUnknown && total != previousTotal + amount)
        addFinding(
            lineNumber, runningTotalKind, Severity::Error,
            QStringLiteral("transaction %1: total %2 is not the previous total %3 plus the amount %4 (%5)")
                .arg(number)
                .arg(total)
                .arg(previousTotal)
                .arg(amount)
                .arg(previousTotal + amount),
            {{QStringLiteral("totalTaxable"), double(previousTotal + amount)}},
            {{QStringLiteral("totalTaxable"), double(total)}, {QStringLiteral("taxableAmount"), double(amount)}});
    countersBeforeLine = counters;
    lastTransactionBytes = int(text.toUtf8().size()) + 1;
    counters = {number, total, true};
    usedUp = InterruptedWrite::Place();
}

// The expected line is composed by the library for the counters carried so
// far and the line's own serial number. A genuine line that shows other
// counters is reported, and the chain goes on from what it shows: the
// library's next transaction follows it too.
void LedgerVerifier::checkIntegrityLine(const QString& text, qint64 lineNumber)
{
    LedgerFormat::IntegrityFields shown;
    if (!LedgerFormat::parseIntegrityLine(text, shown)) {
        addFinding(lineNumber, integrityCountersKind, Severity::Error,
                   QStringLiteral("the integrity line shows no readable counters"));
        return;
    }
    checkSerialNumber(shown.serialNumber, lineNumber);
    const auto shows = [&](qint64 number, qint64 total) {
        return LedgerFormat::fitsLedgerInteger(total) && LedgerFormat::fitsLedgerInteger(number)
            && text == LedgerFormat::composeIntegrityLine(signer, shown.serialNumber, int(total), int(number));
    };
    Counters next{shown.transactionNumber, shown.totalTaxable, true};
    if (counters.known && shows(counters.transactionNumber, counters.totalTaxable)) {
        next.transactionNumber = counters.transactionNumber;
    } else if (usedUp.numberUsedUp
               && ((counters.known && shows(usedUp.usedNumber, counters.totalTaxable))
                   || shows(usedUp.usedNumber, usedUp.usedTotalKnown ? usedUp.usedTotal : shown.totalTaxable))) {
        // After a transaction cut short: its number is used up, and its
        // amount is not in the total (or, as older versions of the library
        // wrote it, is).
        next.transactionNumber = usedUp.usedNumber;
    } else if (counters.known) {
        addFinding(lineNumber, integrityCountersKind, Severity::Error,
                   QStringLiteral("the integrity line shows %1, but the ledger up to here ends at %2")
                       .arg(countersText(shown.transactionNumber, shown.totalTaxable),
                            countersText(counters.transactionNumber, counters.totalTaxable)),
                   countersJson(counters.transactionNumber, counters.totalTaxable),
                   countersJson(shown.transactionNumber, shown.totalTaxable));
    }
    counters = next;
    usedUp = InterruptedWrite::Place();
}

// Every line carries the device's serial number: the first one the ledger
// shows, or the one given with --serial.
void LedgerVerifier::checkSerialNumber(const QString& lineSerial, qint64 lineNumber)
{
    if (serialNumber.isEmpty()) {
        serialNumber = lineSerial;
        serialPlace = QStringLiteral("%1:%2").arg(currentFile).arg(lineNumber);
        return;
    }
    if (lineSerial == serialNumber)
        return;
    addFinding(lineNumber, serialNumberKind, Severity::Error,
               QStringLiteral("the line shows serial number \"%1\", the ledger's is \"%2\" (%3)")
                   .arg(lineSerial, serialNumber, serialPlace),
               {{QStringLiteral("serialNumber"), serialNumber}}, {{QStringLiteral("serialNumber"), lineSerial}});
}

// The end of the ledger is where its counters stand after the last line of
// the newest file that carries them; a transaction cut short at the very end
// used up one more number, which the backup file then holds.
bool LedgerVerifier::checkBackup()
{
    backupPath = BackupFile::path(options.backupDirectory);
    currentFile = QFileInfo(backupPath).fileName();
    if (!LedgerReading::readBackupFile(backupPath, backup, error))
        return false;
    const QJsonObject foundValues{{QStringLiteral("content"), LedgerReading::describeBackupContent(backup)},
                                  {QStringLiteral("bytes"), double(backup.size)},
                                  {QStringLiteral("transactionNumber"), backup.transactionNumber},
                                  {QStringLiteral("totalTaxable"), backup.totalTaxable}};
    const QJsonObject expected =
        counters.known ? countersJson(counters.transactionNumber, counters.totalTaxable) : QJsonObject();
    if (!backup.exists) {
        addFinding(0, backupKind, Severity::Error,
                   QStringLiteral("there is no backup file in %1").arg(options.backupDirectory), expected,
                   {{QStringLiteral("content"), QStringLiteral("missing")}});
        return true;
    }
    if (!LedgerReading::backupUsable(backup)) {
        addFinding(0, backupKind, Severity::Error,
                   QStringLiteral("the backup file is unusable: %1 (%2 bytes); %3")
                       .arg(LedgerReading::describeBackupContent(backup))
                       .arg(backup.size)
                       .arg(LedgerReading::describeBackupStart(backup)),
                   expected, foundValues);
        return true;
    }
    if (!counters.known) {
        addFinding(0, backupKind, Severity::Warning,
                   QStringLiteral("the ledger holds no counters to compare the backup file with"), expected,
                   foundValues);
        return true;
    }
    if (backup.transactionNumber == counters.transactionNumber && backup.totalTaxable == counters.totalTaxable)
        return true;
    if (usedUp.numberUsedUp && backup.transactionNumber == usedUp.usedNumber
        && (!usedUp.usedTotalKnown || backup.totalTaxable == usedUp.usedTotal))
        return true;
    // The backup file is written before a batch's lines: a power cut between
    // the two leaves it ahead of the ledger by the numbers of at most one
    // batch, whatever its total, and the next start takes the ledger's
    // counters and rewrites it. Further ahead of a ledger that ends as the
    // library leaves it before a request, numbers of requests that failed
    // before their line landed, or lines gone, explain it; ahead of any other
    // end, nothing but lost lines does.
    const bool ahead = backup.transactionNumber > counters.transactionNumber;
    const qint64 aheadBy = qint64(backup.transactionNumber) - counters.transactionNumber;
    if (ahead && aheadBy <= Recorder::maxBatchRequests) {
        addFinding(0, backupKind, Severity::Notice,
                   QStringLiteral("the backup file holds %1, %2 ahead of the ledger's end at %3: what a power cut "
                                  "between the backup file's write and the lines of at most one batch leaves; the "
                                  "next start takes the ledger's counters")
                       .arg(countersText(backup.transactionNumber, backup.totalTaxable))
                       .arg(aheadBy)
                       .arg(countersText(counters.transactionNumber, counters.totalTaxable)),
                   expected, foundValues);
        return true;
    }
    QString why;
    if (backup.transactionNumber == counters.transactionNumber)
        why = QStringLiteral("another total at the same number (edited, or from another device)");
    else if (!ahead)
        why = QStringLiteral("the backup file is behind the ledger (rolled back, or from another device)");
    else if (newestEndPasses)
        why = QStringLiteral("numbers after the ledger's end were used by requests that failed before their line "
                             "landed, or lines at its end are gone (the device's error log records each failed "
                             "write)");
    else
        why = QStringLiteral("the newest file does not end as the library leaves it before a request, so no failed "
                             "request used those numbers: lines at its end are gone");
    addFinding(0, backupKind, ahead && newestEndPasses ? Severity::Warning : Severity::Error,
               QStringLiteral("the backup file holds %1, but the ledger ends at %2: %3")
                   .arg(countersText(backup.transactionNumber, backup.totalTaxable),
                        countersText(counters.transactionNumber, counters.totalTaxable), why),
               expected, foundValues);
    return true;
}

// Under another salt every signature fails; one finding says so first, so
// that the thousands after it read as what they probably are.
void LedgerVerifier::reportSaltMismatch()
{
    if (signaturesChecked == 0 || signaturesFailed != signaturesChecked)
        return;
    Finding finding;
    finding.file = files.isEmpty() ? QString() : files.first().name;
    finding.kind = saltMismatchKind;
    finding.severity = Severity::Warning;
    finding.message = QStringLiteral("every one of the %1 signatures fails: this tool may be built with other salt "
                                     "settings than the device (compare the fingerprint of accounting --version "
                                     "with a build that verifies the device's ledgers)")
                          .arg(signaturesChecked);
    finding.expected = {{QStringLiteral("saltFingerprint"), ToolVersion::saltFingerprint()}};
    finding.found = {{QStringLiteral("signatures"), double(signaturesChecked)},
                     {QStringLiteral("failed"), double(signaturesFailed)}};
    found.addFirst(finding);
}

void LedgerVerifier::addFinding(qint64 line, const QString& kind, Severity severity, const QString& message,
                                const QJsonObject& expected, const QJsonObject& foundValues)
{
    Finding finding;
    finding.file = currentFile;
    finding.line = line;
    finding.kind = kind;
    finding.severity = severity;
    finding.message = message;
    finding.expected = expected;
    finding.found = foundValues;
    found.add(finding);
}

void LedgerVerifier::addFinding(const Finding& finding)
{
    found.add(finding);
}

void LedgerVerifier::addSection(const QString& key, const QJsonValue& json, const QString& text)
{
    sections.append({key, json, text});
}

QString LedgerVerifier::countersText(qint64 transactionNumber, qint64 totalTaxable) const
{
    const QString total = LedgerFormat::fitsLedgerInteger(totalTaxable)
        ? LedgerFormat::renderAmount(int(totalTaxable))
        : QString::number(totalTaxable) + QStringLiteral(" hundredths");
    return QStringLiteral("transaction %1, total %2").arg(transactionNumber).arg(total);
}

QJsonObject LedgerVerifier::countersJson(qint64 transactionNumber, qint64 totalTaxable) const
{
    return {{QStringLiteral("transactionNumber"), double(transactionNumber)},
            {QStringLiteral("totalTaxable"), double(totalTaxable)}};
}

QString LedgerVerifier::textReport() const
{
    QString text = QStringLiteral("Ledger directory: %1\n").arg(QDir::toNativeSeparators(ledgerDirectory));
    for (const FileSummary& file : files)
        text += QStringLiteral("  %1: %2\n")
                    .arg(file.name, plural(file.lines, QStringLiteral("line"), QStringLiteral("lines")));
    if (!backupPath.isEmpty() && LedgerReading::backupUsable(backup))
        text += QStringLiteral("Backup file: %1: %2\n")
                    .arg(backupPath, countersText(backup.transactionNumber, backup.totalTaxable));
    for (const Section& section : sections)
        text += section.text;
    for (const Finding& finding : found.kept())
        text += QStringLiteral("%1:%2: %3: %4: %5\n")
                    .arg(finding.file)
                    .arg(finding.line)
                    .arg(Finding::severityName(finding.severity), finding.kind, finding.message);
    if (found.omitted() > 0)
        text += QStringLiteral("... %1 not shown (--max-findings %2)\n")
                    .arg(plural(found.omitted(), QStringLiteral("more finding"), QStringLiteral("more findings")))
                    .arg(options.maxFindings);
    text += plural(transactionLines, QStringLiteral("transaction line"), QStringLiteral("transaction lines"));
    if (counters.known)
        text +=
            QStringLiteral("; the ledger ends at ") + countersText(counters.transactionNumber, counters.totalTaxable);
    text += QStringLiteral(".\n");
    if (found.total() == 0)
        return text + QStringLiteral("No problems found.\n");
    QStringList kinds;
    for (auto kind = found.perKind().constBegin(); kind != found.perKind().constEnd(); ++kind)
        kinds << QStringLiteral("%1 %2").arg(kind.key()).arg(kind.value());
    const qint64 errors = found.count(Severity::Error);
    const qint64 warnings = found.count(Severity::Warning);
    const qint64 notices = found.count(Severity::Notice);
    text += QStringLiteral("%1, %2, %3 (%4).\n")
                .arg(plural(errors, QStringLiteral("error"), QStringLiteral("errors")),
                     plural(warnings, QStringLiteral("warning"), QStringLiteral("warnings")),
                     plural(notices, QStringLiteral("notice"), QStringLiteral("notices")),
                     kinds.join(QStringLiteral(", ")));
    if (clean())
        text += QStringLiteral("No problems found: notices only (--strict counts them).\n");
    else
        text += plural(errors + warnings + (options.strict ? notices : 0), QStringLiteral("problem"),
                       QStringLiteral("problems"))
            + QStringLiteral(" found.\n");
    return text;
}

QByteArray LedgerVerifier::jsonReport() const
{
    QJsonObject report{
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("tool"), ToolVersion::json()},
        {QStringLiteral("command"), QStringLiteral("verify")},
        {QStringLiteral("ledgerDirectory"), ledgerDirectory},
        {QStringLiteral("strict"), options.strict},
        {QStringLiteral("serialNumber"), serialNumber.isEmpty() ? QJsonValue() : QJsonValue(serialNumber)}};
    QJsonArray fileArray;
    for (const FileSummary& file : files)
        fileArray.append(QJsonObject{{QStringLiteral("file"), file.name},
                                     {QStringLiteral("lines"), double(file.lines)},
                                     {QStringLiteral("bytes"), double(file.bytes)}});
    report.insert(QStringLiteral("files"), fileArray);
    report.insert(QStringLiteral("transactionLines"), double(transactionLines));
    report.insert(QStringLiteral("lastTransactionNumber"),
                  counters.known ? QJsonValue(double(counters.transactionNumber)) : QJsonValue());
    report.insert(QStringLiteral("lastTotalTaxable"),
                  counters.known ? QJsonValue(double(counters.totalTaxable)) : QJsonValue());
    if (!backupPath.isEmpty()) {
        report.insert(QStringLiteral("backup"), LedgerReading::backupJson(backupPath, backup));
    } else {
        report.insert(QStringLiteral("backup"), QJsonValue());
    }
    for (const Section& section : sections)
        report.insert(section.key, section.json);
    QJsonArray findingArray;
    for (const Finding& finding : found.kept())
        findingArray.append(finding.toJson());
    report.insert(QStringLiteral("findings"), findingArray);
    report.insert(QStringLiteral("findingsOmitted"), double(found.omitted()));
    QJsonObject severities;
    for (const Severity severity : {Severity::Error, Severity::Warning, Severity::Notice})
        severities.insert(Finding::severityName(severity), double(found.count(severity)));
    report.insert(QStringLiteral("severityCounts"), severities);
    QJsonObject kinds;
    for (auto kind = found.perKind().constBegin(); kind != found.perKind().constEnd(); ++kind)
        kinds.insert(kind.key(), double(kind.value()));
    report.insert(QStringLiteral("kindCounts"), kinds);
    report.insert(QStringLiteral("clean"), clean());
    report.insert(QStringLiteral("exitCode"), exitCode());
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

QByteArray LedgerVerifier::jsonError(const QString& ledgerDirectory, const QString& message)
{
    const QJsonObject report{{QStringLiteral("schemaVersion"), schemaVersion},
                             {QStringLiteral("tool"), ToolVersion::json()},
                             {QStringLiteral("command"), QStringLiteral("verify")},
                             {QStringLiteral("ledgerDirectory"), ledgerDirectory},
                             {QStringLiteral("error"), message},
                             {QStringLiteral("exitCode"), 2}};
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}
