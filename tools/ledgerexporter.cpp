// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerexporter.h"

#include "auditline.h"
#include "ledgerdirectoryscan.h"
#include "ledgerfilereader.h"

#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

namespace {
// Turns the transaction lines of a ledger directory into CSV rows, JSON objects or records for a
// sink. run() lists the files, gathers the union of their host columns, announces it as a header
// row or through the sink's begin(), and then hands the files one by one to exportFile(). With a
// number range, exportFile() first probes the file's two ends and bisects to a starting line
// before it streams. Accepted lines become an ExportRecord, which writeRecord() counts and passes
// on by format. allColumns has to be complete before the first record goes out, since CSV rows are
// laid out by it.
constexpr int headerReadLimit = 64 * 1024;
constexpr qint64 progressEveryLines = 4096;

const QString fileColumn = QStringLiteral("file");
const QString lineColumn = QStringLiteral("line");
const QString offsetColumn = QStringLiteral("offset");
const QString numberColumn = QStringLiteral("number");
const QString serialColumn = QStringLiteral("serialNumber");
const QString unmatchedColumn = QStringLiteral("unmatchedFields");
const QString matchColumn = QStringLiteral("fieldsMatchHeader");
const QString amountColumn = QStringLiteral("amount");
const QString totalColumn = QStringLiteral("total");
const QString signatureColumn = QStringLiteral("signatureValid");
const QString fieldsKey = QStringLiteral("fields");

// The export's own columns, which a host column never takes the name of.
QStringList exportColumns()
{
    // offset and fields are reserved although the CSV table has no such columns, so a host column
    // gets the same name in CSV, JSON Lines and a sink.
    return {fileColumn,  lineColumn,   offsetColumn, numberColumn,    serialColumn, unmatchedColumn,
            matchColumn, amountColumn, totalColumn,  signatureColumn, fieldsKey};
}

// A line is read whole into memory only up to this; a longer one is no
// ledger line (as the verifier's reader cuts it).
constexpr qint64 probeWindow = qint64(256) * 1024;
// The search narrows the start down to this many bytes, then streams.
constexpr qint64 seekGranule = qint64(64) * 1024;
constexpr qint64 tailWindow = qint64(64) * 1024;

// The number of a line when it is a transaction line of this protocol.
bool transactionNumber(const QByteArray& bytes, qint64& number)
{
    LedgerFormat::TransactionFields fields;
    qint64 value = 0;
    const QString text = LedgerFormat::decodeStoredLine(bytes);
    // The amount and the total are parsed only to see that they are canonical integers, and value
    // is thrown away. exportFile() puts the same three numbers to the same test, so a line with a
    // malformed amount neither steers the search nor gets exported.
    return LedgerFormat::parseTransactionLine(text, fields) && fields.protocol.toUtf8() == LineShapes::protocolTag()
        && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number)
        && LedgerFormat::parseCanonicalInteger(fields.taxableAmount, value)
        && LedgerFormat::parseCanonicalInteger(fields.totalTaxable, value);
}

QString booleanText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

LedgerExporter::LedgerExporter(const QString& ledgerDirectory, const Options& options)
    : ledgerDirectory(ledgerDirectory)
    , options(options)
{
}

QString LedgerExporter::uniqueName(const QString& name, const QStringList& taken, bool caseInsensitive)
{
    const Qt::CaseSensitivity sensitivity = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    QString candidate = name;
    // The suffix is always put on the original name, not on the last candidate: with "Qty" and
    // "Qty (2)" taken, the result is "Qty (3)", not "Qty (2) (2)".
    for (int copy = 2; taken.contains(candidate, sensitivity); ++copy)
        candidate = QStringLiteral("%1 (%2)").arg(name).arg(copy);
    return candidate;
}

