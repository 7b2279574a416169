// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a program to its end and collects what it printed. Made for many
// children started at once from plain threads: posix_spawn, not fork, since
// ThreadSanitizer does not allow a forked child of a threaded process to
// run, and no event loop is needed.
namespace ChildProcess {

struct Result
{
    QString failure; // could not start, hung, or was killed by a signal
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// environment: "NAME=value" entries, the whole environment of the child.
// Waits for as long as the child runs: a child that hangs is left to CTest's
// timeout for the test, so that no pass depends on how fast the machine is.
Result run(const QString& program, const QStringList& arguments, const QStringList& environment);

} // namespace ChildProcess
