// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <ledgerformat.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

class QTemporaryDir;

// An Accounter's two directories inside one run directory, created when
// missing.
struct LedgerDirectories
{
    explicit LedgerDirectories(const QString& base);
    QString ledger;
    QString backup;
};

// A ledger directory to start up on: files ledger files, the newest one
// (the one an Accounter opens) about lastFileBytes long, the older ones small.
struct LedgerShape
{
    QString name;
    qint64 lastFileBytes;
    int files;
};

// What every measurement records, and the directories and ledgers it
// records into.
namespace LedgerScenario {

// One sale, the same for every contender.
extern const QString serialNumber;
constexpr char separator = '|';
extern const QString rawHeaders;
extern const QString sampleSale;
constexpr int sampleAmount = 750;

constexpr int integrityLineBytes = AccountingPrivate::LedgerFormat::integrityLineSize + 1; // with its line feed
constexpr qint64 smallLedgerBytes = 1000;

// A line as the ledger stores it: UTF-8, then its line feed.
QByteArray storedLine(const QString& line);

QString subdirectory(const QString& base, const QString& name);
// Removed again when the run ends.
std::unique_ptr<QTemporaryDir> temporaryRunDirectory(const QString& base);
// Signed ledger files of the shape and the backup file of their counters.
void writeLedgerDirectories(const LedgerDirectories& directories, const LedgerShape& shape);

} // namespace LedgerScenario