QStringList LedgerExporter::hostColumns(const QString& headerLine, bool caseInsensitive)
{
    if (!LedgerFormat::isHeaderLine(headerLine))
        return {};
    const QStringList parts = headerLine.split(LedgerFormat::fieldSeparator, Qt::KeepEmptyParts);
    const QStringList names = parts.mid(LedgerFormat::fixedFrontFields,
                                        parts.size() - LedgerFormat::fixedFrontFields - LedgerFormat::fixedBackFields);
    QStringList unique;
    // Starting from the export's own names keeps a host column "amount" from colliding with the
    // amount cell: it becomes "amount (2)". Names already handed out join the list, so a header
    // with Qty twice yields "Qty" and "Qty (2)". That uniqueness is what lets writeCsv() look a
    // field up by column name.
    QStringList taken = exportColumns();
    for (const QString& name : names) {
        const QString candidate = uniqueName(name, taken, caseInsensitive);
        unique << candidate;
        taken << candidate;
    }
    return unique;
}

QByteArray LedgerExporter::csvField(const QString& value)
{
    QByteArray bytes = value.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n'))
        return bytes;
    // Quotes are doubled before the outer pair is added, or the outer pair would be doubled too:
    // 5" pipe becomes "5"" pipe".
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

QByteArray LedgerExporter::csvText(const QString& value) const
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // A signed number ("-1", "+2,50") is read as a number, not run: it
    // stays as it is.
    static const QRegularExpression plainNumber(QStringLiteral("^[+-][0-9]+([.,][0-9]+)?$"));
    if (options.keepFormulas || value.isEmpty() || !formulaStarts.contains(value.at(0))
        || plainNumber.match(value).hasMatch())
        return csvField(value);
    // The apostrophe goes in before the CSV quoting, so it ends up inside the quotes: =A1,B1
    // becomes "'=A1,B1". A text such as -1+2 is no plain number and is prefixed as well, while -1
    // is not.
    return csvField(QLatin1Char('\'') + value);
}

bool LedgerExporter::run()
{
    LedgerDirectoryScan scan(ledgerDirectory);
    if (!scan.scan()) {
        error = scan.errorString();
        return false;
    }
    if (scan.ledgerFiles().isEmpty()) {
        error = QStringLiteral("no ledger files in %1").arg(ledgerDirectory);
        return false;
    }
    qint64 totalBytes = 0;
    for (const LedgerDirectoryScan::LedgerFile& file : scan.ledgerFiles()) {
        // ledgerFiles and fileSizes are parallel lists: the same position in both means the same
        // file, which the loop below relies on for its progress offsets.
        ledgerFiles.append({file.index, file.name});
        fileSizes.append(file.size);
        totalBytes += file.size;
    }
    if (!collectColumns())
        return false;
    if (options.format == Format::Sink) {
        if (!options.sink->begin(allColumns)) {
            error = options.sink->errorString();
            return false;
        }
    } else {
        writeHeaderRow();
    }
    qint64 bytesBefore = 0;
    // exportFile() sets this once it meets a number past options.to. The later files are then not
    // opened for records, and the run still counts as a success.
    bool stop = false;
    for (int i = 0; i < ledgerFiles.size() && !stop; ++i) {
        if (!exportFile(ledgerFiles.at(i).first, ledgerFiles.at(i).second, bytesBefore, totalBytes, stop))
            return false;
        bytesBefore += fileSizes.at(i);
    }
    return true;
}

// One table for every file: the union of their host columns. Only the
// headers are read here.
bool LedgerExporter::collectColumns()
{
    for (const auto& file : ledgerFiles) {
        LedgerFileReader reader;
        QByteArray header;
        // The path is built from the index, not from the scanned name; the name only labels
        // records and progress.
        if (!reader.open(LedgerDirectory::filePath(ledgerDirectory, file.first))
            || !reader.readFirstLine(headerReadLimit, header)) {
            error = reader.errorString();
            return false;
        }
        for (const QString& column : hostColumns(LedgerFormat::decodeStoredLine(header))) {
            // Columns are merged by exact name: files with Qty, Note and then Note, Price give
            // Qty, Note, Price. A file that lacks one of them leaves that CSV cell empty.
            if (!allColumns.contains(column))
                allColumns << column;
        }
    }
    return true;
}

