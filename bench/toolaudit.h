// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

class QString;

// The audit tool at device scale: `accounting verify` and `accounting status`
// on one generated ledger file of a given size, each run as a child process
// whose time and peak resident memory are measured; and `accounting export`
// of the ledger's last ten records, which finds them by a binary search.
struct ToolAudit
{
    double ledgerMegabytes = 0;
    double verifySeconds = 0;
    long verifyPeakKiB = -1;
    double statusSeconds = 0;
    long statusPeakKiB = -1;
    double exportTailSeconds = 0;
    long exportTailPeakKiB = -1;
};

ToolAudit measureToolAudit(const QString& base, int megabytes);
