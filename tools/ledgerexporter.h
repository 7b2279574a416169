// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class LedgerFileReader;

// One exported transaction line.
struct ExportRecord
{
    QString file;
    qint64 line = -1;  // -1: not counted (the export found the line by a seek)
    qint64 offset = 0; // where the line starts in its file
    qint64 number = 0;
    QString serialNumber;
    QStringList columns; // the file's host columns
    QStringList fields;  // the line's host fields, split at ";"
    QString hostFields;  // as stored
    qint64 amount = 0;
    qint64 total = 0;
    bool signatureValid = false;
    bool matched = false; // the fields match the header's columns in number
};

// Where the records go: CSV and JSON Lines write bytes (LedgerExporter
// itself), a database its rows.
class ExportSink
{
public:
    virtual ~ExportSink() = default;
    // Before the first record: every file's host columns, in order of first
    // appearance.
    virtual bool begin(const QStringList& columns) = 0;
    virtual bool add(const ExportRecord& record) = 0;
    virtual QString errorString() const = 0;
};

// The transactions of a ledger directory as a table for other programs: RFC
// 4180 CSV or JSON Lines, one record per transaction line, in file and line
// order, streamed (memory does not grow with the ledger), or a sink of the
// caller's (the SQLite database). Each record holds the file, the line, the
// transaction number, the serial number, the host fields under the names the
// file's header gives them, the amount and the total in hundredths, and
// whether the line's signature holds. A line whose host fields do not match
// the header's columns in number (a ";" inside a field) keeps its fields as
// found, in unmatchedFields, and is flagged: nothing is shifted into a
// column it does not belong to.
//
// With from or to, the files and the lines outside the range are not read:
// a file whose numbers all lie below from is passed over, a file's first
// line from on is found by a binary search on the transaction numbers
// (which rise through a sound ledger), and the export stops at the first
// number past to. In a ledger whose numbers do not rise (verify tells), the
// records of the range found are exported, which need not be every line of
// the range. The lines of a file entered by a seek are not counted: their
// records have no line number, only their offset.
class LedgerExporter
{
public:
    enum class Format { Csv, JsonLines, Sink };
    struct Options
    {
        Format format = Format::Csv;
        qint64 from = 0; // lowest transaction number exported
        qint64 to = -1;  // highest, -1 for no limit
        std::function<void(const QByteArray&)> write;
        ExportSink* sink = nullptr; // for Format::Sink
        std::function<void(const QString& file, qint64 done, qint64 total)> progress;
        // CSV: host texts as they are, even where a spreadsheet would take
        // them for a formula (see csvText()).
        bool keepFormulas = false;
    };

    LedgerExporter(const QString& ledgerDirectory, const Options& options);

    bool run();
    QString errorString() const { return error; }
    qint64 exported() const { return records; }
    // Records whose signature fails or whose fields do not match the header.
    qint64 flagged() const { return flaggedRecords; }
    // Lines read, all files together: a run with a range reads only a few
    // besides the records it exports.
    qint64 linesRead() const { return readLines; }

    // The columns a file's header names between the fixed ones, each made
    // unique ("Qty", "Qty (2)") and distinct from the export's own columns.
    // caseInsensitive: names that differ only in the letter case of ASCII
    // letters are the same name (as SQLite's column names are).
    static QStringList hostColumns(const QString& headerLine, bool caseInsensitive = false);
    // name, or "name (2)", "name (3)", ...: the first that is none of taken.
    static QString uniqueName(const QString& name, const QStringList& taken, bool caseInsensitive);
    static QByteArray csvField(const QString& value);
    // A host's text as a CSV cell. A text that begins with =, +, -, @, a tab
    // or a carriage return is what a spreadsheet runs as a formula (or the
    // start of one): it gets a leading apostrophe, which the spreadsheet
    // shows as text and leaves out of the cell, unless keepFormulas. A
    // signed plain number is a number to the spreadsheet, and stays.
    QByteArray csvText(const QString& value) const;

private:
    struct Range
    {
        bool firstKnown = false;
        qint64 first = 0;
        bool lastKnown = false;
        qint64 last = 0;
    };

    bool collectColumns();
    bool exportFile(int index, const QString& name, qint64 bytesBefore, qint64 totalBytes, bool& stop);
    bool transactionFrom(LedgerFileReader& reader, qint64 at, qint64 limit, qint64& lineStart, qint64& number);
    bool lastTransaction(LedgerFileReader& reader, qint64 dataStart, bool& found, qint64& number);
    bool seekStart(LedgerFileReader& reader, qint64 dataStart, qint64& start);
    void writeHeaderRow();
    bool writeRecord(const ExportRecord& record);
    void writeCsv(const ExportRecord& record);
    void writeJsonLine(const ExportRecord& record);

    const QString ledgerDirectory;
    const Options options;
    QStringList allColumns; // every file's host columns, in order of first appearance
    QList<QPair<int, QString>> ledgerFiles;
    QList<qint64> fileSizes;
    qint64 records = 0;
    qint64 flaggedRecords = 0;
    qint64 readLines = 0;
    QString error;
};
