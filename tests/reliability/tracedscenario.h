// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "iotracereader.h"

#include <QByteArray>
#include <QString>

// Runs ledgerscenario in a child process under the iotrace shim.
namespace TracedScenario {

struct Run
{
    QString root;    // holds ledger/, backup/ and the trace
    QString failure; // why the child could not be run or did not end well
    int exitCode = -1;
    QByteArray errors; // the child's standard error
    IoTrace::Trace trace;

    QString ledgerDirectory() const;
    QString backupDirectory() const;
};

// Creates root/ledger and root/backup and runs the scenario on them; fault
// is an IOTRACE_FAULT value, or empty for none.
Run run(const QString& root, const QString& fault = QString());

} // namespace TracedScenario
