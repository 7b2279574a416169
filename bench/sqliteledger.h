// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgercontender.h"

#include <string>

struct sqlite3;
struct sqlite3_stmt;

// The peer: one database transaction per ledger transaction, inserting the
// line and updating a counters row, with every commit synced. Its database
// stands in the ledger directory it is opened on, its counters with it.
class SqliteLedger : public LedgerContender
{
public:
    // journalMode as SQLite's journal_mode pragma takes it: WAL, DELETE, ...
    SqliteLedger(const QString& name, const char* journalMode);
    ~SqliteLedger() override;

    void open(const LedgerDirectories& directories) override;
    // Committed and synced before it returns; a failed step stops the run
    // with SQLite's own message.
    bool record(const QString& rawLine, int taxableAmount) override;
    void close() override;

private:
    [[noreturn]] void failWith(const char* what);
    void execute(const std::string& sql);
    sqlite3_stmt* prepare(const char* sql);
    void step(sqlite3_stmt* statement);
    void closeDatabase();

    const char* const journalMode;
    sqlite3* db = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* insertLine = nullptr;
    sqlite3_stmt* updateCounters = nullptr;
    sqlite3_stmt* commit = nullptr;
};
