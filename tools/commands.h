// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QStringList>

// Each command takes the program name followed by its own arguments and
// returns the process exit code (CommandLine::ExitCode).
int runRecord(const QStringList& arguments);
int runVerify(const QStringList& arguments);
int runStatus(const QStringList& arguments);
int runExport(const QStringList& arguments);
int runDemo(const QStringList& arguments);
int runSeal(const QStringList& arguments);
