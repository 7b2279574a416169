// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The transactions of a ledger directory as a table for other programs: RFC
// 4180 CSV or JSON Lines, one record per transaction line, in file and line
// order, streamed (memory does not grow with the ledger). Each record holds
// the file, the line, the transaction number, the serial number, the host
// fields under the names the file's header gives them, the amount and the
// total in hundredths, and whether the line's signature holds. A line whose
// host fields do not match the header's columns in number (a ";" inside a
// field) keeps its fields as found, in unmatchedFields, and is flagged:
// nothing is shifted into a column it does not belong to.
class LedgerExporter
{
public:
    enum class Format { Csv, JsonLines };
    struct Options
    {
        Format format = Format::Csv;
        qint64 from = 0; // lowest transaction number exported
        qint64 to = -1;  // highest, -1 for no limit
        std::function<void(const QByteArray&)> write;
        std::function<void(const QString& file, qint64 done, qint64 total)> progress;
    };

    LedgerExporter(const QString& ledgerDirectory, const Options& options);

    bool run();
    QString errorString() const { return error; }
    qint64 exported() const { return records; }
    // Records whose signature fails or whose fields do not match the header.
    qint64 flagged() const { return flaggedRecords; }

    // The columns a file's header names between the fixed ones, each made
    // unique ("Qty", "Qty (2)") and distinct from the export's own columns.
    static QStringList hostColumns(const QString& headerLine);
    static QByteArray csvField(const QString& value);

private:
    struct Record
    {
        QString file;
        qint64 line = 0;
        qint64 number = 0;
        QString serialNumber;
        QStringList columns; // the file's host columns
        QStringList fields;  // the line's host fields, split at ";"
        QString hostFields;  // as stored
        qint64 amount = 0;
        qint64 total = 0;
        bool signatureValid = false;
    };

    bool collectColumns();
    bool exportFile(int index, const QString& name, qint64 bytesBefore, qint64 totalBytes);
    void writeHeaderRow();
    void writeRecord(const Record& record);
    void writeCsv(const Record& record, bool matched);
    void writeJsonLine(const Record& record, bool matched);

    const QString ledgerDirectory;
    const Options options;
    QStringList allColumns; // every file's host columns, in order of first appearance
    QList<QPair<int, QString>> ledgerFiles;
    QList<qint64> fileSizes;
    qint64 records = 0;
    qint64 flaggedRecords = 0;
    QString error;
};
