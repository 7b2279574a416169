// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

#include <string>

struct sqlite3;
struct sqlite3_stmt;

// One connection to one ledger database, as an application keeps it: opened
// once, its statements prepared once, each sale one database transaction
// that inserts the line and updates the counters row. Any failure stops the
// run with SQLite's own message.
class SqliteDatabase
{
public:
    // journalMode and synchronous as SQLite's pragmas of those names take
    // them: WAL or DELETE, FULL or NORMAL.
    SqliteDatabase(const QString& path, const char* journalMode, const char* synchronous);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Committed before it returns; durable too with synchronous=FULL.
    void record(const QByteArray& line, int taxableAmount);

private:
    [[noreturn]] void failWith(const char* what);
    void execute(const std::string& sql);
    sqlite3_stmt* prepare(const char* sql);
    void step(sqlite3_stmt* statement);

    sqlite3* db = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* insertLine = nullptr;
    sqlite3_stmt* updateCounters = nullptr;
    sqlite3_stmt* commit = nullptr;
};
