// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgererrorlog.h"

#include "logmessages.h"

#include <QFile>

#include <sys/stat.h>

namespace AccountingPrivate {

LedgerErrorLog::LedgerErrorLog(const QString& ledgerDirectory)
    : path(ErrorLog::pathIn(ledgerDirectory))
{
}

// A failure to log has nowhere to be logged: problem() keeps it for the host.
// A retry that fails as the one before did says nothing new: a till whose
// storage is gone would otherwise log the same lines for every sale.
void LedgerErrorLog::log(const QString& message, const QString& where)
{
    if (retrying) {
        const QString entry = where + QLatin1Char('\n') + message;
        const bool logged = retryEntries.contains(entry) || previousRetryEntries.contains(entry);
        retryEntries.append(entry);
        if (logged)
            return;
    }
    if (!open())
        return;
    if (errorLog->write(message, where))
        logProblem.clear();
    else
        logProblem = LogMessages::errorLogUnusable.arg(path, errorLog->errorString());
}

// A log that could not be opened is tried again at the next entry: the
// entry in its place may be gone by then. One that lost its name is opened
// again by it, in the directory as it is now.
bool LedgerErrorLog::open()
{
    if (errorLog && errorLog->isOpen() && errorLog->stillNamed())
        return true;
    errorLog = std::make_unique<ErrorLog>(path);
    if (errorLog->isOpen()) {
        logProblem.clear();
        return true;
    }
    logProblem = LogMessages::errorLogUnusable.arg(path, errorLog->errorString());
    return false;
}

void LedgerErrorLog::openExisting()
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        open();
}

void LedgerErrorLog::beginRetry()
{
    retrying = true;
    retryEntries.clear();
}

void LedgerErrorLog::endRetry()
{
    retrying = false;
    previousRetryEntries = retryEntries;
}

} // namespace AccountingPrivate
