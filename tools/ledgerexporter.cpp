// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerexporter.h"

#include "ledgerdirectoryscan.h"
#include "ledgerfilereader.h"

#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

namespace {
constexpr int headerReadLimit = 64 * 1024;
constexpr qint64 progressEveryLines = 4096;

const QString fileColumn = QStringLiteral("file");
const QString lineColumn = QStringLiteral("line");
const QString numberColumn = QStringLiteral("number");
const QString serialColumn = QStringLiteral("serialNumber");
const QString unmatchedColumn = QStringLiteral("unmatchedFields");
const QString matchColumn = QStringLiteral("fieldsMatchHeader");
const QString amountColumn = QStringLiteral("amount");
const QString totalColumn = QStringLiteral("total");
const QString signatureColumn = QStringLiteral("signatureValid");
const QString fieldsKey = QStringLiteral("fields");

QStringList exportColumns()
{
    return {fileColumn,  lineColumn,   numberColumn, serialColumn,    unmatchedColumn,
            matchColumn, amountColumn, totalColumn,  signatureColumn, fieldsKey};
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

QStringList LedgerExporter::hostColumns(const QString& headerLine)
{
    if (!LedgerFormat::isHeaderLine(headerLine))
        return {};
    const QStringList parts = headerLine.split(LedgerFormat::fieldSeparator, Qt::KeepEmptyParts);
    const QStringList names = parts.mid(LedgerFormat::fixedFrontFields,
                                        parts.size() - LedgerFormat::fixedFrontFields - LedgerFormat::fixedBackFields);
    QStringList unique;
    const QStringList reserved = exportColumns();
    for (const QString& name : names) {
        QString candidate = name;
        for (int copy = 2; unique.contains(candidate) || reserved.contains(candidate); ++copy)
            candidate = QStringLiteral("%1 (%2)").arg(name).arg(copy);
        unique << candidate;
    }
    return unique;
}

QByteArray LedgerExporter::csvField(const QString& value)
{
    QByteArray bytes = value.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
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
        ledgerFiles.append({file.index, file.name});
        fileSizes.append(file.size);
        totalBytes += file.size;
    }
    if (!collectColumns())
        return false;
    writeHeaderRow();
    qint64 bytesBefore = 0;
    for (int i = 0; i < ledgerFiles.size(); ++i) {
        if (!exportFile(ledgerFiles.at(i).first, ledgerFiles.at(i).second, bytesBefore, totalBytes))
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
        if (!reader.open(LedgerDirectory::filePath(ledgerDirectory, file.first))
            || !reader.readFirstLine(headerReadLimit, header)) {
            error = reader.errorString();
            return false;
        }
        for (const QString& column : hostColumns(LedgerFormat::decodeStoredLine(header))) {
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
    for (const QString& column : {fileColumn, lineColumn, numberColumn, serialColumn})
        cells << csvField(column);
    for (const QString& column : allColumns)
        cells << csvField(column);
    for (const QString& column : {unmatchedColumn, matchColumn, amountColumn, totalColumn, signatureColumn})
        cells << csvField(column);
    options.write(cells.join(',') + "\r\n");
}

bool LedgerExporter::exportFile(int index, const QString& name, qint64 bytesBefore, qint64 totalBytes)
{
    LedgerFileReader reader;
    if (!reader.open(LedgerDirectory::filePath(ledgerDirectory, index))) {
        error = reader.errorString();
        return false;
    }
    SignatureStrategy1 signer;
    QStringList columns;
    QByteArray bytes;
    bool cut = false;
    qint64 lineNumber = 0;
    while (reader.nextLine(bytes, cut)) {
        ++lineNumber;
        const QString text = LedgerFormat::decodeStoredLine(bytes);
        if (options.progress && lineNumber % progressEveryLines == 0)
            options.progress(name, bytesBefore + reader.position(), totalBytes);
        if (lineNumber == 1) {
            columns = hostColumns(text);
            continue;
        }
        LedgerFormat::TransactionFields fields;
        Record record;
        if (!LedgerFormat::parseTransactionLine(text, fields) || fields.protocol != signer.version()
            || !LedgerFormat::parseCanonicalInteger(fields.transactionNumber, record.number)
            || !LedgerFormat::parseCanonicalInteger(fields.taxableAmount, record.amount)
            || !LedgerFormat::parseCanonicalInteger(fields.totalTaxable, record.total))
            continue;
        if (record.number < options.from || (options.to >= 0 && record.number > options.to))
            continue;
        record.file = name;
        record.line = lineNumber;
        record.serialNumber = fields.serialNumber;
        record.columns = columns;
        record.hostFields = fields.hostFields;
        record.fields = fields.hostFields.split(LedgerFormat::fieldSeparator, Qt::KeepEmptyParts);
        record.signatureValid = LedgerFormat::lineSignatureValid(signer, text);
        writeRecord(record);
    }
    if (reader.failed()) {
        error = reader.errorString();
        return false;
    }
    return true;
}

void LedgerExporter::writeRecord(const Record& record)
{
    const bool matched = !record.columns.isEmpty() && record.fields.size() == record.columns.size();
    ++records;
    if (!matched || !record.signatureValid)
        ++flaggedRecords;
    if (options.format == Format::Csv)
        writeCsv(record, matched);
    else
        writeJsonLine(record, matched);
}

void LedgerExporter::writeCsv(const Record& record, bool matched)
{
    QList<QByteArray> cells{csvField(record.file), QByteArray::number(record.line), QByteArray::number(record.number),
                            csvField(record.serialNumber)};
    for (const QString& column : allColumns) {
        const qsizetype at = matched ? record.columns.indexOf(column) : -1;
        cells << (at >= 0 ? csvField(record.fields.at(at)) : QByteArray());
    }
    cells << (matched ? QByteArray() : csvField(record.hostFields)) << booleanText(matched).toLatin1()
          << QByteArray::number(record.amount) << QByteArray::number(record.total)
          << booleanText(record.signatureValid).toLatin1();
    options.write(cells.join(',') + "\r\n");
}

void LedgerExporter::writeJsonLine(const Record& record, bool matched)
{
    QJsonObject fields;
    for (int i = 0; matched && i < record.columns.size(); ++i)
        fields.insert(record.columns.at(i), record.fields.at(i));
    const QJsonObject object{{fileColumn, record.file},
                             {lineColumn, double(record.line)},
                             {numberColumn, double(record.number)},
                             {serialColumn, record.serialNumber},
                             {fieldsKey, matched ? QJsonValue(fields) : QJsonValue()},
                             {unmatchedColumn, matched ? QJsonValue() : QJsonValue(record.hostFields)},
                             {matchColumn, matched},
                             {amountColumn, double(record.amount)},
                             {totalColumn, double(record.total)},
                             {signatureColumn, record.signatureValid}};
    options.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}
