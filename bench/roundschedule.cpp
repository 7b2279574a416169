// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "roundschedule.h"

#include "fileplacements.h"

#include <algorithm>

namespace RoundSchedule {

// A contender leaves work behind on the disk (a journal to check-point,
// caches to write back) that slows whichever runs next, and a plain rotation
// keeps every contender behind the same one in every round. These rounds
// follow a Williams design: over every count rounds (twice that for an odd
// count) each contender runs in every position once and right after each
// other contender once.
std::vector<int> orderOfRound(int round, int count)
{
    std::vector<int> order;
    for (int k = 0, low = 1, high = count - 1; k < count; ++k) {
        const int first = k == 0 ? 0 : k % 2 == 1 ? low++ : high--; // 0, 1, n-1, 2, n-2, ...
        order.push_back((first + round) % count);
    }
    if (count % 2 == 1 && round / count % 2 == 1)
        std::reverse(order.begin(), order.end());
    return order;
}

// Each placement through all orders.
int placementOfRound(int round, int count)
{
    return round / count % FilePlacements::count;
}

} // namespace RoundSchedule
