// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "fileplacements.h"

#include <utility>

// Creates each contender's directories up front, such as base/2/name for placement 2. A
// contender's index in files() is its position in contenderNames; files() indexes directly, so
// placement must lie between 0 and count - 1.
FilePlacements::FilePlacements(const QString& base, const QStringList& contenderNames)
{
    for (const QString& name : contenderNames) {
        std::vector<LedgerDirectories> contenderSets;
        contenderSets.reserve(count);
        for (int placement = 0; placement < count; ++placement)
            contenderSets.emplace_back(
                LedgerScenario::subdirectory(base, QStringLiteral("%1/%2").arg(placement).arg(name)));
        sets.push_back(std::move(contenderSets));
    }
}

const LedgerDirectories& FilePlacements::files(int contender, int placement) const
{
    return sets[size_t(contender)][size_t(placement)];
}
