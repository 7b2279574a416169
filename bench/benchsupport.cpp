// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "benchsupport.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

// Reads the steady clock for elapsed seconds and writes messages to standard error in the local
// 8-bit encoding; fail() then ends the process with status 1.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void fail(const QString& what)
{
    std::fprintf(stderr, "accountingbench: %s\n", what.toLocal8Bit().constData());
    std::exit(1);
}

void progress(const QString& what)
{
    std::fprintf(stderr, "  %s\n", what.toLocal8Bit().constData());
}
