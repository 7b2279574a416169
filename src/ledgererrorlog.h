// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "errorlog.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace AccountingPrivate {

// The error log of one ledger directory, as the store keeps it: opened at the
// first entry (or at start-up, when the directory holds one already), opened
// again when it lost its name or could not be opened before, and quiet about
// a failure that a retry meets again.
class LedgerErrorLog
{
public:
    explicit LedgerErrorLog(const QString& ledgerDirectory);

    void log(const QString& message, const QString& where);
    // Opens the log now when an entry of its name exists: something that is
    // no regular file there makes it unusable, which start-up reports.
    void openExisting();
    // Why the log cannot be used (its path and the system's reason), empty
    // while it can.
    QString problem() const { return logProblem; }

    // Between these, entries that this attempt or the one before logged
    // already are left out: a failure that stays the same is logged once,
    // not per attempt.
    void beginRetry();
    void endRetry();

private:
    bool open();

    const QString path;
    std::unique_ptr<ErrorLog> errorLog;
    QString logProblem;
    bool retrying = false;
    QStringList retryEntries;
    QStringList previousRetryEntries;
};

} // namespace AccountingPrivate
