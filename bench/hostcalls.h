// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <chrono>
#include <vector>

class QString;

struct CallTimes
{
    double medianNs = 0;
    double p99Ns = 0;
    int calls = 0;
    double intervalUs = 0;
};

// The median and 99th percentile of calls timed in nanoseconds.
CallTimes summarizeCalls(const std::vector<double>& durationsNs, std::chrono::microseconds interval);
// One call per 100 µs, whatever the disk, so that the figure does not follow
// the disk's speed through the pace; faster when a transaction takes less
// than three times that, so the worker never idles.
std::chrono::microseconds hostCallInterval(double transactionsPerSecond);
// The host calls at a steady pace faster than the worker records, so every
// call after the first finds the worker busy with storage.
CallTimes measureBusyHostCalls(const QString& base, int calls, std::chrono::microseconds interval);
// The host calls as a till does, when the worker has nothing to do: each
// call waits until the one before it is recorded, then pause longer, so
// that the worker's thread waits for work when the call comes and the call
// has to wake it.
CallTimes measureIdleHostCalls(const QString& base, int calls, std::chrono::microseconds pause);
