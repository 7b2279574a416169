// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <chrono>

class QString;

// What the whole benchmark shares: one clock, and one way to stop.
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);
// A table with a figure measured after a failure would mislead: the run
// stops instead, saying why.
[[noreturn]] void fail(const QString& what);
// On standard error, so that standard output holds the table alone.
void progress(const QString& what);
