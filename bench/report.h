// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

struct Settings;

// Every measurement, in one run, then the table of them all on standard
// output; progress goes to standard error.
int runTable(const Settings& settings);
