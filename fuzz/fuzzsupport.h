// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

class AccounterWorker;
class SignatureStrategy1;

// What the fuzz targets share: a scratch directory on memory-backed storage
// (the error log in it goes with it), and a check that stops the run with the
// input saved when a property of the library does not hold.
namespace FuzzSupport {

// An empty directory for one input: the same path every time, emptied
// first. It lives on /dev/shm where there is one, so that the syncs the
// library makes cost nothing, in a directory of this process that goes when
// it exits (or, after a crash, when the next process starts).
QString freshDirectory(const QString& name);

SignatureStrategy1& signer();

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);

// Whether a whole ledger file ends as the library's check before each
// transaction requires: an integrity line of this build's signer on a line
// of its own, and the final line feed.
bool endsWithIntegrityLine(const QByteArray& ledger);
// The line before the final integrity line, or an empty array.
QByteArray lineBeforeIntegrityLine(const QByteArray& ledger);

// Records one transaction and returns the status the worker reported.
int recordOne(AccounterWorker& worker, const QString& text, int amount);

// The counters a start-up takes from one ledger file's bytes
// (TestSupport::ledgerCountersOf(), worked out line by line from the first
// while the library reads back from the last). found is false when the file
// holds no genuine record.
struct Counters
{
    bool found = false;
    qint64 lastNumberUsed = 0;
    qint64 totalTaxable = 0;
};
Counters countersOf(const QByteArray& ledger);

// The serial number every target records under.
extern const QString serialNumber;

// The two directories of one input, both fresh and empty, with the error
// log already silenced.
struct LedgerDirectories
{
    QString ledger;
    QString backup;

    // The paths of the ledger file of an index and of the backup file, as
    // the library names them.
    QString ledgerFile(int index) const;
    QString backupFile() const;
};
LedgerDirectories freshLedgerDirectories();
// A start-up on the directories, with '|' as the host's separator, and one
// transaction: what a till does first after a restart. Returns the status
// the worker reported.
int recordAfterStartUp(const LedgerDirectories& directories, const QString& rawHeaders, const QString& text,
                       int amount);

[[noreturn]] void fail(const char* property, const QByteArray& detail);

} // namespace FuzzSupport

// A property every input must keep; a failure aborts, and libFuzzer keeps
// the input as a crash.
#define FUZZ_REQUIRE(condition, detail)              \
    do {                                             \
        if (!(condition))                            \
            FuzzSupport::fail(#condition, (detail)); \
    } while (false)