void LedgerExporter::writeHeaderRow()
{
    if (options.format != Format::Csv)
        return;
    QList<QByteArray> cells;
    // The cell order here must stay the same as in writeCsv(), which builds its rows separately.
    // Host names go through csvText() because they are host text too, whereas the fixed names need
    // no formula check.
    for (const QString& column : {fileColumn, lineColumn, numberColumn, serialColumn})
        cells << csvField(column);
    for (const QString& column : allColumns)
        cells << csvText(column);
    for (const QString& column : {unmatchedColumn, matchColumn, amountColumn, totalColumn, signatureColumn})
        cells << csvField(column);
    options.write(cells.join(',') + "\r\n");
}

// The first transaction line that starts at or after at (the start of the
// line at at itself only when at begins a line) and before limit: its start
// and number. Only a window of the file is read; false when it holds none.
bool LedgerExporter::transactionFrom(LedgerFileReader& reader, qint64 at, qint64 limit, qint64& lineStart,
                                     qint64& number)
{
    // Reading begins one byte early so that a line starting exactly at at is not lost. With at 100
    // and a line feed at byte 99, base is 99, the line feed is found at window index 0, and the
    // search starts at index 1, which is byte 100 again. In the middle of a line, the same step
    // skips to the next line.
    const qint64 base = qMax<qint64>(0, at - 1);
    QByteArray window;
    if (!reader.readAt(base, qMin(probeWindow, qMax<qint64>(0, limit - base)), window)) {
        error = reader.errorString();
        return false;
    }
    qsizetype start = 0;
    if (at > 0) {
        const qsizetype lineFeed = window.indexOf('\n');
        // Returning false with error empty means that nothing was found; a failed read returns
        // false with error set. Callers have to test error to tell the two apart.
        if (lineFeed < 0)
            return false;
        start = lineFeed + 1;
    }
    for (;;) {
        const qsizetype lineFeed = window.indexOf('\n', start);
        if (lineFeed < 0 || base + start >= limit)
            return false;
        // Probed lines count towards linesRead() too, so a line that is probed and later streamed
        // is counted twice.
        ++readLines;
        if (transactionNumber(window.mid(start, lineFeed - start), number)) {
            lineStart = base + start;
            return true;
        }
        start = lineFeed + 1;
    }
}

// The number of the last transaction line in the file's tail.
bool LedgerExporter::lastTransaction(LedgerFileReader& reader, qint64 dataStart, bool& found, qint64& number)
{
    found = false;
    // The tail never reaches back into the header line. In a file shorter than the window it
    // starts at dataStart, where the first piece is a whole line and is kept.
    const qint64 start = qMax(dataStart, reader.size() - tailWindow);
    QByteArray tail;
    if (!reader.readAt(start, reader.size() - start, tail)) {
        error = reader.errorString();
        return false;
    }
    QList<QByteArray> lines = tail.split('\n');
    // The first piece may be the end of a longer line.
    if (start > dataStart && !lines.isEmpty())
        lines.removeFirst();
    // Going backwards skips the empty piece after a final line feed and any trailing lines that
    // are not transactions. When the tail holds no transaction, found stays false, and
    // exportFile() then does not pass the file over.
    for (qsizetype i = lines.size() - 1; i >= 0 && !found; --i) {
        ++readLines;
        found = transactionNumber(lines.at(i), number);
    }
    return true;
}

