// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <vector>

class QString;
struct LedgerShape;

// The ledgers start-up is timed on, in the order of the table's rows.
std::vector<LedgerShape> startUpShapes();
// Seconds the constructor takes on a ledger of each shape, each the median
// of repeats.
std::vector<double> measureStartUp(const QString& base, const std::vector<LedgerShape>& shapes, int repeats);
