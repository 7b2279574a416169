// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

class QString;

// Medians over the rounds, in transactions per second, and the medians of
// the round-by-round ratios of the Accounter's rate to each other's.
struct StorageRates
{
    double accounter = 0;
    double floor = 0;
    double sqliteWal = 0;
    double sqliteRollback = 0;
    double accounterToFloor = 0;
    double accounterToSqliteWal = 0;
    double accounterToSqliteRollback = 0;
    int rounds = 0;
    int transactions = 0;
};

// The Accounter and the storage floor side by side under base, with SQLite's
// two journal modes beside them when withPeer.
StorageRates measureOnStorage(const QString& base, int transactions, int rounds, bool withPeer);
