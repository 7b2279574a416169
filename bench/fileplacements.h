// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgerscenario.h"

#include <QStringList>

#include <vector>

// Where a file lands on the disk shows in its sync times: two contenders
// writing alike into files of their own differ by a few percent, the same
// way in every round. Each contender therefore keeps several sets of files
// and takes the next set in each round, so that placement evens out over
// the run instead of favouring one of them.
class FilePlacements
{
public:
    static constexpr int count = 8;

    // Each contender's set of files of each placement, under
    // base/<placement>/<contender name>/, created here, before any round.
    FilePlacements(const QString& base, const QStringList& contenderNames);
    FilePlacements(const FilePlacements&) = delete;
    FilePlacements& operator=(const FilePlacements&) = delete;

    const LedgerDirectories& files(int contender, int placement) const;

private:
    std::vector<std::vector<LedgerDirectories>> sets; // per contender, per placement
};
