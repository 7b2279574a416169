// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "finding.h"
#include "ledgerexporter.h"
#include "ledgerverifier.h"

#include <QHash>
#include <QString>
#include <QStringList>

struct sqlite3;
struct sqlite3_stmt;

// The export as an SQLite database, typed for analysis: numbers, amounts and
// totals are INTEGER columns, so that sum(), max() and comparisons count
// rather than sort text. Tables (docs/report-json.md, "export --format
// sqlite", has the schema):
//
//   export        one row: the tool, the audit's time, the directory, the range
//   files         one row per ledger file: its size, SHA-256, lines, header
//   transactions  one row per exported transaction line, the host columns as
//                 TEXT columns of their own
//   findings      the findings of the audit of the same directory
//
// The database is written to a new file beside the one named and renamed over
// it once complete: a run that fails leaves what was there before.
class SqliteExport : public ExportSink
{
public:
    explicit SqliteExport(const QString& path);
    ~SqliteExport() override;
    SqliteExport(const SqliteExport&) = delete;
    SqliteExport& operator=(const SqliteExport&) = delete;

    bool open();
    // The audit's files and findings, and what the export was asked for.
    bool addAudit(const LedgerVerifier& verifier, const QString& ledgerDirectory, qint64 from, qint64 to);
    bool begin(const QStringList& columns) override;
    bool add(const ExportRecord& record) override;
    // Commits and puts the database in place.
    bool finish();
    QString errorString() const override { return error; }

    // A name as an SQL identifier: in double quotes, each one in it doubled.
    static QString quotedIdentifier(const QString& name);

private:
    bool execute(const QString& statement);
    bool failed(const QString& what);

    const QString path;
    const QString partialPath;
    sqlite3* database = nullptr;
    sqlite3_stmt* insertTransaction = nullptr;
    // A host column's name in the export, and where its value is bound.
    QHash<QString, int> columnPlaces;
    int firstHostPlace = 0;
    bool committed = false;
    QString error;
};
