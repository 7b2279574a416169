// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

class QString;

// The audit tool at device scale: `accounting verify` and `accounting status`
// on one generated ledger file of a given size, each run as a child process
// whose time and peak resident memory are measured; verify on one thread and
// on all cores beside a per-line SHA-1 loop and sha1sum of the same file; and
// `accounting export` of the ledger's last ten records, which finds them by
// a binary search.
struct ToolAudit
{
    double ledgerMegabytes = 0;
    double verifySeconds = 0;
    long verifyPeakKiB = -1;
    // verify's reading side by side with its floors on the same file, each
    // the best of a few runs: verify on one thread and on all cores, a
    // one-thread loop that checks each line's signature and nothing else,
    // and sha1sum of the whole file.
    double verifyOneThreadSeconds = 0;
    double verifyAllCoresSeconds = 0;
    long verifyAllCoresPeakKiB = -1;
    double lineLoopSeconds = 0;
    double sha1sumSeconds = 0;
    double statusSeconds = 0;
    long statusPeakKiB = -1;
    double exportTailSeconds = 0;
    long exportTailPeakKiB = -1;
};

ToolAudit measureToolAudit(const QString& base, int megabytes);
