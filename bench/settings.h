// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

class QCoreApplication;

// What the whole-table run measures, and where; see --help.
struct Settings
{
    QString diskDirectory;
    QString tmpfsDirectory;
    QString tmpfsUnavailable;
    QString imageDirectory;
    QString imageUnavailable;
    QString instructions;
    int diskTransactions = 500;
    int tmpfsTransactions = 10000;
    // Two whole cycles of the order of the twelve storage contenders (see
    // RoundSchedule).
    int rounds = 24;
    int hostCalls = 10000;
    int startUpRepeats = 15;
    int memorySmall = 10000;
    int memoryLarge = 1000000;
    int auditLedgerMegabytes = 1000;
};

// Stops the run on a malformed option; --help prints and exits.
Settings parseSettings(const QCoreApplication& app);
