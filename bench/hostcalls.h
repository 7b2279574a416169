// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <chrono>

class QString;

struct CallTimes
{
    double medianNs = 0;
    double p99Ns = 0;
    int calls = 0;
    double intervalUs = 0;
};

// One call per 100 µs, whatever the disk, so that the figure does not follow
// the disk's speed through the pace; faster when a transaction takes less
// than three times that, so the worker never idles.
std::chrono::microseconds hostCallInterval(double transactionsPerSecond);
// The host calls at a steady pace faster than the worker records, so every
// call after the first finds the worker busy with storage.
CallTimes measureHostCalls(const QString& base, int calls, std::chrono::microseconds interval);
