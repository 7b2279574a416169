// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

struct LedgerDirectories;

// One way of recording the sample sale durably, measured side by side with
// the others. A run opens it on a set of files, hands it the transactions
// one by one and finishes it; the clock stops when the last transaction is
// durable, before the files are closed (see timeRecording()).
class LedgerContender
{
public:
    // name names its set of files in each placement, and it in messages.
    explicit LedgerContender(const QString& name);
    virtual ~LedgerContender();
    LedgerContender(const LedgerContender&) = delete;
    LedgerContender& operator=(const LedgerContender&) = delete;

    const QString& name() const { return contenderName; }
    // Opens its ledger in directories, starting it the first time; a
    // contender that cannot stops the run.
    virtual void open(const LedgerDirectories& directories) = 0;
    // False when a write failed.
    virtual bool record(const QString& rawText, int taxableAmount) = 0;
    // Returns once every transaction handed over so far is durable, the
    // contender still open: at once for a contender that syncs each one
    // before record() returns. A burst waits here (see BurstContender).
    virtual void awaitRecorded();
    // Returns once every transaction recorded is durable: at once for a
    // contender that syncs each one before record() returns.
    virtual void finish();
    virtual void close();

private:
    const QString contenderName;
};

// One run of transactions into the files in directories: seconds from
// opening to finishing. False when a write failed.
bool timeRecording(LedgerContender& contender, const LedgerDirectories& directories, int transactions, double& seconds);
