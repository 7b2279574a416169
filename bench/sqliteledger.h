// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgercontender.h"

#include <map>
#include <memory>

class SqliteDatabase;

// The peer, run as an application runs SQLite: one connection per database
// for the whole run, opened the first time a round uses that database and
// kept open between rounds, so its journal stays as a running application
// leaves it and no round pays for opening, check-pointing or closing. Each
// ledger transaction is one database transaction. Its database stands in
// the ledger directory it is given.
class SqliteLedger : public LedgerContender
{
public:
    // journalMode and synchronous as SQLite's pragmas of those names take
    // them: WAL or DELETE, FULL or NORMAL.
    SqliteLedger(const QString& name, const char* journalMode, const char* synchronous);
    ~SqliteLedger() override;

    void open(const LedgerDirectories& directories) override;
    // Committed before it returns, and synced too with synchronous=FULL.
    bool record(const QString& rawLine, int taxableAmount) override;

private:
    const char* const journalMode;
    const char* const synchronous;
    std::map<QString, std::unique_ptr<SqliteDatabase>> connections; // by database path
    SqliteDatabase* current = nullptr;
};
