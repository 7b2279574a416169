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
    bool sealed = false;

    QString ledgerDirectory() const;
    QString backupDirectory() const;
    // The verification key of a sealed run, beside the two directories;
    // empty for a run without seals.
    QString keyFile() const;
};

// Runs the scenario on the two directories; fault is an IOTRACE_FAULT value,
// or empty for none. sealed: the device is commissioned for seals at its
// fresh start.
Run run(const TestSupport::LedgerDirectories& directories, const QString& fault = QString(), bool sealed = false);

} // namespace TracedScenario
