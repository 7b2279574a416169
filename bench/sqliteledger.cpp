// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sqliteledger.h"

#include "ledgerscenario.h"
#include "sqlitedatabase.h"

#include <QByteArray>

// Sends each line to the database of the directory last given to open(), which must therefore run
// before record(). The map owns the connections; current only points into it.
SqliteLedger::SqliteLedger(const QString& name, const char* journalMode, const char* synchronous)
    : LedgerContender(name)
    , journalMode(journalMode)
    , synchronous(synchronous)
{
}

SqliteLedger::~SqliteLedger() = default;

void SqliteLedger::open(const LedgerDirectories& directories)
{
    const QString path = directories.ledger + QStringLiteral("/ledger.db");
    // A path not seen before gets a null entry here, which marks it as still to be opened.
    std::unique_ptr<SqliteDatabase>& connection = connections[path];
    if (!connection)
        connection = std::make_unique<SqliteDatabase>(path, journalMode, synchronous);
    current = connection.get();
}

bool SqliteLedger::record(const QString& rawLine, int taxableAmount)
{
    current->record(rawLine.toUtf8(), taxableAmount);
    return true;
}
