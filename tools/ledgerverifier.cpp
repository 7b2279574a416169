// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerverifier.h"

#include "filenames.h"
#include "ledgerfilereader.h"
#include "linechunks.h"
#include "toolversion.h"

#include <backupfile.h>
#include <errorlog.h>
#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <recorder.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QThread>

#include <algorithm>
#include <cstring>

using AccountingPrivate::BackupFile;
using AccountingPrivate::ErrorLog;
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
const QString LedgerVerifier::lineOrderKind = QStringLiteral("line-order");
const QString LedgerVerifier::integritySignatureKind = QStringLiteral("integrity-signature");
const QString LedgerVerifier::integrityCountersKind = QStringLiteral("integrity-counters");
const QString LedgerVerifier::misplacedIntegrityKind = QStringLiteral("misplaced-integrity");
const QString LedgerVerifier::corruptionReportKind = QStringLiteral("corruption-report");
const QString LedgerVerifier::fileEndKind = QStringLiteral("file-end");
const QString LedgerVerifier::byteOrderMarkKind = QStringLiteral("byte-order-mark");
const QString LedgerVerifier::lineEndingsKind = QStringLiteral("line-endings");
const QString LedgerVerifier::backupKind = QStringLiteral("backup");
const QString LedgerVerifier::saltMismatchKind = QStringLiteral("salt-mismatch");

namespace {
constexpr int schemaVersion = 1;
// Fields added within schema version 1: the evidence record, the error log,
// what was not checked, and the kinds byte-order-mark, line-endings and
// line-order.
constexpr int schemaMinorVersion = 1;
constexpr int quotedLineLimit = 80;
// Damaged lines waiting for what follows them (a report, or the end of the
// file) at most; interrupted writes leave a handful.
constexpr int damagedRunLimit = 16;
// Transaction lines looked at after a break in the numbering, for a block
// of lines that holds the numbers due in another order.
constexpr int orderBlockLimit = 64;
constexpr qint64 progressEveryLines = 4096;
// A batch writes at most this many transaction lines in one write; when it
// stops part way, the backup file (written first) holds its last number,
// up to this many past the last line that landed.
constexpr qint64 batchNumbers = Recorder::maxBatchRequests;
constexpr qint64 modulus = TornWrite::shownNumberModulus;
const QByteArray byteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

using Severity = Finding::Severity;
using Known = TornWrite::Known;

// Shows a line of the ledger inside a message. A text of 80 characters is shown whole; one of 81
// is cut to its first 80, with the dots inside the closing quote.
QString quoted(const QString& line)
{
    QString shown = line;
    // Null characters are made visible before the length is measured, so each counts as two: 79
    // characters of which two are null become 81 and are cut.
    shown.replace(QChar(0), QStringLiteral("\\0"));
    if (shown.size() <= quotedLineLimit)
        return QLatin1Char('"') + shown + QLatin1Char('"');
    return QLatin1Char('"') + shown.left(quotedLineLimit) + QStringLiteral("...\"");
}

// Only a count of exactly 1 takes the singular, so zero reads as "0 lines". Both forms are passed
// in because they are not derived from one another.
QString plural(qint64 count, const QString& singular, const QString& pluralForm)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? singular : pluralForm);
}

QJsonObject lineJson(qint64 line, const QString& text)
{
    return {{QStringLiteral("line"), double(line)},
            {QStringLiteral("text"), text.left(qsizetype(quotedLineLimit) * 4)}};
}

QString serialText(const QByteArray& serial)
{
    return QString::fromUtf8(serial);
}

// The serial field of an integrity line for this serial number.
QByteArray paddedSerial(const QByteArray& serial)
{
    return serial.size() >= 15 ? serial : serial + QByteArray(15 - serial.size(), ' ');
}

QByteArray rightTrimmed(QByteArray field)
{
    while (field.endsWith(' '))
        field.chop(1);
    return field;
}

// A stand-in for a number known by its last seven digits: at least
// 10,000,000, so that an integrity line composed for it shows those digits
// as the line showed them.
qint64 lastDigitsStandIn(qint64 digits)
{
    return digits % modulus + modulus;
}

// The number with these last seven digits nearest to near.
qint64 nearestWithDigits(qint64 digits, qint64 near)
{
    const qint64 base = near - near % modulus;
    qint64 best = base + digits % modulus;
    for (const qint64 candidate : {best - modulus, best + modulus}) {
        if (candidate >= 0 && qAbs(candidate - near) < qAbs(best - near))
            best = candidate;
    }
    return best;
}
} // namespace

// The short form leaves the serial number empty, so checkSerialNumber() learns it from the ledger,
// and sets no progress callback, which verifyFile() tests for before calling.
LedgerVerifier::LedgerVerifier(const QString& ledgerDirectory, const QString& backupDirectory)
    : LedgerVerifier(ledgerDirectory, Options{backupDirectory, QString(), defaultMaxFindings, false, {}})
{
}

LedgerVerifier::LedgerVerifier(const QString& ledgerDirectory, const Options& options)
    : ledgerDirectory(ledgerDirectory)
    , options(options)
    , serialNumber(options.serialNumber.toUtf8())
    , found(options.maxFindings)
{
    if (!options.serialNumber.isEmpty()) {
        serialKnown = true;
        serialPlace = QStringLiteral("--serial");
    }
}

// Meaningful after run() has returned true. A run that failed has no verdict; jsonError() gives
// that case the code 2, so 1 means that problems were found and not that the ledger could not be
// read.
int LedgerVerifier::exitCode() const
{
    return clean() ? 0 : 1;
}

