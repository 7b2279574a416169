// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "iotracereader.h"
#include "ledgerdirectories.h"

#include <QByteArray>
#include <QString>

// Runs ledgerscenario in a child process under the iotrace shim.
namespace TracedScenario {

struct Run
{
    QString root;    // the directories' root: ledger/, backup/ and the trace
    QString failure; // why the child could not be run or did not end well
    int exitCode = -1;
    QByteArray errors; // the child's standard error
    IoTrace::Trace trace;

    QString ledgerDirectory() const;
    QString backupDirectory() const;
};

// Runs the scenario on the two directories; fault is an IOTRACE_FAULT value,
// or empty for none.
Run run(const TestSupport::LedgerDirectories& directories, const QString& fault = QString());

} // namespace TracedScenario