// The start of the line the records from options.from on begin at, or
// before: every transaction line before it has a smaller number, if the
// numbers rise.
bool LedgerExporter::seekStart(LedgerFileReader& reader, qint64 dataStart, qint64& start)
{
    qint64 low = dataStart;
    qint64 high = reader.size();
    // low is always the start of a line whose predecessors are all below options.from, provided
    // the numbers rise. The loop ends because high drops to middle or low moves to a line at or
    // after middle. What is left, at most 64 KiB between the two, is streamed and filtered by
    // exportFile().
    while (high - low > seekGranule) {
        const qint64 middle = low + (high - low) / 2;
        qint64 lineStart = 0;
        qint64 number = 0;
        const bool found = transactionFrom(reader, middle, high, lineStart, number);
        if (!error.isEmpty())
            return false;
        // Finding nothing is treated like a number that is too high: the start then lies earlier
        // than needed, which costs some reading but loses no record. For example, with from 500, a
        // probe that meets 480 moves low to that line, and one that meets 500 moves high to
        // middle.
        if (!found || number >= options.from)
            high = middle;
        else
            low = lineStart;
    }
    start = low;
    return true;
}

bool LedgerExporter::exportFile(int index, const QString& name, qint64 bytesBefore, qint64 totalBytes, bool& stop)
{
    LedgerFileReader reader;
    if (!reader.open(LedgerDirectory::filePath(ledgerDirectory, index))) {
        error = reader.errorString();
        return false;
    }
    SignatureStrategy1 signer;
    QByteArray bytes;
    bool cut = false;
    QByteArray header;
    if (!reader.readFirstLine(int(probeWindow), header)) {
        error = reader.errorString();
        return false;
    }
    const QStringList columns = hostColumns(LedgerFormat::decodeStoredLine(header));
    // The added 1 steps over the header's line feed. The minimum keeps the offset within a file
    // that ends without one, or that is empty.
    const qint64 dataStart = qMin<qint64>(header.size() + 1, reader.size());
    const bool ranged = options.from > 0 || options.to >= 0;
    qint64 start = 0;
    if (ranged) {
        // The file's first and last numbers say whether it holds any of the
        // range at all.
        qint64 first = 0;
        qint64 firstStart = 0;
        bool lastFound = false;
        qint64 last = 0;
        // Both ends are probed before streaming. With to 200, a file starting at 201 ends the
        // whole export; with from 100, a file whose last number is 99 is passed over and the next
        // one is tried. An end that could not be found decides nothing, and the file is read.
        const bool firstFound = transactionFrom(reader, dataStart, reader.size(), firstStart, first);
        if (!error.isEmpty() || !lastTransaction(reader, dataStart, lastFound, last))
            return false;
        if (firstFound && options.to >= 0 && first > options.to) {
            stop = true;
            return true;
        }
        if (lastFound && last < options.from)
            return true;
        start = dataStart;
        // The search is needed only when the file starts below the range; otherwise streaming from
        // the first data line is already right.
        if (options.from > 0 && firstFound && first < options.from && !seekStart(reader, dataStart, start))
            return false;
    }
    // Lines are counted only when the file is read from its start.
    const bool counted = start <= dataStart;
    // Starting at 1 when the header is already behind makes the first line read number 2. After a
    // seek further in, the count is meaningless, but it still keeps the header test below from
    // dropping a data line.
    qint64 lineNumber = start == 0 ? 0 : 1;
    if (start > 0 && !reader.seek(start)) {
        error = reader.errorString();
        return false;
    }
    qint64 offset = start;
    while (reader.nextLine(bytes, cut)) {
        ++lineNumber;
        ++readLines;
        const qint64 lineOffset = offset;
        // position() is already past the line and its line feed, so it is the next line's start;
        // this line's own start had to be saved first.
        offset = reader.position();
        if (options.progress && readLines % progressEveryLines == 0)
            options.progress(name, bytesBefore + reader.position(), totalBytes);
        if (lineNumber == 1)
            continue;
        const QString text = LedgerFormat::decodeStoredLine(bytes);
        LedgerFormat::TransactionFields fields;
        ExportRecord record;
        if (!LedgerFormat::parseTransactionLine(text, fields) || fields.protocol != signer.version()
            || !LedgerFormat::parseCanonicalInteger(fields.transactionNumber, record.number)
            || !LedgerFormat::parseCanonicalInteger(fields.taxableAmount, record.amount)
            || !LedgerFormat::parseCanonicalInteger(fields.totalTaxable, record.total))
            continue;
        if (options.to >= 0 && record.number > options.to) {
            // The numbers rise: nothing after this is in the range.
            stop = true;
            break;
        }
        // A seek lands at or before the range, so lines below it still come through here and are
        // dropped.
        if (record.number < options.from)
            continue;
        record.file = name;
        record.line = counted ? lineNumber : -1;
        record.offset = lineOffset;
        record.serialNumber = fields.serialNumber;
        record.columns = columns;
        record.hostFields = fields.hostFields;
        record.fields = fields.hostFields.split(LedgerFormat::fieldSeparator, Qt::KeepEmptyParts);
        record.signatureValid = LedgerFormat::lineSignatureValid(signer, text);
        // With the columns Qty and Note, the stored fields 2;a;b split into three and do not
        // match. A header that yields no columns never matches, whatever the line holds.
        record.matched = !record.columns.isEmpty() && record.fields.size() == record.columns.size();
        if (!writeRecord(record))
            return false;
    }
    if (reader.failed()) {
        error = reader.errorString();
        return false;
    }
    return true;
}