bool LedgerVerifier::run()
{
    auditedAt = QDateTime::currentDateTimeUtc();
    LedgerDirectoryScan scan(ledgerDirectory);
    if (!scan.scan()) {
        error = scan.errorString();
        return false;
    }
    if (scan.ledgerFiles().isEmpty() && scan.strayFiles().isEmpty()) {
        error = QStringLiteral("no ledger files in %1").arg(FileNames::shown(ledgerDirectory));
        return false;
    }
    if (!errorLog.read(ledgerDirectory + QLatin1Char('/') + ErrorLog::fileName, error))
        return false;
    reportStrayFiles(scan);
    // Numbering starts at 0 in the first file; a ledger whose first files
    // are gone can only be checked from its first surviving line on.
    chain.known = !scan.ledgerFiles().isEmpty() && scan.ledgerFiles().first().index == 0;
    firstFileMissing = !chain.known && !scan.ledgerFiles().isEmpty();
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
        // discoveredIndex is null, not 0, for an entry that discovery ignores, because 0 is a real
        // index: that of the first ledger file.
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

int LedgerVerifier::jobsFor(const Options& options)
{
    return options.jobs > 0 ? options.jobs : std::max(1, QThread::idealThreadCount());
}

// The only part of the audit that reads a ledger file: its lines go to
// checkReadLine() one by one, in file order, read ahead on other threads.
bool LedgerVerifier::verifyFile(const LedgerDirectoryScan::LedgerFile& file, qint64 bytesBefore, qint64 totalBytes)
{
    LineChunks lines(signer.salt(), jobsFor(options));
    if (!lines.open(LedgerDirectory::filePath(ledgerDirectory, file.index))) {
        error = lines.errorString();
        return false;
    }
    startFile(file.name, newestFile);
    while (const LineChunks::Chunk* chunk = lines.next()) {
        const char* bytes = chunk->bytes.data.get();
        for (std::size_t i = 0; i < chunk->lines.size(); ++i) {
            const LineChunks::Line& line = chunk->lines[i];
            checkReadLine(bytes + line.start, line.size, chunk->facts[i], line.terminated, line.cut, line.fullSize);
            if (options.progress && lineNumber % progressEveryLines == 0)
                options.progress(currentFile, bytesBefore + line.end, totalBytes);
        }
    }
    if (lines.failed()) {
        error = lines.errorString();
        return false;
    }
    finishFile();
    files.append({file.name, lineNumber, lines.size(), lines.sha256()});
    return true;
}

void LedgerVerifier::startFile(const QString& name, bool newest)
{
    currentFile = name;
    newestFile = newest;
    lineNumber = 0;
    offset = 0;
    crLfCopy = false;
    headerStartOnly = false;
    sawFirstTerminatedLine = false;
    previous = Place::None;
    previousTerminated = true;
    damagedRun.clear();
    runOverflowed = false;
    integrityAwaitingSuccessor = 0;
    recent.clear();
    orderBlock.clear();
    steadyLineCount = 0;
}

// A genuine, whole transaction line that carries on the chain where nothing
// is pending: what checkOrdinaryLine() makes of it is known without it.
bool LedgerVerifier::steadyTransaction(const char* data, const AuditLine::Facts& facts) const
{
    return facts.kind == AuditLine::Kind::Transaction && facts.genuine && facts.wholeSignature && damagedRun.isEmpty()
        && integrityAwaitingSuccessor == 0 && orderBlock.isEmpty() && !openEnd.active && chain.known
        && chain.precision == Known::Exactly && facts.transactionNumber == chain.number + 1
        && facts.totalTaxable == chain.total + facts.taxableAmount && serialKnown
        && facts.serialSize == serialNumber.size()
        && std::memcmp(data + facts.serialStart, serialNumber.constData(), size_t(facts.serialSize)) == 0;
}

// What checkOrdinaryLine() does with such a line, the recent lines left for
// later.
void LedgerVerifier::acceptSteadyTransaction(const char* data, qsizetype size, const AuditLine::Facts& facts)
{
    ++signaturesChecked;
    ++transactionLines;
    chain.number = facts.transactionNumber;
    chain.total = facts.totalTaxable;
    previous = Place::Transaction;
    previousTerminated = true;
    SteadyLine& kept = steadyLines[steadyLineCount % steadyLineSlots];
    ++steadyLineCount;
    kept.number = lineNumber;
    kept.start = offset;
    kept.facts = facts;
    kept.bytes.assign(data, data + size);
}

// The steady lines among the recent lines, as remember() would have put
// them there one by one.
void LedgerVerifier::rememberSteadyLines()
{
    if (steadyLineCount == 0)
        return;
    if (steadyLineCount > steadyLineSlots)
        recent.clear();
    const qint64 first = std::max<qint64>(0, steadyLineCount - steadyLineSlots);
    for (qint64 i = first; i < steadyLineCount; ++i) {
        const SteadyLine& kept = steadyLines[i % steadyLineSlots];
        AuditLine line = AuditLine::fromFacts(QByteArray(kept.bytes.data(), qsizetype(kept.bytes.size())), kept.facts);
        line.number = kept.number;
        line.start = kept.start;
        remember(line, Place::Transaction);
    }
    steadyLineCount = 0;
}

void LedgerVerifier::checkReadLine(const char* data, qsizetype size, const AuditLine::Facts& facts, bool terminated,
                                   bool cut, qint64 fullSize)
{
    // The first line is the header's, and a copy in text mode is read as
    // its binary copy would read: both are checked the long way.
    if (lineNumber > 0 && !headerStartOnly && terminated && !cut && !(crLfCopy && size > 0 && data[size - 1] == '\r')
        && steadyTransaction(data, facts)) {
        ++lineNumber;
        acceptSteadyTransaction(data, size, facts);
        offset += size + 1;
        return;
    }
    rememberSteadyLines();
    checkLine(QByteArray(data, size), terminated, cut, fullSize, &facts);
}

// A copy made in text mode (a byte order mark put in front, line feeds
// turned into CR LF) is named once per file, and the file is then read as
// the copy in binary mode would read: the findings that follow are about
// the ledger, not the copy.
void LedgerVerifier::checkLine(const QByteArray& read, bool terminated, bool cut, qint64 size)
{
    rememberSteadyLines();
    checkLine(read, terminated, cut, size, nullptr);
}

// facts: what the line's bytes as read are, when known already.
void LedgerVerifier::checkLine(const QByteArray& read, bool terminated, bool cut, qint64 size,
                               const AuditLine::Facts* facts)
{
    QByteArray bytes = read;
    ++lineNumber;
    if (lineNumber == 1 && bytes.startsWith(byteOrderMark)) {
        addFinding(0, byteOrderMarkKind, Severity::Warning,
                   QStringLiteral("the file starts with a UTF-8 byte order mark, which the library never writes: a "
                                  "copy saved by a text editor or converted on the way; copy the ledger in binary "
                                  "mode. The file is audited without it, and the library itself would take its "
                                  "header for another one and start a new file"));
        bytes.remove(0, byteOrderMark.size());
        offset = 0;
        // A file of the mark alone is read as the empty file it was copied from.
        if (bytes.isEmpty() && !terminated) {
            lineNumber = 0;
            return;
        }
    }
    if (terminated && !sawFirstTerminatedLine) {
        sawFirstTerminatedLine = true;
        if (bytes.endsWith('\r')) {
            crLfCopy = true;
            addFinding(0, lineEndingsKind, Severity::Warning,
                       QStringLiteral("the lines end with CR LF, which the library never writes: a copy made in "
                                      "text mode; copy the ledger in binary mode. The file is audited as that copy "
                                      "would read"));
        }
    }
    if (crLfCopy && terminated && bytes.endsWith('\r'))
        bytes.chop(1);
    if (lineNumber == 1) {
        checkFirstLine(bytes, terminated);
    } else if (!headerStartOnly) {
        AuditLine line = facts && bytes.size() == read.size() ? AuditLine::fromFacts(bytes, *facts)
                                                              : AuditLine::classify(signer, bytes);
        line.number = lineNumber;
        line.start = offset;
        line.terminated = terminated;
        line.cut = cut;
        checkOrdinaryLine(line);
    }
    offset += (cut ? size - (read.size() - bytes.size()) : bytes.size()) + (terminated ? 1 : 0);
}

// The first line of a file is its header; a file without one still has its
// other lines checked.
void LedgerVerifier::checkFirstLine(const QByteArray& bytes, bool terminated)
{
    if (LineShapes::isHeaderLine(bytes)) {
        AuditLine header;
        header.bytes = bytes;
        header.number = 1;
        header.terminated = terminated;
        remember(header, Place::Header);
        previous = Place::Header;
        previousTerminated = terminated;
        return;
    }
    const QByteArray written = LineShapes::withoutTrailingZeros(bytes);
    if (!terminated && (written.isEmpty() || TornWrite::isHeaderStart(written))) {
        // Judged at the end of the file: it is what a start of a file on a
        // full disk or at a power cut leaves only when no line follows.
        headerStartOnly = true;
        return;
    }
    if (TornWrite::isHeaderStart(written)) {
        addFinding(1, headerKind, Severity::Error,
                   QStringLiteral("the header line is cut short, yet more follows it: no interrupted write leaves "
                                  "that"),
                   {}, lineJson(1, QString::fromUtf8(bytes)));
        return;
    }
    addFinding(1, headerKind, Severity::Error,
               QStringLiteral("the first line is not a header line: %1").arg(quoted(QString::fromUtf8(bytes))), {},
               lineJson(1, QString::fromUtf8(bytes)));
    AuditLine line = AuditLine::classify(signer, bytes);
    line.number = 1;
    line.start = 0;
    line.terminated = terminated;
    checkOrdinaryLine(line);
}

void LedgerVerifier::checkOrdinaryLine(AuditLine line)
{
    if (line.wholeSignature) {
        ++signaturesChecked;
        signaturesFailed += line.genuine ? 0 : 1;
    }
    if (line.kind == AuditLine::Kind::Report)
        onReport(line);
    else if (!line.genuine)
        onDamagedLine(line);
    else
        onGenuineLine(line);
}

void LedgerVerifier::remember(const AuditLine& line, Place place)
{
    RecentLine entry;
    entry.start = line.start;
    entry.end = line.end();
    entry.place = place;
    entry.line = line;
    switch (place) {
    case Place::Transaction:
        entry.integrityAfter = integrityAfterTransaction(line);
        entry.transactionAfter = transactionAfterTransaction(line);
        break;
    case Place::Header:
    case Place::Report:
        entry.integrityAfter = integrityExpected();
        entry.transactionAfter = transactionExpected();
        break;
    default:
        break;
    }
    recent.append(entry);
    // The write that ended a file with an integrity line went over the 57
    // bytes before the end: lines further back play no part.
    while (recent.size() > 1 && recent.at(1).end < line.start - LedgerFormat::tailReadSize)
        recent.removeFirst();
}

const LedgerVerifier::RecentLine* LedgerVerifier::recentEndingAt(qint64 at) const
{
    for (qsizetype i = recent.size() - 1; i >= 0; --i) {
        if (recent.at(i).end == at)
            return &recent.at(i);
        if (recent.at(i).end < at)
            break;
    }
    return nullptr;
}

// The library overwrites the integrity line with the next transaction; it
// leaves one in place only above a report, or at the end of a file.
void LedgerVerifier::resolvePendingIntegrity(bool allowed)
{
    if (integrityAwaitingSuccessor != 0 && !allowed)
        addFinding(integrityAwaitingSuccessor, misplacedIntegrityKind, Severity::Error,
                   QStringLiteral("an integrity line in the middle of the file, not followed by a report"));
    integrityAwaitingSuccessor = 0;
}

void LedgerVerifier::onGenuineLine(const AuditLine& line)
{
    // Damaged lines that a genuine line follows were never reported by the
    // library: it writes nothing after a last line that fails its check
    // before it has reported it.
    if (!damagedRun.isEmpty()) {
        resolvePendingIntegrity(false);
        judgeRun();
    }
    resolvePendingIntegrity(false);
    if (line.kind == AuditLine::Kind::Transaction) {
        feedTransaction(line);
        remember(line, Place::Transaction);
        previous = Place::Transaction;
    } else {
        flushOrderBlock();
        checkIntegrityLine(line);
        integrityAwaitingSuccessor = line.number;
        remember(line, Place::Integrity);
        previous = Place::Integrity;
    }
    previousTerminated = line.terminated;
}

void LedgerVerifier::onDamagedLine(const AuditLine& line)
{
    flushOrderBlock();
    damagedRun.append(line);
    if (damagedRun.size() > damagedRunLimit) {
        // No interrupted write leaves this many: the lines are damage.
        runOverflowed = true;
        resolvePendingIntegrity(false);
        judgeDamagedLine(damagedRun.takeFirst());
    }
    remember(line, Place::Damaged);
    previousTerminated = line.terminated;
}

// A report is judged by what it quotes. It is the library's account of an
// interrupted write (a notice) when the line above it is genuine, or when
// the damaged lines above it are what interrupted writes leave. Damaged
// lines of any other sort above it, a complete line whose signature fails
// above all, are an error: damage dressed as a repair.
void LedgerVerifier::onReport(const AuditLine& report)
{
    flushOrderBlock();
    const qint64 quotedLine = report.number - 1;
    QString above;
    QString explanation;
    Severity severity = Severity::Notice;
    if (damagedRun.isEmpty()) {
        if (!recent.isEmpty() && recent.last().end == report.start)
            above = recent.last().line.text();
        const bool integrityAbove = integrityAwaitingSuccessor != 0;
        resolvePendingIntegrity(true);
        switch (previous) {
        case Place::Transaction:
            explanation = QStringLiteral("a genuine transaction line whose integrity line never landed");
            flushOrderBlock();
            openAtChain();
            break;
        case Place::Integrity:
            explanation = integrityAbove ? QStringLiteral("a genuine integrity line whose line feed never landed")
                                         : QStringLiteral("a genuine line");
            break;
        case Place::Report:
            explanation = QStringLiteral("an earlier report whose integrity line never landed");
            break;
        case Place::Header:
            explanation = QStringLiteral("the header of a file whose first integrity line never landed");
            break;
        default:
            explanation = QStringLiteral("nothing: the report starts the file");
            break;
        }
        explanation += QStringLiteral(", consistent with an interrupted write");
    } else {
        above = damagedRun.last().text();
        const RunReading reading = readRun();
        if (reading.explained) {
            resolvePendingIntegrity(true);
            applyRun(reading);
            explanation = QStringLiteral("%1, consistent with an interrupted write")
                              .arg(reading.remnants.join(QStringLiteral("; ")));
            explanation += usedUpText(reading);
        } else {
            severity = Severity::Error;
            resolvePendingIntegrity(false);
            bool completeLine = false;
            for (const AuditLine& line : std::as_const(damagedRun)) {
                if (line.kind == AuditLine::Kind::Transaction) {
                    completeLine = completeLine || line.wholeSignature;
                    checkTransactionLine(line, false);
                }
            }
            explanation = completeLine ? QStringLiteral("a complete transaction line whose signature fails: an edited "
                                                        "line, which no interrupted write leaves")
                                       : QStringLiteral("no line of this ledger nor the start of one: damage that no "
                                                        "interrupted write leaves");
        }
        damagedRun.clear();
        runOverflowed = false;
    }
    addFinding(report.number, corruptionReportKind, severity,
               QStringLiteral("\"%1\": the library found line %2 damaged: %3: %4")
                   .arg(LedgerFormat::corruptionReport)
                   .arg(quotedLine)
                   .arg(quoted(above), explanation),
               {}, lineJson(quotedLine, above));
    remember(report, Place::Report);
    previous = Place::Report;
    previousTerminated = report.terminated;
}

// Damaged lines with no report of the library below them: each is damage.
void LedgerVerifier::judgeRun()
{
    for (const AuditLine& line : std::as_const(damagedRun))
        judgeDamagedLine(line);
    damagedRun.clear();
    runOverflowed = false;
}

void LedgerVerifier::judgeDamagedLine(const AuditLine& line)
{
    switch (line.kind) {
    case AuditLine::Kind::Transaction:
        checkTransactionLine(line, false);
        break;
    case AuditLine::Kind::Integrity: {
        const qint64 size = line.bytes.size();
        addFinding(line.number, integritySignatureKind, Severity::Error,
                   line.wholeSignature ? QStringLiteral("the integrity line fails its signature check")
                                       : QStringLiteral("the integrity line is %1 bytes long, not %2: %3")
                                             .arg(size)
                                             .arg(LedgerFormat::integrityLineSize)
                                             .arg(quoted(line.text())),
                   {}, lineJson(line.number, line.text()));
        break;
    }
    default:
        addFinding(
            line.number, unknownLineKind, Severity::Error,
            line.cut
                ? QStringLiteral("a line longer than the %1 bytes the audit reads of one, which no line "
                                 "the library writes for a till comes near: not checked further: %2")
                      .arg(LedgerFileReader::maximumLineSize)
                      .arg(quoted(line.text()))
                : QStringLiteral("neither a transaction, an integrity nor a report line: %1").arg(quoted(line.text())),
            {}, lineJson(line.number, line.text()));
        break;
    }
}

// Lines read as what an interrupted write left show no signature of their
// own: they do not count towards the salt check.
void LedgerVerifier::uncountRunSignatures()
{
    for (const AuditLine& line : std::as_const(damagedRun)) {
        if (line.wholeSignature) {
            --signaturesChecked;
            --signaturesFailed;
        }
    }
}

void LedgerVerifier::applyRun(const RunReading& reading)
{
    uncountRunSignatures();
    if (reading.chainRestored && !chain.known) {
        chain = reading.restoredChain;
        if (!serialKnown) {
            serialKnown = true;
            serialNumber = reading.restoredSerial;
            serialPlace = QStringLiteral("%1:%2")
                              .arg(FileNames::shown(currentFile))
                              .arg(damagedRun.isEmpty() ? 0 : damagedRun.first().number);
        }
    }
    for (const AuditLine& whole : reading.whole) {
        if (whole.wholeSignature) {
            ++signaturesChecked;
        }
        if (whole.kind == AuditLine::Kind::Transaction)
            checkTransactionLine(whole, true);
        else if (whole.kind == AuditLine::Kind::Integrity)
            checkIntegrityLine(whole);
    }
    if (reading.numberUsedUp) {
        openEnd.active = true;
        openEnd.precision = reading.usedPrecision;
        openEnd.lowest = reading.usedNumber;
        openEnd.totalKnown = false;
        openEnd.mayBeGivenAgain = reading.startCutShort && chain.known
            && (reading.usedPrecision == Known::Exactly ? chain.number + 1 == reading.usedNumber
                                                        : (chain.number + 1) % modulus == reading.usedNumber % modulus);
    } else {
        openAtChain();
    }
}

// The end is open at the chain's own counters: the batch of the last line
// may have gone on past it.
void LedgerVerifier::openAtChain()
{
    if (openEnd.active || !chain.known)
        return;
    openEnd.active = true;
    openEnd.precision = chain.precision;
    openEnd.lowest = chain.number;
    openEnd.totalKnown = true;
    openEnd.mayBeGivenAgain = false;
}

// Whether the damaged run is what interrupted writes leave: first what the
// write in flight left (a line written over the last integrity line, a start
// of the line written after the last genuine one, a whole line followed by
// zero bytes, or zero bytes alone), then the starts of the reports that
// failed repairs left. A line feed after one of those lines comes from the
// repair that follows it: it writes one before its report when the line
// above has none, and may have stopped right after it.
LedgerVerifier::RunReading LedgerVerifier::readRun()
{
    RunReading reading;
    if (runOverflowed || damagedRun.isEmpty())
        return reading;
    // A line that a line feed ends is complete, however long: no write cut
    // short leaves one, and a start of a line is judged by all its bytes.
    for (const AuditLine& line : std::as_const(damagedRun)) {
        if (line.cut && line.terminated)
            return reading;
    }
    const qsizetype count = damagedRun.size();
    const RecentLine* before = recentEndingAt(damagedRun.first().start);
    const bool firstRead = (damagedRun.first().terminated && readOverlay(damagedRun.first(), reading))
        || readStart(damagedRun.first(), before, reading);
    for (qsizetype next = firstRead ? 1 : 0; next < count; ++next) {
        const AuditLine& line = damagedRun.at(next);
        const QByteArray written = LineShapes::withoutTrailingZeros(line.bytes);
        const bool zeros = written.size() < line.bytes.size();
        if (written.isEmpty() && zeros)
            reading.remnants << QStringLiteral("zero bytes only");
        else if (TornWrite::isReportStart(written) && (zeros || written != LineShapes::reportLine()))
            reading.remnants << QStringLiteral("the start of a report line");
        else
            return RunReading();
    }
    reading.explained = true;
    return reading;
}

// The first damaged line, when it starts right after a genuine line (or a
// report, or the header): a start of what the library writes there, with
// zero bytes after it where the file grew before its data landed.
bool LedgerVerifier::readStart(const AuditLine& line, const RecentLine* before, RunReading& reading)
{
    if (!before || before->place == Place::Damaged || before->place == Place::None)
        return false;
    const QByteArray written = LineShapes::withoutTrailingZeros(line.bytes);
    const bool zeros = written.size() < line.bytes.size();
    if (written.isEmpty())
        return zeros && (reading.remnants << QStringLiteral("zero bytes only"), true);
    // Nothing but zero bytes may follow a genuine integrity line: the next
    // write goes over it, not after it.
    if (before->place == Place::Integrity)
        return false;
    qint64 used = 0;
    Known precision = Known::No;
    if (zeros) {
        AuditLine whole = AuditLine::classify(signer, written);
        whole.number = line.number;
        whole.start = line.start;
        if (whole.genuine && whole.kind == AuditLine::Kind::Transaction) {
            // Its line feed never landed: the library counts it as cut short.
            if (!TornWrite::isTransactionStart(written, withSerial(before->transactionAfter), used, precision, true))
                return false;
            reading.remnants << QStringLiteral("a whole transaction line followed by zero bytes, its line feed not "
                                               "landed");
            reading.numberUsedUp = true;
            reading.usedNumber = used;
            reading.usedPrecision = precision;
            return true;
        }
        if (whole.genuine && whole.kind != AuditLine::Kind::Unknown) {
            if (whole.kind != AuditLine::Kind::Report)
                reading.whole << whole;
            reading.remnants << QStringLiteral("a whole line followed by zero bytes");
            return true;
        }
    }
    const TornWrite::IntegrityPattern pattern(signer, withSerial(before->integrityAfter));
    if (pattern.isStart(written)) {
        reading.remnants << QStringLiteral("the start of an integrity line");
        return true;
    }
    if (TornWrite::isTransactionStart(written, withSerial(before->transactionAfter), used, precision)
        && !TornWrite::endsWithWholeLine(signer, written)) {
        reading.remnants << QStringLiteral("the start of the next transaction line");
        reading.numberUsedUp = true;
        reading.startCutShort = true;
        reading.usedNumber = used;
        reading.usedPrecision = precision;
        return true;
    }
    return false;
}

// A write over the integrity line that ended the file (57 bytes with its
// line feed) that stopped within those bytes: the lines it wrote whole, then
// the start of the next one, then the rest of the old integrity line with
// its line feed. The old line stood right after a genuine transaction line,
// the header or a report, and the lines written whole between are genuine
// transaction lines.
bool LedgerVerifier::readOverlay(const AuditLine& first, RunReading& reading)
{
    const qint64 regionStart = first.end() - LedgerFormat::tailSize;
    if (regionStart < 0 || regionStart > first.start)
        return false;
    // The lines written whole over the old line, and the one before it.
    const RecentLine* before = nullptr;
    const RecentLine* lastWhole = nullptr;
    qint64 at = first.start;
    while (at > regionStart) {
        const RecentLine* line = recentEndingAt(at);
        if (!line || line->place != Place::Transaction || line->start < regionStart)
            return false;
        if (!lastWhole)
            lastWhole = line;
        at = line->start;
    }
    before = recentEndingAt(regionStart);
    if (!before
        || (before->place != Place::Transaction && before->place != Place::Header && before->place != Place::Report))
        return false;
    // The first sale of a ledger whose counters are not known yet went over
    // its first integrity line: the rest of that line shows them, and the
    // ledger starts from them.
    TornWrite::ShownCounters shown;
    if (!lastWhole && !chain.known && !openEnd.active
        && TornWrite::isOverwrittenIntegrityLine(signer, first.bytes, shown)
        && (!serialKnown || shown.serialNumber == serialNumber)) {
        const Chain restored{true, shown.sevenDigits ? Known::LastSevenDigits : Known::Exactly,
                             shown.sevenDigits ? lastDigitsStandIn(shown.number) : shown.number, shown.total};
        TornWrite::IntegrityExpectation oldLine;
        oldLine.serialKnown = true;
        oldLine.serialNumber = shown.serialNumber;
        oldLine.numberKnown = true;
        oldLine.transactionNumber = restored.number;
        oldLine.totalKnown = true;
        oldLine.totalTaxable = restored.total;
        TornWrite::TransactionExpectation next;
        next.serialKnown = true;
        next.serialNumber = shown.serialNumber;
        next.number = restored.precision;
        next.transactionNumber = restored.number + 1;
        if (readOverlayOver(first, regionStart, nullptr, oldLine, next, reading)) {
            reading.chainRestored = true;
            reading.restoredChain = restored;
            reading.restoredSerial = shown.serialNumber;
            reading.remnants.last() +=
                QStringLiteral(", which shows the counters the ledger starts from (transaction %1, total %2)")
                    .arg(numberShown(restored.number, restored.precision),
                         LedgerFormat::renderAmount(int(restored.total)));
            return true;
        }
        reading = RunReading();
    }
    return readOverlayOver(first, regionStart, lastWhole, withSerial(before->integrityAfter),
                           withSerial(lastWhole ? lastWhole->transactionAfter : before->transactionAfter), reading);
}

// The overlay's reading once the old line and the transaction line written
// next are known as far as they can be.
bool LedgerVerifier::readOverlayOver(const AuditLine& first, qint64 regionStart, const RecentLine* lastWhole,
                                     const TornWrite::IntegrityExpectation& oldLine,
                                     const TornWrite::TransactionExpectation& nextTransaction, RunReading& reading)
{
    const TornWrite::IntegrityPattern old(signer, oldLine);
    if (!old.possible())
        return false;
    const qint64 wholeBytes = first.start - regionStart;
    const QByteArray& bytes = first.bytes;
    // The old line's bytes from the first one the new write did not reach.
    const auto restFits = [&](qint64 cut) {
        return old.fits(bytes.constData() + cut, bytes.size() - cut, wholeBytes + cut);
    };
    // First, a whole genuine line whose line feed did not land, which the
    // library counts as cut short. A cut at the end of the line leaves only
    // the old line's line feed.
    for (qint64 cut = 1; cut < bytes.size(); ++cut) {
        if (!restFits(cut))
            continue;
        const QByteArray start = bytes.left(cut);
        qint64 used = 0;
        Known precision = Known::No;
        const AuditLine whole = AuditLine::classify(signer, start);
        if (whole.genuine && whole.kind == AuditLine::Kind::Transaction
            && TornWrite::isTransactionStart(start, nextTransaction, used, precision, true)) {
            reading.remnants << QStringLiteral("a transaction line written over the integrity line, its line feed "
                                               "not landed, and the rest of that integrity line");
            reading.numberUsedUp = true;
            reading.usedNumber = used;
            reading.usedPrecision = precision;
            return true;
        }
    }
    const TornWrite::IntegrityPattern nextIntegrity = lastWhole
        ? TornWrite::IntegrityPattern(signer, withSerial(lastWhole->integrityAfter))
        : TornWrite::IntegrityPattern();
    for (qint64 cut = 0; cut <= bytes.size(); ++cut) {
        if (!restFits(cut))
            continue;
        if (cut == 0) {
            if (!lastWhole)
                continue;
            reading.remnants << QStringLiteral("the rest of the integrity line that the shorter lines above "
                                               "replaced");
            return true;
        }
        const QByteArray start = bytes.left(cut);
        qint64 used = 0;
        Known precision = Known::No;
        if (TornWrite::isTransactionStart(start, nextTransaction, used, precision)
            && !TornWrite::endsWithWholeLine(signer, start)) {
            reading.remnants << QStringLiteral("the start of the next transaction line, written over the integrity "
                                               "line, and the rest of that integrity line");
            reading.numberUsedUp = true;
            reading.startCutShort = true;
            reading.usedNumber = used;
            reading.usedPrecision = precision;
            return true;
        }
        if (lastWhole && nextIntegrity.isStart(start)) {
            reading.remnants << QStringLiteral("the start of an integrity line, and the rest of the one the "
                                               "shorter lines above replaced");
            return true;
        }
    }
    return false;
}

// Transaction lines go through here: after a break in the numbering, a few
// are held back to see whether they only hold the numbers due in another
// order (lines swapped or one moved), which is then one finding.
void LedgerVerifier::feedTransaction(const AuditLine& line)
{
    if (!orderBlock.isEmpty()) {
        orderBlock.append(line);
        if (resolveOrderBlock())
            return;
        if (orderBlock.size() >= orderBlockLimit)
            flushOrderBlock();
        return;
    }
    const bool breaks = chain.known && chain.precision == Known::Exactly && !openEnd.active
        && line.transactionNumber != chain.number + 1;
    if (breaks) {
        chainBeforeBlock = chain;
        orderBlock.append(line);
        return;
    }
    checkTransactionLine(line, true);
}

// Whether the held lines hold exactly the numbers due, in another order,
// with totals that add up in the order of their numbers: one line-order
// finding, and the chain goes on after the block. The findings that checking
// them one by one would give are its consequences, named in it.
bool LedgerVerifier::resolveOrderBlock()
{
    const qint64 due = chainBeforeBlock.number + 1;
    const qsizetype count = orderBlock.size();
    if (count < 2)
        return false;
    QList<AuditLine> sorted = orderBlock;
    std::sort(sorted.begin(), sorted.end(),
              [](const AuditLine& a, const AuditLine& b) { return a.transactionNumber < b.transactionNumber; });
    qint64 total = chainBeforeBlock.total;
    for (qsizetype i = 0; i < count; ++i) {
        if (sorted.at(i).transactionNumber != due + i)
            return false;
        total += sorted.at(i).taxableAmount;
        if (sorted.at(i).totalTaxable != total)
            return false;
    }
    QJsonArray consequences;
    QJsonArray numbersFound;
    QJsonArray numbersDue;
    QStringList said;
    qint64 number = chainBeforeBlock.number;
    qint64 running = chainBeforeBlock.total;
    for (qsizetype i = 0; i < count; ++i) {
        const AuditLine& line = orderBlock.at(i);
        numbersFound.append(double(line.transactionNumber));
        numbersDue.append(double(due + i));
        if (line.transactionNumber != number + 1) {
            consequences.append(
                QJsonObject{{QStringLiteral("kind"), numberingKind}, {QStringLiteral("line"), double(line.number)}});
            said << QStringLiteral("numbering at line %1").arg(line.number);
        }
        if (line.totalTaxable != running + line.taxableAmount) {
            consequences.append(
                QJsonObject{{QStringLiteral("kind"), runningTotalKind}, {QStringLiteral("line"), double(line.number)}});
            said << QStringLiteral("running-total at line %1").arg(line.number);
        }
        number = line.transactionNumber;
        running = line.totalTaxable;
    }
    const AuditLine& first = orderBlock.first();
    const AuditLine& last = orderBlock.last();
    QStringList numbers;
    for (const AuditLine& line : std::as_const(orderBlock))
        numbers << QString::number(line.transactionNumber);
    addFinding(first.number, lineOrderKind, Severity::Error,
               QStringLiteral("lines %1 to %2 hold transactions %3 to %4 in the order %5: lines swapped or moved; "
                              "each line is genuine and the totals add up in the order of the numbers (checked one "
                              "by one, they would give: %6)")
                   .arg(first.number)
                   .arg(last.number)
                   .arg(due)
                   .arg(due + count - 1)
                   .arg(numbers.join(QStringLiteral(", ")), said.join(QStringLiteral(", "))),
               {{QStringLiteral("transactionNumbers"), numbersDue}},
               {{QStringLiteral("transactionNumbers"), numbersFound},
                {QStringLiteral("lastLine"), double(last.number)},
                {QStringLiteral("consequences"), consequences}});
    for (const AuditLine& line : std::as_const(orderBlock))
        checkSerialNumber(line.serialNumber, line.number, true);
    transactionLines += count;
    chain = {true, Known::Exactly, due + count - 1, total};
    openEnd.active = false;
    orderBlock.clear();
    return true;
}

// The held lines are checked one by one after all: the first is, and the
// others go through feedTransaction() again, where a later block may start.
void LedgerVerifier::flushOrderBlock()
{
    while (!orderBlock.isEmpty()) {
        const QList<AuditLine> held = orderBlock;
        orderBlock.clear();
        checkTransactionLine(held.first(), true);
        for (qsizetype i = 1; i < held.size(); ++i)
            feedTransaction(held.at(i));
    }
}

// What the library needs to find at the end of every file: a genuine
// integrity line with its line feed. An end that an interrupted write left,
// and that lost nothing, is a notice: the library reports it at the next
// transaction, or has moved on to a newer file.
void LedgerVerifier::finishFile()
{
    rememberSteadyLines();
    flushOrderBlock();
    const QString next = newestFile ? QStringLiteral("the next transaction reports it and closes the file")
                                    : QStringLiteral("the library moved on to the next file");
    const QString leftWhy = errorLog.fileLeft(currentFile);
    if (lineNumber == 0) {
        addFinding(0, fileEndKind, Severity::Notice,
                   QStringLiteral("the file is empty: it was started when power failed or the disk was full, before "
                                  "its header landed; the library started the next file"),
                   {}, {}, leftWhy);
        return;
    }
    if (headerStartOnly) {
        addFinding(1, headerKind, Severity::Notice,
                   QStringLiteral("the file holds only the start of a header line: it was started when power failed "
                                  "or the disk was full; the library started the next file"));
        return;
    }
    if (!damagedRun.isEmpty()) {
        const RunReading reading = readRun();
        if (reading.explained) {
            resolvePendingIntegrity(true);
            applyRun(reading);
            damagedRun.clear();
            addFinding(lineNumber, fileEndKind, Severity::Notice,
                       QStringLiteral("the file does not end with a valid integrity line: its last line is %1, as an "
                                      "interrupted write leaves it%2; %3")
                           .arg(reading.remnants.join(QStringLiteral("; ")), usedUpText(reading), next),
                       {}, {}, leftWhy);
            return;
        }
        resolvePendingIntegrity(false);
        const bool lineFeed = damagedRun.last().terminated;
        judgeRun();
        addFinding(lineNumber, fileEndKind, Severity::Error,
                   QStringLiteral("the file does not end with a valid integrity line: ")
                       + (lineFeed ? QStringLiteral("the last line is not a valid integrity line, and no interrupted "
                                                    "write leaves it")
                                   : QStringLiteral("the last line has no line feed and is no start of a line the "
                                                    "library writes there")),
                   {}, {}, leftWhy);
        return;
    }
    integrityAwaitingSuccessor = 0;
    if (previous == Place::Integrity && previousTerminated) {
        newestEndPasses = newestFile;
        return;
    }
    if (previous == Place::Transaction)
        openAtChain();
    QString reason;
    switch (previous) {
    case Place::Transaction:
        reason = QStringLiteral("its last line is a genuine transaction line whose integrity line never landed");
        break;
    case Place::Integrity:
        reason = QStringLiteral("its last line is a genuine integrity line whose line feed never landed");
        break;
    case Place::Report:
        reason = QStringLiteral("its last line is a report whose integrity line never landed");
        break;
    case Place::Header:
        reason = QStringLiteral("it holds its header only: its first integrity line never landed");
        break;
    default:
        reason = QStringLiteral("it holds no line of the ledger");
        break;
    }
    addFinding(lineNumber, fileEndKind, Severity::Notice,
               QStringLiteral("the file does not end with a valid integrity line: ") + reason + QStringLiteral("; ")
                   + next,
               {}, {}, leftWhy);
}

// What the library would write is judged with the ledger's serial number as
// known now: a line read before it was known expects the same one.
TornWrite::IntegrityExpectation LedgerVerifier::withSerial(TornWrite::IntegrityExpectation expected) const
{
    expected.serialKnown = serialKnown;
    expected.serialNumber = serialNumber;
    return expected;
}

TornWrite::TransactionExpectation LedgerVerifier::withSerial(TornWrite::TransactionExpectation expected) const
{
    expected.serialKnown = serialKnown;
    expected.serialNumber = serialNumber;
    return expected;
}

TornWrite::IntegrityExpectation LedgerVerifier::integrityExpected() const
{
    TornWrite::IntegrityExpectation expected;
    expected.serialKnown = serialKnown;
    expected.serialNumber = serialNumber;
    if (openEnd.active || !chain.known)
        return expected;
    expected.numberKnown = true;
    expected.transactionNumber = chain.number;
    expected.totalKnown = true;
    expected.totalTaxable = chain.total;
    return expected;
}

TornWrite::TransactionExpectation LedgerVerifier::transactionExpected() const
{
    TornWrite::TransactionExpectation expected;
    expected.serialKnown = serialKnown;
    expected.serialNumber = serialNumber;
    if (openEnd.active) {
        expected.number = openEnd.precision;
        expected.transactionNumber = openEnd.lowest + (openEnd.mayBeGivenAgain ? 0 : 1);
        expected.spread = batchNumbers + (openEnd.mayBeGivenAgain ? 1 : 0);
    } else if (chain.known) {
        expected.number = chain.precision;
        expected.transactionNumber = chain.number + 1;
    }
    return expected;
}

// After a genuine transaction line the library writes the integrity line of
// that line's counters, or the next transaction line.
TornWrite::IntegrityExpectation LedgerVerifier::integrityAfterTransaction(const AuditLine& line) const
{
    TornWrite::IntegrityExpectation expected;
    expected.serialKnown = serialKnown;
    expected.serialNumber = serialNumber;
    expected.numberKnown = true;
    expected.transactionNumber = line.transactionNumber;
    expected.totalKnown = true;
    expected.totalTaxable = line.totalTaxable;
    return expected;
}

TornWrite::TransactionExpectation LedgerVerifier::transactionAfterTransaction(const AuditLine& line) const
{
    TornWrite::TransactionExpectation expected;
    expected.serialKnown = serialKnown;
    expected.serialNumber = serialNumber;
    expected.number = Known::Exactly;
    expected.transactionNumber = line.transactionNumber + 1;
    return expected;
}

QString LedgerVerifier::usedUpText(const RunReading& reading) const
{
    if (!reading.numberUsedUp)
        return QString();
    const QString number = numberShown(reading.usedNumber, reading.usedPrecision);
    return reading.startCutShort
        ? QStringLiteral(" (its number %1 is used up, or given again to the next sale)").arg(number)
        : QStringLiteral(" (its number %1 is used up)").arg(number);
}

QString LedgerVerifier::numberShown(qint64 number, Known precision) const
{
    if (precision == Known::LastSevenDigits)
        return QStringLiteral("ending in %1").arg(number % modulus, 7, 10, QLatin1Char('0'));
    return QString::number(number);
}

// An edited line keeps its place in the chain: the lines after it are checked
// against what it says, so one edit gives findings on one or two lines only.
void LedgerVerifier::checkTransactionLine(const AuditLine& line, bool signatureValid)
{
    ++transactionLines;
    const qint64 number = line.transactionNumber;
    const qint64 total = line.totalTaxable;
    if (!signatureValid)
        addFinding(line.number, transactionSignatureKind, Severity::Error,
                   QStringLiteral("transaction %1: the signature does not match the line").arg(number), {},
                   {{QStringLiteral("signature"), QString::fromUtf8(line.signature)}});
    checkSerialNumber(line.serialNumber, line.number, signatureValid);
    if (openEnd.active)
        checkNumberAfterOpenEnd(line);
    else
        checkNumberAfterChain(line);
    chain = {true, Known::Exactly, number, total};
    openEnd.active = false;
}

void LedgerVerifier::checkNumberAfterChain(const AuditLine& line)
{
    if (!chain.known)
        return;
    const qint64 number = line.transactionNumber;
    const qint64 due = chain.number + 1;
    const bool fits =
        chain.precision == Known::Exactly ? number == due : number >= 0 && number % modulus == due % modulus;
    if (!fits) {
        const qint64 dueShown = chain.precision == Known::Exactly ? due : nearestWithDigits(due, number);
        addFinding(line.number, numberingKind, Severity::Error,
                   QStringLiteral("transaction number %1 follows %2; %3 was due")
                       .arg(number)
                       .arg(numberShown(chain.number, chain.precision), numberShown(due, chain.precision)),
                   {{QStringLiteral("transactionNumber"), double(dueShown)}},
                   {{QStringLiteral("transactionNumber"), double(number)}},
                   chain.precision == Known::Exactly && number > due ? errorLog.lastWriteFailure() : QString());
    }
    checkTotal(line, chain.total);
}

// After an open end the next number follows the lowest one the library may
// hold; one further on follows numbers the rest of a batch cut short used
// up (a warning: the ledger cannot tell them from lines removed), and the
// total before it is then not known.
void LedgerVerifier::checkNumberAfterOpenEnd(const AuditLine& line)
{
    const qint64 number = line.transactionNumber;
    const qint64 due = openEnd.lowest + 1;
    qint64 past = -1;
    if (openEnd.precision == Known::Exactly)
        past = number - due;
    else if (openEnd.precision == Known::LastSevenDigits && number >= 0)
        past = ((number - due) % modulus + modulus) % modulus;
    if (openEnd.precision == Known::No) {
        return;
    }
    if (openEnd.mayBeGivenAgain && past == (openEnd.precision == Known::Exactly ? -1 : modulus - 1)) {
        // The library did not read the start as one and gave its number again.
        checkTotal(line, chain.total);
        return;
    }
    if (past < 0 || past > batchNumbers) {
        addFinding(line.number, numberingKind, Severity::Error,
                   QStringLiteral("transaction number %1 follows the end an interrupted write left at %2; %3 was "
                                  "due, or one of the %4 after it that the rest of a batch may have used up")
                       .arg(number)
                       .arg(numberShown(openEnd.lowest, openEnd.precision), numberShown(due, openEnd.precision))
                       .arg(batchNumbers),
                   {{QStringLiteral("transactionNumber"),
                     double(openEnd.precision == Known::Exactly ? due : nearestWithDigits(due, number))}},
                   {{QStringLiteral("transactionNumber"), double(number)}});
        return;
    }
    if (past > 0) {
        addFinding(line.number, numberingKind, Severity::Warning,
                   QStringLiteral("transaction number %1 follows the end an interrupted write left at %2: the %3 "
                                  "numbers between were used up by the rest of a batch cut short, or lines were "
                                  "removed")
                       .arg(number)
                       .arg(numberShown(openEnd.lowest, openEnd.precision))
                       .arg(past),
                   {{QStringLiteral("transactionNumber"), double(number - past)}},
                   {{QStringLiteral("transactionNumber"), double(number)}}, errorLog.lastWriteFailure());
        return;
    }
    if (openEnd.totalKnown)
        checkTotal(line, chain.total);
}

void LedgerVerifier::checkTotal(const AuditLine& line, qint64 previousTotal)
{
    const qint64 amount = line.taxableAmount;
    const qint64 total = line.totalTaxable;
    if (total == previousTotal + amount)
        return;
    addFinding(line.number, runningTotalKind, Severity::Error,
               QStringLiteral("transaction %1: total %2 is not the previous total %3 plus the amount %4 (%5)")
                   .arg(line.transactionNumber)
                   .arg(total)
                   .arg(previousTotal)
                   .arg(amount)
                   .arg(previousTotal + amount),
               {{QStringLiteral("totalTaxable"), double(previousTotal + amount)}},
               {{QStringLiteral("totalTaxable"), double(total)}, {QStringLiteral("taxableAmount"), double(amount)}});
}

// A genuine integrity line shows the counters of the line before it. A line
// that shows other counters is reported, and the chain goes on from what it
// shows: the library's next transaction follows it too. After a transaction
// cut short, it may show any number of the batch that line was part of, and
// any total.
void LedgerVerifier::checkIntegrityLine(const AuditLine& line)
{
    checkIntegritySerial(line.serialField, line.number);
    const QString text = line.text();
    const QString serial = QString::fromLatin1(rightTrimmed(line.serialField));
    const auto shows = [&](qint64 number, qint64 total) {
        return LedgerFormat::fitsLedgerInteger(number) && LedgerFormat::integrityLineShowsTotal(total)
            && text == LedgerFormat::composeIntegrityLine(signer, serial, int(total), int(number));
    };
    const qint64 digits = line.shownNumber;
    const auto resync = [&]() {
        chain.known = true;
        chain.precision = line.sevenDigits ? Known::LastSevenDigits : Known::Exactly;
        chain.number = line.sevenDigits ? lastDigitsStandIn(digits) : digits;
        chain.total = line.totalTaxable;
        openEnd.active = false;
    };
    if (openEnd.active) {
        checkIntegrityAfterOpenEnd(line, shows);
        return;
    }
    if (chain.known) {
        if (shows(chain.number, chain.total))
            return;
        addFinding(line.number, integrityCountersKind, Severity::Error,
                   QStringLiteral("the integrity line shows transaction %1, total %2, but the ledger up to here ends "
                                  "at %3")
                       .arg(QString::fromLatin1(line.bytes.mid(28, 7)).trimmed(),
                            LedgerFormat::renderAmount(int(line.totalTaxable)),
                            countersText(chain.number, chain.total)),
                   countersJson(chain.number, chain.total), countersJson(digits, line.totalTaxable));
    }
    resync();
}

// After an open end, an integrity line (the repair's, or the first of the
// next file) shows the counters the library held: the lowest number of the
// open end, or one of the next ones that the rest of a batch cut short used
// up (a warning), with any total unless nothing was cut short.
void LedgerVerifier::checkIntegrityAfterOpenEnd(const AuditLine& line, const std::function<bool(qint64, qint64)>& shows)
{
    const qint64 digits = line.shownNumber;
    const qint64 lowest = openEnd.lowest;
    const Known precision = openEnd.precision;
    const auto take = [&](qint64 number, Known numberPrecision) {
        chain = {true, numberPrecision, number, line.totalTaxable};
        openEnd.active = false;
    };
    if (precision == Known::No) {
        take(line.sevenDigits ? lastDigitsStandIn(digits) : digits,
             line.sevenDigits ? Known::LastSevenDigits : Known::Exactly);
        return;
    }
    // The smallest number from lowest on with the digits shown.
    const qint64 past = precision == Known::Exactly && !line.sevenDigits
        ? digits - lowest
        : ((digits - lowest % modulus) % modulus + modulus) % modulus;
    const qint64 number = lowest + past;
    if (openEnd.mayBeGivenAgain && shows(chain.number, chain.total)) {
        // The library did not read the start as one: its counters stayed.
        take(chain.number, chain.precision);
        return;
    }
    if (past >= 0 && past <= batchNumbers && shows(number, line.totalTaxable)) {
        if (past == 0 && openEnd.totalKnown && line.totalTaxable != chain.total) {
            addFinding(line.number, integrityCountersKind, Severity::Error,
                       QStringLiteral("the integrity line shows transaction %1, total %2, but the ledger up to here "
                                      "ends at %3")
                           .arg(numberShown(number, precision), LedgerFormat::renderAmount(int(line.totalTaxable)),
                                countersText(chain.number, chain.total)),
                       countersJson(chain.number, chain.total), countersJson(digits, line.totalTaxable));
        } else if (past > 0) {
            addFinding(line.number, numberingKind, Severity::Warning,
                       QStringLiteral("the integrity line shows transaction %1 after the end an interrupted write "
                                      "left at %2: the %3 numbers between were used up by the rest of a batch cut "
                                      "short, or lines were removed")
                           .arg(numberShown(number, precision), numberShown(lowest, precision))
                           .arg(past),
                       {{QStringLiteral("transactionNumber"), double(lowest)}},
                       {{QStringLiteral("transactionNumber"), double(digits)}}, errorLog.lastWriteFailure());
        }
        take(number, precision);
        return;
    }
    addFinding(line.number, integrityCountersKind, Severity::Error,
               QStringLiteral("the integrity line shows transaction %1, but the end an interrupted write left at %2 "
                              "leaves %2 to %3 for it")
                   .arg(QString::fromLatin1(line.bytes.mid(28, 7)).trimmed(), numberShown(lowest, precision),
                        numberShown(lowest + batchNumbers, precision)),
               {{QStringLiteral("transactionNumber"), double(lowest)}}, countersJson(digits, line.totalTaxable));
    take(line.sevenDigits ? lastDigitsStandIn(digits) : digits,
         line.sevenDigits ? Known::LastSevenDigits : Known::Exactly);
}

// Every line carries the device's serial number: the first one the ledger
// shows, or the one given with --serial.
void LedgerVerifier::checkSerialNumber(const QByteArray& lineSerial, qint64 lineNumber, bool genuine)
{
    if (!serialKnown) {
        // A damaged line's serial number may be the damage: it is compared
        // once one is known, and never taken as the ledger's.
        if (!genuine)
            return;
        serialKnown = true;
        serialNumber = lineSerial;
        serialPlace = QStringLiteral("%1:%2").arg(FileNames::shown(currentFile)).arg(lineNumber);
        return;
    }
    if (lineSerial == serialNumber)
        return;
    addFinding(lineNumber, serialNumberKind, Severity::Error,
               QStringLiteral("the line shows serial number \"%1\", the ledger's is \"%2\" (%3)")
                   .arg(serialText(lineSerial), serialText(serialNumber), serialPlace),
               {{QStringLiteral("serialNumber"), serialText(serialNumber)}},
               {{QStringLiteral("serialNumber"), serialText(lineSerial)}}, errorLog.serialNumberChanged());
}

// An integrity line's serial field holds the serial number padded with
// spaces to 15 bytes.
void LedgerVerifier::checkIntegritySerial(const QByteArray& field, qint64 lineNumber)
{
    if (!serialKnown || field != paddedSerial(serialNumber))
        checkSerialNumber(rightTrimmed(field), lineNumber, true);
}

// The end of the ledger is where its counters stand after the last line of
// the newest file that carries them; a transaction cut short at the very end
// used up one more number (the rest of its batch perhaps more), which the
// backup file then holds.
bool LedgerVerifier::checkBackup()
{
    backupPath = BackupFile::path(options.backupDirectory);
    currentFile = backupPath.mid(backupPath.lastIndexOf(QLatin1Char('/')) + 1);
    if (!LedgerReading::readBackupFile(backupPath, backup, error))
        return false;
    backupSha256 = backup.sha256;
    const QJsonObject foundValues{{QStringLiteral("content"), LedgerReading::describeBackupContent(backup)},
                                  {QStringLiteral("bytes"), double(backup.size)},
                                  {QStringLiteral("transactionNumber"), backup.transactionNumber},
                                  {QStringLiteral("totalTaxable"), backup.totalTaxable}};
    const QJsonObject expected = chain.known && !openEnd.active && chain.precision == Known::Exactly
        ? countersJson(chain.number, chain.total)
        : QJsonObject();
    if (!backup.exists) {
        addFinding(0, backupKind, Severity::Error,
                   QStringLiteral("there is no backup file in %1").arg(FileNames::shown(options.backupDirectory)),
                   expected, {{QStringLiteral("content"), QStringLiteral("missing")}});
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
    const qint64 stored = backup.transactionNumber;
    if (openEnd.active) {
        checkBackupAfterOpenEnd(foundValues);
        return true;
    }
    if (!chain.known) {
        addFinding(0, backupKind, Severity::Warning,
                   QStringLiteral("the ledger holds no counters to compare the backup file with"), expected,
                   foundValues);
        return true;
    }
    qint64 end = chain.number;
    if (chain.precision == Known::LastSevenDigits) {
        end = nearestWithDigits(chain.number, stored);
        chain = {true, Known::Exactly, end, chain.total};
    }
    if (stored == end && backup.totalTaxable == chain.total)
        return true;
    // The backup file is written before a batch's lines: a power cut between
    // the two leaves it ahead of the ledger by the numbers of at most one
    // batch, whatever its total, and the next start takes the ledger's
    // counters and rewrites it. Further ahead of a ledger that ends as the
    // library leaves it before a request, numbers of requests that failed
    // before their line landed (in earlier versions), or lines gone, explain
    // it; ahead of any other end, nothing but lost lines does.
    const bool ahead = stored > end;
    if (ahead && stored - end <= batchNumbers) {
        addFinding(0, backupKind, Severity::Notice,
                   QStringLiteral("the backup file holds %1, %2 ahead of the ledger's end at %3: what a power cut "
                                  "between the backup file's write and the lines of at most one batch leaves; the "
                                  "next start takes the ledger's counters")
                       .arg(countersText(stored, backup.totalTaxable))
                       .arg(stored - end)
                       .arg(countersText(end, chain.total)),
                   countersJson(end, chain.total), foundValues);
        return true;
    }
    QString why;
    if (stored == end)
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
                   .arg(countersText(stored, backup.totalTaxable), countersText(end, chain.total), why),
               countersJson(end, chain.total), foundValues, ahead ? errorLog.lastWriteFailure() : QString());
    return true;
}

// The backup file was written before the lines of the batch the interrupted
// write was part of: it holds the open end's lowest number, or a later one
// of that batch (a notice: lines removed at the end would leave the same);
// or the counters the next start held and rewrote it with.
void LedgerVerifier::checkBackupAfterOpenEnd(const QJsonObject& foundValues)
{
    const qint64 stored = backup.transactionNumber;
    const qint64 lowest = openEnd.lowest;
    if (openEnd.precision == Known::No)
        return;
    const qint64 past =
        openEnd.precision == Known::Exactly ? stored - lowest : ((stored - lowest) % modulus + modulus) % modulus;
    const QJsonObject expected{
        {QStringLiteral("transactionNumber"),
         double(openEnd.precision == Known::Exactly ? lowest : nearestWithDigits(lowest, stored))}};
    if (openEnd.mayBeGivenAgain && past == (openEnd.precision == Known::Exactly ? -1 : modulus - 1)
        && backup.totalTaxable == chain.total)
        return; // the library did not read the start as one, and rewrote the backup file with its counters
    if (past == 0) {
        if (openEnd.totalKnown && backup.totalTaxable != chain.total)
            addFinding(0, backupKind, Severity::Error,
                       QStringLiteral("the backup file holds %1, but the ledger ends at %2: another total at the same "
                                      "number (edited, or from another device)")
                           .arg(countersText(stored, backup.totalTaxable), countersText(stored, chain.total)),
                       countersJson(stored, chain.total), foundValues);
        return;
    }
    if (past > 0 && past <= batchNumbers) {
        addFinding(0, backupKind, Severity::Notice,
                   QStringLiteral("the backup file holds %1, %2 past the end an interrupted write left at %3: what a "
                                  "power cut between the backup file's write and the lines of at most one batch "
                                  "leaves (or lines at the end are gone); the next start takes the ledger's "
                                  "counters")
                       .arg(countersText(stored, backup.totalTaxable),
                            plural(past, QStringLiteral("number"), QStringLiteral("numbers")),
                            numberShown(lowest, openEnd.precision)),
                   expected, foundValues, errorLog.lastWriteFailure());
        return;
    }
    const bool behind = openEnd.precision == Known::Exactly && past < 0;
    addFinding(0, backupKind, Severity::Error,
               QStringLiteral("the backup file holds %1, but the ledger ends where an interrupted write left it at "
                              "%2: %3")
                   .arg(countersText(stored, backup.totalTaxable), numberShown(lowest, openEnd.precision),
                        behind ? QStringLiteral("the backup file is behind it (rolled back, or from another device)")
                               : QStringLiteral("more numbers past it than a batch can have used: lines at the end "
                                                "are gone")),
               expected, foundValues);
}

// Under another salt every signature fails; one finding says so first, so
// that the thousands after it read as what they probably are.
void LedgerVerifier::reportSaltMismatch()
{
    if (signaturesChecked <= 0 || signaturesFailed != signaturesChecked)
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
                                const QJsonObject& expected, const QJsonObject& foundValues,
                                const QString& errorLogEntry)
{
    Finding finding;
    finding.file = currentFile;
    finding.line = line;
    finding.kind = kind;
    finding.severity = severity;
    finding.message = message;
    finding.expected = expected;
    finding.found = foundValues;
    finding.errorLogEntry = errorLogEntry;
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
    // The amount is rendered from an int. A damaged or edited line may carry a larger total, which
    // is then printed as a plain number with its unit instead of being narrowed.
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

QString LedgerVerifier::textReport(bool findingsOnly) const
{
    QString text;
    if (!findingsOnly) {
        text +=
            QStringLiteral("Ledger directory: %1\n").arg(FileNames::shown(QDir::toNativeSeparators(ledgerDirectory)));
        for (const FileEvidence& file : files)
            text += QStringLiteral("  %1: %2\n")
                        .arg(FileNames::shown(file.name),
                             plural(file.lines, QStringLiteral("line"), QStringLiteral("lines")));
        if (!backupPath.isEmpty() && LedgerReading::backupUsable(backup))
            text += QStringLiteral("Backup file: %1: %2\n")
                        .arg(FileNames::shown(backupPath), countersText(backup.transactionNumber, backup.totalTaxable));
        for (const Section& section : sections)
            text += section.text;
    }
    for (const Finding& finding : found.kept()) {
        const QString place = finding.line > 0
            ? QStringLiteral("%1:%2").arg(FileNames::shown(finding.file)).arg(finding.line)
            : FileNames::shown(finding.file);
        text += QStringLiteral("%1: %2: %3: %4\n")
                    .arg(place, Finding::severityName(finding.severity), finding.kind,
                         FileNames::printable(finding.message));
        if (!finding.errorLogEntry.isEmpty())
            text += QStringLiteral("  the error log says: %1\n").arg(FileNames::printable(finding.errorLogEntry));
    }
    if (found.omitted() > 0)
        text += QStringLiteral("... %1 not shown (--max-findings %2)\n")
                    .arg(plural(found.omitted(), QStringLiteral("more finding"), QStringLiteral("more findings")))
                    .arg(options.maxFindings);
    if (findingsOnly)
        return text;
    for (const QString& what : unchecked())
        text += QStringLiteral("Not checked: %1.\n").arg(what);
    text += plural(transactionLines, QStringLiteral("transaction line"), QStringLiteral("transaction lines"));
    if (chain.known)
        text += QStringLiteral("; the ledger ends at ")
            + countersText(chain.precision == Known::LastSevenDigits ? chain.number % modulus : chain.number,
                           chain.total)
            + (chain.precision == Known::LastSevenDigits
                   ? QStringLiteral(" (its number known by its last seven digits)")
                   : QString());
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

// What the audit could not check, said rather than left to silence.
QStringList LedgerVerifier::unchecked() const
{
    QStringList what;
    if (options.backupDirectory.isEmpty())
        what << QStringLiteral("the end of the ledger against the backup file (no --backup-dir): lines removed from "
                               "the end of the newest file, or a newest file removed, cannot be seen");
    if (firstFileMissing)
        what << QStringLiteral("the numbering and the totals before the first line that shows counters: %1 is "
                               "missing")
                    .arg(LedgerDirectory::fileName(0));
    if (chain.known && chain.precision == Known::LastSevenDigits)
        what << QStringLiteral("the digits of the last transaction number before its last seven: the ledger shows "
                               "them in no line after its last integrity line");
    return what;
}

QByteArray LedgerVerifier::jsonReport(QJsonDocument::JsonFormat format) const
{
    QJsonObject report{
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("schemaMinorVersion"), schemaMinorVersion},
        {QStringLiteral("tool"), ToolVersion::json()},
        {QStringLiteral("command"), QStringLiteral("verify")},
        {QStringLiteral("ledgerDirectory"), ledgerDirectory},
        {QStringLiteral("auditedAt"), auditedAt.toString(Qt::ISODate)},
        {QStringLiteral("strict"), options.strict},
        {QStringLiteral("serialNumber"), serialKnown ? QJsonValue(serialText(serialNumber)) : QJsonValue()}};
    QJsonArray fileArray;
    for (const FileEvidence& file : files)
        fileArray.append(QJsonObject{{QStringLiteral("file"), file.name},
                                     {QStringLiteral("lines"), double(file.lines)},
                                     {QStringLiteral("bytes"), double(file.bytes)},
                                     {QStringLiteral("sha256"), QString::fromLatin1(file.sha256)}});
    report.insert(QStringLiteral("files"), fileArray);
    report.insert(QStringLiteral("transactionLines"), double(transactionLines));
    const bool lastDigits = chain.known && chain.precision == Known::LastSevenDigits;
    report.insert(QStringLiteral("lastTransactionNumber"),
                  chain.known ? QJsonValue(double(lastDigits ? chain.number % modulus : chain.number)) : QJsonValue());
    report.insert(QStringLiteral("lastTransactionNumberByLastDigits"), lastDigits);
    report.insert(QStringLiteral("lastTotalTaxable"), chain.known ? QJsonValue(double(chain.total)) : QJsonValue());
    if (!backupPath.isEmpty()) {
        QJsonObject backupObject = LedgerReading::backupJson(backupPath, backup);
        backupObject.insert(QStringLiteral("sha256"),
                            backup.exists ? QJsonValue(QString::fromLatin1(backup.sha256)) : QJsonValue());
        report.insert(QStringLiteral("backup"), backupObject);
    } else {
        report.insert(QStringLiteral("backup"), QJsonValue());
    }
    for (const Section& section : sections)
        report.insert(section.key, section.json);
    report.insert(QStringLiteral("errorLog"),
                  QJsonObject{{QStringLiteral("file"), ErrorLog::fileName},
                              {QStringLiteral("exists"), errorLog.exists()},
                              {QStringLiteral("bytes"), double(errorLog.size())},
                              {QStringLiteral("sha256"),
                               errorLog.exists() ? QJsonValue(QString::fromLatin1(errorLog.sha256())) : QJsonValue()},
                              {QStringLiteral("entries"), double(errorLog.entries())}});
    QJsonArray uncheckedArray;
    for (const QString& what : unchecked())
        uncheckedArray.append(what);
    report.insert(QStringLiteral("unchecked"), uncheckedArray);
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
    return QJsonDocument(report).toJson(format);
}

QByteArray LedgerVerifier::jsonError(const QString& ledgerDirectory, const QString& message,
                                     QJsonDocument::JsonFormat format)
{
    const QJsonObject report{{QStringLiteral("schemaVersion"), schemaVersion},
                             {QStringLiteral("schemaMinorVersion"), schemaMinorVersion},
                             {QStringLiteral("tool"), ToolVersion::json()},
                             {QStringLiteral("command"), QStringLiteral("verify")},
                             {QStringLiteral("ledgerDirectory"), ledgerDirectory},
                             {QStringLiteral("error"), message},
                             {QStringLiteral("exitCode"), 2}};
    return QJsonDocument(report).toJson(format);
}
