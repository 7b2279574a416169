// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sqlitedatabase.h"

#include "benchsupport.h"

#include <QByteArray>
#include <QFile>

#include <sqlite3.h>

SqliteDatabase::SqliteDatabase(const QString& path, const char* journalMode, const char* synchronous)
{
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        failWith("open");
    execute(std::string("PRAGMA journal_mode=") + journalMode);
    execute(std::string("PRAGMA synchronous=") + synchronous);
    execute("CREATE TABLE IF NOT EXISTS ledger(number INTEGER PRIMARY KEY, line TEXT NOT NULL,"
            " amount INTEGER NOT NULL, total INTEGER NOT NULL)");
    execute("CREATE TABLE IF NOT EXISTS counters(id INTEGER PRIMARY KEY, number INTEGER NOT NULL,"
            " total INTEGER NOT NULL)");
    // On a database that already has the row this changes nothing, so its totals carry on.
    execute("INSERT OR IGNORE INTO counters VALUES(1, 0, 0)");
    begin = prepare("BEGIN IMMEDIATE");
    // Reads the total before updateCounters raises it: with 500 stored and an amount of 200 the
    // line gets 700, then the counter becomes 700. In the other order the line would get 900.
    insertLine = prepare("INSERT INTO ledger(line, amount, total)"
                         " VALUES(?1, ?2, (SELECT total FROM counters WHERE id = 1) + ?2)");
    updateCounters = prepare("UPDATE counters SET number = number + 1, total = total + ?1 WHERE id = 1");
    commit = prepare("COMMIT");
}

// sqlite3_finalize() and sqlite3_close() take a null pointer as a no-op.
SqliteDatabase::~SqliteDatabase()
{
    // Statements go first, as sqlite3_close() refuses to close a connection that still has some.
    for (sqlite3_stmt* statement : {begin, insertLine, updateCounters, commit})
        sqlite3_finalize(statement);
    sqlite3_close(db);
}

void SqliteDatabase::record(const QByteArray& line, int taxableAmount)
{
    step(begin);
    // SQLITE_TRANSIENT makes SQLite copy the text, as the binding outlives this call.
    sqlite3_bind_text(insertLine, 1, line.constData(), static_cast<int>(line.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insertLine, 2, taxableAmount);
    step(insertLine);
    sqlite3_bind_int(updateCounters, 1, taxableAmount);
    step(updateCounters);
    step(commit);
}

void SqliteDatabase::failWith(const char* what)
{
    // SQLite's message describes the latest call on db, so nothing else may use db between a
    // failure and this.
    fail(QStringLiteral("SQLite %1: %2").arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db))));
}

void SqliteDatabase::execute(const std::string& sql)
{
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        failWith(sql.c_str());
}

sqlite3_stmt* SqliteDatabase::prepare(const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        failWith(sql);
    return statement;
}

void SqliteDatabase::step(sqlite3_stmt* statement)
{
    if (sqlite3_step(statement) != SQLITE_DONE)
        failWith("step");
    // Without the reset, the next bind to this statement would be refused.
    sqlite3_reset(statement);
}