bool LedgerExporter::writeRecord(const ExportRecord& record)
{
    // Counted before the output is tried, so a record the sink refuses is included in exported().
    // A record with both a bad signature and unmatched fields is flagged once.
    ++records;
    if (!record.matched || !record.signatureValid)
        ++flaggedRecords;
    switch (options.format) {
    case Format::Csv:
        writeCsv(record);
        return true;
    case Format::JsonLines:
        writeJsonLine(record);
        return true;
    case Format::Sink:
        if (options.sink->add(record))
            return true;
        error = options.sink->errorString();
        return false;
    }
    return true;
}

void LedgerExporter::writeCsv(const ExportRecord& record)
{
    QList<QByteArray> cells{csvField(record.file), record.line >= 0 ? QByteArray::number(record.line) : QByteArray(),
                            QByteArray::number(record.number), csvText(record.serialNumber)};
    for (const QString& column : allColumns) {
        // Fields are placed by name, not by position, because the table spans files with different
        // headers. With the table Qty, Note, Price and a file having Note, Price, the fields x;5
        // become an empty cell, x and 5. An unmatched record leaves all these cells empty and puts
        // its raw text in unmatchedFields.
        const qsizetype at = record.matched ? record.columns.indexOf(column) : -1;
        cells << (at >= 0 ? csvText(record.fields.at(at)) : QByteArray());
    }
    cells << (record.matched ? QByteArray() : csvText(record.hostFields)) << booleanText(record.matched).toLatin1()
          << QByteArray::number(record.amount) << QByteArray::number(record.total)
          << booleanText(record.signatureValid).toLatin1();
    options.write(cells.join(',') + "\r\n");
}

void LedgerExporter::writeJsonLine(const ExportRecord& record)
{
    QJsonObject fields;
    for (int i = 0; record.matched && i < record.columns.size(); ++i)
        fields.insert(record.columns.at(i), record.fields.at(i));
    // Unknown values become null rather than being left out, so each object has the same keys.
    // Exactly one of fields and unmatchedFields is null.
    const QJsonObject object{{fileColumn, record.file},
                             {lineColumn, record.line >= 0 ? QJsonValue(double(record.line)) : QJsonValue()},
                             {offsetColumn, double(record.offset)},
                             {numberColumn, double(record.number)},
                             {serialColumn, record.serialNumber},
                             {fieldsKey, record.matched ? QJsonValue(fields) : QJsonValue()},
                             {unmatchedColumn, record.matched ? QJsonValue() : QJsonValue(record.hostFields)},
                             {matchColumn, record.matched},
                             {amountColumn, double(record.amount)},
                             {totalColumn, double(record.total)},
                             {signatureColumn, record.signatureValid}};
    // Compact output holds no line breaks, and those inside strings are escaped, so the line feed
    // added here separates the records.
    options.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}
