// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

class QString;

struct PeakMemory
{
    long afterSmallKiB = -1;
    long afterLargeKiB = -1;
};

// Peak resident KiB after smallCount and after largeCount transactions into
// base, measured in a child process, so that earlier measurements leave no
// trace.
PeakMemory measurePeakMemory(const QString& base, int smallCount, int largeCount);
// The child: records into base and prints both figures on standard output.
int runMemoryChild(const QString& base, int smallCount, int largeCount);
